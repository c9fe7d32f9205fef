// Collecting a project of 64 samples (about 200 MB of WAV files) beside
// `cp -r` of the same files followed by `sha256sum` of them, in the same run.
#include "bench/support/BenchSignals.h"
#include "bench/support/BenchSupport.h"
#include "decoding/ProjectCollection.h"
#include "decoding/SampleImport.h"
#include "platform/Random.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using namespace sorvane;
namespace fs = std::filesystem;

// Sample i goes on pad i, so this can't exceed the kit's 128 pads.
constexpr int sampleCount = 64;

std::uint64_t framesPerSample() {
  // 16-bit stereo: 3.1 MB a file, about 200 MB in all (brief: 64 small ones).
  return bench::briefMode() ? 4410 : 781250;
}

// Each seed gives its own tone, from 100 Hz for file 0 to 541 Hz for file 63, and its own noise,
// as the odd multiplier maps different seeds to different values.
void writeWav(const fs::path& path, int seed) {
  bench::writeWavSignal(path, framesPerSample(), 44100, bench::PcmEncoding::Int16,
                        {.lowHz = 100.0 + 7 * seed,
                         .channelSpreadHz = 30.0,
                         .highLevel = 0.0,
                         .noiseLevel = 0.05,
                         .seed = static_cast<std::uint32_t>(seed) * 2654435761u + 1});
}

// The folder holds nothing but the sample files, because the peer copies and hashes whatever is in
// it.
struct Project {
  fs::path samples;
  state::ProjectState state;
};

// Made on the first call and shared afterwards. Each file has to be written before it is imported,
// and the kit is moved into the state only after its last layer is in.
const Project& project() {
  static const Project made = [] {
    const auto folder = bench::scratchFolder() / "samples";
    fs::create_directories(folder);
    domain::Kit kit(domain::KitId(platform::randomUuidBytes()), "Bench", [] {
      std::vector<domain::PadId> ids;
      for (int i = 0; i < 128; ++i)
        ids.emplace_back(platform::randomUuidBytes());
      return ids;
    }());
    for (int i = 0; i < sampleCount; ++i) {
      const auto path = folder / ("sample " + std::to_string(i) + ".wav");
      writeWav(path, i);
      const auto sample = prototype::importSampleSource(juce::File(path.string()), 1ull << 32, 1ull << 32, {}, {},
                                                        prototype::SampleLoadPurpose::Restore);
      kit.importLayer(static_cast<std::size_t>(i),
                      domain::Layer(domain::LayerId(platform::randomUuidBytes()), sample.source.id(), {}),
                      sample.source);
    }
    return Project{folder,
                   state::ProjectState{std::move(kit), std::nullopt, engine::RendererIdentity::current(), {0, 0}}};
  }();
  return made;
}

// Both removals lie outside the timed span: the first clears what an earlier run may have left,
// the second frees the space again.
double collectOnce() {
  const auto destination = bench::scratchFolder() / "Collected";
  fs::remove_all(destination);
  const auto start = std::chrono::steady_clock::now();
  prototype::collectProject(juce::File(destination.string()), project().state, juce::File(), {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs::remove_all(destination);
  return seconds;
}

// Returns the sum of the two commands' times, or nothing if either failed.
std::optional<double> peerOnce() {
  const auto copy = bench::scratchFolder() / "copied";
  // If the folder still existed, cp -r would put the samples in a subfolder of it, and the listing
  // below would find that instead of the files.
  fs::remove_all(copy);
  const auto copied = bench::timeCommand({"cp", "-r", project().samples.string(), copy.string()});
  std::vector<std::string> hash{"sha256sum"};
  for (const auto& entry : fs::directory_iterator(copy))
    hash.push_back(entry.path().string());
  const auto hashed = bench::timeCommand(hash);
  fs::remove_all(copy);
  if (!copied || !hashed)
    return std::nullopt;
  return *copied + *hashed;
}

void BM_CollectProject(benchmark::State& state) {
  // Builds the project ahead of the loop, since collectOnce asks for it after starting its clock.
  project();
  for (auto _ : state)
    state.SetIterationTime(collectOnce());
}
// Manual time makes the library report the seconds collectOnce returns, without its deletions.
BENCHMARK(BM_CollectProject)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

} // namespace

int main(int argc, char** argv) {
  if (!bench::runGoogleBenchmarks(argc, argv))
    return 1;

  // Four bytes per stereo 16-bit frame plus a 44-byte header per file: 64 × 3,125,044 bytes is
  // about 200.0 MB.
  const double megabytes = static_cast<double>(sampleCount * (framesPerSample() * 4 + 44)) / 1e6;
  bench::Samples ours, peer;
  // Each pass runs both sides in turn, so a change in machine load tends to touch both. Dividing
  // size by seconds makes higher better: 200 MB in 0.5 s counts as 400 MB/s.
  for (const int pass : bench::passes()) {
    ours.add(pass, megabytes / collectOnce());
    if (const auto seconds = peerOnce())
      peer.add(pass, megabytes / *seconds);
  }
  bench::printComparison("collect a project of 64 WAV samples", ours.median(), "cp -r then sha256sum",
                         peer.medianIfAny(), "MB/s");
  return 0;
}
