/*
 * Sets up a sampler engine without audio hardware and lets a benchmark drive its callback by hand.
 * Rig starts the engine on a stub device, compiles a kit whose layers all share one tone, installs
 * it, and queues the pad triggers and the audition. The order matters: the engine needs the
 * device's rate first, the triggers need the installed kit, and one rendered block has to pass
 * before the voices can be counted. After that, each call of render() advances the engine by one
 * block.
 */
#pragma once

// The callback benchmarks' engine: 64 voices sounding (16 of them pitched
// through the live stretcher) plus a looping audition, 48 kHz stereo,
// 64-frame blocks, playing for a given time.
#include "engine/SamplerAudio.h"
#include "kit/Kit.h"
#include "kit/PadPlaybackSettingsFactory.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

namespace sorvane::bench::callback_rig {

using namespace sorvane;

constexpr std::uint32_t rate = 48000;
// At 48 kHz one block lasts about 1.33 ms, the time a real callback would have.
constexpr int block = 64;

// Puts the low 16 bits of the seed into the first two bytes: 1000 becomes 3 and 232. Seeds that
// differ by a multiple of 65536 would give equal ids; those used here stay below 5064.
template <typename Id> inline Id benchId(std::uint32_t seed) {
  typename Id::Bytes bytes{};
  bytes[0] = static_cast<std::uint8_t>(seed >> 8);
  bytes[1] = static_cast<std::uint8_t>(seed);
  bytes[15] = 0x43;
  return Id(bytes);
}

// Just enough of a device for the engine to take its rate from.
class BenchDevice : public juce::AudioIODevice {
public:
  BenchDevice() : juce::AudioIODevice("Bench", "Bench") {}
  juce::StringArray getOutputChannelNames() override { return {"L", "R"}; }
  juce::StringArray getInputChannelNames() override { return {}; }
  juce::Array<double> getAvailableSampleRates() override { return {48000.0}; }
  juce::Array<int> getAvailableBufferSizes() override { return {block}; }
  int getDefaultBufferSize() override { return block; }
  // In JUCE an empty string from open means success.
  juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
  void close() override {}
  bool isOpen() override { return true; }
  // The callback is ignored, so no audio thread ever runs; blocks are produced only by render().
  void start(juce::AudioIODeviceCallback*) override {}
  void stop() override {}
  bool isPlaying() override { return true; }
  juce::String getLastError() override { return {}; }
  int getCurrentBufferSizeSamples() override { return block; }
  double getCurrentSampleRate() override { return rate; }
  int getCurrentBitDepth() override { return 32; }
  // A bit mask: 3 sets bits 0 and 1, the left and right outputs.
  juce::BigInteger getActiveOutputChannels() const override { return 3; }
  juce::BigInteger getActiveInputChannels() const override { return {}; }
  int getOutputLatencyInSamples() override { return 0; }
  int getInputLatencyInSamples() override { return 0; }
};

inline std::shared_ptr<const engine::DecodedAudio> tone(std::uint64_t frames, double f) {
  std::vector<float> samples(frames * 2);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    samples[2 * i] = static_cast<float>(0.05 * std::sin(2 * std::numbers::pi * f * t));
    // The right channel sounds a fifth higher, so the two channels carry different signals.
    samples[2 * i + 1] = static_cast<float>(0.05 * std::sin(2 * std::numbers::pi * f * 1.5 * t));
  }
  return std::make_shared<const engine::DecodedAudio>(rate, 2, std::move(samples));
}

struct Rig {
  prototype::SamplerAudio audio;
  BenchDevice device;
  std::vector<float> left = std::vector<float>(block), right = std::vector<float>(block);
  std::size_t elastic = 0;

  // Sounds for `seconds`; `stretched` false plays all 64 voices straight.
  Rig(double seconds, bool stretched) {
    audio.audioDeviceAboutToStart(&device);
    // The tone outlasts the requested time by 4 s, so that voices do not run out during a
    // measurement: 10 s gives 672000 frames.
    const auto frames = static_cast<std::uint64_t>((seconds + 4.0) * rate);
    auto sound = tone(frames, 220.0);
    std::vector<domain::PadId> padIds;
    for (std::uint32_t i = 0; i < 128; ++i)
      padIds.push_back(benchId<domain::PadId>(1000 + i));
    domain::Kit kit(benchId<domain::KitId>(1), "Bench", padIds);
    const auto sampleId = benchId<domain::SampleId>(7);
    domain::Sha256Digest digest{};
    digest.fill(0x34);
    // The digest is filler. The size follows from the format: two channels of 4-byte floats make 8
    // bytes a frame. The same sampleId links this source, every layer and the prepared audio
    // below.
    kit.addSource(domain::SampleSource(
        sampleId,
        domain::SourceIdentity(
            digest, frames * 8,
            domain::AudioFingerprint("sorvane.ieee754-f32le-interleaved", 1, digest, rate, 2, frames)),
        domain::OriginalSamplePath("/bench/tone.wav", domain::SamplePathSyntax::native, std::nullopt), std::nullopt,
        {}));
    for (std::uint32_t p = 0; p < 64; ++p) {
      // Made anew for each pad, so the pitch set for pads 48 to 63 does not reach the others. 300
      // cents is three semitones up.
      domain::SampleEditSettings edit;
      edit.engine = domain::StretchEngine::Signalsmith;
      if (p >= 48 && stretched)
        edit.pitchCents = 300;
      kit.setPadPlayback(p, domain::makePadPlaybackSettings(16, 0, 0, 20, 0, 0, 0, 100));
      kit.addLayer(p, domain::Layer(benchId<domain::LayerId>(5000 + p), sampleId, edit));
    }
    std::vector<engine::PreparedSample> prepared;
    // The tone is already at the engine's rate, and all 64 layers use this one prepared sample.
    prepared.emplace_back(sampleId, sound, rate, engine::SampleConversionLimits{});
    auto snapshot = engine::PlaybackSnapshot::compile(kit, prepared, rate, engine::RendererIdentity::current(), {});
    if (!audio.installPlaybackSnapshot(snapshot))
      std::fprintf(stderr, "could not install the bench kit\n");
    // Being looped, the 4 s audition tone need not grow with the requested time.
    audio.startEditPreview(tone(rate * 4, 440.0), audio.auditionGeneration(), 0, 0, true, nullptr);
    for (std::size_t p = 0; p < 64; ++p)
      audio.queuePadTrigger(p, 0.8f, {}, 0.0, false);
    // The triggers are only queued until a callback takes them, so this first block starts the
    // voices.
    render();
    const auto* kernel = audio.kernel();
    // Each comparison adds 0 or 1. The total shows whether the stretcher is really in use: 16 is
    // expected when `stretched` is true.
    for (std::size_t v = 0; v < engine::PlaybackKernel::maxVoices; ++v)
      elastic += kernel->voice(v).audio != nullptr && kernel->voice(v).elastic != nullptr;
  }

  void render() {
    // Output only: no inputs are passed, and both buffers hold exactly one block. 750 calls make
    // one second of sound.
    float* outputs[] = {left.data(), right.data()};
    audio.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, block, {});
  }
};

} // namespace sorvane::bench::callback_rig
