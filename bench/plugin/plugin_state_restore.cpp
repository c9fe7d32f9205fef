// Restoring a project of 128 distinct 2 s stereo 48 kHz 24-bit WAV files
// from the host's state into a prepared 48 kHz plug-in (setStateInformation
// to installed), beside `sha256sum` of the same files plus `ffmpeg -f null`
// decoding them, in the same run; and the effect tempo thread's recompile of
// that kit with a synced delay on every pad after a host tempo change.
#include "bench/support/BenchSignals.h"
#include "bench/support/BenchSupport.h"
#include "decoding/SampleImport.h"
#include "platform/Random.h"
#include "plugin/PluginProcessor.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

using namespace sorvane;
namespace fs = std::filesystem;

constexpr std::uint32_t rate = 48000;

// Pads that get a file and a layer. It also sets the size of the peer's work, since sha256sum and
// ffmpeg are given the same files.
int padCount() {
  return bench::briefMode() ? 16 : 128;
}

juce::File emptyStart() {
  const juce::File file(juce::String((bench::scratchFolder() / "startup.xml").string()));
  file.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SorvaneStartup alwaysStartEmpty=\"1\"/>\n");
  return file;
}

// The files for the peer, and three encoded states over the same samples: without effects, with a
// synced delay, and with that delay on the Signalsmith engine.
struct Project {
  std::vector<fs::path> files;
  std::vector<std::uint8_t> plain, synced, syncedSignalsmith;
};

std::vector<std::uint8_t> stateOf(const domain::Kit& kit) {
  auto encoded = plugin::encodeHostState(
      {state::ProjectState{kit, std::nullopt, engine::RendererIdentity::current(), {0, 0}}, 1.0f, false});
  if (!encoded.ok) {
    std::fprintf(stderr, "%s\n", encoded.error.c_str());
    std::exit(1);
  }
  return encoded.bytes;
}

// Built on the first call and kept for the whole run. main calls it before the passes, so writing
// and importing the files does not fall into a measurement.
const Project& project() {
  static const Project made = [] {
    Project p;
    const auto folder = bench::scratchFolder() / "samples";
    fs::create_directories(folder);
    std::vector<domain::PadId> ids;
    for (int i = 0; i < 128; ++i)
      ids.emplace_back(platform::randomUuidBytes());
    domain::Kit plain(domain::KitId(platform::randomUuidBytes()), "Bench", ids);
    plain.setPlaybackTempo({120.0, true});
    // Copied once the tempo is set and before any layer is added, so the three kits share pad ids
    // and tempo and then get layers of their own in the loop.
    domain::Kit synced = plain, syncedSignalsmith = plain;
    domain::SampleEditSettings delay;
    delay.effects.delaySync = true;
    delay.effects.delayDivision = 3;
    delay.effects.delayPercent = 40;
    auto signalsmith = delay;
    signalsmith.engine = domain::StretchEngine::Signalsmith;
    for (int i = 0; i < padCount(); ++i) {
      const auto path = folder / ("pad " + std::to_string(i) + ".wav");
      // 2 * rate is 96000 frames, or 2 s. Frequency and seed both depend on the pad, which keeps
      // the files distinct.
      bench::writeWavSignal(path, 2 * rate, rate, bench::PcmEncoding::Int24,
                            {.lowHz = 80.0 + 3 * i,
                             .channelSpreadHz = 20.0,
                             .highLevel = 0.05,
                             .noiseLevel = 0.05,
                             .seed = static_cast<std::uint32_t>(i) * 2654435761u + 7});
      p.files.push_back(path);
      const auto sample = prototype::importSampleSource(juce::File(path.string()), 1ull << 32, 1ull << 32, {}, {},
                                                        prototype::SampleLoadPurpose::Restore);
      const auto index = static_cast<std::size_t>(i);
      plain.importLayer(index, domain::Layer(domain::LayerId(platform::randomUuidBytes()), sample.source.id(), {}),
                        sample.source);
      synced.importLayer(index, domain::Layer(domain::LayerId(platform::randomUuidBytes()), sample.source.id(), delay),
                         sample.source);
      syncedSignalsmith.importLayer(
          index, domain::Layer(domain::LayerId(platform::randomUuidBytes()), sample.source.id(), signalsmith),
          sample.source);
    }
    p.plain = stateOf(plain);
    p.synced = stateOf(synced);
    p.syncedSignalsmith = stateOf(syncedSignalsmith);
    return p;
  }();
  return made;
}

// A new processor for each measurement, so nothing restored earlier can shorten it. Construction
// and prepareToPlay stay outside the timed span.
double restoreOnce() {
  plugin::PluginProcessor processor{juce::File(), emptyStart()};
  processor.prepareToPlay(rate, 512);
  // Fetched before the clock starts, because the first call to project() would otherwise build
  // everything inside the measurement.
  const auto& bytes = project().plain;
  const double start = bench::wallSeconds();
  processor.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
  const double seconds = bench::wallSeconds() - start;
  // A restore that failed early would look fast, so it ends the run and its time is never
  // returned.
  if (processor.statusText() != plugin::PluginProcessor::readyText) {
    std::fprintf(stderr, "restore failed: %s\n", processor.statusText().toRawUTF8());
    std::exit(1);
  }
  return seconds;
}

// Seconds for hashing and then decoding the files, one command after the other and added up. If
// either cannot be timed there is no result, as half the work would be no fair comparison.
std::optional<double> peerOnce() {
  std::vector<std::string> hash{"sha256sum"};
  std::vector<std::string> decode{"ffmpeg", "-nostdin", "-v", "error"};
  for (const auto& file : project().files) {
    hash.push_back(file.string());
    decode.insert(decode.end(), {"-i", file.string()});
  }
  // ffmpeg would by default pick a single audio stream from all its inputs, so each one is mapped
  // by number. Two files give: -i a -i b -map 0:a -map 1:a -f null -. The maps follow the last
  // input.
  for (std::size_t i = 0; i < project().files.size(); ++i)
    decode.insert(decode.end(), {"-map", std::to_string(i) + ":a"});
  decode.insert(decode.end(), {"-f", "null", "-"});
  const auto hashed = bench::timeCommand(hash);
  const auto decoded = bench::timeCommand(decode);
  if (!hashed || !decoded)
    return std::nullopt;
  return *hashed + *decoded;
}

// The effect tempo thread's clock, noting when each pass starts.
class NotingClock : public plugin::EffectTempoClock {
public:
  // Runs on the tempo thread. The wait ends on the timeout or when the thread is notified, and the
  // time noted straight after it is where the next pass begins.
  void pause(juce::Thread& thread, int milliseconds) override {
    thread.wait(milliseconds);
    passStart.store(bench::wallSeconds());
  }
  // Atomic because the tempo thread writes it while recompile reads it. It uses
  // bench::wallSeconds, the same clock as the install time it is subtracted from.
  std::atomic<double> passStart{0.0};
};

// A play head that reports just a tempo and leaves the other position fields unset. The tempo is
// atomic so that it can be changed while another thread asks for the position.
class HostTempo : public juce::AudioPlayHead {
public:
  std::atomic<double> bpm{120.0};
  juce::Optional<PositionInfo> getPosition() const override {
    PositionInfo info;
    info.setBpm(bpm.load());
    return info;
  }
};

struct Recompile {
  double passToInstalled = 0.0, changeToInstalled = 0.0;
};

// Recompiles after tempo changes while the host goes on calling, the first
// one a warm-up.
void recompile(const std::vector<std::uint8_t>& bytes, const char* what) {
  auto clock = std::make_shared<NotingClock>();
  // Declared before the processor, which keeps a plain pointer to it, so that it is destroyed
  // after the processor.
  HostTempo head;
  plugin::PluginProcessor processor{juce::File(), emptyStart(), clock};
  processor.setPlayHead(&head);
  processor.prepareToPlay(rate, 512);
  processor.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
  juce::AudioBuffer<float> buffer(2, 512);
  juce::MidiBuffer midi;
  const auto render = [&] {
    const juce::ScopedLock lock(processor.getCallbackLock());
    processor.processBlock(buffer, midi);
  };
  // The thread's first pass compiles the restored kit once.
  while (processor.effectTempoChanges() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    render();
  }
  const int changes = bench::briefMode() ? 2 : 8;
  bench::Samples compile, latency;
  // The tempo is 89 for the warm-up, then 90, 91 and so on, up to 97 in a full run. Each step
  // differs from the one before, so there is a change to react to.
  for (int i = -1; i < changes; ++i) {
    // Read before the tempo changes. Read afterwards, it could already include a quick recompile,
    // and the loop below would wait for one that never comes.
    const auto before = processor.effectTempoChanges();
    head.bpm = 90.0 + i;
    const double changed = bench::wallSeconds();
    render();
    // The host goes on calling, as it does every block.
    while (processor.effectTempoChanges() == before) {
      // The counter is looked at once per sleep and block, so the install time can be late by
      // about that much.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      render();
      // Gives up 30 s after the change with the processor's own notice, so a recompile that does
      // not happen cannot hang the run.
      if (bench::wallSeconds() - changed > 30.0) {
        std::fprintf(stderr, "no recompile: %s\n", processor.effectTempoNotice().toRawUTF8());
        std::exit(1);
      }
    }
    const double installed = bench::wallSeconds();
    // Two spans end at the same moment: this one starts where the thread's pass began, while
    // latency also holds the time until the thread noticed the new tempo.
    compile.add(i < 0 ? -1 : 0, installed - clock->passStart.load());
    latency.add(i < 0 ? -1 : 0, installed - changed);
  }
  std::printf("effect tempo recompile %s (target 150 ms): pass start to installed %.1f ms, tempo "
              "change to installed %.1f ms (median of %d)\n",
              what, 1e3 * compile.median(), 1e3 * latency.median(), changes);
  bench::printLoad("effect tempo");
}

} // namespace

int main(int argc, char** argv) {
  if (!bench::runGoogleBenchmarks(argc, argv))
    return 1;
  project();

  bench::Samples ours, peer;
  for (const int pass : bench::passes()) {
    ours.add(pass, restoreOnce());
    // A pass without a peer time adds nothing, and if none succeeds the peer and the ratio print
    // as n/a.
    if (const auto seconds = peerOnce())
      peer.add(pass, *seconds);
  }
  // Pads times 2 s, the rate, 2 channels and 3 bytes per sample: 73.7 MB for 128 pads, 9.2 MB for
  // 16. WAV headers are not counted.
  const double megabytes = static_cast<double>(padCount()) * 2 * rate * 2 * 3 / 1e6;
  const auto peerSeconds = peer.medianIfAny();
  // The ratio is our time over the peer's, so lower is better: 300 ms against 250 ms gives 1.2.
  // The temporary strings behind c_str() live until printf has returned.
  std::printf("restore a %d-pad project of 2 s stereo 48 kHz 24-bit WAVs (%.0f MB), setStateInformation to "
              "installed: %.1f ms; sha256sum plus ffmpeg -f null: %s ms; ratio %s (target 1.5)\n",
              padCount(), megabytes, 1e3 * ours.median(),
              peerSeconds ? std::to_string(1e3 * *peerSeconds).c_str() : "n/a",
              peerSeconds ? std::to_string(ours.median() / *peerSeconds).c_str() : "n/a");
  bench::printLoad("restore");

  recompile(project().synced, "of that kit with a synced delay on each pad");
  recompile(project().syncedSignalsmith, "of the same kit on the Signalsmith engine (no Orlith analysis)");
  return 0;
}
