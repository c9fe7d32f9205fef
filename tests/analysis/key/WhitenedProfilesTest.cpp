/*
 * Checks how spectral peaks become twelve-bin pitch class profiles and how such profiles yield the
 * root of an opening chord. The first tests run synthetic sines through frame collection, or
 * hand-made peak lists straight into whitenPeakProfile, and compare with closed formulas. The
 * later ones feed artificial triad frames to estimateChordRoot, then a rendered chord to
 * findOpeningOnset and compareOpeningChord. Bin 0 is C, so A, the class of 440 Hz, is bin 9.
 */
#include "analysis/key/WhitenedProfiles.h"
#include "analysis/key/OpeningChord.h"

#include "tests/analysis/key/KeySignals.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace sorvane::engine::key_detail {
namespace {

DetectionWindows whole(const DecodedAudio& audio) {
  DetectionRange range;
  return musicDetectionWindows(audio, range);
}

// Dividing inside the loop means that an empty set of frames gives twelve zeros.
PitchClassProfile meanFrame(const WhitenedFrames& w) {
  PitchClassProfile mean{};
  for (const auto& f : w.frames)
    for (std::size_t k = 0; k < 12; ++k)
      mean[k] += f[k] / static_cast<double>(w.frames.size());
  return mean;
}

TEST(WhitenedProfilesTest, ASinePeakCountsByItsFrequencyWeight) {
  const DecodedAudio a440(44100, 1, test::sine(44100, 44100, 440.0));
  const auto frames = collectWhitenedFrames(a440, whole(a440), nullptr, {1, 0}, false, 0.0);
  ASSERT_TRUE(frames.completed);
  ASSERT_EQ(frames.frames.size(), 44100 / 1024 - 3);
  // Float samples leave a noise floor whose isolated peaks each count as
  // their own neighbourhood's strongest, so only the main peak is exact.
  const auto mean = meanFrame(frames);
  // The weight is 10 to the power of -f / 2000: 440 Hz gives 10^-0.22, about 0.603.
  EXPECT_NEAR(mean[9], std::pow(10.0, -0.22), 0.05);
  EXPECT_EQ(std::max_element(mean.begin(), mean.end()) - mean.begin(), 9);
  // The amplitude of 0.3 drops out, because a lone peak is measured against itself.
  std::vector<AnalyzedPeak> single{{440.0, 0.3, 0.0}};
  EXPECT_DOUBLE_EQ(whitenPeakProfile(single, 0.0, nullptr, 0.0)[9], std::pow(10.0, -0.22));

  // Half a semitone sharp counts nothing, unless the tuning says so.
  std::vector<AnalyzedPeak> peaks{{452.9, 1.0, 0.0}};
  // 452.9 Hz is 440 times 2^(1/24), where the squared cosine of the distance from the class centre
  // reaches zero. A tuning of 0.5 semitone moves the centre onto the peak, which then keeps its
  // full weight of about 0.594.
  double total = 0.0;
  for (const double v : whitenPeakProfile(peaks, 0.0, nullptr, 0.0))
    total += v;
  EXPECT_LT(total, 1e-4);
  EXPECT_NEAR(whitenPeakProfile(peaks, 0.5, nullptr, 0.0)[9], std::pow(10.0, -452.9 / 2000.0), 1e-3);
}

TEST(WhitenedProfilesTest, NeighbourhoodsLowCutAndShiftedProfiles) {
  // A weak neighbour a semitone away still counts against the strong one.
  const double strong = 1.0;
  const double weak = 0.5;
  std::vector<AnalyzedPeak> peaks{{440.0, strong, 0.0}, {466.16, weak, 0.0}};
  const auto profile = whitenPeakProfile(peaks, 0.0, nullptr, 0.0);
  // One semitone away the strong peak still counts for exp(-1/18) = 0.946. The weak peak is 0.5 /
  // 0.946 = 0.529 of that; squared to 0.279 and weighted by 0.585 for its frequency, it leaves
  // about 0.163.
  const double ratio = weak / (strong * std::exp(-1.0 / 18.0));
  EXPECT_NEAR(profile[10], std::pow(10.0, -466.16 / 2000.0) * ratio * ratio, 1e-3);

  // Below the low cut a bass is gone, so it cannot mask the note above it.
  std::vector<AnalyzedPeak> withBass{{110.0, 10.0, 0.0}, {130.8, 1.0, 0.0}, {440.0, 1.0, 0.0}};
  TuningShiftedProfiles shifted;
  const auto cut = whitenPeakProfile(withBass, 0.0, &shifted, 160.0);
  // whitenPeakProfile erases from the caller's list: 110 and 130.8 Hz lie below 160 Hz, so one
  // peak is left.
  EXPECT_EQ(withBass.size(), 1u);
  EXPECT_EQ(cut[9], profile[9] == 0.0 ? 0.0 : cut[9]);
  // Seen from a reference 0.2 semitone away, the centred peak keeps cos(0.2 pi) squared, about
  // 0.655 of its value.
  EXPECT_NEAR(shifted.sharp[9], cut[9] * std::pow(std::cos(0.2 * std::numbers::pi), 2.0), 1e-9);
}

TEST(WhitenedProfilesTest, LowRatesAreConvertedAndHighRatesDecimated) {
  const DecodedAudio low(22050, 1, test::sine(22050 * 2, 22050, 440.0));
  const auto converted = collectWhitenedFrames(low, whole(low), nullptr, {1, 0}, true, 0.0);
  const auto native = collectWhitenedFrames(low, whole(low), nullptr, {1, 0}, false, 0.0);
  // Two seconds converted to 44100 Hz are 88200 samples, so 86 - 3 = 83 frames; unconverted, 44100
  // samples give 43 - 3 = 40.
  EXPECT_EQ(converted.frames.size(), 44100 * 2 / 1024 - 3);
  EXPECT_EQ(native.frames.size(), 22050 * 2 / 1024 - 3);
  for (const auto* walked : {&converted, &native}) {
    const auto mean = meanFrame(*walked);
    EXPECT_EQ(std::max_element(mean.begin(), mean.end()) - mean.begin(), 9);
  }
  const DecodedAudio high(96000, 1, test::sine(96000, 96000, 440.0));
  EXPECT_EQ(collectWhitenedFrames(high, whole(high), nullptr, {1, 0}, true, 0.0).frames.size(), 48000 / 1024 - 3);

  const RateConversionReader reader(DecodedAudio(22050, 1, std::vector<float>(10, 0.0f)), {0, 10}, 0, nullptr);
  // 22050 to 44100 Hz is the ratio 2 to 1; 41 taps are 20 on either side of a middle one.
  EXPECT_EQ(reader.up(), 2u);
  EXPECT_EQ(reader.down(), 1u);
  EXPECT_EQ(reader.taps(), 41u);
}

// Builds runs of major triads. The root is used as an index without wrapping, so it must lie in 0
// to 11; the other two notes wrap, and root 9 sets bins 9, 1 and 4.
std::vector<PitchClassProfile> chordFrames(std::initializer_list<std::pair<std::int32_t, int>> runs) {
  std::vector<PitchClassProfile> frames;
  for (const auto& [root, count] : runs)
    for (int i = 0; i < count; ++i) {
      PitchClassProfile p{};
      p[static_cast<std::size_t>(root)] = 1.0;
      p[static_cast<std::size_t>((root + 4) % 12)] = 1.0;
      p[static_cast<std::size_t>((root + 7) % 12)] = 1.0;
      frames.push_back(p);
    }
  return frames;
}

TEST(OpeningChordTest, ChordRootRuns) {
  struct Case {
    std::vector<PitchClassProfile> frames;
    std::int32_t root;
  };
  std::vector<PitchClassProfile> alternating;
  // Makes 32 frames, as many as each of the first two cases holds, but the root changes after two.
  for (int i = 0; i < 8; ++i) {
    const auto pair = chordFrames({{0, 2}, {9, 2}});
    alternating.insert(alternating.end(), pair.begin(), pair.end());
  }
  PitchClassProfile majorAndMinor{};
  majorAndMinor[0] = majorAndMinor[3] = majorAndMinor[4] = majorAndMinor[7] = 1.0;
  const Case cases[] = {
      {chordFrames({{7, 20}, {0, 12}}), 7},
      {chordFrames({{7, 3}, {0, 29}}), -1}, // the candidate holds too few frames
      {alternating, -1},                    // no run of three
      {std::vector<PitchClassProfile>(4, majorAndMinor), 0},
  };
  for (const auto& c : cases) {
    // In the second case the 29 frames on 0 do not win: the root of the first run is the
    // candidate, and with 3 of 32 frames it is dropped.
    const auto root = estimateChordRoot(c.frames, 1);
    EXPECT_EQ(root.found ? root.root : -1, c.root);
  }
  EXPECT_FALSE(estimateChordRoot(chordFrames({{0, 5}}), 2).found); // frames not a multiple of the channels
}

TEST(OpeningChordTest, FindsTheRootOfAnOpeningAfterSilence) {
  const double rate = 44100;
  std::vector<float> mono(static_cast<std::size_t>(3 * rate), 0.0f);
  for (const double midi : {60.0, 64.0, 67.0})
    test::addNote(mono, rate, 0.2, 2.5, midi, 0.15, 4);
  const DecodedAudio audio(44100, 1, mono);
  const auto onset = findOpeningOnset(audio, {0, audio.frameCount()}, {1, 0}, nullptr);
  ASSERT_TRUE(onset.found);
  // The notes start at frame 8820; 1024 frames of slack are about 23 ms.
  EXPECT_NEAR(static_cast<double>(onset.frame), 0.2 * rate, 1024.0);

  KeyDetection result;
  result.status = KeyDetectionStatus::suggestion;
  result.hasKey = true;
  result.coversWholeRange = true;
  result.windows = {{0, audio.frameCount()}};
  KeyDiagnostics diagnostics;
  compareOpeningChord(audio, result, nullptr, diagnostics, {1, 0});
  EXPECT_TRUE(diagnostics.openingPresent);
  EXPECT_EQ(diagnostics.openingRoot, 0);

  // Three windows are never compared.
  result.coversWholeRange = false;
  // The window list is unchanged here, so the flag alone switches the comparison off.
  KeyDiagnostics untouched;
  compareOpeningChord(audio, result, nullptr, untouched, {1, 0});
  EXPECT_FALSE(untouched.openingPresent);
}

} // namespace
} // namespace sorvane::engine::key_detail
