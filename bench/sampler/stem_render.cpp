// Render on the sampler page with the four stems already in the stem cache:
// from the click to "Choose the parts to include, then Apply mix." (lookup,
// decode and check of four 3-minute stems, the primed preview), beside
// sha256sum of the same four files in the same run; and the click once the
// stems are in memory. Medians of the passes, with the machine's load.
#include "bench/support/BenchSupport.h"
#include "bench/support/CachedStemFolder.h"
#include "bench/support/MessagePump.h"
#include "bench/support/ScriptedOutput.h"
#include "decoding/SampleImport.h"
#include "decoding/SamplerRenderRoot.h"
#include "decoding/paths/ExtendedLengthPath.h"
#include "engine/PreparedSample.h"
#include "stems/cache/SamplerStemCache.h"
#include "stems/cache/StemDependencyManifest.h"
#include "tests/support/FakeAudioDevice.h"
#include "workspace/session/Session.h"

#include <chrono>
#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using namespace sorvane;

using bench::fileOf;

using bench::pumpUntil;

} // namespace

int main() {
  juce::ScopedJuceInitialiser_GUI juce;
  prototype::workspace::Session session(nullptr);
  test::FakeAudioDevice device(48000.0);
  if (!bench::startOnScriptedOutput(session, device))
    return 1;

  const std::uint64_t frames = bench::briefMode() ? 44100ull * 10 : 44100ull * 180;
  const auto root = fileOf(bench::scratchFolder() / "renders");
  bench::writeSawtoothWav(bench::scratchFolder() / "source.wav", 44100, frames, 99);
  auto source = prototype::loadedSampleOf(
      prototype::importSampleSource(fileOf(bench::scratchFolder() / "source.wav"), std::uint64_t{4} << 30,
                                    std::uint64_t{4} << 30, nullptr, {}, prototype::SampleLoadPurpose::Commit));
  // The source as the load left it: converted for the output already.
  const engine::PreparedSample playback(source.source.id(), source.audio, 48000, {});

  // Four stems in the cache, recorded for this machine's processing.
  const SamplerStemFiles files = bench::writeCachedStems(root, frames);
  const std::atomic<bool> never{false};
  const auto preset = stems::DemucsPreset::normal;
  const auto receipt = SamplerStemCache::verify(source, files, root, never, nullptr, {}, preset,
                                                juce::String(stems::currentStemProcessingIdentity(preset)), false);
  if (!receipt || !receipt->commit(never)) {
    std::fprintf(stderr, "The stems could not be recorded in the cache.\n");
    return 1;
  }

  session.samplerStems().setRenderRoot(root);
  session.samplerSources().replaceSource(source);
  session.samplerSources().setPlayback(playback.prepared());
  juce::String status;
  session.samplerStatus().setHandler([&](const juce::String& text, bool) { status = text; });

  const auto renderOnce = [&]() -> double {
    session.samplerStems().forget();
    status.clear();
    const auto start = std::chrono::steady_clock::now();
    session.samplerOperations().runStemJob(false);
    if (!pumpUntil([&] { return !session.samplerOperations().busy(); }))
      return -1.0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status == "Choose the parts to include, then Apply mix." ? seconds : -1.0;
  };

  std::vector<std::string> peer{"sha256sum"};
  for (const auto& file : files.files)
    peer.push_back(file.getFullPathName().toStdString());
  bench::Samples ours, theirs;
  bool peerRan = true;
  for (const int pass : bench::passes()) {
    const double seconds = renderOnce();
    if (seconds < 0) {
      std::fprintf(stderr, "Render did not offer the cached stems: %s\n", status.toRawUTF8());
      return 1;
    }
    ours.add(pass, seconds);
    const auto peerSeconds = peerRan ? bench::timeCommand(peer) : std::nullopt;
    peerRan = peerSeconds.has_value();
    if (peerSeconds)
      theirs.add(pass, *peerSeconds);
  }
  const auto peerSeconds = theirs.medianIfAny();
  const double megabytes = 4.0 * static_cast<double>(frames) * 4.0 / 1e6;
  bench::printComparison("Render with four cached " + std::to_string(frames / 44100) + " s stems",
                         megabytes / ours.median(), "sha256sum of the same files",
                         peerSeconds ? std::optional<double>(megabytes / *peerSeconds) : std::nullopt, "MB/s");
  if (peerSeconds)
    std::printf("target: Render within 2x of sha256sum (%.0f ms against %.0f ms): %s\n", 1000 * ours.median(),
                1000 * *peerSeconds, ours.median() <= 2 * *peerSeconds ? "met" : "not met");

  // The stems are in memory now: the next click reuses them.
  const auto reuse = bench::repeat([&] {
    const auto start = std::chrono::steady_clock::now();
    session.samplerOperations().runStemJob(false);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  std::printf("memory reuse: median %.4f ms (fastest %.4f, slowest %.3f, %d runs), target under 5 ms: %s (%s)\n",
              reuse.median * 1e3, reuse.fastest * 1e3, reuse.slowest * 1e3, reuse.runs,
              reuse.median < 0.005 ? "met" : "not met", bench::machineLoad().c_str());
  session.raiseCancelFlags();
  session.drainPools();
  return 0;
}
