/*
 * Loads a sample into the sampler view in three steps: the session gathers all inputs in a job, a
 * preparation thread decodes, cuts and converts the audio, and the message thread installs the
 * result if it is still wanted. The source generation and a cancel flag tie each result to its
 * request, so a newer load or a reset makes an older one fall away. A successful install starts a
 * second background job that looks for cached stems and makes similar checks before it adds them.
 * Restoring the view takes the same load path with a sample that is already known.
 */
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
namespace {

constexpr const char* busyText = "Finish the current operation before loading another sample.";
constexpr const char* noOutputText = "Choose an available audio output before loading a sample.";
constexpr const char* orlithUnavailableText =
    "Orlith preview is unavailable. Choose Signalsmith or use a shorter source. ";

std::uint64_t sourceFrames(const LoadedSample& source) {
  return source.audio != nullptr ? source.audio->frameCount() : 0;
}

// Size of the decoded float samples: 48000 stereo frames take 48000 * 2 * 4 = 384000 bytes. A
// source without audio counts as zero.
std::uint64_t sourceBytes(const LoadedSample& source) {
  return source.audio != nullptr ? source.audio->frameCount() * source.audio->channelCount() * sizeof(float) : 0;
}

} // namespace

void Session::showSamplerStatus(const juce::String& text, bool alert) {
  if (onSamplerStatus)
    onSamplerStatus(text, alert);
}

bool Session::samplerLoadRefused() const {
  return preparing.inFlight() || confirmationOpen || sources.interactionOpen() || cueAssigning.waiting() ||
         sources.loadInFlight();
}

// A known sample skips the import, a region limits the load to part of the file, and a negative
// pad means that no pad asked for it. Both refusals come before any state is touched, so the
// present source stays as it is.
void Session::loadSamplerViewSource(const juce::File& file, std::optional<LoadedSample> known, bool restoring, int pad,
                                    std::optional<HostAudioRegion> region) {
  if (samplerLoadRefused()) {
    showSamplerStatus(busyText, true);
    return;
  }
  const int outputRate = engineOutputRate();
  if (outputRate == 0 || !engineOutputReady()) {
    showSamplerStatus(noOutputText, true);
    return;
  }
  // Readiness timing and the early audition are for plain file loads only; known samples, restores
  // and regions leave the record null, which the later steps test for.
  const bool plainFile = !known && !restoring && !region;
  const auto stamp = plainFile ? readiness::captureStamp() : readiness::Stamp{};

  // A refresh of the old source would only be thrown away.
  outputRefresh.cancel();
  sources.setRestorePending(false);
  // Without a pad, the triggers so far count as consumed at once. A load for a pad does this when
  // its result arrives, using the count stored in the job.
  if (pad < 0 && !restoring)
    lastConsumedTrigger = audio->lastTriggeredPad().count;
  sourceStems.cancelLookup();
  operations.forgetRetry();
  parameters.clearQueue();
  parameters.revert(false);

  const auto& hooks = sources.hooks();
  if (hooks.prepareForLoad)
    hooks.prepareForLoad();
  stopBrowserAudition(true);
  const auto loadCancel = sources.beginLoad();
  if (hooks.setSourceBusy)
    hooks.setSourceBusy(true, true);
  showSamplerStatus("Loading source sample...", false);

  // This generation is the request's identity. applySamplerLoadResult drops a result whose id is
  // no longer the current generation.
  const auto requestId = sources.advanceGeneration();
  std::shared_ptr<workspace_state::ImportReadiness> readinessRecord;
  if (plainFile)
    readinessRecord =
        workspace_state::makeImportReadiness(file.getFullPathName(), requestId, outputRate, hosted, stamp);

  if (plainFile)
    auditioning.beginSampler(file, requestId, loadCancel, readinessRecord);

  // The worker gets copies of everything it needs, because it must not read session state from its
  // own thread. The kit id, output rate and output epoch are kept so that the result can be
  // compared with the session as it is by then.
  SamplerLoadJob job;
  job.requestId = requestId;
  job.kitId = currentState->kit.id();
  job.outputRate = outputRate;
  job.outputEpoch = engineOutputGeneration();
  job.closing = workspaceCancelFlag;
  job.cancel = loadCancel;
  job.file = file;
  job.renderRoot = sourceStems.renderRoot();
  // A figure for this moment only. The installing step asks admitSamplerPreviewAudio again, since
  // other audio may have been taken up in the meantime.
  job.budget = remainingLiveAudioBudget();
  job.restoring = restoring;
  job.pad = pad;
  job.triggerCount = audio->lastTriggeredPad().count;
  job.region = std::move(region);
  job.processingCap = processingThreadCap;
  job.readiness = readinessRecord;
  job.startHook = samplerLoadStartHook;

  if (known) {
    // The engine the pad that plays this source uses; the caller's pad (or
    // the current one) before any other.
    const auto& id = known->source.id();
    const int preferred = pad >= 0 && pad < padCount ? pad : currentPad;
    bool found = false;
    // Round -1 tries the preferred pad and the rest go from pad 0 up: with pad 5 preferred the
    // order is 5, 0, 1, 2 and so on. The first pad whose front layer plays this sample decides the
    // engine.
    for (int p = -1; p < padCount && !found; ++p) {
      const int index = p < 0 ? preferred : p;
      const auto& layers = currentState->kit.pad(static_cast<std::size_t>(index)).layers();
      if (!layers.empty() && layers.front().sampleId() == id) {
        job.engine = layers.front().edit().engine;
        found = true;
      }
    }
    // A pad's conversion can be reused only if it has the same id, the very same decoded audio and
    // the current output rate. The worker then skips the conversion, and the Orlith analysis too
    // if the cache has one.
    for (const auto& prepared : preparedPads)
      if (prepared && prepared->id() == id && prepared->source() == known->audio && prepared->prepared() != nullptr &&
          static_cast<int>(prepared->prepared()->sampleRate()) == outputRate) {
        job.converted = prepared->prepared();
        job.orlith = orlithPreparationCache.findWholeSource(job.converted);
        break;
      }
  }
  // Moved only here, because both searches above still read the known sample.
  job.known = std::move(known);
  if (readinessRecord != nullptr)
    job.queuedNs = readinessRecord->timing.now();

  // The session may be gone before the job ends. The worker only passes this reference along, and
  // it is resolved on the message thread.
  juce::WeakReference<Session> self(this);
  threads.preparation().addJob([self, job = std::move(job)]() mutable { runSamplerLoadJob(self, std::move(job)); });
}

void Session::runSamplerLoadJob(juce::WeakReference<Session> session, SamplerLoadJob job) {
  // Stops for either the closing workspace or this one load. It is tested between steps and handed
  // to the long calls so that they can stop part way.
  const auto cancelled = [closing = job.closing, cancel = job.cancel] {
    return (closing != nullptr && closing->load()) || (cancel != nullptr && cancel->load());
  };
  SamplerLoadResult result;
  auto* timing = job.readiness != nullptr ? &job.readiness->timing : nullptr;
  if (timing != nullptr) {
    if (auto* cell = timing->cell(ImportPhaseScope::request, ImportPhaseScope::queueWait)) {
      // Time spent waiting for a thread is recorded apart from the work itself, and held at zero
      // or above.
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
      const bool imported = !job.known;
      LoadedSample source = job.known
                                ? *job.known
                                : loadedSampleOf(importSampleSource(job.file, job.budget, sampleFileCeiling, nullptr,
                                                                    cancelled, SampleLoadPurpose::Prepare));
      // A cancelled job leaves without posting a result, so whoever cancels must also end the load
      // and clear the busy display, as abandonStaleSamplerLoad and resetSamplerView do.
      if (cancelled())
        return;

      if (job.region) {
        const auto& region = *job.region;
        const auto frames = sourceFrames(source);
        // The region must belong to this file, be non-empty and end inside the recording: frames
        // 48000 to 96000 of a 90000-frame source are refused. The throw becomes the result's error
        // text.
        if (region.file != job.file || region.startFrame >= region.endFrame || frames < region.endFrame)
          throw std::runtime_error("The dragged event extends outside its source recording.");
        // A region that spans the whole recording needs no new file. A shorter one is written as
        // its own WAV, and the result holds on to the render directory until the install succeeds.
        if (region.startFrame != 0 || region.endFrame != frames) {
          result.renderDirectory = std::make_shared<workspace_state::SamplerViewRenderDirectory>(job.renderRoot, false);
          source = publishSourceRange(source, region.startFrame, region.endFrame,
                                      result.renderDirectory->folder().getChildFile("event.wav"), cancelled,
                                      region.tempo ? region.tempo : source.tempo);
          // A conversion or analysis taken from a pad covers the whole recording, so it no longer
          // fits the cut source and must be made anew.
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
        // A fresh import takes its own size off the budget before the conversion gets the rest:
        // 100 MB with a 30 MB source leaves 70 MB. A source as large as the budget leaves zero; a
        // plain unsigned subtraction would wrap to a huge limit.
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
        // This inner catch keeps an analysis failure from failing the whole load. The notice
        // travels with the result, and the install falls back to Signalsmith.
        try {
          ProcessingThreadCap cap(job.processingCap);
          result.orlith = engine::ElasticPlayback::prepareSource(*converted, cancelled);
        } catch (const std::exception& e) {
          result.orlithNotice = juce::String(orlithUnavailableText) + juce::String::fromUTF8(e.what());
        }
      }
      result.source = std::move(source);
    } catch (const std::exception& e) {
      const auto message = juce::String::fromUTF8(e.what());
      result.error = job.file == juce::File() ? message : job.file.getFileName() + ": " + message;
    }
  }
  if (cancelled())
    return;
  if (timing != nullptr)
    result.finished = readiness::captureStamp();
  result.job = std::move(job);
  // Session state may only change on the message thread, so the result is handed over there. If
  // the session has gone by then, the result is simply released.
  juce::MessageManager::callAsync([session, result = std::move(result)]() mutable {
    if (auto* self = session.get())
      self->applySamplerLoadResult(std::move(result));
  });
}

void Session::applySamplerLoadResult(SamplerLoadResult result) {
  const auto& job = result.job;
  // An outdated result must leave before anything is touched, since the busy state may already
  // belong to a newer load.
  if (workspaceCancelFlag->load() || (job.cancel != nullptr && job.cancel->load()) ||
      sources.generation() != job.requestId)
    return;
  const auto& hooks = sources.hooks();
  auto* readinessRecord = job.readiness.get();
  std::optional<workspace_state::ReadinessPhaseScope> bound;
  std::optional<ImportPhaseScope> publication;
  if (readinessRecord != nullptr) {
    readinessRecord->record("worker_started", result.started, nullptr, false);
    readinessRecord->record("worker_finished", result.finished, result.source ? &result.source->source : nullptr, true);
    bound.emplace(&readinessRecord->timing, ImportPhaseScope::request);
    publication.emplace(ImportPhaseScope::publication);
  }

  // The load is over whatever the checks below decide, so it is closed first; otherwise an early
  // return would leave the view busy and block further loads.
  sources.endLoad();
  if (hooks.setSourceBusy)
    hooks.setSourceBusy(false, false);
  if (job.pad >= 0)
    lastConsumedTrigger = job.triggerCount;
  if (job.restoring && !hostedRecallCurrent())
    return;

  // The converted audio fits only the output it was made for, and the request only the kit it was
  // made in.
  if (currentState->kit.id() != job.kitId || engineOutputRate() != job.outputRate ||
      engineOutputGeneration() != job.outputEpoch) {
    auditioning.endSampler(job.requestId, false);
    // A restore that failed only because the output changed is marked pending again, so
    // restoreSamplerViewSource can repeat it for the new output. Other loads ask the user to start
    // over.
    if (!job.restoring || result.error.isNotEmpty() || currentState->kit.id() != job.kitId) {
      showSamplerStatus("The project or audio output changed. Load the source again.", true);
    } else {
      sources.setRestorePending(true);
      showSamplerStatus("Restoring sampler source...", false);
    }
    return;
  }
  if (result.error.isNotEmpty() || !result.source) {
    auditioning.endSampler(job.requestId, false);
    showSamplerStatus("Could not load sample: " + result.error, true);
    return;
  }
  if (!auditioning.settled(job.requestId, 1)) {
    auditioning.endSampler(job.requestId, false);
    showSamplerStatus("The source changed while preparing. Load it again.", true);
    return;
  }

  auto source = std::move(*result.source);
  // The kit's confirmed tempo and key of this source come with it.
  adoptKitSourceAnnotations(source.source);

  // Asked before the install, so a refusal leaves the previous source in place. The refusal has
  // already shown its own message.
  if (!admitSamplerPreviewAudio(source, result.converted, nullptr)) {
    auditioning.endSampler(job.requestId, false);
    return;
  }
  if (!job.restoring && hooks.rememberRecentLocation)
    hooks.rememberRecentLocation(job.file != juce::File() ? job.file : source.file);

  sources.install(source, result.converted);
  // Stems belong to the source they were made from, so the old ones go as soon as the new source
  // is in.
  sourceStems.forget();
  if (operations.hooks().stemPreset)
    operations.hooks().stemPreset(static_cast<int>(sourceStems.preset()), false);

  SamplerSourceInstall install;
  const auto annotations = source.source.annotations();
  auto tempo = hooks.tempoOptions ? hooks.tempoOptions() : sources.tempo();
  // A confirmed tempo wins. Otherwise the sample's own tempo is used if the annotation state is
  // not unknown and the value is finite and in range. Failing both, 120 serves as a working value
  // and tempoKnown is not set.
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
  sources.setTempo(tempo);

  auditioning.endSampler(job.requestId, true);
  // Stored so that a later load which reuses this conversion finds the analysis through
  // findWholeSource.
  if (result.orlith != nullptr)
    orlithPreparationCache.adoptWholeSource(result.converted, result.orlith);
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
    showSamplerStatus(result.orlithNotice, true);

  if (readinessRecord != nullptr) {
    // Ends the publication phase before the event is recorded, so the recording is not timed as
    // part of it.
    publication.reset();
    readinessRecord->record("source_published", readiness::captureStamp(), &source.source, true);
    if (hooks.observeTitlePaint) {
      try {
        // Holds its own copies of the record and the source, because the paint may come after this
        // method has returned. If the observer cannot be set up, only a timing entry is lost and
        // the load stands.
        hooks.observeTitlePaint([record = job.readiness, sourceRecord = source.source] {
          record->record("ready_title_painted", readiness::captureStamp(), &sourceRecord, false);
        });
      } catch (const std::exception&) {
      }
    }
  }
  bound.reset();

  // The decoded file and the rendered range are kept only now that the source is installed; the
  // early returns above never reach this point.
  if (source.pcmLease != nullptr)
    source.pcmLease->commit();
  if (result.renderDirectory != nullptr)
    result.renderDirectory->keep();

  cueAssigning.syncPads();
  if (job.pad >= 0 && hooks.pageShowing && hooks.pageShowing()) {
    const auto last = audio->lastTriggeredPad();
    // The view moves to the pad that asked for the load unless another pad was struck since: for a
    // load from pad 3, a later hit on pad 7 leaves the current pad alone. It also stays put while
    // a kit change is being prepared.
    if ((last.count == job.triggerCount || static_cast<int>(last.pad) == job.pad) && !preparing.inFlight() &&
        currentPad != job.pad) {
      setCurrentPad(job.pad);
      refreshPadButtons(false);
    }
    if (hooks.selectCuePad)
      hooks.selectCuePad(currentPad);
  }
  startStemLookup(job.requestId, source, result.converted);
}

// Looks for cached stems after the source is already usable, so finding none needs no message. The
// job captures the state it starts from, and the callback compares this with the session before it
// installs anything.
void Session::startStemLookup(std::uint64_t requestId, const LoadedSample& source,
                              const std::shared_ptr<const engine::DecodedAudio>& converted) {
  const auto lookup = sourceStems.beginLookup();
  juce::WeakReference<Session> self(this);
  threads.preparation().addJob(
      [self, requestId, source, converted, kitId = currentState->kit.id(), outputRate = engineOutputRate(),
       epoch = engineOutputGeneration(), operations = sourceStems.requestGeneration(), tempo = sources.tempo(),
       preset = sourceStems.preset(), closing = workspaceCancelFlag, cancel = lookup, root = sourceStems.renderRoot()] {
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
          try {
            // If the preview fails, the stem files found are still installed; the user then gets
            // the note about playback.
            prepareStemPreview(found, outputRate, 16, converted, cancelled);
          } catch (const std::exception& e) {
            note =
                "The recording is loaded, but stem playback could not be prepared: " + juce::String::fromUTF8(e.what());
          }
        }
        if (cancelled())
          return;
        juce::MessageManager::callAsync([self, requestId, source, converted, kitId, outputRate, epoch, operations,
                                         tempo, preset, closing, cancel, found = std::move(found), note,
                                         stemsFound = files.has_value()]() mutable {
          // The flag also identifies the lookup: a callback whose flag is no longer the session's
          // current one leaves without ending the newer lookup.
          auto* session = self.get();
          if (session == nullptr || closing->load() || cancel->load() || !session->sourceStems.isLookup(cancel))
            return;
          auto& s = *session;
          auto& stemState = s.sourceStems;
          stemState.endLookup();
          const auto& hooks = s.sources.hooks();
          const auto* open = hooks.openSource ? hooks.openSource() : nullptr;
          // Stems are added only to a view nobody has touched since the lookup began: same kit,
          // output, preset and tempo, no stem selection or pitch change, and no operation running.
          // Audio is compared by pointer, so reloading the same file also counts as a different
          // source.
          const bool current =
              stemsFound && stemState.preset() == preset && s.sources.generation() == requestId &&
              s.currentState->kit.id() == kitId && s.engineOutputRate() == outputRate &&
              s.engineOutputGeneration() == epoch && stemState.isCurrentRequest(operations) && !s.operations.busy() &&
              !s.sources.loadInFlight() && !s.operations.processedSource() && s.sources.source() &&
              s.sources.source()->audio == source.audio && (open == nullptr || open->audio == source.audio) &&
              (!hooks.playbackAudio || hooks.playbackAudio() == converted) && stemState.selection() == 0 &&
              !stemState.available() && (!s.operations.hooks().pitch || s.operations.hooks().pitch() == 0) &&
              s.sources.tempo() == tempo && (!hooks.tempoOptions || hooks.tempoOptions() == tempo);
          if (!current)
            return;
          // Copied out first, because the next call moves the set away.
          const auto preview = found.preview;
          s.operations.installStems(std::move(found), preset);
          if (preview != nullptr && s.operations.hooks().preparedPlayback)
            s.operations.hooks().preparedPlayback(preview);
          if (s.operations.hooks().progress)
            s.operations.hooks().progress(false, {}, true, stemState.supported(), -1.0);
          if (note.isNotEmpty())
            s.showSamplerStatus(note, true);
        });
      });
}

// Ends a load whose file or output changed under it. The generation check keeps a late notice
// about an older load from stopping a newer one.
void Session::abandonStaleSamplerLoad(std::uint64_t generation, bool fileChanged) {
  if (!sources.loadInFlight() || generation != sources.generation())
    return;
  // Cancelling stops a worker that is still running; the new generation also rejects a result that
  // was already posted.
  sources.advanceGeneration();
  sources.cancelLoad();
  sources.endLoad();
  sources.showBusy(false, false);
  showSamplerStatus(fileChanged ? "The source changed while preparing. Load it again."
                                : "The audio output changed. Load the source again.",
                    true);
}

void Session::resetSamplerView() {
  // Uses the generation of the load being dropped, so it must run before advanceGeneration below.
  auditioning.endSampler(sources.generation(), false);
  sources.cancelLoad();
  outputRefresh.cancel();
  operations.forgetRetry();
  sources.setRestorePending(false);
  sourceStems.cancelLookup();
  operations.cancel();
  sources.clear();
  parameters.setBaseline(std::nullopt);
  parameters.setPendingChange(std::nullopt);
  operations.clearProcessedSource();
  sourceStems.forget();
  if (operations.hooks().stemPreset)
    operations.hooks().stemPreset(static_cast<int>(sourceStems.preset()), false);
  sources.advanceGeneration();
  sources.endLoad();
  cueAssigning.forget();
  if (sources.hooks().clear)
    sources.hooks().clear();
  sources.showBusy(false, false);
}

void Session::restoreSamplerViewSource() {
  // While any of these blocks the restore, the pending mark stays set and a later call can try
  // again. Past this point it is cleared, so one mark starts at most one load.
  if (!sources.restorePending() || preparing.inFlight() || confirmationOpen || sources.interactionOpen() ||
      sources.loadInFlight() || cueAssigning.waiting() || !hostedRecallCurrent() || !engineOutputReady() ||
      engineOutputRate() == 0)
    return;
  sources.setRestorePending(false);
  if (sources.hooks().openSource && sources.hooks().openSource() != nullptr)
    return;
  const auto pads = reopenableSamplerPads();
  if (pads.empty())
    return;
  // Takes the first reopenable pad unless one of them has the same source as the current pad. The
  // loop reads each listed pad's cue source directly, so the list must hold only pads that have
  // one.
  int chosen = pads.front();
  if (const auto& current = currentState->padCueSources[static_cast<std::size_t>(currentPad)])
    for (const int pad : pads)
      if (currentState->padCueSources[static_cast<std::size_t>(pad)]->source.id() == current->source.id()) {
        chosen = pad;
        break;
      }
  // The sample comes from the pad's stored source, so the file is empty. Pad -1 and the restoring
  // mark keep the load from moving the current pad or adding a recent location.
  loadSamplerViewSource({}, currentState->padCueSources[static_cast<std::size_t>(chosen)], true, -1, std::nullopt);
}

} // namespace sorvane::prototype::workspace
