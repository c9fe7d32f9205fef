/*
 * Exercises replacing a file so that readers find either the old content or the new, with no
 * temporary file left behind. The steps run in order on a pending file next to the target: create,
 * write, flush, verify, then replace. Failures are provoked at most of these steps, and the tests
 * check the caller's error text, the untouched target and the cleaned folder.
 */
#include "platform/AtomicFile.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sorvane::platform {
namespace {

using test::readFile;

std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return {text.begin(), text.end()};
}

// Directory iteration has no defined order, so names are sorted before comparison. Listing the
// whole folder makes any leftover temporary file fail the test.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The texts differ per step, so the one in an exception tells which step failed.
// `std::system_error` appends the system's description to `what()`, which is why those tests
// compare only the beginning.
const AtomicFileTexts texts{"create text", "write text", "flush text", "verify text", "replace text"};

class AtomicFile : public test::TempFolderTest {};

TEST_F(AtomicFile, ReplacesAnExistingFileAndLeavesNothingBehind) {
  const auto target = temp.write("song.sorvane", std::string("old bytes"));
  replaceFileAtomically(target, bytesOf("new bytes, longer"), texts, true);
  EXPECT_EQ(readFile(target), bytesOf("new bytes, longer"));
  EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"song.sorvane"});

  replaceFileAtomically(temp / "fresh.sorvane", bytesOf("x"), texts, false);
  EXPECT_EQ(readFile(temp / "fresh.sorvane"), bytesOf("x"));
}

TEST_F(AtomicFile, PendingFileSitsBesideTheTargetAndVanishesUnlessCommitted) {
  const auto target = temp.write("kit.sorvane", std::string("keep"));
  {
    // The inner scope ends without a commit, so the destructor has to remove the file. Being in
    // the target's own folder also keeps both on one file system, as an atomic rename requires.
    PendingFile pending(target, texts);
    EXPECT_EQ(pending.path().parent_path(), temp.path());
    const std::string name = pending.path().filename().string();
    EXPECT_EQ(name.rfind("kit_temp", 0), 0u) << name;
    // Sixteen extra characters stand between `kit_temp` and the extension: 16 for
    // `kit_temp.sorvane` plus 16 makes 32.
    EXPECT_EQ(name.size(), std::string("kit_temp.sorvane").size() + 16) << name;
    pending.write(bytesOf("half"));
    EXPECT_TRUE(std::filesystem::exists(pending.path()));
  }
  EXPECT_EQ(readFile(target), bytesOf("keep"));
  EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"kit.sorvane"});
}

TEST_F(AtomicFile, NewFilesFollowTheRequestedModeUnderTheUmask) {
  // The umask belongs to the whole process, so it is restored before the first assertion that
  // could leave the test early.
  const mode_t previous = ::umask(022);
  replaceFileAtomically(temp / "a.bin", bytesOf("a"), texts, false, 0666);
  replaceFileAtomically(temp / "b.bin", bytesOf("b"), texts, false);
  ::umask(previous);
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat((temp / "a.bin").c_str(), &a), 0);
  ASSERT_EQ(::stat((temp / "b.bin").c_str(), &b), 0);
  // 0666 with the bits of 022 removed is 0644. Without a requested mode the file is private to its
  // owner, 0600, which this umask does not change.
  EXPECT_EQ(a.st_mode & 0777, 0644u);
  EXPECT_EQ(b.st_mode & 0777, 0600u);
}

TEST_F(AtomicFile, AMissingFolderFailsWithTheCreateText) {
  try {
    replaceFileAtomically(temp / "no-such-folder" / "x.bin", bytesOf("x"), texts, true);
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(std::string(e.what()).rfind("create text", 0), 0u) << e.what();
  }
}

TEST_F(AtomicFile, ALinkAtTheTargetIsReplacedWithoutTouchingWhatItNames) {
  // Following the link would write into `other.bin`; replacing must act on the name `target.bin`
  // itself.
  const auto other = temp.write("other.bin", std::string("other"));
  std::filesystem::create_symlink(other, temp / "target.bin");
  replaceFileAtomically(temp / "target.bin", bytesOf("new"), texts, true);
  EXPECT_FALSE(std::filesystem::is_symlink(temp / "target.bin"));
  EXPECT_EQ(readFile(temp / "target.bin"), bytesOf("new"));
  EXPECT_EQ(readFile(other), bytesOf("other"));
}

TEST_F(AtomicFile, VerificationRefusesAFileSwappedUnderItsName) {
  const auto target = temp.write("t.bin", std::string("before"));
  PendingFile pending(target, texts);
  pending.write(bytesOf("written"));
  pending.flush();
  // The impostor holds the same bytes as were written, so comparing contents alone would accept
  // it. Verification must notice that the name now leads to a different file.
  const auto impostor = temp.write("impostor.bin", std::string("written"));
  std::filesystem::rename(impostor, pending.path());
  try {
    pending.verify(bytesOf("written"));
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "verify text");
  }
  EXPECT_EQ(readFile(target), bytesOf("before"));
}

TEST_F(AtomicFile, VerificationComparesEveryByte) {
  const auto target = temp.write("t.bin", std::string("before"));
  PendingFile pending(target, texts);
  pending.write(bytesOf("written"));
  pending.flush();
  // Three near misses: same length with another last byte, one byte too many, and one too few. A
  // failed comparison does not spoil the pending file, since the correct bytes still verify
  // afterwards.
  EXPECT_THROW(pending.verify(bytesOf("writteN")), std::runtime_error);
  EXPECT_THROW(pending.verify(bytesOf("written!")), std::runtime_error);
  EXPECT_THROW(pending.verify(bytesOf("writte")), std::runtime_error);
  EXPECT_NO_THROW(pending.verify(bytesOf("written")));
  // Seven bytes were written, so reading back with a size of 3 must throw instead of returning a
  // shortened result.
  EXPECT_THROW((void)pending.readBack(3), std::runtime_error);
}

// A file-size limit in a child process makes write(2) fail part-way, as a
// full disk does.
TEST_F(AtomicFile, AWriteThatFailsPartWayKeepsThePreviousFile) {
  const std::vector<std::uint8_t> previous(10000, 0x5a);
  const auto target = temp.write("full.bin", previous);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must leave through `_exit` on every path, or it would carry on running the parent's
  // tests and clean up the shared temporary folder. The codes tell the outcomes apart: 0 for the
  // expected error, 2 for another system error, 3 for another exception, 4 for no error.
  if (child == 0) {
    // By default this signal kills the process when the size limit is passed. Ignored, it lets the
    // write fail with an error code that can be checked.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit lies well below the 100000 bytes to be written, so some data fits before the
    // failure.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      replaceFileAtomically(target, std::vector<std::uint8_t>(100000, 0x11), texts, true);
    } catch (const std::system_error& e) {
      const bool expected = e.code() == std::errc::file_too_large && std::string(e.what()).rfind("write text", 0) == 0;
      ::_exit(expected ? 0 : 2);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(target), previous);
  EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"full.bin"});
}

TEST_F(AtomicFile, ReplacingAFolderFailsWithTheReplaceText) {
  std::filesystem::create_directory(temp / "folder.bin");
  try {
    // A file cannot be renamed over a folder, so the steps before succeed and only the last fails.
    // The pending file must be removed even this late.
    replaceFileAtomically(temp / "folder.bin", bytesOf("x"), texts, true);
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("replace text", 0), 0u) << e.what();
  }
  EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"folder.bin"});
}

TEST_F(AtomicFile, ReplaceFileMovesOverTheTargetOrReportsTheCallersText) {
  const auto from = temp.write("a.tmp", std::string("new"));
  const auto to = temp.write("a.bin", std::string("old"));
  replaceFile(from, to, "replace text");
  EXPECT_EQ(readFile(to), bytesOf("new"));
  // The source name is gone because the file is moved, not copied. When the source is missing, the
  // target keeps the content of the earlier move.
  EXPECT_FALSE(std::filesystem::exists(from));
  try {
    replaceFile(temp / "missing.tmp", to, "replace text");
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(std::string(e.what()).rfind("replace text", 0), 0u) << e.what();
  }
  EXPECT_EQ(readFile(to), bytesOf("new"));
}

} // namespace
} // namespace sorvane::platform
