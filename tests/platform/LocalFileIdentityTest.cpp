/*
 * Checks which files readLocalFileIdentity accepts and what it reports for them. An identity comes
 * back only for a regular file on an allowed file system, named by a plain absolute path without
 * links and not held open for writing by another process; otherwise the result is empty. Two
 * detail functions let the tests query the file system filter directly and switch off leases.
 */
#include "platform/LocalFileIdentity.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sorvane::platform {
namespace {

namespace fs = std::filesystem;
using local_file_identity_detail::forceLeaseFallback;
using local_file_identity_detail::isAllowedFileSystem;

std::optional<LocalFileIdentity> identityOf(const fs::path& path) {
  return readLocalFileIdentity(path.string());
}

// A child process that holds `path` open for writing until it is told to go.
class Writer {
public:
  // Two pipes keep the processes in step. The parent waits for a byte on ready, so the open has
  // been tried before the constructor returns; the child then blocks on go until the destructor
  // closes the other end.
  explicit Writer(const fs::path& path) {
    int ready[2];
    int go[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(go), 0);
    pid_ = ::fork();
    // The child first drops its inherited write end of go. While it kept that copy, closing the
    // parent's would not end its read, and the destructor would wait for ever.
    if (pid_ == 0) {
      ::close(go[1]);
      int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      // A failed open is reported as 'n', so the parent fails its check instead of testing without
      // a writer.
      char byte = fd >= 0 ? 'y' : 'n';
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(go[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    ::close(ready[0]);
    go_ = go[1];
  }
  // Closing the pipe ends the child's read and lets it exit. Waiting for that exit means the file
  // is no longer open for writing when the destructor returns, which the check after the Writer's
  // scope relies on.
  ~Writer() {
    ::close(go_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

private:
  pid_t pid_ = -1;
  int go_ = -1;
};

TEST(LocalFileIdentity, ReadsTheIdentityOfARegularFile) {
  test::TempFolder folder;
  const auto file = folder.write("a/b/sound.wav", std::string(1234, 'x'));
  const auto identity = identityOf(file);
  ASSERT_TRUE(identity);

  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(identity->inode, info.st_ino);
  EXPECT_EQ(identity->size, 1234u);
  EXPECT_EQ(identity->modified.seconds, info.st_mtim.tv_sec);
  EXPECT_EQ(identity->modified.nanoseconds, info.st_mtim.tv_nsec);
  EXPECT_EQ(identity->changed.seconds, info.st_ctim.tv_sec);
  EXPECT_EQ(identity->mode, info.st_mode);
  EXPECT_NE(identity->device, 0u);
  // A second read must give an equal identity, so reading may not disturb any compared field, the
  // change time included.
  EXPECT_EQ(identityOf(file), identity);
}

TEST(LocalFileIdentity, RefusesPathsThatAreNotPlainAndAbsolute) {
  test::TempFolder folder;
  const auto file = folder.write("dir/sound.wav", std::string("abc"));
  const std::string base = folder.path().string();
  for (const std::string& path :
       {base + "/dir/sound.wav/", base + "/dir//sound.wav", base + "/dir/./sound.wav", base + "/dir/../dir/sound.wav",
        std::string("dir/sound.wav"), std::string("/"), std::string(""), base + "/dir", base + "/dir/missing.wav"})
    EXPECT_FALSE(readLocalFileIdentity(path)) << path;
  // The explicit length keeps the zero byte: "/dir/sound.wav" has 14 characters, then come the
  // zero and the x, 16 in all. As a C string this would end at the zero and name the existing
  // file, so it has to be refused before that.
  EXPECT_FALSE(readLocalFileIdentity(base + std::string("/dir/sound.wav\0x", 16)));
  // The same file under its plain name is accepted, so the refusals above come from the way the
  // paths are written.
  EXPECT_TRUE(identityOf(file));
}

TEST(LocalFileIdentity, RefusesSymbolicLinksAnywhereOnThePath) {
  test::TempFolder folder;
  const auto file = folder.write("real/sound.wav", std::string("abc"));
  fs::create_symlink(file, folder / "link.wav");
  fs::create_directory_symlink(folder / "real", folder / "linked");
  EXPECT_TRUE(identityOf(file));
  EXPECT_FALSE(identityOf(folder / "link.wav"));
  EXPECT_FALSE(identityOf(folder / "linked" / "sound.wav"));
}

TEST(LocalFileIdentity, RefusesAnythingButARegularFile) {
  test::TempFolder folder;
  const auto fifo = folder / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Without a writer an ordinary open would wait here for ever.
  EXPECT_FALSE(identityOf(fifo));
  EXPECT_FALSE(identityOf("/dev/null"));
}

TEST(LocalFileIdentity, RefusesFileSystemsOutsideTheAllowList) {
  // A regular file on procfs, reached without links.
  ASSERT_TRUE(fs::is_regular_file("/proc/version"));
  EXPECT_FALSE(identityOf("/proc/version"));

  // Bare numbers stand in for mounts that a test cannot count on. The 64-bit type keeps values
  // such as 0x9123683E positive, which a signed 32-bit one could not hold.
  struct Case {
    std::int64_t magic;
    bool allowed;
  };
  for (const Case& c :
       {Case{0xEF53, true}, Case{0x58465342, true}, Case{0x9123683E, true}, Case{0x01021994, true},
        Case{0x794C7630, true}, Case{0x6969, false} /* nfs */, Case{0x65735546, false} /* fuse */,
        Case{0xFF534D42, false} /* cifs */, Case{0xFE534D42, false} /* smb2 */, Case{0x01021997, false} /* 9p */,
        Case{0x4D44, false} /* fat */, Case{0x2011BAB0, false} /* exfat */, Case{0x9660, false} /* iso 9660 */,
        Case{0x00C36400, false} /* ceph */, Case{0x9FA0, false} /* proc */})
    EXPECT_EQ(isAllowedFileSystem(c.magic), c.allowed) << std::hex << c.magic;
}

TEST(LocalFileIdentity, RefusesAFileThatAnotherProcessHoldsOpenForWriting) {
  test::TempFolder folder;
  const auto file = folder.write("sound.wav", std::string("abc"));
  {
    Writer writer(file);
    EXPECT_FALSE(identityOf(file));
  }
  EXPECT_TRUE(identityOf(file));
}

TEST(LocalFileIdentity, WithoutLeasesTheIdentityStillComesFromTheDoubleStatus) {
  test::TempFolder folder;
  const auto file = folder.write("sound.wav", std::string("abc"));
  const auto withLease = identityOf(file);
  forceLeaseFallback(true);
  const auto withoutLease = identityOf(file);
  // Switched back before the ASSERT below, which leaves the test on failure and would otherwise
  // keep the fallback on for later tests.
  forceLeaseFallback(false);
  ASSERT_TRUE(withLease);
  EXPECT_EQ(withoutLease, withLease);
}

} // namespace
} // namespace sorvane::platform
