// One byte image as a sample file: the decoder qualification of every
// container through an interactive waveform scan under small limits, and the
// Vorbis setup estimate over the raw bytes. Never a hang, a crash or an
// overrun; every outcome keeps its documented bounds.
#include "browser/BrowserWaveformAnalysis.h"
#include "browser/WaveformAnalysisDetail.h"

#include <juce_core/juce_core.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

namespace {

using namespace sorvane::prototype;

void require(bool condition) {
  if (!condition)
    std::abort();
}

// The folder is made once, on the first call, and later inputs reuse it. The process id in its
// name keeps fuzzers running side by side from overwriting each other's input.
const std::filesystem::path& scratch() {
  static const std::filesystem::path path = [] {
    auto folder = std::filesystem::temp_directory_path() / ("sorvane-fuzz-waveform-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return folder;
  }();
  return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = scratch() / "input.bin";
  {
    // The scan opens the file by path, so the inner scope closes and flushes the stream first.
    // Truncating drops the tail of a longer earlier input.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (const bool interactive : {true, false}) {
    BrowserWaveformAnalysis::Request request;
    request.source = juce::File(path.string());
    request.key.sampleRate = 44100;
    // The same 64 is the upper bound on the peaks checked below, in progress reports and in the
    // final result.
    request.key.extra2 = 64;
    request.interactive = interactive;
    request.memoryLimit = 16u << 20;
    request.inputLimit = 4u << 20;
    request.workLimit = 400000000;
    int reports = 0;
    const auto outcome =
        BrowserWaveformAnalysis::scan(request, {}, {}, [&](const BrowserWaveformAnalysis::Progress& progress) {
          // The counter starts again for each scan, so the limit of 32 reports holds per mode.
          ++reports;
          require(progress.peaks.size() <= 64 && progress.reducedFrames <= progress.totalFrames);
        });
    const auto& usage = outcome.usage;
    // Checked before the status is looked at, so a cancelled or refused scan has to account for
    // its usage and stay within the limits too.
    require(usage.complete && usage.peakBytes <= request.memoryLimit && usage.inputBytes <= request.inputLimit &&
            usage.workUnits <= request.workLimit && reports <= 32);
    if (outcome.status == BrowserWaveformAnalysis::Outcome::Status::ready) {
      require(outcome.result && outcome.message.empty());
      require(!outcome.result->peaks.empty() && outcome.result->peaks.size() <= 64);
      // Each peak's range has to include zero: -0.2 to 0.5 passes, 0.1 to 0.5 does not.
      for (const auto& peak : outcome.result->peaks)
        require(peak.min <= 0.0f && peak.max >= 0.0f);
    } else {
      require(!outcome.result);
      // Cancelling is the one outcome without a result that may leave the message empty.
      require(outcome.status == BrowserWaveformAnalysis::Outcome::Status::cancelled || !outcome.message.empty());
    }
  }
  BrowserWaveformAnalysis::Request request;
  request.memoryLimit = 16u << 20;
  request.workLimit = 400000000;
  waveform_analysis_detail::State state(request, {}, {}, {});
  try {
    const auto estimate = waveform_analysis_detail::estimateVorbisSetup(state, std::span(data, size));
    require(estimate + BrowserWaveformAnalysis::fixedBytes <= request.memoryLimit);
  } catch (const std::runtime_error&) {
  } catch (const waveform_analysis_detail::BudgetExceeded&) {
  }
  // Stands after the handlers, so the work limit is checked for a refused setup as well as an
  // estimated one.
  require(state.usage.workUnits <= request.workLimit);
  return 0;
}
