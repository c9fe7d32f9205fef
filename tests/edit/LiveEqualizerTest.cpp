/*
 * Exercises the equalizer in its two forms: the object from makeLiveEqualizer, whose process
 * changes one left and right sample in place, and applySampleEqualizer, which works through a
 * whole interleaved buffer. New settings reach a running equalizer as a second, fully built one
 * handed to setParameters, where true restarts at once and false glides if the filters allow it.
 * Several tests read state() between frames to pin down ramps, filter history and follower values
 * that the output alone would not show. expectLiveEqualsOffline ties both forms together by asking
 * for exactly equal samples.
 */
#include "edit/LiveEqualizer.h"
#include "tests/edit/EqualizerTestBands.h"
#include "tests/support/Signals.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace sorvane::engine {
namespace {

using test::band;
using test::dynamicBand;
using testing::HasSubstr;

// The same text answers a pre-gain that is out of range or not a number, although it speaks of
// audio format alone.
constexpr const char* liveMessage = "Live equalizer requires mono/stereo audio between 8000 and 192000 Hz.";
constexpr const char* offlineMessage = "Sample equalizer requires mono/stereo audio between 8000 and 192000 Hz.";

// Turns a throw into a string that can be compared. An empty result means nothing was thrown, so
// comparing with "" asserts success.
template <typename F> std::string messageOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// With no band switched on, the pre-gain is the whole effect: -6 dB is a factor of 10^(-6/20),
// about 0.501, so 0.8 becomes about 0.401. There is no filter to ring out, hence a tail of zero
// frames.
TEST(LiveEqualizer, AnInactiveRecordOnlyAppliesThePreGain) {
  LiveEqualizer eq = makeLiveEqualizer({}, 48000, 2, -6.0);
  EXPECT_EQ(eq.tailFrames(), 0u);
  EXPECT_EQ(eq.sampleRate(), 48000u);
  EXPECT_EQ(eq.channels(), 2u);
  float l = 0.8f, r = -0.4f;
  eq.process(l, r);
  EXPECT_FLOAT_EQ(l, static_cast<float>(0.8f * std::pow(10.0, -6.0 / 20)));
  EXPECT_NEAR(r / -0.4f, 0.501, 0.001);
}

TEST(LiveEqualizer, RejectsUnsupportedAudioAndSettings) {
  // The rejected values sit just outside each limit: 7999 and 192001 Hz, 0 and 3 channels, 24.1
  // and -96.1 dB.
  EXPECT_EQ(messageOf([] { makeLiveEqualizer({}, 7999, 2, 0); }), liveMessage);
  EXPECT_EQ(messageOf([] { makeLiveEqualizer({}, 192001, 2, 0); }), liveMessage);
  EXPECT_EQ(messageOf([] { makeLiveEqualizer({}, 48000, 3, 0); }), liveMessage);
  EXPECT_EQ(messageOf([] { makeLiveEqualizer({}, 48000, 0, 0); }), liveMessage);
  EXPECT_EQ(messageOf([] { makeLiveEqualizer({}, 48000, 2, 24.1); }), liveMessage);
  EXPECT_EQ(messageOf([] { makeLiveEqualizer({}, 48000, 2, -96.1); }), liveMessage);
  EXPECT_EQ(messageOf([] { makeLiveEqualizer({}, 48000, 2, std::nan("")); }), liveMessage);
  // Lowest rate, mono and the highest pre-gain together: the limits themselves are accepted.
  EXPECT_EQ(messageOf([] { makeLiveEqualizer({}, 8000, 1, 24.0); }), "");
  domain::SampleEqualizerSettings bad;
  // Band 4 is not switched on, yet its slope is still checked, so a bad value cannot lie dormant
  // in the record until the band is enabled.
  bad.bands[4].slope = 30;
  EXPECT_EQ(messageOf([&] { makeLiveEqualizer(bad, 48000, 2, 0); }),
            "Sample equalizer band contains a value outside the supported range");
}

TEST(LiveEqualizer, ParametersMoveOnlyBetweenEqualRates) {
  LiveEqualizer a = makeLiveEqualizer({}, 44100, 2, 0);
  const LiveEqualizer b = makeLiveEqualizer({}, 48000, 2, 0);
  // Coefficients depend on the sample rate, so an update built for 48000 Hz is refused with false
  // and the target keeps its own rate. A different channel count is no obstacle, as the stereo to
  // mono update below shows.
  EXPECT_FALSE(a.setParameters(b, true));
  EXPECT_EQ(a.sampleRate(), 44100u);
  EXPECT_TRUE(a.setParameters(makeLiveEqualizer({}, 44100, 1, 0), false));
  EXPECT_EQ(a.channels(), 1u);
}

TEST(LiveEqualizer, MonoSourcesStayMonoUnlessABandWorksOnOneSide) {
  domain::SampleEqualizerSettings s;
  // The last argument is the channel: 2 changes the right side alone, which forces stereo output
  // even from a mono source.
  s.bands[0] = band(0, 1000, 12000, 1000, 2);
  LiveEqualizer routed = makeLiveEqualizer(s, 48000, 1, 0);
  EXPECT_TRUE(routed.state().stereoOutput);
  LiveEqualizer plain = makeLiveEqualizer(s, 48000, 1, 0);
  s.bands[0].channel = 3;
  // The equalizer starts out with the one-sided band and is then given the same band on channel 3,
  // so stereoOutput has to be worked out again on an update and not just at construction.
  ASSERT_TRUE(plain.setParameters(makeLiveEqualizer(s, 48000, 1, 0), true));
  EXPECT_FALSE(plain.state().stereoOutput);
  const std::vector<float> input = test::sine(2000, 48000, 1000, 0.5f);
  bool rightDiffers = false;
  for (float x : input) {
    float l = x, r = x;
    routed.process(l, r);
    // An exact comparison: the left side must bypass the band entirely, not merely come out close.
    EXPECT_EQ(l, x);
    rightDiffers = rightDiffers || r != x;
    float ml = x, mr = x;
    plain.process(ml, mr);
    EXPECT_EQ(ml, mr);
  }
  EXPECT_TRUE(rightDiffers);
}

TEST(LiveEqualizer, GlidesAStaticChangeOverThreeMilliseconds) {
  for (std::uint32_t rate : {48000u, 44100u}) {
    // Integer division sets the length of the glide: 144 frames at 48000 Hz, and 132 at 44100 Hz,
    // where 132.3 is cut down.
    const std::uint32_t ramp = 3 * rate / 1000;
    domain::SampleEqualizerSettings before;
    before.bands[2] = band(0, 1000, 6000);
    domain::SampleEqualizerSettings after = before;
    after.bands[2].gain = -9000;
    after.outputGain = 3000;
    LiveEqualizer eq = makeLiveEqualizer(before, rate, 2, 0);
    const LiveEqualizer next = makeLiveEqualizer(after, rate, 2, 0);
    ASSERT_TRUE(eq.setParameters(next, false));
    // Processors are packed from the front, so band 2, the one enabled band here, is found at
    // index 0.
    const BiquadCoefficients target = next.state().processors[0].cascade.sections[0];
    for (std::uint32_t n = 1; n <= ramp; ++n) {
      float l = 0.1f, r = 0.1f;
      eq.process(l, r);
      // Equality must be false on each earlier frame and true on the last one. This catches a ramp
      // that ends early as well as one whose final step stops a rounding error short of the
      // target.
      const bool done = n == ramp;
      EXPECT_EQ(eq.state().currentGain == next.state().currentGain, done) << n;
      EXPECT_EQ(eq.state().processors[0].cascade.sections[0] == target, done) << n;
    }
    // Bell to low shelf is still one section: it glides the same way.
    domain::SampleEqualizerSettings shelf = after;
    shelf.bands[2].shape = 1;
    const LiveEqualizer toShelf = makeLiveEqualizer(shelf, rate, 2, 0);
    ASSERT_TRUE(eq.setParameters(toShelf, false));
    float l = 0.1f, r = 0.1f;
    eq.process(l, r);
    EXPECT_TRUE(eq.state().processors[0].ramping);
    // History that is not zero shows that the filter kept running through the change of shape;
    // clearing it here would be heard as a click.
    EXPECT_NE(eq.state().processors[0].state.sections[0][0][0], 0.0);
    // One frame of this glide was already processed above, so ramp - 1 more complete it.
    for (std::uint32_t n = 1; n < ramp; ++n)
      eq.process(l, r);
    EXPECT_EQ(eq.state().processors[0].cascade.sections[0], toShelf.state().processors[0].cascade.sections[0]);
  }
}

// A bell has one section and this cut has two, so there is no matching set of coefficients to
// glide between. The new cascade takes over whole, and the old history goes because it belongs to
// a different filter.
TEST(LiveEqualizer, ASectionCountChangeSwitchesAtOnceWithClearedState) {
  domain::SampleEqualizerSettings before;
  before.bands[2] = band(0, 1000, 6000);
  LiveEqualizer eq = makeLiveEqualizer(before, 48000, 2, 0);
  for (float x : test::noise(500, 3)) {
    float l = x, r = x;
    eq.process(l, r);
  }
  // Makes sure there is history to clear; otherwise the zero check further down would prove
  // nothing.
  ASSERT_NE(eq.state().processors[0].state.sections[0][0][0], 0.0);
  domain::SampleEqualizerSettings cut = before;
  cut.bands[2].shape = 3;
  const LiveEqualizer next = makeLiveEqualizer(cut, 48000, 2, 0);
  ASSERT_TRUE(eq.setParameters(next, false));
  EXPECT_EQ(eq.state().processors[0].cascade.count, 2u);
  EXPECT_FALSE(eq.state().processors[0].ramping);
  EXPECT_EQ(eq.state().processors[0].state.sections[0][0][0], 0.0);
  EXPECT_EQ(eq.state().processors[0].cascade.sections[1], next.state().processors[0].cascade.sections[1]);
}

TEST(LiveEqualizer, AGlidingDynamicBandKeepsItsFollowerAndPicksUpNewValues) {
  domain::SampleEqualizerSettings s;
  s.bands[4] = dynamicBand(0, 1000, 0, -6000, -24000);
  s.bands[9] = band(0, 300, 2000);
  LiveEqualizer eq = makeLiveEqualizer(s, 48000, 2, 0);
  // Half a second of a tone far above the -24 dB threshold brings the follower to its full amount
  // of exactly 1.0.
  for (float x : test::sine(24000, 48000, 1000, 0.5f)) {
    float l = x, r = x;
    eq.process(l, r);
  }
  // A copy, because setParameters rewrites the processor in place and the old values are needed
  // for comparison.
  const EqualizerBandProcessor before = eq.state().processors[0];
  ASSERT_EQ(before.amount, 1.0);
  domain::SampleEqualizerSettings raised = s;
  raised.bands[4].threshold = -12000; // the 0.5 sine now sits 3 dB above it
  ASSERT_TRUE(eq.setParameters(makeLiveEqualizer(raised, 48000, 2, 0), false));
  const EqualizerBandProcessor& after = eq.state().processors[0];
  // Amount, envelope and countdown carry over; starting them again would make the band let go and
  // grab anew on each edit of its settings.
  EXPECT_EQ(after.amount, before.amount);
  EXPECT_EQ(after.envelope, before.envelope);
  EXPECT_EQ(after.countdown, before.countdown);
  // The update itself leaves the coefficients where they were; they move as later frames are
  // processed.
  EXPECT_EQ(after.cascade.sections[0], before.cascade.sections[0]);
  // The equalizer passed to setParameters was a temporary that is gone by now. The band pointer
  // must therefore lead into this equalizer's own settings, or it would dangle.
  EXPECT_EQ(after.band, &eq.state().settings.bands[4]);
  EXPECT_EQ(after.band->threshold, -12000);
  for (float x : test::sine(4800, 48000, 1000, 0.5f, 1, 0.3)) {
    float l = x, r = x;
    eq.process(l, r);
  }
  // At 3 dB above the threshold the band applies 2.25 dB of its 6 dB range, an amount of 0.375.
  // Reaching it shows that the follower reads the new threshold.
  EXPECT_NEAR(eq.state().processors[0].amount, 2.25 / 6, 0.01);
}

TEST(LiveEqualizer, ImmediateParametersLeaveNoRingOut) {
  domain::SampleEqualizerSettings s = test::busySettings();
  LiveEqualizer eq = makeLiveEqualizer(s, 48000, 2, 0);
  for (float x : test::noise(4000, 9)) {
    float l = x, r = -x;
    eq.process(l, r);
  }
  // The settings are identical, so it is the flag and not a difference in values that empties the
  // filters. Silence must then come out as exact zeros from the first frame.
  ASSERT_TRUE(eq.setParameters(makeLiveEqualizer(s, 48000, 2, 0), true));
  for (int n = 0; n < 100; ++n) {
    float l = 0, r = 0;
    eq.process(l, r);
    ASSERT_EQ(l, 0.0f);
    ASSERT_EQ(r, 0.0f);
  }
}

// A recursive filter feeds its output back, so a single NaN in its history would spoil each sample
// after it. Bad input has to become zero before it gets that far.
TEST(LiveEqualizer, NonFiniteInputsAreSilencedBeforeTheFilters) {
  domain::SampleEqualizerSettings s = test::busySettings();
  LiveEqualizer eq = makeLiveEqualizer(s, 48000, 2, 0);
  float l = std::numeric_limits<float>::quiet_NaN(), r = std::numeric_limits<float>::infinity();
  eq.process(l, r);
  EXPECT_EQ(l, 0.0f);
  EXPECT_EQ(r, 0.0f);
  for (float x : test::sine(2000, 48000, 440, 0.5f)) {
    float a = x, b = x;
    eq.process(a, b);
    ASSERT_TRUE(std::isfinite(a) && std::isfinite(b));
  }

  std::vector<float> buffer = test::sine(4000, 48000, 440, 0.5f, 2);
  // In interleaved stereo, samples 10 and 11 are the left and right of frame 5, so both sides of
  // one frame are bad.
  buffer[10] = -std::numeric_limits<float>::infinity();
  buffer[11] = std::numeric_limits<float>::quiet_NaN();
  applySampleEqualizer(buffer.data(), buffer.size(), 2, 48000, s, nullptr);
  for (float x : buffer)
    ASSERT_TRUE(std::isfinite(x));
}

TEST(LiveEqualizer, OutputsAreClampedToTheFloatRange) {
  domain::SampleEqualizerSettings s;
  s.outputGain = 24000;
  // The pre-gain and output gain add up to 48 dB, a factor of about 251. Applied to 3.0e38 that
  // passes the largest float, about 3.4e38, and would become infinity without the clamp.
  LiveEqualizer eq = makeLiveEqualizer(s, 48000, 2, 24.0);
  float l = 3.0e38f, r = -3.0e38f;
  eq.process(l, r);
  EXPECT_EQ(l, std::numeric_limits<float>::max());
  EXPECT_EQ(r, -std::numeric_limits<float>::max());
}

// The engine feeds a mono source as the same sample on both sides; the
// offline render gets it laid out in the output channel count.
void expectLiveEqualsOffline(const domain::SampleEqualizerSettings& s, std::uint16_t sourceChannels,
                             std::uint32_t rate) {
  // A mono source can need two output channels when a band works on one side, so the buffer size
  // follows the settings and not the source.
  const std::uint16_t outChannels = s.outputChannels(sourceChannels);
  const std::size_t frames = 30000;
  const std::vector<float> source = test::noise(frames, 77, 0.6f, sourceChannels);
  std::vector<float> offline(frames * outChannels);
  for (std::size_t f = 0; f < frames; ++f)
    for (std::uint16_t c = 0; c < outChannels; ++c)
      offline[f * outChannels + c] = source[f * sourceChannels + (sourceChannels == 2 ? c : 0)];
  applySampleEqualizer(offline.data(), offline.size(), outChannels, rate, s, nullptr, sourceChannels);

  LiveEqualizer eq = makeLiveEqualizer(s, rate, sourceChannels, 0.0);
  // Mismatches are counted so that a broken filter reports one failure instead of up to 60000.
  std::size_t mismatches = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    float l = source[f * sourceChannels];
    float r = source[f * sourceChannels + (sourceChannels == 2 ? 1 : 0)];
    eq.process(l, r);
    mismatches += l != offline[f * outChannels];
    // If the offline result is mono, the right side is compared with that same single sample,
    // which also requires both live sides to be equal.
    mismatches += r != offline[f * outChannels + (outChannels == 2 ? 1 : 0)];
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(LiveEqualizer, LiveProcessingEqualsOfflineProcessing) {
  domain::SampleEqualizerSettings s = test::busySettings();
  s.autoGain = true;
  s.outputGain = -1500;
  expectLiveEqualsOffline(s, 2, 48000);
  expectLiveEqualsOffline(s, 1, 44100); // the mono source becomes stereo
  const domain::SampleEqualizerSettings monoOnly = test::busySettings(false);
  // Guards the last case: if these settings widened mono to stereo, the mono path would go
  // untested.
  ASSERT_EQ(monoOnly.outputChannels(1), 1);
  expectLiveEqualsOffline(monoOnly, 1, 96000);
}

TEST(LiveEqualizer, AMovedEqualizerFiltersAsBeforeAndItsStateIsNeverCopied) {
  // The state holds pointers into itself: moving the equalizer keeps it in
  // place, and a copy of it would filter with the original's sections.
  EXPECT_FALSE(std::is_copy_constructible_v<LiveEqualizer::State>);
  EXPECT_FALSE(std::is_copy_assignable_v<LiveEqualizer::State>);
  EXPECT_FALSE(std::is_copy_constructible_v<LiveEqualizer>);

  const domain::SampleEqualizerSettings s = test::busySettings();
  LiveEqualizer moved = makeLiveEqualizer(s, 48000, 2, 0.0);
  LiveEqualizer kept = makeLiveEqualizer(s, 48000, 2, 0.0);
  const std::vector<float> input = test::noise(4000, 5, 0.3f);
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (i == 2000) {
      // Two moves, out and back, while the filters are full of history. The twin that stays put
      // shows what the output should be from there on.
      LiveEqualizer elsewhere = std::move(moved);
      moved = std::move(elsewhere);
    }
    float l1 = input[i], r1 = -input[i], l2 = input[i], r2 = -input[i];
    moved.process(l1, r1);
    kept.process(l2, r2);
    mismatches += l1 != l2 || r1 != r2;
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(ApplySampleEqualizer, InactiveRecordsLeaveTheBufferAlone) {
  std::vector<float> buffer = test::noise(1000, 5, 0.5f, 2);
  const std::vector<float> original = buffer;
  domain::SampleEqualizerSettings s;
  // Auto gain alone does not make a record active, as there is no band for it to make up for.
  s.autoGain = true;
  EqualizerActivity activity;
  // Stale values are planted so that the reset to zero bands and minus infinity can be seen even
  // when no filtering takes place.
  activity.count = 12;
  activity.levelDb[3] = 4.0f;
  applySampleEqualizer(buffer.data(), buffer.size(), 2, 48000, s, nullptr, 0, &activity);
  EXPECT_EQ(buffer, original);
  EXPECT_EQ(activity.count, 0u);
  EXPECT_EQ(activity.levelDb[3], -std::numeric_limits<float>::infinity());
  // Even unsupported audio passes through an inactive record.
  EXPECT_NO_THROW(applySampleEqualizer(buffer.data(), 3, 2, 4000, s, nullptr));
}

TEST(ApplySampleEqualizer, RejectsUnsupportedAudio) {
  domain::SampleEqualizerSettings s;
  // The gain makes the record active; an inactive one returns before the audio format is looked
  // at.
  s.outputGain = 1000;
  std::vector<float> buffer(8, 0.1f);
  // Three samples do not make whole stereo frames.
  EXPECT_EQ(messageOf([&] { applySampleEqualizer(buffer.data(), 3, 2, 48000, s, nullptr); }), offlineMessage);
  EXPECT_EQ(messageOf([&] { applySampleEqualizer(buffer.data(), 8, 3, 48000, s, nullptr); }), offlineMessage);
  EXPECT_EQ(messageOf([&] { applySampleEqualizer(buffer.data(), 8, 2, 7999, s, nullptr); }), offlineMessage);
  // The audio is valid this time, so the message has to come from the check of the settings, one
  // step past the limit.
  s.outputGain = 24001;
  EXPECT_EQ(messageOf([&] { applySampleEqualizer(buffer.data(), 8, 2, 48000, s, nullptr); }),
            "Sample equalizer output gain must be in [-24000, 24000] milli-decibels");
}

TEST(ApplySampleEqualizer, CancellationStopsTheRender) {
  domain::SampleEqualizerSettings s = test::busySettings();
  std::vector<float> buffer = test::noise(4096, 1, 0.5f, 2);
  const std::vector<float> original = buffer;
  // The flag is set before the call, so the render must throw without having written to the
  // buffer.
  std::atomic<bool> cancel{true};
  EqualizerActivity activity;
  EXPECT_EQ(messageOf([&] { applySampleEqualizer(buffer.data(), buffer.size(), 2, 48000, s, &cancel, 0, &activity); }),
            "Sample preparation cancelled.");
  EXPECT_EQ(buffer, original);
  EXPECT_EQ(activity.count, 0u);

  // Set from another thread while a long render runs: seen during or right after it.
  std::vector<float> longBuffer = test::noise(48000 * 20, 2, 0.5f, 2);
  // Cleared before the thread starts, or the second render would stop on the value left from the
  // first.
  cancel = false;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel = true;
  });
  EXPECT_EQ(messageOf([&] {
              applySampleEqualizer(longBuffer.data(), longBuffer.size(), 2, 48000, s, &cancel, 0, &activity);
            }),
            "Sample preparation cancelled.");
  // messageOf has caught the exception, so this line is reached. Destroying a thread that was not
  // joined ends the program, and the thread still refers to the local flag.
  canceller.join();
  EXPECT_EQ(activity.count, 0u);
  EXPECT_EQ(activity.frames, 0u);
}

} // namespace
} // namespace sorvane::engine
