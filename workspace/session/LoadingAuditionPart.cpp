/*
 * Lets sounds be heard from their files while they are still being imported. Two slots hold the
 * auditions: 0 for pads being loaded, 1 for the sampler. request() builds a stream on a pool
 * thread, stores the outcome in the request under its mutex and posts publish() to the message
 * thread; for the sampler a waveform scan follows on another lane. beginPads() opens no stream by
 * itself, while beginSampler() makes a request at once. endPads() and endSampler() close a slot,
 * and ignore a generation other than the one it holds.
 */
#include "workspace/session/LoadingAuditionPart.h"

#include "browser/BrowserWaveformAnalysis.h"
#include "browser/StreamedFilePreview.h"
#include "workspace/ReadinessPhaseScope.h"
#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {
namespace {

constexpr int primeTimeoutMs = 5000;
// Every loading audition streams, however short: the import decodes the
// sound in memory meanwhile.
constexpr std::uint64_t streamMemoryBudget = 0;
constexpr std::uint32_t waveformPoints = 2048;

// A null flag counts as not raised, so a caller may pass one that was not set.
bool anyRaised(std::initializer_list<const workspace_state::CancelFlag*> flags) {
  for (const auto* flag : flags)
    if (*flag != nullptr && (*flag)->load())
      return true;
  return false;
}

// The source's waveform at its own rate, the view drawing it against source
// frames, reported as it is read.
BrowserWaveformAnalysis::Outcome readWaveform(const std::shared_ptr<workspace_state::LoadingAuditionRequest>& request,
                                              const std::function<bool()>& cancelled,
                                              BrowserWaveformAnalysis::ProgressObserver progress) {
  BrowserWaveformAnalysis::Request scan;
  scan.source = juce::File(request->sourcePath);
  // The request's own stamp is preferred, so that the scan is keyed by the file state the stream
  // was opened for. If no stamp can be captured either, the path and a fixed rate still make a
  // key.
  if (request->fileStamp) {
    scan.key = *request->fileStamp;
  } else if (auto captured = LocalFileStamp::capture(scan.source, 48000, 0)) {
    scan.key = *captured;
  } else {
    scan.key.path = scan.source.getFullPathName().toStdString();
    scan.key.sampleRate = 48000;
  }
  scan.key.kind = 0;
  scan.key.extra1 = 1;
  scan.key.extra2 = waveformPoints;
  scan.interactive = true;
  ImportPhaseScope timing(ImportPhaseScope::peakReduction);
  return BrowserWaveformAnalysis::scan(scan, cancelled, {}, std::move(progress));
}

} // namespace

// The pointer belongs to the slot and should not be held past its reset or replacement. Routes
// other than 0 and 1 give null.
const workspace_state::LoadingAuditionSession* LoadingAuditionPart::audition(int route) const {
  if (route < 0 || route > 1)
    return nullptr;
  return auditions[static_cast<std::size_t>(route)].get();
}

void LoadingAuditionPart::beginPads(const juce::StringArray& files, const std::vector<int>& targets,
                                    std::uint64_t generation) {
  const auto& load = shared.preparations().pendingLoad();
  if (files.isEmpty() || targets.empty() || !load || load->generation != generation)
    return;
  if (const auto& previous = auditions[0])
    endPads(previous->generation, false);

  auto audition = std::make_shared<workspace_state::LoadingAuditionSession>();
  audition->started = readiness::captureStamp();
  audition->generation = generation;
  audition->outputRate = shared.engineOutputRate();
  audition->outputGeneration = shared.engineOutputGeneration();
  // This is the load's own flag, so cancelling the load stops the streams, and endPads() without
  // settle cancels the load.
  audition->cancel = load->cancel;
  audition->workspaceCancel = shared.shutdownFlag();
  PadSet loading;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // One file fills all targets; otherwise files and targets pair by index. With one file and
    // targets 3, 4 and 5, all three pads read files[0]; with three files, pad 4 reads files[1].
    const juce::File file(files.size() == 1 ? files[0] : files[static_cast<int>(i)]);
    audition->padSource[static_cast<std::size_t>(targets[i])] = audition->addSource(file);
    loading.set(static_cast<std::size_t>(targets[i]));
  }
  // endPads() needs this id to collect a hit made on a pad while it was loading.
  audition->loadingSessionId = shared.engine().beginLoadingPads(loading);
  auditions[0] = std::move(audition);
}

void LoadingAuditionPart::beginSampler(const juce::File& file, std::uint64_t generation, CancelFlag cancel,
                                       std::shared_ptr<workspace_state::ImportReadiness> readiness) {
  if (const auto& previous = auditions[1])
    endSampler(previous->generation, false);

  auto audition = std::make_shared<workspace_state::LoadingAuditionSession>();
  audition->sampler = true;
  audition->generation = generation;
  audition->outputRate = shared.engineOutputRate();
  audition->outputGeneration = shared.engineOutputGeneration();
  audition->cancel = std::move(cancel);
  audition->workspaceCancel = shared.shutdownFlag();
  audition->readiness = std::move(readiness);
  if (audition->readiness != nullptr)
    audition->started = audition->readiness->started;
  audition->addSource(file);
  auditions[1] = audition;
  if (hooks.started) {
    // Held weakly, so the callback given to the hook does not keep a finished audition alive.
    std::weak_ptr<workspace_state::LoadingAuditionSession> weak = audition;
    hooks.started(generation, file.getFileNameWithoutExtension(), [weak] {
      if (const auto playing = weak.lock())
        playing->playIntent = readiness::captureStamp();
    });
  }
  // Pad -1 selects source 0 in request(), which is the one file added above.
  request(audition, -1, std::nullopt);
}

void LoadingAuditionPart::request(const AuditionPointer& audition, int pad, std::optional<std::uint64_t> startFrame,
                                  float level, std::optional<SamplerAudio::PreviewStartGuard> guard,
                                  std::optional<std::uint64_t> auditionGeneration) {
  if (audition == nullptr || audition->sources.empty())
    return;
  int sourceIndex = 0;
  if (pad >= 0 && pad < Session::padCount)
    sourceIndex = audition->padSource[static_cast<std::size_t>(pad)];
  // A pad without a source has a negative index and is refused here.
  if (sourceIndex < 0 || static_cast<std::size_t>(sourceIndex) >= audition->sources.size())
    return;
  const auto& source = audition->sources[static_cast<std::size_t>(sourceIndex)];

  auto request = std::make_shared<workspace_state::LoadingAuditionRequest>();
  request->sourcePath = source.file.getFullPathName();
  request->fileStamp = source.stamp;
  request->pad = pad;
  request->startFrame = startFrame;
  request->level = level;
  request->auditionGeneration = auditionGeneration.value_or(shared.engineAuditionGeneration());
  if (guard) {
    request->guarded = true;
    request->guardSession = guard->session;
    request->guardTriggerCount = guard->triggerCount;
  }
  if (readiness::enabled())
    request->readinessRequestId =
        audition->readiness != nullptr ? audition->readiness->requestId : readiness::nextRequestId();
  request->preparationRequested = readiness::captureStamp();
  // An audition has one request at a time. The earlier one is cancelled through its own flag,
  // while the audition's shared flag stays clear for the new one.
  if (audition->request != nullptr) {
    audition->record(true, nullptr);
    audition->request->cancel->store(true);
  }
  audition->request = request;

  juce::WeakReference<Session> self(&session);
  // The job holds the audition and the request by shared_ptr, so both outlive a slot reset while
  // it runs. The session is held weakly and looked up on the message thread.
  threads.streams().addJob([self, audition, request] {
    const auto cancelled = [&] { return anyRaised({&request->cancel, &audition->cancel, &audition->workspaceCancel}); };
    std::shared_ptr<StreamingPreview> preview;
    bool failed = false;
    {
      workspace_state::ReadinessPhaseScope scope(audition->readiness ? &audition->readiness->timing : nullptr,
                                                 ImportPhaseScope::audio);
      try {
        // A missing or outdated stamp throws nothing: preview stays null, and error is set from
        // that below.
        if (!cancelled() && request->fileStamp && LocalFileStamp::isCurrent(*request->fileStamp)) {
          preview = createStreamedFilePreview(juce::File(request->sourcePath),
                                              static_cast<std::uint32_t>(audition->outputRate), streamMemoryBudget,
                                              false, cancelled);
          if (preview != nullptr) {
            preview->prime(cancelled, primeTimeoutMs);
            // Checked again because the file may have changed during priming, and the stream could
            // then hold data of two versions.
            if (!LocalFileStamp::isCurrent(*request->fileStamp))
              throw std::runtime_error("Preview source changed");
            if (request->startFrame)
              preview->seek(*request->startFrame);
            if (request->readinessRequestId != 0)
              preview->setFirstOutputTracking(true);
          }
        }
      } catch (...) {
        preview.reset();
        failed = true;
      }
    }
    if (cancelled())
      return;
    {
      // The fields are written together under the mutex, so a reader that takes it and sees done
      // also finds stream and error filled in.
      std::lock_guard lock(request->mutex);
      request->stream = preview;
      request->error = failed || preview == nullptr;
      if (audition->readiness != nullptr)
        request->streamPrepared = readiness::captureStamp();
      request->done = true;
    }
    const bool wantsWaveform = audition->sampler && preview != nullptr;
    juce::MessageManager::callAsync([self, audition, request, wantsWaveform] {
      if (auto* workspace = self.get()) {
        workspace->loadingAuditions().publish();
        // The sampler route's waveform follows the stream.
        if (wantsWaveform && !request->cancel->load() && !audition->cancelled())
          workspace->loadingAuditions().requestWaveform(audition, request);
      }
    });
  });
}

void LoadingAuditionPart::requestWaveform(const AuditionPointer& audition,
                                          const std::shared_ptr<workspace_state::LoadingAuditionRequest>& request) {
  juce::WeakReference<Session> self(&session);
  threads.streamWaveforms().addJob([self, audition, request] {
    const auto cancelled = [&] {
      // retire stops the waveform scan alone. The stream's job does not read it, so endSampler()
      // can raise it and let a kept preview play on.
      return request->retire.load() || anyRaised({&request->cancel, &audition->cancel, &audition->workspaceCancel});
    };
    const auto publishLater = [self] {
      juce::MessageManager::callAsync([self] {
        if (auto* workspace = self.get())
          workspace->loadingAuditions().publish();
      });
    };
    workspace_state::ReadinessPhaseScope scope(audition->readiness ? &audition->readiness->timing : nullptr,
                                               ImportPhaseScope::waveform);
    if (cancelled())
      return;
    const auto outcome = readWaveform(request, cancelled, [&](const BrowserWaveformAnalysis::Progress& progress) {
      // The view draws what is read so far while the rest is still read.
      {
        std::lock_guard lock(request->mutex);
        if (cancelled())
          return;
        request->pendingPeaks = workspace_state::LoadingAuditionRequest::Peaks{progress.peaks, progress.reducedFrames,
                                                                               progress.totalFrames};
      }
      publishLater();
    });
    if (cancelled() || outcome.status == BrowserWaveformAnalysis::Outcome::Status::cancelled)
      return;
    {
      std::lock_guard lock(request->mutex);
      if (outcome.status == BrowserWaveformAnalysis::Outcome::Status::ready && outcome.result)
        request->waveform = std::make_shared<const BrowserWaveformCache::Result>(*outcome.result);
      // Set also when the scan failed; waveform then stays null, which tells that none will come
      // from this scan.
      request->waveformReady = true;
    }
    publishLater();
  });
}

void LoadingAuditionPart::endPads(std::uint64_t generation, bool settle) {
  auto& slot = auditions[0];
  if (slot == nullptr || slot->generation != generation)
    return;
  auto audition = slot;
  auto& audio = shared.engine();
  const auto hit = audio.takeLoadingTrigger(audition->loadingSessionId);
  if (!settle) {
    audition->cancel->store(true);
    if (audition->request != nullptr)
      audition->request->cancel->store(true);
    if (audition->preview != nullptr)
      audio.stopStreamedPreview(audition->preview);
    audition->record(true, nullptr);
    slot.reset();
    return;
  }
  // A pad struck while its sound was loading is requested from the file now, with the velocity,
  // trigger count and audition generation of that strike.
  if (hit && hit->pad < Session::padCount && audition->padSource[hit->pad] >= 0)
    request(audition, static_cast<int>(hit->pad), std::nullopt, hit->velocity,
            SamplerAudio::PreviewStartGuard{hit->auditionSession, 0, hit->triggerCount, true}, hit->auditionGeneration);
  audition->settled = true;
  const domain::SampleSource* source = nullptr;
  const auto& state = shared.state();
  if (audition->request != nullptr && audition->request->pad >= 0 && state->padHoldsSound(audition->request->pad))
    source = &state->samples[static_cast<std::size_t>(audition->request->pad)]->source;
  audition->record(false, source);
  // With no request there is nothing left to play, so the slot is freed. Otherwise it stays, so
  // that the stream's result can still be published.
  if (audition->request == nullptr)
    slot.reset();
}

void LoadingAuditionPart::endSampler(std::uint64_t generation, bool keep) {
  auto& slot = auditions[1];
  if (slot == nullptr || slot->generation != generation)
    return;
  auto audition = slot;
  auto& audio = shared.engine();
  if (hooks.finished)
    hooks.finished(generation, keep);
  if (!keep) {
    if (audition->readiness != nullptr)
      audition->readiness->record("cancelled_or_rejected", readiness::captureStamp(), nullptr, false);
    if (audition->preview != nullptr)
      audio.stopStreamedPreview(audition->preview);
  }
  audition->record(false, nullptr);
  // The caller's wish to keep is not enough: the engine has to be playing this very preview. If
  // the import succeeds before the stream sounds, the code falls through and cancels the audition
  // like a rejected one.
  if (keep && audition->request != nullptr && audition->preview != nullptr && audio.auditionActive() &&
      audio.isAuditionSource(nullptr, audition->preview)) {
    audition->settled = true;
    audition->request->retire.store(true);
    return;
  }
  audition->cancel->store(true);
  if (audition->request != nullptr)
    audition->request->cancel->store(true);
  audition->record(true, nullptr);
  slot.reset();
}

void LoadingAuditionPart::cancelAll() {
  if (const auto& pads = auditions[0])
    endPads(pads->generation, false);
  if (const auto& sampler = auditions[1])
    endSampler(sampler->generation, false);
}

// Tells whether the auditioned files are unchanged on disk. No matching audition counts as true
// and a source without a stamp is passed over; one changed stamped file is enough for false.
bool LoadingAuditionPart::settled(std::uint64_t generation, int route) const {
  const auto* running = audition(route);
  if (running == nullptr || running->generation != generation)
    return true;
  for (const auto& source : running->sources)
    if (source.stamp && !LocalFileStamp::isCurrent(*source.stamp))
      return false;
  return true;
}

} // namespace sorvane::prototype::workspace
