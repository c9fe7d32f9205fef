/*
 * Rebuilds the sampler view's playback, its Orlith source and the stem preview when they no longer
 * fit the audio output. refreshSamplerViewOutput decides whether work is needed and copies its
 * inputs into a job, runSamplerOutputRefresh does the slow part on the preparation pool, and
 * applySamplerOutputRefresh installs the result from the message thread. At most one refresh
 * counts as current, identified by its cancel flag. The result is compared with the live session
 * before use, and a stale one is dropped. An output generation that failed is remembered so that
 * it is not tried again on each call.
 */
#include "workspace/session/Session.h"

#include "engine/ElasticPlayback.h"
#include "engine/StreamedMixPreview.h"
#include "workspace/session/ProcessingThreadCap.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace sorvane::prototype::workspace {

// What a refresh job takes to the pool: copies and shared buffers only.
struct Session::SamplerOutputRefreshJob {
  // Both flags are shared, so the pool thread can read them without touching the session. closing
  // belongs to the workspace, cancel to this one refresh.
  CancelFlag closing;
  CancelFlag cancel;
  std::uint64_t sourceGeneration = 0;
  std::uint64_t operationGeneration = 0;
  // The output generation the job was made for; a result for another generation is stale.
  std::uint64_t epoch = 0;
  int rate = 0;
  std::optional<LoadedSample> viewSource;
  std::optional<LoadedSample> workspaceSource;
  std::shared_ptr<const engine::DecodedAudio> viewPlayback;
  bool playing = false;
  std::uint64_t playheadFrame = 0;
  // Bytes still available for new buffers. Each conversion in the job lowers it, so the second one
  // gets only what the first left over.
  std::uint64_t budget = 0;
  bool orlithWanted = false;
  bool rateChanged = false;
  // Null means that no buffer at the wanted rate was found and the job has to convert one itself.
  std::shared_ptr<const engine::DecodedAudio> converted;
  std::shared_ptr<const orlith::PreparedSource> orlith;
  std::shared_ptr<const engine::DecodedAudio> convertedWorkspace;
  // The stems as the job found them, and with their new preview.
  std::shared_ptr<StreamingPreview> stemPreview;
  SamplerStemSet stems;
  std::int64_t processingCap = -1;
  // Called on the pool thread before the first cancel check.
  std::function<void()> startHook;
};

// What it posts back: the job as it went, with what it made.
struct Session::SamplerOutputRefreshResult {
  SamplerOutputRefreshJob job;
  juce::String orlithMessage;
  juce::String error;
};

namespace {

constexpr std::uint64_t filterWorkBound = 160'000'000'000ULL;

// `source` at `rate` within what is left of the live audio budget, which a
// new buffer then uses up.
std::shared_ptr<const engine::DecodedAudio> convertSourceForOutput(const LoadedSample& source, int rate,
                                                                   std::uint64_t& budget,
                                                                   const std::function<bool()>& cancelled) {
  if (source.audio == nullptr)
    throw std::runtime_error("The sampler source has no audio.");
  engine::SampleConversionLimits limits;
  limits.outputBytes = budget;
  limits.filterWork = filterWorkBound;
  limits.cancelled = cancelled;
  limits.threads = 2;
  const engine::PreparedSample prepared(source.source.id(), source.audio, static_cast<std::uint32_t>(rate), limits);
  auto converted = prepared.prepared();
  // If the source buffer itself comes back, no memory was added and the budget stays as it is.
  if (converted != source.audio) {
    // Four bytes per sample: 96,000 samples cost 384,000 bytes. Taking at most the remaining
    // budget keeps the unsigned value from wrapping, so a budget of 100,000 ends at 0.
    const auto bytes = 4 * static_cast<std::uint64_t>(converted->samples().size());
    budget -= std::min(budget, bytes);
  }
  return converted;
}

} // namespace

// Looks for a pad that already has this very source buffer prepared at the rate. A hit saves both
// the conversion and its share of the budget; null tells the caller to convert.
std::shared_ptr<const engine::DecodedAudio> Session::findPreparedSourceAudio(const LoadedSample& source,
                                                                             int rate) const {
  for (const auto& prepared : preparedPads)
    if (prepared && prepared->id() == source.source.id() && prepared->source() == source.audio &&
        prepared->prepared() != nullptr && static_cast<int>(prepared->prepared()->sampleRate()) == rate)
      return prepared->prepared();
  return nullptr;
}

// Meant to be called repeatedly: when something stands in the way it just returns, and a later
// call looks at the situation afresh.
void Session::refreshSamplerViewOutput() {
  if (!samplerOutput.read)
    return;
  const int rate = engineOutputRate();
  const auto epoch = engineOutputGeneration();
  const auto suspend = [this](bool on) {
    if (samplerOutput.suspend)
      samplerOutput.suspend(on);
  };
  if (outputRefreshInFlight && epoch != outputRefreshEpoch) {
    // The output changed under the running refresh: it is for a device
    // that is gone.
    cancelSamplerOutputRefresh();
  }

  const auto view = samplerOutput.read();
  const bool hasPlayback = view.source && view.playback != nullptr;
  const auto& stemPreview = sourceStems.live().preview;
  // The stem preview counts as well as the playback. With playback at 44,100 and an output at
  // 48,000 this is true, and also with a rate of 0, where playback is suspended but the guard
  // below starts no job.
  const bool rateChanged =
      hasPlayback && (static_cast<int>(view.playback->sampleRate()) != rate ||
                      (stemPreview != nullptr && static_cast<int>(stemPreview->sampleRate()) != rate));
  const bool orlithWanted = samplerOrlithRequested || view.orlithChosen;
  // A message left by an earlier Orlith failure stops automatic attempts; only an explicit request
  // tries again.
  const bool needsWork = hasPlayback && (rateChanged || (orlithWanted && view.orlithSource == nullptr &&
                                                         (samplerOrlithRequested || view.orlithMessage.isEmpty())));
  const bool failedHere = failedOutputEpoch == epoch;
  // Playback is held back only for a rate change. An Orlith-only refresh leaves a buffer in place
  // that still fits the output, and after a failure on this output there is nothing to wait for.
  suspend((outputRefreshInFlight && !outputRefreshOrlithOnly) || (rateChanged && !failedHere));

  if (!needsWork || outputRefreshInFlight || failedHere || rate == 0 || !engineOutputReady() ||
      rate != preparing.preparedRate() || preparing.inFlight() || operationInProgress || sources.loadInFlight() ||
      samplerBusy || pendingCueAssignment || !sources.source())
    return;

  outputRefreshInFlight = true;
  outputRefreshOrlithOnly = !rateChanged;
  outputRefreshEpoch = epoch;
  // Each refresh gets a new flag. Its address also serves as identity, which
  // applySamplerOutputRefresh checks.
  outputRefreshCancel = std::make_shared<std::atomic<bool>>(false);
  if (onSamplerStatus)
    onSamplerStatus(rateChanged ? "Preparing sampler playback for the audio output..." : "Preparing Orlith...", false);

  SamplerOutputRefreshJob job;
  job.closing = workspaceCancelFlag;
  job.cancel = outputRefreshCancel;
  job.sourceGeneration = sources.generation();
  job.operationGeneration = sourceStems.requestGeneration();
  job.epoch = epoch;
  job.rate = rate;
  job.viewSource = *view.source;
  job.workspaceSource = sources.source();
  job.viewPlayback = view.playback;
  job.playing = view.playing;
  job.playheadFrame = view.playheadFrame;
  job.budget = remainingLiveAudioBudget();
  job.orlithWanted = orlithWanted;
  job.rateChanged = rateChanged;
  // Without a rate change the playing buffer is already the right one and only the Orlith source
  // is missing.
  job.converted = rateChanged ? findPreparedSourceAudio(*view.source, rate) : view.playback;
  if (job.converted != nullptr && orlithWanted)
    job.orlith = orlithPreparationCache.findWholeSource(job.converted);
  job.convertedWorkspace = findPreparedSourceAudio(*sources.source(), rate);
  job.stemPreview = sourceStems.live().preview;
  job.stems = sourceStems.live();
  job.processingCap = processingThreadCap;
  job.startHook = outputRefreshStartHook;
  // The lambda is mutable so that the job can be moved out of it. The weak reference is only
  // passed along by the pool thread and resolved on the message thread.
  threads.preparation().addJob([session = juce::WeakReference<Session>(this), job = std::move(job)]() mutable {
    runSamplerOutputRefresh(session, std::move(job));
  });
}

void Session::runSamplerOutputRefresh(juce::WeakReference<Session> session, SamplerOutputRefreshJob job) {
  // Holds its own copies of the flags, so it does not depend on the job, which is moved away at
  // the end.
  const auto cancelled = [closing = job.closing, cancel = job.cancel] { return closing->load() || cancel->load(); };
  if (job.startHook)
    job.startHook();
  // Leaving without a result is fine after a cancel, because cancelSamplerOutputRefresh has
  // already reset the in-flight state.
  if (cancelled())
    return;
  auto result = std::make_shared<SamplerOutputRefreshResult>();
  try {
    if (job.converted == nullptr)
      job.converted = convertSourceForOutput(*job.viewSource, job.rate, job.budget, cancelled);
    if (job.orlithWanted && job.orlith == nullptr) {
      // Caught separately from the outer block: without Orlith the converted playback is still
      // usable, so the failure becomes a message and not an error.
      try {
        ProcessingThreadCap cap(job.processingCap);
        job.orlith = engine::ElasticPlayback::prepareSource(*job.converted, cancelled);
      } catch (const std::exception& failure) {
        if (cancelled())
          return;
        result->orlithMessage = "Orlith preview is unavailable. Choose Signalsmith or use a shorter source. " +
                                juce::String::fromUTF8(failure.what());
      }
    }
    // View and workspace often share one buffer, which is then converted once. A different
    // workspace source is converted only if the stem preview has to be rebuilt for a new rate.
    if (job.workspaceSource && job.workspaceSource->audio == job.viewSource->audio)
      job.convertedWorkspace = job.converted;
    else if (job.rateChanged && job.stemPreview != nullptr && job.convertedWorkspace == nullptr && job.workspaceSource)
      job.convertedWorkspace = convertSourceForOutput(*job.workspaceSource, job.rate, job.budget, cancelled);
    if (job.rateChanged && job.stemPreview != nullptr) {
      // The stems keep their selection and, while they play, their place.
      std::vector<std::shared_ptr<const PreviewPcmFile>> sources(job.stems.pcm.begin(), job.stems.pcm.end());
      auto preview = createStreamedMixPreview(sources, static_cast<std::uint32_t>(job.rate),
                                              job.stemPreview->audibleSources(), job.convertedWorkspace);
      const auto sourceFrames = job.viewSource->audio->frameCount();
      // The playhead counts source frames and is scaled to the preview's length: frame 44,100 of
      // 88,200 becomes 48,000 of 96,000. A playhead at or past the end starts again at 0. Rounding
      // can reach the frame count itself, hence the limit to the last frame.
      if (job.playing && preview->frameCount() > 0) {
        const auto mapped = job.playheadFrame < sourceFrames
                                ? static_cast<std::uint64_t>(std::llround(static_cast<double>(job.playheadFrame) *
                                                                          static_cast<double>(preview->frameCount()) /
                                                                          static_cast<double>(sourceFrames)))
                                : 0;
        preview->seek(std::min(mapped, preview->frameCount() - 1));
      }
      // Primed here on the pool thread, before the preview is handed to playback.
      preview->prime(cancelled, 5000);
      job.stems.preview = std::move(preview);
    }
  } catch (const std::exception& failure) {
    result->error = juce::String::fromUTF8(failure.what());
  }
  if (cancelled())
    return;
  result->job = std::move(job);
  // The session may be gone by the time this runs, so the reference is resolved inside the
  // callback.
  juce::MessageManager::callAsync([session, result] {
    if (auto* live = session.get())
      live->applySamplerOutputRefresh(*result);
  });
}

void Session::applySamplerOutputRefresh(SamplerOutputRefreshResult& result) {
  const auto& job = result.job;
  // This has to come before the in-flight fields are touched: if the flag is not the current one,
  // those fields belong to a newer refresh or were already reset.
  if (workspaceCancelFlag->load() || job.cancel->load() || outputRefreshCancel != job.cancel)
    return;
  const auto lock = lockEngineState();
  // Cleared before the stale check, so that a discarded result does not block the next refresh.
  outputRefreshInFlight = false;
  outputRefreshOrlithOnly = false;
  outputRefreshCancel.reset();
  const auto suspend = [this](bool on) {
    if (samplerOutput.suspend)
      samplerOutput.suspend(on);
  };

  const auto view = samplerOutput.read ? samplerOutput.read() : SamplerOutputView{};
  // Compares each input the job was built from with what is live now: output, source, stem
  // request, playback buffer and stem preview.
  if (engineOutputGeneration() != job.epoch || engineOutputRate() != job.rate ||
      sources.generation() != job.sourceGeneration || !sourceStems.isCurrentRequest(job.operationGeneration) ||
      !hostedRecallCurrent() || !engineOutputReady() || !view.source || view.source->audio != job.viewSource->audio ||
      view.playback != job.viewPlayback || sourceStems.live().preview != job.stemPreview)
    return; // stale: the next heartbeat looks again at what is there now
  // Taken only after the stale check. A discarded result leaves the request standing for the next
  // refresh.
  const bool requested = std::exchange(samplerOrlithRequested, false);
  const auto status = [this](const juce::String& text, bool alert) {
    if (onSamplerStatus)
      onSamplerStatus(text, alert);
  };

  if (job.rateChanged) {
    if (result.error.isNotEmpty()) {
      // Keeps later calls from repeating the failure until the output generation changes or
      // cancelSamplerOutputRefresh clears the mark.
      failedOutputEpoch = job.epoch;
      suspend(false);
      status("Could not prepare sampler playback for the new audio output: " + result.error +
                 " Choose another output rate or reload the source to retry.",
             true);
      return;
    }
    // Both buffers must be admitted before anything is installed, so a refusal leaves the view as
    // it was.
    if (!admitSamplerPreviewAudio(*job.viewSource, job.converted, nullptr) ||
        (job.workspaceSource && !admitSamplerPreviewAudio(*job.workspaceSource, job.convertedWorkspace, nullptr))) {
      failedOutputEpoch = job.epoch;
      suspend(false);
      return;
    }
    if (job.orlith != nullptr)
      orlithPreparationCache.adoptWholeSource(job.converted, job.orlith);
    bool installed = false;
    {
      // The output is checked once more under the callback lock, right at the moment of
      // installing. The stem preview is passed on only while the view plays.
      const juce::ScopedLock callback(audio->callbackLock());
      if (engineOutputGeneration() == job.epoch && engineOutputReady() && samplerOutput.install)
        installed = samplerOutput.install(job.converted, view.playing ? job.stems.preview : nullptr, job.orlith,
                                          result.orlithMessage);
    }
    // Not marked as failed, so the next call may start over.
    if (!installed)
      return;
    // The session's own playback and stems follow only after the view has accepted the buffers,
    // which keeps both sides at the same rate.
    if (job.convertedWorkspace != nullptr)
      sources.setPlayback(job.convertedWorkspace);
    if (job.stemPreview != nullptr)
      sourceStems.replaceLive(job.stems);
    failedOutputEpoch.reset();
    suspend(false);
    status(result.orlithMessage, result.orlithMessage.isNotEmpty());
    if (requested && job.orlith != nullptr && samplerOutput.orlithReady)
      samplerOutput.orlithReady();
    return;
  }

  // Only Orlith was missing, so the view keeps its playback. The prepared source is cached below
  // even if the view did not take it.
  const bool taken =
      samplerOutput.setOrlith && samplerOutput.setOrlith(job.converted, job.orlith, result.orlithMessage);
  if (job.orlith != nullptr) {
    orlithPreparationCache.adoptWholeSource(job.converted, job.orlith);
    status({}, false);
    if (requested && taken && samplerOutput.orlithReady)
      samplerOutput.orlithReady();
  } else {
    status(result.orlithMessage.isNotEmpty() ? result.orlithMessage : result.error, true);
  }
}

// Does not wait for the job. The job sees its flag and stops, and a result already posted is
// dropped because the flag no longer matches. Clearing the failed generation lets the current
// output be tried again.
void Session::cancelSamplerOutputRefresh() {
  if (outputRefreshCancel != nullptr)
    outputRefreshCancel->store(true);
  outputRefreshCancel.reset();
  outputRefreshInFlight = false;
  outputRefreshOrlithOnly = false;
  samplerOrlithRequested = false;
  failedOutputEpoch.reset();
  if (samplerOutput.suspend)
    samplerOutput.suspend(false);
}

} // namespace sorvane::prototype::workspace
