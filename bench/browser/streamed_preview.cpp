// A streamed preview of a long FLAC and MP3 file: the time from asking for
// the preview to its first rendered frame (opening, priming) and the
// worker's CPU per second of playback, beside `ffmpeg -i FILE -f null -`
// decoding the same file in the same run. The files are made by the ffmpeg
// command from one stereo signal at 44.1 kHz and played at 48 kHz.
#include "bench/support/BenchSignals.h"
#include "bench/support/BenchSupport.h"
#include "browser/StreamedFilePreview.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sorvane;

constexpr std::uint32_t fileRate = 44100;
constexpr std::uint32_t outputRate = 48000;

// A third of this length plus `playedSeconds` must stay below the whole, because `workerCpu`
// starts a third of the way in: 200 s + 60 s of 600 s, or in brief mode about 1.7 s + 2 s of 5 s.
double audioSeconds() {
  return bench::briefMode() ? 5.0 : 600.0;
}

// Seconds of playback whose worker cost is measured.
double playedSeconds() {
  return bench::briefMode() ? 2.0 : 60.0;
}

// Only the difference of two readings of the same clock is meaningful. Whole seconds and
// nanoseconds are joined, so 1 s and 500,000,000 ns give 1.5.
double cpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The static's initialiser writes the signal on the first call and later calls only return the
// path, so both formats are encoded from the same samples.
const std::filesystem::path& rawSignal() {
  static const std::filesystem::path path = [] {
    const auto raw = bench::scratchFolder() / "signal.f32";
    bench::writeRawSignal(raw, static_cast<std::uint64_t>(audioSeconds() * fileRate), fileRate,
                          bench::PcmEncoding::Float32, {});
    return raw;
  }();
  return path;
}

// One row of the comparison: the encoding recipe, the cached result of making the file, and the
// figures the two benchmarks leave for `printPeers`.
struct Format {
  const char* name;
  const char* file;
  std::vector<std::string> encoder;
  std::optional<std::filesystem::path> made{};
  // Tells a file not yet attempted from one that failed; `made` is empty in both cases.
  bool tried = false;
  // Filled by the benchmark, printed at the end.
  double firstFrameSeconds = 0;
  double primeSeconds = 0;
  double workerCpuPerSecond = 0;
  bool measured = false;
};

// The benchmarks registered in `main` hold references to these elements, so the list must not grow
// or be reordered after registration.
std::vector<Format>& formats() {
  static std::vector<Format> list = {
      {"FLAC", "signal.flac", {"-c:a", "flac"}},
      {"MP3", "signal.mp3", {"-c:a", "libmp3lame", "-b:a", "192k", "-id3v2_version", "0"}},
  };
  return list;
}

// Encodes the file on first use and remembers the outcome, failure included, so the second
// benchmark of a format neither encodes again nor repeats a failed command.
const std::optional<std::filesystem::path>& fileOf(Format& format) {
  if (format.tried)
    return format.made;
  format.tried = true;
  const auto target = bench::scratchFolder() / format.file;
  // Raw samples carry no header, so the sample format, rate and channel count have to stand before
  // `-i`; the encoder's options follow the input and so apply to the output.
  std::vector<std::string> argv = {
      "ffmpeg", "-nostdin", "-loglevel",         "error", "-y", "-f", "f32le", "-ar", std::to_string(fileRate), "-ac",
      "2",      "-i",       rawSignal().string()};
  argv.insert(argv.end(), format.encoder.begin(), format.encoder.end());
  argv.push_back(target.string());
  if (bench::timeCommand(argv))
    format.made = target;
  return format.made;
}

void firstFrame(benchmark::State& state, Format& format) {
  const auto& path = fileOf(format);
  if (!path) {
    state.SkipWithError("the ffmpeg command could not make the file");
    return;
  }
  const juce::File file(path->string());
  double total = 0, priming = 0;
  std::uint64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto preview = prototype::createStreamedFilePreview(file, outputRate, 0, false, {});
    if (!preview) {
      state.SkipWithError("the file was not streamed");
      return;
    }
    const auto created = std::chrono::steady_clock::now();
    // Priming is counted from here through the first rendered frame, so it is a part of the total
    // and not an addition to it.
    preview->prime({}, 5000);
    float l, r;
    // Spins without sleeping, as a sleep's length would show up in the measured latency.
    while (!preview->renderBlock(l, r))
      ;
    const auto end = std::chrono::steady_clock::now();
    total += std::chrono::duration<double>(end - start).count();
    priming += std::chrono::duration<double>(end - created).count();
    ++runs;
  }
  format.firstFrameSeconds = total / static_cast<double>(runs);
  format.primeSeconds = priming / static_cast<double>(runs);
  state.counters["first_frame_ms"] = 1000 * format.firstFrameSeconds;
  state.counters["prime_ms"] = 1000 * format.primeSeconds;
}

// Plays as fast as the worker delivers: the process's CPU less this
// thread's is the worker's, for `playedSeconds` of audio.
void workerCpu(benchmark::State& state, Format& format) {
  const auto& path = fileOf(format);
  if (!path) {
    state.SkipWithError("the ffmpeg command could not make the file");
    return;
  }
  const juce::File file(path->string());
  const auto frames = static_cast<std::uint64_t>(playedSeconds() * outputRate);
  double perSecond = 0;
  std::uint64_t runs = 0;
  for (auto _ : state) {
    auto preview = prototype::createStreamedFilePreview(file, outputRate, 0, false, {});
    // Seeking and priming come before the first clock readings, which keeps the CPU already spent
    // on opening and filling out of the figure.
    preview->seek(preview->frameCount() / 3);
    preview->prime({}, 5000);
    const double process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double thread0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    float l, r;
    // Only a delivered frame advances the count, so 60 s means 2,880,000 frames at 48 kHz however
    // often the worker falls behind.
    for (std::uint64_t i = 0; i < frames;) {
      if (preview->renderBlock(l, r))
        ++i;
      else
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // With 1.5 s for the process and 0.9 s for this thread, the worker used 0.6 s; over 60 s of
    // audio that is 0.01, printed as 1 %. Any other thread running in the process would be counted
    // as the worker's.
    const double worker =
        (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) - (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0);
    perSecond += worker / playedSeconds();
    ++runs;
  }
  format.workerCpuPerSecond = perSecond / static_cast<double>(runs);
  // Set only after a full run, so `printPeers` passes over a format whose benchmark was skipped or
  // filtered out.
  format.measured = true;
  state.counters["worker_core_percent"] = 100 * format.workerCpuPerSecond;
}

void printPeers() {
  for (auto& format : formats()) {
    if (!format.measured || !format.made)
      continue;
    const auto peer = bench::timeCommand(
        {"ffmpeg", "-nostdin", "-loglevel", "error", "-i", format.made->string(), "-f", "null", "-"});
    std::printf("%s, %.0f s file: first frame %.2f ms (priming %.2f ms), target 20 ms; worker %.2f %% of one core "
                "at real time, target 2 %%",
                format.name, audioSeconds(), 1000 * format.firstFrameSeconds, 1000 * format.primeSeconds,
                100 * format.workerCpuPerSecond);
    if (peer)
      std::printf("; ffmpeg decodes the whole file to null in %.3f s = %.2f %% of one core per second of audio\n",
                  *peer, 100 * *peer / audioSeconds());
    else
      std::printf("; ffmpeg could not run\n");
  }
}

} // namespace

int main(int argc, char** argv) {
  for (auto& format : formats()) {
    // The iteration counts are fixed so that the library does not pick its own; each worker
    // iteration already plays a long stretch.
    benchmark::RegisterBenchmark((std::string("StreamedPreview/FirstFrame/") + format.name).c_str(),
                                 [&format](benchmark::State& s) { firstFrame(s, format); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(bench::briefMode() ? 1 : 10);
    benchmark::RegisterBenchmark((std::string("StreamedPreview/WorkerCpu/") + format.name).c_str(),
                                 [&format](benchmark::State& s) { workerCpu(s, format); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  if (!bench::runGoogleBenchmarks(argc, argv))
    return 1;
  // Has to follow the benchmarks, since it reads the figures they stored in `formats()`.
  printPeers();
  return 0;
}
