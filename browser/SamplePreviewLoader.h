#pragma once

#include "browser/BrowserWaveformScheduler.h"
#include "decoding/BrowserWaveformCache.h"
#include "decoding/DecodedAudio.h"
#include "engine/StreamingPreview.h"
#include "engine/orlith/SourceAnalysis.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::prototype {

// Prepares the browser's auditions: decodes a selected file on its own
// thread to the output rate (or streams it when it is too large to hold),
// optionally prepares it for tempo-matched playback, and then has its
// waveform analysed through the shared waveform scheduler. Also runs the
// speculative waveform analyses (prefetches) of tempo-matched browsing.
//
// Threads: every public operation runs on the message thread; results are
// polled. Decode jobs run on decodePool, waveform jobs on analysisPool, and
// the waveform and prefetch completions on the scheduler's demand thread.
// The mailbox lock guards the slots, requestId, context, subscription and
// every prefetch state; generation, prefetchGeneration and bridge are
// atomics read without it. Lock order: mailbox, then the cache or a
// subscription's flags; the scheduler is never called under the mailbox
// lock. A waveform scheduler module lifetime must outlive the loader.
class SamplePreviewLoader {
public:
  struct Result {
    std::shared_ptr<const engine::DecodedAudio> audio;
    std::shared_ptr<const orlith::PreparedSource> elastic;
    std::shared_ptr<StreamingPreview> stream;
    BrowserWaveformCache::ResultPointer waveform; // always empty here: see takeWaveform
    double duration = 0;
    std::optional<double> tempo;
    juce::File source;
    juce::String message; // the reason, when the preview failed
    std::uint32_t rate = 0;
    std::uint64_t id = 0;
  };

  struct Waveform {
    juce::File source;
    BrowserWaveformCache::ResultPointer waveform;
    std::uint64_t requestId = 0;
    std::uint64_t generation = 0;
  };

  // Status: 0 running, 2 ready, 3 refused, 4 failed, 5 cancelled.
  struct PrefetchState {
    std::atomic<bool> cancelled{false};
    int status = 0;
    bool settled = false;
    juce::String message;
    bool taken = false;
  };

  struct PrefetchRecord {
    BrowserWaveformKey key;
    BrowserWaveformScheduler::Subscription subscription;
    std::shared_ptr<PrefetchState> state;
    std::uint64_t id = 0;
    std::uint64_t context = 0;
  };

  // Status: 0 analysing (id set), 1 refused by the scheduler, 2 already
  // cached, 3 not eligible.
  struct PrefetchResult {
    int status = 0;
    std::uint64_t id = 0;
  };

  struct PrefetchReport {
    std::uint64_t id = 0;
    BrowserWaveformKey key;
    std::uint64_t context = 0;
    int status = 0;
    juce::String message;
  };

  struct Mailbox {
    struct ResultSlot {
      Result result;
      std::uint64_t generation = 0;
      std::optional<BrowserWaveformKey> key;
    };

    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::uint64_t> prefetchGeneration{0};
    std::atomic<bool> bridge{false};
    juce::CriticalSection lock;
    std::optional<ResultSlot> resultSlot;
    std::optional<Waveform> waveformSlot;
    std::uint64_t requestId = 0;
    std::uint64_t context = 0;
    BrowserWaveformScheduler::Subscription subscription;
  };

  // A hold on the mailbox for a job's whole run.
  using WorkLifetime = std::shared_ptr<Mailbox>;
  struct AnalysisWork {
    WorkLifetime lifetime;
    BrowserWaveformScheduler::Input input;
  };

  static constexpr std::uint64_t inMemoryBytes = 33554432;

  SamplePreviewLoader();
  ~SamplePreviewLoader();
  SamplePreviewLoader(const SamplePreviewLoader&) = delete;
  SamplePreviewLoader& operator=(const SamplePreviewLoader&) = delete;

  // Starts a preview of `file` at `rate`; a request without a context is its
  // own browsing context.
  void request(const juce::File& file, std::uint32_t rate, std::uint64_t id, bool tempoMatch,
               std::optional<std::uint64_t> context = std::nullopt);
  // The finished preview of the current request, once.
  std::optional<Result> takeResult();
  // The finished waveform of the current request, once.
  std::optional<Waveform> takeWaveform();
  void cancel(bool keepBridge);
  void stop() { cancel(false); }
  void shutdown();
  void cancelPrefetches();

  PrefetchResult prefetch(const BrowserWaveformKey& key, std::uint64_t context, std::uint64_t order);
  bool prefetchSettled(std::uint64_t id) const;
  void boostPrefetch(std::uint64_t id, std::uint64_t order);
  void cancelPrefetch(std::uint64_t id);
  std::optional<PrefetchReport> prefetchSnapshot();
  // The context of the current request: prefetches in it leave the request
  // running.
  std::uint64_t browsingContext() const;

  const std::shared_ptr<BrowserWaveformCache>& waveformCache() const noexcept { return cache; }

  std::uint64_t pcmBudget = 8589934592ULL;

private:
  struct DecodeJob;
  struct WaveformJob;

  void cancelRecord(PrefetchRecord& record);
  void dropReported();
  static void publishPrefetch(const WorkLifetime& mailbox, const std::shared_ptr<PrefetchState>& state,
                              const std::shared_ptr<BrowserWaveformCache>& cache, std::uint64_t prefetchGeneration,
                              std::uint64_t context, const BrowserWaveformAnalysis::Outcome& outcome);

  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  std::shared_ptr<BrowserWaveformCache> cache = std::make_shared<BrowserWaveformCache>();
  std::vector<PrefetchRecord> prefetches;
  std::uint64_t lastPrefetchId = 0;
  juce::ThreadPool decodePool{1};
  juce::ThreadPool analysisPool{1};
  std::uint64_t memoryLimit = 67108864;
  std::uint64_t inputLimit = 17179869184ULL;
  std::uint64_t workLimit = 640000000000ULL;
  bool active = false;
};

} // namespace sorvane::prototype
