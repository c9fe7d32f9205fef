/*
 * Verifies a signed release folder against its expected identity, then breaks it in one way at a
 * time and expects a matching message. Each breakage carries its own undo, and the folder must
 * verify again before the next one is applied, so all cases share a single tree. The second test
 * covers the helpers around the verifier: reading and writing the retained manifest, the free
 * space check and the recognition of shell files.
 */
#include "release/PayloadVerifier.h"

#include "release/DependencyStore.h"
#include "release/PublisherTrust.h"
#include "tests/release/ReleaseFixtures.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/SigningFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace unified = sorvane::update::unified;
using sorvane::test::envelopeJson;
using sorvane::test::failureOf;
using sorvane::test::LeafOptions;
using sorvane::test::releaseManifestJson;
using sorvane::test::RsaKey;
using sorvane::test::sampleRelease;
using sorvane::test::signDetached;
using sorvane::test::TempFolderTest;
using sorvane::test::TestAuthority;
using sorvane::test::writeSignedRelease;

namespace {} // namespace

using PayloadVerifier = TempFolderTest;

TEST_F(PayloadVerifier, ASignedTreeVerifiesUntilBrokenOneWayAtATime) {
  const fs::path folder = temp / "release";
  const auto identity = writeSignedRelease(folder);
  const unified::PayloadVerifier verifier(sorvane::test::testTrust());
  const auto dependencies = verifier.verify(folder, identity);
  EXPECT_EQ(dependencies.components.size(), 3u);

  // Gives the failure message, or an empty string when the folder verifies. It looks at the folder
  // afresh on each call, so it reflects whatever has been changed just before.
  const auto verdict = [&] { return failureOf([&] { verifier.verify(folder, identity); }); };
  const std::string stem = "Unified release: ";
  // Shell files are tolerated anywhere, in any letter case.
  temp.write("release/identity/Thumbs.DB", "x");
  EXPECT_EQ(verdict(), "");
  fs::remove(folder / "identity/Thumbs.DB");
  // The tolerance covers files only; a folder with the same name counts as additional contents.
  fs::create_directory(folder / "identity/thumbs.db");
  EXPECT_EQ(verdict(), stem + "additional runtime contents");
  fs::remove(folder / "identity/thumbs.db");

  // The message is kept without the common prefix, which is added at the comparison.
  struct Breakage {
    std::function<void()> apply;
    std::function<void()> undo;
    std::string message;
  };
  const fs::path program = folder / "Sorvane";
  const std::string programBytes = sampleRelease().files.at("Sorvane");
  // These lambdas capture the test's locals by reference and run only in the loop further down, so
  // they must not outlive this test.
  std::vector<Breakage> breakages = {
      {[&] { temp.write("release/extra.txt", "x"); }, [&] { fs::remove(folder / "extra.txt"); },
       "additional runtime contents"},
      {[&] { fs::create_directory(folder / "empty"); }, [&] { fs::remove(folder / "empty"); },
       "additional runtime contents"},
      {[&] { temp.write("release/identity/.sorvane-release.json", "{}"); },
       [&] { fs::remove(folder / "identity/.sorvane-release.json"); }, "additional runtime contents"},
      {[&] { fs::rename(program, temp / "aside"); }, [&] { fs::rename(temp / "aside", program); },
       "missing runtime contents"},
      {[&] { fs::create_hard_link(program, temp / "second"); }, [&] { fs::remove(temp / "second"); },
       "unsafe runtime file"},
      {[&] {
         // One flipped bit keeps the file's size, so only its digest can give the change away.
         // Truncating and rewriting in place also keeps the mode and the link count.
         std::string changed = programBytes;
         changed[0] ^= 1;
         std::ofstream(program, std::ios::trunc) << changed;
       },
       [&] { std::ofstream(program, std::ios::trunc) << programBytes; }, "runtime file digest mismatch"},
      {[&] {
         fs::rename(program, temp / "aside");
         fs::create_symlink(temp / "aside", program);
       },
       [&] {
         fs::remove(program);
         fs::rename(temp / "aside", program);
       },
       "symbolic link rejected"},
      {[&] { std::ofstream(folder / "identity/vst3.txt", std::ios::app) << "\n"; },
       [&] {
         std::ofstream(folder / "identity/vst3.txt", std::ios::trunc) << sampleRelease().files.at("identity/vst3.txt");
       },
       "runtime file digest mismatch"},
  };
  // Whoever else may write to a file or folder could swap it after its check.
  const auto modeOf = [](const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    // Keeps the permission bits together with setuid, setgid and sticky, and drops the file type,
    // so the value can go straight back into chmod.
    return status.st_mode & 07777;
  };
  const auto withMode = [&](const fs::path& path, mode_t mode) {
    // The mode is read while the list is being built, before any breakage is applied, so undo
    // returns to the intact state. Path and modes are captured by value because they end with this
    // call.
    const mode_t before = modeOf(path);
    return Breakage{[path, mode] { ::chmod(path.c_str(), mode); }, [path, before] { ::chmod(path.c_str(), before); },
                    "runtime file is writable by other users"};
  };
  breakages.push_back(withMode(program, 0777));
  // Write permission for the group alone is enough, and folders and the retained manifest fall
  // under the same rule as the program.
  breakages.push_back(withMode(folder / "identity/worker.txt", 0620));
  breakages.push_back(withMode(folder / "identity", 0777));
  breakages.push_back(withMode(folder, 0772));
  breakages.push_back(withMode(folder / unified::retainedManifestFileName, 0666));
  // Changing the owner needs root, so other users run the list without this case.
  if (::geteuid() == 0)
    breakages.push_back({[&] { ASSERT_EQ(::chown(program.c_str(), 12345, 12345), 0); },
                         [&] { ASSERT_EQ(::chown(program.c_str(), 0, 0), 0); },
                         "runtime file has an unexpected owner"});
  // A failed undo ends the test at the assertion, since a tree that is still broken would falsify
  // each later verdict.
  for (const auto& breakage : breakages) {
    breakage.apply();
    EXPECT_EQ(verdict(), stem + breakage.message) << breakage.message;
    breakage.undo();
    ASSERT_EQ(verdict(), "") << "after undoing " << breakage.message;
  }

  EXPECT_EQ(failureOf([&] {
              // The release is the right one and only the second value differs, so a matching
              // release alone is not accepted.
              verifier.verify(folder, {identity.release, std::string(64, '0')});
            }),
            stem + "unexpected release identity");
  fs::rename(folder, temp / "moved");
  // The release folder itself is now a link to a good tree, and that must be refused before its
  // contents count.
  fs::create_directory_symlink(temp / "moved", folder);
  EXPECT_EQ(verdict(), stem + "symbolic link rejected");
  // Removes only the link; the moved tree stays, so the path is now missing and gets a different
  // message.
  fs::remove(folder);
  EXPECT_EQ(verdict(), stem + "redirected or missing path");
}

TEST_F(PayloadVerifier, RetainedManifestFiles) {
  fs::create_directories(temp / "slot");
  unified::writeExtractedManifest(temp / "slot", "envelope");
  const fs::path retained = temp / "slot/.sorvane-release.json";
  EXPECT_EQ(unified::readRetainedManifest(retained), "envelope");
  EXPECT_EQ(fs::status(retained).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // An existing manifest is never overwritten, and the first content must still be there
  // afterwards.
  EXPECT_EQ(failureOf([&] { unified::writeExtractedManifest(temp / "slot", "other"); }),
            "Unified release: cannot create extracted file");
  EXPECT_EQ(unified::readRetainedManifest(retained), "envelope");
  // "envelope" has 8 bytes: a limit of 7 refuses it and a limit of 8 still reads it.
  EXPECT_EQ(failureOf([&] { unified::readManifestFile(retained, 7); }),
            "Unified release: authenticated input size limit");
  EXPECT_EQ(unified::readManifestFile(retained, 8), "envelope");
  // The file remains a regular one, but its second name is enough to have it refused.
  fs::create_hard_link(retained, temp / "link");
  EXPECT_EQ(failureOf([&] { unified::readRetainedManifest(retained); }),
            "Unified release: retained manifest must be a regular file");

  // One GiB is added to the free space so that space released by other processes in the meantime
  // does not let the request succeed.
  const auto free = fs::space(temp.path()).available;
  EXPECT_EQ(failureOf([&] { unified::requireStorageHeadroom(temp.path(), free + (1ull << 30), 0); }),
            "Unified release: insufficient storage headroom");
  EXPECT_NO_THROW(unified::requireStorageHeadroom(temp.path(), 0, 0));
  // The last path element has to match as a whole, so a longer name that merely starts with
  // thumbs.db is not a shell file.
  EXPECT_TRUE(sorvane::dependencies::isShellMetadataFile("a/.DS_Store"));
  EXPECT_FALSE(sorvane::dependencies::isShellMetadataFile("a/thumbs.db.txt"));
}
