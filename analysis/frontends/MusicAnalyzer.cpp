/*
 * Runs key and tempo detection as pool jobs, each with its own slot of mailbox, job handle and
 * running flag. A request cancels its slot, reads the new generation, prices the audio and submits
 * a body that calls the engine and posts a detection or an error text. A refusal is posted to the
 * same mailbox at once, so the take methods deliver it like a job's answer. Both slots share the
 * pool owner and the list of unfinished jobs, which the destructor waits for.
 */
#include "analysis/frontends/MusicAnalyzer.h"

#include "analysis/frontends/AnalysisDrain.h"
#include "analysis/frontends/SaturatingBytes.h"
#include "analysis/key/KeyDetector.h"

#include <limits>
#include <stdexcept>

namespace sorvane::prototype {
namespace {

using Error = BackgroundJobs::SubmitError;
using RunState = BackgroundJobs::RunState;

constexpr std::uint64_t keyBaseBytes = std::uint64_t{128} << 20;
constexpr std::uint64_t tempoBaseBytes = std::uint64_t{64} << 20;
constexpr std::uint64_t tempoSecondBytes = std::uint64_t{512} << 10;
constexpr std::uint64_t tempoPlainSeconds = 36;
// The largest count for which (seconds + 128) * 512 KiB fits in 64 bits: adding 128 gives 2^45 -
// 1, and multiplying by 2^19 stays just below 2^64.
constexpr std::uint64_t largestTempoSeconds = 35'184'372'088'703ull;

std::uint64_t audioBytes(const engine::DecodedAudio& audio) {
  return saturatingAdd(audio.sampleBytes(), audio.peakBytes());
}

// These two overloads let runJob ask either detection type the same question.
bool cancelledDetection(const engine::KeyDetection& detection) {
  return detection.status == engine::KeyDetectionStatus::cancelled;
}
bool cancelledDetection(const engine::TempoDetection& detection) {
  return detection.cancelled();
}

// The shared shape of both bodies: the engine's answer, or its exception as
// the job's failure and the posted message.
template <typename T, typename Run>
void runJob(const BackgroundJobs::Context& context, MusicAnalyzer::Mailbox<T>& mailbox, std::uint64_t generation,
            const std::shared_ptr<const engine::DecodedAudio>& audio, Run run) {
  if (context.cancelled())
    return;
  // Tells the pool and the mailbox; the take reads the mailbox first, so the posted message is
  // what the caller normally gets.
  const auto fail = [&](const std::string& text) {
    context.fail(text);
    MusicAnalyzer::Result<T> failed;
    failed.message = text;
    mailbox.post(context, generation, std::move(failed));
  };
  try {
    // Null audio is accepted by the request and priced at the base cost, so it is turned into a
    // message here.
    if (!audio)
      throw std::invalid_argument("Choose a sample before requesting a suggestion.");
    T detection = run(*audio, context.cancelFlag());
    // A cancelled detection is not an answer, so nothing is posted.
    if (cancelledDetection(detection))
      return;
    MusicAnalyzer::Result<T> ready;
    ready.detection = std::move(detection);
    mailbox.post(context, generation, std::move(ready));
  } catch (const std::exception& error) {
    // Building or posting the failure can itself throw, for instance when memory runs out. One
    // more attempt is made with the newer error's text; an exception from that one leaves the job
    // body.
    try {
      fail(error.what());
    } catch (const std::exception& again) {
      fail(again.what());
    }
  }
}

} // namespace

MusicAnalyzer::Engines MusicAnalyzer::realEngines() {
  Engines engines;
  engines.key = [](const engine::DecodedAudio& audio, const std::atomic<bool>* cancel) {
    engine::KeyDetection detection;
    engine::detectKey(detection, audio, engine::DetectionRange{0, 0}, cancel, nullptr, nullptr);
    return detection;
  };
  engines.tempo = [](const engine::DecodedAudio& audio, const std::atomic<bool>* cancel) {
    return engine::detectTempo(audio, engine::DetectionRange{0, 0}, cancel);
  };
  return engines;
}

// Both mailboxes must exist before any other member runs, because cancel and take dereference them
// without a null test.
MusicAnalyzer::MusicAnalyzer(BackgroundJobs& pool, Engines engines)
    : pool_(pool), engines_(std::move(engines)), owner_(pool.makeOwner()) {
  tempo_.mailbox = std::make_shared<Mailbox<engine::TempoDetection>>();
  key_.mailbox = std::make_shared<Mailbox<engine::KeyDetection>>();
}

// The slots are emptied only after cancelAll, which needs their mailboxes, and after the wait. Job
// bodies hold their own mailbox pointers, so a late job does not depend on the slots.
MusicAnalyzer::~MusicAnalyzer() {
  cancelAll();
  drainAnalysisJobs(pendingJobs_, "MusicAnalyzer: background work failed to drain within 5 seconds.");
  pendingJobs_.clear();
  tempo_ = {};
  key_ = {};
  owner_.release();
}

std::uint64_t MusicAnalyzer::keyMemoryEstimate(const engine::DecodedAudio* audio) {
  return audio ? saturatingAdd(keyBaseBytes, audioBytes(*audio)) : keyBaseBytes;
}

std::uint64_t MusicAnalyzer::tempoMemoryEstimate(const engine::DecodedAudio* audio) {
  if (!audio)
    return tempoBaseBytes;
  const std::uint64_t rate = audio->sampleRate();
  const std::uint64_t frames = audio->frameCount();
  // Up to 36 seconds the base is 64 MiB, which equals 128 * 512 KiB, so the longer formula carries
  // on without a jump. A 100 second source has 64 seconds beyond and gets (64 + 128) * 512 KiB =
  // 96 MiB; a started second counts in full. The audio's own bytes are added last.
  std::uint64_t base = tempoBaseBytes;
  if (rate > 0 && frames > tempoPlainSeconds * rate) {
    const std::uint64_t beyond = frames - tempoPlainSeconds * rate;
    const std::uint64_t seconds = beyond / rate + (beyond % rate != 0 ? 1 : 0);
    base = seconds > largestTempoSeconds ? std::numeric_limits<std::uint64_t>::max()
                                         : saturatingMultiply(seconds + 128, tempoSecondBytes);
  }
  return saturatingAdd(base, audioBytes(*audio));
}

std::string MusicAnalyzer::refusalText(Error error) {
  switch (error) {
  case Error::None:
  case Error::Invalid:
    return "Analysis could not start.";
  case Error::Closing:
  case Error::OwnerGone:
    return "The sample workspace is closing.";
  case Error::QueueFull:
    return "Analysis is busy. Try again shortly.";
  case Error::OverBudget:
    return "There is not enough analysis memory for this recording.";
  }
  return "Analysis could not start.";
}

// Cancels through the slot's own job handle, not the shared owner, which would reach the other
// slot's job as well. Invalidating the mailbox then shuts out an answer the old job may still
// post.
template <typename T> void MusicAnalyzer::cancel(Slot<T>& slot) {
  slot.currentJob.cancel();
  slot.mailbox->invalidate();
  slot.running = false;
}

void MusicAnalyzer::cancelKey() {
  cancel(key_);
}
void MusicAnalyzer::cancelTempo() {
  cancel(tempo_);
}
void MusicAnalyzer::cancelAll() {
  cancel(tempo_);
  cancel(key_);
}

template <typename T, typename MakeBody>
void MusicAnalyzer::request(Slot<T>& slot, const char* kind, std::uint64_t estimate, MakeBody makeBody) {
  cancel(slot);
  // Cancelled jobs that have not finished stay in the list, so the destructor can still wait for
  // them.
  pruneFinishedJobs(pendingJobs_);
  slot.currentJob = {};
  // Read after cancel has advanced it; an earlier value would make the new job's answer stale from
  // the start.
  const std::uint64_t generation = slot.mailbox->generation.load();
  BackgroundJobs::Request request;
  request.kind = kind;
  request.replace = true;
  request.memoryBytes = estimate;
  request.jobClass = BackgroundJobs::JobClass::Foreground;
  request.body = makeBody(generation);
  auto submission = pool_.submit(owner_, std::move(request));
  if (submission.error == Error::None) {
    slot.currentJob = submission.job;
    pendingJobs_.push_back(submission.job);
    slot.running = true;
    return;
  }
  Result<T> refused;
  // The slot has no job and is not running now, yet the next take returns this refusal, because it
  // checks the mailbox whatever the running flag says.
  refused.message = refusalText(submission.error);
  refused.refusal = static_cast<int>(submission.error);
  slot.mailbox->postNow(generation, std::move(refused));
}

void MusicAnalyzer::requestKey(std::shared_ptr<const engine::DecodedAudio> audio) {
  // The outer lambda may capture by reference because request calls it before returning. The body
  // it returns outlives this call, so it copies the engines and shares the mailbox and audio.
  request(key_, "source-key", keyMemoryEstimate(audio.get()), [&](std::uint64_t generation) {
    return [engines = engines_, mailbox = key_.mailbox, generation, audio](const BackgroundJobs::Context& context) {
      runKeyJob(context, engines, mailbox, generation, audio);
    };
  });
}

void MusicAnalyzer::requestTempo(std::shared_ptr<const engine::DecodedAudio> audio) {
  request(tempo_, "source-tempo", tempoMemoryEstimate(audio.get()), [&](std::uint64_t generation) {
    return [engines = engines_, mailbox = tempo_.mailbox, generation, audio](const BackgroundJobs::Context& context) {
      runTempoJob(context, engines, mailbox, generation, audio);
    };
  });
}

void MusicAnalyzer::runKeyJob(const BackgroundJobs::Context& context, const Engines& engines,
                              const std::shared_ptr<Mailbox<engine::KeyDetection>>& mailbox, std::uint64_t generation,
                              const std::shared_ptr<const engine::DecodedAudio>& audio) {
  runJob<engine::KeyDetection>(context, *mailbox, generation, audio, engines.key);
}

void MusicAnalyzer::runTempoJob(const BackgroundJobs::Context& context, const Engines& engines,
                                const std::shared_ptr<Mailbox<engine::TempoDetection>>& mailbox,
                                std::uint64_t generation, const std::shared_ptr<const engine::DecodedAudio>& audio) {
  runJob<engine::TempoDetection>(context, *mailbox, generation, audio, engines.tempo);
}

template <typename T> std::optional<MusicAnalyzer::Result<T>> MusicAnalyzer::take(Slot<T>& slot) {
  // Builds the result for a job that failed in the pool without a current posted answer; detection
  // stays empty and refusal stays 0.
  return takeAnalysisResult(slot.currentJob, *slot.mailbox, slot.running, [](const std::string& error) {
    Result<T> failed;
    failed.message = error;
    return failed;
  });
}

std::optional<MusicAnalyzer::Result<engine::KeyDetection>> MusicAnalyzer::takeKeyResult() {
  return take(key_);
}
std::optional<MusicAnalyzer::Result<engine::TempoDetection>> MusicAnalyzer::takeTempoResult() {
  return take(tempo_);
}

} // namespace sorvane::prototype
