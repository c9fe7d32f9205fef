/*
 * Exercises locks, path checks, record reads and writes, the admission reserve and tree removal
 * against real files in a temporary folder. Refusals are compared by exception type and message,
 * and the files are then read back to show that a refused call changed nothing. Where a process
 * has to hold a lock or die halfway, a forked child does it and the parent looks at what it left
 * on disk. Disk errors and sudden death are injected through the write fault hook, which stays in
 * force until another is set, so the order of hook changes and writes matters within a test.
 */
#include "release/LifecycleStorage.h"

#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
namespace lifecycle = sorvane::update::lifecycle;
using sorvane::test::TempFolderTest;
using sorvane::test::throwsExactly;

namespace {

// A file that cannot be opened reads as an empty string, so a comparison with expected text also
// fails when the file is missing.
std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `body` in a forked child; the child signals on a pipe once `body`
// has run and then waits until its pipe is closed.
struct Child {
  // Stays public because a test may kill the child by this id before calling finish().
  pid_t pid = -1;
  // Write end of the pipe the child waits on. It is -1 once finish() has run, which is how the
  // destructor knows there is nothing left to do.
  int toChild = -1;
  int fromChild = -1;

  // The body runs inside the constructor's fork, on a copy of the parent's memory, so what it
  // changes there never reaches the test. Only files, signals and the one answer byte get back.
  template <typename Body> explicit Child(Body body) {
    int down[2], up[2];
    EXPECT_EQ(::pipe2(down, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(up, O_CLOEXEC), 0);
    pid = ::fork();
    // The child drops its copy of the parent's write end first. If it kept that copy, its own read
    // below would never see end of file and finish() would wait for ever.
    if (pid == 0) {
      ::close(down[1]);
      ::close(up[0]);
      char byte = body() ? 'y' : 'n';
      (void)!::write(up[1], &byte, 1);
      // A read of 0 means the parent closed its end, and that ends the wait. Only an interrupted
      // read is repeated.
      while (::read(down[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    toChild = down[1];
    fromChild = up[0];
  }
  // What the child's body answered, once it has run.
  char answer() {
    // Stays '?' if the child dies before it writes: the parent has closed its own copy of the
    // write end, so the read then returns 0 instead of blocking.
    char byte = '?';
    while (::read(fromChild, &byte, 1) < 0 && errno == EINTR) {
    }
    return byte;
  }
  // Closing the pipe has to come before waitpid, because a child whose body has returned exits
  // only when it sees that close. The wait also reaps the child, so whatever it did to the disk is
  // complete when this returns.
  void finish() {
    if (toChild >= 0)
      ::close(toChild);
    toChild = -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fromChild);
  }
  // Covers a test that leaves early; after an explicit finish() it does nothing, so the child is
  // not waited for twice.
  ~Child() {
    if (toChild >= 0)
      finish();
  }
};

} // namespace

using LifecycleStorage = TempFolderTest;

TEST_F(LifecycleStorage, LockCreatesParentsPrivatelyAndExcludesAcrossProcesses) {
  const fs::path lock = temp / "a/b/writer.lock";
  ::umask(0);
  // The lock is a temporary that lives to the end of the whole return expression, so it is held
  // for as long as pause() sleeps. The child inherits the umask of 0, so the private modes checked
  // below cannot come from the mask.
  Child holder([&] { return lifecycle::FileLock(lock, false).isLocked() && (::pause(), true); });
  ::umask(022);
  // Wait for the child to hold it: a try-only lock reads busy.
  bool busy = false;
  // Allows at least four seconds, 2000 rounds of 2 ms, for the child to be scheduled and take the
  // lock.
  for (int attempt = 0; attempt < 2000 && !busy; ++attempt) {
    // Probing only once the file exists leaves the creation of folders and file to the child,
    // whose umask is the one under test.
    if (fs::exists(lock))
      busy = !lifecycle::FileLock(lock, true).isLocked();
    if (!busy)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(busy);
  EXPECT_EQ(fs::status(temp / "a").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(temp / "a/b").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(lock).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Taking the lock writes nothing into the file.
  EXPECT_EQ(fs::file_size(lock), 0u);
  ::kill(holder.pid, SIGKILL);
  // The kill has to come first: closing the pipe does not wake a child sleeping in pause(), so
  // finish() alone would hang.
  holder.finish();
  // A lock of a process that died is free again.
  EXPECT_TRUE(lifecycle::FileLock(lock, true).isLocked());
  // Releasing a lock leaves its file in place.
  EXPECT_TRUE(fs::exists(lock));
}

TEST_F(LifecycleStorage, TwoLocksOfOneProcessExcludeEachOtherAndWaitingBlocks) {
  const fs::path lock = temp / "state.lock";
  // Held through a pointer so that the test can choose the moment of release.
  auto first = std::make_unique<lifecycle::FileLock>(lock, false);
  ASSERT_TRUE(first->isLocked());
  EXPECT_FALSE(lifecycle::FileLock(lock, true).isLocked());

  // A forked child would inherit this lock's description, so the waiter is
  // a thread: OFD locks of two descriptions exclude each other in one process.
  std::atomic<bool> granted{false};
  std::thread waiter([&] { granted = lifecycle::FileLock(lock, false).isLocked(); });
  // Gives the waiter time to reach the lock. A lock that gave up at once would also leave granted
  // false here, and the check after the join catches that case.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(granted.load()) << "the waiting lock did not wait";
  // The release must precede the join, since the waiter cannot end while this lock is held.
  first.reset();
  waiter.join();
  EXPECT_TRUE(granted.load());
}

TEST_F(LifecycleStorage, LockPathsThatAreNoPlainFile) {
  fs::create_directories(temp / "dir.lock");
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { lifecycle::FileLock(temp / "dir.lock", true); },
                                                "Invalid lifecycle file type."));
  // The link's target does not exist, so the refusal has to come from looking at the link itself.
  fs::create_symlink(temp / "elsewhere", temp / "link.lock");
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { lifecycle::FileLock(temp / "link.lock", true); },
                                                "Links are not allowed in lifecycle storage."));
}

TEST_F(LifecycleStorage, LinkAtEveryPrefixIsRefused) {
  // store/a/b/record: make each element in turn a link to a real copy.
  const fs::path real = temp / "real";
  fs::create_directories(real / "a/b");
  std::ofstream(real / "a/b/record") << "x";
  const std::vector<fs::path> prefixes = {"store", "store/a", "store/a/b", "store/a/b/record"};
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    SCOPED_TRACE(prefixes[i].string());
    // Removes the link of the previous round without following it, so the real copy survives.
    fs::remove_all(temp / "store");
    if (i > 0)
      fs::create_directories(temp / prefixes[i].parent_path());
    // For "store/a" this gives real/a. For "store" itself the relative path would be ".", which is
    // why the first round links straight to the real folder.
    const fs::path target = real / fs::path(prefixes[i]).lexically_relative("store");
    fs::create_symlink(i == 0 ? real : target, temp / prefixes[i]);
    // The same path is used in each round; only the element that is a link moves, from the top
    // folder down to the record.
    const fs::path record = temp / "store/a/b/record";
    EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { lifecycle::validateStoragePath(record); },
                                                  "Links are not allowed in lifecycle storage."));
    EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { lifecycle::readRecord(record, 16); },
                                                  "Links are not allowed in lifecycle storage."));
    EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { lifecycle::writeRecordAtomically(record, "y"); },
                                                  "Links are not allowed in lifecycle storage."));
    // The write of "y" must not have gone through the link.
    EXPECT_EQ(readText(real / "a/b/record"), "x");
  }
  // Missing tails are fine; parent traversal and empty paths are not.
  EXPECT_NO_THROW(lifecycle::validateStoragePath(temp / "missing/deeper/file"));
  // The path leads to an existing folder without links, so the ".." alone causes the refusal.
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { lifecycle::validateStoragePath(temp / "real/../real"); },
                                                "Parent traversal is not allowed in lifecycle storage."));
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([] { lifecycle::validateStoragePath(""); }, "Empty lifecycle storage path."));
}

TEST_F(LifecycleStorage, RecordLimits) {
  const fs::path record = temp.write("record", std::string(256, 'r'));
  // The limit is inclusive: 256 bytes pass a limit of 256 and fail one of 255.
  EXPECT_EQ(lifecycle::readRecord(record, 256), std::string(256, 'r'));
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { lifecycle::readRecord(record, 255); }, "Oversized lifecycle record."));
  // One byte above 1 MiB is refused as a limit, even though the record itself has only 256 bytes.
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { lifecycle::readRecord(record, 1048577); },
                                                "Lifecycle record limit is too large."));
  // A system_error appends the system's own text to its message, so only the leading part is
  // searched for.
  const auto missing = sorvane::test::messageOf<std::system_error>([&] { lifecycle::readRecord(temp / "absent", 16); });
  EXPECT_NE(missing.find("Cannot open lifecycle file."), std::string::npos);
  EXPECT_EQ(lifecycle::lifecycleFileSize(record), 256);

  // Writes have their own bound of 65536 bytes, also inclusive. The oversized attempt must leave
  // no target behind.
  const fs::path target = temp / "state.json";
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { lifecycle::writeRecordAtomically(target, std::string(65537, 'x')); }, "Oversized lifecycle transaction."));
  EXPECT_FALSE(fs::exists(target));
  lifecycle::writeRecordAtomically(target, std::string(65536, 'x'));
  EXPECT_EQ(fs::file_size(target), 65536u);
}

TEST_F(LifecycleStorage, AtomicWriteAfterAWriterKilledMidWay) {
  const fs::path target = temp / "store/state.json";
  // The parent folder does not exist yet, so this write has to create it as well.
  lifecycle::writeRecordAtomically(target, "old");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // A writer killed after its pending file was written, before the rename.
  lifecycle::lifecycle_detail::setWriteFaultForTests({});
  Child writer([&] {
    // Set after the fork, so the hook exists only in the child and the parent's later writes run
    // normally.
    lifecycle::lifecycle_detail::setWriteFaultForTests([](const fs::path&) { ::raise(SIGKILL); });
    lifecycle::writeRecordAtomically(target, "torn");
    return true;
  });
  writer.finish();
  const fs::path pending = temp / "store/state.json.pending";
  // The leftover proves that the child died with its pending file written; without it the checks
  // below would say nothing about recovery.
  ASSERT_TRUE(fs::exists(pending));
  EXPECT_EQ(readText(target), "old");

  // A stale pending file must not block the next writer, and its "torn" content must not surface.
  lifecycle::writeRecordAtomically(target, "new");
  EXPECT_EQ(readText(target), "new");
  EXPECT_FALSE(fs::exists(pending));

  // Only a leftover file may be replaced. A folder under the pending name stops the write, and the
  // current record stays as it was.
  fs::create_directory(pending);
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { lifecycle::writeRecordAtomically(target, "next"); },
                                                "Invalid lifecycle transaction file."));
  EXPECT_EQ(readText(target), "new");
}

TEST_F(LifecycleStorage, EntriesThatAreNotOursAreRefused) {
  const fs::path target = temp / "state.json";
  lifecycle::writeRecordAtomically(target, "one");
  // The second name raises the record's link count to two, which is enough for a refusal although
  // type, mode and owner are unchanged.
  fs::create_hard_link(target, temp / "second-link");
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { lifecycle::writeRecordAtomically(target, "two"); },
                                                "Invalid lifecycle file type."));
  EXPECT_EQ(readText(target), "one");
  // Back to a single name, so that the following refusals come from the mode bits.
  fs::remove(temp / "second-link");

  ::chmod(target.c_str(), 0620);
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { lifecycle::readRecord(target, 16); },
                                                "Lifecycle storage is writable by other users."));
  ::chmod(target.c_str(), 0602);
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { lifecycle::writeRecordAtomically(target, "two"); },
                                                "Lifecycle storage is writable by other users."));
  EXPECT_EQ(readText(target), "one");

  fs::create_directories(temp / "shared");
  ::chmod((temp / "shared").c_str(), 0770);
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { lifecycle::createDirectories(temp / "shared"); },
                                                "Lifecycle storage is writable by other users."));

  // Only root may give a file away. The mode goes back to 0600 first, leaving the foreign owner as
  // the only reason for refusal.
  if (::geteuid() == 0) {
    ::chmod(target.c_str(), 0600);
    ASSERT_EQ(::chown(target.c_str(), 12345, 12345), 0);
    EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { lifecycle::readRecord(target, 16); },
                                                  "Lifecycle storage has an unexpected owner."));
  }
}

TEST_F(LifecycleStorage, RegistrationOnAFullDiskSpendsTheReserveOnce) {
  const fs::path store = temp / "releases";
  lifecycle::ensureAdmissionReserve(store);
  ASSERT_EQ(fs::file_size(store / "admission.reserve"), 1048576u);
  EXPECT_EQ(readText(store / "admission.reserve"), std::string(1048576, 'R'));

  // The disk is full until the reserve goes.
  const auto full = [&](const fs::path&) {
    // The first attempt fails with ENOSPC while the reserve exists. Once publishing has deleted
    // the reserve, the retried write gets past this same hook.
    if (fs::exists(store / "admission.reserve"))
      throw std::system_error(ENOSPC, std::generic_category(), "Cannot write lifecycle transaction.");
  };
  lifecycle::lifecycle_detail::setWriteFaultForTests(full);
  lifecycle::publishAdmissionRecord(store, store / "registrations/one.json", "first");
  EXPECT_EQ(readText(store / "registrations/one.json"), "first");
  EXPECT_FALSE(fs::exists(store / "admission.reserve"));

  // With the reserve spent the next registration meets the disk error.
  lifecycle::lifecycle_detail::setWriteFaultForTests([](const fs::path&) {
    throw std::system_error(ENOSPC, std::generic_category(), "Cannot write lifecycle transaction.");
  });
  try {
    lifecycle::publishAdmissionRecord(store, store / "registrations/two.json", "second");
    ADD_FAILURE() << "no disk error";
  } catch (const std::system_error& error) {
    EXPECT_TRUE(lifecycle::isDiskFullError(error));
  }
  EXPECT_FALSE(fs::exists(store / "registrations/two.json"));
  // Publishing the same registration again is harmless; a different one conflicts.
  EXPECT_NO_THROW(lifecycle::publishAdmissionRecord(store, store / "registrations/one.json", "first"));
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { lifecycle::publishAdmissionRecord(store, store / "registrations/one.json", "other"); },
      "Conflicting process admission."));
  lifecycle::lifecycle_detail::setWriteFaultForTests({});

  // A reserve of the wrong size is replaced, but refused when a full disk needs it.
  std::ofstream(store / "admission.reserve", std::ios::trunc) << "short";
  ::chmod((store / "admission.reserve").c_str(), 0600);
  lifecycle::lifecycle_detail::setWriteFaultForTests(full);
  // The five bytes in the reserve do not match the required 1048576, so the size error replaces
  // the disk error.
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { lifecycle::publishAdmissionRecord(store, store / "registrations/three.json", "third"); },
      "Invalid admission reserve size."));
  // The hook has to go first, because rebuilding the reserve is itself a write.
  lifecycle::lifecycle_detail::setWriteFaultForTests({});
  lifecycle::ensureAdmissionReserve(store);
  EXPECT_EQ(fs::file_size(store / "admission.reserve"), 1048576u);
  // An exhausted quota counts as a full disk, a general I/O error does not.
  EXPECT_TRUE(lifecycle::isDiskFullError(std::system_error(EDQUOT, std::generic_category())));
  EXPECT_FALSE(lifecycle::isDiskFullError(std::system_error(EIO, std::generic_category())));
}

TEST_F(LifecycleStorage, TreesAreRemovedAndFlushedWithoutFollowingLinks) {
  const fs::path outside = temp.write("outside/keep", "keep");
  const fs::path tree = temp / "payload";
  temp.write("payload/a/b/file", "data");
  fs::create_directory_symlink(temp / "outside", tree / "a/linked");
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { lifecycle::flushTree(tree); },
                                                "Links are not allowed in lifecycle storage."));
  // Flushing starts at a/b, below the folder with the link, so the fifo is what gets refused.
  ASSERT_EQ(::mkfifo((tree / "a/b/fifo").c_str(), 0600), 0);
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { lifecycle::flushTree(tree / "a/b"); }, "Unsafe lifecycle payload file."));
  // Removal accepts what flushing refuses: the link and the fifo are deleted as entries, and the
  // folder behind the link keeps its file.
  lifecycle::removeTreeDurably(tree);
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(readText(outside), "keep");
  // A tree that is already gone is not an error, so removal can be repeated.
  EXPECT_NO_THROW(lifecycle::removeTree(tree));

  temp.write("clean/x/file", "data");
  ::chmod((temp / "clean/x/file").c_str(), 0600);
  EXPECT_NO_THROW(lifecycle::flushTree(temp / "clean"));
}
