/*
 * Checks how FfmpegLoader finds, binds and refuses the FFmpeg shared libraries. A binding lasts
 * for the rest of the process, so the tests that need an unbound loader skip themselves when it is
 * already bound. They fill a temporary folder with copies of the installed libraries, point the
 * loader's process-wide folder list at it and compare the message from loadOnce with the missing
 * or conflict text. An empty string from failureOf means that the call succeeded. The last two
 * tests cover the byte comparison and the default folders, and need no binding.
 */
#include "decoding/FfmpegLoader.h"
#include "tests/support/ExpectThrow.h"

#include "platform/identity.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace sorvane::prototype {
namespace {

namespace fs = std::filesystem;
using test::TempFolderTest;

using sorvane::test::failureOf;

fs::path systemCopy(std::string_view name) {
  return fs::path(std::string(platform::identity::systemLibraryFolder)) / std::string(name);
}

class FfmpegLoaderTest : public TempFolderTest {
protected:
  // The folder list is static state that outlives the fixture. It is reset here, before the base
  // class destructor runs, so that no later test in this process searches the temporary folder.
  ~FfmpegLoaderTest() override { FfmpegLoader::setCandidateFoldersForTesting({}); }

  // With alter set, one zero byte is appended to each copy. The copy then differs from the
  // installed file in size and contents, yet keeps its name and its code.
  void copyLibraries(const fs::path& folder, bool alter) {
    fs::create_directories(folder);
    for (auto name : FfmpegLoader::libraryNames()) {
      // Overwriting matters when a test has already put one of the libraries into the folder;
      // copy_file would otherwise throw on the existing file.
      fs::copy_file(systemCopy(name), folder / std::string(name), fs::copy_options::overwrite_existing);
      if (alter) {
        std::ofstream out(folder / std::string(name), std::ios::binary | std::ios::app);
        out.put('\0');
      }
    }
  }
};

TEST_F(FfmpegLoaderTest, BindsTheSystemLibrariesOnFirstUseAndChecksTheirMajors) {
  if (FfmpegLoader::isBound())
    GTEST_SKIP() << "FFmpeg is already bound in this process; every test runs in a process of its own under CTest";
  EXPECT_FALSE(FfmpegLoader::isBound());
  const FfmpegApi& api = FfmpegLoader::api();
  EXPECT_TRUE(FfmpegLoader::isBound());
  // FFmpeg packs a version as major, minor and micro with the major above bit 16: 57.0.100 is
  // 3735652, and shifting that right by 16 gives 57.
  EXPECT_EQ(static_cast<int>(api.avutil_version() >> 16), platform::identity::ffmpegUtilMajor);
  EXPECT_EQ(static_cast<int>(api.avcodec_version() >> 16), platform::identity::ffmpegCodecMajor);
  EXPECT_EQ(static_cast<int>(api.avformat_version() >> 16), platform::identity::ffmpegFormatMajor);
  EXPECT_NE(api.avcodec_find_decoder(AV_CODEC_ID_AAC), nullptr);
  EXPECT_NE(FfmpegLoader::procAddress(platform::identity::ffmpegUtilLibrary, "avutil_version"), nullptr);
  // A library outside the loader's own set yields a null address instead of an exception.
  EXPECT_EQ(FfmpegLoader::procAddress("libswscale.so.6", "swscale_version"), nullptr);
}

TEST_F(FfmpegLoaderTest, MissingLibrariesFailUntilTheyAreThereThenBind) {
  if (FfmpegLoader::isBound())
    GTEST_SKIP() << "FFmpeg is already bound in this process; every test runs in a process of its own under CTest";
  FfmpegLoader::setCandidateFoldersForTesting({temp.path().string()});
  EXPECT_EQ(failureOf([] { FfmpegLoader::loadOnce(); }), ffmpeg_detail::missingMessage);
  // A failed load must leave the loader unbound, because the later calls in this test rely on
  // being able to try again.
  EXPECT_FALSE(FfmpegLoader::isBound());

  // Only one of the three: never completed from another folder.
  fs::copy_file(systemCopy(platform::identity::ffmpegUtilLibrary),
                temp.path() / std::string(platform::identity::ffmpegUtilLibrary));
  // The second folder holds the complete installed set, so the failure below shows that a first
  // folder with just one library ends the search instead of being passed over.
  FfmpegLoader::setCandidateFoldersForTesting(
      {temp.path().string(), std::string(platform::identity::systemLibraryFolder)});
  EXPECT_EQ(failureOf([] { FfmpegLoader::loadOnce(); }), ffmpeg_detail::missingMessage);

  // Restored files bind on the next call without a restart.
  copyLibraries(temp.path(), false);
  EXPECT_EQ(failureOf([] { FfmpegLoader::loadOnce(); }), "");
  EXPECT_TRUE(FfmpegLoader::isBound());
}

TEST_F(FfmpegLoaderTest, EmptyLibraryFilesCountAsMissing) {
  if (FfmpegLoader::isBound())
    GTEST_SKIP() << "FFmpeg is already bound in this process; every test runs in a process of its own under CTest";
  // The files exist under the right names but hold zero bytes, and the loader reports them like
  // absent ones.
  for (auto name : FfmpegLoader::libraryNames())
    temp.write(std::string(name), std::string());
  FfmpegLoader::setCandidateFoldersForTesting({temp.path().string()});
  EXPECT_EQ(failureOf([] { FfmpegLoader::loadOnce(); }), ffmpeg_detail::missingMessage);
}

TEST_F(FfmpegLoaderTest, ACopyOfOtherContentsAlreadyInTheProcessIsAConflict) {
  if (FfmpegLoader::isBound())
    GTEST_SKIP() << "FFmpeg is already bound in this process; every test runs in a process of its own under CTest";
  // This test program links libavcodec, so the system copies are mapped.
  copyLibraries(temp.path(), true);
  FfmpegLoader::setCandidateFoldersForTesting({temp.path().string()});
  EXPECT_EQ(failureOf([] { FfmpegLoader::loadOnce(); }), ffmpeg_detail::conflictMessage);
  EXPECT_FALSE(FfmpegLoader::isBound());
}

TEST_F(FfmpegLoaderTest, AForeignCopyWhoseNameDiffersOnlyInLetterCaseIsAConflict) {
  if (FfmpegLoader::isBound())
    GTEST_SKIP() << "FFmpeg is already bound in this process; every test runs in a process of its own under CTest";
  // These copies are unaltered and so match the mapped system libraries. That leaves the file in
  // the plugin folder as the sole cause of the conflict.
  copyLibraries(temp / "program", false);
  fs::create_directories(temp / "plugin");
  const fs::path foreign = temp / "plugin" / "LIBAVUTIL.SO.57";
  fs::copy_file(systemCopy(platform::identity::ffmpegUtilLibrary), foreign);
  // Without the extra byte the file would be identical to the program's copy, and identical copies
  // are shared rather than refused.
  std::ofstream(foreign, std::ios::binary | std::ios::app).put('\0');
  // The handle is deliberately kept open, since the foreign library has to stay mapped while
  // loadOnce looks at the process.
  ASSERT_NE(::dlopen(foreign.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr) << ::dlerror();
  FfmpegLoader::setCandidateFoldersForTesting({(temp / "program").string()});
  EXPECT_EQ(failureOf([] { FfmpegLoader::loadOnce(); }), ffmpeg_detail::conflictMessage);
  EXPECT_FALSE(FfmpegLoader::isBound());
}

TEST_F(FfmpegLoaderTest, AByteIdenticalCopyAlreadyInTheProcessIsShared) {
  if (FfmpegLoader::isBound())
    GTEST_SKIP() << "FFmpeg is already bound in this process; every test runs in a process of its own under CTest";
  copyLibraries(temp.path(), false);
  FfmpegLoader::setCandidateFoldersForTesting({temp.path().string()});
  EXPECT_EQ(failureOf([] { FfmpegLoader::loadOnce(); }), "");
  EXPECT_NE(FfmpegLoader::api().avcodec_find_decoder(AV_CODEC_ID_ALAC), nullptr);
}

TEST_F(FfmpegLoaderTest, SameFileContentsComparesBytesAndSizes) {
  auto a = temp.write("a", std::string("abc"));
  auto b = temp.write("b", std::string("abc"));
  auto c = temp.write("c", std::string("abd"));
  auto d = temp.write("d", std::string("abcd"));
  auto empty = temp.write("e", std::string());
  EXPECT_TRUE(sameFileContents(a, b));
  EXPECT_FALSE(sameFileContents(a, c));
  EXPECT_FALSE(sameFileContents(a, d));
  // An empty file does not even equal itself, which fits the rule that empty library files count
  // as missing.
  EXPECT_FALSE(sameFileContents(empty, empty));
  // An unreadable path throws the missing message; a plain false would look like a difference in
  // contents.
  EXPECT_EQ(failureOf([&] { sameFileContents(a, (temp / "none").string()); }), ffmpeg_detail::missingMessage);
}

TEST_F(FfmpegLoaderTest, FoldersComeFromTheProgramModule) {
  const std::string folder = applicationFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  // The program's own folder is searched first. Its trailing slash lets names be appended
  // directly, as the notices folder below does.
  EXPECT_EQ(FfmpegLoader::candidateFolders().front(), folder);
  EXPECT_EQ(ffmpegNoticesFolder(), folder + "FFmpeg source and notices");
}

} // namespace
} // namespace sorvane::prototype
