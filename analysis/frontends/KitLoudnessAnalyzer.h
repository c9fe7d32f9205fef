#pragma once

#include "analysis/BackgroundJobs.h"
#include "analysis/KitLoudnessMatch.h"
#include "analysis/frontends/AnalysisMailbox.h"
#include "decoding/DecodedAudio.h"
#include "kit/PadAddress.h"
#include "kit/SampleEditSettings.h"
#include "kit/TypedId.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::prototype {

// The Mixer's front-end: plans a kit's loudness match on the workspace's
// pool. Threads: request, takeResult, cancel and destruction run on the
// message thread; the job body runs on a pool worker and reads only the
// shared inputs, its own options and the mailbox, whose lock guards the
// posted result.
class KitLoudnessAnalyzer {
public:
  struct Input {
    domain::PadAddress pad;
    domain::LayerId layerId;
    std::shared_ptr<const engine::DecodedAudio> source; // null is refused
    domain::SampleEditSettings edit;
    std::uint32_t rendererVersion = 0;
    std::optional<double> effectTempo;
  };

  struct Result {
    std::vector<engine::PadLoudnessMatch> pads; // in input order; empty unless status is 0
    std::string message;                        // empty on success
    // 0 plan ready; 1 the checks or the plan threw; 2 refused by the pool;
    // 3 the job failed in the pool without posting.
    int status = 0;
    int refusal = 0;
  };

  using Mailbox = AnalysisMailbox<Result>;

  static constexpr std::uint64_t mixerSourceBudget = std::uint64_t{8} << 30;

  KitLoudnessAnalyzer(BackgroundJobs& pool, std::uint64_t sourceBudgetBytes);
  ~KitLoudnessAnalyzer();
  KitLoudnessAnalyzer(const KitLoudnessAnalyzer&) = delete;
  KitLoudnessAnalyzer& operator=(const KitLoudnessAnalyzer&) = delete;

  void request(std::vector<Input> inputs, engine::LoudnessMatchOptions options);
  std::optional<Result> takeResult();
  void cancel();
  // A job was submitted and its result not yet taken.
  bool pending() const noexcept { return pending_; }
  // The workers granted to the latest accepted job: 2, or 1 after the
  // retry for a pool that has room for one worker's memory only.
  unsigned workers() const noexcept { return workers_; }

  // The memory a plan of these inputs needs with that many workers; throws
  // with the sentence shown for inputs the plan would refuse.
  static std::uint64_t checkInputs(const std::vector<Input>& inputs, std::uint64_t sourceBudgetBytes, unsigned workers);
  static std::string refusalText(BackgroundJobs::SubmitError error);

private:
  static void runPlanJob(const BackgroundJobs::Context& context, const std::shared_ptr<Mailbox>& mailbox,
                         std::uint64_t generation, const std::shared_ptr<const std::vector<Input>>& inputs,
                         const engine::LoudnessMatchOptions& options, unsigned workers);

  BackgroundJobs& pool_;
  BackgroundJobs::Owner owner_;
  std::uint64_t sourceBudget_;
  std::shared_ptr<Mailbox> mailbox_;
  BackgroundJobs::Job currentJob_;
  std::vector<BackgroundJobs::Job> pendingJobs_;
  bool pending_ = false;
  unsigned workers_ = 0;
};

} // namespace sorvane::prototype
