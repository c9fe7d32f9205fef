/*
 * Runs detectKey from decoded audio to the final result on synthetic cadences, single notes and
 * silence, and checks the key, the reported frames, the diagnostics and the trace. Two paths
 * matter throughout: a range above 44100 Hz of at most 36 seconds is converted first and its route
 * ends in "source_veto", while other ranges are analysed at their own rate and end in "opening".
 * Results and trace times stay in the frames and seconds of the source on both paths. Cancellation
 * gives a result, whereas an invalid source or range throws.
 */
#include "analysis/key/KeyDetector.h"

#include "tests/analysis/key/KeySignals.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

namespace sorvane::engine {
namespace {

// Runs without a cancel flag. The default range stands for the whole source, and the diagnostics
// and trace are optional outputs that may be null.
KeyDetection detect(const DecodedAudio& audio, KeyDiagnostics* diagnostics = nullptr,
                    KeyDetectionTrace* trace = nullptr, DetectionRange range = {}) {
  KeyDetection result;
  detectKey(result, audio, range, nullptr, diagnostics, trace);
  return result;
}

TEST(KeyDetectorTest, NamesTheTonicAndModeOfCadencesAtCommonRates) {
  struct Case {
    int tonic;
    bool minor;
  };
  const Case cases[] = {{0, false}, {7, false}, {2, false}, {10, false}, {9, true}, {4, true}, {0, true}, {6, true}};
  // One rate on each path: 44100 Hz is analysed as it is, 48000 Hz is converted first.
  for (const std::uint32_t rate : {44100u, 48000u})
    for (const auto& c : cases) {
      const DecodedAudio audio(rate, 1, test::cadence(rate, c.tonic, c.minor));
      KeyDiagnostics diagnostics;
      const auto result = detect(audio, &diagnostics);
      EXPECT_EQ(result.status, KeyDetectionStatus::suggestion) << rate << " " << c.tonic << " " << diagnostics.reason;
      EXPECT_TRUE(result.hasKey);
      EXPECT_EQ(result.key.tonic, c.tonic) << rate << " minor " << c.minor << " " << diagnostics.reason;
      EXPECT_EQ(result.key.minor, c.minor) << rate << " tonic " << c.tonic << " " << diagnostics.reason;
    }
}

// One decaying note, `first` to `last` partials of 110 Hz at equal levels.
DecodedAudio singleNote(int first, int last) {
  const double rate = 44100;
  std::vector<float> mono(static_cast<std::size_t>(6 * rate), 0.0f);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0.0;
    for (int n = first; n <= last; ++n)
      v += std::sin(2.0 * std::numbers::pi * 110.0 * n * t);
    // The 10 ms ramp avoids a hard onset, and the decay leaves about 5 % of the level after 6 s.
    // Eight partials at 0.05 add up to 0.4 at most, so the note stays within full scale.
    mono[i] = static_cast<float>(0.05 * std::min(1.0, t / 0.01) * std::exp(-t / 2.0) * v);
  }
  return DecodedAudio(44100, 1, std::move(mono));
}

TEST(KeyDetectorTest, ASingleSustainedNoteHasNoClearKey) {
  // Its partials spell a chord, so the profiles find a key; the single-source
  // guard withdraws it.
  KeyDiagnostics diagnostics;
  // Partials 5 to 12 run from 550 to 1320 Hz. Among them 550, 660 and 880 Hz are C sharp, E and A,
  // which together make an A major chord.
  const auto result = detect(singleNote(5, 12), &diagnostics);
  EXPECT_EQ(result.status, KeyDetectionStatus::noClearKey);
  EXPECT_FALSE(result.hasKey);
  EXPECT_STREQ(diagnostics.reason, "inconclusive single harmonic source");

  // A full series is one pitch class: no key from the start.
  const auto full = detect(singleNote(1, 8), &diagnostics);
  EXPECT_EQ(full.status, KeyDetectionStatus::noClearKey);
  EXPECT_FALSE(full.hasKey);
}

TEST(KeyDetectorTest, SilenceHasNoClearKeyWithScoreZero) {
  // Interleaved stereo, so 2 * 44100 * 3 samples last 3 s.
  const DecodedAudio audio(44100, 2, std::vector<float>(2 * 44100 * 3, 0.0f));
  KeyDiagnostics diagnostics;
  const auto result = detect(audio, &diagnostics);
  EXPECT_EQ(result.status, KeyDetectionStatus::noClearKey);
  EXPECT_FALSE(result.hasKey);
  // NaN would fail this comparison too, so normalising zero power must not end in 0 / 0.
  EXPECT_EQ(result.score, 0.0);
  EXPECT_EQ(diagnostics.passes[0].observationsState, 2);
  EXPECT_EQ(diagnostics.passes[1].observationsState, 2);
}

TEST(KeyDetectorTest, HighRateRangesUpTo36SecondsAreAnalysedAt44100) {
  // 30 s at 48 kHz: converted, the windows in the caller's frames, and the
  // native-rate veto check last.
  std::vector<float> mono = test::cadence(48000, 7, false);
  mono.resize(30 * 48000, 0.0f);
  // The samples are copied here because the vector is extended to 40 s and used again below.
  const DecodedAudio audio(48000, 1, mono);
  KeyDetectionTrace trace;
  const auto result = detect(audio, nullptr, &trace);
  ASSERT_EQ(result.windows.size(), 1u);
  // 30 * 48000 frames. The same range has 1323000 frames at 44100 Hz, so this value shows that the
  // window was mapped back to the source rate.
  EXPECT_EQ(result.windows[0].endFrame, 1440000u);
  EXPECT_EQ(result.rangeFrames, 1440000u);
  EXPECT_EQ(result.analysedFrames, 1440000u);
  ASSERT_FALSE(trace.route.empty());
  EXPECT_EQ(trace.route.back().label, "source_veto");
  EXPECT_EQ(result.key.tonic, 7);

  // 40 s: the native path with three 12-second windows.
  mono.resize(40 * 48000, 0.0f);
  const DecodedAudio longer(48000, 1, std::move(mono));
  const auto native = detect(longer, nullptr, &trace);
  // Three windows of 12 s reach 36 of the 40 s, which is why the range is not covered as a whole.
  EXPECT_EQ(native.windows.size(), 3u);
  EXPECT_FALSE(native.coversWholeRange);
  EXPECT_EQ(trace.route.back().label, "opening");
}

TEST(KeyDetectorTest, TheTraceRecordsTheRouteThePassesAndTheFramesWithoutChangingTheResult) {
  const DecodedAudio audio(44100, 1, test::cadence(44100, 2, false));
  KeyDetectionTrace trace;
  const auto traced = detect(audio, nullptr, &trace);
  const auto plain = detect(audio);
  EXPECT_EQ(traced.key, plain.key);
  // Comparing bytes lets not even the last bit differ, so asking for a trace must not alter the
  // order of any arithmetic behind these values.
  EXPECT_EQ(std::memcmp(&traced.score, &plain.score, sizeof plain.score), 0);
  EXPECT_EQ(std::memcmp(&traced.margin, &plain.margin, sizeof plain.margin), 0);
  EXPECT_EQ(std::memcmp(&traced.tuningCents, &plain.tuningCents, sizeof plain.tuningCents), 0);

  std::vector<std::string> labels;
  for (const auto& event : trace.route)
    labels.push_back(event.label);
  // The source is already at 44100 Hz, so the route has no "source_veto" step. Labels are compared
  // in order, so a step that is added, dropped or moved shows up here.
  EXPECT_EQ(labels, (std::vector<std::string>{"native_choice", "router", "harmonic_recovery", "transient_guard",
                                              "single_source_guard", "shortlist", "opening"}));
  EXPECT_EQ(trace.route.back().key, traced.key);
  ASSERT_EQ(trace.passes.size(), 2u);
  EXPECT_EQ(trace.passes[1].pass, 1);
  EXPECT_GT(trace.passes[0].totalPower, 0.0);
  EXPECT_GT(trace.passes[0].acceptedPower, 0.0);
  ASSERT_FALSE(trace.proposals.empty());
  EXPECT_EQ(trace.proposals.front().label, "raw_profile");
  EXPECT_EQ(trace.proposals.front().pass, 0);
  EXPECT_TRUE(std::any_of(trace.proposals.begin(), trace.proposals.end(),
                          [](const auto& p) { return p.pass == 1 && p.label == "final_band"; }));

  // 8 s at 11025 Hz after decimation: 83 frames of 4096 with hop 1024, per pass.
  ASSERT_EQ(trace.frames.size(), 166u);
  EXPECT_EQ(trace.frames[0].startSeconds, 0.0);
  EXPECT_DOUBLE_EQ(trace.frames[1].startSeconds, 1024.0 / 11025.0);
  EXPECT_DOUBLE_EQ(trace.frames[0].endSeconds, 4096.0 / 11025.0);
  // Index 83 is the first frame of the second pass, where the slots count from 0 again.
  EXPECT_EQ(trace.frames[83].pass, 1);
  EXPECT_EQ(trace.frames[83].slot, 0u);
  EXPECT_TRUE(std::any_of(trace.frames.begin(), trace.frames.end(),
                          [](const auto& f) { return std::strcmp(f.label, "candidates") == 0; }));
  EXPECT_FALSE(trace.dominantTones.empty() && trace.secondaryTones.empty());
  ASSERT_FALSE(trace.peaks.empty());
  for (const auto& peak : trace.peaks) {
    // The pitch is rounded before the octave is taken: 59.6 becomes 60, and 60 / 12 - 1 = 4,
    // although 59.6 itself would floor to octave 3.
    ASSERT_EQ(peak.octave, static_cast<int>(std::floor(std::round(peak.midi) / 12.0)) - 1);
    // A bin is 11025 / 4096 Hz wide, about 2.69 Hz, so the band starts near 59.2 Hz in the first
    // pass and 158.8 Hz in the second. The tolerance keeps a peak exactly on the edge from failing
    // through rounding.
    ASSERT_EQ(peak.inBand, peak.frequency >= (peak.pass == 0 ? 22.0 : 59.0) * 11025.0 / 4096.0 - 1e-9);
  }

  // Every observation's record is completed by the profile evidence: its
  // normalised powers peak at 1 in each pass, and the tuned ones have a chroma.
  ASSERT_FALSE(trace.observations.empty());
  for (const int pass : {0, 1}) {
    double largest = 0.0;
    bool tuned = false;
    for (const auto& o : trace.observations) {
      if (o.pass != pass)
        continue;
      if (o.normalisedPower) {
        ASSERT_TRUE(o.power.has_value());
        largest = std::max(largest, *o.normalisedPower);
      }
      if (o.chroma) {
        tuned = true;
        ASSERT_TRUE(o.withinDeviation);
        ASSERT_NEAR(*o.chroma, *o.weight * *o.normalisedPower, 1e-15);
      }
      if (std::strcmp(o.kind, "peak") == 0) {
        // A peak at or below the floor leaves the relative power empty, which is distinct from a
        // power of 0.
        ASSERT_EQ(o.relativePower.has_value(), o.aboveFloor);
      }
    }
    EXPECT_EQ(largest, 1.0) << pass;
    EXPECT_TRUE(tuned) << pass;
  }

  // A converted range that starts a second in keeps the times of the source.
  std::vector<float> mono(10 * 48000, 0.0f);
  const auto later = test::cadence(48000, 2, false);
  std::copy(later.begin(), later.end(), mono.begin() + 48000);
  const DecodedAudio high(48000, 1, std::move(mono));
  // The trace still holds the earlier run, whose first frame started at 0.0. Reading 1.0 below
  // requires detectKey to clear the old records instead of appending to them.
  detect(high, nullptr, &trace, {48000, 9 * 48000});
  ASSERT_FALSE(trace.frames.empty());
  EXPECT_DOUBLE_EQ(trace.frames[0].startSeconds, 1.0);
  EXPECT_EQ(trace.route.back().label, "source_veto");
}

TEST(KeyDetectorTest, ExactlyThirtySixSecondsAt96kHzIsConvertedAndOneFrameMoreIsNot) {
  // The one extra frame lets a single buffer serve both ranges, 3456000 frames on the limit and
  // 3456001 just past it. Silence is enough because the route is recorded even when no key is
  // found.
  const DecodedAudio audio(96000, 1, std::vector<float>(36 * 96000 + 1, 0.0f));
  KeyDetectionTrace trace;
  detect(audio, nullptr, &trace, {0, 36 * 96000});
  EXPECT_EQ(trace.route.back().label, "source_veto");
  const auto native = detect(audio, nullptr, &trace, {0, 36 * 96000 + 1});
  EXPECT_EQ(trace.route.back().label, "opening");
  EXPECT_EQ(native.windows.size(), 3u);
}

TEST(KeyDetectorTest, ACancelFlagSetOnEntryGivesTheCancelledResult) {
  const DecodedAudio audio(44100, 1, test::cadence(44100, 0, false));
  const DecodedAudio high(48000, 1, test::cadence(48000, 0, false));
  std::atomic<bool> cancel{true};
  // The two rates take different paths, and each must notice the flag. detectKey is called
  // directly because the helper above passes no flag.
  for (const auto* source : {&audio, &high}) {
    KeyDiagnostics diagnostics;
    KeyDetection result;
    detectKey(result, *source, {}, &cancel, &diagnostics, nullptr);
    EXPECT_EQ(result.status, KeyDetectionStatus::cancelled);
    // The length of the range is still reported after cancellation, but no windows are.
    EXPECT_EQ(result.rangeFrames, source->frameCount());
    EXPECT_TRUE(result.windows.empty());
    EXPECT_FALSE(result.hasKey);
    EXPECT_STREQ(diagnostics.reason, "cancelled");
  }
}

TEST(KeyDetectorTest, InvalidSourcesAndRangesAreRefused) {
  // 1 Hz below the lowest accepted rate. The buffer is not empty, so only the rate can cause the
  // refusal.
  const DecodedAudio slow(7999, 1, std::vector<float>(8000, 0.0f));
  EXPECT_TRUE(test::throwsExactly<std::invalid_argument>([&] { detect(slow); },
                                                         "Music detection requires an 8000..192000 Hz source"));
  const DecodedAudio audio(48000, 1, std::vector<float>(48000, 0.0f));
  EXPECT_TRUE(test::throwsExactly<std::invalid_argument>(
      [&] {
        // Range ends are exclusive, so 48000 would be the last valid end for this source.
        detect(audio, nullptr, nullptr, {0, 48001});
      },
      "Music detection requires a nonempty source range"));
}

} // namespace
} // namespace sorvane::engine
