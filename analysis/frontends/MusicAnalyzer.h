#pragma once

#include "analysis/BackgroundJobs.h"
#include "analysis/TempoDetection.h"
#include "analysis/frontends/AnalysisMailbox.h"
#include "analysis/key/KeyDetection.h"
#include "decoding/DecodedAudio.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::prototype {

// Key and tempo suggestions of a source on the workspace's pool, one slot
// each; cancelling one slot leaves the other running. Threads as in
// TransientChopAnalyzer: members on the message thread, job bodies on pool
// workers, each slot's mailbox lock held only around its posted result.
class MusicAnalyzer {
public:
  template <typename T> struct Result {
    std::optional<T> detection;
    std::string message; // empty on success
    int refusal = 0;     // the pool's SubmitError when refused
  };

  template <typename T> using Mailbox = AnalysisMailbox<Result<T>>;

  template <typename T> struct Slot {
    std::shared_ptr<Mailbox<T>> mailbox;
    BackgroundJobs::Job currentJob;
    bool running = false;
  };

  // The engines the jobs run; tests put stand-ins here.
  struct Engines {
    std::function<engine::KeyDetection(const engine::DecodedAudio&, const std::atomic<bool>*)> key;
    std::function<engine::TempoDetection(const engine::DecodedAudio&, const std::atomic<bool>*)> tempo;
  };
  static Engines realEngines();

  explicit MusicAnalyzer(BackgroundJobs& pool, Engines engines = realEngines());
  ~MusicAnalyzer();
  MusicAnalyzer(const MusicAnalyzer&) = delete;
  MusicAnalyzer& operator=(const MusicAnalyzer&) = delete;

  void requestKey(std::shared_ptr<const engine::DecodedAudio> audio);
  void requestTempo(std::shared_ptr<const engine::DecodedAudio> audio);
  void cancelKey();
  void cancelTempo();
  void cancelAll();
  std::optional<Result<engine::KeyDetection>> takeKeyResult();
  std::optional<Result<engine::TempoDetection>> takeTempoResult();
  // A slot is pending from an accepted request until its result is taken
  // or it is cancelled; its job handle stays for the caller's records.
  bool keyPending() const noexcept { return key_.running; }
  bool tempoPending() const noexcept { return tempo_.running; }
  const BackgroundJobs::Job& keyJob() const noexcept { return key_.currentJob; }
  const BackgroundJobs::Job& tempoJob() const noexcept { return tempo_.currentJob; }

  static std::uint64_t keyMemoryEstimate(const engine::DecodedAudio* audio);
  static std::uint64_t tempoMemoryEstimate(const engine::DecodedAudio* audio);
  static std::string refusalText(BackgroundJobs::SubmitError error);

private:
  template <typename T> void cancel(Slot<T>& slot);
  // `makeBody` gets the slot's generation once the slot is cancelled.
  template <typename T, typename MakeBody>
  void request(Slot<T>& slot, const char* kind, std::uint64_t estimate, MakeBody makeBody);
  template <typename T> std::optional<Result<T>> take(Slot<T>& slot);

  static void runKeyJob(const BackgroundJobs::Context& context, const Engines& engines,
                        const std::shared_ptr<Mailbox<engine::KeyDetection>>& mailbox, std::uint64_t generation,
                        const std::shared_ptr<const engine::DecodedAudio>& audio);
  static void runTempoJob(const BackgroundJobs::Context& context, const Engines& engines,
                          const std::shared_ptr<Mailbox<engine::TempoDetection>>& mailbox, std::uint64_t generation,
                          const std::shared_ptr<const engine::DecodedAudio>& audio);

  BackgroundJobs& pool_;
  Engines engines_;
  BackgroundJobs::Owner owner_;
  std::vector<BackgroundJobs::Job> pendingJobs_;
  Slot<engine::TempoDetection> tempo_;
  Slot<engine::KeyDetection> key_;
};

} // namespace sorvane::prototype
