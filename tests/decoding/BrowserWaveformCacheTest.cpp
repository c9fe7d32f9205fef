/*
 * Drives the waveform cache with keys stamped from real files in a temporary folder, and judges it
 * by the returned pointers and its statistics. A result goes in by store, as foreground or as
 * speculative (a prefetch), and comes back by find as the same shared object while its file is
 * unchanged. Some tests fill the cache past its limits to see which entry goes and whether a
 * result that finds no room is still handed back. Others cover bad input, results held outside the
 * cache, and use from several threads.
 */
#include "decoding/BrowserWaveformCache.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace sorvane::prototype {
namespace {

using Peak = BrowserWaveformCache::Peak;

// Real files, so that every stored key is a current stamp.
class BrowserWaveformCacheTest : public ::testing::Test {
protected:
  // Writes a four-byte file, stamps it and puts the point budget in extra2. The index picks the
  // file name, so rewriting that file later makes the returned key outdated.
  BrowserWaveformKey keyFor(int index, std::uint64_t points = 4) {
    const auto path = folder.write("sound-" + std::to_string(index) + ".wav", std::string("RIFF"));
    auto key = LocalFileStamp::capture(juce::File(path.string()), 48000, 1);
    EXPECT_TRUE(key);
    key->extra2 = points;
    return *key;
  }

  static std::vector<Peak> peaks(std::size_t count, std::size_t capacity = 0) {
    std::vector<Peak> out;
    // Spare capacity enlarges the allocation without adding peaks, and assign keeps it. Tests use
    // it to raise a result's charge while its peak count stays valid.
    out.reserve(std::max(count, capacity));
    out.assign(count, Peak{-0.5f, 0.5f});
    return out;
  }

  // Uses extra2 as the number of both peaks and frames, so that the count fits the key's budget.
  BrowserWaveformCache::ResultPointer store(const BrowserWaveformKey& key, bool foreground, double duration = 1.0) {
    return cache.store(key, peaks(key.extra2), duration, 120.0, foreground, key.extra2);
  }

  // A find also marks the entry as recently used, so this check changes what is evicted next.
  bool cached(const BrowserWaveformKey& key) { return cache.find(key, false) != nullptr; }

  test::TempFolder folder;
  BrowserWaveformCache cache;
};

TEST_F(BrowserWaveformCacheTest, FindsWhatWasStoredWhileTheFileIsUnchanged) {
  const auto key = keyFor(0);
  const auto stored = store(key, true);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->key, key);
  EXPECT_EQ(stored->peaks.size(), 4u);
  EXPECT_EQ(stored->details, std::optional<double>(120.0));
  // Compares pointers: the cache must hand back the stored object, not an equal copy.
  EXPECT_EQ(cache.find(key, true), stored);
  auto other = key;
  other.extra2 = 5;
  EXPECT_FALSE(cache.find(other, true));
  const auto s = cache.statistics();
  EXPECT_EQ(s.hits, 1u);
  EXPECT_EQ(s.misses, 1u);
  EXPECT_EQ(s.entryCount, 1u);
}

TEST_F(BrowserWaveformCacheTest, AChangedFileEvictsItsEntryAndMisses) {
  const auto key = keyFor(0);
  ASSERT_TRUE(store(key, true));
  // The file grows from 4 to 13 bytes while key stays as it was, so find has to look at the file
  // again to notice.
  folder.write("sound-0.wav", std::string("RIFF and more"));
  EXPECT_FALSE(cache.find(key, true));
  const auto s = cache.statistics();
  EXPECT_EQ(s.entryCount, 0u);
  EXPECT_EQ(s.entryBytes, 0u);
  EXPECT_EQ(s.misses, 1u);
  // Nor is a result stored for a stamp that is no longer current.
  EXPECT_FALSE(store(key, true));
}

TEST_F(BrowserWaveformCacheTest, AnEqualAnalysisReturnsTheCachedResult) {
  const auto key = keyFor(0);
  const auto first = store(key, false);
  const auto again = store(key, true);
  EXPECT_EQ(again, first);
  EXPECT_EQ(cache.statistics().speculativeCount, 0u) << "a foreground store promotes";
  // Another duration replaces the stale entry.
  const auto replaced = store(key, true, 2.0);
  EXPECT_NE(replaced, first);
  EXPECT_EQ(cache.find(key, true), replaced);
  EXPECT_EQ(cache.statistics().entryCount, 1u);
}

TEST_F(BrowserWaveformCacheTest, RefusesInvalidResults) {
  const auto key = keyFor(0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    BrowserWaveformKey key;
    std::vector<Peak> peaks;
    double duration;
    std::uint64_t frames;
  };
  // Spoils a copy of the valid key, so the rows stay independent.
  auto with = [&](auto change) {
    auto k = key;
    change(k);
    return k;
  };
  // The number of peaks must equal the smaller of extra2 and frames: 4 and 4 want 4, so 3 or 5
  // fail, and 4 and 3 want 3, so 4 fail. Rows about other fields keep that count right, such as no
  // peaks for a budget of 0, so that it does not hide the rule they are for.
  const std::vector<Case> cases = {
      {"fewer peaks", key, peaks(3), 1.0, 4},
      {"more peaks", key, peaks(5), 1.0, 4},
      {"peaks beyond the frames", key, peaks(4), 1.0, 3},
      {"min above zero", key, {{0.1f, 0.5f}, {-1, 1}, {-1, 1}, {-1, 1}}, 1.0, 4},
      {"max below zero", key, {{-0.5f, -0.1f}, {-1, 1}, {-1, 1}, {-1, 1}}, 1.0, 4},
      {"infinite peak", key, {{-inf, 0.5f}, {-1, 1}, {-1, 1}, {-1, 1}}, 1.0, 4},
      {"NaN peak", key, {{-1, std::nanf("")}, {-1, 1}, {-1, 1}, {-1, 1}}, 1.0, 4},
      {"zero duration", key, peaks(4), 0.0, 4},
      {"NaN duration", key, peaks(4), nan, 4},
      {"no frames", key, peaks(0), 1.0, 0},
      {"empty path", with([](auto& k) { k.path.clear(); }), peaks(4), 1.0, 4},
      {"version 0", with([](auto& k) { k.extra1 = 0; }), peaks(4), 1.0, 4},
      {"rate", with([](auto& k) { k.sampleRate = 7999; }), peaks(4), 1.0, 4},
      {"kind", with([](auto& k) { k.kind = 2; }), peaks(4), 1.0, 4},
      {"point budget 0", with([](auto& k) { k.extra2 = 0; }), peaks(0), 1.0, 4},
      {"point budget above 16384", with([](auto& k) { k.extra2 = 16385; }), peaks(4), 1.0, 4},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(cache.store(c.key, c.peaks, c.duration, {}, true, c.frames)) << c.what;
    EXPECT_FALSE(cache.makeResult(c.key, c.peaks, c.duration, {}, c.frames)) << c.what;
  }
  EXPECT_EQ(cache.statistics().entryCount, 0u);
  EXPECT_EQ(cache.statistics().accountedAllocations, 0u);
  // A silent file's peaks are (0, 0); fewer frames than the budget give one peak a frame.
  EXPECT_TRUE(cache.store(key, {{0, 0}, {0, 0}}, 1.0, {}, true, 2));
}

TEST_F(BrowserWaveformCacheTest, The257thEntryEvictsTheLeastRecentlyUsedSpeculativeOneFirst) {
  std::vector<BrowserWaveformKey> keys;
  for (int i = 0; i < 258; ++i)
    keys.push_back(keyFor(i));
  ASSERT_TRUE(store(keys[0], true));  // oldest, foreground
  ASSERT_TRUE(store(keys[1], false)); // speculative
  ASSERT_TRUE(store(keys[2], false)); // speculative, younger
  for (int i = 3; i < 256; ++i)
    ASSERT_TRUE(store(keys[i], true));
  EXPECT_EQ(cache.statistics().entryCount, 256u);

  // keys[0] is older, but keys[1] is the oldest speculative entry and goes first.
  ASSERT_TRUE(store(keys[256], true));
  EXPECT_EQ(cache.statistics().entryCount, 256u);
  EXPECT_FALSE(cached(keys[1]));
  // This find and the next make keys[2] and keys[0] the youngest entries, which the second half
  // depends on.
  EXPECT_TRUE(cached(keys[2]));
  EXPECT_TRUE(cached(keys[0]));

  // Touched entries are young: with keys[2] gone the oldest untouched
  // foreground entry (keys[3]) goes next.
  ASSERT_TRUE(store(keys[2], true)); // promotes
  EXPECT_EQ(cache.statistics().speculativeCount, 0u);
  ASSERT_TRUE(store(keys[257], true));
  EXPECT_FALSE(cached(keys[3]));
  EXPECT_TRUE(cached(keys[0]));
  EXPECT_EQ(cache.statistics().entryCount, 256u);
}

TEST_F(BrowserWaveformCacheTest, APrefetchNeverPushesOutWhatTheUserAskedFor) {
  std::vector<BrowserWaveformKey> keys;
  for (int i = 0; i < 257; ++i)
    keys.push_back(keyFor(i));
  for (int i = 0; i < 256; ++i)
    ASSERT_TRUE(store(keys[i], true));
  // Foreground entries hold all 256 slots, so the prefetch has nothing it may replace.
  const auto prefetched = store(keys[256], false);
  ASSERT_TRUE(prefetched) << "returned although not cached";
  EXPECT_EQ(cache.statistics().speculativeCount, 0u);
  EXPECT_FALSE(cached(keys[256]));
  for (int i = 0; i < 256; ++i)
    EXPECT_TRUE(cached(keys[i])) << i;
}

TEST_F(BrowserWaveformCacheTest, SpeculativeEntriesStayWithin64AndTheirBytes) {
  std::vector<BrowserWaveformKey> keys;
  for (int i = 0; i < 65; ++i)
    keys.push_back(keyFor(i));
  for (const auto& key : keys)
    ASSERT_TRUE(store(key, false));
  auto s = cache.statistics();
  EXPECT_EQ(s.speculativeCount, 64u);
  EXPECT_FALSE(cached(keys[0]));
  EXPECT_TRUE(cached(keys[64]));

  // 16384 peaks each: about 128 KiB, so only one fits the 256 KiB at a time.
  const auto big1 = keyFor(100, 16384);
  const auto big2 = keyFor(101, 16384);
  ASSERT_TRUE(store(big1, false));
  ASSERT_TRUE(store(big2, false));
  s = cache.statistics();
  EXPECT_LE(s.speculativeBytes, BrowserWaveformCache::speculativeByteLimit);
  EXPECT_FALSE(cached(big1));
  EXPECT_TRUE(cached(big2));

  // A speculative result over 256 KiB with its slot is returned uncached.
  const auto huge = keyFor(102, 16384);
  // The charge follows the vector's capacity: 16384 peaks alone would fit, but room for 40000 at 8
  // bytes each is 320000 bytes, over 262144. big2 must survive, so a result that cannot fit evicts
  // nothing.
  const auto result = cache.store(huge, peaks(16384, 40000), 1.0, {}, false, 16384);
  ASSERT_TRUE(result);
  EXPECT_FALSE(cached(huge));
  EXPECT_TRUE(cached(big2));
}

TEST_F(BrowserWaveformCacheTest, HoldsItsWholeFootprintWithinOneMebibyte) {
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(store(keyFor(i, 16384), true));
    const auto s = cache.statistics();
    EXPECT_LE(s.fixedBytes + s.entryBytes, BrowserWaveformCache::byteLimit) << i;
  }
  const auto s = cache.statistics();
  EXPECT_GT(s.fixedBytes, sizeof(BrowserWaveformCache) - 1);
  // Eight results of 131072 peak bytes would fill 1048576 bytes and leave nothing for the fixed
  // part, so fewer than eight can stay.
  EXPECT_LT(s.entryCount, 8u);
  EXPECT_GE(s.entryCount, 6u);
  // A foreground result that alone exceeds the room is returned uncached.
  const auto huge = keyFor(50, 16384);
  EXPECT_TRUE(cache.store(huge, peaks(16384, 140000), 1.0, {}, true, 16384));
  EXPECT_FALSE(cached(huge));
}

TEST_F(BrowserWaveformCacheTest, CountsEveryLiveResultUntilItsLastHolderLetsGo) {
  const auto before = cache.statistics();
  EXPECT_EQ(before.accountedAllocations, 0u);
  const auto key = keyFor(0);
  auto loose = cache.makeResult(key, peaks(4), 1.0, {}, 4);
  ASSERT_TRUE(loose);
  // Both file ids are cleared in an uncached result's key, so it does not match the file's real
  // stamp.
  EXPECT_EQ(loose->key.fileIdLow, 0u);
  EXPECT_EQ(loose->key.fileIdHigh, 0u);
  EXPECT_FALSE(cache.find(loose->key, true)) << "an uncached result is never found";
  auto kept = store(key, true);
  auto s = cache.statistics();
  EXPECT_EQ(s.accountedAllocations, 2u);
  EXPECT_GE(s.accountedBytes, 2 * (sizeof(BrowserWaveformCache::Result) + 4 * sizeof(Peak)));
  EXPECT_EQ(s.entryBytes * 2, s.accountedBytes) << "both results have the same charge";

  // Evicted but still held: still counted.
  folder.write("sound-0.wav", std::string("changed"));
  EXPECT_FALSE(cache.find(key, true));
  EXPECT_EQ(cache.statistics().accountedAllocations, 2u);
  // The eviction dropped the cache's own reference and loose was never cached, so these two resets
  // release the last holders.
  kept.reset();
  loose.reset();
  s = cache.statistics();
  EXPECT_EQ(s.accountedAllocations, 0u);
  EXPECT_EQ(s.accountedBytes, 0u);
}

TEST_F(BrowserWaveformCacheTest, ConcurrentUseKeepsTheBounds) {
  std::vector<BrowserWaveformKey> keys;
  // Budgets run from 64 to 512 points. All files are written before the threads start, so no stamp
  // changes under them, and 80 keys are more than the 64 speculative places.
  for (int i = 0; i < 80; ++i)
    keys.push_back(keyFor(i, 64 * (i % 8 + 1)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // 7 shares no factor with 80, so 80 rounds take a thread through all the keys; t * 13
        // gives each thread its own start.
        const auto& key = keys[(round * 7 + t * 13) % keys.size()];
        if (round % 3 == 0)
          cache.find(key, t % 2 == 0);
        else
          store(key, (round + t) % 2 == 0);
      }
    });
  for (auto& thread : threads)
    thread.join();
  const auto s = cache.statistics();
  EXPECT_LE(s.entryCount, BrowserWaveformCache::slotCount);
  EXPECT_LE(s.speculativeCount, BrowserWaveformCache::speculativeCountLimit);
  EXPECT_LE(s.speculativeBytes, BrowserWaveformCache::speculativeByteLimit);
  EXPECT_LE(s.fixedBytes + s.entryBytes, BrowserWaveformCache::byteLimit);
  // After the joins the cache is the only holder, so each live result must be an entry. A leaked
  // result would break the equality.
  EXPECT_EQ(s.accountedAllocations, s.entryCount);
}

} // namespace
} // namespace sorvane::prototype
