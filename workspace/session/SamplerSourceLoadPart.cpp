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
  std::uint64_t requestId = 0;
  std::optional<domain::KitId> kitId;
  int outputRate = 0;
  std::uint64_t outputEpoch = 0;
  workspace_state::CancelFlag closing, cancel;
  juce::File file;
  juce::File renderRoot;
  std::uint64_t budget = 0;
  bool restoring = false;
  int pad = -1;
  std::uint64_t triggerCount = 0;
  std::optional<HostAudioRegion> region;
  domain::StretchEngine engine = domain::StretchEngine::Orlith;
  std::optional<LoadedSample> known;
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

std::uint64_t sourceBytes(const LoadedSample& source) {
  return source.audio != nullptr ? source.audio->frameCount() * source.audio->channelCount() * sizeof(float) : 0;
}

} // namespace

SamplerSourceLoadPart::SamplerSourceLoadPart(Session& session) : session(session) {}

SamplerSourceLoadPart::~SamplerSourceLoadPart() = default;

bool SamplerSourceLoadPart::refused() const {
  return session.preparing.inFlight() || session.document().isConfirmationOpen() || session.sources.interactionOpen() ||
         session.cueAssigning.waiting() || session.sources.loadInFlight();
}

void SamplerSourceLoadPart::load(const juce::File& file, std::optional<LoadedSample> known, bool restoring, int pad,
                                 std::optional<HostAudioRegion> region) {
  auto& s = session;
  if (refused()) {
    s.samplerStatus().show(busyText, true);
    return;
  }
  const int outputRate = s.engineOutputRate();
  if (outputRate == 0 || !s.engineOutputReady()) {
    s.samplerStatus().show(noOutputText, true);
    return;
  }
  const bool plainFile = !known && !restoring && !region;
  const auto stamp = plainFile ? readiness::captureStamp() : readiness::Stamp{};

  // A refresh of the old source would only be thrown away.
  s.outputRefresh.cancel();
  s.sources.setRestorePending(false);
  s.sourceStems.cancelLookup();
  s.operations.forgetRetry();
  s.parameters.clearQueue();
  s.parameters.revert(false);

  const auto& hooks = s.sources.hooks();
  if (hooks.prepareForLoad)
    hooks.prepareForLoad();
  s.browsing().stop(true);
  const auto loadCancel = s.sources.beginLoad();
  if (hooks.setSourceBusy)
    hooks.setSourceBusy(true, true);
  s.samplerStatus().show("Loading source sample...", false);

  const auto requestId = s.sources.advanceGeneration();
  std::shared_ptr<workspace_state::ImportReadiness> readinessRecord;
  if (plainFile)
    readinessRecord =
        workspace_state::makeImportReadiness(file.getFullPathName(), requestId, outputRate, s.hosted, stamp);

  if (plainFile)
    s.auditioning.beginSampler(file, requestId, loadCancel, readinessRecord);

  Job job;
  job.requestId = requestId;
  job.kitId = s.currentState->kit.id();
  job.outputRate = outputRate;
  job.outputEpoch = s.engineOutputGeneration();
  job.closing = s.workspaceCancelFlag;
  job.cancel = loadCancel;
  job.file = file;
  job.renderRoot = s.sourceStems.renderRoot();
  job.budget = s.samplerPreviewMemory().remaining();
  job.restoring = restoring;
  job.pad = pad;
  job.triggerCount = s.audio->lastTriggeredPad().count;
  job.region = std::move(region);
  job.processingCap = s.preparedAudio().processingThreadCap();
  job.readiness = readinessRecord;
  job.startHook = startHook;

  if (known) {
    // The engine the pad that plays this source uses; the caller's pad (or
    // the current one) before any other.
    const auto& id = known->source.id();
    const int preferred = pad >= 0 && pad < Session::padCount ? pad : s.currentPad;
    bool found = false;
    for (int p = -1; p < Session::padCount && !found; ++p) {
      const int index = p < 0 ? preferred : p;
      const auto& layers = s.currentState->kit.pad(static_cast<std::size_t>(index)).layers();
      if (!layers.empty() && layers.front().sampleId() == id) {
        job.engine = layers.front().edit().engine;
        found = true;
      }
    }
    for (const auto& prepared : s.preparedAudio().pads())
      if (prepared && prepared->id() == id && prepared->source() == known->audio && prepared->prepared() != nullptr &&
          static_cast<int>(prepared->prepared()->sampleRate()) == outputRate) {
        job.converted = prepared->prepared();
        job.orlith = s.preparedAudio().pitchCache().findWholeSource(job.converted);
        break;
      }
  }
  job.known = std::move(known);
  if (readinessRecord != nullptr)
    job.queuedNs = readinessRecord->timing.now();

  s.threads.preparation().addJob([part = juce::WeakReference<SamplerSourceLoadPart>(this),
                                  job = std::move(job)]() mutable { run(part, std::move(job)); });
}

void SamplerSourceLoadPart::run(juce::WeakReference<SamplerSourceLoadPart> part, Job job) {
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
      const bool imported = !job.known;
      LoadedSample source = job.known
                                ? *job.known
                                : loadedSampleOf(importSampleSource(job.file, job.budget, sampleFileCeiling, nullptr,
                                                                    cancelled, SampleLoadPurpose::Prepare));
      if (cancelled())
        return;

      if (job.region) {
        const auto& region = *job.region;
        const auto frames = sourceFrames(source);
        if (region.file != job.file || region.startFrame >= region.endFrame || frames < region.endFrame)
          throw std::runtime_error("The dragged event extends outside its source recording.");
        if (region.startFrame != 0 || region.endFrame != frames) {
          result.renderDirectory = std::make_shared<workspace_state::SamplerViewRenderDirectory>(job.renderRoot, false);
          source = publishSourceRange(source, region.startFrame, region.endFrame,
                                      result.renderDirectory->folder().getChildFile("event.wav"), cancelled,
                                      region.tempo ? region.tempo : source.tempo);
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
  juce::MessageManager::callAsync([part, result = std::move(result)]() mutable {
    if (auto* self = part.get())
      self->apply(std::move(result));
  });
}

void SamplerSourceLoadPart::apply(Result result) {
  auto& s = session;
  const auto& job = result.job;
  if (s.workspaceCancelFlag->load() || (job.cancel != nullptr && job.cancel->load()) ||
      s.sources.generation() != job.requestId)
    return;
  const auto& hooks = s.sources.hooks();
  auto* readinessRecord = job.readiness.get();
  std::optional<workspace_state::ReadinessPhaseScope> bound;
  std::optional<ImportPhaseScope> publication;
  if (readinessRecord != nullptr) {
    readinessRecord->record("worker_started", result.started, nullptr, false);
    readinessRecord->record("worker_finished", result.finished, result.source ? &result.source->source : nullptr, true);
    bound.emplace(&readinessRecord->timing, ImportPhaseScope::request);
    publication.emplace(ImportPhaseScope::publication);
  }

  s.sources.endLoad();
  if (hooks.setSourceBusy)
    hooks.setSourceBusy(false, false);
  if (job.restoring && !s.hosting().recallCurrent())
    return;

  if (s.currentState->kit.id() != job.kitId || s.engineOutputRate() != job.outputRate ||
      s.engineOutputGeneration() != job.outputEpoch) {
    s.auditioning.endSampler(job.requestId, false);
    if (!job.restoring || result.error.isNotEmpty() || s.currentState->kit.id() != job.kitId) {
      s.samplerStatus().show("The project or audio output changed. Load the source again.", true);
    } else {
      s.sources.setRestorePending(true);
      s.samplerStatus().show("Restoring sampler source...", false);
    }
    return;
  }
  if (result.error.isNotEmpty() || !result.source) {
    s.auditioning.endSampler(job.requestId, false);
    s.samplerStatus().show("Could not load sample: " + result.error, true);
    return;
  }
  if (!s.auditioning.settled(job.requestId, 1)) {
    s.auditioning.endSampler(job.requestId, false);
    s.samplerStatus().show("The source changed while preparing. Load it again.", true);
    return;
  }

  auto source = std::move(*result.source);
  // The kit's confirmed tempo and key of this source come with it.
  s.sourceLabels().adoptKitLabels(source.source);

  if (!s.samplerPreviewMemory().admit(source, result.converted, nullptr)) {
    s.auditioning.endSampler(job.requestId, false);
    return;
  }
  if (!job.restoring && hooks.rememberRecentLocation)
    hooks.rememberRecentLocation(job.file != juce::File() ? job.file : source.file);

  s.sources.install(source, result.converted);
  s.sourceStems.forget();
  if (s.operations.hooks().stemPreset)
    s.operations.hooks().stemPreset(static_cast<int>(s.sourceStems.preset()), false);

  SamplerSourcePart::Install install;
  const auto annotations = source.source.annotations();
  auto tempo = hooks.tempoOptions ? hooks.tempoOptions() : s.sources.tempo();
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
  s.sources.setTempo(tempo);

  s.auditioning.endSampler(job.requestId, true);
  if (result.orlith != nullptr)
    s.preparedAudio().adoptWholeSource(result.converted, result.orlith);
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
    s.samplerStatus().show(result.orlithNotice, true);

  if (readinessRecord != nullptr) {
    publication.reset();
    readinessRecord->record("source_published", readiness::captureStamp(), &source.source, true);
    if (hooks.observeTitlePaint) {
      try {
        hooks.observeTitlePaint([record = job.readiness, sourceRecord = source.source] {
          record->record("ready_title_painted", readiness::captureStamp(), &sourceRecord, false);
        });
      } catch (const std::exception&) {
      }
    }
  }
  bound.reset();

  if (source.pcmLease != nullptr)
    source.pcmLease->commit();
  if (result.renderDirectory != nullptr)
    result.renderDirectory->keep();

  s.cueAssigning.syncPads();
  if (job.pad >= 0 && hooks.pageShowing && hooks.pageShowing()) {
    const auto last = s.audio->lastTriggeredPad();
    if ((last.count == job.triggerCount || static_cast<int>(last.pad) == job.pad) && !s.preparing.inFlight() &&
        s.currentPad != job.pad) {
      s.setCurrentPad(job.pad);
      s.refreshPadButtons(false);
    }
    if (hooks.selectCuePad)
      hooks.selectCuePad(s.currentPad);
  }
  startStemLookup(job.requestId, source, result.converted);
}

void SamplerSourceLoadPart::startStemLookup(std::uint64_t requestId, const LoadedSample& source,
                                            const std::shared_ptr<const engine::DecodedAudio>& converted) {
  auto& s = session;
  const auto lookup = s.sourceStems.beginLookup();
  s.threads.preparation().addJob([self = juce::WeakReference<SamplerSourceLoadPart>(this), requestId, source, converted,
                                  kitId = s.currentState->kit.id(), outputRate = s.engineOutputRate(),
                                  epoch = s.engineOutputGeneration(), operations = s.sourceStems.requestGeneration(),
                                  tempo = s.sources.tempo(), preset = s.sourceStems.preset(),
                                  closing = s.workspaceCancelFlag, cancel = lookup, root = s.sourceStems.renderRoot()] {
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
        prepareStemPreview(found, outputRate, 16, converted, cancelled);
      } catch (const std::exception& e) {
        note = "The recording is loaded, but stem playback could not be prepared: " + juce::String::fromUTF8(e.what());
      }
    }
    if (cancelled())
      return;
    juce::MessageManager::callAsync([self, requestId, source, converted, kitId, outputRate, epoch, operations, tempo,
                                     preset, closing, cancel, found = std::move(found), note,
                                     stemsFound = files.has_value()]() mutable {
      auto* part = self.get();
      if (part == nullptr || closing->load() || cancel->load() || !part->session.sourceStems.isLookup(cancel))
        return;
      auto& s = part->session;
      auto& stemState = s.sourceStems;
      stemState.endLookup();
      const auto& hooks = s.sources.hooks();
      const auto* open = hooks.openSource ? hooks.openSource() : nullptr;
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
      const auto preview = found.preview;
      s.operations.installStems(std::move(found), preset);
      if (preview != nullptr && s.operations.hooks().preparedPlayback)
        s.operations.hooks().preparedPlayback(preview);
      if (s.operations.hooks().progress)
        s.operations.hooks().progress(false, {}, true, stemState.supported(), -1.0);
      if (note.isNotEmpty())
        s.samplerStatus().show(note, true);
    });
  });
}

void SamplerSourceLoadPart::abandonStale(std::uint64_t generation, bool fileChanged) {
  auto& sources = session.sources;
  if (!sources.loadInFlight() || generation != sources.generation())
    return;
  sources.advanceGeneration();
  sources.cancelLoad();
  sources.endLoad();
  sources.showBusy(false, false);
  session.samplerStatus().show(fileChanged ? "The source changed while preparing. Load it again."
                                           : "The audio output changed. Load the source again.",
                               true);
}

void SamplerSourceLoadPart::reset() {
  auto& s = session;
  s.auditioning.endSampler(s.sources.generation(), false);
  s.sources.cancelLoad();
  s.outputRefresh.cancel();
  s.operations.forgetRetry();
  s.sources.setRestorePending(false);
  s.sourceStems.cancelLookup();
  s.operations.cancel();
  s.sources.clear();
  s.parameters.setBaseline(std::nullopt);
  s.parameters.setPendingChange(std::nullopt);
  s.operations.clearProcessedSource();
  s.sourceStems.forget();
  if (s.operations.hooks().stemPreset)
    s.operations.hooks().stemPreset(static_cast<int>(s.sourceStems.preset()), false);
  s.sources.advanceGeneration();
  s.sources.endLoad();
  s.cueAssigning.forget();
  if (s.sources.hooks().clear)
    s.sources.hooks().clear();
  s.sources.showBusy(false, false);
}

void SamplerSourceLoadPart::restore() {
  auto& s = session;
  if (!s.sources.restorePending() || s.preparing.inFlight() || s.document().isConfirmationOpen() ||
      s.sources.interactionOpen() || s.sources.loadInFlight() || s.cueAssigning.waiting() ||
      !s.hosting().recallCurrent() || !s.engineOutputReady() || s.engineOutputRate() == 0)
    return;
  s.sources.setRestorePending(false);
  if (s.sources.hooks().openSource && s.sources.hooks().openSource() != nullptr)
    return;
  const auto pads = s.samplerMenus().reopenablePads();
  if (pads.empty())
    return;
  const auto& cueSources = s.currentState->padCueSources;
  int chosen = pads.front();
  if (const auto& current = cueSources[static_cast<std::size_t>(s.currentPad)])
    for (const int pad : pads)
      if (cueSources[static_cast<std::size_t>(pad)]->source.id() == current->source.id()) {
        chosen = pad;
        break;
      }
  load({}, cueSources[static_cast<std::size_t>(chosen)], true, -1, std::nullopt);
}

} // namespace sorvane::prototype::workspace
