/*
 * Checks that a key can be recovered from the audio when detection ended without one. noKeyOver
 * prepares such a result with its windows filled in, and recoverSourceKey is then expected to set
 * a key if an independent pitch-class profile supports it and to leave the result alone if not.
 * Tuning estimation and template ranking are also tested alone.
 */
#include "analysis/key/SourceKeyRecovery.h"

#include "tests/analysis/key/KeySignals.h"

#include <gtest/gtest.h>

namespace sorvane::engine::key_detail {
namespace {

KeyDetection noKeyOver(const DecodedAudio& audio) {
  KeyDetection result;
  DetectionRange range;
  const auto windows = musicDetectionWindows(audio, range);
  result.windows = windows.windows;
  result.rangeFrames = windows.rangeFrames;
  result.analysedFrames = windows.analysedFrames;
  result.coversWholeRange = windows.coversWholeRange;
  return result;
}

// A solo line of held notes, each with six partials.
DecodedAudio melody(std::initializer_list<double> midis, double cents) {
  const double rate = 44100;
  std::vector<float> mono(static_cast<std::size_t>(rate * 0.5 * static_cast<double>(midis.size())), 0.0f);
  double at = 0.0;
  for (const double midi : midis) {
    // A shift of 30 cents raises each note by 0.3 of a semitone.
    test::addNote(mono, rate, at, 0.5, midi + cents / 100.0, 0.2, 6, 1.0);
    at += 0.5;
  }
  return DecodedAudio(44100, 1, std::move(mono));
}

TEST(SourceKeyRecoveryTest, ASharpSoloMelodyIsRecoveredWithItsTuning) {
  const auto audio = melody({69, 71, 72, 74, 76, 72, 69, 64, 65, 68, 69, 76, 72, 71, 69, 69}, 30.0);
  auto result = noKeyOver(audio);
  PitchClassProfile independent{};
  // The counts come to 3 for A, 2 each for C and E and 1 each for B, D, F and G sharp, so this
  // profile supports the A minor of the melody.
  for (const int pc : {9, 9, 9, 11, 0, 0, 2, 4, 4, 5, 8})
    independent[static_cast<std::size_t>(pc)] += 1.0;
  KeyDiagnostics diagnostics;
  recoverSourceKey(audio, independent, result, nullptr, &diagnostics, {1, 0});
  ASSERT_TRUE(result.hasKey);
  EXPECT_EQ(result.key, (MusicalKey{9, true}));
  EXPECT_NEAR(result.tuningCents, 30.0, 3.0);
  EXPECT_TRUE(result.uncertain);
  EXPECT_STREQ(diagnostics.reason, "harmonic family recovery");

  // The independent profile disagrees: nothing.
  auto refused = noKeyOver(audio);
  PitchClassProfile other{};
  other[1] = other[5] = other[8] = 1.0;
  recoverSourceKey(audio, other, refused, nullptr, nullptr, {1, 0});
  EXPECT_FALSE(refused.hasKey);
}

TEST(SourceKeyRecoveryTest, ADroneAndItsFifthFindNoTuning) {
  const double rate = 44100;
  std::vector<float> mono(static_cast<std::size_t>(4 * rate), 0.0f);
  test::addNote(mono, rate, 0, 4, 57, 0.2, 1);
  test::addNote(mono, rate, 0, 4, 64, 0.2, 1);
  const DecodedAudio audio(44100, 1, std::move(mono));
  DetectionRange range;
  const auto windows = musicDetectionWindows(audio, range);
  // Both sines sit exactly on the semitone grid, seven semitones apart, but two pitch classes are
  // too little evidence, so no tuning may be reported.
  EXPECT_FALSE(estimateSourceTuning(audio, windows, nullptr, {1, 0}).found);
}

TEST(SourceKeyRecoveryTest, RankKeysCorrelatesWithTheTemplates) {
  PitchClassProfile flat;
  flat.fill(1.0);
  EXPECT_EQ(rankKeys(flat)[0].score, 0.0);
  PitchClassProfile triad{};
  triad[7] = triad[11] = triad[2] = 1.0;
  EXPECT_EQ(rankKeys(triad)[0].key, (MusicalKey{7, false}));
}

} // namespace
} // namespace sorvane::engine::key_detail
