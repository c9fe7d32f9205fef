#pragma once

// Shared set-up of the audio engine tests: kits of constant-valued sounds
// compiled at a rate, and an engine started on a scripted device.

#include "engine/SamplerAudio.h"
#include "kit/PadPlaybackSettingsFactory.h"
#include "tests/support/FakeAudioDevice.h"
#include "tests/support/KitBuilders.h"

#include <memory>
#include <vector>

namespace sorvane::test {

inline domain::SampleSource engineSourceAt(std::uint32_t seed, std::uint64_t frames, std::uint32_t rate,
                                           std::uint16_t channels) {
  domain::AudioFingerprint fp("sorvane.ieee754-f32le-interleaved", 1, testDigest(0xaa), rate, channels, frames);
  return domain::SampleSource(testId<domain::SampleId>(seed),
                              domain::SourceIdentity(testDigest(0x11), 1000 + frames, fp), testPath(), std::nullopt,
                              {});
}

// A kit of mono sounds, compiled at the kit's rate.
struct EngineKit {
  std::uint32_t rate;
  domain::Kit kit = testKit();
  std::vector<engine::PreparedSample> prepared;
  std::uint32_t nextLayer = 100;

  explicit EngineKit(std::uint32_t r = 48000) : rate(r) {}

  void sound(std::uint32_t seed, std::vector<float> samples, std::uint16_t channels = 1) {
    const std::uint64_t frames = samples.size() / channels;
    kit.addSource(engineSourceAt(seed, frames, rate, channels));
    prepared.emplace_back(testId<domain::SampleId>(seed),
                          std::make_shared<const engine::DecodedAudio>(rate, channels, std::move(samples)), rate,
                          engine::SampleConversionLimits{});
  }
  void constant(std::uint32_t seed, std::uint64_t frames, float value) {
    sound(seed, std::vector<float>(frames, value));
  }
  void layer(std::size_t pad, std::uint32_t seed) {
    domain::SampleEditSettings edit;
    edit.engine = domain::StretchEngine::Signalsmith;
    kit.addLayer(pad, testLayer(nextLayer++, seed, edit));
  }
  void mode(std::size_t pad, std::uint8_t m) {
    kit.setPadPlayback(pad, domain::makePadPlaybackSettings(16, 0, m, 5, 0, 0, 0, 100));
  }
  std::unique_ptr<const engine::PlaybackSnapshot> compile() const {
    return engine::PlaybackSnapshot::compile(kit, prepared, rate, engine::RendererIdentity::current(), {});
  }
};

// An engine started on a scripted device, rendered by direct callbacks.
struct EngineRig {
  prototype::SamplerAudio audio;
  FakeAudioDevice device;

  explicit EngineRig(double rate = 48000.0, int outputs = 2) : device(rate, 256, outputs) {
    audio.audioDeviceAboutToStart(&device);
  }

  bool install(const EngineKit& kit) {
    auto snapshot = kit.compile();
    return audio.installPlaybackSnapshot(snapshot);
  }

  // One callback of `frames` frames over `outputs` channels (null entries
  // for channels listed in `missing`).
  std::vector<std::vector<float>> render(int frames, int outputs = 2) {
    std::vector<std::vector<float>> channels(static_cast<std::size_t>(outputs),
                                             std::vector<float>(static_cast<std::size_t>(frames), 9.0f));
    std::vector<float*> pointers;
    for (auto& c : channels)
      pointers.push_back(c.data());
    audio.audioDeviceIOCallbackWithContext(nullptr, 0, pointers.data(), outputs, frames, {});
    return channels;
  }

  // Lets the master level settle at `level`.
  void settle(float level) {
    audio.setMasterLevel(level);
    render(512);
  }
};

} // namespace sorvane::test
