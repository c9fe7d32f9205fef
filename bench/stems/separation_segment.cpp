// The engine's own work on one 7.8 s segment (whole-track statistics,
// spectrogram, standardisation, reconstruction, overlap-add into the stem
// files) beside the forward of the identity model on the same segment.
#include "bench/support/BenchSupport.h"
#include "stems/canonical/Canonicalize.h"
#include "stems/engine/CanonicalWavReader.h"
#include "stems/engine/InputStatistics.h"
#include "stems/engine/OverlapAdd.h"
#include "stems/engine/SegmentSpectral.h"
#include "stems/engine/StemWavWriter.h"

#include <ATen/Parallel.h>
#include <benchmark/benchmark.h>
#include <torch/script.h>
#include <torch/torch.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace sorvane::demucs::engine;
using Clock = std::chrono::steady_clock;

// The longest track that one 7.8 s segment covers with shift 0.
constexpr std::uint64_t kFrames = kSegmentFrames - kMaxShift;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes the track once: a canonical header, then interleaved stereo floats with a different sine
// in each channel. Frame i lies at samples 2i and 2i + 1, and each sample takes 4 bytes.
const fs::path& inputFile() {
  static const fs::path path = [] {
    const auto file = sorvane::bench::scratchFolder() / "segment.wav";
    const auto header = ::demucs::canonical::canonicalHeader(kFrames);
    std::vector<float> samples(2 * kFrames);
    for (std::uint64_t i = 0; i < kFrames; ++i) {
      samples[2 * i] = 0.4f * static_cast<float>(std::sin(0.0627 * static_cast<double>(i)));
      samples[2 * i + 1] = 0.3f * static_cast<float>(std::sin(0.0191 * static_cast<double>(i)));
    }
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    return file;
  }();
  return path;
}

// A scripted module without weights that repeats each input for four stems, so its forward costs
// little more than the copying. The shapes are fixed in the script; 343980 frames are 7.8 s at
// 44.1 kHz, and an input that cannot expand to them raises an error.
torch::jit::Module& identityModel() {
  static torch::jit::Module module = [] {
    torch::jit::Module m("Tiny");
    // expand alone makes a view over the same memory; contiguous() turns it into a real copy with
    // four separate stems.
    m.define(R"(
def forward(self, wave, spectrogram):
    return (spectrogram.unsqueeze(1).expand([1, 4, 4, 2048, 336]).contiguous(),
            wave.unsqueeze(1).expand([1, 4, 2, 343980]).contiguous())
)");
    m.eval();
    return m;
  }();
  return module;
}

// Seconds of one segment, split into the work around the model and the model's forward.
struct SegmentTimes {
  double engine = 0;
  double forward = 0;
};

// One segment as the job runs it, the model's forward timed apart.
SegmentTimes runSegment() {
  // Turns off autograd tracking for tensors made in this scope, so it has to stay alive until the
  // function returns.
  c10::InferenceMode inference;
  SegmentTimes times;
  const auto window = torch::hann_window(4096, torch::kFloat32).contiguous();
  std::vector<float> hann(window.data_ptr<float>(), window.data_ptr<float>() + 4096);
  const auto folder = sorvane::bench::scratchFolder() / "out";
  // Each run starts with an empty output folder, and clearing it stays outside the clock, as does
  // making the window.
  fs::remove_all(folder);
  fs::create_directories(folder);

  auto start = Clock::now();
  auto reader = readCanonicalWav(inputFile());
  const auto statistics = readStatistics(reader);
  std::array<StemWavWriter, 4> writers;
  for (std::size_t s = 0; s < 4; ++s)
    writers[s] = createStemWav(folder / (std::string(kStemNames[s]) + ".wav"), kFrames);
  const std::uint64_t shift = 0;
  OverlapAdd overlap(shift, statistics, {0, 1, 2, 3}, writers, kFrames);
  const std::uint64_t length = kFrames + kMaxShift - shift;
  const std::uint64_t chunk = std::min(length, kSegmentFrames);
  // The casts keep the subtraction signed, because the result is negative. With shift 0, length
  // and chunk both equal kSegmentFrames, the centring term is 0 and first is -kMaxShift: the
  // segment begins that far before the track and ends exactly at its last frame.
  const auto first = static_cast<std::int64_t>(shift) - static_cast<std::int64_t>(kMaxShift) -
                     static_cast<std::int64_t>((kSegmentFrames - chunk) / 2);
  auto wave = segmentInput(reader, statistics, first);
  // The spectrogram is taken from the wave before either is normalised. Both sets of moments are
  // measured at that point too, since reconstructSegment needs them to undo the scaling.
  auto spectrogram = segmentSpectrogram(wave, hann);
  const auto waveMoments = segmentMoments(wave);
  const auto spectralMoments = segmentMoments(spectrogram);
  normalizeSegment(wave, waveMoments);
  normalizeSegment(spectrogram, spectralMoments);
  const auto waveTensor = segmentTensor(wave);
  const auto spectrogramTensor = segmentTensor(spectrogram);
  times.engine += since(start);

  start = Clock::now();
  // Only the forward falls in this span; building its input tensors was counted as engine work,
  // and so is reading its output below.
  const auto output = identityModel().forward({waveTensor, spectrogramTensor});
  times.forward = since(start);

  start = Clock::now();
  const auto& elements = output.toTupleRef().elements();
  auto frequency = tensorValues(elements[0].toTensor());
  auto waveform = tensorValues(elements[1].toTensor());
  // The scan of both outputs is part of the measured work. Its result only goes to DoNotOptimize,
  // which keeps the compiler from dropping the loops.
  bool finite = true;
  for (const float v : frequency)
    finite = finite && std::isfinite(v);
  for (const float v : waveform)
    finite = finite && std::isfinite(v);
  const auto restored = reconstructSegment(frequency, waveform, hann, spectralMoments, waveMoments, 4);
  overlap.accumulate(0, chunk, restored);
  // One segment covers the whole track, so no later one will overlap it and everything pending can
  // be written. This has to come before the writers are finished.
  overlap.flush(overlap.pending());
  for (auto& writer : writers)
    finishStemWav(writer);
  times.engine += since(start);
  benchmark::DoNotOptimize(finite);
  return times;
}

// Runs the whole segment but reports only the engine's share as manual time, so the benchmark
// takes longer than its figure suggests. The forward's benchmark does the same with the other
// share.
void BM_SegmentEngineWork(benchmark::State& state) {
  for (auto _ : state)
    state.SetIterationTime(runSegment().engine);
}
BENCHMARK(BM_SegmentEngineWork)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_SegmentIdentityForward(benchmark::State& state) {
  for (auto _ : state)
    state.SetIterationTime(runSegment().forward);
}
BENCHMARK(BM_SegmentIdentityForward)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
  // The generic profile's dispatch and thread count, as the job runs.
  setenv("ATEN_CPU_CAPABILITY", "default", 1);
  // This and the setting above come before the first tensor work, because ATen picks its CPU
  // capability once and keeps it.
  at::set_num_threads(8);
  if (!sorvane::bench::runGoogleBenchmarks(argc, argv))
    return 1;

  sorvane::bench::Samples engine, forward;
  for (const int pass : sorvane::bench::passes()) {
    const auto t = runSegment();
    engine.add(pass, t.engine);
    forward.add(pass, t.forward);
  }
  // These are medians over the passes, in seconds. With 30 ms of engine work and 10 ms of forward,
  // the share printed is 75 %.
  const SegmentTimes best{engine.median(), forward.median()};
  std::printf("engine work per 7.8 s segment: %.1f ms; identity forward %.1f ms; engine share %.1f %%\n",
              best.engine * 1e3, best.forward * 1e3, 100.0 * best.engine / (best.engine + best.forward));
  sorvane::bench::printComparison("separation segment, engine's own work", 1.0 / best.engine, "identity model forward",
                                  1.0 / best.forward, "segments/s");
  return 0;
}
