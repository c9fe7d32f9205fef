/*
 * Checks which stem and job folders are removed when the limits are applied, and which have to
 * stay. The StemRetention tests build folders by hand, set their age through the time of a marker
 * file and run collectFolders on the parent. Where something has to be in use, a forked child
 * holds it while the test process collects. The StemCacheRetention tests commit receipts and
 * collect the whole render root, to show how folder receipts and cache receipts steer the removal.
 */
#include "decoding/paths/ExtendedLengthPath.h"
#include "platform/ExclusiveOwnerFile.h"
#include "platform/Hex.h"
#include "platform/Random.h"
#include "stems/cache/SamplerStemCache.h"
#include "stems/cache/StemIdentity.h"
#include "tests/stems/cache/StemCacheFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>

namespace fs = std::filesystem;

namespace sorvane {
namespace {

using Kind = SamplerStemStorage::Kind;
using test::fileOf;

// Total bytes, number of folders and age in days. The tests that use it stay far below the first
// two, so only the age and the state of a folder decide.
constexpr SamplerStemStorage::Limits kRoomy{1ull << 40, 1000, 30};

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// The marker's time set `seconds` into the past.
void age(const fs::path& folder, std::int64_t seconds) {
  const auto when = static_cast<time_t>(::time(nullptr) - seconds);
  const utimbuf times{when, when};
  // The marker must exist already, as utime does not create a file.
  ASSERT_EQ(::utime((folder / SamplerStemStorage::markerName).c_str(), &times), 0);
}

// A complete retained folder of the kind, its marker aged.
fs::path retained(const fs::path& parent, Kind kind, std::int64_t ageSeconds) {
  const fs::path folder = parent / platform::toLowerHex(platform::randomUuidBytes());
  fs::create_directories(folder);
  // Leaves the marker file behind, which no other line here writes. The returned lease is not
  // kept, so it is dropped at the end of the statement and does not hold the folder.
  EXPECT_TRUE(SamplerStemStorage::openLease(fileOf(folder), kind, false, true));
  if (kind == Kind::audio) {
    writeText(folder / "cache-receipt.json", "{}");
    writeText(folder / "source.wav", "source");
    writeText(folder / "stems" / "vocals.wav", "vocals");
  } else {
    writeText(folder / "events.jsonl", "{}\r\n");
    writeText(folder / "worker.log", "log");
  }
  // Comes after openLease, since the marker has to exist before its time can be set back.
  age(folder, ageSeconds);
  return folder;
}

void collect(const fs::path& parent, Kind kind, SamplerStemStorage::Limits limits) {
  SamplerStemCache::collectFolders(fileOf(parent), kind, limits, {}, {});
}

// A child process that holds something until the returned pipe is closed.
struct HeldByChild {
  pid_t pid = -1;
  int release = -1;
  // The order matters: closing the pipe ends the child's blocking read and lets it exit, and
  // waitpid then waits for that. Waiting first would block for good. Once this returns, the child
  // and what it held are gone.
  ~HeldByChild() {
    ::close(release);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

// Runs hold in a forked child, so that another process than the collecting one is the holder. What
// hold acquires must outlive its return, which is why the callers keep it in a static; _exit then
// ends the child without running destructors.
template <typename Hold> std::unique_ptr<HeldByChild> holdInChild(Hold hold) {
  // The child reports through ready that it has taken hold; the parent's closing of release tells
  // it to let go.
  int ready[2], release[2];
  EXPECT_EQ(::pipe(ready), 0);
  EXPECT_EQ(::pipe(release), 0);
  auto held = std::make_unique<HeldByChild>();
  held->pid = ::fork();
  if (held->pid == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    const bool ok = hold();
    char byte = ok ? 1 : 0;
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  held->release = release[1];
  char byte = 0;
  // Blocks until the child has answered, so the caller cannot collect too early. A byte of 0 means
  // that hold failed.
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 1);
  ::close(ready[0]);
  return held;
}

class StemRetention : public test::TempFolderTest {};

TEST_F(StemRetention, CountAndAgeBudgets) {
  struct Case {
    const char* name;
    int folders;
    std::int64_t oldestAge;
    // Either 0 or 1. When it is 1, the folder that goes must be the oldest one.
    int removed;
  };
  const Case cases[]{{"64 folders", 64, 100, 0},
                     {"65 folders", 65, 100, 1},
                     {"29 days", 1, 29 * 86400, 0},
                     {"31 days", 1, 31 * 86400, 1}};
  for (const auto& c : cases) {
    const fs::path parent = temp / c.name;
    const fs::path oldest = retained(parent, Kind::audio, c.oldestAge);
    // Starts at 1 because the oldest folder is already there: for 65 folders, 64 younger ones are
    // added.
    for (int i = 1; i < c.folders; ++i)
      retained(parent, Kind::audio, 10);
    // Allows 64 folders and 30 days, so each pair of cases lies on either side of one limit: 64
    // and 65 folders, 29 and 31 days.
    collect(parent, Kind::audio, {1ull << 40, 64, 30});
    int left = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(parent))
      ++left;
    EXPECT_EQ(left, c.folders - c.removed) << c.name;
    EXPECT_EQ(fs::exists(oldest), c.removed == 0) << c.name;
  }
}

TEST_F(StemRetention, SizeBudgetRemovesOldestUntilItHolds) {
  const fs::path parent = temp / "jobs";
  const fs::path first = retained(parent, Kind::diagnostics, 300);
  const fs::path second = retained(parent, Kind::diagnostics, 200);
  const fs::path third = retained(parent, Kind::diagnostics, 100);
  const auto size = measureStemFolder(fileOf(third), Kind::diagnostics);
  ASSERT_TRUE(size);
  // The three folders hold the same files, so twice the size of one leaves room for two. Removing
  // the oldest brings the total down to the limit itself, which still counts as within it. Ages of
  // 100 to 300 seconds are nowhere near 7 days.
  collect(parent, Kind::diagnostics, {*size * 2, 128, 7});
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
  EXPECT_TRUE(fs::exists(third));
}

TEST_F(StemRetention, FoldersThatMustStay) {
  const fs::path parent = temp / "Stem Audio";
  // Ninety days is past the 30 days of kRoomy, so age alone would remove this folder and the next
  // three; something else has to keep each of them.
  const fs::path leased = retained(parent, Kind::audio, 90 * 86400);
  const fs::path unexpected = retained(parent, Kind::audio, 90 * 86400);
  writeText(unexpected / "notes.txt", "mine");
  const fs::path linked = retained(parent, Kind::audio, 90 * 86400);
  // Gives vocals.wav a second name outside the folder, so the file has a link count of two.
  fs::create_hard_link(linked / "stems" / "vocals.wav", temp / "second-link.wav");
  const fs::path insideLink = retained(parent, Kind::audio, 90 * 86400);
  fs::create_symlink(temp / "second-link.wav", insideLink / "stems" / "drums.wav");
  const fs::path incomplete = retained(parent, Kind::audio, 10);
  fs::remove(incomplete / "cache-receipt.json");

  const auto child = holdInChild([&] {
    static std::shared_ptr<SamplerStemStorage::Lease> lease;
    lease = SamplerStemStorage::openLease(fileOf(leased), Kind::audio, false, false);
    return lease != nullptr;
  });
  // Set back once more after the child has opened the lease, so the folder is past the age limit
  // when collect runs and the lease is what keeps it.
  age(leased, 90 * 86400);
  collect(parent, Kind::audio, kRoomy);
  EXPECT_TRUE(fs::exists(leased));
  EXPECT_TRUE(fs::exists(unexpected / "notes.txt"));
  EXPECT_TRUE(fs::exists(linked / "stems" / "vocals.wav"));
  EXPECT_TRUE(fs::exists(insideLink / "stems" / "vocals.wav"));
  EXPECT_TRUE(fs::exists(temp / "second-link.wav"));
  // A folder that never completed goes whatever the budgets say.
  EXPECT_FALSE(fs::exists(incomplete));
  // Content that keeps a folder from being removed also leaves it without a measured size.
  EXPECT_FALSE(measureStemFolder(fileOf(unexpected), Kind::audio));
  EXPECT_FALSE(measureStemFolder(fileOf(linked), Kind::audio));
}

TEST_F(StemRetention, StagingOfALiveWorkerStaysAndAnAbandonedOneGoes) {
  const fs::path parent = temp / "Stem Audio";
  const fs::path folder = retained(parent, Kind::audio, 10);
  const std::string name = ".sorvane-demucs-" + platform::toLowerHex(platform::randomUuidBytes());
  writeText(folder / name / "vocals.wav", "partial");
  // The owner file lies beside the staging folder and has the same name with .owner added. The
  // child holds it open and writes the staging folder's identity text into it.
  const fs::path ownerPath = folder / (name + ".owner");
  {
    const auto child = holdInChild([&] {
      static std::unique_ptr<ExclusiveOwnerFile> owner;
      owner = std::make_unique<ExclusiveOwnerFile>(ownerPath, true);
      const std::string text = stems::stagingIdentityText(name);
      return owner->valid() && ::write(owner->fd(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    });
    collect(parent, Kind::audio, kRoomy);
    EXPECT_TRUE(fs::exists(folder / name / "vocals.wav"));
    EXPECT_TRUE(fs::exists(ownerPath));
  }
  // The child ended with the scope above, so nothing holds the owner file any more. The retained
  // folder itself is only 10 seconds old and complete, so just the staging parts go.
  collect(parent, Kind::audio, kRoomy);
  EXPECT_FALSE(fs::exists(folder / name));
  EXPECT_FALSE(fs::exists(ownerPath));
  EXPECT_TRUE(fs::exists(folder / "stems" / "vocals.wav"));
}

class StemCacheRetention : public test::TempFolderTest {
protected:
  void SetUp() override {
    root = fileOf(temp / "renders");
    test::writeWav(temp / "source.wav", 44100, 2, 2000);
    source.emplace(test::sourceOf(temp / "source.wav"));
    sourceText = samplerSourceIdentity(source->source);
  }

  // Makes a new stem folder on each call, so two commits with the same processing leave two
  // folders but share one cache receipt path.
  juce::File commit(const juce::String& processing) {
    const juce::File folder = test::makeStemFolder(root, 2000);
    const std::atomic<bool> cancel{false};
    EXPECT_TRUE(test::verifiedReceipt(*source, root, folder, processing).commit(cancel));
    return folder;
  }

  juce::File cacheReceipt(const juce::String& processing) const {
    return root.getChildFile("Stem Cache").getChildFile(stemReceiptIdentity(sourceText, processing) + ".json");
  }

  juce::File root;
  std::optional<prototype::LoadedSample> source;
  juce::String sourceText;
};

TEST_F(StemCacheRetention, ASupersededFolderGoesAfterItsCacheReceipt) {
  const juce::File older = commit("processing/one");
  // The order decides which folder is superseded: the later commit becomes the current record of
  // the source.
  const juce::File newer = commit("processing/two");
  EXPECT_TRUE(isSupersededStemFolder(root, older));
  EXPECT_FALSE(isSupersededStemFolder(root, newer));
  // Neither marker was set back, so the older folder goes for being superseded and not for its
  // age.
  SamplerStemCache::collect(root, kStemFolderLimits);
  EXPECT_FALSE(older.exists());
  EXPECT_FALSE(cacheReceipt("processing/one").exists());
  EXPECT_TRUE(newer.getChildFile("stems").getChildFile("vocals.wav").existsAsFile());
  EXPECT_TRUE(cacheReceipt("processing/two").existsAsFile());
}

TEST_F(StemCacheRetention, AnUnreadableFolderReceiptKeepsTheFolder) {
  const juce::File folder = commit("processing/one");
  // Broken only after the commit, so the folder is complete apart from a receipt that no longer
  // parses.
  writeText(stems::extendedLengthPathOf(folder.getChildFile("cache-receipt.json")), "{ broken");
  age(stems::extendedLengthPathOf(folder), 90 * 86400);
  SamplerStemCache::collect(root, kStemFolderLimits);
  EXPECT_TRUE(folder.getChildFile("stems").getChildFile("vocals.wav").existsAsFile());
  EXPECT_FALSE(mayRemoveStemFolder(root, folder));
}

TEST_F(StemCacheRetention, ACacheReceiptOfAnotherFolderIsLeftInPlace) {
  const juce::File older = commit("processing/one");
  const juce::File newer = commit("processing/one");
  // The cache receipt now describes the newer folder.
  age(stems::extendedLengthPathOf(older), 90 * 86400);
  // Both folders lead to the same cache receipt path, so a removal that went by source and
  // processing alone would take the newer folder's receipt along with the older folder.
  SamplerStemCache::collect(root, kStemFolderLimits);
  EXPECT_FALSE(older.exists());
  EXPECT_TRUE(cacheReceipt("processing/one").existsAsFile());
  EXPECT_TRUE(newer.exists());
}

} // namespace
} // namespace sorvane
