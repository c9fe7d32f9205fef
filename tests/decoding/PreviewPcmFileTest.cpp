/*
 * Checks the temporary file that holds a decoded preview: which dimensions its constructor
 * accepts, how the file looks on disk and when it goes away. The first test builds one object for
 * each row of a table and counts the entries of the private temp folder around it. The second
 * follows one file from creation through a write on its descriptor to the release of its last
 * shared pointer.
 */
#include "decoding/PreviewPcmFile.h"
#include "tests/support/ExpectThrow.h"

#include "platform/PrivateTemp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <memory>

namespace sorvane::prototype {
namespace {

using sorvane::test::throwsExactly;

TEST(PreviewPcmFile, RefusesDimensionsOutsideTheSupportedRangeBeforeCreatingAFile) {
  // A frame takes 4 bytes per channel, so this is 2^61 - 1, the largest mono count whose byte size
  // still fits a signed 64-bit number. Stereo gets half: 2^60 - 1 frames make 2^63 - 8 bytes, and
  // one frame more makes 2^63, which no longer fits.
  constexpr std::uint64_t monoMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 4;
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint64_t frames;
    bool valid;
  };
  const Case cases[] = {
      {8000, 1, 1, true},
      {192000, 2, 1, true},
      {7999, 1, 1, false},
      {192001, 1, 1, false},
      {48000, 0, 1, false},
      {48000, 3, 1, false},
      {48000, 1, 0, false},
      {48000, 1, monoMost, true},
      {48000, 1, monoMost + 1, false},
      {48000, 2, monoMost / 2, true},
      {48000, 2, monoMost / 2 + 1, false},
  };
  const auto folder = platform::privateTempFolder();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, " << c.frames << " frames");
    const auto before = std::distance(std::filesystem::directory_iterator(folder), {});
    if (c.valid) {
      PreviewPcmFile pcm(c.rate, c.channels, c.frames);
      EXPECT_EQ(pcm.sampleRate(), c.rate);
      EXPECT_EQ(pcm.channels(), c.channels);
      EXPECT_EQ(pcm.frames(), c.frames);
    } else {
      EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { PreviewPcmFile(c.rate, c.channels, c.frames); },
                                                       "The preview has unsupported audio dimensions."));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), before);
  }
}

TEST(PreviewPcmFile, IsAPrivateFileThatGoesWithItsLastHolder) {
  auto pcm = std::make_shared<const PreviewPcmFile>(44100, 2, 3);
  const auto path = pcm->path();
  EXPECT_EQ(path.parent_path(), platform::privateTempFolder());
  EXPECT_EQ(pcm->file().getFullPathName().toStdString(), path.string());
  // 3 frames of 2 channels with 4 bytes each. The file itself is still empty below, so this is the
  // expected size and not the present one.
  EXPECT_EQ(pcm->byteSize(), 24u);

  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 0);

  const float samples[6] = {0.5f, -0.5f, 0.25f, -0.25f, 1.0f, -1.0f};
  ASSERT_EQ(::write(pcm->fd(), samples, sizeof samples), static_cast<ssize_t>(sizeof samples));
  EXPECT_EQ(std::filesystem::file_size(path), pcm->byteSize());

  auto reader = pcm;
  pcm.reset();
  EXPECT_TRUE(std::filesystem::exists(path));
  reader.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace sorvane::prototype
