// The sampler's output refresh of a 10-minute stereo source from 44.1 to
// 48 kHz: from the device change to the view holding the converted audio,
// through the workspace's heartbeat step and its pool, beside
// `sox in.wav -r 48000 out.wav` on the same source in the same run.
#include "bench/support/BenchSupport.h"
#include "bench/support/MessagePump.h"
#include "tests/support/FakeAudioDevice.h"
#include "tests/support/KitBuilders.h"
#include "workspace/session/Session.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>

namespace {

using namespace sorvane;

using bench::pumpUntil;

std::vector<float> music(std::uint64_t frames) {
  std::vector<float> samples(frames * 2);
  for (std::uint64_t f = 0; f < frames; ++f) {
    samples[2 * f] = 0.4f * std::sin(0.031f * static_cast<float>(f)) + 0.1f * std::sin(0.0017f * static_cast<float>(f));
    samples[2 * f + 1] = 0.4f * std::sin(0.023f * static_cast<float>(f));
  }
  return samples;
}

juce::File writeWav(const std::filesystem::path& path, const std::vector<float>& samples, std::uint64_t frames) {
  const juce::File file(path.string());
  juce::AudioBuffer<float> buffer(2, static_cast<int>(frames));
  for (std::uint64_t f = 0; f < frames; ++f)
    for (int ch = 0; ch < 2; ++ch)
      buffer.setSample(ch, static_cast<int>(f), samples[2 * f + static_cast<std::size_t>(ch)]);
  juce::WavAudioFormat wav;
  std::unique_ptr<juce::AudioFormatWriter> writer(
      wav.createWriterFor(new juce::FileOutputStream(file), 44100.0, 2, 16, {}, 0));
  writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
  return file;
}

} // namespace

int main() {
  juce::ScopedJuceInitialiser_GUI juce;
  const double seconds = bench::briefMode() ? 20.0 : 600.0;
  const auto frames = static_cast<std::uint64_t>(seconds * 44100.0);
  auto samples = music(frames);
  const auto input = writeWav(bench::scratchFolder() / "source.wav", samples, frames);
  const auto audio = std::make_shared<const engine::DecodedAudio>(44100, 2, std::move(samples));
  const auto source = test::testSource(3, frames);
  const prototype::LoadedSample loaded{source, audio, "source", input, std::nullopt, {}, nullptr, {}};

  prototype::workspace::Session session(nullptr);
  std::shared_ptr<const engine::DecodedAudio> playback = audio;
  session.samplerSources().replaceSource(loaded);
  prototype::workspace::SamplerOutputRefreshPart::Hooks viewOutput;
  viewOutput.read = [&] {
    prototype::workspace::SamplerOutputRefreshPart::View view;
    view.source = loaded;
    view.playback = playback;
    return view;
  };
  viewOutput.install = [&](auto converted, auto, auto, const juce::String&) {
    playback = std::move(converted);
    return true;
  };
  session.samplerOutput().setHooks(std::move(viewOutput));
  std::unique_ptr<test::FakeAudioDevice> device;
  const auto startDevice = [&](double rate) {
    device = std::make_unique<test::FakeAudioDevice>(rate);
    session.engineAudio().audioDeviceAboutToStart(device.get());
  };
  const auto heartbeat = [&] {
    session.samplerOutput().refresh();
    session.followOutputRate();
  };
  startDevice(44100.0);
  if (!pumpUntil([&] {
        heartbeat();
        return session.outputCurrent() && !session.preparations().inFlight();
      })) {
    std::fprintf(stderr, "The engine did not get ready for the scripted output.\n");
    return 1;
  }

  bench::Samples ours, peer;
  const auto output = bench::scratchFolder() / "sox.wav";
  for (const int pass : bench::passes(3)) {
    playback = audio;
    const double start = bench::wallSeconds();
    startDevice(48000.0);
    if (!pumpUntil([&] {
          heartbeat();
          return playback->sampleRate() == 48000;
        })) {
      std::fprintf(stderr, "The refresh did not finish.\n");
      return 1;
    }
    ours.add(pass, seconds / (bench::wallSeconds() - start));
    if (const auto soxSeconds =
            bench::timeCommand({"sox", input.getFullPathName().toStdString(), "-r", "48000", output.string()}))
      peer.add(pass, seconds / *soxSeconds);
    startDevice(44100.0);
    pumpUntil([&] {
      heartbeat();
      return session.outputCurrent() && !session.preparations().inFlight();
    });
  }
  bench::printComparison("sampler output refresh, " + std::to_string(static_cast<int>(seconds)) +
                             " s stereo source 44.1 to 48 kHz",
                         ours.median(), "sox -r 48000", peer.medianIfAny(), "x real time");
  return 0;
}
