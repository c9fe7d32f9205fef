#include "decoding/FactoryKits.h"
#include "engine/PlaybackSnapshot.h"
#include "engine/SamplerAudio.h"
#include "tests/support/FakeAudioDevice.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace sorvane::test {
namespace {

constexpr std::uint32_t rate = 48000;
constexpr int block = 256;

// A factory kit on the engine at its defaults (master 80 %, Warm off), played
// by direct callbacks.
class FactoryKitOnTheEngine {
public:
  FactoryKitOnTheEngine(std::size_t kit, const juce::File& folder) : device(rate, block, 2) {
    const auto content = prototype::loadFactoryKitContent(kit, folder, 1ull << 32);
    std::vector<engine::PreparedSample> prepared;
    for (std::size_t pad = 0; pad < 16; ++pad) {
      const auto& sample = content.padSamples[pad];
      if (!sample)
        throw std::runtime_error("a factory pad is empty");
      prepared.emplace_back(sample->source.id(), sample->audio, rate, engine::SampleConversionLimits{});
      longest = std::max<std::size_t>(longest, sample->audio->frameCount());
    }
    audio.audioDeviceAboutToStart(&device);
    auto snapshot =
        engine::PlaybackSnapshot::compile(content.state.kit, prepared, rate, engine::RendererIdentity::current(), {});
    if (!audio.installPlaybackSnapshot(snapshot))
      throw std::runtime_error("the kit did not install");
    render(4 * block); // the master level settles
  }

  // Both channels of the pads struck together, interleaved, until they end.
  std::vector<float> chord(std::initializer_list<std::size_t> pads) {
    for (const auto pad : pads)
      audio.queuePadTrigger(pad, 1.0f, prototype::TriggerOwner{}, 0.0, false);
    const auto out = render(longest + 4 * block);
    audio.stopAllSounds();
    render(8 * block);
    return out;
  }

private:
  std::vector<float> render(std::size_t frames) {
    std::vector<float> out;
    out.reserve(frames * 2);
    std::array<std::vector<float>, 2> channels{std::vector<float>(block), std::vector<float>(block)};
    float* pointers[2] = {channels[0].data(), channels[1].data()};
    for (std::size_t done = 0; done < frames; done += block) {
      audio.audioDeviceIOCallbackWithContext(nullptr, 0, pointers, 2, block, {});
      for (int i = 0; i < block; ++i) {
        out.push_back(channels[0][(std::size_t)i]);
        out.push_back(channels[1][(std::size_t)i]);
      }
    }
    return out;
  }

  FakeAudioDevice device;
  prototype::SamplerAudio audio;
  std::size_t longest = 0;
};

float peakOf(const std::vector<float>& samples) {
  float peak = 0.0f;
  for (const float s : samples)
    peak = std::max(peak, std::abs(s));
  return peak;
}

// Every factory kit's loudest chord of three pads, found from the pads heard
// one by one and then struck together, stays below full scale at the
// defaults; kick, snare and closed hat as well.
TEST(FactoryKitHeadroom, TheLoudestThreePadChordOfEveryKitStaysBelowFullScale) {
  TempFolder temp;
  const juce::File folder((temp / "factory").string());
  for (std::size_t kit = 0; kit < 6; ++kit) {
    SCOPED_TRACE(prototype::factoryKits()[kit].name);
    FactoryKitOnTheEngine engine(kit, folder);
    std::vector<std::vector<float>> alone;
    for (std::size_t pad = 0; pad < 16; ++pad)
      alone.push_back(engine.chord({pad}));

    // With Warm off the mix is a sum, so the pads heard alone find the chord
    // whose peak is highest.
    std::array<std::size_t, 3> loudest{};
    float loudestSum = 0.0f;
    for (std::size_t a = 0; a < 16; ++a)
      for (std::size_t b = a + 1; b < 16; ++b)
        for (std::size_t c = b + 1; c < 16; ++c) {
          float peak = 0.0f;
          for (std::size_t i = 0; i < alone[a].size(); ++i)
            peak = std::max(peak, std::abs(alone[a][i] + alone[b][i] + alone[c][i]));
          if (peak > loudestSum) {
            loudestSum = peak;
            loudest = {a, b, c};
          }
        }
    const float chordPeak = peakOf(engine.chord({loudest[0], loudest[1], loudest[2]}));
    const float drums = peakOf(engine.chord({0, 1, 4}));
    EXPECT_NEAR(chordPeak, loudestSum, 1.0e-3f);
    EXPECT_LT(chordPeak, 1.0f) << "pads " << loudest[0] + 1 << ", " << loudest[1] + 1 << " and " << loudest[2] + 1
                               << " peak at " << 20.0 * std::log10(chordPeak) << " dBFS";
    EXPECT_LT(drums, 1.0f);
    // Loud enough to play: a pad alone still peaks near -14 dBFS (-12 dBFS
    // through the 80 % master).
    EXPECT_GT(peakOf(alone[0]), 0.15f);
  }
}

} // namespace
} // namespace sorvane::test
