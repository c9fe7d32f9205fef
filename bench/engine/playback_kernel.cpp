// 256 voices of plain playback with envelopes, 48 kHz stereo, 256-frame
// blocks, as a share of one core and time per voice-second, beside
// fluidsynth rendering 256 simultaneous notes of the General MIDI sound font
// offline at 48 kHz.
#include "bench/support/BenchSupport.h"
#include "engine/PlaybackKernel.h"
#include "kit/Kit.h"
#include "kit/PadPlaybackSettingsFactory.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sys/resource.h>
#include <vector>

namespace {

using namespace sorvane;

// Builds one kernel with a synthetic kit and drives it with blocks of events, then sets its
// processor time against a synthesizer playing a generated MIDI file of as many notes. The
// benchmark case and main share a single rig, so the kernel carries its state from one to the
// other. Each measured run therefore fades out old voices before starting new ones. Both sides are
// scaled to voice-seconds, which lets their costs be compared.
constexpr std::uint32_t rate = 48000;
constexpr std::size_t block = 256;
constexpr std::size_t voices = 256;

double playSeconds() {
  return bench::briefMode() ? 1.0 : 10.0;
}

// Only the low 16 bits of the seed are kept, high byte first: 1000 becomes 0x03, 0xE8. Seeds must
// stay below 65,536 to give distinct ids.
template <typename Id> Id benchId(std::uint32_t seed) {
  typename Id::Bytes bytes{};
  bytes[0] = static_cast<std::uint8_t>(seed >> 8);
  bytes[1] = static_cast<std::uint8_t>(seed);
  bytes[15] = 0x42;
  return Id(bytes);
}

// 128 pads of two layers each, every pad with attack, decay and sustain,
// all playing one stereo sound longer than the run.
struct Rig {
  std::vector<engine::PreparedSample> prepared;
  std::unique_ptr<engine::PlaybackKernel> kernel;

  Rig() {
    // One second longer than a run, so no voice reaches the end of the sound while being timed: 11
    // s, or 528,000 frames, for a 10 s run.
    const auto frames = static_cast<std::uint64_t>((playSeconds() + 1.0) * rate);
    std::vector<float> samples(frames * 2);
    for (std::uint64_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      samples[2 * i] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 220 * t));
      samples[2 * i + 1] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 330 * t));
    }
    auto audio = std::make_shared<const engine::DecodedAudio>(rate, 2, std::move(samples));
    std::vector<domain::PadId> padIds;
    for (std::uint32_t i = 0; i < 128; ++i)
      padIds.push_back(benchId<domain::PadId>(1000 + i));
    domain::Kit kit(benchId<domain::KitId>(1), "Bench", padIds);
    const auto sampleId = benchId<domain::SampleId>(7);
    // A filler digest used for both identity and fingerprint; it is not computed from the samples.
    domain::Sha256Digest digest{};
    digest.fill(0x33);
    // The size is frames times 8: two channels of four-byte floats.
    kit.addSource(domain::SampleSource(
        sampleId,
        domain::SourceIdentity(
            digest, frames * 8,
            domain::AudioFingerprint("sorvane.ieee754-f32le-interleaved", 1, digest, rate, 2, frames)),
        domain::OriginalSamplePath("/bench/tone.wav", domain::SamplePathSyntax::native, std::nullopt), std::nullopt,
        {}));
    domain::SampleEditSettings edit;
    edit.engine = domain::StretchEngine::Signalsmith;
    // 128 pads with two layers each give 256 voices, exactly the kernel's capacity. Layer seeds
    // follow pad and layer without overlap: pad 3, layer 1 gets 5007.
    for (std::size_t p = 0; p < 128; ++p) {
      kit.setPadPlayback(p, domain::makePadPlaybackSettings(16, 0, 0, 20, 0, 5, 100, 70));
      for (std::uint32_t l = 0; l < 2; ++l)
        kit.addLayer(
            p, domain::Layer(benchId<domain::LayerId>(5000 + static_cast<std::uint32_t>(p) * 2 + l), sampleId, edit));
    }
    // The snapshot is compiled from the prepared samples, so they must be in place before it is
    // loaded and the kernel activated.
    prepared.emplace_back(sampleId, audio, rate, engine::SampleConversionLimits{});
    kernel = std::make_unique<engine::PlaybackKernel>(voices, 4096, rate);
    kernel->loadSnapshot(
        1, engine::PlaybackSnapshot::compile(kit, prepared, rate, engine::RendererIdentity::current(), {}));
    kernel->activate();
  }

  // Starts all 256 voices, then renders the run; returns processor seconds.
  double run() {
    std::vector<float> left(block), right(block);
    std::vector<engine::KernelEvent> events(128);
    // Pads are addressed as bank and slot, 16 to a bank: pad 37 is bank 2, slot 5.
    for (std::uint8_t p = 0; p < 128; ++p) {
      events[p].bank = p / 16;
      events[p].slot = p % 16;
    }
    kernel->fadeOutAllVoices();
    // Rounds down to whole blocks: 10 s gives 1875, and 1 s gives 187 rather than 187.5.
    const auto blocks = static_cast<std::size_t>(playSeconds() * rate / block);
    timespec a{}, b{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    // This first block carries all the note starts and counts as one of the blocks, so the loop
    // begins at 1.
    kernel->process(events, {left.data(), block, right.data(), block});
    for (std::size_t i = 1; i < blocks; ++i)
      kernel->process({}, {left.data(), block, right.data(), block});
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    benchmark::DoNotOptimize(left.data());
    // The nanosecond difference may be negative and still adds up: from 1.9 s to 2.1 s is 1 - 0.8
    // = 0.2.
    return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9;
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

void BM_Kernel256Voices(benchmark::State& state) {
  Rig& r = rig();
  std::vector<float> left(block), right(block);
  std::vector<engine::KernelEvent> events(128);
  for (std::uint8_t p = 0; p < 128; ++p) {
    events[p].bank = p / 16;
    events[p].slot = p % 16;
  }
  // The first start of the voices happens before timing begins.
  r.kernel->process(events, {left.data(), block, right.data(), block});
  std::size_t n = 0;
  for (auto _ : state) {
    // Starts the pads again every 1000 blocks, about 5.3 s of audio, which in a full run is well
    // before the 11 s sound ends.
    if (++n % 1000 == 0)
      r.kernel->process(events, {left.data(), block, right.data(), block});
    else
      r.kernel->process({}, {left.data(), block, right.data(), block});
    benchmark::DoNotOptimize(left.data());
  }
  state.counters["voices"] = static_cast<double>(r.kernel->activeVoiceCount());
}
BENCHMARK(BM_Kernel256Voices)->Unit(benchmark::kMicrosecond);

// A format-0 MIDI file holding 256 notes (16 channels × 16 keys) that start
// together and last the run.
std::filesystem::path writeMidi() {
  // The track is collected in memory first because its byte length has to be written ahead of it.
  std::vector<std::uint8_t> track;
  // Writes a MIDI variable-length number: seven bits per byte, collected lowest first and emitted
  // in reverse, with the top bit set on all but the last. 9600 ticks become 0xCB 0x00. Four bytes
  // hold at most 28 bits.
  auto delta = [&](std::uint32_t ticks) {
    std::uint8_t bytes[4];
    int n = 0;
    bytes[n++] = ticks & 0x7f;
    while ((ticks >>= 7) != 0)
      bytes[n++] = static_cast<std::uint8_t>(0x80 | (ticks & 0x7f));
    while (n > 0)
      track.push_back(bytes[--n]);
  };
  for (std::uint8_t ch = 0; ch < 16; ++ch) {
    delta(0);
    // Channel 9 is General MIDI percussion, so it keeps program 0; the others spread over programs
    // 0 to 60 in steps of four.
    track.insert(track.end(), {static_cast<std::uint8_t>(0xC0 | ch), static_cast<std::uint8_t>(ch == 9 ? 0 : ch * 4)});
  }
  for (std::uint8_t ch = 0; ch < 16; ++ch)
    for (std::uint8_t k = 0; k < 16; ++k) {
      delta(0);
      track.insert(track.end(), {static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(48 + k), 100});
    }
  // 500 000 µs per beat at 480 ticks: one second is 960 ticks.
  const auto ticks = static_cast<std::uint32_t>(playSeconds() * 960);
  bool first = true;
  for (std::uint8_t ch = 0; ch < 16; ++ch)
    for (std::uint8_t k = 0; k < 16; ++k) {
      // Delta times count from the previous event, so only the first note-off carries the wait;
      // the zeros after it end all notes on the same tick.
      delta(first ? ticks : 0);
      first = false;
      track.insert(track.end(), {static_cast<std::uint8_t>(0x80 | ch), static_cast<std::uint8_t>(48 + k), 0});
    }
  delta(0);
  track.insert(track.end(), {0xFF, 0x2F, 0x00});
  const auto path = bench::scratchFolder() / "kernel-notes.mid";
  std::ofstream out(path, std::ios::binary);
  // The last two bytes, 0x01E0, are the 480 ticks per beat that the tick count above relies on.
  // With no tempo event in the track, the MIDI default of 120 beats per minute applies.
  const std::uint8_t header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0};
  out.write(reinterpret_cast<const char*>(header), sizeof header);
  // MIDI lengths are big-endian, so the bytes are split out by shifts, whatever the host's byte
  // order.
  const auto size = static_cast<std::uint32_t>(track.size());
  const std::uint8_t trackHeader[] = {'M',
                                      'T',
                                      'r',
                                      'k',
                                      static_cast<std::uint8_t>(size >> 24),
                                      static_cast<std::uint8_t>(size >> 16),
                                      static_cast<std::uint8_t>(size >> 8),
                                      static_cast<std::uint8_t>(size)};
  out.write(reinterpret_cast<const char*>(trackHeader), sizeof trackHeader);
  out.write(reinterpret_cast<const char*>(track.data()), static_cast<std::streamsize>(track.size()));
  // The stream is flushed and closed on return, so the file is complete before another process
  // opens it.
  return path;
}

} // namespace

int main(int argc, char** argv) {
  if (!bench::runGoogleBenchmarks(argc, argv))
    return 1;

  // The median of several runs after a warm-up: a fresh process runs its
  // first second at up to twice the steady cost.
  Rig& r = rig();
  const double ours = bench::repeat([&] { return r.run(); }).median;
  // 2560 voice-seconds in a full run. If that took 0.5 s of processor time, the line below would
  // show 5 % of a core and about 195 us per voice-second.
  const double voiceSeconds = voices * playSeconds();
  std::printf("kernel: 256 voices, 48 kHz stereo, 256-frame blocks: %.2f %% of one core, %.3f us per voice-second\n",
              100.0 * ours / playSeconds(), 1e6 * ours / voiceSeconds);

  const std::filesystem::path font = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
  std::optional<double> peer;
  if (std::filesystem::exists(font)) {
    const auto midi = writeMidi();
    const auto raw = bench::scratchFolder() / "kernel-notes.raw";
    bench::Samples times;
    for (const int pass : bench::passes(3)) {
      // The cost is the growth in child processor time around the command; the time returned by
      // timeCommand only tells whether it ran.
      const double before = bench::childProcessSeconds();
      const auto seconds =
          bench::timeCommand({"fluidsynth", "-q", "-n", "-i", "-o", "synth.polyphony=512", "-o", "synth.cpu-cores=1",
                              "-r", "48000", "-T", "raw", "-F", raw.string(), font.string(), midi.string()});
      // Gives up at the first failure but keeps earlier passes; with none, the peer stays empty
      // and is reported as not available.
      if (!seconds)
        break;
      times.add(pass, bench::childProcessSeconds() - before);
    }
    peer = times.medianIfAny();
  }
  if (peer)
    std::printf("fluidsynth: 256 notes of the GM sound font, 48 kHz offline: %.2f %% of one core, %.3f us per "
                "voice-second\n",
                100.0 * *peer / playSeconds(), 1e6 * *peer / voiceSeconds);
  else
    std::printf("fluidsynth: not available (install fluidsynth and fluid-soundfont-gm)\n");
  // Turns cost into throughput, so higher is better here: 2560 voice-seconds in 0.5 s is 5120.
  bench::printComparison("playback kernel, 256 voices with envelopes, voice-seconds per processor second",
                         voiceSeconds / ours, "fluidsynth 256 GM notes",
                         peer ? std::optional<double>(voiceSeconds / *peer) : std::nullopt, "voice-seconds/s");
  return 0;
}
