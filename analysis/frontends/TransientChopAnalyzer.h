#pragma once

#include "analysis/BackgroundJobs.h"
#include "analysis/CueSelection.h"
#include "analysis/SpectralCues.h"
#include "analysis/frontends/AnalysisMailbox.h"
#include "decoding/DecodedAudio.h"
#include "kit/SampleEditSettings.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::prototype {

// Finds the transient cues of a source on the workspace's pool for the
// sampler view. Threads: every member function runs on the message thread;
// job bodies run on pool workers and touch only their own copies and the
// shared mailbox, whose lock guards the posted result and the analysis
// cache and is never held while an engine runs. A request replaces the
// previous one; an answer that belongs to an older request is dropped.
class TransientChopAnalyzer {
public:
  struct Result {
    std::string message; // empty on success
    std::optional<engine::CueSelection> selection;
    // 0 ready; 1 the analysis failed; 2 refused before it started; 3 the
    // job failed without posting.
    int status = 0;
    int refusal = 0; // the pool's SubmitError when status is 2
  };

  // The lock also guards the analysis cache.
  struct Mailbox : AnalysisMailbox<Result> {
    struct CacheEntry {
      std::weak_ptr<const engine::DecodedAudio> audio;
      domain::SampleEditSettings edit;
      std::shared_ptr<const engine::CueAnalysis> analysis;
    };

    std::atomic<std::uint64_t> spectralAnalyses{0}; // runs of the spectral analysis
    std::optional<CacheEntry> cache;
  };

  explicit TransientChopAnalyzer(BackgroundJobs& pool);
  ~TransientChopAnalyzer();
  TransientChopAnalyzer(const TransientChopAnalyzer&) = delete;
  TransientChopAnalyzer& operator=(const TransientChopAnalyzer&) = delete;

  void requestCues(std::shared_ptr<const engine::DecodedAudio> audio, const domain::SampleEditSettings& edit,
                   engine::CueSelectionOptions options);
  // Drops any waiting result; the analysis cache stays.
  void cancel();
  // cancel, then drops the analysis cache.
  void reset();
  std::optional<Result> takeResult();

  // How often the spectral analysis has run, for checking the cache.
  std::uint64_t spectralAnalyses() const noexcept { return mailbox_->spectralAnalyses.load(); }

  static std::uint64_t memoryEstimate(const engine::DecodedAudio* audio);
  static std::string refusalText(BackgroundJobs::SubmitError error);

private:
  static void runCueJob(const BackgroundJobs::Context& context, const std::shared_ptr<Mailbox>& mailbox,
                        std::uint64_t generation, const std::shared_ptr<const engine::DecodedAudio>& audio,
                        const domain::SampleEditSettings& edit, const engine::CueSelectionOptions& options);

  BackgroundJobs& pool_;
  BackgroundJobs::Owner owner_;
  std::shared_ptr<Mailbox> mailbox_;
  BackgroundJobs::Job currentJob_;
  std::vector<BackgroundJobs::Job> pendingJobs_;
  bool running_ = false;
};

} // namespace sorvane::prototype
