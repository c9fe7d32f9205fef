/*
 * Checks the folders that hold stems and renders: the marker file that makes a folder leasable,
 * the shared and exclusive leases taken on it, and the clean-up that respects them. Locks have to
 * hold between processes as well as inside one, so some tests fork a child that holds or tries a
 * lease while the parent looks on. Most leases are temporaries that end with their statement;
 * where one is stored in a variable, its lifetime is part of the test. The last tests cover path
 * checks and owner files.
 */
#include "decoding/SamplerStemStorage.h"

#include "decoding/LocalPathChecks.h"
#include "decoding/SamplerRenderRoot.h"
#include "decoding/SamplerViewRenderDirectory.h"
#include "kit/JuceFilePath.h"
#include "platform/ExclusiveOwnerFile.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace sorvane {
namespace {

using sorvane::domain::fileOf;

namespace fs = std::filesystem;
using Kind = SamplerStemStorage::Kind;
using sorvane::test::readFile;
using sorvane::test::TempFolderTest;

const std::string hexName = "0123456789abcdef0123456789abcdef";

// Runs `attempt` in a child process that first takes `childLease` on the
// folder and then reports, through its exit code, whether the parent's
// lease attempt `inParent` succeeded while the child held its lease.
class ChildLease {
public:
  // Returns once the child has reported whether it got its lease; the child then keeps it until
  // this object is destroyed. One pipe carries that report to the parent, the other only keeps the
  // child waiting. Each side closes the ends it does not use, so that a dead peer shows up as end
  // of file and not as an endless wait.
  ChildLease(const juce::File& folder, Kind kind, bool exclusive) {
    int ready[2];
    int done[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(done), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      auto lease = SamplerStemStorage::openLease(folder, kind, exclusive, false);
      const char held = lease ? 1 : 0;
      (void)!::write(ready[1], &held, 1);
      // Nothing is ever sent here: the read returns when the parent closes its end. Leaving
      // through _exit skips the test framework's clean-up, which belongs to the parent, and the
      // lease ends because the process does.
      char byte;
      (void)!::read(done[0], &byte, 1); // until the parent has tried
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    done_ = done[1];
    char held = 0;
    // Blocks until the child has made its attempt, so the parent's own attempts cannot run ahead
    // of it.
    EXPECT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    held_ = held == 1;
  }
  // Closing the pipe releases the child, and waiting for it guarantees that its lease is gone
  // before the next statement of the test.
  ~ChildLease() {
    ::close(done_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool held() const { return held_; }

private:
  pid_t pid_ = -1;
  int done_ = -1;
  bool held_ = false;
};

using SamplerStemStorageTest = TempFolderTest;

TEST_F(SamplerStemStorageTest, MarkerTextsHaveTheirFixedLengths) {
  // The first line takes 37 bytes with its newline, the kind audio 6 and a 32-digit name 33, which
  // makes 76. The kind diagnostics is 6 letters longer, hence 82, and index with its short name
  // gives 37 + 6 + 6 = 49.
  EXPECT_EQ(SamplerStemStorage::markerText(Kind::audio, hexName).size(), 76u);
  EXPECT_EQ(SamplerStemStorage::markerText(Kind::diagnostics, hexName).size(), 82u);
  EXPECT_EQ(SamplerStemStorage::markerText(Kind::index, "index").size(), 49u);
  EXPECT_EQ(SamplerStemStorage::markerText(Kind::audio, "x"), "Sorvane recomputable stem storage v1\naudio\nx\n");
}

TEST_F(SamplerStemStorageTest, OnlyRetainedFolderNamesQualify) {
  // One digit short, one too many, upper case, a letter past f, and the index name with a kind it
  // does not belong to. Each folder is created first, so it is the name that gets refused, and no
  // marker may be left behind.
  const std::pair<std::string, Kind> refused[] = {
      {hexName.substr(1), Kind::audio},
      {hexName + "0", Kind::audio},
      {"0123456789ABCDEF0123456789abcdef", Kind::audio},
      {"0123456789abcdef0123456789abcdeg", Kind::audio},
      {"index", Kind::audio},
      {"index", Kind::diagnostics},
  };
  for (const auto& [name, kind] : refused) {
    SCOPED_TRACE(name);
    fs::create_directories(temp / name);
    EXPECT_FALSE(SamplerStemStorage::openLease(fileOf(temp / name), kind, false, true));
    EXPECT_FALSE(fs::exists(temp / name / SamplerStemStorage::markerName));
  }
  fs::create_directories(temp / "index");
  EXPECT_TRUE(SamplerStemStorage::openLease(fileOf(temp / "index"), Kind::index, true, true));
}

TEST_F(SamplerStemStorageTest, CreatesAndReopensAMarkerBoundToItsFolderKindAndVersion) {
  const auto folder = temp / hexName;
  fs::create_directories(folder);
  {
    // Held in its own block, so the lease is released before the attempts to reopen the folder.
    auto created = SamplerStemStorage::openLease(fileOf(folder), Kind::audio, false, true);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->folder(), fileOf(folder));
  }
  const auto marker = folder / SamplerStemStorage::markerName;
  const auto text = SamplerStemStorage::markerText(Kind::audio, hexName);
  EXPECT_EQ(readFile(marker), std::vector<std::uint8_t>(text.begin(), text.end()));
  EXPECT_FALSE(SamplerStemStorage::openLease(fileOf(folder), Kind::audio, false, true)) << "create-new";
  EXPECT_TRUE(SamplerStemStorage::openLease(fileOf(folder), Kind::audio, false, false));
  EXPECT_FALSE(SamplerStemStorage::openLease(fileOf(folder), Kind::diagnostics, false, false)) << "another kind";

  // Each text differs in one respect: another folder's name, one extra byte, or another version. A
  // marker must match exactly; a correct beginning is not enough.
  const std::string wrong[] = {
      SamplerStemStorage::markerText(Kind::audio, "fedcba9876543210fedcba9876543210"),
      text + "x",
      "Sorvane recomputable stem storage v2\naudio\n" + hexName + "\n",
  };
  for (const auto& content : wrong) {
    SCOPED_TRACE(content);
    temp.write(hexName + "/" + SamplerStemStorage::markerName, content);
    EXPECT_FALSE(SamplerStemStorage::openLease(fileOf(folder), Kind::audio, false, false));
  }
  // Puts the right text back and checks that it works, so the link cases below start from a good
  // marker.
  temp.write(hexName + "/" + SamplerStemStorage::markerName, text);
  EXPECT_TRUE(SamplerStemStorage::openLease(fileOf(folder), Kind::audio, false, false));

  // A second link to the marker, or a marker that is a link, gives no lease.
  fs::create_hard_link(marker, temp / "second-link");
  EXPECT_FALSE(SamplerStemStorage::openLease(fileOf(folder), Kind::audio, false, false));
  fs::remove(temp / "second-link");
  fs::rename(marker, temp / "elsewhere");
  fs::create_symlink(temp / "elsewhere", marker);
  EXPECT_FALSE(SamplerStemStorage::openLease(fileOf(folder), Kind::audio, false, false));
  // Nor does a folder that is a link to a good folder.
  const auto linked = temp / "fedcba9876543210fedcba9876543210";
  // Removes the link and moves the real file back, so the folder is in order again when it is
  // reached through a link.
  fs::remove(marker);
  fs::rename(temp / "elsewhere", marker);
  fs::create_symlink(folder, linked);
  EXPECT_FALSE(SamplerStemStorage::openLease(fileOf(linked), Kind::audio, false, false));
}

TEST_F(SamplerStemStorageTest, LeasesExcludeEachOtherAcrossProcessesAndWithinOne) {
  const auto folder = fileOf(temp / hexName);
  fs::create_directories(temp / hexName);
  ASSERT_TRUE(SamplerStemStorage::openLease(folder, Kind::audio, false, true));

  {
    // The child lives to the end of its block, and its destructor waits for it, so the next block
    // starts with no lease held.
    ChildLease child(folder, Kind::audio, false);
    ASSERT_TRUE(child.held());
    EXPECT_TRUE(SamplerStemStorage::openLease(folder, Kind::audio, false, false)) << "shared beside shared";
    EXPECT_FALSE(SamplerStemStorage::openLease(folder, Kind::audio, true, false)) << "exclusive beside shared";
  }
  {
    ChildLease child(folder, Kind::audio, true);
    ASSERT_TRUE(child.held());
    EXPECT_FALSE(SamplerStemStorage::openLease(folder, Kind::audio, false, false)) << "shared beside exclusive";
    EXPECT_FALSE(SamplerStemStorage::openLease(folder, Kind::audio, true, false));
  }
  EXPECT_TRUE(SamplerStemStorage::openLease(folder, Kind::audio, true, false)) << "the child's lease ended with it";

  // Within one process the lock belongs to each open marker, not the process.
  auto shared = SamplerStemStorage::openLease(folder, Kind::audio, false, false);
  EXPECT_FALSE(SamplerStemStorage::openLease(folder, Kind::audio, true, false));
  auto second = SamplerStemStorage::openLease(folder, Kind::audio, false, false);
  shared.reset();
  EXPECT_FALSE(SamplerStemStorage::openLease(folder, Kind::audio, true, false)) << "the other shared lease holds";
  second.reset();
  auto exclusive = SamplerStemStorage::openLease(folder, Kind::audio, true, false);
  ASSERT_TRUE(exclusive);
  ChildLease refused(folder, Kind::audio, false);
  EXPECT_FALSE(refused.held()) << "a lease held by another process is refused";
}

TEST_F(SamplerStemStorageTest, ASharedLeaseMarksTheFolderAsJustUsed) {
  const auto folder = temp / hexName;
  fs::create_directories(folder);
  ASSERT_TRUE(SamplerStemStorage::openLease(fileOf(folder), Kind::audio, false, true));
  const auto marker = folder / SamplerStemStorage::markerName;
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(marker, old);
  // The exclusive lease is tried first, because the shared one that follows overwrites the old
  // time.
  ASSERT_TRUE(SamplerStemStorage::openLease(fileOf(folder), Kind::audio, true, false));
  EXPECT_EQ(fs::last_write_time(marker), old) << "an exclusive lease leaves the time";
  ASSERT_TRUE(SamplerStemStorage::openLease(fileOf(folder), Kind::audio, false, false));
  // The new time should be close to now, 48 hours after the old one. Asking for more than 47
  // leaves an hour of slack for coarse clocks.
  EXPECT_GT(fs::last_write_time(marker), old + std::chrono::hours(47));
}

TEST_F(SamplerStemStorageTest, IndexAndStemFileLeasesFindTheirFolders) {
  const auto root = fileOf(temp / "renders");
  // The first call has to create the index folder and its marker, as the test has made nothing
  // under the root. The later call finds them and reopens them.
  auto index = SamplerStemStorage::openIndexLease(root);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->folder(), fileOf(temp / "renders/Stem Cache/index"));
  EXPECT_FALSE(SamplerStemStorage::openIndexLease(root)) << "exclusive";
  index.reset();
  EXPECT_TRUE(SamplerStemStorage::openIndexLease(root)) << "reopens the existing marker";

  // The true asks for a stem folder, which is placed under Stem Audio and comes with a lease that
  // lasts as long as this object.
  workspace_state::SamplerViewRenderDirectory stem(root, true);
  ASSERT_TRUE(stem.lease());
  const fs::path folder = stem.folder().getFullPathName().toStdString();
  EXPECT_EQ(folder.parent_path(), temp / "renders/Stem Audio");
  // These are paths only; the test writes no audio to them. Leasing goes by where they point, and
  // it has to work beside the lease that the stem folder still holds.
  std::array<juce::File, 4> files;
  const char* names[] = {"vocals.wav", "drums.wav", "bass.wav", "other.wav"};
  for (int i = 0; i < 4; ++i)
    files[i] = fileOf(folder / "stems" / names[i]);
  EXPECT_TRUE(isInStemAudio(files[0], root));
  EXPECT_FALSE(isInStemAudio(fileOf(folder / names[0]), root));
  EXPECT_TRUE(SamplerStemStorage::leaseStemFiles(files, root));
  auto scattered = files;
  // One file beside the stems folder instead of inside it spoils the whole set, though the other
  // three are in place.
  scattered[3] = fileOf(folder / "other.wav");
  EXPECT_FALSE(SamplerStemStorage::leaseStemFiles(scattered, root));
  EXPECT_FALSE(SamplerStemStorage::leaseStemFiles(files, fileOf(temp / "elsewhere")));
}

TEST_F(SamplerStemStorageTest, RenderFoldersGoWithTheirOwnerUnlessKeptOrLeased) {
  const auto root = fileOf(temp / "renders");
  fs::path plain, kept, stem;
  {
    // Three fates side by side: the first folder is removed with its owner, the second is kept by
    // request, and the third survives because it is a leased stem folder. Their paths are copied
    // out, since the owners are gone when they are checked.
    workspace_state::SamplerViewRenderDirectory a(root, false);
    workspace_state::SamplerViewRenderDirectory b(root, false);
    workspace_state::SamplerViewRenderDirectory c(root, true);
    plain = a.folder().getFullPathName().toStdString();
    kept = b.folder().getFullPathName().toStdString();
    stem = c.folder().getFullPathName().toStdString();
    EXPECT_TRUE(isRetainedFolderName(a.folder().getFileName()));
    EXPECT_EQ(plain.parent_path(), temp / "renders");
    // Puts a file inside, so the removal has to cope with a folder that is not empty.
    temp.write("renders/" + plain.filename().string() + "/render.wav", "x");
    b.keep();
    EXPECT_FALSE(a.lease());
  }
  EXPECT_FALSE(fs::exists(plain));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(stem / SamplerStemStorage::markerName));
  // An empty File selects the default place. The expected path is made canonical, because the
  // resolved root is compared as text and a link in the test root would spoil the match.
  EXPECT_EQ(resolveSamplerRenderRoot(juce::File()).getFullPathName().toStdString(),
            (fs::canonical(test::testRoot() / "data") / "Sorvane" / "Sampler Renders").string());

  temp.write("blocked", "a file where the root's folder should be");
  EXPECT_TRUE(test::throwsExactly<std::runtime_error>(
      [&] { workspace_state::SamplerViewRenderDirectory(fileOf(temp / "blocked"), false); },
      "Could not create the sampler render directory."));
}

TEST_F(SamplerStemStorageTest, PathChecksRefuseLinksAndMissingParts) {
  temp.write("a/b/file.wav", "x");
  EXPECT_TRUE(isLocalVolumePath(temp.path()));
  EXPECT_TRUE(isSafeLocalPath(temp / "a/b/file.wav"));
  EXPECT_FALSE(isSafeLocalPath(temp / "a/missing"));
  EXPECT_FALSE(isSafeLocalPath("relative/path"));
  // The file itself is fine, and only a folder on the way to it is a link, so the check has to
  // look at each part of the path.
  fs::create_directory_symlink(temp / "a", temp / "link");
  EXPECT_FALSE(isSafeLocalPath(temp / "link/b/file.wav"));
  EXPECT_FALSE(isLocalVolumePath("/proc/self")) << "not an allowed file system type";

  EXPECT_TRUE(isRegularSingleLinkFile(temp / "a/b/file.wav"));
  EXPECT_FALSE(isRegularSingleLinkFile(temp / "a/b"));
  fs::create_symlink(temp / "a/b/file.wav", temp / "file-link");
  EXPECT_FALSE(isRegularSingleLinkFile(temp / "file-link"));
  fs::create_hard_link(temp / "a/b/file.wav", temp / "hard");
  // The original name is refused as well: both names share one file, whose link count is now 2.
  EXPECT_FALSE(isRegularSingleLinkFile(temp / "a/b/file.wav"));
}

TEST_F(SamplerStemStorageTest, AnOwnerFileClaimFailsWhileAnotherHolderHasIt) {
  const auto path = temp / ".sorvane-demucs-0123.owner";
  ExclusiveOwnerFile first(path, true);
  ASSERT_TRUE(first.valid());
  // The file already exists at this point, so asking for a new one fails, while opening the
  // existing one fails on the lock that first holds.
  EXPECT_FALSE(ExclusiveOwnerFile(path, true).valid()) << "create-new";
  EXPECT_FALSE(ExclusiveOwnerFile(path, false).valid()) << "held";
  const pid_t child = ::fork();
  // The exit code is reversed: 0 means the child was refused, which is the expected result. It
  // leaves through _exit so that it does not run the rest of the test.
  if (child == 0)
    ::_exit(ExclusiveOwnerFile(path, false).valid() ? 1 : 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "another process cannot claim it either";
  EXPECT_EQ(stems::stagingIdentityText("abc"), "Sorvane stem staging v1\nabc\n");
}

} // namespace
} // namespace sorvane
