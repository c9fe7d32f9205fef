#pragma once

// Shared set-up of the plug-in tests: the processor built directly (no
// wrapper), kits of constant-valued sounds given as pad samples, and blocks
// rendered under the callback lock as the wrapper does.

#include "app/ui/PreferenceFiles.h"
#include "kit/PadPlaybackSettingsFactory.h"
#include "plugin/PluginProcessor.h"
#include "tests/support/KitBuilders.h"
#include "tests/support/TestEnvironment.h"

#include <memory>
#include <vector>

namespace sorvane::test {

inline juce::File emptyStartPreference() {
  const juce::File file(juce::String((testRoot() / "startup-empty.xml").string()));
  if (!file.existsAsFile())
    ui::saveStartupPreference(true, file);
  return file;
}

inline domain::SampleSource pluginSource(std::uint32_t seed, std::uint64_t frames, std::uint32_t rate) {
  domain::AudioFingerprint fp("sorvane.ieee754-f32le-interleaved", 1, testDigest(0xaa), rate, 1, frames);
  return domain::SampleSource(testId<domain::SampleId>(seed),
                              domain::SourceIdentity(testDigest(0x11), 1000 + frames, fp), testPath(), std::nullopt,
                              {});
}

// A project of mono constant sounds with their decoded pad samples.
struct PluginKit {
  domain::Kit kit = testKit();
  plugin::HostPadSamples samples;
  std::optional<state::ControllerProfileBinding> binding;
  domain::PadAddress selected{0, 0};
  std::uint32_t nextLayer = 100;

  // Pad `pad` plays `frames` of `value` (mode 0 one-shot, 1 Hold).
  void constant(std::size_t pad, std::uint32_t seed, std::uint64_t frames, float value, std::uint8_t mode = 0,
                std::uint32_t rate = 48000) {
    const auto source = pluginSource(seed, frames, rate);
    kit.addSource(source);
    kit.addLayer(pad, testLayer(nextLayer++, seed));
    kit.setPadPlayback(pad, domain::makePadPlaybackSettings(16, 0, mode, 5, 0, 0, 0, 100));
    samples[pad] = prototype::LoadedSample{
        source, std::make_shared<const engine::DecodedAudio>(rate, 1, std::vector<float>(frames, value)),
        {},     {},
        {},     {},
        {},     {}};
  }
  state::ProjectState project() const {
    return state::ProjectState{kit, binding, engine::RendererIdentity::current(), selected};
  }
};

struct PluginRig {
  std::unique_ptr<plugin::PluginProcessor> owned =
      std::make_unique<plugin::PluginProcessor>(juce::File(), emptyStartPreference());
  plugin::PluginProcessor& processor = *owned;

  void install(const PluginKit& kit, double rate = 48000.0) {
    auto samples = kit.samples;
    auto project = kit.project();
    auto playback = processor.prepareForHost(project, samples, 0);
    processor.installProject({project, 1.0f, false}, samples, std::move(playback), true, false);
    processor.prepareToPlay(rate, 512);
  }

  juce::AudioBuffer<float> render(int frames, juce::MidiBuffer midi = {}, int channels = 2) {
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
      juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 9.0f, frames);
    const juce::ScopedLock lock(processor.getCallbackLock());
    processor.processBlock(buffer, midi);
    return buffer;
  }
};

inline juce::MidiBuffer notes(std::initializer_list<std::pair<int, juce::MidiMessage>> events) {
  juce::MidiBuffer midi;
  for (const auto& [at, message] : events)
    midi.addEvent(message, at);
  return midi;
}

// Appends an event after the buffer's last one whatever its position, as a
// host's buffer may hold them (adding through the buffer sorts them).
inline void appendUnsorted(juce::MidiBuffer& midi, const juce::MidiMessage& message, int at) {
  const auto size = static_cast<std::uint16_t>(message.getRawDataSize());
  const auto* position = reinterpret_cast<const juce::uint8*>(&at);
  midi.data.addArray(position, static_cast<int>(sizeof(at)));
  midi.data.addArray(reinterpret_cast<const juce::uint8*>(&size), 2);
  midi.data.addArray(message.getRawData(), message.getRawDataSize());
}

inline juce::MidiMessage on(int note, int channel = 1, std::uint8_t velocity = 127) {
  return juce::MidiMessage::noteOn(channel, note, velocity);
}
inline juce::MidiMessage off(int note, int channel = 1) {
  return juce::MidiMessage::noteOff(channel, note);
}
inline juce::MidiMessage cc(int number, int value, int channel = 1) {
  return juce::MidiMessage::controllerEvent(channel, number, value);
}

// The largest magnitude of either channel over [from, to).
inline float level(const juce::AudioBuffer<float>& b, int from, int to) {
  float peak = 0.0f;
  for (int c = 0; c < b.getNumChannels(); ++c)
    peak = std::max(peak, b.getMagnitude(c, from, to - from));
  return peak;
}

} // namespace sorvane::test
