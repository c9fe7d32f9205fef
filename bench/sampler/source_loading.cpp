// Loading a 10-minute 44.1 kHz stereo WAV as the sampler's source at a
// 48 kHz output, from the request to the installed source (import,
// conversion, the Orlith analysis a new file gets, installation), beside sox
// converting the same file to 48 kHz in the same run; and the resident
// memory the load takes, at its peak and once settled, against the source's
// decoded audio.
#include "bench/support/BenchSupport.h"
#include "bench/support/MessagePump.h"
#include "bench/support/ScriptedOutput.h"
#include "tests/support/FakeAudioDevice.h"
#include "workspace/session/Session.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

using namespace sorvane;

using bench::pumpUntil;

juce::File writeSource(const std::filesystem::path& path, int seconds) {
  const juce::File file(path.string());
  juce::WavAudioFormat wav;
  std::unique_ptr<juce::AudioFormatWriter> writer(
      wav.createWriterFor(new juce::FileOutputStream(file), 44100.0, 2, 16, {}, 0));
  juce::AudioBuffer<float> block(2, 44100);
  for (int s = 0; s < seconds; ++s) {
    for (int i = 0; i < block.getNumSamples(); ++i) {
      const auto t = static_cast<float>(s * 44100 + i);
      block.setSample(0, i, 0.4f * std::sin(0.05f * t) + 0.1f * std::sin(0.0007f * t));
      block.setSample(1, i, 0.4f * std::sin(0.031f * t));
    }
    writer->writeFromAudioSampleBuffer(block, 0, block.getNumSamples());
  }
  return file;
}

} // namespace

int main() {
  juce::ScopedJuceInitialiser_GUI juce;
  prototype::workspace::Session session(nullptr);
  test::FakeAudioDevice device(48000.0);
  if (!bench::startOnScriptedOutput(session, device))
    return 1;
  const int seconds = bench::briefMode() ? 10 : 600;
  const auto file = writeSource(bench::scratchFolder() / "source.wav", seconds);
  const auto converted = bench::scratchFolder() / "converted.wav";

  int installs = 0;
  bool installed = false;
  std::uint64_t decodedBytes = 0;
  prototype::workspace::Session::SamplerSourceHooks hooks;
  hooks.install = [&](const prototype::LoadedSample& sample,
                      const prototype::workspace::Session::SamplerSourceInstall&) {
    ++installs;
    installed = true;
    decodedBytes = sample.audio ? 4 * static_cast<std::uint64_t>(sample.audio->samples().size()) : 0;
  };
  session.samplerSources().setHooks(std::move(hooks));
  juce::String failure;
  session.samplerStatus().setHandler([&](const juce::String& text, bool alert) {
    if (alert)
      failure = text;
  });

  bench::Samples ours, sox, peaks, settled;
  bool peer = true;
  for (const int pass : bench::passes(5)) {
    // The previous source goes first, so that every pass starts from empty.
    session.samplerLoad().reset();
    pumpUntil([&] { return !session.samplerSources().loadInFlight() && !session.samplerStems().lookupRunning(); });
    bench::releaseFreeMemory();
    const std::uint64_t before = bench::residentBytes();
    bench::resetPeakResident();
    installed = false;
    failure.clear();
    const auto start = std::chrono::steady_clock::now();
    session.samplerLoad().load(file, std::nullopt, false, -1, std::nullopt);
    if (!pumpUntil([&] { return installed || failure.isNotEmpty(); }) || !installed) {
      std::fprintf(stderr, "The load failed: %s\n", failure.toRawUTF8());
      return 1;
    }
    ours.add(pass, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    pumpUntil([&] { return !session.samplerSources().loadInFlight() && !session.samplerStems().lookupRunning(); });
    const std::uint64_t peak = bench::peakResidentBytes();
    bench::releaseFreeMemory();
    const std::uint64_t after = bench::residentBytes();
    const auto over = [&](std::uint64_t level) {
      return static_cast<double>(level > before ? level - before : 0) / static_cast<double>(decodedBytes);
    };
    if (decodedBytes > 0) {
      peaks.add(pass, over(peak));
      settled.add(pass, over(after));
    }

    const auto peerSeconds =
        peer ? bench::timeCommand({"sox", file.getFullPathName().toStdString(), "-r", "48000", converted.string()})
             : std::nullopt;
    peer = peerSeconds.has_value();
    if (peerSeconds)
      sox.add(pass, *peerSeconds);
  }
  const double audio = seconds;
  bench::printComparison(
      "sampler source load, 10 min 44.1 kHz stereo WAV to a 48 kHz output (Orlith analysis included)",
      audio / ours.median(), "sox -r 48000", sox.empty() ? std::nullopt : std::optional(audio / sox.median()),
      "x real time");
  std::printf("sampler source load: ours %.3f s, sox %.3f s, ratio %.2f\n", ours.median(), sox.median(),
              sox.empty() ? 0.0 : ours.median() / sox.median());
  bench::printLoad("sampler source load");
  std::printf("sampler source memory: decoded audio %.0f MB; resident at the peak %.2f times it (target at most 2), "
              "settled %.2f times (%s)\n",
              static_cast<double>(decodedBytes) / 1e6, peaks.median(), settled.median(), bench::machineLoad().c_str());
  session.samplerLoad().reset();
  return installs > 0 ? 0 : 1;
}
