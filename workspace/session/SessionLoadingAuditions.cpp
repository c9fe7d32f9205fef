/*
 * Lets a file be heard while it is still loading. A session stands for one load, in slot 0 for
 * pads and slot 1 for the sampler, and holds the sources, the cancel flags and the latest request.
 * requestLoadingAudition opens a stream on a worker, leaves it in the request under its mutex and
 * posts publishLoadingAudition, which does the playing. When the load ends, endLoadingPadAudition
 * or endLoadingAudition either cancels the session or marks it settled, so that its sound can play
 * on. The load's generation decides which session a call means.
 */
#include "workspace/session/Session.h"

#include "browser/SourceWaveform.h"
#include "browser/StreamedFilePreview.h"
#include "workspace/ReadinessPhaseScope.h"

namespace sorvane::prototype::workspace {
namespace {

constexpr int primeTimeoutMs = 5000;
constexpr std::uint64_t streamMemoryBudget = std::uint64_t{1} << 30;

// A null flag counts as not raised.
bool anyRaised(std::initializer_list<const workspace_state::CancelFlag*> flags) {
  for (const auto* flag : flags)
    if (*flag != nullptr && (*flag)->load())
      return true;
  return false;
}

} // namespace

// Created on first use; the other methods take a null holder to mean that no audition exists.
Session::LoadingAuditions& Session::loadingAuditionHolder() {
  if (loadingAuditionSessions == nullptr)
    loadingAuditionSessions = std::make_unique<LoadingAuditions>();
  return *loadingAuditionSessions;
}

// The pointer is owned by the slot, so use it before the slot is reset or replaced.
const workspace_state::LoadingAuditionSession* Session::loadingSession(int route) const {
  if (loadingAuditionSessions == nullptr || route < 0 || route > 1)
    return nullptr;
  return loadingAuditionSessions->sessions[static_cast<std::size_t>(route)].get();
}

void Session::startLoadingPadAudition(const juce::StringArray& files, const std::vector<int>& targets,
                                      std::uint64_t generation) {
  // The audition joins a load that is already pending; with another generation that load has been
  // replaced, and nothing starts.
  if (files.isEmpty() || targets.empty() || !preparing.pendingLoad() ||
      preparing.pendingLoad()->generation != generation)
    return;
  auto& holder = loadingAuditionHolder();
  // previous refers to the slot that the call resets, so the generation is passed by value.
  if (const auto& previous = holder.sessions[0])
    endLoadingPadAudition(previous->generation, false);

  auto session = std::make_shared<workspace_state::LoadingAuditionSession>();
  session->started = readiness::captureStamp();
  session->generation = generation;
  session->outputRate = engineOutputRate();
  session->outputGeneration = engineOutputGeneration();
  // This is the load's own flag, so ending the session without settling it cancels the load as
  // well.
  session->cancel = preparing.pendingLoad()->cancel;
  session->workspaceCancel = workspaceCancelFlag;
  PadSet loading;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // One file goes to all targets, otherwise file i goes to target i. For targets 2 and 5, files
    // {a} give a to both, while {a, b} give a to pad 2 and b to pad 5.
    const juce::File file(files.size() == 1 ? files[0] : files[static_cast<int>(i)]);
    session->padSource[static_cast<std::size_t>(targets[i])] = session->addSource(file);
    loading.set(static_cast<std::size_t>(targets[i]));
  }
  // publishLoadingAudition compares this id with the one in a pad hit to tell whether the hit
  // belongs to this load.
  session->loadingSessionId = audio->beginLoadingPads(loading);
  holder.sessions[0] = std::move(session);
}

void Session::beginSamplerLoadingAudition(const juce::File& file, std::uint64_t generation, CancelFlag cancel,
                                          std::shared_ptr<workspace_state::ImportReadiness> readiness) {
  auto& holder = loadingAuditionHolder();
  if (const auto& previous = holder.sessions[1])
    endLoadingAudition(previous->generation, false);

  auto session = std::make_shared<workspace_state::LoadingAuditionSession>();
  session->sampler = true;
  session->generation = generation;
  session->outputRate = engineOutputRate();
  session->outputGeneration = engineOutputGeneration();
  session->cancel = std::move(cancel);
  session->workspaceCancel = workspaceCancelFlag;
  session->readiness = std::move(readiness);
  if (session->readiness != nullptr)
    session->started = session->readiness->started;
  session->addSource(file);
  // Stored before the callback and the request, so both find the session in its slot.
  holder.sessions[1] = session;
  if (samplerLoading.started) {
    // The receiver may keep this callback for long, so it holds the session weakly and does
    // nothing once the session is gone.
    std::weak_ptr<workspace_state::LoadingAuditionSession> weak = session;
    samplerLoading.started(generation, file.getFileNameWithoutExtension(), [weak] {
      if (const auto playing = weak.lock())
        playing->playIntent = readiness::captureStamp();
    });
  }
  requestLoadingAudition(session, -1, std::nullopt);
}

// Replaces the session's request with a new one and prepares its stream on a worker. Pad -1, as
// the sampler passes it, takes source 0; a pad without a source is ignored.
void Session::requestLoadingAudition(const std::shared_ptr<workspace_state::LoadingAuditionSession>& session, int pad,
                                     std::optional<std::uint64_t> startFrame, float level,
                                     std::optional<SamplerAudio::PreviewStartGuard> guard,
                                     std::optional<std::uint64_t> auditionGeneration) {
  if (session == nullptr || session->sources.empty())
    return;
  int sourceIndex = 0;
  if (pad >= 0 && pad < padCount)
    sourceIndex = session->padSource[static_cast<std::size_t>(pad)];
  if (sourceIndex < 0 || static_cast<std::size_t>(sourceIndex) >= session->sources.size())
    return;
  const auto& source = session->sources[static_cast<std::size_t>(sourceIndex)];

  auto request = std::make_shared<workspace_state::LoadingAuditionRequest>();
  request->sourcePath = source.file.getFullPathName();
  request->fileStamp = source.stamp;
  request->pad = pad;
  request->startFrame = startFrame;
  request->level = level;
  // A pad hit brings the generation it was played under; other requests take the engine's present
  // one.
  request->auditionGeneration = auditionGeneration.value_or(engineAuditionGeneration());
  if (guard) {
    request->guarded = true;
    request->guardSession = guard->session;
    request->guardTriggerCount = guard->triggerCount;
  }
  if (readiness::enabled())
    request->readinessRequestId =
        session->readiness != nullptr ? session->readiness->requestId : readiness::nextRequestId();
  request->preparationRequested = readiness::captureStamp();
  // A session has one request at a time, so the earlier one is recorded and its worker told to
  // stop.
  if (session->request != nullptr) {
    session->record(true, nullptr);
    session->request->cancel->store(true);
  }
  session->request = request;

  juce::WeakReference<Session> self(this);
  threads.streams().addJob([self, session, request] {
    const auto cancelled = [&] { return anyRaised({&request->cancel, &session->cancel, &session->workspaceCancel}); };
    std::shared_ptr<StreamingPreview> preview;
    bool failed = false;
    {
      workspace_state::ReadinessPhaseScope scope(session->readiness ? &session->readiness->timing : nullptr,
                                                 ImportPhaseScope::audio);
      try {
        // Without a stamp no stream is opened, since a change to the file could not be noticed;
        // the request then ends as an error.
        if (!cancelled() && request->fileStamp && LocalFileStamp::isCurrent(*request->fileStamp)) {
          preview = createStreamedFilePreview(juce::File(request->sourcePath),
                                              static_cast<std::uint32_t>(session->outputRate), streamMemoryBudget,
                                              false, cancelled);
          if (preview != nullptr) {
            preview->prime(cancelled, primeTimeoutMs);
            // Checked again after priming, because the file may have been replaced while it was
            // being opened and read.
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
    // A cancelled request stays not done and posts nothing, so publishLoadingRoute has no stream
    // to start from it.
    if (cancelled())
      return;
    {
      std::lock_guard lock(request->mutex);
      request->stream = preview;
      // A null stream without an exception counts as a failure too.
      request->error = failed || preview == nullptr;
      if (session->readiness != nullptr)
        request->streamPrepared = readiness::captureStamp();
      request->done = true;
    }
    const bool wantsWaveform = session->sampler && preview != nullptr;
    juce::MessageManager::callAsync([self, session, request, wantsWaveform] {
      if (auto* workspace = self.get()) {
        workspace->publishLoadingAudition();
        // The sampler route's waveform follows the stream.
        if (wantsWaveform && !request->cancel->load() && !session->cancelled())
          workspace->requestLoadingWaveform(session, request);
      }
    });
  });
}

void Session::requestLoadingWaveform(const std::shared_ptr<workspace_state::LoadingAuditionSession>& session,
                                     const std::shared_ptr<workspace_state::LoadingAuditionRequest>& request) {
  juce::WeakReference<Session> self(this);
  threads.streamWaveforms().addJob([self, session, request] {
    const auto cancelled = [&] {
      // retire stops the waveform alone: endLoadingAudition raises it when the stream plays on
      // after the load.
      return request->retire.load() || anyRaised({&request->cancel, &session->cancel, &session->workspaceCancel});
    };
    // The delivery may come after a cancelled read has returned, so it
    // writes into the request, never into this frame.
    const bool finished = readSourceWaveform(request->sourcePath, request->fileStamp, cancelled,
                                             [request](BrowserWaveformCache::ResultPointer result) {
                                               std::lock_guard lock(request->mutex);
                                               request->waveform = std::move(result);
                                             });
    if (!finished || cancelled())
      return;
    {
      std::lock_guard lock(request->mutex);
      request->waveformReady = true;
    }
    juce::MessageManager::callAsync([self] {
      if (auto* workspace = self.get())
        workspace->publishLoadingAudition();
    });
  });
}

// With settle the load's audition may play on; without it the load is cancelled and the stream
// stopped. A call for another generation leaves the slot alone.
void Session::endLoadingPadAudition(std::uint64_t generation, bool settle) {
  if (loadingAuditionSessions == nullptr)
    return;
  auto& slot = loadingAuditionSessions->sessions[0];
  if (slot == nullptr || slot->generation != generation)
    return;
  auto session = slot;
  const auto hit = audio->takeLoadingTrigger(session->loadingSessionId);
  if (!settle) {
    session->cancel->store(true);
    if (session->request != nullptr)
      session->request->cancel->store(true);
    if (session->preview != nullptr)
      audio->stopStreamedPreview(session->preview);
    session->record(true, nullptr);
    slot.reset();
    return;
  }
  // A hit that arrived last still gets its request before the session is settled; if no stream
  // comes of it, publishLoadingRoute can play the loaded pad.
  if (hit && hit->pad < padCount && session->padSource[hit->pad] >= 0)
    requestLoadingAudition(session, static_cast<int>(hit->pad), std::nullopt, hit->velocity,
                           SamplerAudio::PreviewStartGuard{hit->auditionSession, 0, hit->triggerCount, true},
                           hit->auditionGeneration);
  session->settled = true;
  const domain::SampleSource* source = nullptr;
  if (session->request != nullptr && session->request->pad >= 0 && currentState->padHoldsSound(session->request->pad))
    source = &currentState->samples[static_cast<std::size_t>(session->request->pad)]->source;
  session->record(false, source);
  // Without a request nothing will sound, so the slot is freed now; otherwise publishLoadingRoute
  // frees it once the preview is silent.
  if (session->request == nullptr)
    slot.reset();
}

void Session::endLoadingAudition(std::uint64_t generation, bool keep) {
  if (loadingAuditionSessions == nullptr)
    return;
  auto& slot = loadingAuditionSessions->sessions[1];
  if (slot == nullptr || slot->generation != generation)
    return;
  auto session = slot;
  if (samplerLoading.finished)
    samplerLoading.finished(generation, keep);
  if (!keep) {
    if (session->readiness != nullptr)
      session->readiness->record("cancelled_or_rejected", readiness::captureStamp(), nullptr, false);
    if (session->preview != nullptr)
      audio->stopStreamedPreview(session->preview);
  }
  session->record(false, nullptr);
  // A kept load whose preview is sounding stays in the slot as settled, and just its waveform work
  // stops. Otherwise the session is cancelled below, even with keep set.
  if (keep && session->request != nullptr && session->preview != nullptr && audio->auditionActive() &&
      audio->isAuditionSource(nullptr, session->preview)) {
    session->settled = true;
    session->request->retire.store(true);
    return;
  }
  session->cancel->store(true);
  if (session->request != nullptr)
    session->request->cancel->store(true);
  session->record(true, nullptr);
  slot.reset();
}

void Session::cancelLoadingAuditions() {
  if (loadingAuditionSessions == nullptr)
    return;
  if (const auto& pads = loadingAuditionSessions->sessions[0])
    endLoadingPadAudition(pads->generation, false);
  if (const auto& sampler = loadingAuditionSessions->sessions[1])
    endLoadingAudition(sampler->generation, false);
}

// Answers whether the session's files are unchanged; its settled flag is not read. A missing
// session or another generation gives true, and a source without a stamp is passed over.
bool Session::loadingAuditionSettled(std::uint64_t generation, int route) const {
  const auto* session = loadingSession(route);
  if (session == nullptr || session->generation != generation)
    return true;
  for (const auto& source : session->sources)
    if (source.stamp && !LocalFileStamp::isCurrent(*source.stamp))
      return false;
  return true;
}

} // namespace sorvane::prototype::workspace
