#include "engine/OrlithPreparationCache.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "edit/SampleEffectTiming.h"
#include "engine/ElasticPlayback.h"
#include "engine/OfflineSoundRender.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/FixedMemoryStatus.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace sorvane::engine {
namespace {

using Audio = std::shared_ptr<const DecodedAudio>;
using test::GiB;
using test::MiB;

Audio tinySource(std::uint64_t seed, std::size_t frames = 1000) {
  return std::make_shared<const DecodedAudio>(48000, 1, test::noise(frames, seed, 0.5f));
}

// Narrows what this thread may reserve for as long as it lives.
struct ThreadLimit {
  explicit ThreadLimit(std::uint64_t bytes) : previous(AudioProcessingMemory::limitThread(bytes)) {}
  ~ThreadLimit() { AudioProcessingMemory::restoreThreadLimit(previous); }
  std::uint64_t previous;
};

// The sources of the list, oldest first, as letters.
std::string order(const OrlithPreparationCache& cache, const std::vector<Audio>& sources) {
  std::string out;
  for (const auto& e : cache.preparedEntries()) {
    const auto live = e.source.lock();
    for (std::size_t i = 0; i < sources.size(); ++i)
      if (live == sources[i])
        out += static_cast<char>('A' + i);
  }
  return out;
}

TEST(OrlithPreparationCache, CapFollowsWhatTheThreadMayReserve) {
  const test::FixedMemoryStatus machine(64 * GiB, 48 * GiB);
  struct Row {
    std::uint64_t threadLimit, cap;
  } rows[] = {{1 * GiB, 128 * MiB}, {8 * GiB, 512 * MiB}, {4 * GiB, 512 * MiB}, {2 * GiB, 256 * MiB}, {800, 100}};
  for (const auto& row : rows) {
    ThreadLimit limit(row.threadLimit);
    EXPECT_EQ(OrlithPreparationCache::cap(), row.cap) << row.threadLimit;
  }
}

// Each step prepares (or adopts, or finds) the source named by a letter and
// states the list afterwards, oldest first. The byte cap holds three tiny
// preparations, so a fourth evicts the oldest.
TEST(OrlithPreparationCache, KeepsTheMostRecentlyUsedWithinItsCap) {
  std::vector<Audio> sources;
  for (int i = 0; i < 6; ++i)
    sources.push_back(tinySource(static_cast<std::uint64_t>(i) + 1));
  const auto entryBytes = ElasticPlayback::prepareSource(*sources[0], nullptr)->memoryBytes();
  const auto estimate = orlith::retainedAnalysisBytes(orlithSourceView(*sources[0], 0, 1000));
  // Room for a new preparation beside two, not beside three.
  ThreadLimit limit(8 * (estimate + 2 * entryBytes + entryBytes / 2));

  struct Step {
    char op; // p: prepare whole, r: prepare a range (start 100, 500 frames), f: find whole
    char source;
    bool hit;
    const char* after;
  } steps[] = {
      {'p', 'A', false, "A"},   {'p', 'B', false, "AB"},
      {'p', 'C', false, "ABC"}, {'p', 'A', true, "BCA"},  // a hit on the oldest moves it to the back
      {'p', 'D', false, "CAD"},                           // so the next miss evicts the second oldest
      {'f', 'C', true, "CAD"},                            // finding keeps the order
      {'f', 'B', false, "CAD"}, {'r', 'A', false, "ADA"}, // a range is an entry of its own
      {'p', 'A', true, "DAA"},  {'r', 'A', true, "DAA"},
  };
  OrlithPreparationCache cache;
  std::vector<std::shared_ptr<const orlith::PreparedSource>> seen(sources.size());
  for (const auto& step : steps) {
    const auto& source = sources[static_cast<std::size_t>(step.source - 'A')];
    std::shared_ptr<const orlith::PreparedSource> got;
    if (step.op == 'p')
      got = cache.prepareWholeSource(source, nullptr);
    else if (step.op == 'r')
      got = cache.prepare(source, 100, 500, nullptr);
    else
      got = cache.findWholeSource(source);
    const std::string label = std::string(1, step.op) + step.source;
    EXPECT_EQ(order(cache, sources), step.after) << label;
    if (step.op == 'f') {
      EXPECT_EQ(got != nullptr, step.hit) << label;
      continue;
    }
    ASSERT_TRUE(got) << label;
    auto& previous = seen[static_cast<std::size_t>(step.source - 'A')];
    if (step.op == 'p') {
      EXPECT_EQ(got == previous, step.hit) << label;
      previous = got;
      EXPECT_EQ(got->view.frameCount, 1000u);
    } else {
      EXPECT_EQ(got->view.frameCount, 500u);
      EXPECT_EQ(got->view.channels[0], source->samples().data() + 100);
    }
  }
}

TEST(OrlithPreparationCache, HoldsAtMost128Entries) {
  OrlithPreparationCache cache;
  std::vector<Audio> sources;
  for (int i = 0; i < 129; ++i) {
    sources.push_back(tinySource(static_cast<std::uint64_t>(i) + 100, 600));
    cache.prepareWholeSource(sources.back(), nullptr);
  }
  ASSERT_EQ(cache.preparedEntries().size(), 128u);
  EXPECT_FALSE(cache.findWholeSource(sources[0]));
  for (int i = 1; i < 129; ++i)
    EXPECT_TRUE(cache.findWholeSource(sources[static_cast<std::size_t>(i)])) << i;
  // A copy shares the results and is separate from then on.
  OrlithPreparationCache copy = cache;
  copy.clear();
  EXPECT_TRUE(copy.preparedEntries().empty());
  EXPECT_EQ(cache.preparedEntries().size(), 128u);
}

TEST(OrlithPreparationCache, HoldsSourcesWeaklyAndDropsEntriesWhoseSourceWent) {
  OrlithPreparationCache cache;
  auto kept = tinySource(1);
  auto gone = tinySource(2);
  cache.prepareWholeSource(kept, nullptr);
  std::weak_ptr<const orlith::PreparedSource> result = cache.prepareWholeSource(gone, nullptr);
  std::weak_ptr<const DecodedAudio> watch = gone;
  gone.reset();
  EXPECT_TRUE(watch.expired()); // the cache kept nothing of it alive
  EXPECT_FALSE(result.expired());
  cache.prepareWholeSource(kept, nullptr); // a lookup compacts the list
  EXPECT_EQ(cache.preparedEntries().size(), 1u);
  EXPECT_TRUE(result.expired());
}

TEST(OrlithPreparationCache, RefusesRangesOutsideTheSource) {
  OrlithPreparationCache cache;
  const auto source = tinySource(3);
  for (auto [start, length] : {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {1000, 1}, {999, 2}, {5000, 1}})
    EXPECT_TRUE(test::throwsExactly<std::invalid_argument>([&] { cache.prepare(source, start, length, nullptr); },
                                                           "Orlith preparation range is outside the source."))
        << start << " " << length;
  EXPECT_TRUE(test::throwsExactly<std::invalid_argument>([&] { cache.prepare(nullptr, 0, 1, nullptr); },
                                                         "Orlith preparation range is outside the source."));
  EXPECT_TRUE(test::throwsExactly<std::invalid_argument>([&] { cache.prepareWholeSource(nullptr, nullptr); },
                                                         "Orlith preparation requires source audio."));
  std::atomic<bool> cancel{true};
  EXPECT_THROW(cache.prepareWholeSource(source, &cancel), std::runtime_error);
  EXPECT_TRUE(cache.preparedEntries().empty());
  EXPECT_FALSE(cache.findWholeSource(nullptr));
}

TEST(OrlithPreparationCache, AdoptsOnlyPreparationsOfThisVeryAudio) {
  OrlithPreparationCache cache;
  const auto source = tinySource(4);
  const auto copy = std::make_shared<const DecodedAudio>(
      48000, 1, std::vector<float>(source->samples().begin(), source->samples().end()));
  EXPECT_FALSE(cache.adoptWholeSource(source, ElasticPlayback::prepareSource(*copy, nullptr)));
  EXPECT_FALSE(cache.adoptWholeSource(source, ElasticPlayback::prepareSource(*source, 0, 999, nullptr)));
  EXPECT_FALSE(cache.adoptWholeSource(source, nullptr));
  EXPECT_FALSE(cache.adoptWholeSource(nullptr, ElasticPlayback::prepareSource(*source, nullptr)));
  EXPECT_TRUE(cache.preparedEntries().empty());
  // Elastic playback refuses the copy's preparation too.
  ElasticPlayback playback(48000, domain::StretchEngine::Orlith);
  const auto foreign = ElasticPlayback::prepareSource(*copy, nullptr);
  playback.start(*source, 0, 1000, false, 3.0, 1.0, 0.0, foreign.get());
  EXPECT_TRUE(playback.finished());

  const auto first = ElasticPlayback::prepareSource(*source, nullptr);
  EXPECT_TRUE(cache.adoptWholeSource(source, first));
  EXPECT_EQ(cache.findWholeSource(source), first);
  EXPECT_EQ(cache.prepareWholeSource(source, nullptr), first);
  // A second adoption replaces the first.
  const auto second = ElasticPlayback::prepareSource(*source, [] { return false; });
  EXPECT_TRUE(cache.adoptWholeSource(source, second));
  EXPECT_EQ(cache.preparedEntries().size(), 1u);
  EXPECT_EQ(cache.findWholeSource(source), second);
  // One larger than the cap is refused, and the one it replaced is gone.
  auto third = ElasticPlayback::prepareSource(*source, nullptr);
  ThreadLimit limit(8 * (third->memoryBytes() - 1));
  EXPECT_FALSE(cache.adoptWholeSource(source, std::move(third)));
  EXPECT_FALSE(cache.findWholeSource(source));
}

domain::SampleEditSettings editWith(std::uint64_t trimStart) {
  domain::SampleEditSettings edit;
  edit.trimStart = trimStart;
  return edit;
}

Audio rendered(std::size_t frames, std::uint32_t rate = 48000) {
  return std::make_shared<const DecodedAudio>(rate, 2, std::vector<float>(2 * frames, 0.25f));
}

TEST(OrlithPreparationCacheRendered, FindsMovesTrimsAndRetains) {
  OrlithPreparationCache cache;
  const auto source = tinySource(5);
  const auto a = rendered(100), b = rendered(200), c = rendered(300, 44100);
  cache.storeRendered(source, editWith(1), 28, a);
  cache.storeRendered(source, editWith(2), 28, b);
  cache.storeRendered(source, editWith(3), 28, c);
  EXPECT_EQ(cache.findRendered(source, editWith(1), 48000, 28), a); // moves to the back
  EXPECT_FALSE(cache.findRendered(source, editWith(1), 48000, 27));
  EXPECT_FALSE(cache.findRendered(source, editWith(1), 44100, 28));
  EXPECT_FALSE(cache.findRendered(source, editWith(4), 48000, 28));
  EXPECT_FALSE(cache.findRendered(tinySource(5), editWith(1), 48000, 28)); // equal samples, other object
  EXPECT_EQ(cache.findRendered(source, editWith(3), 44100, 28), c);
  EXPECT_EQ(cache.retainedAudio(), (std::vector<Audio>{b, a, c}));

  // Trimming evicts the oldest not kept until the rest fits: b (1600 bytes)
  // goes, a (800) stays within 1000 bytes beside the kept c.
  cache.trimRendered({c}, 1000);
  EXPECT_EQ(cache.retainedAudio(), (std::vector<Audio>{a, c}));
  cache.trimRendered({a, c}, 0); // everything kept: nothing goes
  EXPECT_EQ(cache.retainedAudio(), (std::vector<Audio>{a, c}));
  cache.trimRendered({}, 0);
  EXPECT_TRUE(cache.retainedAudio().empty());

  // Dead sources never match and go at the next lookup.
  auto passing = tinySource(6);
  cache.storeRendered(passing, editWith(1), 28, a);
  passing.reset();
  EXPECT_FALSE(cache.findRendered(source, editWith(9), 48000, 28));
  EXPECT_TRUE(cache.renderedEntries().empty());
}

TEST(OrlithPreparationCacheRendered, StaysWithinTheCapAndTheEntryLimit) {
  OrlithPreparationCache cache;
  const auto source = tinySource(7);
  ThreadLimit limit(8 * 10000);     // a cap of 10000 bytes
  const auto small = rendered(500); // 4000 bytes
  cache.storeRendered(source, editWith(1), 28, small);
  cache.storeRendered(source, editWith(2), 28, rendered(500));
  cache.storeRendered(source, editWith(3), 28, rendered(500)); // 12000 > 10000: the oldest goes
  EXPECT_EQ(cache.renderedEntries().size(), 2u);
  EXPECT_FALSE(cache.findRendered(source, editWith(1), 48000, 28));
  // Larger than the cap: kept nowhere, and the list is only trimmed to the cap.
  cache.storeRendered(source, editWith(4), 28, rendered(1300));
  EXPECT_EQ(cache.renderedEntries().size(), 2u);
  EXPECT_FALSE(cache.findRendered(source, editWith(4), 48000, 28));

  OrlithPreparationCache many;
  const auto one = rendered(1);
  ThreadLimit wide(8 * GiB);
  for (int i = 0; i < 130; ++i)
    many.storeRendered(source, editWith(static_cast<std::uint64_t>(i)), 28, one);
  EXPECT_EQ(many.renderedEntries().size(), 128u);
  EXPECT_FALSE(many.findRendered(source, editWith(1), 48000, 28));
  EXPECT_TRUE(many.findRendered(source, editWith(2), 48000, 28));
  many.clear();
  EXPECT_TRUE(many.retainedAudio().empty());
}

TEST(OrlithPreparationCacheRendered, PreviewLookupComparesWhatTheBedDependsOn) {
  OrlithPreparationCache cache;
  const auto source = tinySource(8);
  domain::SampleEditSettings edit;
  edit.trimStart = 10;
  edit.effects.delayPercent = 50;
  edit.effects.delaySync = true;
  const auto stored = rendered(10);
  auto bed = effectsBedSettings(edit);
  bed.effects = domain::effectiveEffectSettings(bed.effects, 120.0);
  cache.storeRendered(source, bed, 28, stored);

  // Gain, fades, pitch, Time and the engine are applied live: they do not matter.
  auto played = edit;
  played.gain = -6000;
  played.fadeIn = 5;
  played.pitchCents = 300;
  played.timePermille = 1500;
  played.engine = domain::StretchEngine::Signalsmith;
  EXPECT_EQ(findRenderedForPreview(cache, source, played, 28, std::nullopt), stored);
  EXPECT_EQ(findRenderedForPreview(cache, source, played, 28, 120.0), stored);
  EXPECT_EQ(findRenderedForPreview(cache, source, played, 28, 400.0), stored); // out of range: 120
  EXPECT_FALSE(findRenderedForPreview(cache, source, played, 28, 90.0));       // the synced delay differs
  EXPECT_FALSE(findRenderedForPreview(cache, source, played, 27, std::nullopt));
  EXPECT_FALSE(findRenderedForPreview(cache, nullptr, played, 28, std::nullopt));
  auto trimmed = played;
  trimmed.trimStart = 11;
  EXPECT_FALSE(findRenderedForPreview(cache, source, trimmed, 28, std::nullopt));
}

} // namespace
} // namespace sorvane::engine
