/*
 * Detects transient cues for a sample on a background pool and hands the answer over through a
 * shared mailbox. A request first cancels earlier work, then submits a job that carries the
 * mailbox generation it belongs to. The job checks the options, reuses or computes the spectral
 * analysis, selects cues from it and posts them under that generation. A submission the pool
 * refuses is posted to the same mailbox, so takeResult collects refusals and answers alike.
 */
#include "analysis/frontends/TransientChopAnalyzer.h"

#include "analysis/frontends/AnalysisDrain.h"
#include "analysis/frontends/SaturatingBytes.h"

#include <stdexcept>

namespace sorvane::prototype {
namespace {

using Error = BackgroundJobs::SubmitError;
using RunState = BackgroundJobs::RunState;

constexpr std::uint64_t baseBytes = std::uint64_t{4} << 20;

// Ownership is compared both ways because the weak pointer keeps its control block after the audio
// is gone, so a new object at a reused address does not match. Null audio never matches.
bool sameAudio(const std::weak_ptr<const engine::DecodedAudio>& cached,
               const std::shared_ptr<const engine::DecodedAudio>& audio) {
  // The very object under the same ownership: a copy of the audio in another
  // object is other audio, whatever its samples.
  return audio && !cached.owner_before(audio) && !audio.owner_before(cached) && cached.lock().get() == audio.get();
}

// The caller must hold the mailbox lock. The cue options are not part of the match, so a request
// that changes only the options reuses the spectral analysis.
bool cacheFits(const TransientChopAnalyzer::Mailbox& mailbox, const std::shared_ptr<const engine::DecodedAudio>& audio,
               const domain::SampleEditSettings& edit) {
  return mailbox.cache && sameAudio(mailbox.cache->audio, audio) && mailbox.cache->edit == edit;
}

} // namespace

TransientChopAnalyzer::TransientChopAnalyzer(BackgroundJobs& pool)
    : pool_(pool), owner_(pool.makeOwner()), mailbox_(std::make_shared<Mailbox>()) {}

TransientChopAnalyzer::~TransientChopAnalyzer() {
  // Cancelling comes before the drain, so the wait is for jobs already told to stop. The job
  // handles are dropped only after it.
  reset();
  drainAnalysisJobs(pendingJobs_, "TransientChopAnalyzer: background work failed to drain within 5 seconds.");
  pendingJobs_.clear();
  currentJob_ = {};
  owner_.release();
}

std::uint64_t TransientChopAnalyzer::memoryEstimate(const engine::DecodedAudio* audio) {
  if (!audio)
    return baseBytes;
  // Saturating sums keep a huge sample from wrapping round to a small estimate. Without audio the
  // estimate is the base of 4194304 bytes.
  return saturatingAdd(saturatingAdd(baseBytes, audio->sampleBytes()), audio->peakBytes());
}

std::string TransientChopAnalyzer::refusalText(Error error) {
  switch (error) {
  case Error::None:
  case Error::Invalid:
    return "Transient analysis could not start because its background request is invalid.";
  case Error::Closing:
  case Error::OwnerGone:
    return "Transient analysis could not start because the sample workspace is closing.";
  case Error::QueueFull:
    return "Transient analysis could not start because the background analysis queue is full. Try again shortly.";
  case Error::OverBudget:
    return "Transient analysis exceeds the available background analysis memory budget.";
  }
  return "Transient analysis could not be scheduled.";
}

void TransientChopAnalyzer::cancel() {
  // Cancelled jobs may still be running, so their handles stay in pendingJobs_ for the destructor
  // to drain.
  owner_.cancelAll();
  mailbox_->invalidate();
  running_ = false;
}

void TransientChopAnalyzer::reset() {
  cancel();
  const juce::ScopedLock lock(mailbox_->lock);
  mailbox_->cache.reset();
}

void TransientChopAnalyzer::requestCues(std::shared_ptr<const engine::DecodedAudio> audio,
                                        const domain::SampleEditSettings& edit, engine::CueSelectionOptions options) {
  cancel();
  {
    const juce::ScopedLock lock(mailbox_->lock);
    if (!cacheFits(*mailbox_, audio, edit))
      mailbox_->cache.reset();
  }
  pruneFinishedJobs(pendingJobs_);
  currentJob_ = {};
  // Read after cancel(), so that the job carries the generation of this request and not of the one
  // just dropped.
  const std::uint64_t generation = mailbox_->generation.load();

  BackgroundJobs::Request request;
  request.kind = "transient-cues";
  request.replace = true;
  request.memoryBytes = memoryEstimate(audio.get());
  request.jobClass = BackgroundJobs::JobClass::Foreground;
  // The body captures no this pointer: it shares ownership of the mailbox and audio and copies the
  // settings, so it does not depend on the analyzer's members.
  request.body = [mailbox = mailbox_, generation, audio, edit, options](const BackgroundJobs::Context& context) {
    runCueJob(context, mailbox, generation, audio, edit, options);
  };
  auto submission = pool_.submit(owner_, std::move(request));
  if (submission.error == Error::None) {
    currentJob_ = submission.job;
    pendingJobs_.push_back(submission.job);
    running_ = true;
    return;
  }
  Result refused;
  refused.status = 2;
  refused.refusal = static_cast<int>(submission.error);
  refused.message = refusalText(submission.error);
  mailbox_->postNow(generation, std::move(refused));
}

void TransientChopAnalyzer::runCueJob(const BackgroundJobs::Context& context, const std::shared_ptr<Mailbox>& mailbox,
                                      std::uint64_t generation,
                                      const std::shared_ptr<const engine::DecodedAudio>& audio,
                                      const domain::SampleEditSettings& edit,
                                      const engine::CueSelectionOptions& options) {
  if (context.cancelled())
    return;
  const auto* cancelFlag = context.cancelFlag();
  const auto fail = [&](const std::string& text) {
    context.fail(text);
    Result failed;
    failed.status = 1;
    failed.message = text;
    mailbox->post(context, generation, std::move(failed));
  };
  try {
    if (!audio)
      throw std::invalid_argument("Choose a sample before detecting transients.");
    // The options fail here, before the expensive analysis.
    if (engine::selectCues(engine::CueAnalysis{}, audio->sampleRate(), options, cancelFlag).cancelled)
      return;

    std::shared_ptr<const engine::CueAnalysis> analysis;
    {
      const juce::ScopedLock lock(mailbox->lock);
      if (cacheFits(*mailbox, audio, edit))
        analysis = mailbox->cache->analysis;
    }
    if (!analysis) {
      // Counted before the run, so a run that is cancelled midway counts too.
      mailbox->spectralAnalyses.fetch_add(1);
      auto fresh = std::make_shared<const engine::CueAnalysis>(engine::analyzeSpectralCues(*audio, edit, cancelFlag));
      const juce::ScopedLock lock(mailbox->lock);
      // A cancelled analysis must not be cached, nor one from an older request. requestCues
      // invalidates before it takes this lock, so a stale job either sees the change here or has
      // stored its entry in time for the check there to judge it.
      if (context.cancelled() || fresh->cancelled || mailbox->generation.load() != generation)
        return;
      // The entry holds the audio weakly, so the cache does not keep a sample alive.
      mailbox->cache = Mailbox::CacheEntry{audio, edit, fresh};
      analysis = std::move(fresh);
    }
    if (context.cancelled())
      return;
    auto selection = engine::selectCues(*analysis, audio->sampleRate(), options, cancelFlag);
    if (selection.cancelled)
      return;
    Result ready;
    ready.selection = std::move(selection);
    mailbox->post(context, generation, std::move(ready));
  } catch (const std::exception& error) {
    // Reporting can itself throw, for instance when copying the text runs out of memory. It is
    // tried once more with the new error, and a second throw leaves the job body.
    try {
      fail(error.what());
    } catch (const std::exception& again) {
      fail(again.what());
    }
  }
}

std::optional<TransientChopAnalyzer::Result> TransientChopAnalyzer::takeResult() {
  return takeAnalysisResult(currentJob_, *mailbox_, running_, [](const std::string& error) {
    Result failed;
    failed.status = 3;
    failed.message = error;
    return failed;
  });
}

} // namespace sorvane::prototype
