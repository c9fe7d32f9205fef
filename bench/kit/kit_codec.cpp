// Encoding plus decoding of a kit blob at the full state budget
// (18,442,240 bytes), in two shapes: the most sample sources a kit may hold
// (4096) and 512 sources with long paths. Both have one fully equalized layer
// per pad; path lengths and pad names fill the budget exactly.

#include "bench/support/BenchSupport.h"
#include "kit/Kit.h"
#include "kit/KitStateCodec.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {

using namespace sorvane;

// Puts kind in byte 0 and n in bytes 1 to 3, high byte first, so ids of different kinds never
// collide and n stays distinct below 2^24. Kind 1 with n 4095 gives 01 00 0F FF, eight or more
// zero bytes and a final 01.
template <typename Id> Id idOf(std::uint32_t kind, std::uint32_t n) {
  typename Id::Bytes b{};
  b[0] = static_cast<std::uint8_t>(kind);
  b[1] = static_cast<std::uint8_t>(n >> 16);
  b[2] = static_cast<std::uint8_t>(n >> 8);
  b[3] = static_cast<std::uint8_t>(n);
  b[15] = 1;
  return Id(b);
}

// The path comes out exactly pathBytes long once that exceeds the bare name; for n = 0 and 100
// bytes it is 11 of prefix, 85 of padding and 4 of suffix. A smaller request gets the unpadded
// path, 15 bytes for n = 0. Digests repeat every 256 sources, so only ids and paths tell all
// sources apart.
domain::SampleSource sourceOf(std::uint32_t n, std::size_t pathBytes) {
  domain::Sha256Digest digest{};
  digest.fill(static_cast<std::uint8_t>(n));
  std::string path = "/samples/" + std::to_string(n) + "/";
  path.append(pathBytes > path.size() + 4 ? pathBytes - path.size() - 4 : 0, 'p');
  path += ".wav";
  return domain::SampleSource(
      idOf<domain::SampleId>(1, n),
      domain::SourceIdentity(
          digest, 1000000, domain::AudioFingerprint("sorvane.ieee754-f32le-interleaved", 1, digest, 48000, 2, 480000)),
      domain::OriginalSamplePath(path, domain::SamplePathSyntax::native, std::nullopt), std::nullopt, {});
}

domain::Kit kitOfSize(std::uint64_t budget, std::uint32_t sources) {
  std::vector<domain::PadId> pads;
  for (std::uint32_t i = 0; i < 128; ++i)
    pads.push_back(idOf<domain::PadId>(2, i));
  domain::Kit kit(idOf<domain::KitId>(3, 0), "Budget kit", pads);

  // Room kept back for the 128 layers added further down, 866 bytes each or 110,848 in all, so
  // that the sources don't use it up.
  const std::uint64_t layers = 128 * (32 + 7 + 29 * 24 + 131);
  const std::uint64_t fixed = kit.encodedStateSize() + layers;
  if (budget <= fixed)
    throw std::logic_error("budget too small");
  // The division rounds down, which leaves fewer bytes over than there are sources; the pad names
  // take up that remainder.
  const std::uint64_t perSource = (budget - fixed) / sources;
  // Bytes of a source record besides its path.
  const std::uint64_t overhead =
      domain::Kit::encodedSourceSize(sourceOf(0, 0)) - sourceOf(0, 0).originalPath().path().size();
  // The subtraction is unsigned, so a source's share must be larger than its record without the
  // path.
  for (std::uint32_t n = 0; n < sources; ++n)
    kit.addSource(sourceOf(n, perSource - overhead));

  domain::SampleEditSettings edit;
  for (std::size_t slot = 0; slot < edit.equalizer.bands.size(); ++slot) {
    edit.equalizer.bands[slot].enabled = true;
    edit.equalizer.bands[slot].frequency = static_cast<std::uint32_t>(40 + 500 * slot);
  }
  // Layer i plays source i, so a shape needs at least 128 sources; those beyond that are stored
  // without a layer using them.
  for (std::uint32_t i = 0; i < 128; ++i)
    kit.addLayer(i, domain::Layer(idOf<domain::LayerId>(4, i), idOf<domain::SampleId>(1, i), edit));

  // Fill the rest with pad name bytes (at most 128 ASCII characters each).
  std::uint64_t rest = budget - kit.encodedStateSize();
  // A remainder of 300 bytes becomes names of 128, 128 and 44 characters. This counts on each
  // character adding one encoded byte, which the check after the loop confirms along with the
  // layer size assumed above.
  for (std::size_t i = 0; i < 128 && rest > 0; ++i) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(rest, 128));
    kit.setPadName(i, std::string(n, 'n'));
    rest -= n;
  }
  if (kit.encodedStateSize() != budget)
    throw std::logic_error("kit does not fill the budget exactly");
  return kit;
}

std::uint64_t budget() {
  return bench::briefMode() ? 1 << 20 : domain::Kit::stateBudgetBytes;
}

// The position in this array is the benchmark argument, and also the index of the shape's result
// in roundTripBytesPerSecond.
constexpr std::uint32_t shapes[] = {4096, 512};

// The first call builds both kits, whichever shape it asks for. main makes that call before the
// benchmarks start, so building doesn't fall into a measurement.
const domain::Kit& benchKit(std::int64_t shape) {
  static const domain::Kit many = kitOfSize(budget(), shapes[0]);
  static const domain::Kit few = kitOfSize(budget(), shapes[1]);
  return shape == 0 ? many : few;
}

// Written by KitEncodeAndDecode and read by main. An entry stays 0 when its benchmark was filtered
// out, and main then prints no comparison for it.
double roundTripBytesPerSecond[2] = {0, 0};

void KitEncode(benchmark::State& state) {
  const auto& kit = benchKit(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto blob = state::encodeKitState(kit);
    bytes = blob.value().size();
    benchmark::DoNotOptimize(blob);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(KitEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void KitDecode(benchmark::State& state) {
  // Encoded once ahead of the loop, so only decoding is timed.
  const auto blob = state::encodeKitState(benchKit(state.range(0))).value();
  for (auto _ : state) {
    auto kit = state::decodeKitState(blob);
    if (!kit)
      state.SkipWithError(kit.error().c_str());
    benchmark::DoNotOptimize(kit);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blob.size()));
}
BENCHMARK(KitDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Throughput counts the blob once per encode-plus-decode.
void KitEncodeAndDecode(benchmark::State& state) {
  const auto& kit = benchKit(state.range(0));
  double seconds = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto blob = state::encodeKitState(kit);
    auto back = state::decodeKitState(blob.value());
    benchmark::DoNotOptimize(back);
    // The clock is read before blob and back are destroyed, so this figure leaves out freeing
    // them, while the time the library reports includes it.
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bytes += blob.value().size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  if (seconds > 0)
    roundTripBytesPerSecond[state.range(0)] = static_cast<double>(bytes) / seconds;
}
// With real time the library's bytes per second rest on wall time, as the figure kept for main
// does.
BENCHMARK(KitEncodeAndDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  std::printf("kit blobs of %llu bytes; argument 0: %u sources, 1: %u sources\n",
              static_cast<unsigned long long>(benchKit(0).encodedStateSize()), shapes[0], shapes[1]);
  if (!bench::runGoogleBenchmarks(argc, argv))
    return 1;
  for (int shape = 0; shape < 2; ++shape)
    if (roundTripBytesPerSecond[shape] > 0)
      bench::printComparison("Kit blob encode plus decode, " + std::to_string(shapes[shape]) + " sources",
                             roundTripBytesPerSecond[shape] / 1e6, "target", 300.0, "MB/s");
  return 0;
}
