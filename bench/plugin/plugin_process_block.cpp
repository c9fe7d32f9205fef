// The plug-in's block processing with 64 voices sounding (16 of them
// pitched through the live stretcher), 48 kHz stereo, 64-frame blocks: mean
// and 99.9th-percentile time per block as a share of the block's duration;
// and the preparation of the built-in kit (44.1 kHz sounds) for a 48 kHz
// host.
#include "bench/support/BenchSupport.h"
#include "kit/PadPlaybackSettingsFactory.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <numbers>
#include <vector>

namespace {

using namespace sorvane;

constexpr std::uint32_t rate = 48000;
constexpr int block = 64;

// Length of the measured playing in main. The Rig's sample length is derived from it as well, so
// the two change together.
double playSeconds() {
  return bench::briefMode() ? 2.0 : 10.0;
}

// Builds repeatable ids: the low 16 bits of the seed go into the first two bytes, high byte first,
// so 1000 gives 0x03 and 0xE8. Seeds 65536 apart would collide; those used here stay below 5064.
template <typename Id> Id benchId(std::uint32_t seed) {
  typename Id::Bytes bytes{};
  bytes[0] = static_cast<std::uint8_t>(seed >> 8);
  bytes[1] = static_cast<std::uint8_t>(seed);
  bytes[15] = 0x44;
  return Id(bytes);
}

juce::File emptyStart() {
  const juce::File file(juce::String((bench::scratchFolder() / "startup.xml").string()));
  file.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SorvaneStartup alwaysStartEmpty=\"1\"/>\n");
  return file;
}

// A processor with a 64-pad kit installed and its notes already started. The constructor renders
// the first block, so a caller's first render() continues voices that are sounding.
struct Rig {
  plugin::PluginProcessor processor{juce::File(), emptyStart()};
  juce::AudioBuffer<float> buffer{2, block};
  juce::MidiBuffer midi;
  std::size_t elastic = 0;

  Rig() {
    // 32 s of sound for 10 s of playing, or 8 s for 2 s in brief mode. The spare length keeps
    // voices from reaching the end of the sample while they are being measured.
    const auto frames = static_cast<std::uint64_t>((playSeconds() * 3.0 + 2.0) * rate);
    std::vector<float> samples(frames * 2);
    for (std::uint64_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      samples[2 * i] = static_cast<float>(0.05 * std::sin(2 * std::numbers::pi * 220.0 * t));
      samples[2 * i + 1] = static_cast<float>(0.05 * std::sin(2 * std::numbers::pi * 330.0 * t));
    }
    std::vector<domain::PadId> padIds;
    for (std::uint32_t i = 0; i < 128; ++i)
      padIds.push_back(benchId<domain::PadId>(1000 + i));
    domain::Kit kit(benchId<domain::KitId>(1), "Bench", padIds);
    const auto sampleId = benchId<domain::SampleId>(7);
    // The tone exists only in memory, so a fixed digest stands in for a hash of a file. The byte
    // size below, frames * 8, is two channels of 4-byte floats.
    domain::Sha256Digest digest{};
    digest.fill(0x34);
    const domain::SampleSource source(
        sampleId,
        domain::SourceIdentity(
            digest, frames * 8,
            domain::AudioFingerprint("sorvane.ieee754-f32le-interleaved", 1, digest, rate, 2, frames)),
        domain::OriginalSamplePath("/bench/tone.wav", domain::SamplePathSyntax::native, std::nullopt), std::nullopt,
        {});
    kit.addSource(source);
    plugin::HostPadSamples pads;
    // The samples are moved into one decoded buffer that the 64 pads share through the pointer.
    // The vector must not be used after this.
    const auto audio = std::make_shared<const engine::DecodedAudio>(rate, 2, std::move(samples));
    for (std::uint32_t p = 0; p < 64; ++p) {
      domain::SampleEditSettings edit;
      edit.engine = domain::StretchEngine::Signalsmith;
      // Pads 48 to 63 are raised by 300 cents, which gives the 16 pitched voices; pads 0 to 47
      // keep their pitch.
      if (p >= 48)
        edit.pitchCents = 300;
      kit.setPadPlayback(p, domain::makePadPlaybackSettings(16, 0, 0, 20, 0, 0, 0, 100));
      kit.addLayer(p, domain::Layer(benchId<domain::LayerId>(5000 + p), sampleId, edit));
      pads[p] = prototype::LoadedSample{source, audio, {}, {}, {}, {}, {}, {}};
    }
    state::ProjectState project{kit, std::nullopt, engine::RendererIdentity::current(), domain::PadAddress(0, 0)};
    // Preparation comes first because its result is moved into installProject. Both calls get the
    // same project and pads, so the prepared playback belongs to what is installed.
    auto playback = processor.prepareForHost(project, pads, 0);
    processor.installProject({project, 1.0f, false}, pads, std::move(playback), true, false);
    processor.prepareToPlay(rate, block);
    // Notes 36 to 99, all at sample 0, so the 64 voices start together in the first block.
    for (int p = 0; p < 64; ++p)
      midi.addEvent(juce::MidiMessage::noteOn(1, 36 + p, static_cast<juce::uint8>(100)), 0);
    // Has to come before the count below: the notes reach the processor with this block, and until
    // then there are no voices to look at.
    render();
    const auto* kernel = processor.engine().kernel();
    // Adds one for each voice that has both audio and a stretcher. The total is printed with the
    // results, to show that the intended load was really running.
    for (std::size_t v = 0; v < engine::PlaybackKernel::maxVoices; ++v)
      elastic += kernel->voice(v).audio != nullptr && kernel->voice(v).elastic != nullptr;
  }

  // Holds the callback lock around the block, as a JUCE host wrapper does, so code that takes the
  // same lock cannot change the processor halfway through.
  void render() {
    const juce::ScopedLock lock(processor.getCallbackLock());
    processor.processBlock(buffer, midi);
  }
};

// Seconds on the given clock. Only differences between two readings of the same clock mean
// anything; CLOCK_THREAD_CPUTIME_ID counts the calling thread alone.
double now(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Spread {
  double mean = 0.0, median = 0.0, p999 = 0.0;
};

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty. For 7500
// times the median is element 3750 of the sorted list and the 99.9th percentile element 7492, so
// seven slower blocks lie above it. A list of 3 gives elements 1 and 2.
Spread spread(std::vector<double> times) {
  double total = 0.0;
  for (double t : times)
    total += t;
  std::sort(times.begin(), times.end());
  return {total / static_cast<double>(times.size()), times[times.size() / 2],
          times[std::min(times.size() - 1, static_cast<std::size_t>(0.999 * static_cast<double>(times.size())))]};
}

// The first three fields of Linux's /proc/loadavg. If the file cannot be read the words stay empty
// and only the two spaces come back.
std::string machineLoad() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void BM_PluginProcessBlock(benchmark::State& state) {
  Rig r;
  for (auto _ : state) {
    r.render();
    benchmark::DoNotOptimize(r.buffer.getReadPointer(0));
  }
  state.counters["voices"] = static_cast<double>(r.processor.engine().kernel()->activeVoiceCount());
  state.counters["elastic"] = static_cast<double>(r.elastic);
}
// A fixed 2000 blocks is 128000 frames, about 2.7 s, which fits even the 8 s sample of brief mode.
// A count chosen by the library could outlast the sound and go on to time silence.
BENCHMARK(BM_PluginProcessBlock)->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("machine load (1, 5, 15 min): %s\n", machineLoad().c_str());

  {
    // A fresh Rig, so these voices start from the beginning of the sample. The braces end its life
    // before the kit preparation below is timed.
    Rig r;
    const auto blocks = static_cast<std::size_t>(playSeconds() * rate / block);
    std::vector<double> wall, cpu;
    // Room is reserved up front because the push into cpu happens before the wall clock is read
    // again, and a reallocation there would count as block time.
    wall.reserve(blocks);
    cpu.reserve(blocks);
    for (std::size_t i = 0; i < blocks; ++i) {
      const double a = now(CLOCK_MONOTONIC), c = now(CLOCK_THREAD_CPUTIME_ID);
      r.render();
      cpu.push_back(now(CLOCK_THREAD_CPUTIME_ID) - c);
      wall.push_back(now(CLOCK_MONOTONIC) - a);
    }
    // 64 frames at 48 kHz last 1.333 ms, so a mean of 0.2 ms prints as 15 %.
    const double blockSeconds = static_cast<double>(block) / rate;
    const Spread w = spread(wall), p = spread(cpu);
    std::printf("processBlock: %zu voices (%zu elastic), 48 kHz stereo, %d-frame blocks over %.0f s, share of the "
                "block's %.3f ms (targets: mean 20 %%, 99.9th percentile 50 %%):\n",
                r.processor.engine().kernel()->activeVoiceCount(), r.elastic, block, playSeconds(), 1e3 * blockSeconds);
    std::printf("  processor time: mean %.1f %%, median %.1f %%, 99.9th percentile %.1f %%\n",
                100.0 * p.mean / blockSeconds, 100.0 * p.median / blockSeconds, 100.0 * p.p999 / blockSeconds);
    std::printf("  wall time:      mean %.1f %%, median %.1f %%, 99.9th percentile %.1f %%\n",
                100.0 * w.mean / blockSeconds, 100.0 * w.median / blockSeconds, 100.0 * w.p999 / blockSeconds);
  }

  // The built-in kit's 44.1 kHz sounds converted and compiled for 48 kHz.
  plugin::PluginProcessor processor{juce::File(), juce::File()};
  processor.prepareToPlay(48000.0, 512); // warm-up
  const int repetitions = bench::briefMode() ? 3 : 15;
  std::vector<double> prepare;
  for (int i = 0; i < repetitions; ++i) {
    // Releasing is done before the clock is read, so just the preparation that follows is timed.
    processor.releaseResources();
    const double a = now(CLOCK_MONOTONIC);
    processor.prepareToPlay(48000.0, 512);
    prepare.push_back(now(CLOCK_MONOTONIC) - a);
  }
  const Spread s = spread(prepare);
  std::printf("prepareToPlay of %s from 44.1 to 48 kHz (target 100 ms): median %.1f ms, mean %.1f ms over %d "
              "(status: %s)\n",
              processor.project().kit.name().c_str(), 1e3 * s.median, 1e3 * s.mean, repetitions,
              processor.statusText().toRawUTF8());
  std::printf("machine load (1, 5, 15 min): %s\n", machineLoad().c_str());
  return 0;
}
