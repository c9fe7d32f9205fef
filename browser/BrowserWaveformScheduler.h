#pragma once

#include "analysis/BackgroundJobs.h"
#include "browser/BrowserWaveformAnalysis.h"
#include "decoding/DecodedAudio.h"
#include "decoding/PreviewPcmFile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

namespace sorvane::prototype {

// The process-wide runner of the browser's bounded waveform analyses: one
// analysis per file identity however many requesters wait, interactive
// requests promote speculative work already queued or running, admissions and
// memory are bounded, and each outcome reaches its requester through its
// onComplete on the scheduler's demand thread.
//
// Threads: subscribe, attachDemand, setOrder, usage, cancel and settled may be
// called from any thread. onComplete runs on the demand thread outside the
// scheduler's lock; isCancelled and demand predicates run under that lock
// and must not call back into the scheduler. One instance lives while at
// least one ModuleLifetime does; callers reach it through shared() for every
// use and keep only SubscriptionState pointers.
class BrowserWaveformScheduler {
public:
  using Outcome = BrowserWaveformAnalysis::Outcome;

  // One analysis request; its leading part is the analysis request as is.
  struct Input : BrowserWaveformAnalysis::Request {
    std::shared_ptr<const engine::DecodedAudio> prepared;
    std::shared_ptr<const PreviewPcmFile> pcm;
    std::function<void(const Outcome&)> onComplete;
    // Polled; true (or throwing) cancels this request for good.
    std::function<bool()> isCancelled;
    BrowserWaveformAnalysis::PhaseObserver phaseObserver;
    // Lower runs first among background requests.
    std::uint64_t order = std::numeric_limits<std::uint64_t>::max();
  };

  struct SubscriptionState {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> settled{false};
  };
  using Subscription = std::shared_ptr<SubscriptionState>;

  struct Occupancy {
    std::uint64_t entries = 0;
    std::uint64_t backgroundEntries = 0;
    std::uint64_t reservedBytes = 0;
    std::uint64_t runningJobs = 0;
  };

  // Keeps the shared instance possible while it lives.
  class ModuleLifetime {
  public:
    ModuleLifetime() { retainModule(); }
    ~ModuleLifetime() { releaseModule(); }
    ModuleLifetime(const ModuleLifetime&) = delete;
    ModuleLifetime& operator=(const ModuleLifetime&) = delete;
  };

  using AnalyseFunction = std::function<Outcome(const Input&, const std::function<bool()>&)>;
  using JobStartHook = std::function<void(const BackgroundJobs::Context&)>;

  static constexpr std::uint64_t budgetBytes = 9126805504ULL;
  static constexpr std::uint64_t baseCharge = 67371008;
  static constexpr std::size_t defaultWorkers = 5;

  // An instance of its own, for tests: an empty analyse function is
  // analyseDefault, and 0 workers is 5. Throws std::system_error when its
  // demand thread cannot start.
  explicit BrowserWaveformScheduler(AnalyseFunction analyse = {}, JobStartHook jobStartHook = {},
                                    std::size_t workers = 0);
  ~BrowserWaveformScheduler();
  BrowserWaveformScheduler(const BrowserWaveformScheduler&) = delete;
  BrowserWaveformScheduler& operator=(const BrowserWaveformScheduler&) = delete;

  static void retainModule();
  static void releaseModule();
  // Throws std::logic_error "Waveform scheduling needs a live module
  // lifetime" outside a lease or while the last one is being dropped.
  static BrowserWaveformScheduler& shared();

  // Empty when refused.
  Subscription subscribe(Input input);
  // Keeps an analysis of the key alive (and in the foreground) while the
  // predicate answers false; true when it is running or queued and moved to
  // the foreground, or holds a ready result for the same, unchanged file.
  bool attachDemand(const BrowserWaveformKey& key, std::function<bool()> demandDead);
  bool setOrder(const SubscriptionState* state, std::uint64_t order);
  Occupancy usage() const;

  // What a subscription with prepared audio of these buffer sizes is charged:
  // more than the budget (so refused) when the buffers alone pass
  // 9,059,434,496 bytes. Never overflows.
  static std::uint64_t chargeFor(std::uint64_t sampleBytes, std::uint64_t peakBytes) noexcept;

  static bool cancel(const Subscription& state);
  static bool settled(const Subscription& state);

  static Outcome analyseDefault(const Input& input, const std::function<bool()>& cancelled);

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace sorvane::prototype
