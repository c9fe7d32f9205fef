/*
 * Loads a source into the sampler without blocking its caller. load() stops what belongs to the
 * old source and packs a job of copies, run() decodes, cuts, converts and analyses on the
 * preparation pool, and apply() installs the result on the message thread. A second job then looks
 * for stems that match. The generation, cancel flags, kit id, output rate and output epoch taken
 * at the start decide whether a result still counts when it returns. restore() sends a source of
 * the kit through the same path, while abandonStale() and reset() end a load from outside.
 */
#include "workspace/session/SamplerSourceLoadPart.h"

#include "workspace/session/Session.h"

#include "decoding/PortablePcm.h"
#include "decoding/SampleImport.h"
#include "decoding/SamplerViewRenderDirectory.h"
#include "engine/ElasticPlayback.h"
#include "sampler/SourceWavPublication.h"
#include "workspace/ReadinessPhaseScope.h"
#include "workspace/session/ProcessingThreadCap.h"
#include "workspace/session/SamplerStemSet.h"

#include <cmath>
#include <exception>
#include <stdexcept>

namespace sorvane::prototype::workspace {

// What a load takes to the pool: copies and shared buffers only.
struct SamplerSourceLoadPart::Job {
  // The source generation of this load. apply() drops the result once the generation has moved on.
  std::uint64_t requestId = 0;
  std::optional<domain::KitId> kitId;
  int outputRate = 0;
  std::uint64_t outputEpoch = 0;
  // closing belongs to the session's shutdown, cancel to this load alone.
  workspace_state::CancelFlag closing, cancel;
  juce::File file;
  juce::File renderRoot;
  // Measured once at the start; the pool does not ask the memory part again.
  std::uint64_t budget = 0;
  bool restoring = false;
  int pad = -1;
  // Lets apply() tell whether a pad was triggered while the load ran.
  std::uint64_t triggerCount = 0;
  std::optional<HostAudioRegion> region;
  domain::StretchEngine engine = domain::StretchEngine::Orlith;
  // When set, its audio is used and the file is not decoded.
  std::optional<LoadedSample> known;
  // A conversion that a pad already holds, with its analysis below if there is one. Either may be
  // empty, and run() then makes what it needs.
  std::shared_ptr<const engine::DecodedAudio> converted;
  std::shared_ptr<const orlith::PreparedSource> orlith;
  std::int64_t processingCap = -1;
  std::shared_ptr<workspace_state::ImportReadiness> readiness;
  std::int64_t queuedNs = 0;
  std::function<void()> startHook;
};

// What it posts back: the job as it went, with what it made.
struct SamplerSourceLoadPart::Result {
  Job job;
  std::optional<LoadedSample> source;
  std::shared_ptr<const engine::DecodedAudio> converted;
  std::shared_ptr<const orlith::PreparedSource> orlith;
  std::shared_ptr<workspace_state::SamplerViewRenderDirectory> renderDirectory;
  juce::String orlithNotice, error;
  readiness::Stamp started, finished;
};

namespace {

constexpr const char* busyText = "Finish the current operation before loading another sample.";
constexpr const char* noOutputText = "Choose an available audio output before loading a sample.";
constexpr const char* orlithUnavailableText =
    "Orlith preview is unavailable. Choose Signalsmith or use a shorter source. ";

std::uint64_t sourceFrames(const LoadedSample& source) {
  return source.audio != nullptr ? source.audio->frameCount() : 0;
}

// For example, 48000 frames in 2 channels take 48000 * 2 * 4 = 384000 bytes.
std::uint64_t sourceBytes(const LoadedSample& source) {
  return source.audio != nullptr ? source.audio->frameCount() * source.audio->channelCount() * sizeof(float) : 0;
}

} // namespace

SamplerSourceLoadPart::SamplerSourceLoadPart(SessionShared& shared, SessionThreads& threads,
                                             BrowserAuditionPart& browsing, SamplerCueAssignmentPart& cueAssignment,
                                             ProjectDocument& document, HostedPart& hosting,
                                             LoadingAuditionPart& loadingAuditions, PreparedAudioPart& preparedAudio,
                                             SamplerMenuPart& samplerMenus, SamplerOperationPart& samplerOperations,
                                             SamplerOutputRefreshPart& samplerOutput,
                                             SamplerParameterPart& samplerParameters,
                                             SamplerPreviewMemoryPart& samplerPreviewMemory,
                                             SamplerSourcePart& samplerSources, SamplerStatusPart& samplerStatus,
                                             SamplerStemPart& samplerStems, SourceLabelsPart& sourceLabels)
    : shared(shared), threads(threads), browsing(browsing), cueAssignment(cueAssignment), document(document),
      hosting(hosting), loadingAuditions(loadingAuditions), preparedAudio(preparedAudio), samplerMenus(samplerMenus),
      samplerOperations(samplerOperations), samplerOutput(samplerOutput), samplerParameters(samplerParameters),
      samplerPreviewMemory(samplerPreviewMemory), samplerSources(samplerSources), samplerStatus(samplerStatus),
      samplerStems(samplerStems), sourceLabels(sourceLabels) {}

SamplerSourceLoadPart::~SamplerSourceLoadPart() = default;

bool SamplerSourceLoadPart::refused() const {
  return samplerOperations.workspaceOperationRunning() || document.isConfirmationOpen() ||
         samplerSources.interactionOpen() || cueAssignment.waiting() || samplerSources.loadInFlight();
}

void SamplerSourceLoadPart::load(const juce::File& file, std::optional<LoadedSample> known, bool restoring, int pad,
                                 std::optional<HostAudioRegion> region) {
  // Both refusals come before anything is stopped, so the current source and its changes stay as
  // they are.
  if (refused()) {
    samplerStatus.show(busyText, true);
    return;
  }
  const int outputRate = shared.engineOutputRate();
  if (outputRate == 0 || !shared.engineOutputReady()) {
    samplerStatus.show(noOutputText, true);
    return;
  }
  // Only a file opened directly gets a readiness record and a loading audition. Known sources,
  // restores and host regions go without.
  const bool plainFile = !known && !restoring && !region;
  const auto stamp = plainFile ? readiness::captureStamp() : readiness::Stamp{};

  // A refresh of the old source would only be thrown away.
  samplerOutput.cancel();
  samplerSources.setRestorePending(false);
  samplerStems.cancelLookup();
  samplerOperations.forgetRetry();
  // The queue goes first. With entries still waiting, revert() would treat them as a change on its
  // way and keep the pads on live starts.
  samplerParameters.clearQueue();
  samplerParameters.revert(false);

  const auto& hooks = samplerSources.hooks();
  if (hooks.prepareForLoad)
    hooks.prepareForLoad();
  browsing.stop(true);
  // The same flag goes to the loading audition and the job, so one cancellation stops both.
  const auto loadCancel = samplerSources.beginLoad();
  if (hooks.setSourceBusy)
    hooks.setSourceBusy(true, true);
  samplerStatus.show("Loading source sample...", false);

  // From here on the result of any earlier load fails the generation check in apply().
  const auto requestId = samplerSources.advanceGeneration();
  std::shared_ptr<workspace_state::ImportReadiness> readinessRecord;
  if (plainFile)
    readinessRecord =
        workspace_state::makeImportReadiness(file.getFullPathName(), requestId, outputRate, shared.isHosted(), stamp);

  if (plainFile)
    loadingAuditions.beginSampler(file, requestId, loadCancel, readinessRecord);

  Job job;
  job.requestId = requestId;
  job.kitId = shared.state()->kit.id();
  job.outputRate = outputRate;
  job.outputEpoch = shared.engineOutputGeneration();
  job.closing = shared.shutdownFlag();
  job.cancel = loadCancel;
  job.file = file;
  job.renderRoot = samplerStems.renderRoot();
  job.budget = samplerPreviewMemory.remaining();
  job.restoring = restoring;
  job.pad = pad;
  job.triggerCount = shared.engine().lastTriggeredPad().count;
  job.region = std::move(region);
  job.processingCap = preparedAudio.processingThreadCap();
  job.readiness = readinessRecord;
  job.startHook = startHook;

  if (known) {
    // The engine the pad that plays this source uses; the caller's pad (or
    // the current one) before any other.
    const auto& id = known->source.id();
    const int preferred = pad >= 0 && pad < Session::padCount ? pad : shared.currentPad();
    bool found = false;
    // Step -1 stands for the preferred pad, then the pads follow in order: with pad 5 the search
    // runs 5, 0, 1 and so on. Only the first layer is compared, and the first match decides.
    for (int p = -1; p < Session::padCount && !found; ++p) {
      const int index = p < 0 ? preferred : p;
      const auto& layers = shared.state()->kit.pad(static_cast<std::size_t>(index)).layers();
      if (!layers.empty() && layers.front().sampleId() == id) {
        job.engine = layers.front().edit().engine;
        found = true;
      }
    }
    // A pad's conversion can be reused only if it was made from this very buffer at the current
    // output rate. The analysis is looked up by that converted buffer, so it is found only along
    // with it.
    for (const auto& prepared : preparedAudio.pads())
      if (prepared && prepared->id() == id && prepared->source() == known->audio && prepared->prepared() != nullptr &&
          static_cast<int>(prepared->prepared()->sampleRate()) == outputRate) {
        job.converted = prepared->prepared();
        job.orlith = preparedAudio.pitchCache().findWholeSource(job.converted);
        break;
      }
  }
  // Moved only now, because the search above still reads it.
  job.known = std::move(known);
  if (readinessRecord != nullptr)
    job.queuedNs = readinessRecord->timing.now();

  // The part may be gone before the job ends. The pool only passes the weak reference on; it is
  // resolved on the message thread.
  threads.preparation().addJob([part = juce::WeakReference<SamplerSourceLoadPart>(this),
                                job = std::move(job)]() mutable { run(part, std::move(job)); });
}

void SamplerSourceLoadPart::run(juce::WeakReference<SamplerSourceLoadPart> part, Job job) {
  // A missing flag counts as not set.
  const auto cancelled = [closing = job.closing, cancel = job.cancel] {
    return (closing != nullptr && closing->load()) || (cancel != nullptr && cancel->load());
  };
  Result result;
  auto* timing = job.readiness != nullptr ? &job.readiness->timing : nullptr;
  if (timing != nullptr) {
    if (auto* cell = timing->cell(ImportPhaseScope::request, ImportPhaseScope::queueWait)) {
      cell->wallNanoseconds.fetch_add(std::max<std::int64_t>(0, timing->now() - job.queuedNs));
      cell->calls.fetch_add(1);
    }
    result.started = readiness::captureStamp();
  }
  {
    workspace_state::ReadinessPhaseScope bound(timing, ImportPhaseScope::request);
    try {
      if (job.startHook)
        job.startHook();
      // Tells a freshly decoded source from one handed in, which matters for the budget below.
      const bool imported = !job.known;
      LoadedSample source = job.known
                                ? *job.known
                                : loadedSampleOf(importSampleSource(job.file, job.budget, sampleFileCeiling, nullptr,
                                                                    cancelled, SampleLoadPurpose::Prepare));
      // A cancelled job posts nothing back, so whoever cancels must end the load itself, as
      // abandonStale() and reset() do.
      if (cancelled())
        return;

      if (job.region) {
        const auto& region = *job.region;
        const auto frames = sourceFrames(source);
        // The end frame is exclusive. In a source of 1000 frames the range 200 to 1000 passes, 200
        // to 1001 is refused, and so is an empty range.
        if (region.file != job.file || region.startFrame >= region.endFrame || frames < region.endFrame)
          throw std::runtime_error("The dragged event extends outside its source recording.");
        // A region over the whole recording needs no file of its own; only its name and tempo are
        // taken over below.
        if (region.startFrame != 0 || region.endFrame != frames) {
          // The folder becomes permanent only when apply() calls keep() after the install.
          result.renderDirectory = std::make_shared<workspace_state::SamplerViewRenderDirectory>(job.renderRoot, false);
          source = publishSourceRange(source, region.startFrame, region.endFrame,
                                      result.renderDirectory->folder().getChildFile("event.wav"), cancelled,
                                      region.tempo ? region.tempo : source.tempo);
          // Both were made from the whole recording and do not fit the cut range, so they are made
          // anew.
          job.converted.reset();
          job.orlith.reset();
        }
        if (region.name.isNotEmpty())
          source.displayName = region.name;
        if (region.tempo)
          source.tempo = region.tempo;
      }

      auto converted = job.converted;
      if (converted == nullptr) {
        ImportPhaseScope phase(ImportPhaseScope::conversion);
        // The budget was measured before the file was decoded, so the new buffer is taken off
        // first. A budget of 100 MB and a source of 30 MB leave 70 MB for the conversion; a source
        // above the budget leaves 0 instead of wrapping around.
        const auto taken = imported ? sourceBytes(source) : 0;
        const auto memory = job.budget > taken ? job.budget - taken : 0;
        converted = engine::PreparedSample(source.source.id(), source.audio, static_cast<std::uint32_t>(job.outputRate),
                                           engine::SampleConversionLimits{memory, 160'000'000'000ULL, cancelled, 2})
                        .prepared();
      }
      result.converted = converted;
      result.orlith = job.orlith;
      if (result.orlith == nullptr && job.engine == domain::StretchEngine::Orlith && converted != nullptr) {
        ImportPhaseScope phase(ImportPhaseScope::orlithAnalysis);
        // A failed analysis does not fail the load. It becomes a notice, and apply() switches the
        // engine.
        try {
          ProcessingThreadCap cap(job.processingCap);
          result.orlith = engine::ElasticPlayback::prepareSource(*converted, cancelled);
        } catch (const std::exception& e) {
          result.orlithNotice = juce::String(orlithUnavailableText) + juce::String::fromUTF8(e.what());
        }
      }
      // Set last, so that an error on the way leaves the result without a source.
      result.source = std::move(source);
    } catch (const std::exception& e) {
      const auto message = juce::String::fromUTF8(e.what());
      result.error = job.file == juce::File() ? message : job.file.getFileName() + ": " + message;
    }
  }
  // Cancellation can also surface as an exception from a step above. Returning here keeps that
  // from being shown as a load error.
  if (cancelled())
    return;
  if (timing != nullptr)
    result.finished = readiness::captureStamp();
  // The job is moved only after its last use here, and travels back so that apply() can compare it
  // with the present.
  result.job = std::move(job);
  juce::MessageManager::callAsync([part, result = std::move(result)]() mutable {
    if (auto* self = part.get())
      self->apply(std::move(result));
  });
}

void SamplerSourceLoadPart::apply(Result result) {
  // Refers into the result, which therefore stays in place while single members are moved out of
  // it.
  const auto& job = result.job;
  // A replaced load ends without a word. Its busy state now belongs to the newer request or was
  // already cleared.
  if (shared.shutdownFlag()->load() || (job.cancel != nullptr && job.cancel->load()) ||
      samplerSources.generation() != job.requestId)
    return;
  const auto& hooks = samplerSources.hooks();
  auto* readinessRecord = job.readiness.get();
  // Held as optionals because they end at different points below: the publication phase before its
  // stamp is taken, the outer binding after the title hook.
  std::optional<workspace_state::ReadinessPhaseScope> bound;
  std::optional<ImportPhaseScope> publication;
  if (readinessRecord != nullptr) {
    readinessRecord->record("worker_started", result.started, nullptr, false);
    readinessRecord->record("worker_finished", result.finished, result.source ? &result.source->source : nullptr, true);
    bound.emplace(&readinessRecord->timing, ImportPhaseScope::request);
    publication.emplace(ImportPhaseScope::publication);
  }

  // Ended before the checks that follow, so each of their early returns leaves the sampler ready
  // for another load.
  samplerSources.endLoad();
  if (hooks.setSourceBusy)
    hooks.setSourceBusy(false, false);
  if (job.restoring && !hosting.recallCurrent())
    return;

  // The conversion was made for one rate and one output, and the source was asked for on one kit.
  // If any of these moved, the result is not installed.
  if (shared.state()->kit.id() != job.kitId || shared.engineOutputRate() != job.outputRate ||
      shared.engineOutputGeneration() != job.outputEpoch) {
    loadingAuditions.endSampler(job.requestId, false);
    // A restore that only lost its output is marked pending again, and restore() can then start it
    // anew. In the other cases the user has to load again.
    if (!job.restoring || result.error.isNotEmpty() || shared.state()->kit.id() != job.kitId) {
      samplerStatus.show("The project or audio output changed. Load the source again.", true);
    } else {
      samplerSources.setRestorePending(true);
      samplerStatus.show("Restoring sampler source...", false);
    }
    return;
  }
  if (result.error.isNotEmpty() || !result.source) {
    loadingAuditions.endSampler(job.requestId, false);
    samplerStatus.show("Could not load sample: " + result.error, true);
    return;
  }
  if (!loadingAuditions.settled(job.requestId, 1)) {
    loadingAuditions.endSampler(job.requestId, false);
    samplerStatus.show("The source changed while preparing. Load it again.", true);
    return;
  }

  auto source = std::move(*result.source);
  // The kit's confirmed tempo and key of this source come with it.
  sourceLabels.adoptKitLabels(source.source);

  // Has to pass before the install. On refusal the old source stays, and admit() has already shown
  // the reason.
  if (!samplerPreviewMemory.admit(source, result.converted, nullptr)) {
    loadingAuditions.endSampler(job.requestId, false);
    return;
  }
  if (!job.restoring && hooks.rememberRecentLocation)
    hooks.rememberRecentLocation(job.file != juce::File() ? job.file : source.file);

  // Stems belong to the source they were made from, so the old ones are dropped as soon as the new
  // source is in.
  samplerSources.install(source, result.converted);
  samplerStems.forget();
  if (samplerOperations.hooks().stemPreset)
    samplerOperations.hooks().stemPreset(static_cast<int>(samplerStems.preset()), false);

  SamplerSourcePart::Install install;
  // Read after the kit's labels were adopted, because a tempo confirmed in the kit wins: confirmed
  // at 90 with 128 in the file gives 90. The file's tempo counts only if the state is not unknown
  // and the value is finite and in range. Otherwise 120 is used, without marking the tempo as
  // known.
  const auto annotations = source.source.annotations();
  auto tempo = hooks.tempoOptions ? hooks.tempoOptions() : samplerSources.tempo();
  if (annotations.tempoState == domain::AnnotationState::confirmed) {
    tempo.sourceBpm = annotations.confirmedBpm;
    install.tempoKnown = true;
  } else if (annotations.tempoState != domain::AnnotationState::unknown && source.tempo &&
             std::isfinite(*source.tempo) && *source.tempo >= SamplerTempoOptions::minimumBpm &&
             *source.tempo <= SamplerTempoOptions::maximumBpm) {
    tempo.sourceBpm = *source.tempo;
    install.tempoKnown = true;
  } else {
    tempo.sourceBpm = 120.0;
  }
  samplerSources.setTempo(tempo);

  loadingAuditions.endSampler(job.requestId, true);
  // Stored under the converted buffer, the key by which load() looks for it when the same
  // conversion is used again.
  if (result.orlith != nullptr)
    preparedAudio.adoptWholeSource(result.converted, result.orlith);
  install.playback = result.converted;
  install.orlith = result.orlith;
  install.orlithNotice = result.orlithNotice;
  // Without its analysis the source plays through Signalsmith, and the
  // notice says why.
  const bool orlithFailed = job.engine == domain::StretchEngine::Orlith && result.orlith == nullptr;
  install.engine = orlithFailed ? domain::StretchEngine::Signalsmith : job.engine;
  install.tempo = tempo;
  if (hooks.install)
    hooks.install(source, install);
  if (orlithFailed && result.orlithNotice.isNotEmpty())
    samplerStatus.show(result.orlithNotice, true);

  if (readinessRecord != nullptr) {
    // Closes the phase first, so that its time is complete when the record below is written.
    publication.reset();
    readinessRecord->record("source_published", readiness::captureStamp(), &source.source, true);
    if (hooks.observeTitlePaint) {
      // The hook only feeds the readiness record, so its failure must not undo a finished load.
      try {
        hooks.observeTitlePaint([record = job.readiness, sourceRecord = source.source] {
          record->record("ready_title_painted", readiness::captureStamp(), &sourceRecord, false);
        });
      } catch (const std::exception&) {
      }
    }
  }
  bound.reset();

  // Committed only once the source is installed. The early returns above leave the lease
  // uncommitted and the render folder without keep().
  if (source.pcmLease != nullptr)
    source.pcmLease->commit();
  if (result.renderDirectory != nullptr)
    result.renderDirectory->keep();

  cueAssignment.syncPads();
  if (job.pad >= 0 && hooks.pageShowing && hooks.pageShowing()) {
    const auto last = shared.engine().lastTriggeredPad();
    // The pad follows the load unless the user went elsewhere. If the count was 7 at the start and
    // is now 8 through pad 3, a load for pad 5 leaves the selection alone; had pad 5 itself been
    // hit, it would be selected.
    if ((last.count == job.triggerCount || static_cast<int>(last.pad) == job.pad) &&
        !shared.preparations().inFlight() && shared.currentPad() != job.pad) {
      shared.setCurrentPad(job.pad);
      shared.refreshPadButtons(false);
    }
    // Takes the current pad, which may differ from the job's pad if the selection did not move.
    if (hooks.selectCuePad)
      hooks.selectCuePad(shared.currentPad());
  }
  startStemLookup(job.requestId, source, result.converted);
}

void SamplerSourceLoadPart::startStemLookup(std::uint64_t requestId, const LoadedSample& source,
                                            const std::shared_ptr<const engine::DecodedAudio>& converted) {
  // The lookup has a cancel flag of its own, so a later load can stop it without touching anything
  // else.
  const auto lookup = samplerStems.beginLookup();
  // The capture records the state the stems are searched for. The callback compares it with the
  // state at that moment.
  threads.preparation().addJob([self = juce::WeakReference<SamplerSourceLoadPart>(this), requestId, source, converted,
                                kitId = shared.state()->kit.id(), outputRate = shared.engineOutputRate(),
                                epoch = shared.engineOutputGeneration(), operations = samplerStems.requestGeneration(),
                                tempo = samplerSources.tempo(), preset = samplerStems.preset(),
                                closing = shared.shutdownFlag(), cancel = lookup, root = samplerStems.renderRoot()] {
    const auto cancelled = [closing, cancel] { return closing->load() || cancel->load(); };
    if (cancelled())
      return;
    SamplerStemSet found;
    const auto files = SamplerStemCache::findCurrent(source, root, *cancel, &found.pcm, preset, nullptr);
    if (cancelled())
      return;
    juce::String note;
    if (files) {
      found.files = *files;
      // Stems that were found are still installed when their preview fails. The note then explains
      // the missing playback.
      try {
        prepareStemPreview(found, outputRate, 16, converted, cancelled);
      } catch (const std::exception& e) {
        note = "The recording is loaded, but stem playback could not be prepared: " + juce::String::fromUTF8(e.what());
      }
    }
    if (cancelled())
      return;
    // Posted even when nothing was found, because the lookup still has to be ended on the message
    // thread.
    juce::MessageManager::callAsync([self, requestId, source, converted, kitId, outputRate, epoch, operations, tempo,
                                     preset, closing, cancel, found = std::move(found), note,
                                     stemsFound = files.has_value()]() mutable {
      auto* part = self.get();
      // A newer lookup has its own flag, so an old callback stops here and does not end the new
      // one.
      if (part == nullptr || closing->load() || cancel->load() || !part->samplerStems.isLookup(cancel))
        return;
      auto& shared = part->shared;
      auto& samplerSources = part->samplerSources;
      auto& samplerOperations = part->samplerOperations;
      auto& stemState = part->samplerStems;
      stemState.endLookup();
      const auto& hooks = samplerSources.hooks();
      const auto* open = hooks.openSource ? hooks.openSource() : nullptr;
      // Stems are installed only if the sampler is as the load left it: same source, kit and
      // output, no operation running, no stem chosen, pitch at 0 and tempo unchanged. If anything
      // moved, they are dropped without a message. A missing hook or no open source does not stand
      // in the way.
      const bool current =
          stemsFound && stemState.preset() == preset && samplerSources.generation() == requestId &&
          shared.state()->kit.id() == kitId && shared.engineOutputRate() == outputRate &&
          shared.engineOutputGeneration() == epoch && stemState.isCurrentRequest(operations) &&
          !samplerOperations.busy() && !samplerSources.loadInFlight() && !samplerOperations.processedSource() &&
          samplerSources.source() && samplerSources.source()->audio == source.audio &&
          (open == nullptr || open->audio == source.audio) &&
          (!hooks.playbackAudio || hooks.playbackAudio() == converted) && stemState.selection() == 0 &&
          !stemState.available() && (!samplerOperations.hooks().pitch || samplerOperations.hooks().pitch() == 0) &&
          samplerSources.tempo() == tempo && (!hooks.tempoOptions || hooks.tempoOptions() == tempo);
      if (!current)
        return;
      // Kept aside, because the set is moved into the install on the next line.
      const auto preview = found.preview;
      samplerOperations.installStems(std::move(found), preset);
      if (preview != nullptr && samplerOperations.hooks().preparedPlayback)
        samplerOperations.hooks().preparedPlayback(preview);
      if (samplerOperations.hooks().progress)
        samplerOperations.hooks().progress(false, {}, true, stemState.supported(), -1.0);
      if (note.isNotEmpty())
        part->samplerStatus.show(note, true);
    });
  });
}

void SamplerSourceLoadPart::abandonStale(std::uint64_t generation, bool fileChanged) {
  auto& sources = samplerSources;
  // A caller with an older generation means a load that is already over, so the current one is
  // left running.
  if (!sources.loadInFlight() || generation != sources.generation())
    return;
  // The generation moves on before the cancellation, so a result already posted to the message
  // thread is dropped as well.
  sources.advanceGeneration();
  sources.cancelLoad();
  sources.endLoad();
  sources.showBusy(false, false);
  samplerStatus.show(fileChanged ? "The source changed while preparing. Load it again."
                                 : "The audio output changed. Load the source again.",
                     true);
}

void SamplerSourceLoadPart::reset() {
  // Must come before the generation is advanced below, since the audition was begun under the
  // current number.
  loadingAuditions.endSampler(samplerSources.generation(), false);
  samplerSources.cancelLoad();
  samplerOutput.cancel();
  samplerOperations.forgetRetry();
  samplerSources.setRestorePending(false);
  samplerStems.cancelLookup();
  samplerOperations.cancel();
  samplerSources.clear();
  samplerParameters.setBaseline(std::nullopt);
  samplerParameters.setPendingChange(std::nullopt);
  samplerOperations.clearProcessedSource();
  samplerStems.forget();
  if (samplerOperations.hooks().stemPreset)
    samplerOperations.hooks().stemPreset(static_cast<int>(samplerStems.preset()), false);
  // Results still on their way, from a load or a stem lookup, no longer match after this.
  samplerSources.advanceGeneration();
  samplerSources.endLoad();
  cueAssignment.forget();
  if (samplerSources.hooks().clear)
    samplerSources.hooks().clear();
  samplerSources.showBusy(false, false);
}

void SamplerSourceLoadPart::restore() {
  // While one of these holds, the pending mark stays set and a later call can try again.
  if (!samplerSources.restorePending() || shared.preparations().inFlight() || document.isConfirmationOpen() ||
      samplerSources.interactionOpen() || samplerSources.loadInFlight() || cueAssignment.waiting() ||
      !hosting.recallCurrent() || !shared.engineOutputReady() || shared.engineOutputRate() == 0)
    return;
  // Cleared before the attempt, so a restore that finds a source already open or no pad to reopen
  // is not repeated.
  samplerSources.setRestorePending(false);
  if (samplerSources.hooks().openSource && samplerSources.hooks().openSource() != nullptr)
    return;
  const auto pads = samplerMenus.reopenablePads();
  if (pads.empty())
    return;
  const auto& cueSources = shared.state()->padCueSources;
  int chosen = pads.front();
  // Among the pads that can be reopened, the first one with the same source as the current pad
  // wins. Otherwise the first of the list is taken.
  if (const auto& current = cueSources[static_cast<std::size_t>(shared.currentPad())])
    for (const int pad : pads)
      if (cueSources[static_cast<std::size_t>(pad)]->source.id() == current->source.id()) {
        chosen = pad;
        break;
      }
  // The kit's own copy is passed as the known source, so no file is needed, and pad -1 leaves the
  // pad selection alone.
  load({}, cueSources[static_cast<std::size_t>(chosen)], true, -1, std::nullopt);
}

} // namespace sorvane::prototype::workspace
