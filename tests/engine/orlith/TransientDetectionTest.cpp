#include "engine/orlith/TransientDetection.h"
#include "engine/orlith/SourceAnalysis.h"

#include "tests/engine/orlith/OrlithFixtures.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace sorvane::orlith {
namespace {

using orlith::test::prepare;

TEST(OrlithTransients, AClickGivesOneOnsetAndOneTransientAtItsFirstFrame) {
  const double fs = 48000.0;
  const std::size_t at = 24000;
  auto p = prepare(sorvane::test::clicks(48000, {at}, 0.8f), 1, fs);
  const auto& forward = p->source->analyses[0];
  ASSERT_EQ(forward.onsets.size(), 1u);
  EXPECT_EQ(forward.onsets[0].position, at);
  EXPECT_GE(forward.onsets[0].strength, 0.25);
  ASSERT_EQ(forward.transients.size(), 1u);
  const Transient& t = forward.transients[0];
  EXPECT_EQ(t.position, at);
  EXPECT_TRUE(t.detected);
  EXPECT_GT(t.strength, 0.0);
  EXPECT_LE(t.strength, 1.0);
  EXPECT_EQ(forward.onsets[0].lowRise, t.strength);
  // Bins below 700 Hz at N = 4096: ceil(4096 x 700 / 48000) = 60.
  ASSERT_EQ(t.resetStrength.size(), 60u);
  ASSERT_EQ(t.peakFrequency.size(), 60u);
  EXPECT_EQ(t.resetStrength[0], 0.0);
  EXPECT_EQ(t.peakFrequency[0], 0.0);
  // The reverse analysis finds it at the mirrored frame.
  const auto& reverse = p->source->analyses[1];
  ASSERT_EQ(reverse.onsets.size(), 1u);
  EXPECT_NEAR(static_cast<double>(reverse.onsets[0].position), 48000.0 - 1.0 - at, 2.0);
}

TEST(OrlithTransients, TwoAttacksFiveMillisecondsApartGiveOneOnset) {
  const double fs = 48000.0;
  auto x = orlith::test::drumHits(48000, fs, {20000, 20240});
  const EventList onsets = detectOnsets(Channels{x}, fs, {});
  ASSERT_EQ(onsets.size(), 1u);
  EXPECT_NEAR(static_cast<double>(onsets[0].first), 20000.0, 48.0);
}

TEST(OrlithTransients, ASteadyLowToneHasNoOnset) {
  const double fs = 48000.0;
  auto x = sorvane::test::sine(96000, fs, 100.0, 0.5f);
  // Fade in over 50 ms so the start is no attack either.
  for (std::size_t i = 0; i < 2400; ++i)
    x[i] *= static_cast<float>(i) / 2400.0f;
  EXPECT_TRUE(detectOnsets(Channels{x}, fs, {}).empty());
}

TEST(OrlithTransients, SpacedHitsAreFoundInOrderWithTheirPositions) {
  const double fs = 44100.0;
  const std::vector<std::size_t> hits = {4410, 26460, 48510, 70560};
  auto p = prepare(orlith::test::drumHits(88200, fs, hits, 2), 2, fs);
  const auto& onsets = p->source->analyses[0].onsets;
  ASSERT_EQ(onsets.size(), hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i)
    EXPECT_NEAR(static_cast<double>(onsets[i].position), static_cast<double>(hits[i]), 44.0);
  const auto& transients = p->source->analyses[0].transients;
  ASSERT_FALSE(transients.empty());
  for (std::size_t i = 1; i < transients.size(); ++i)
    EXPECT_LT(transients[i - 1].position, transients[i].position);
}

TEST(OrlithTransients, LowRiseNeedsTwelveTimesThePowerBefore) {
  const double fs = 48000.0;
  const std::size_t p = 4800;
  auto rise = [&](float before, float after) {
    std::vector<float> low(9600, before);
    for (std::size_t i = p; i < low.size(); ++i)
      low[i] = after;
    Channels x{low};
    return lowRiseStrength(x, x, p, fs);
  };
  EXPECT_EQ(rise(0.0f, 0.5f), 1.0);
  EXPECT_EQ(rise(0.5f, 0.5f), 0.0);
  // Power ratio 24: 1 - 12 / 24.
  EXPECT_NEAR(rise(0.1f, 0.1f * std::sqrt(24.0f)), 0.5, 1e-6);
}

TEST(OrlithTransients, EnergyOnsetNearAFluxTransientIsNotAddedTwice) {
  const double fs = 48000.0;
  Channels x{orlith::test::drumHits(48000, fs, {12000})};
  const Channels high = splitAbove(x, fs, 700.0, {});
  Channels low(1, std::vector<float>(x[0].size()));
  for (std::size_t i = 0; i < low[0].size(); ++i)
    low[0][i] = x[0][i] - high[0][i];
  const EventList onsets = detectOnsets(x, fs, {});
  const auto energy = detectEnergyOnsets(x, fs, 1.0, {});
  ASSERT_EQ(onsets.size(), 1u);
  ASSERT_EQ(energy.size(), 1u);
  EXPECT_LE(std::llabs(static_cast<long long>(energy[0]) - static_cast<long long>(onsets[0].first)), 192);
  const EventList transients = collectTransients(x, low, fs, onsets, 1.0, {});
  ASSERT_EQ(transients.size(), 1u);
  EXPECT_EQ(transients[0].first, onsets[0].first);
}

// Loudness is judged against the loudest block of the whole source, found
// only once every block is measured: a quiet burst before it is no onset,
// and a burst too quiet to count does not hold off the next one by the
// 65 ms spacing.
TEST(OrlithTransients, EnergyOnsetsAreLoudAgainstTheLoudestBlockOfTheWholeSource) {
  const double fs = 48000.0;
  std::vector<float> x(96000, 0.0f);
  const auto burst = [&](std::size_t at, float level) {
    for (std::size_t i = 0; i < 480; ++i)
      x[at + i] = (i / 24) % 2 == 0 ? level : -level;
  };
  burst(14400, 0.05f); // 0.25 % of the loudest power, under 1.5 %
  burst(16320, 0.2f);  // 40 ms later
  burst(57600, 1.0f);  // the loudest
  burst(76800, 0.05f);
  EXPECT_EQ(detectEnergyOnsets(Channels{x}, fs, 1.0, {}), (std::vector<std::uint64_t>{16320, 57600}));
}

TEST(OrlithTransients, EventsNearTheEndsStillGetSpectraAndLatePeriodicityIsZero) {
  const double fs = 48000.0;
  // A hit 10 ms from the start and one 40 ms before the end.
  const std::size_t frames = 24000;
  auto x = orlith::test::drumHits(frames, fs, {480, frames - 1920});
  auto p = prepare(x, 1, fs);
  const auto& transients = p->source->analyses[0].transients;
  ASSERT_EQ(transients.size(), 2u);
  for (const auto& t : transients) {
    EXPECT_EQ(t.resetStrength.size(), 60u);
    double sum = 0;
    for (double r : t.resetStrength)
      sum += r;
    EXPECT_GT(sum, 0.0);
  }
  EXPECT_EQ(transients[1].periodicity, 0.0);
}

TEST(OrlithTransients, ARingingLowToneAfterAHitIsPeriodic) {
  const double fs = 48000.0;
  std::vector<float> x(48000, 0.0f);
  for (std::size_t i = 24000; i < x.size(); ++i)
    x[i] = static_cast<float>(0.8 * std::sin(2.0 * std::numbers::pi * 110.0 * static_cast<double>(i - 24000) / fs));
  Channels low{x};
  EXPECT_EQ(lowPeriodicity(low, low, 24000, fs), 1.0);
  Channels noisy{sorvane::test::noise(48000, 5, 0.5f)};
  EXPECT_EQ(lowPeriodicity(noisy, noisy, 24000, fs), 0.0);
}

// A long source is measured a stretch of 4096 blocks at a time, and the
// repetition test reads up to about 100 blocks either side of a rise. Bursts
// of a low tone with a click on every cycle sit across the first four
// stretch edges of each direction: only each burst's first and last click,
// where the tone fades, are onsets; the clicks between repeat the cycle
// before or after them. The onsets are pinned from the detector that
// measured every block of the source before deciding.
TEST(OrlithTransients, RepeatingClicksAcrossTheMeasuredStretchesKeepTheirPinnedOnsets) {
  const double fs = 48000.0;
  const std::size_t frames = 20 * 48000, block = 48, cycle = 60 * block, half = 200 * block;
  const std::vector<std::size_t> hits = {100000, 300000, 520000, 700000, 900000};
  auto x = orlith::test::drumHits(frames, fs, hits, 2);
  const auto right = sorvane::test::noise(frames, 9, 0.002f);
  for (std::size_t n = 0; n < frames; ++n)
    x[2 * n + 1] = 0.7f * x[2 * n + 1] + right[n];
  std::vector<std::pair<std::size_t, std::size_t>> repeats[2]; // per direction, its frames [from, to)
  for (std::size_t edge = 0; edge < 4; ++edge)
    for (int direction = 0; direction < 2; ++direction) {
      const std::size_t from = (4160 + 4096 * edge) * block - half, to = from + 2 * half;
      const auto at = [&](std::size_t f) { return direction == 1 ? frames - 1 - f : f; };
      for (std::size_t f = from; f < to; ++f) {
        const auto i = static_cast<double>(f - from);
        const double fade = std::min({1.0, i / 4800.0, static_cast<double>(to - f) / 4800.0});
        double v = 0.6 * fade * std::sin(2.0 * std::numbers::pi * i / static_cast<double>(cycle));
        const std::size_t into = (f - from) % cycle;
        if (into < 8)
          v += into % 2 == 0 ? 0.04 : -0.04;
        x[2 * at(f)] += static_cast<float>(v);
        x[2 * at(f) + 1] += static_cast<float>(0.5 * v);
      }
      const std::size_t lastClick = from + (2 * half - 1) / cycle * cycle;
      repeats[direction].emplace_back(from + cycle - block, lastClick - cycle + block);
    }
  SignalView view;
  view.channelCount = 2;
  view.frames = static_cast<std::int64_t>(frames);
  view.step = 2;
  view.channels[0] = x.data();
  view.channels[1] = x.data() + 1;

  const EventList onsets[2] = {detectOnsets(view, fs, {}), detectOnsets(view.reversed(), fs, {})};
  for (std::size_t hit : hits)
    EXPECT_TRUE(std::any_of(onsets[0].begin(), onsets[0].end(), [&](const auto& onset) {
      return std::llabs(static_cast<long long>(onset.first) - static_cast<long long>(hit)) <= 48;
    })) << hit;
  orlith::test::Digest digest;
  for (int direction = 0; direction < 2; ++direction) {
    for (const auto& [from, to] : repeats[direction]) {
      const auto inBurst = [&](const auto& onset) { return onset.first >= from - cycle && onset.first < to + cycle; };
      EXPECT_EQ(std::count_if(onsets[direction].begin(), onsets[direction].end(), inBurst), 2) << from;
      for (const auto& onset : onsets[direction])
        EXPECT_FALSE(onset.first >= from && onset.first < to) << direction << " " << onset.first;
    }
    digest.value(onsets[direction].size());
    for (const auto& [position, strength] : onsets[direction]) {
      digest.value(position);
      digest.value(strength);
    }
  }
  EXPECT_EQ(digest.hash(), 0x3f839cef21c5bf0full) << std::hex << " 0x" << digest.hash();
}

TEST(OrlithTransients, DetectionHonoursCancellation) {
  Channels x{orlith::test::drumHits(48000, 48000.0, {12000})};
  int polls = 0;
  EXPECT_THROW(detectOnsets(x, 48000.0, [&] { return ++polls == 5; }), Cancelled);
}

} // namespace
} // namespace sorvane::orlith
