// Trimming the sampler's source to its middle minute: a 5-minute 48 kHz
// stereo source with four verified stems, from the request to "Source
// ready.", beside sox cutting the same range of the source and each stem in
// the same run. Medians of the passes, with the machine's load.
#include "bench/support/BenchSupport.h"
#include "bench/support/CachedStemFolder.h"
#include "bench/support/MessagePump.h"
#include "bench/support/ScriptedOutput.h"
#include "decoding/SampleImport.h"
#include "decoding/SamplerRenderRoot.h"
#include "decoding/paths/ExtendedLengthPath.h"
#include "stems/cache/SamplerStemCache.h"
#include "stems/cache/StemDependencyManifest.h"
#include "tests/support/FakeAudioDevice.h"
#include "workspace/session/Session.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using namespace sorvane;

using bench::fileOf;

using bench::pumpUntil;

} // namespace

// Builds one session with a loaded source and four verified stems, then alternates one timed trim
// with one timed sox script for each pass. A failed setup or an unfinished trim ends the run with
// 1, while a missing sox time only removes the comparison.
int main() {
  juce::ScopedJuceInitialiser_GUI juce;
  prototype::workspace::Session session(nullptr);
  test::FakeAudioDevice device(48000.0);
  if (!bench::startOnScriptedOutput(session, device))
    return 1;

  // The range is worked out in fifths of this length, so the brief run trims seconds 8 to 12 of 20
  // where the full one trims 120 to 180 of 300.
  const std::uint64_t seconds = bench::briefMode() ? 20 : 300;
  const std::uint64_t frames = 48000 * seconds;
  // The stems run at 44.1 kHz beside a 48 kHz source, so equal durations need different counts:
  // 300 s is 14,400,000 source frames but 13,230,000 stem frames.
  const std::uint64_t stemFrames = 44100 * seconds;
  const auto root = fileOf(bench::scratchFolder() / "renders");
  const auto sourceFile = bench::scratchFolder() / "source.wav";
  bench::writeSawtoothWav(sourceFile, 48000, frames, 99);
  auto source = prototype::loadedSampleOf(prototype::importSampleSource(fileOf(sourceFile), std::uint64_t{8} << 30,
                                                                        std::uint64_t{8} << 30, nullptr, {},
                                                                        prototype::SampleLoadPurpose::Commit));

  // Four verified stems, decoded as the stem panel holds them.
  prototype::workspace::SamplerStemSet stems;
  stems.files = bench::writeCachedStems(root, stemFrames);
  const std::atomic<bool> never{false};
  const auto preset = stems::DemucsPreset::normal;
  // Verification also fills stems.pcm through the pointer, and trimOnce restores that set before
  // each run. The receipt is only tested here, not committed.
  if (!SamplerStemCache::verify(source, stems.files, root, never, &stems.pcm, {}, preset,
                                juce::String(stems::currentStemProcessingIdentity(preset)), false)) {
    std::fprintf(stderr, "The stems could not be verified.\n");
    return 1;
  }

  session.samplerStems().setRenderRoot(root);
  prototype::workspace::SamplerParameterPart::Hooks parameters;
  parameters.viewSource = [&session] { return session.samplerSources().source(); };
  session.samplerParameters().setHooks(std::move(parameters));
  // The hooks are fetched, changed in one entry and set again, so the other entries keep what the
  // session gave them.
  auto processing = session.samplerOperations().hooks();
  processing.engine = [] { return domain::StretchEngine::Signalsmith; };
  session.samplerOperations().setHooks(std::move(processing));
  juce::String status;
  session.samplerStatus().setHandler([&](const juce::String& text, bool) { status = text; });

  // The middle minute: frames 120 s to 180 s of the source.
  const std::uint64_t start = 48000 * (seconds * 2 / 5), end = start + 48000 * (seconds / 5);
  // Returns the seconds of one trim, or -1.0 if it stays busy or ends with another status. At 300
  // s the call gets frames 5,760,000 to 8,640,000.
  const auto trimOnce = [&]() -> double {
    // Source, stems and mix go back to the full-length state before the clock starts. Otherwise a
    // later pass would begin from the result of the trim before it.
    session.samplerSources().replaceSource(source);
    session.samplerStems().restore(stems, true);
    session.samplerStems().applyMix(0, {});
    // An old "Source ready." left here would let a failed pass count as finished.
    status.clear();
    const auto began = std::chrono::steady_clock::now();
    session.samplerOperations().trim(start, end);
    if (!pumpUntil([&] { return !session.samplerOperations().busy(); }))
      return -1.0;
    const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return status == "Source ready." ? taken : -1.0;
  };

  // sox cuts the same range of the source and of each stem, one run each;
  // the stems are copies, since retention may collect the folder of stems
  // that a trim replaced.
  const auto cut = bench::scratchFolder() / "sox";
  fs::create_directories(cut / "in");
  std::array<std::string, 4> stemCopies;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto copy = cut / "in" / kStemFileNames[i];
    fs::copy_file(stems::extendedLengthPathOf(stems.files.files[i]), copy);
    stemCopies[i] = copy.string();
  }
  std::string script;
  // sox takes a start and a length, unlike the session's start and end: the full run gives "trim
  // 120 60".
  const auto trimArgs = " trim " + std::to_string(seconds * 2 / 5) + " " + std::to_string(seconds / 5) + "; ";
  script += "sox '" + sourceFile.string() + "' '" + (cut / "source.wav").string() + "'" + trimArgs;
  for (std::size_t i = 0; i < 4; ++i)
    script += "sox '" + stemCopies[i] + "' '" + (cut / kStemFileNames[i]).string() + "'" + trimArgs;
  // With -e the shell stops at the first sox that fails and exits with its status, so a partial
  // script does not pass for a complete one.
  const std::vector<std::string> peer{"sh", "-ec", script};

  bench::Samples ours, theirs;
  bool peerRan = true;
  for (const int pass : bench::passes()) {
    const double taken = trimOnce();
    if (taken < 0) {
      std::fprintf(stderr, "The trim did not finish: %s\n", status.toRawUTF8());
      return 1;
    }
    ours.add(pass, taken);
    // Once sox gives no time it is not started again, and the remaining passes measure the trim
    // alone.
    const auto peerSeconds = peerRan ? bench::timeCommand(peer) : std::nullopt;
    peerRan = peerSeconds.has_value();
    if (peerSeconds)
      theirs.add(pass, *peerSeconds);
  }
  const auto peerSeconds = theirs.medianIfAny();
  // Seconds are inverted into trims per second, so the larger figure is the faster one: a median
  // of 0.25 s prints as 4.
  bench::printComparison("Trim of a " + std::to_string(seconds) + " s source with four stems to its middle fifth",
                         1.0 / ours.median(), "sox trim of the source and the four stems",
                         peerSeconds ? std::optional<double>(1.0 / *peerSeconds) : std::nullopt, "trims/s");
  if (peerSeconds)
    std::printf("target: trim within 2x of sox (%.0f ms against %.0f ms): %s\n", 1000 * ours.median(),
                1000 * *peerSeconds, ours.median() <= 2 * *peerSeconds ? "met" : "not met");
  session.raiseCancelFlags();
  session.drainPools();
  return 0;
}
