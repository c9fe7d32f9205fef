/*
 * Tests the file-level base of the dependency store: paths, root checks, locks, bounded reads,
 * digests, publication, records and tree removal. A component lives at root/kind/id and its lock
 * at root/locks/kind-id.lock. The store refuses links, as well as folders and lock files that
 * others own or may write to. Locks exclude each other between processes and within one, which a
 * forked child demonstrates. The tests work on real files, links and modes in a temporary folder.
 */
#include "release/DependencyStore.h"

#include "release/DependencyManifest.h"

#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
namespace deps = sorvane::dependencies;
using sorvane::test::TempFolderTest;
using sorvane::test::throwsExactly;

namespace {

// Sixty-four lower-case hex digits, the form a component path accepts.
const std::string id(64, 'a');

// Only kind and id are filled in, as the paths are built from these two.
deps::Component component(const std::string& kind, const std::string& name) {
  deps::Component made;
  made.kind = kind;
  made.id = name;
  return made;
}

// A file that cannot be opened reads as an empty string, so the tests compare against text that is
// not empty.
std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

using DependencyStore = TempFolderTest;

TEST_F(DependencyStore, RootsAndPaths) {
  EXPECT_TRUE(throwsExactly<std::runtime_error>([] { deps::Store("relative/v1"); },
                                                "Stem dependencies: store root must be absolute"));
  EXPECT_EQ(deps::Store(temp.path()).root, temp.path());
  EXPECT_EQ(deps::Store::componentPath("/s", component("model", id)), fs::path("/s/model") / id);
  // An unknown kind, upper-case digits and a name one digit short: each row breaks one rule and
  // keeps the other half valid.
  for (const auto& [kind, name] : {std::pair{"models", id}, std::pair{"worker", std::string(64, 'A')},
                                   std::pair{"worker", std::string(63, 'a')}}) {
    EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { deps::Store::componentPath("/s", component(kind, name)); },
                                                  "Stem dependencies: invalid component path"));
  }
  EXPECT_EQ(deps::store_detail::lockPath("/s", component("runtime", id)),
            fs::path("/s/locks") / ("runtime-" + id + ".lock"));
  EXPECT_EQ(deps::defaultStoreRoot().filename(), "v1");
  // b and ".." cancel out, the double slash shrinks to one, and the final dot leaves a trailing
  // slash.
  EXPECT_EQ(deps::ioPath("/a/b/../c//d/."), fs::path("/a/c/d/"));
  EXPECT_TRUE(deps::ioPath("x/y").is_absolute());
}

TEST_F(DependencyStore, LinksAnywhereBelowTheDataFolderAreRefused) {
  fs::create_directories(temp / "real/inner");
  fs::create_directory_symlink(temp / "real", temp / "link");
  // The link sits in the middle and the last name does not exist, so checking only the end of the
  // path would not find it.
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { deps::requireNoLinks(temp / "link/inner/missing"); },
                                        "Stem dependencies: symbolic links are not permitted in the component store"));
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { deps::Store(temp / "link"); },
                                        "Stem dependencies: symbolic links are not permitted in the component store"));
  // Names that do not exist yet are no obstacle.
  EXPECT_NO_THROW(deps::requireNoLinks(temp / "real/inner/missing/tail"));
}

TEST_F(DependencyStore, FoldersAndLockFilesOthersMayWriteOrOwnAreRefused) {
  const std::string writable = "Stem dependencies: component store is writable by other users";
  const fs::path root = temp / "store";
  deps::createComponentDirectories(root / "locks");
  ::chmod(root.c_str(), 0777);
  // Mode 0777 is refused both when the store is opened and when folders are created in it.
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { deps::Store{root}; }, writable));
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { deps::createComponentDirectories(root); }, writable));
  ::chmod(root.c_str(), 0700);
  EXPECT_NO_THROW(deps::Store{root});

  // A lock file another user could write is no lock of ours.
  const fs::path lock = root / "locks/publication.lock";
  { deps::store_detail::Lock made(lock, false, true); }
  ::chmod(lock.c_str(), 0666);
  // The last argument decides how a failure shows: with false the lock is simply not held, with
  // true the constructor throws.
  EXPECT_FALSE(deps::store_detail::Lock(lock, false, false).isHeld());
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { deps::store_detail::Lock(lock, false, true); },
                                                "Stem dependencies: cannot lock component store"));
  ::chmod(lock.c_str(), 0600);
  EXPECT_TRUE(deps::store_detail::Lock(lock, false, false).isHeld());

  // Giving a file to another owner needs root, so these checks run only then.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(root.c_str(), 12345, 12345), 0);
    EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { deps::Store{root}; },
                                                  "Stem dependencies: component store has an unexpected owner"));
    // The folder is handed back first, so that the lock file alone has the wrong owner.
    ASSERT_EQ(::chown(root.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(lock.c_str(), 12345, 12345), 0);
    EXPECT_FALSE(deps::store_detail::Lock(lock, false, false).isHeld());
  }
}

TEST_F(DependencyStore, LocksAcrossProcessesAndWithinOne) {
  const fs::path lock = temp / "store/locks/publication.lock";
  {
    deps::store_detail::Lock first(lock, true, true);
    ASSERT_TRUE(first.isHeld());
    // The second argument asks for a shared lock. Two of those coexist, while an exclusive one is
    // refused even inside the same process.
    EXPECT_TRUE(deps::store_detail::Lock(lock, true, false).isHeld());
    EXPECT_FALSE(deps::store_detail::Lock(lock, false, false).isHeld());
  }
  // Taking the lock also created its folders, with access for the owner only.
  EXPECT_EQ(fs::status(temp / "store/locks").permissions(), fs::perms::owner_all);

  // up carries the child's one-byte answer. Nothing is written to down; closing it tells the child
  // to end.
  int up[2], down[2];
  ASSERT_EQ(::pipe2(up, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(down, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  // The child closes its own copy of down[1], which would otherwise keep its read from ever seeing
  // the end of the pipe.
  if (child == 0) {
    ::close(up[0]);
    ::close(down[1]);
    // Exclusive, and held until _exit(), which runs no destructors; the system drops the lock with
    // the process.
    deps::store_detail::Lock held(lock, false, true);
    char byte = held.isHeld() ? 'y' : 'n';
    (void)!::write(up[1], &byte, 1);
    // Blocks until the parent closes its end and read() returns 0. Only an interrupted call is
    // repeated.
    while (::read(down[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(up[1]);
  ::close(down[0]);
  char byte = 0;
  // The child answers after its lock attempt, so the checks below cannot run too early. As up[1]
  // is closed here, a child that dies first gives 0 instead of a hang.
  ASSERT_EQ(::read(up[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  // Against an exclusive holder both the shared and the exclusive attempt fail.
  EXPECT_FALSE(deps::store_detail::Lock(lock, true, false).isHeld());
  EXPECT_FALSE(deps::store_detail::Lock(lock, false, false).isHeld());

  // Shortened so that the busy case ends after 200 ms. The setting belongs to no object, so it is
  // raised again below for whatever runs later.
  deps::store_detail::setLockTimeoutForTests(std::chrono::milliseconds(200));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { deps::store_detail::acquireLock(lock, false, {}); },
                                                "Stem dependencies: component store remains busy or inaccessible"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  // The callback answers true on its fourth call (4 > 3), so the wait has to ask it repeatedly and
  // stop before the time runs out.
  std::atomic<int> calls{0};
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { deps::store_detail::acquireLock(lock, false, [&] { return ++calls > 3; }); },
      "Stem dependencies: operation cancelled"));
  deps::store_detail::setLockTimeoutForTests(std::chrono::milliseconds(30000));

  ::close(down[1]);
  // With down[1] closed the child ends. Waiting for its exit makes sure that the lock is free
  // before it is taken again.
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(up[0]);
  EXPECT_TRUE(deps::store_detail::acquireLock(lock, false, {})->isHeld());
}

TEST_F(DependencyStore, BoundedReadsAndDigests) {
  const fs::path exact = temp.write("exact", std::string(256, 'e'));
  const fs::path over = temp.write("over", std::string(257, 'o'));
  // The limit is inclusive: 256 bytes pass, and 257 are refused rather than cut short.
  EXPECT_EQ(deps::readBoundedFile(exact, 256), std::string(256, 'e'));
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { deps::readBoundedFile(over, 256); },
                                                "Stem dependencies: missing or oversized file: " + over.string()));
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { deps::readBoundedFile(temp / "absent", 256); },
                                        "Stem dependencies: missing or oversized file: " + (temp / "absent").string()));

  EXPECT_EQ(deps::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(deps::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const fs::path big = temp.write("big", std::string(200000, 'b'));
  EXPECT_EQ(deps::sha256File(big, {}), deps::sha256Hex(std::string(200000, 'b')));
  int calls = 0;
  // The third call cancels, so the 200000 bytes must be hashed with the callback asked several
  // times on the way.
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { deps::sha256File(big, [&] { return ++calls > 2; }); },
                                                "Stem dependencies: operation cancelled"));
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { deps::sha256File(temp / "absent", {}); },
                                                "Stem dependencies: cannot hash " + (temp / "absent").string()));
}

TEST_F(DependencyStore, PublicationNeverReplaces) {
  temp.write("incoming/worker-x/file", "new");
  temp.write("worker/x/file", "old");
  // The target already holds other contents; the refusal must leave both folders as they were.
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { deps::publishComponent(temp / "incoming/worker-x", temp / "worker/x"); },
                                        "Stem dependencies: cannot publish component"));
  EXPECT_EQ(readText(temp / "worker/x/file"), "old");
  EXPECT_EQ(readText(temp / "incoming/worker-x/file"), "new");
  deps::publishComponent(temp / "incoming/worker-x", temp / "worker/y");
  EXPECT_EQ(readText(temp / "worker/y/file"), "new");
  // Publication moves the folder, so nothing stays behind in incoming.
  EXPECT_FALSE(fs::exists(temp / "incoming/worker-x"));
}

TEST_F(DependencyStore, RecordsAndIdentities) {
  const fs::path record = temp / "store/references/r.ref.pending";
  deps::writeComponentRecord(record, "longer text");
  // The shorter text must replace the longer one entirely; overwriting just its start would leave
  // "shortr text".
  deps::writeComponentRecord(record, "short");
  EXPECT_EQ(readText(record), "short");
  EXPECT_EQ(fs::status(record).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // With a second hard link a write would also change the file under its other name, so it is
  // refused and the text stays.
  fs::create_hard_link(record, temp / "second");
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { deps::writeComponentRecord(record, "x"); },
                                                "Stem dependencies: invalid component record type"));
  EXPECT_EQ(readText(record), "short");
  fs::remove(temp / "second");

  const std::string first = deps::readComponentIdentity(record, false);
  // Eight colons separate nine fields.
  EXPECT_EQ(std::count(first.begin(), first.end(), ':'), 8);
  EXPECT_EQ(deps::readComponentIdentity(record, false), first);
  // File times tick in steps of a few milliseconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Equal text still gives a new identity, because the rewrite itself shows. The pause above lets
  // the file time move on.
  deps::writeComponentRecord(record, "short");
  EXPECT_NE(deps::readComponentIdentity(record, false), first);
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { deps::readComponentIdentity(temp / "store", false); },
                                                "Stem dependencies: invalid component identity"));
  // A folder is accepted only when the second argument asks for one.
  EXPECT_NO_THROW(deps::readComponentIdentity(temp / "store", true));
}

TEST_F(DependencyStore, TreeRemovalTakesLinksAsEntriesAndOutlastsAWriter) {
  fs::create_directories(temp / "outside");
  temp.write("outside/kept.bin", "kept");
  fs::create_directories(temp / "tree/a/b");
  temp.write("tree/a/b/file.bin", "x");
  // The link points out of the tree: removal must delete the link itself and not follow it to
  // kept.bin.
  fs::create_directory_symlink(temp / "outside", temp / "tree/a/link");
  deps::removeComponentTree(temp / "tree");
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "tree")));
  EXPECT_EQ(readText(temp / "outside/kept.bin"), "kept");
  // Removing a tree that is already gone is no error.
  EXPECT_NO_THROW(deps::removeComponentTree(temp / "tree"));

  // A process still dropping files into the tree makes one pass find a
  // folder that is not empty; later attempts finish the job.
  fs::create_directories(temp / "busy/deep");
  std::thread writer([&] {
    // Once the folder is gone the stream cannot open, since it creates no folders; late writes are
    // lost and cannot bring the tree back.
    for (int i = 0; i < 500; ++i)
      std::ofstream(temp / "busy/deep" / ("f" + std::to_string(i))) << i;
  });
  // Gives the writer a moment to start, so that removal can meet new files.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_NO_THROW(deps::removeComponentTree(temp / "busy"));
  // Joined before the last check, so that no write can follow it. EXPECT_NO_THROW catches a
  // failing removal, so the join is reached in that case too.
  writer.join();
  EXPECT_FALSE(fs::exists(temp / "busy"));
}
