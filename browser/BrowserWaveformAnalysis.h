#pragma once

#include "decoding/BrowserWaveformCache.h"
#include "decoding/DecodedAudio.h"
#include "decoding/PreviewPcmFile.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::prototype {

// The overview waveform of a whole sample: at most 16384 (min, max) points,
// its duration, frame count and tempo. Made to run on any file a user points
// at, so every scan stays inside three explicit limits (working memory, bytes
// read, work units), checks cancellation between steps, qualifies the decoder
// before it decodes anything, verifies that the file does not change while
// it is read, and answers with an Outcome, never an exception.
//
// Threads: a scan runs wholly on the calling thread, which also runs the
// callbacks. Several scans may run at once; they share only the process-wide
// audio processing budget.
struct BrowserWaveformAnalysis {
  struct Request {
    juce::File source;
    // version in extra1 (must be 1), rate in sampleRate, converted in kind,
    // peak count in extra2.
    BrowserWaveformKey key = defaultKey();
    std::uint64_t memoryLimit = 67108864;
    std::uint64_t inputLimit = 17179869184ULL;
    std::uint64_t workLimit = 640000000000ULL;
    bool interactive = true;
    std::uint64_t expectedFrames = 0; // 0 accepts any
    std::optional<double> expectedDuration;
    std::optional<double> knownTempo;

    // Throws std::runtime_error "Waveform analysis exceeded its resource
    // budget." when an interactive scan of a PCM file of these dimensions
    // could not fit this request's limits, and "The waveform source is
    // damaged or changed." when such a scan could not run at all.
    void checkPcmBudget(std::uint64_t frames, std::uint32_t channels) const;

    static BrowserWaveformKey defaultKey() {
      BrowserWaveformKey key;
      key.extra1 = 1;
      key.extra2 = 256;
      return key;
    }
  };

  struct Usage {
    std::uint64_t peakBytes = 0;
    std::uint64_t inputBytes = 0;
    std::uint64_t workUnits = 0;
    std::uint64_t sourceFrames = 0;
    std::uint64_t convertedFrames = 0;
    bool complete = false;
  };

  enum class Phase : int { started = 0, qualified = 1, decoding = 2, reducing = 3, finished = 4 };

  struct Progress {
    std::vector<BrowserWaveformCache::Peak> peaks;
    std::uint64_t reducedFrames = 0;
    std::uint64_t totalFrames = 0;
    double duration = 0;
  };

  struct Outcome {
    enum class Status : int { ready = 0, refused = 1, cancelled = 2, failed = 3 };
    Status status = Status::failed;
    std::optional<BrowserWaveformCache::Result> result; // only when ready
    Usage usage;
    std::string message; // empty when ready or cancelled
    bool unsupported = false;
  };

  using CancelCheck = std::function<bool()>;
  using PhaseObserver = std::function<void(Phase, const Usage&)>;
  using ProgressObserver = std::function<void(const Progress&)>;

  // The key names one file (its identity fields are not both zero) rather
  // than only a path.
  static bool hasIdentity(const BrowserWaveformKey& key) noexcept;

  static constexpr std::uint64_t blockFrames = 4096;
  static constexpr std::uint64_t fixedBytes = 6291456;
  static constexpr std::uint32_t maxPeakCount = 16384;

  // A file through a qualified decoder.
  static Outcome scan(const Request& request, CancelCheck cancelled, PhaseObserver phase, ProgressObserver progress);
  // A preview PCM file the preview loader wrote (interactive, unconverted keys only).
  static Outcome scanPcmFile(const Request& request, const PreviewPcmFile& pcm, CancelCheck cancelled,
                             PhaseObserver phase, ProgressObserver progress);
  // Audio already decoded at the key's rate (interactive, converted keys only).
  static Outcome scanPrepared(const Request& request, const engine::DecodedAudio& audio, CancelCheck cancelled,
                              PhaseObserver phase, ProgressObserver progress);
};

} // namespace sorvane::prototype
