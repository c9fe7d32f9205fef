/*
 * Rebuilds the sampler view's playback when the audio output's rate changes, and prepares Orlith
 * analysis when it is wanted. refresh() compares the view with the output and, if nothing stands
 * in the way, hands a Job of copies to the pool. run() converts, analyses and renews the stem
 * preview there, then posts a Result to apply(), which checks that nothing has moved on before
 * installing it. The cancel flag ties these together: it stops the job and also identifies which
 * run a result belongs to.
 */
#include "workspace/session/SamplerOutputRefreshPart.h"

#include "workspace/session/Session.h"

#include "engine/ElasticPlayback.h"
#include "engine/StreamedMixPreview.h"
#include "workspace/session/ProcessingThreadCap.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace sorvane::prototype::workspace {

// What a refresh job takes to the pool: copies and shared buffers only.
struct SamplerOutputRefreshPart::Job {
  CancelFlag closing;
  CancelFlag cancel;
  // The two generations and the epoch record what the job was started for. apply() drops the
  // result if one of them has changed.
  std::uint64_t sourceGeneration = 0;
  std::uint64_t operationGeneration = 0;
  std::uint64_t epoch = 0;
  int rate = 0;
  std::optional<LoadedSample> viewSource;
  std::optional<LoadedSample> workspaceSource;
  // Kept for comparison as well: apply() expects the view to be playing this same buffer still.
  std::shared_ptr<const engine::DecodedAudio> viewPlayback;
  bool playing = false;
  std::uint64_t playheadFrame = 0;
  // Counts down as run() makes new buffers, so a second conversion gets only what the first left.
  std::uint64_t budget = 0;
  bool orlithWanted = false;
  bool rateChanged = false;
  // These three may already be filled from the cache. In run(), a null `converted` has to be
  // converted, and a null `orlith` is prepared if wanted.
  std::shared_ptr<const engine::DecodedAudio> converted;
  std::shared_ptr<const orlith::PreparedSource> orlith;
  std::shared_ptr<const engine::DecodedAudio> convertedWorkspace;
  // The stems as the job found them, and with their new preview.
  std::shared_ptr<StreamingPreview> stemPreview;
  SamplerStemSet stems;
  std::int64_t processingCap = -1;
  std::function<void()> startHook;
};

// What it posts back: the job as it went, with what it made.
struct SamplerOutputRefreshPart::Result {
  Job job;
  // Set when only the analysis failed, in which case the converted playback is still usable.
  // `error` means the rebuild itself failed.
  juce::String orlithMessage;
  juce::String error;
};

namespace {

// Applies to each conversion separately, since each call sets up its own limits.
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
  // Getting the source's own buffer back means nothing new was allocated, so nothing is charged.
  // Otherwise 1,000,000 stereo frames cost 8,000,000 bytes.
  if (converted != source.audio) {
    const auto bytes = 4 * static_cast<std::uint64_t>(converted->samples().size());
    budget -= std::min(budget, bytes);
  }
  return converted;
}

} // namespace

SamplerOutputRefreshPart::SamplerOutputRefreshPart(SessionShared& shared, SessionThreads& threads,
                                                   SamplerCueAssignmentPart& cueAssignment, HostedPart& hosting,
                                                   PreparedAudioPart& preparedAudio,
                                                   SamplerOperationPart& samplerOperations,
                                                   SamplerPreviewMemoryPart& samplerPreviewMemory,
                                                   SamplerSourcePart& samplerSources, SamplerStatusPart& samplerStatus,
                                                   SamplerStemPart& samplerStems)
    : shared(shared), threads(threads), cueAssignment(cueAssignment), hosting(hosting), preparedAudio(preparedAudio),
      samplerOperations(samplerOperations), samplerPreviewMemory(samplerPreviewMemory), samplerSources(samplerSources),
      samplerStatus(samplerStatus), samplerStems(samplerStems) {}

SamplerOutputRefreshPart::~SamplerOutputRefreshPart() = default;

void SamplerOutputRefreshPart::suspend(bool on) const {
  if (hooks.suspend)
    hooks.suspend(on);
}

// Decides anew on each call and queues nothing: when something blocks the work it returns, and a
// later call looks again.
void SamplerOutputRefreshPart::refresh() {
  if (!hooks.read)
    return;
  const int rate = shared.engineOutputRate();
  const auto epoch = shared.engineOutputGeneration();
  // cancel() also withdraws the Orlith request and forgets a failed epoch, so the decisions below
  // start clean for the new output.
  if (running && epoch != runningEpoch) {
    // The output changed under the running refresh: it is for a device
    // that is gone.
    cancel();
  }

  const auto view = hooks.read();
  const bool hasPlayback = view.source && view.playback != nullptr;
  const auto& stems = samplerStems;
  const auto& stemPreview = stems.live().preview;
  // The stem preview counts too: with playback at 48000 and the preview still at 44100, a 48000
  // output needs a rebuild.
  const bool rateChanged =
      hasPlayback && (static_cast<int>(view.playback->sampleRate()) != rate ||
                      (stemPreview != nullptr && static_cast<int>(stemPreview->sampleRate()) != rate));
  const bool orlithWanted = orlithRequested || view.orlithChosen;
  // An explicit request tries again even if an earlier attempt left a message. A source merely set
  // to Orlith does not, or a failing analysis would restart on every tick.
  const bool needsWork = hasPlayback && (rateChanged || (orlithWanted && view.orlithSource == nullptr &&
                                                         (orlithRequested || view.orlithMessage.isEmpty())));
  const bool failedHere = failedEpoch == epoch;
  // Must come before the early return, so the view is held back even while a needed rebuild cannot
  // start yet. Orlith-only work does not hold it, nor does a rebuild that already failed for this
  // output.
  suspend((running && !orlithOnly) || (rateChanged && !failedHere));

  const auto& sources = samplerSources;
  if (!needsWork || running || failedHere || rate == 0 || !shared.engineOutputReady() ||
      rate != shared.preparations().preparedRate() || shared.preparations().inFlight() ||
      samplerOperations.inProgress() || sources.loadInFlight() || samplerOperations.busy() || cueAssignment.waiting() ||
      !sources.source())
    return;

  running = true;
  // A rate change takes the full rebuild, which can include Orlith; without one, the analysis is
  // the only work.
  orlithOnly = !rateChanged;
  runningEpoch = epoch;
  // A new flag for each run. apply() compares the pointer to tell this run from an earlier one.
  runningCancel = std::make_shared<std::atomic<bool>>(false);
  samplerStatus.show(rateChanged ? "Preparing sampler playback for the audio output..." : "Preparing Orlith...", false);

  Job job;
  job.closing = shared.shutdownFlag();
  job.cancel = runningCancel;
  job.sourceGeneration = sources.generation();
  job.operationGeneration = stems.requestGeneration();
  job.epoch = epoch;
  job.rate = rate;
  job.viewSource = *view.source;
  job.workspaceSource = sources.source();
  job.viewPlayback = view.playback;
  job.playing = view.playing;
  job.playheadFrame = view.playheadFrame;
  job.budget = samplerPreviewMemory.remaining();
  job.orlithWanted = orlithWanted;
  job.rateChanged = rateChanged;
  // Without a rate change the current playback is what gets analysed. With one, a cached
  // conversion is used if found, and a null leaves the work to run().
  job.converted = rateChanged ? preparedAudio.findSourceAudio(*view.source, rate) : view.playback;
  if (job.converted != nullptr && orlithWanted)
    job.orlith = preparedAudio.pitchCache().findWholeSource(job.converted);
  job.convertedWorkspace = preparedAudio.findSourceAudio(*sources.source(), rate);
  // Holds the old preview for apply() to compare, as run() puts the new one in `stems`.
  job.stemPreview = stems.live().preview;
  job.stems = stems.live();
  job.processingCap = preparedAudio.processingThreadCap();
  job.startHook = startHook;
  // run() is static and gets only a weak reference, so the part may be destroyed while the job is
  // on the pool.
  threads.preparation().addJob([part = juce::WeakReference<SamplerOutputRefreshPart>(this),
                                job = std::move(job)]() mutable { run(part, std::move(job)); });
}

void SamplerOutputRefreshPart::run(juce::WeakReference<SamplerOutputRefreshPart> part, Job job) {
  const auto cancelled = [closing = job.closing, cancel = job.cancel] { return closing->load() || cancel->load(); };
  // Runs before the first cancel check, so a cancel made while the hook waits is still seen.
  if (job.startHook)
    job.startHook();
  if (cancelled())
    return;
  auto result = std::make_shared<Result>();
  try {
    if (job.converted == nullptr)
      job.converted = convertSourceForOutput(*job.viewSource, job.rate, job.budget, cancelled);
    // Caught separately, so that a source Orlith cannot take still gets its converted playback.
    if (job.orlithWanted && job.orlith == nullptr) {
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
    // When view and workspace share one audio buffer, one conversion serves both and the budget is
    // charged once.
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
      // A stopped preview is not moved. The frame count test also keeps the `- 1` below from
      // wrapping.
      if (job.playing && preview->frameCount() > 0) {
        // Scales the place by length: frame 44,100 of 88,200 becomes 48,000 in a preview of 96,000
        // frames. A playhead at or past the end restarts at 0, which also avoids dividing by an
        // empty source's length.
        const auto mapped = job.playheadFrame < sourceFrames
                                ? static_cast<std::uint64_t>(std::llround(static_cast<double>(job.playheadFrame) *
                                                                          static_cast<double>(preview->frameCount()) /
                                                                          static_cast<double>(sourceFrames)))
                                : 0;
        // Rounding can land one past the end: frame 88,199 of 88,200 maps to 44,100 in a
        // 44,100-frame preview and is held to 44,099.
        preview->seek(std::min(mapped, preview->frameCount() - 1));
      }
      // Comes after the seek, so the preview is primed at the place where it will go on, and on
      // the pool instead of the message thread.
      preview->prime(cancelled, 5000);
      job.stems.preview = std::move(preview);
    }
  } catch (const std::exception& failure) {
    // The result is still posted after an error, because apply() has to clear `running` and report
    // it.
    result->error = juce::String::fromUTF8(failure.what());
  }
  if (cancelled())
    return;
  result->job = std::move(job);
  juce::MessageManager::callAsync([part, result] {
    if (auto* live = part.get())
      live->apply(*result);
  });
}

// Installs or discards a finished job on the message thread. A result from a cancelled or replaced
// run returns before touching the run state, which may by then belong to another run.
void SamplerOutputRefreshPart::apply(Result& result) {
  const auto& job = result.job;
  if (shared.shutdownFlag()->load() || job.cancel->load() || runningCancel != job.cancel)
    return;
  const auto lock = shared.lockEngineState();
  // Cleared before the stale check, so that a discarded result does not block the next refresh.
  running = false;
  orlithOnly = false;
  runningCancel.reset();

  auto& stems = samplerStems;
  auto& sources = samplerSources;
  // Read again, because the view may have changed during the job. Without a hook the empty View
  // has no source and counts as stale.
  const auto view = hooks.read ? hooks.read() : View{};
  if (shared.engineOutputGeneration() != job.epoch || shared.engineOutputRate() != job.rate ||
      sources.generation() != job.sourceGeneration || !stems.isCurrentRequest(job.operationGeneration) ||
      !hosting.recallCurrent() || !shared.engineOutputReady() || !view.source ||
      view.source->audio != job.viewSource->audio || view.playback != job.viewPlayback ||
      stems.live().preview != job.stemPreview)
    return; // stale: the next heartbeat looks again at what is there now
  // The request is used up only by a result that is still current; a stale one leaves it for the
  // next refresh.
  const bool requested = std::exchange(orlithRequested, false);
  const auto status = [this](const juce::String& text, bool alert) { samplerStatus.show(text, alert); };

  if (job.rateChanged) {
    if (result.error.isNotEmpty()) {
      // Remembering the epoch stops the same rebuild from failing again on every tick. The
      // suspension is lifted as well, since no retry is coming for this output.
      failedEpoch = job.epoch;
      suspend(false);
      status("Could not prepare sampler playback for the new audio output: " + result.error +
                 " Choose another output rate or reload the source to retry.",
             true);
      return;
    }
    // A refusal by the preview memory is treated like a failed rebuild and is not repeated for
    // this output.
    if (!samplerPreviewMemory.admit(*job.viewSource, job.converted, nullptr) ||
        (job.workspaceSource && !samplerPreviewMemory.admit(*job.workspaceSource, job.convertedWorkspace, nullptr))) {
      failedEpoch = job.epoch;
      suspend(false);
      return;
    }
    if (job.orlith != nullptr)
      preparedAudio.adoptWholeSource(job.converted, job.orlith);
    bool installed = false;
    {
      // The output is checked once more under the callback lock, as the earlier checks were made
      // without it. The new preview is passed only if the view is playing now, whatever it did
      // when the job began.
      const juce::ScopedLock callback(shared.engine().callbackLock());
      if (shared.engineOutputGeneration() == job.epoch && shared.engineOutputReady() && hooks.install)
        installed =
            hooks.install(job.converted, view.playing ? job.stems.preview : nullptr, job.orlith, result.orlithMessage);
    }
    // No failed epoch is recorded here, so a later refresh may try again.
    if (!installed)
      return;
    // The shared source and stems follow only after the view has accepted the new playback, so
    // they do not run ahead of it.
    if (job.convertedWorkspace != nullptr)
      sources.setPlayback(job.convertedWorkspace);
    if (job.stemPreview != nullptr)
      stems.replaceLive(job.stems);
    failedEpoch.reset();
    suspend(false);
    status(result.orlithMessage, result.orlithMessage.isNotEmpty());
    if (requested && job.orlith != nullptr && hooks.orlithReady)
      hooks.orlithReady();
    return;
  }

  // Reached when the rate was already right: only the analysis is handed over, and the playback
  // buffer stays.
  const bool taken = hooks.setOrlith && hooks.setOrlith(job.converted, job.orlith, result.orlithMessage);
  // The analysis is cached even if the view did not take it, but the switch to Orlith completes
  // only when it did.
  if (job.orlith != nullptr) {
    preparedAudio.adoptWholeSource(job.converted, job.orlith);
    status({}, false);
    if (requested && taken && hooks.orlithReady)
      hooks.orlithReady();
  } else {
    status(result.orlithMessage.isNotEmpty() ? result.orlithMessage : result.error, true);
  }
}

// The flag is set before the pointer is dropped, since the job holds the same flag and stops by
// it. A result already posted is then ignored by apply(). Forgetting the failed epoch lets a
// rebuild be tried again for the same output.
void SamplerOutputRefreshPart::cancel() {
  if (runningCancel != nullptr)
    runningCancel->store(true);
  runningCancel.reset();
  running = false;
  orlithOnly = false;
  orlithRequested = false;
  failedEpoch.reset();
  suspend(false);
}

} // namespace sorvane::prototype::workspace
