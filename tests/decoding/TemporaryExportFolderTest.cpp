/*
 * Checks how an export is staged and published. A TemporaryExportFolder makes a uniquely named
 * folder beside the destination, the test writes the audio into it, and publish moves that file to
 * its final name. The staging folder goes away with the object unless keep was called. The tests
 * count the entries of their own temp folder to prove that nothing is left behind, and compare
 * bytes to prove that nothing was overwritten.
 */
#include "decoding/TemporaryExportFolder.h"
#include "tests/support/ExpectThrow.h"

#include "kit/JuceFilePath.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace sorvane {
namespace {

using sorvane::domain::fileOf;

namespace fs = std::filesystem;
using sorvane::test::readFile;
using sorvane::test::TempFolderTest;
using sorvane::test::throwsExactly;
using Bytes = std::vector<std::uint8_t>;

// Compared as the exact text, so a change of wording in the class has to be made here too.
const std::string exists =
    "That export destination already exists. Choose a new name; export never replaces an existing file or folder.";

using TemporaryExportFolderTest = TempFolderTest;

TEST_F(TemporaryExportFolderTest, PublishesTheFileAndLeavesNothingElse) {
  const auto destination = temp / "Take.wav";
  {
    TemporaryExportFolder staging(fileOf(destination), "source", "source.wav", false);
    const fs::path folder = staging.folder().getFullPathName().toStdString();
    EXPECT_EQ(folder.parent_path(), temp.path());
    const auto name = folder.filename().string();
    ASSERT_EQ(name.size(), std::string(".sorvane-source-").size() + 32);
    EXPECT_EQ(name.rfind(".sorvane-source-", 0), 0u);
    // The prefix is 16 characters long, so the search starts at the 32 lower-case hex digits.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 16), std::string::npos);
    EXPECT_EQ(staging.file().getFullPathName().toStdString(), (folder / "source.wav").string());
    temp.write(folder.filename().string() + "/source.wav", "audio");
    staging.publish();
    EXPECT_TRUE(staging.published());
    EXPECT_TRUE(throwsExactly<std::logic_error>([&] { staging.publish(); }, "This export was already published."));
  }
  EXPECT_EQ(readFile(destination), (Bytes{'a', 'u', 'd', 'i', 'o'}));
  // The iterator lists dot names too, so a leftover staging folder would make the count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), {}), 1) << "the staging folder is gone";
}

TEST_F(TemporaryExportFolderTest, NeverReplacesWhatIsAtTheDestination) {
  temp.write("file.wav", "mine");
  fs::create_directory(temp / "folder.wav");
  // The link points at nothing, so a check that follows links would find the name free. The link
  // itself has to count as an existing destination.
  fs::create_symlink(temp / "nowhere", temp / "dangling.wav");
  for (const char* name : {"file.wav", "folder.wav", "dangling.wav"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(throwsExactly<std::runtime_error>(
        [&] { TemporaryExportFolder(fileOf(temp / name), "source", "source.wav", false); }, exists));
  }
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { TemporaryExportFolder(fileOf(temp / "missing/Take.wav"), "source", "source.wav", false); },
      "The export folder does not exist."));
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), {}), 3) << "nothing was created";

  // Someone else's file that appears while ours is written wins the name.
  const auto destination = temp / "Race.wav";
  {
    // The name is still free here, so the constructor's check passes and publish has to detect the
    // clash itself.
    TemporaryExportFolder staging(fileOf(destination), "source", "source.wav", false);
    temp.write(fs::path(staging.folder().getFullPathName().toStdString()).filename().string() + "/source.wav", "ours");
    temp.write("Race.wav", "theirs");
    try {
      staging.publish();
      ADD_FAILURE() << "published over another file";
    } catch (const std::system_error& error) {
      EXPECT_EQ(std::string(error.what()).rfind("Could not publish the new export", 0), 0u) << error.what();
      // The move has to fail on an existing name. A plain POSIX rename would replace the other
      // file without an error.
      EXPECT_EQ(error.code(), std::errc::file_exists);
    }
    EXPECT_FALSE(staging.published());
  }
  EXPECT_EQ(readFile(destination), (Bytes{'t', 'h', 'e', 'i', 'r', 's'}));
  EXPECT_EQ(readFile(temp / "file.wav"), (Bytes{'m', 'i', 'n', 'e'}));
  // The three entries from before plus Race.wav.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), {}), 4) << "the staging folder is gone";

  // An allowed existing destination still is never replaced by the move.
  TemporaryExportFolder allowed(fileOf(temp / "file.wav"), "export", "out.wav", true);
  temp.write(fs::path(allowed.folder().getFullPathName().toStdString()).filename().string() + "/out.wav", "new");
  EXPECT_THROW(allowed.publish(), std::system_error);
  EXPECT_EQ(readFile(temp / "file.wav"), (Bytes{'m', 'i', 'n', 'e'}));
}

TEST_F(TemporaryExportFolderTest, AKeptFolderStays) {
  fs::path folder;
  {
    TemporaryExportFolder staging(fileOf(temp / "Take.wav"), "factory", "Sound.wav", false);
    folder = staging.folder().getFullPathName().toStdString();
    staging.keep();
  }
  // Checked after the scope has ended, since the destructor is what would remove the folder.
  EXPECT_TRUE(fs::is_directory(folder));
}

} // namespace
} // namespace sorvane
