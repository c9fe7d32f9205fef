#include "tests/engine/SamplerAudioFixture.h"
#include "tests/support/RealtimeWatch.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

// A prepared start for the pad's layers, made off the audio thread as the
// workspace makes it.
std::unique_ptr<engine::LiveElasticStart> primedStart(prototype::SamplerAudio& audio, std::size_t pad,
                                                      std::int32_t pitch, std::uint16_t speed) {
  const auto states = audio.padLayerStates(pad);
  auto start = std::make_unique<engine::LiveElasticStart>();
  start->layerCount = states.count;
  start->sampleRate = states.sampleRate;
  start->pitch = pitch;
  start->speed = speed;
  for (std::size_t l = 0; l < states.count; ++l) {
    const auto& s = states.layers[l];
    start->layers[l] = s;
    start->engines[l] =
        std::make_unique<engine::ElasticPlayback>(states.sampleRate, static_cast<domain::StretchEngine>(s.engineKind));
    start->engines[l]->start(*s.audio, static_cast<std::uint64_t>(s.regionStart), s.regionLength, s.reverse,
                             pitch / 100.0, speed / 1000.0, 0.0, s.orlithSource.get());
  }
  return start;
}

// The device's callbacks, each watched for allocations and locks; the
// buffers are made beforehand.
struct WatchedCallbacks {
  prototype::SamplerAudio& audio;
  std::vector<float> left = std::vector<float>(256), right = std::vector<float>(256);
  float* outputs[2] = {left.data(), right.data()};

  void run(int blocks) {
    for (int b = 0; b < blocks; ++b) {
      RealtimeRegion region("the audio callback with live previews");
      audio.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, {});
    }
  }
};

TEST(SamplerAudioRealtime, LivePreviewsNeitherAllocateNorLockInTheCallback) {
  for (const auto engine : {domain::StretchEngine::Signalsmith, domain::StretchEngine::Orlith}) {
    SCOPED_TRACE(static_cast<int>(engine));
    EngineRig rig;
    EngineKit kit;
    kit.sound(1, sine(96000, 48000.0, 220.0));
    for (std::size_t pad = 0; pad < 3; ++pad) {
      domain::SampleEditSettings edit;
      edit.engine = engine;
      edit.pitchCents = pad == 1 ? 400 : 0;
      kit.kit.addLayer(pad, testLayer(kit.nextLayer++, 1, edit));
    }
    ASSERT_TRUE(rig.install(kit));
    WatchedCallbacks callbacks{rig.audio};
    callbacks.run(1); // the audio thread takes the kit

    // Live starts installed for pad 0, a live equalizer attaching on pad 2.
    ASSERT_TRUE(rig.audio.setPadElasticOverride(0, -700, 1300));
    ASSERT_TRUE(
        rig.audio.installLiveElasticStarts(0, primedStart(rig.audio, 0, -700, 1300), rig.audio.auditionGeneration()));
    domain::SampleEqualizerSettings quieter;
    quieter.outputGain = -6000;
    rig.audio.queuePadTrigger(2, 1.0f, {}, 0.0, false);
    callbacks.run(2);
    ASSERT_TRUE(rig.audio.setLiveSampleState(2, quieter));
    callbacks.run(2);

    // Hits from the start, at 0.5 and at 0.25 under an override.
    rig.audio.queuePadTrigger(0, 1.0f, {}, 0.0, false);
    rig.audio.queuePadTrigger(0, 1.0f, {}, 0.5, false);
    rig.audio.queuePadTrigger(1, 1.0f, {}, 0.25, false);
    callbacks.run(4);
    // The override changes while the voices sound.
    ASSERT_TRUE(rig.audio.setPadElasticOverride(1, 300, 800));
    ASSERT_TRUE(rig.audio.setPadElasticOverride(0, 200, 700));
    rig.audio.queuePadTrigger(1, 1.0f, {}, 0.5, false);
    callbacks.run(8);

    // An equalizer listen, then its sound swapped for another range.
    auto listened = std::make_shared<const engine::DecodedAudio>(48000, 2, std::vector<float>(96000, 0.25f));
    auto swapped = std::make_shared<const engine::DecodedAudio>(48000, 2, std::vector<float>(48000, 0.125f));
    ASSERT_TRUE(rig.audio.startEditPreview(listened, rig.audio.auditionGeneration(), 0, 48000, true, nullptr));
    callbacks.run(2);
    ASSERT_TRUE(rig.audio.startEqualizerListen(
        listened, std::make_unique<engine::LiveEqualizer>(engine::makeLiveEqualizer(quieter, 48000, 2, 0.0)), true));
    callbacks.run(4);
    ASSERT_TRUE(rig.audio.swapAuditionAudio(listened, swapped, rig.audio.auditionGeneration(), true));
    callbacks.run(4);
    EXPECT_TRUE(rig.audio.stopEqualizerListen(swapped));
    callbacks.run(2);
  }
}

} // namespace
} // namespace sorvane::test
