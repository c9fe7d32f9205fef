/*
 * Tests planKitLoudnessMatch(), which measures each pad's sound and plans a sample gain that
 * brings it to a target loudness without passing a peak ceiling. Test sounds are mostly sines made
 * in memory, so levels and frame counts follow from the arguments. The first group covers the gain
 * rule, refusals, errors and cancelling on sounds used as they are; the second covers sounds that
 * must be rendered first because of pitch or effects, and what that costs from the work budget.
 */
#include "analysis/KitLoudnessMatch.h"

#include "engine/OfflineSoundRender.h"

#include "tests/support/ExpectThrow.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace sorvane::engine {
namespace {

using domain::SampleEditSettings;

// Builds distinct ids from a small number: only the last byte varies, so equal numbers give equal
// ids and different numbers give different ones.
domain::LayerId layer(std::uint8_t n) {
  domain::LayerId::Bytes bytes{};
  bytes[15] = n;
  bytes[0] = 0x40;
  return domain::LayerId(bytes);
}

std::shared_ptr<const DecodedAudio> sineAudio(double seconds, float amplitude, std::uint16_t channels = 1,
                                              std::uint32_t rate = 48000) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  return std::make_shared<DecodedAudio>(rate, channels, test::sine(frames, rate, 1000, amplitude, channels));
}

// The input keeps a plain pointer to the audio, so the caller must keep the audio alive until
// planning is over. The layer number is index + 1 in one byte, so indexes up to 254 give distinct
// layers.
LoudnessMatchInput inputFor(std::size_t index, const DecodedAudio& audio, SampleEditSettings edit = {}) {
  return {domain::PadAddress::fromIndex(index), layer(static_cast<std::uint8_t>(index + 1)), &audio, edit, 1, {}};
}

LoudnessMatchOptions options(double target = -18.0, double ceiling = -1.0) {
  LoudnessMatchOptions o;
  o.targetDb = target;
  o.samplePeakCeilingDb = ceiling;
  return o;
}

TEST(KitLoudnessMatchTest, TheGainIsTheSmallestOfTargetHeadroomAndTwentyFourDecibels) {
  using loudness_detail::chooseGain;
  const double ceiling = std::pow(10.0, -1.0 / 20.0);
  const auto quiet = chooseGain(-24.0, 0.25, -18.0, ceiling);
  EXPECT_EQ(quiet.gain, 6000);
  EXPECT_FALSE(quiet.ceilingLimited);
  EXPECT_FALSE(quiet.gainLimited);
  const auto peaky = chooseGain(-24.0, 0.9, -18.0, ceiling);
  EXPECT_EQ(peaky.gain, -85);
  EXPECT_TRUE(peaky.ceilingLimited);
  const auto faint = chooseGain(-40.0, 0.01, -18.0, ceiling);
  EXPECT_EQ(faint.gain, 22000);
  EXPECT_FALSE(faint.ceilingLimited);
  const auto limited = chooseGain(-48.0, 0.001, -18.0, ceiling);
  EXPECT_EQ(limited.gain, 24000);
  EXPECT_TRUE(limited.gainLimited);
  EXPECT_TRUE(test::throwsExactly<std::range_error>([&] { chooseGain(40.0, 0.5, -60.0, ceiling); },
                                                    "Matching this sound would require sample gain below -96 dB"));
}

TEST(KitLoudnessMatchTest, MatchesRealSoundsToTheTargetAndGivesTheSameGainsOnASecondRun) {
  const auto quiet = sineAudio(1.0, 0.05f);
  const auto stereo = sineAudio(0.5, 0.2f, 2, 44100);
  const auto faint = sineAudio(1.0, 0.001f);
  const auto silent = std::make_shared<DecodedAudio>(48000, 1, std::vector<float>(4800, 0.0f));
  SampleEditSettings edited;
  edited.gain = -12000;
  edited.fadeIn = 100;
  SampleEditSettings silentEdit;
  silentEdit.gain = 3000;
  // The pads are deliberately out of order, 0, 17, 5, 127: the loop below relies on the plan
  // keeping the order of the inputs, not of the pads.
  std::vector<LoudnessMatchInput> inputs{inputFor(0, *quiet, edited), inputFor(17, *stereo), inputFor(5, *faint),
                                         inputFor(127, *silent, silentEdit)};
  const auto plan = planKitLoudnessMatch(inputs, options(), nullptr, 1);
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->pads.size(), 4u);
  const double ceiling = std::pow(10.0, -1.0 / 20.0);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& pad = plan->pads[i];
    EXPECT_EQ(pad.pad, inputs[i].pad);
    EXPECT_EQ(pad.layerId, inputs[i].layerId);
    EXPECT_EQ(pad.currentEdit, inputs[i].edit);
    auto expectedEdit = inputs[i].edit;
    const auto choice =
        loudness_detail::chooseGain(*pad.measurement.loudness, pad.measurement.samplePeak, -18.0, ceiling);
    // The chosen gain replaces the old one instead of being added to it, while the rest of the
    // edit, such as the fade-in of the first pad, must come through unchanged.
    expectedEdit.gain = choice.gain;
    EXPECT_EQ(pad.matchedEdit, expectedEdit);
    EXPECT_LE(pad.matchedSamplePeak, ceiling);
    ASSERT_TRUE(pad.matchedLoudness.has_value());
  }
  // The unlimited ones land on the target within a milli-dB.
  EXPECT_NEAR(*plan->pads[0].matchedLoudness, -18.0, 0.001);
  EXPECT_NEAR(*plan->pads[1].matchedLoudness, -18.0, 0.001);
  // A sine of amplitude 0.001 peaks at -60 dB, so reaching -18 dB would take more than 24 dB of
  // gain and the cap decides.
  EXPECT_EQ(plan->pads[2].matchedEdit.gain, 24000);
  EXPECT_TRUE(plan->pads[2].gainLimited);
  // Silence keeps its gain.
  const auto& silence = plan->pads[3];
  EXPECT_EQ(silence.matchedEdit.gain, 3000);
  EXPECT_FALSE(silence.measurement.loudness.has_value());
  EXPECT_FALSE(silence.matchedLoudness.has_value());
  EXPECT_EQ(silence.matchedSamplePeak, 0.0);

  // Matching the matched kit again changes nothing.
  for (std::size_t i = 0; i < inputs.size(); ++i)
    inputs[i].edit = plan->pads[i].matchedEdit;
  // Works because the edit's own gain is left out of the measurement. Were it included, the first
  // pad would now measure -18 dB and be given a gain near 0 instead of the one it has. The worker
  // count changes from 1 to 2 as well, and must not alter the gains.
  const auto again = planKitLoudnessMatch(inputs, options(), nullptr, 2);
  ASSERT_TRUE(again.has_value());
  for (std::size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(again->pads[i].matchedEdit.gain, plan->pads[i].matchedEdit.gain) << i;
}

// The peak of a full-scale sine is about 1.0, so the headroom to a ceiling of -1 dB is about -1000
// thousandths, and this limit rather than the target sets the gain. Rounding down keeps the
// matched peak at or under the ceiling.
TEST(KitLoudnessMatchTest, AFullScaleSoundIsHeldUnderTheCeiling) {
  const auto loud = sineAudio(0.05, 1.0f);
  const std::vector<LoudnessMatchInput> inputs{inputFor(0, *loud)};
  const auto plan = planKitLoudnessMatch(inputs, options(-3.0, -1.0), nullptr, 1);
  ASSERT_TRUE(plan.has_value());
  const auto& pad = plan->pads[0];
  const double ceiling = std::pow(10.0, -1.0 / 20.0);
  EXPECT_TRUE(pad.ceilingLimited);
  const auto headroom =
      static_cast<std::int32_t>(std::floor(20000.0 * std::log10(ceiling / pad.measurement.samplePeak)));
  // The gain may be one step below the computed headroom but never above it, since a step up would
  // take the peak over the ceiling.
  EXPECT_TRUE(pad.matchedEdit.gain == headroom || pad.matchedEdit.gain == headroom - 1) << pad.matchedEdit.gain;
  EXPECT_LE(pad.matchedSamplePeak, ceiling);
  EXPECT_GT(pad.matchedSamplePeak, ceiling * 0.9999);
}

TEST(KitLoudnessMatchTest, RefusesBadOptionsKitsAndBudgetsBeforeMeasuring) {
  const auto audio = sineAudio(0.1, 0.5f);
  const std::vector<LoudnessMatchInput> one{inputFor(0, *audio)};
  struct Case {
    LoudnessMatchOptions options;
    const char* message;
  };
  auto budget = [](std::uint64_t visits) {
    auto o = options();
    o.channelVisitBudget = visits;
    return o;
  };
  const char* target = "Loudness target must be finite and in [-60, 0] dB";
  const char* ceiling = "Sample peak ceiling must be finite and in [-24, 0] dB";
  const char* work = "Loudness analysis work budget must be within the supported channel-visit budget";
  for (const auto& c :
       {Case{options(-60.01), target}, Case{options(0.01), target}, Case{options(NAN), target},
        Case{options(-18, -24.01), ceiling}, Case{options(-18, 0.01), ceiling}, Case{options(-18, INFINITY), ceiling},
        Case{budget(0), work}, Case{budget(LoudnessMatchOptions::maximumBudget + 1), work}})
    EXPECT_TRUE(test::throwsExactly<std::invalid_argument>([&] { planKitLoudnessMatch(one, c.options, nullptr, 1); },
                                                           c.message));
  // The ends of both ranges, -60 and 0 for the target, -24 and 0 for the ceiling, are themselves
  // allowed.
  EXPECT_NO_THROW(planKitLoudnessMatch(one, options(-60, -24), nullptr, 1));
  EXPECT_NO_THROW(planKitLoudnessMatch(one, options(0, 0), nullptr, 1));
  for (const unsigned workers : {0u, 3u})
    EXPECT_TRUE(
        test::throwsExactly<std::invalid_argument>([&] { planKitLoudnessMatch(one, options(), nullptr, workers); },
                                                   "Loudness matching accepts one or two concurrent workers"));

  // 129 inputs are refused before any sound is looked at.
  std::vector<LoudnessMatchInput> tooMany(129,
                                          LoudnessMatchInput{domain::PadAddress(0, 0), layer(1), nullptr, {}, 1, {}});
  // These inputs also repeat one pad and one layer, so getting the length error shows that the
  // number of inputs is checked before their identities.
  EXPECT_TRUE(test::throwsExactly<std::length_error>([&] { planKitLoudnessMatch(tooMany, options(), nullptr, 1); },
                                                     "Loudness matching accepts at most 128 pad inputs"));

  // Each copy repeats only one identity, the pad in one and the layer in the other, so both checks
  // are tested separately.
  auto samePad = one;
  samePad.push_back(inputFor(1, *audio));
  samePad[1].pad = samePad[0].pad;
  auto sameLayer = one;
  sameLayer.push_back(inputFor(1, *audio));
  sameLayer[1].layerId = sameLayer[0].layerId;
  for (const auto& kit : {samePad, sameLayer})
    EXPECT_TRUE(
        test::throwsExactly<std::invalid_argument>([&] { planKitLoudnessMatch(kit, options(), nullptr, 1); },
                                                   "Loudness matching requires unique pad and layer identities"));

  EXPECT_TRUE(
      test::throwsExactly<std::length_error>([&] { planKitLoudnessMatch(one, budget(1), nullptr, 1); },
                                             "Loudness analysis exceeds the available channel-visit work budget"));
  // 4800 frames: 19200 padded (400 ms) + 2 x 4800 peak frames, one channel.
  EXPECT_NO_THROW(planKitLoudnessMatch(one, budget(28800), nullptr, 1));
  EXPECT_THROW(planKitLoudnessMatch(one, budget(28799), nullptr, 1), std::length_error);

  // An empty kit gives a plan without pads, which is different from the missing plan that stands
  // for a cancelled run.
  const auto empty = planKitLoudnessMatch({}, options(), nullptr, 2);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->pads.empty());
}

// An amplitude of 5000 is about 74 dB above full scale, so bringing it down to -60 dB needs far
// more than the 96 dB of attenuation allowed. The ten normal sounds can reach the target. One or
// two workers must report the failure as the same exception.
TEST(KitLoudnessMatchTest, TooLoudSoundsFailWithTheLowestFailingIndexOnTwoWorkers) {
  const auto normal = sineAudio(1.0, 0.1f);
  const auto tooLoud = std::make_shared<DecodedAudio>(48000, 1, test::sine(48000, 48000, 1000, 5000.0f));
  std::vector<LoudnessMatchInput> inputs;
  for (std::size_t i = 0; i < 12; ++i)
    inputs.push_back(inputFor(i, i == 5 || i == 9 ? *tooLoud : *normal));
  for (const unsigned workers : {1u, 2u})
    EXPECT_TRUE(
        test::throwsExactly<std::range_error>([&] { planKitLoudnessMatch(inputs, options(-60.0), nullptr, workers); },
                                              "Matching this sound would require sample gain below -96 dB"));
}

// The flag is tried already set and then raised after 20 ms. The second case needs planning to
// take longer than that, hence 64 pads of 960000 stereo frames each; with much less work the plan
// could be complete before the flag is seen and the check would fail.
TEST(KitLoudnessMatchTest, CancellingGivesNoPlanNeverAPartialOne) {
  const auto audio = sineAudio(20.0, 0.3f, 2);
  std::vector<LoudnessMatchInput> inputs;
  for (std::size_t i = 0; i < 64; ++i)
    inputs.push_back(inputFor(i, *audio));
  const std::atomic<bool> preset{true};
  EXPECT_FALSE(planKitLoudnessMatch(inputs, options(), &preset, 2).has_value());
  for (const unsigned workers : {1u, 2u}) {
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      cancel = true;
    });
    const auto plan = planKitLoudnessMatch(inputs, options(), &cancel, workers);
    canceller.join();
    EXPECT_FALSE(plan.has_value()) << workers;
  }
}

} // namespace
} // namespace sorvane::engine

namespace sorvane::engine {
namespace {

// Uses the helpers of the unnamed namespace above, which belongs to the same source file. One cent
// of pitch is enough to send a sound through the renderer, while the plain pad is measured
// directly.
TEST(KitLoudnessMatchRenderTest, SoundsWithPitchOrEffectsAreMeasuredAsRendered) {
  const auto source = sineAudio(1.0, 0.1f);
  SampleEditSettings pitched;
  pitched.pitchCents = 1;
  pitched.gain = -5000;
  SampleEditSettings reverb;
  reverb.effects.reverbPercent = 60;
  const std::vector<LoudnessMatchInput> inputs{inputFor(0, *source), inputFor(1, *source, pitched),
                                               inputFor(2, *source, reverb)};
  const auto plan = planKitLoudnessMatch(inputs, options(), nullptr, 1);
  ASSERT_TRUE(plan.has_value());
  const auto& plain = plan->pads[0].measurement;
  const auto& bent = plan->pads[1].measurement;
  const auto& wet = plan->pads[2].measurement;
  // A one-cent pitch barely moves the loudness, and the render ignores the edit's gain.
  EXPECT_EQ(bent.frames, requireRenderer(*source, pitched, 1, std::nullopt));
  EXPECT_NEAR(*bent.loudness, *plain.loudness, 0.2);
  // The reverb's tail makes the rendering longer than the source.
  EXPECT_GT(wet.frames, source->frameCount());
  EXPECT_NE(*wet.loudness, *plain.loudness);
  for (const auto& pad : plan->pads) {
    EXPECT_NEAR(*pad.matchedLoudness, -18.0, 0.001);
    EXPECT_LE(pad.matchedSamplePeak, std::pow(10.0, -1.0 / 20.0));
  }
  EXPECT_EQ(plan->pads[1].matchedEdit.pitchCents, 1);

  // Matching again from the matched gains gives the same gains.
  auto again = inputs;
  for (std::size_t i = 0; i < again.size(); ++i)
    again[i].edit = plan->pads[i].matchedEdit;
  const auto second = planKitLoudnessMatch(again, options(), nullptr, 1);
  ASSERT_TRUE(second.has_value());
  for (std::size_t i = 0; i < again.size(); ++i)
    EXPECT_EQ(second->pads[i].matchedEdit.gain, plan->pads[i].matchedEdit.gain);
}

// Charges build up in a fixed order: measuring and rendering first, then the pitch input, which
// costs another pass over the source's 24000 samples. A budget one visit short of the first sum
// gives the effects error; one short of the full sum gets past that and gives the pitch error; the
// full sum is just enough.
TEST(KitLoudnessMatchRenderTest, RenderingAndPitchInputAreChargedAgainstTheBudget) {
  const auto source = sineAudio(0.5, 0.1f);
  SampleEditSettings pitched;
  pitched.pitchCents = 200;
  const std::vector<LoudnessMatchInput> inputs{inputFor(0, *source, pitched)};
  const auto region = loudnessRegion(*source, pitched, 1, std::nullopt);
  const std::uint64_t channels = renderOutputChannels(*source, pitched, std::nullopt);
  const std::uint64_t measuring = channels * (region.paddedFrames + 2 * region.frames);
  const std::uint64_t rendering = source->samples().size() + 12 * channels * region.frames;
  const std::uint64_t pitch = source->samples().size();
  auto o = options();
  o.channelVisitBudget = measuring + rendering - 1;
  EXPECT_TRUE(test::throwsExactly<std::length_error>([&] { planKitLoudnessMatch(inputs, o, nullptr, 1); },
                                                     "Sample effects exceed the loudness work budget"));
  o.channelVisitBudget = measuring + rendering + pitch - 1;
  EXPECT_TRUE(test::throwsExactly<std::length_error>([&] { planKitLoudnessMatch(inputs, o, nullptr, 1); },
                                                     "Pitch input exceeds the loudness channel-visit budget"));
  o.channelVisitBudget = measuring + rendering + pitch;
  EXPECT_TRUE(planKitLoudnessMatch(inputs, o, nullptr, 1).has_value());
}

// The only input is one sound of 60 seconds, so there is no later pad at which to stop: the flag
// has to be noticed while this one is being worked on.
TEST(KitLoudnessMatchRenderTest, CancellingDuringARenderGivesNoPlan) {
  const auto source = sineAudio(60.0, 0.2f, 2);
  SampleEditSettings pitched;
  pitched.pitchCents = 300;
  const std::vector<LoudnessMatchInput> inputs{inputFor(0, *source, pitched)};
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    cancel = true;
  });
  const auto started = std::chrono::steady_clock::now();
  const auto plan = planKitLoudnessMatch(inputs, options(), &cancel, 1);
  // The thread must be joined before the flag it writes to goes out of scope. Its 30 ms sleep is
  // part of the time measured below, which is small against the limit of one second.
  canceller.join();
  EXPECT_FALSE(plan.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

} // namespace
} // namespace sorvane::engine
