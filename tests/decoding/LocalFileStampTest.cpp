/*
 * Checks what a `LocalFileStamp` records about a file and which later changes stop `isCurrent`
 * from accepting it. Each test writes a small file in a temporary folder and captures it; most
 * then change the file, the path to it or the stamp itself and ask again. The caller's sample rate
 * and kind are part of the stamp and are checked against fixed ranges first. The last test needs a
 * second process that holds the file open for writing.
 */
#include "decoding/LocalFileStamp.h"

#include "decoding/ImportPhaseScope.h"

#include "kit/JuceFilePath.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sorvane::prototype {
namespace {

using sorvane::domain::fileOf;

namespace fs = std::filesystem;

// Sets access and modification time to the same value. The change time cannot be set this way; the
// kernel moves it on by itself with the call.
void setTimes(const fs::path& path, const struct timespec& modified) {
  const struct timespec times[2] = {modified, modified};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(LocalFileStamp, CapturesTheFileForARateAndKind) {
  test::TempFolder folder;
  const auto path = folder.write("kick.wav", std::string(321, 'k'));
  const auto stamp = LocalFileStamp::capture(fileOf(path), 44100, 1);
  ASSERT_TRUE(stamp);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(stamp->path, path.string());
  EXPECT_EQ(stamp->fileIdLow, info.st_ino);
  // The inode number fills the low part of the id, and the high part stays zero.
  EXPECT_EQ(stamp->fileIdHigh, 0u);
  EXPECT_EQ(stamp->size, 321);
  EXPECT_EQ(stamp->lastWriteTime.seconds, info.st_mtim.tv_sec);
  EXPECT_EQ(stamp->lastWriteTime.nanoseconds, info.st_mtim.tv_nsec);
  EXPECT_EQ(stamp->changeTime.nanoseconds, info.st_ctim.tv_nsec);
  EXPECT_EQ(stamp->attributes, info.st_mode);
  // These two are the values a fresh capture starts with; a later test overwrites them and the
  // stamp stays current.
  EXPECT_EQ(stamp->extra1, 1u);
  EXPECT_EQ(stamp->extra2, 256u);
  EXPECT_EQ(stamp->sampleRate, 44100u);
  EXPECT_EQ(stamp->kind, 1u);
  EXPECT_TRUE(LocalFileStamp::isCurrent(*stamp));

  // Rate and kind belong to the stamp.
  EXPECT_NE(LocalFileStamp::capture(fileOf(path), 48000, 1), stamp);
  EXPECT_NE(LocalFileStamp::capture(fileOf(path), 44100, 0), stamp);
  EXPECT_EQ(LocalFileStamp::capture(fileOf(path), 44100, 1), stamp);
}

TEST(LocalFileStamp, RefusesRatesAndKindsOutsideTheirRanges) {
  test::TempFolder folder;
  const auto file = fileOf(folder.write("kick.wav", std::string("abc")));
  // Refused before the file system is asked: nothing is timed.
  ImportPhaseRecorder recorder;
  const auto saved = import_phase_detail::bindThread(&recorder, ImportPhaseScope::request);
  // The three refusals lie one step outside the accepted ranges, 8000 to 192000 for the rate and 0
  // to 1 for the kind; the two captures further down sit on the limits.
  EXPECT_FALSE(LocalFileStamp::capture(file, 7999, 0));
  EXPECT_FALSE(LocalFileStamp::capture(file, 192001, 0));
  EXPECT_FALSE(LocalFileStamp::capture(file, 48000, 2));
  EXPECT_EQ(recorder.cell(ImportPhaseScope::request, ImportPhaseScope::freshness)->calls.load(), 0);
  EXPECT_TRUE(LocalFileStamp::capture(file, 8000, 0));
  EXPECT_TRUE(LocalFileStamp::capture(file, 192000, 1));
  EXPECT_EQ(recorder.cell(ImportPhaseScope::request, ImportPhaseScope::freshness)->calls.load(), 2);
  import_phase_detail::restoreThread(saved);
}

TEST(LocalFileStamp, TouchingTheFileMakesItStale) {
  test::TempFolder folder;
  const auto path = folder.write("kick.wav", std::string("abc"));
  setTimes(path, {1'600'000'000, 500});
  const auto stamp = LocalFileStamp::capture(fileOf(path), 48000, 1);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->lastWriteTime.seconds, 1'600'000'000);
  EXPECT_EQ(stamp->lastWriteTime.nanoseconds, 500);
  // Only 100 nanoseconds are added, so size and whole seconds still match. What differs is the
  // nanosecond part and the change time.
  setTimes(path, {1'600'000'000, 600});
  EXPECT_FALSE(LocalFileStamp::isCurrent(*stamp));
}

TEST(LocalFileStamp, ReplacingTheFileMakesItStaleEvenWithEqualSizeAndTimes) {
  test::TempFolder folder;
  const auto path = folder.write("kick.wav", std::string("abc"));
  setTimes(path, {1'600'000'000, 0});
  const auto stamp = LocalFileStamp::capture(fileOf(path), 48000, 1);
  ASSERT_TRUE(stamp);
  // Written while the first file still exists, so the two cannot share an inode number.
  const auto other = folder.write("other.wav", std::string("xyz"));
  setTimes(other, {1'600'000'000, 0});
  // The rename puts the other inode under the old path. Size (3 bytes) and modification time are
  // equal, so they alone could not reveal the swap.
  fs::rename(other, path);
  const auto fresh = LocalFileStamp::capture(fileOf(path), 48000, 1);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->size, stamp->size);
  EXPECT_EQ(fresh->lastWriteTime, stamp->lastWriteTime);
  EXPECT_FALSE(LocalFileStamp::isCurrent(*stamp));
}

TEST(LocalFileStamp, TheUsersWordsAreLeftOutOfTheCurrentCheck) {
  test::TempFolder folder;
  const auto path = folder.write("kick.wav", std::string("abc"));
  auto stamp = LocalFileStamp::capture(fileOf(path), 48000, 1);
  ASSERT_TRUE(stamp);
  // These two fields may hold other values without making the stamp stale, unlike size and path,
  // which are changed one at a time below.
  stamp->extra1 = 7;
  stamp->extra2 = 16384;
  EXPECT_TRUE(LocalFileStamp::isCurrent(*stamp));
  auto moved = *stamp;
  moved.size += 1;
  EXPECT_FALSE(LocalFileStamp::isCurrent(moved));
  // Starting again from the good stamp makes the path the one difference.
  moved = *stamp;
  moved.path = (folder / "gone.wav").string();
  EXPECT_FALSE(LocalFileStamp::isCurrent(moved));
}

TEST(LocalFileStamp, NoStampThroughASymbolicLink) {
  test::TempFolder folder;
  const auto path = folder.write("real/kick.wav", std::string("abc"));
  // The link is a parent directory, not the file itself, and that is enough for the capture to be
  // refused, though the same file is accepted by its real path.
  fs::create_directory_symlink(folder / "real", folder / "alias");
  EXPECT_TRUE(LocalFileStamp::capture(fileOf(path), 48000, 1));
  EXPECT_FALSE(LocalFileStamp::capture(fileOf(folder / "alias" / "kick.wav"), 48000, 1));
}

TEST(LocalFileStamp, AFileOpenForWritingElsewhereIsNeverCurrent) {
  test::TempFolder folder;
  const auto path = folder.write("kick.wav", std::string("abc"));
  const auto stamp = LocalFileStamp::capture(fileOf(path), 48000, 1);
  ASSERT_TRUE(stamp);
  // `ready` carries one byte from child to parent once the file is open, and `go` keeps the child
  // waiting until the parent closes its end.
  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  // The child closes its copy of go's write end, or its read would never see the end of the pipe.
  // It leaves through _exit so that no test teardown runs twice.
  if (child == 0) {
    ::close(go[1]);
    // Left open on purpose until the child exits, since the open descriptor is what the parent
    // tests against.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    char byte = fd >= 0 ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(go[0], &byte, 1);
    ::_exit(0);
  }
  ::close(go[0]);
  ::close(ready[1]);
  char byte = 0;
  // Waiting for this byte makes sure the child's open has happened before the stamp is tried.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  EXPECT_FALSE(LocalFileStamp::capture(fileOf(path), 48000, 1));
  EXPECT_FALSE(LocalFileStamp::isCurrent(*stamp));
  ::close(go[1]);
  // Closing `go` ends the child's read, and the wait guarantees that its descriptor is gone before
  // the last check.
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  // Opening for writing without writing changes neither size nor times, so the old stamp holds
  // again.
  EXPECT_TRUE(LocalFileStamp::isCurrent(*stamp));
}

} // namespace
} // namespace sorvane::prototype
