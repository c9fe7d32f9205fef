// FLAC decoding beside `flac -d -c`, and snapshot hashing beside OpenSSL's
// SHA-256 rate, on the same machine in the same run.
#include "bench/support/BenchSignals.h"
#include "bench/support/BenchSupport.h"
#include "decoding/FlacSample.h"
#include "decoding/SampleSnapshot.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using namespace sorvane;

// Shared by the raw writer, the flac command and the audio length, which must agree because the
// raw file carries no rate.
constexpr std::uint32_t rate = 48000;

// 240,000 frames in a brief run and 14,400,000 in a full one; both products fit in 32 bits before
// they are widened.
std::uint64_t frames() {
  return bench::briefMode() ? rate * 5 : rate * 300;
}
double audioSeconds() {
  return static_cast<double>(frames()) / rate;
}

std::vector<std::uint8_t> readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 24-bit stereo signal with some structure and some noise.
const std::filesystem::path& flacFile() {
  // Makes the file on the first call only. The path is returned even when encoding fails, so
  // callers must look at the file or at flacImage() before they decode.
  static const std::filesystem::path path = [] {
    const auto raw = bench::scratchFolder() / "signal.s24";
    bench::writeRawSignal(raw, frames(), rate, bench::PcmEncoding::Int24, {.noiseLevel = 0.01});
    const auto flac = bench::scratchFolder() / "signal.flac";
    if (!bench::encodeRawFlac(raw, flac, 24, rate))
      std::fprintf(stderr, "flac could not encode the benchmark signal\n");
    return flac;
  }();
  return path;
}

// Read once and kept, so decoding is timed without disk reads. It is empty when the file could not
// be opened, and both users test for that.
const std::vector<std::uint8_t>& flacImage() {
  static const auto image = readAll(flacFile());
  return image;
}

void BM_DecodeFlac(benchmark::State& state) {
  const auto& image = flacImage();
  if (image.empty()) {
    state.SkipWithError("no FLAC file");
    return;
  }
  for (auto _ : state) {
    auto audio = prototype::decodeFlacSample(image, std::uint64_t{1} << 40, {});
    benchmark::DoNotOptimize(audio);
  }
  state.counters["x_real_time"] =
      benchmark::Counter(audioSeconds() * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time, because the x_real_time counter compares the decoding with the playing time of the
// audio.
BENCHMARK(BM_DecodeFlac)->Unit(benchmark::kMillisecond)->UseRealTime();

// The largest image that stays in memory; the disk path is forced on it.
std::uint64_t snapshotBytes() {
  // A brief run uses 16 MiB, that is 16,777,216 bytes.
  return bench::briefMode() ? 16u << 20 : prototype::memorySnapshotLimit;
}

const std::filesystem::path& snapshotFile() {
  static const std::filesystem::path path = [] {
    const auto file = bench::scratchFolder() / "snapshot.bin";
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint32_t state = 7;
    // Only whole blocks of 1 MiB are written, so the file has exactly snapshotBytes() bytes when
    // that is a multiple of 1 MiB: 16 MiB takes 16 blocks. The rates below divide by
    // snapshotBytes(), not by the file's size.
    for (std::uint64_t done = 0; done < snapshotBytes(); done += block.size()) {
      for (auto& byte : block) {
        // A linear congruential generator modulo 2^32 with a fixed seed, so every run gets the
        // same bytes. The top byte is taken because the low bits of such a generator repeat after
        // short periods.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return file;
  }();
  return path;
}

double snapshotOnce(bool forceDisk) {
  // The first call creates the file here, before the clock starts, and opening the stream is not
  // timed either. The time is taken before the snapshot is destroyed, so its cleanup is left out
  // too.
  const juce::File file(snapshotFile().string());
  juce::FileInputStream input(file);
  const auto start = std::chrono::steady_clock::now();
  auto snapshot = prototype::snapshotRecording(input, file.getSize(), {}, forceDisk);
  benchmark::DoNotOptimize(snapshot.sha256);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SnapshotRecording(benchmark::State& state) {
  // Arg(0) lets the snapshot stay in memory and Arg(1) forces the disk path.
  const bool forceDisk = state.range(0) != 0;
  for (auto _ : state)
    state.SetIterationTime(snapshotOnce(forceDisk));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * snapshotBytes()));
}
BENCHMARK(BM_SnapshotRecording)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The snapshot's hasher alone, fed 64 KiB pieces as the snapshot feeds it.
double hashRate() {
  std::vector<std::uint8_t> piece(65536, 0x5A);
  // In 64 KiB pieces this makes 1,024 calls of add in a brief run and 16,384 in a full one. The
  // same piece is fed each time, so no reading is mixed into the rate.
  const std::uint64_t total = bench::briefMode() ? 64u << 20 : 1u << 30;
  const auto start = std::chrono::steady_clock::now();
  prototype::Sha256Stream hash;
  for (std::uint64_t done = 0; done < total; done += piece.size())
    hash.add(piece);
  auto digest = hash.finish();
  benchmark::DoNotOptimize(digest);
  return static_cast<double>(total) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
  if (!bench::runGoogleBenchmarks(argc, argv))
    return 1;

  bench::Samples ours, peer;
  // This call also makes and loads the file before any clock starts.
  if (!flacImage().empty()) {
    for (const int i : bench::passes()) {
      const auto start = std::chrono::steady_clock::now();
      auto audio = prototype::decodeFlacSample(flacImage(), std::uint64_t{1} << 40, {});
      benchmark::DoNotOptimize(audio);
      // Audio seconds per second of work, so higher is faster: 300 s decoded in 1.2 s give 250.
      ours.add(i, audioSeconds() / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (const auto seconds = bench::timeCommand({"flac", "-d", "-c", "-s", flacFile().string()}))
        peer.add(i, audioSeconds() / *seconds);
    }
  }
  bench::printComparison("FLAC decode, 48 kHz stereo 24-bit", ours.median(), "flac -d -c", peer.medianIfAny(),
                         "x real time");

  bench::Samples memory, disk, hash;
  // Each pass takes all three rates in turn, so a busy moment of the machine does not fall on one
  // of them alone.
  for (const int i : bench::passes()) {
    hash.add(i, hashRate());
    memory.add(i, static_cast<double>(snapshotBytes()) / snapshotOnce(false));
    disk.add(i, static_cast<double>(snapshotBytes()) / snapshotOnce(true));
  }
  const double hashing = hash.median(), memoryRate = memory.median(), diskRate = disk.median();
  const auto openssl = bench::opensslSha256BytesPerSecond();
  // Decimal megabytes: 2.1e9 bytes per second become 2100. A missing openssl figure stays missing
  // instead of turning into 0.
  const auto mb = [](std::optional<double> value) {
    return value ? std::optional<double>(*value / 1e6) : std::nullopt;
  };
  bench::printComparison("snapshot hashing (Sha256Stream, 64 KiB pieces)", hashing / 1e6,
                         "openssl speed -evp sha256 (16 KiB)", mb(openssl), "MB/s");
  bench::printComparison("whole snapshot (read, copy and hash), memory path", memoryRate / 1e6,
                         "openssl speed -evp sha256 (16 KiB)", mb(openssl), "MB/s");
  bench::printComparison("whole snapshot (read, copy and hash), private temporary file", diskRate / 1e6,
                         "openssl speed -evp sha256 (16 KiB)", mb(openssl), "MB/s");
  return 0;
}
