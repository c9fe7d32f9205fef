/*
 * Checks that a sound bounced with changed pitch or time for a given output rate matches what a
 * pad plays at that rate. A synthetic stereo sound takes two paths: the offline bounce, and a live
 * engine rig that triggers the pad and collects rendered blocks. The left channels are then
 * compared by correlation, so the two need not agree sample for sample. A second test pins the
 * cases where the output rate must make no difference, and there it asks for identical samples.
 */
#include "engine/SampleRateConversion.h"
#include "engine/SoundBounce.h"
#include "tests/engine/SamplerAudioFixture.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace sorvane::test {
namespace {

// Two partials under a decaying envelope, a different phase on each channel.
std::shared_ptr<const engine::DecodedAudio> twoPartials(std::uint32_t rate, std::uint64_t frames) {
  // Samples are interleaved, so frame i occupies indices 2i and 2i + 1. The 96-frame ramp starts
  // both channels from zero despite their phases, and the partials sum to at most 0.65, well
  // inside full scale.
  std::vector<float> samples(frames * 2);
  for (std::uint64_t i = 0; i < frames; ++i)
    for (int c = 0; c < 2; ++c) {
      const double t = static_cast<double>(i) / rate;
      const double envelope = std::min(1.0, static_cast<double>(i) / 96.0) * std::exp(-3.0 * t);
      samples[i * 2 + static_cast<std::size_t>(c)] = static_cast<float>(
          envelope * (0.45 * std::sin(2.0 * M_PI * 330.0 * t + c) + 0.2 * std::sin(2.0 * M_PI * 1210.0 * t)));
    }
  return std::make_shared<const engine::DecodedAudio>(rate, 2, std::move(samples));
}

// The left channel of what pad 1 plays on a 48 kHz output from its trigger on.
std::vector<float> played(const std::shared_ptr<const engine::DecodedAudio>& source,
                          const domain::SampleEditSettings& edit, std::size_t frames) {
  EngineKit kit;
  kit.kit.addSource(engineSourceAt(1, source->frameCount(), source->sampleRate(), 2));
  // Source, prepared audio and layer are joined by the sample id 1. The audio is prepared for
  // 48000, the rate the bounce is asked for.
  kit.prepared.emplace_back(testId<domain::SampleId>(1), source, 48000, engine::SampleConversionLimits{});
  kit.kit.addLayer(0, testLayer(kit.nextLayer++, 1, edit));
  EngineRig rig;
  EXPECT_TRUE(rig.install(kit));
  rig.settle(1.0f);
  rig.audio.queuePadTrigger(0, 1.0f, {}, 0.0, false);
  std::vector<float> left;
  // Blocks are taken whole, so the result can run past the request: asking for 1000 frames returns
  // 1024.
  while (left.size() < frames) {
    const auto out = rig.render(256);
    left.insert(left.end(), out[0].begin(), out[0].end());
  }
  return left;
}

std::vector<float> leftOf(const engine::DecodedAudio& audio) {
  std::vector<float> left(audio.frameCount());
  for (std::size_t i = 0; i < left.size(); ++i)
    left[i] = audio.samples()[i * audio.channelCount()];
  return left;
}

TEST(SoundBounceAsPlayed, PitchAndTimeRenderAtTheOutputRateAsThePadPlaysThem) {
  struct Case {
    std::uint32_t sourceRate;
    std::int32_t cents;
    std::uint16_t time;
    bool effects;
  };
  const Case cases[] = {{44100, 1200, 1000, false}, {44100, -700, 1000, false}, {44100, 0, 1500, false},
                        {44100, 1200, 1000, true},  {48000, 1200, 1000, false}, {44100, 0, 1000, false}};
  for (const auto engine : {domain::StretchEngine::Orlith, domain::StretchEngine::Signalsmith})
    for (const auto& c : cases) {
      const auto name = "engine " + std::to_string(static_cast<int>(engine)) + ", " + std::to_string(c.sourceRate) +
                        " Hz, " + std::to_string(c.cents) + " cents, Time " + std::to_string(c.time) +
                        (c.effects ? ", drive" : "");
      SCOPED_TRACE(name);
      const auto source = twoPartials(c.sourceRate, c.sourceRate / 2);
      domain::SampleEditSettings edit;
      edit.engine = engine;
      edit.pitchCents = c.cents;
      edit.timePermille = c.time;
      edit.trimStart = 300;
      edit.fadeIn = 200; // longer than the click guard a trimmed start gets
      edit.fadeOut = 2000;
      if (c.effects)
        edit.effects.drivePercent = 40;
      edit.validateForSource(source->frameCount());
      const auto bounced = engine::bounceAsPlayedAt(source, edit, 48000, 1ULL << 30, 28, nullptr, std::nullopt);
      // Pitch 0 with Time 1000 is the neutral setting. Such a bounce keeps the source rate, 44100
      // here, so it cannot be compared directly with 48 kHz output and the loop moves on after the
      // length check.
      const bool elastic = c.cents != 0 || c.time != 1000;
      EXPECT_EQ(bounced.sampleRate(), elastic ? 48000u : c.sourceRate);
      EXPECT_EQ(bounced.frameCount(), engine::playedFrameCount(*source, edit, 48000, 28, std::nullopt));
      if (!elastic)
        continue;
      const auto sound = leftOf(bounced);
      // The 1024 extra frames keep the sound's tail in the output even when playback starts a
      // little late.
      const auto output = played(source, edit, sound.size() + 1024);
      EXPECT_GT(bestCorrelation(sound, output), 0.99999);
    }
}

TEST(SoundBounceAsPlayed, WithoutAnOutputRateOrAtTheSourceRateItIsTheBounce) {
  const auto source = twoPartials(44100, 8000);
  domain::SampleEditSettings edit;
  edit.pitchCents = 1200;
  const auto plain = engine::bounceLivePitchTime(*source, edit, 1ULL << 30, 28, nullptr, std::nullopt);
  for (const std::uint32_t rate : {0u, 44100u}) {
    const auto bounced = engine::bounceAsPlayedAt(source, edit, rate, 1ULL << 30, 28, nullptr, std::nullopt);
    EXPECT_EQ(bounced.sampleRate(), 44100u);
    // The four-iterator std::equal also fails when the lengths differ.
    EXPECT_TRUE(
        std::equal(plain.samples().begin(), plain.samples().end(), bounced.samples().begin(), bounced.samples().end()));
  }
}

} // namespace
} // namespace sorvane::test
