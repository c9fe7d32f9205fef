/*
 * Checks that rendering an edited sound offline gives the planned frame count, channel count and
 * sample values, and refuses what it can't do. Most tests make a small synthetic sound, set a few
 * edit fields and either ask the planning functions what would come out or render it and compare
 * frames with numbers worked out by hand. Planning gives the largest length, tail included;
 * rendering may return fewer frames, because the tail is measured and cut. The memory reservation
 * count is shared by all renders, so the refusal and cancellation tests check that it is back at
 * zero.
 */
#include "engine/OfflineSoundRender.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "edit/EqualizerActivity.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/FixedMemoryStatus.h"
#include "tests/support/Signals.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cmath>

namespace sorvane::engine {
namespace {

using domain::SampleEditSettings;

// Takes interleaved samples, so the frame count is the number of samples divided by channels.
DecodedAudio audio(std::vector<float> samples, std::uint16_t channels, std::uint32_t rate = 48000) {
  return DecodedAudio(rate, channels, std::move(samples));
}

float at(const DecodedAudio& a, std::uint64_t frame, unsigned channel = 0) {
  return a.sampleAt(frame, channel);
}

// Gain is in thousandths of a decibel, so 6000 means +6 dB. Fields not set here keep the defaults
// of the band type. Channel 0 leaves a mono sound mono, while 1 puts the band on one side and
// forces stereo output.
domain::SampleEqualizerBand bell(std::uint32_t frequency, std::int32_t gain, std::uint8_t channel = 0) {
  domain::SampleEqualizerBand b;
  b.enabled = true;
  b.frequency = frequency;
  b.gain = gain;
  b.channel = channel;
  return b;
}

TEST(OfflineSoundRender, WithoutEffectsOrEqualizerOnlyTrimReverseFadesAndGain) {
  const DecodedAudio source = audio(test::noise(1000, 1, 0.8f, 2), 2);
  SampleEditSettings edit;
  edit.trimStart = 100;
  edit.trimEnd = 900;
  edit.reverse = true;
  edit.fadeIn = 10;
  edit.fadeOut = 20;
  edit.gain = -6000;
  edit.effects.shiftMilliseconds = 0; // a zero shift alone leaves the effects off
  edit.effects.reverbTonePercent = 10;
  // The end of the trim is exclusive: 900 - 100 = 800 frames.
  ASSERT_EQ(renderFrameCount(source, edit, std::nullopt), 800u);
  const DecodedAudio out = renderSound(source, edit, 1 << 20, nullptr, std::nullopt);
  ASSERT_EQ(out.frameCount(), 800u);
  ASSERT_EQ(out.channelCount(), 2);
  // -6000 is -6 dB, and 10^(-0.3) is about 0.501.
  const double gain = std::pow(10.0, -6000 / 20000.0);
  for (std::uint64_t i = 0; i < 800; ++i) {
    // The fade-in follows x(2 - x), which rises fast and then flattens: frame 5 gives 0.5 * 1.5 =
    // 0.75. The fade-out is a square: frame 780 gives (19 / 20)^2 = 0.9025 and frame 799 gives 0.
    const double x = i / 10.0, y = (799 - i) / 20.0;
    const double in = i < 10 ? std::min(0.99999994, x * (2 - x)) : 1.0;
    const double fade = i >= 780 ? std::min(0.99999994, y * y) : 1.0;
    for (unsigned c = 0; c < 2; ++c) {
      // Reversal happens inside the trimmed range, so output frame 0 reads source frame 899 and
      // output frame 799 reads frame 100. The fades count output frames and thus apply after the
      // reversal. The product is formed in double and rounded to float once, which the exact
      // comparison relies on.
      const float want = static_cast<float>(in * gain * fade * at(source, 899 - i, c));
      ASSERT_EQ(at(out, i, c), want == 0.0f ? 0.0f : want) << i << " " << c;
    }
  }
  EXPECT_EQ(at(out, 0, 0), 0.0f);
  EXPECT_EQ(at(out, 799, 1), 0.0f);
}

TEST(OfflineSoundRender, OneFrameFadesSilenceTheirFrame) {
  const DecodedAudio source = audio(std::vector<float>(50, 0.5f), 1);
  SampleEditSettings edit;
  edit.fadeIn = 1;
  edit.fadeOut = 1;
  const DecodedAudio out = renderSound(source, edit, 1 << 20, nullptr, std::nullopt);
  EXPECT_EQ(at(out, 0), 0.0f);
  // Negative zero compares equal to 0.0f, so the sign needs a check of its own.
  EXPECT_FALSE(std::signbit(at(out, 0)));
  EXPECT_EQ(at(out, 49), 0.0f);
  // Inside a ramp the gain never reaches exactly 1; outside it is exactly 1.
  EXPECT_EQ(at(out, 1), 0.5f);
}

TEST(OfflineSoundRender, OutputChannelsFollowReverbAndPingPong) {
  const DecodedAudio mono = audio(std::vector<float>(100, 0.1f), 1);
  SampleEditSettings edit;
  EXPECT_EQ(renderOutputChannels(mono, edit, std::nullopt), 1);
  edit.effects.delayPercent = 40;
  EXPECT_EQ(renderOutputChannels(mono, edit, std::nullopt), 1);
  edit.effects.delayPingPong = true;
  EXPECT_EQ(renderOutputChannels(mono, edit, std::nullopt), 2);
  edit.effects.delayBypassed = true; // off as played
  EXPECT_EQ(renderOutputChannels(mono, edit, std::nullopt), 1);
  edit.effects.reverbPercent = 20;
  EXPECT_EQ(renderOutputChannels(mono, edit, std::nullopt), 2);
  const DecodedAudio out = renderSound(mono, edit, 64 << 20, nullptr, std::nullopt);
  EXPECT_EQ(out.channelCount(), 2);

  // An equalizer band on one side makes a mono sound stereo by itself.
  SampleEditSettings sided;
  sided.equalizer.bands[0] = bell(1000, 3000, 1);
  EXPECT_EQ(renderOutputChannels(mono, sided, std::nullopt), 2);
}

TEST(OfflineSoundRender, PcmBudgetAcceptsTheExactSizeAndRefusesOneByteLess) {
  const DecodedAudio source = audio(test::noise(4800, 2, 0.5f), 1);
  SampleEditSettings edit;
  edit.effects.reverbPercent = 30;
  // The budget is held against this planned count, tail included, not against the length left
  // after trimming. Reverb makes the mono source stereo, hence 2 channels of 4-byte floats.
  const std::uint64_t F = renderFrameCount(source, edit, std::nullopt);
  const std::uint64_t exact = F * 2 * 4;
  EXPECT_NO_THROW(renderSound(source, edit, exact, nullptr, std::nullopt));
  EXPECT_TRUE(
      test::throwsExactly<std::length_error>([&] { renderSound(source, edit, exact - 1, nullptr, std::nullopt); },
                                             "The bounced sound exceeds its available PCM budget."));
  EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 0u);
}

TEST(OfflineSoundRender, ProcessingMemoryRefusalNamesTheRender) {
  const DecodedAudio source = audio(test::noise(48000, 2, 0.5f), 1);
  SampleEditSettings edit;
  edit.effects.reverbPercent = 30;
  // Both settings leave what is available minus 512 MiB: 600 - 512 = 88 here and 530 - 512 = 18
  // below. The PCM budget of 4 GiB is far above the need, so only processing memory can cause the
  // refusal.
  test::FixedMemoryStatus tiny(4 * test::GiB, 600 * test::MiB); // leaves 88 MiB to audio jobs
  EXPECT_NO_THROW(renderSound(source, edit, std::uint64_t{4} << 30, nullptr, std::nullopt));
  tiny.set(4 * test::GiB, 530 * test::MiB); // leaves 18 MiB: less than the 16 MiB of effect state plus the buffer
  const std::string refused = test::messageOf<std::runtime_error>(
      [&] { renderSound(source, edit, std::uint64_t{4} << 30, nullptr, std::nullopt); });
  EXPECT_THAT(refused, testing::StartsWith("Rendering this sound needs about "));
  EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 0u);
}

TEST(OfflineSoundRender, DelayTailIsCutTwentyMillisecondsAfterItsMeasuredEnd) {
  const DecodedAudio source = audio(test::clicks(480, {0}, 0.8f), 1);
  SampleEditSettings edit;
  edit.effects.delayPercent = 50;
  edit.effects.delayMilliseconds = 500;
  // Without feedback there is a single repeat, 500 ms or 24000 frames after the click, at half its
  // level.
  edit.effects.delayFeedbackPercent = 0;
  edit.gain = -6000;
  const DecodedAudio out = renderSound(source, edit, 64 << 20, nullptr, std::nullopt);
  const float g = static_cast<float>(std::pow(10.0, -0.3));
  EXPECT_FLOAT_EQ(at(out, 0), 0.8f * g);
  EXPECT_FLOAT_EQ(at(out, 24000), 0.4f * g);
  // The repeat's window ends at 24000 + 48 (1 ms at 48 kHz) rounded to
  // windows from the dry end; the cut comes 20 ms (960 frames) after it.
  const std::uint64_t measured = 480 + ((24000 - 480) / 48 + 1) * 48;
  // The windows are 48 frames long and counted from frame 480: 23520 / 48 + 1 = 491 of them reach
  // frame 24048, the end of the window that holds the repeat. With 960 more the result is 25008
  // frames.
  EXPECT_EQ(out.frameCount(), measured + 960);
}

TEST(OfflineSoundRender, EffectsOverSilenceEndExactlyAtTheDryEnd) {
  const DecodedAudio source = audio(std::vector<float>(1000, 0.0f), 1);
  for (int section = 0; section < 3; ++section) {
    SampleEditSettings edit;
    (section == 0   ? edit.effects.delayPercent
     : section == 1 ? edit.effects.echoPercent
                    : edit.effects.reverbPercent) = 50;
    const DecodedAudio out = renderSound(source, edit, 64 << 20, nullptr, std::nullopt);
    // Silence leaves nothing to measure in the tail, so not even the usual 20 ms are added.
    EXPECT_EQ(out.frameCount(), 1000u) << section;
  }
  // A low-pass alone has nothing measured: its ringing is trimmed at -40 dB.
  SampleEditSettings lowPass;
  lowPass.effects.lowPassHertz = 200;
  const DecodedAudio silent = renderSound(source, lowPass, 64 << 20, nullptr, std::nullopt);
  EXPECT_EQ(silent.frameCount(), 1000u);
  // The click sits on the last source frame, so the filter's ringing falls after the dry end and
  // lengthens the output.
  const DecodedAudio clicked =
      renderSound(audio(test::clicks(1000, {999}, 1.0f), 1), lowPass, 64 << 20, nullptr, std::nullopt);
  EXPECT_GT(clicked.frameCount(), 1000u);
  EXPECT_EQ(at(clicked, clicked.frameCount() - 1), 0.0f);
}

TEST(OfflineSoundRender, StartShiftAndOutputTrim) {
  const DecodedAudio source = audio(std::vector<float>(100, 0.5f), 1);
  SampleEditSettings edit;
  edit.effects.shiftMilliseconds = 100;
  edit.effects.outputGain = -6000;
  const DecodedAudio out = renderSound(source, edit, 64 << 20, nullptr, std::nullopt);
  // 100 ms at 48 kHz puts 4800 silent frames before the 100 source frames.
  ASSERT_EQ(out.frameCount(), 4900u);
  EXPECT_EQ(at(out, 4799), 0.0f);
  EXPECT_EQ(at(out, 4800), static_cast<float>(std::pow(10.0, -0.3) * 0.5f));
  // Bypassing everything drops the trim, but the start shift stays.
  edit.effects.bypassed = true;
  const DecodedAudio bypassed = renderSound(source, edit, 64 << 20, nullptr, std::nullopt);
  EXPECT_EQ(at(bypassed, 4800), 0.5f);
}

TEST(OfflineSoundRender, EqualizerRendersWithItsTailTrimmedAndRecordsActivity) {
  const DecodedAudio source = audio(test::sine(4800, 48000, 200, 0.5f), 1);
  SampleEditSettings edit;
  edit.equalizer.bands[0] = bell(200, 6000);
  const std::uint64_t tail = edit.equalizer.tailFrames(48000, 1);
  // With a tail of 960 frames or fewer, the length bounds below would leave no room to show that
  // trimming works.
  ASSERT_GT(tail, 960u);
  EqualizerActivity activity;
  const DecodedAudio out = renderSound(source, edit, 64 << 20, nullptr, std::nullopt, &activity);
  EXPECT_GE(out.frameCount(), 4800u + 960u);
  EXPECT_LE(out.frameCount(), 4800u + tail);
  EXPECT_EQ(activity.frames, out.frameCount());
  EXPECT_EQ(at(out, out.frameCount() - 1), 0.0f);
  // +6 dB at 200 Hz.
  float peak = 0;
  // The first half is skipped so that the filter has settled. The rest holds ten periods of 240
  // frames, enough to catch the peak: 0.5 raised by 6 dB is about 0.998.
  for (std::uint64_t i = 2400; i < 4800; ++i)
    peak = std::max(peak, std::fabs(at(out, i)));
  EXPECT_NEAR(peak, 1.0f, 0.05f);
}

TEST(OfflineSoundRender, TailTrimsOnBuffers) {
  // Equalizer tail: ends 20 ms (960 frames) after its last frame above -100 dB.
  std::vector<float> samples(10000, 0.0f);
  samples[0] = 1.0f;
  samples[5000] = 2e-5f;
  samples[6000] = 5e-6f; // below -100 dB of the peak
  const std::uint64_t end = trimEqualizerTail(samples, 1000, 10000, 1, 48000, nullptr);
  // Frame 5000 is the last one loud enough, so the tail ends at 5001 + 960 = 5961.
  EXPECT_EQ(end, 5001u + 960u);
  // The fade starts at full gain, so the last loud frame is unchanged.
  EXPECT_EQ(samples[5000], 2e-5f * (959.0f / 959.0f) * 1.0f);
  // A silent buffer keeps the dry end.
  std::vector<float> silent(100, 0.0f);
  EXPECT_EQ(trimEqualizerTail(silent, 40, 100, 1, 48000, nullptr), 40u);

  // Render tail: 20 ms after the last frame at -40 dB of the peak, faded.
  std::vector<float> render(2 * 5000, 0.0f);
  render[0] = 1.0f;
  // The samples are interleaved, so this is the right side of frame 3000. A loud sample on either
  // side keeps the frame.
  render[2 * 3000 + 1] = 0.02f;
  render[2 * 3100] = 0.005f; // below -40 dB: inside the fade
  render[2 * 4000] = 0.005f; // beyond it: cut
  trimRenderTail(render, 100, 2, 8000);
  ASSERT_EQ(render.size(), 2u * (3001 + 160));
  // The fade covers 160 frames, from gain 1 at frame 3001 to 0 at frame 3160. Frame 3100 is 99
  // steps in, which leaves (159 - 99) / 159, about 0.377.
  EXPECT_EQ(render[2 * 3100], static_cast<float>(0.005f * (60.0 / 159.0)));
  std::vector<float> quiet(2 * 300, 0.0f);
  quiet[0] = 1.0f;
  trimRenderTail(quiet, 100, 2, 8000);
  // Nothing after the dry end is loud enough, so 100 frames of 2 samples remain.
  EXPECT_EQ(quiet.size(), 200u);
}

TEST(OfflineSoundRender, PlanningAndRendererChecks) {
  const DecodedAudio source = audio(std::vector<float>(1000, 0.1f), 1);
  SampleEditSettings edit;
  edit.timePermille = 2000;
  edit.pitchCents = 700;
  edit.fadeIn = 30;
  edit.gain = 3000;
  edit.normalized = true;
  edit.engine = domain::StretchEngine::Signalsmith;
  // The bed leaves out what playback applies live, so these fields must return to their neutral
  // values whatever the edit holds.
  const SampleEditSettings bed = effectsBedSettings(edit);
  EXPECT_EQ(bed.timePermille, 1000);
  EXPECT_EQ(bed.pitchCents, 0);
  EXPECT_EQ(bed.fadeIn, 0u);
  EXPECT_EQ(bed.gain, 0);
  EXPECT_FALSE(bed.normalized);
  EXPECT_EQ(bed.engine, domain::StretchEngine::Orlith);
  EXPECT_EQ(bedFrameCount(source, edit, std::nullopt), 1000u);
  // Unlike the bed, this count includes Time: 1000 * 2000 / 1000 = 2000. Versions 1 and 28 are the
  // ends of the accepted range, and the loop tries the values just outside it.
  EXPECT_EQ(requireRenderer(source, edit, 1, std::nullopt), 2000u);
  EXPECT_EQ(requireRenderer(source, edit, 28, std::nullopt), 2000u);
  for (std::uint32_t version : {0u, 29u})
    EXPECT_TRUE(
        test::throwsExactly<std::invalid_argument>([&] { requireRenderer(source, edit, version, std::nullopt); },
                                                   "Required renderer is unavailable; no compatible fallback exists"));
  // Rendering reads the source frame for frame, so a Time other than 1000
  // (longer or shorter than the buffer it plans) is refused, not rendered.
  EXPECT_THROW(renderSound(source, edit, 1 << 20, nullptr, std::nullopt), std::invalid_argument);

  // Synced delays follow the tempo.
  SampleEditSettings synced;
  synced.effects.delayPercent = 50;
  synced.effects.delaySync = true;
  synced.effects.delayFeedbackPercent = 0;
  // A beat lasts 500 ms at 120 BPM, and the synced delay is half of it. 250 ms plus the 20 ms
  // after the tail's end make 270 ms, or 12960 frames. At 60 BPM the delay doubles, giving 520 ms.
  EXPECT_EQ(renderFrameCount(source, synced, 120.0), 1000u + 48000u * 270 / 1000);
  EXPECT_EQ(renderFrameCount(source, synced, 60.0), 1000u + 48000u * 520 / 1000);

  const DecodedAudio slow = audio(std::vector<float>(100, 0.1f), 1, 7999);
  SampleEditSettings withEffects;
  withEffects.effects.drivePercent = 10;
  EXPECT_TRUE(
      test::throwsExactly<std::invalid_argument>([&] { renderFrameCount(slow, withEffects, std::nullopt); },
                                                 "Sample effects require a sample rate between 8000 and 192000 Hz."));
  SampleEditSettings withEqualizer;
  // Output gain alone turns the equalizer on, even with no band enabled.
  withEqualizer.equalizer.outputGain = 1000;
  EXPECT_TRUE(test::throwsExactly<std::invalid_argument>(
      [&] { renderFrameCount(slow, withEqualizer, std::nullopt); },
      "Sample equalizer requires a sample rate between 8000 and 192000 Hz."));
  // The rate limits belong to the effects and the equalizer, so a plain edit is planned at 7999 Hz
  // too.
  EXPECT_EQ(renderFrameCount(slow, SampleEditSettings{}, std::nullopt), 100u);
}

TEST(OfflineSoundRender, CancellationThrowsAndReturnsTheReservation) {
  const DecodedAudio source = audio(test::noise(48000, 4, 0.5f), 1);
  SampleEditSettings edit;
  edit.effects.reverbPercent = 30;
  // The flag is set before the call, so the outcome doesn't depend on timing.
  std::atomic<bool> cancel{true};
  EXPECT_TRUE(test::throwsExactly<std::runtime_error>(
      [&] { renderSound(source, edit, 64 << 20, &cancel, std::nullopt); }, "Sample preparation cancelled."));
  EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 0u);
  // The effects bed resets the activity record before it starts.
  EqualizerActivity activity;
  activity.count = 5;
  cancel = false;
  // The edit has no equalizer at work, so the zero below comes from the reset and not from a new
  // count.
  renderEffectsBed(source, SampleEditSettings{}, 64 << 20, &cancel, std::nullopt, &activity);
  EXPECT_EQ(activity.count, 0u);
}

} // namespace
} // namespace sorvane::engine
