// Saving and opening a project of 128 pads, each with its own 2 s stereo
// 48 kHz 24-bit WAV. The save encodes, writes, reads back and verifies the
// project file; the open runs the workspace's own open job (read, verify and
// decode every sound file, prepare the kit for a 48 kHz output, compile its
// playback and draw its pads) and activates the kit on a scripted output,
// beside `sha256sum` of the same files followed by an `ffmpeg` decode of them
// to nowhere, in the same run. Then the resident memory of kits of 128
// ten-second stereo pads at 48 and at 44.1 kHz opened on the same output, at
// its peak and once settled, against the sum of their decoded sounds.
#include "bench/support/BenchSignals.h"
#include "bench/support/BenchSupport.h"
#include "decoding/ProjectSampleRestore.h"
#include "decoding/SampleImport.h"
#include "kit/ProjectFile.h"
#include "platform/Random.h"
#include "tests/support/FakeAudioDevice.h"
#include "workspace/session/ProjectDocument.h"
#include "workspace/session/Session.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using namespace sorvane;
namespace fs = std::filesystem;

constexpr int padTotal = 128;

std::uint64_t framesPerSample() {
  return bench::briefMode() ? 4800 : 96000;
}

struct Project {
  std::vector<fs::path> samples;
  state::ProjectState state;
  juce::File file;
};

Project makeProject(const std::string& name, std::uint64_t frames, std::uint32_t rate, bench::PcmEncoding encoding) {
  const auto folder = bench::scratchFolder() / name;
  fs::create_directories(folder / "samples");
  {
    domain::Kit kit(domain::KitId(platform::randomUuidBytes()), "Bench", [] {
      std::vector<domain::PadId> ids;
      for (int i = 0; i < padTotal; ++i)
        ids.emplace_back(platform::randomUuidBytes());
      return ids;
    }());
    std::vector<fs::path> samples;
    for (int i = 0; i < padTotal; ++i) {
      const auto path = folder / "samples" / ("pad " + std::to_string(i + 1) + ".wav");
      bench::writeWavSignal(path, frames, rate, encoding,
                            {.lowHz = 60.0 + 3 * i,
                             .channelSpreadHz = 20.0,
                             .highLevel = 0.05,
                             .noiseLevel = 0.05,
                             .seed = static_cast<std::uint32_t>(i) * 2654435761u + 7});
      const auto sample = prototype::importSampleSource(juce::File(path.string()), 1ull << 32, 1ull << 32, {}, {},
                                                        prototype::SampleLoadPurpose::Restore);
      kit.importLayer(static_cast<std::size_t>(i),
                      domain::Layer(domain::LayerId(platform::randomUuidBytes()), sample.source.id(), {}),
                      sample.source);
      samples.push_back(path);
    }
    return Project{samples,
                   state::ProjectState{std::move(kit), std::nullopt, engine::RendererIdentity::current(), {0, 0}},
                   juce::File((folder / "Bench.sorvane").string())};
  }
}

const Project& project() {
  static const Project made = makeProject("project", framesPerSample(), 48000, bench::PcmEncoding::Int24);
  return made;
}

double saveOnce() {
  const auto start = std::chrono::steady_clock::now();
  state::writeProjectFile(project().file, project().state, juce::File());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The session that opens the project, on a 48 kHz output; main makes it.
prototype::workspace::Session* opener = nullptr;

double openOnce(const Project& which = project(), std::uint64_t* decodedBytes = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  const auto opened = prototype::workspace::runProjectOpen(opener->document().captureProjectOpen(which.file, {}));
  if (opened.error.isNotEmpty() || opened.prepared == nullptr)
    throw std::runtime_error("the open failed: " + opened.error.toStdString());
  opener->document().installOpenedProject(opened, {});
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (decodedBytes != nullptr) {
    *decodedBytes = 0;
    for (const auto& sample : opened.state->samples)
      if (sample && sample->audio)
        *decodedBytes += 4 * static_cast<std::uint64_t>(sample->audio->samples().size());
  }
  if (!opener->engineOutputReady() || !opener->preparedAudio().pads()[padTotal - 1])
    throw std::runtime_error("the opened kit is not active");
  return seconds;
}

std::optional<double> peerOnce() {
  std::vector<std::string> hash{"sha256sum"};
  const auto list = bench::scratchFolder() / "concat.txt";
  {
    std::ofstream out(list);
    for (const auto& path : project().samples) {
      hash.push_back(path.string());
      out << "file '" << path.string() << "'\n";
    }
  }
  const auto hashed = bench::timeCommand(hash);
  const auto decoded = bench::timeCommand(
      {"ffmpeg", "-v", "error", "-nostdin", "-f", "concat", "-safe", "0", "-i", list.string(), "-f", "null", "-"});
  if (!hashed || !decoded)
    return std::nullopt;
  return *hashed + *decoded;
}

void BM_SaveProject(benchmark::State& state) {
  project();
  for (auto _ : state)
    state.SetIterationTime(saveOnce());
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_OpenProject(benchmark::State& state) {
  project();
  saveOnce();
  for (auto _ : state)
    state.SetIterationTime(openOnce());
}
BENCHMARK(BM_OpenProject)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Each pass opens a kit of 128 ten-second stereo pads at `rate` after a new
// empty project has let the last one go.
void printKitMemory(std::uint32_t rate, const char* rateName) {
  const std::uint64_t frames = bench::briefMode() ? rate / 10 : 10 * std::uint64_t{rate};
  const auto large = makeProject("memory " + std::to_string(rate), frames, rate, bench::PcmEncoding::Int16);
  state::writeProjectFile(large.file, large.state, juce::File());
  bench::Samples peaks, settled;
  std::uint64_t decoded = 0;
  for (const int pass : bench::passes(3)) {
    opener->document().startNewProject({});
    bench::releaseFreeMemory();
    const std::uint64_t before = bench::residentBytes();
    bench::resetPeakResident();
    openOnce(large, &decoded);
    const std::uint64_t peak = bench::peakResidentBytes();
    bench::releaseFreeMemory();
    const std::uint64_t after = bench::residentBytes();
    const auto over = [&](std::uint64_t level) {
      return static_cast<double>(level > before ? level - before : 0) / static_cast<double>(decoded);
    };
    peaks.add(pass, over(peak));
    settled.add(pass, over(after));
  }
  std::printf("kit memory, 128 pads of 10 s stereo %s WAVs open on a 48 kHz output: decoded sounds %.0f MB; "
              "resident at the peak %.2f times them, settled %.2f times (target at most 1.3) (%s)\n",
              rateName, static_cast<double>(decoded) / 1e6, peaks.median(), settled.median(),
              bench::machineLoad().c_str());
}

} // namespace

int main(int argc, char** argv) {
  juce::ScopedJuceInitialiser_GUI juce;
  test::FakeAudioDevice device(48000.0);
  auto session = std::make_unique<prototype::workspace::Session>(nullptr);
  session->engineAudio().audioDeviceAboutToStart(&device);
  opener = session.get();
  if (!bench::runGoogleBenchmarks(argc, argv))
    return 1;

  project();
  const auto save = bench::repeat(saveOnce);
  std::printf("save a project of 128 pads (written and verified): median %.1f ms (fastest %.1f, slowest %.1f, "
              "target under 100 ms; %s)\n",
              save.median * 1e3, save.fastest * 1e3, save.slowest * 1e3, bench::machineLoad().c_str());
  bench::Samples ours, peer;
  for (const int pass : bench::passes()) {
    ours.add(pass, 1.0 / openOnce());
    if (const auto seconds = peerOnce())
      peer.add(pass, 1.0 / *seconds);
  }
  // Opens a second; the target is at least two thirds of the peer's rate.
  bench::printComparison("open a project of 128 WAV pads to an activated kit", ours.median(),
                         "sha256sum then ffmpeg -f null", peer.medianIfAny(), "opens/s");

  // The kit the issue names, whose sounds play at their own rate, and one
  // whose sounds are converted to the output's rate and kept at both.
  printKitMemory(48000, "48 kHz");
  printKitMemory(44100, "44.1 kHz");
  session.reset();
  return 0;
}
