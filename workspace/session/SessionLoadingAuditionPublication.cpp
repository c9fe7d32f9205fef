/*
 * Puts the streams that worker jobs have prepared for sources still loading into playback, for the
 * pads in slot 0 and the sampler in slot 1. publishLoadingAudition first turns a waiting pad hit
 * into a request, then publishLoadingRoute ends a session whose output or file has changed, starts
 * a finished stream and frees a settled session that has gone silent. It can run many times for
 * one request, so flags in the request keep its steps from being repeated.
 */
#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {
namespace {

std::optional<SamplerAudio::PreviewStartGuard> guardOf(const workspace_state::LoadingAuditionRequest& request) {
  if (!request.guarded)
    return std::nullopt;
  return SamplerAudio::PreviewStartGuard{request.guardSession, 0, request.guardTriggerCount, true};
}

// A source without a stamp cannot be checked and counts as unchanged.
bool fileChanged(const workspace_state::LoadingAuditionSession& session) {
  for (const auto& source : session.sources)
    if (source.stamp && !LocalFileStamp::isCurrent(*source.stamp))
      return true;
  return false;
}

} // namespace

void Session::publishLoadingAudition() {
  if (loadingAuditionSessions == nullptr)
    return;
  const auto lock = lockEngineState();
  auto& sessions = loadingAuditionSessions->sessions;
  if (!hostedRecallCurrent()) {
    // The copied pointer keeps the session alive while ending it resets the slot.
    if (const auto pads = sessions[0])
      endLoadingPadAudition(pads->generation, false);
    if (const auto sampler = sessions[1])
      endLoadingAudition(sampler->generation, false);
    return;
  }

  // The session id must match, so a hit left from an earlier load is ignored; a negative padSource
  // means this load brings nothing for that pad.
  if (const auto session = sessions[0]; session != nullptr && !session->settled) {
    // A hit on a pad whose sound is still loading streams that pad's file.
    if (const auto hit = audio->peekLoadingTrigger();
        hit && hit->session == session->loadingSessionId && hit->pad < padCount && session->padSource[hit->pad] >= 0)
      requestLoadingAudition(session, static_cast<int>(hit->pad), std::nullopt, hit->velocity,
                             SamplerAudio::PreviewStartGuard{hit->auditionSession, 0, hit->triggerCount, true},
                             hit->auditionGeneration);
  }
  publishLoadingRoute(0);
  publishLoadingRoute(1);
}

void Session::publishLoadingRoute(int route) {
  auto& slot = loadingAuditionSessions->sessions[static_cast<std::size_t>(route)];
  const auto session = slot;
  if (session == nullptr)
    return;

  const bool changedFile = fileChanged(*session);
  const bool stale = session->outputGeneration != engineOutputGeneration() || changedFile ||
                     (session->workspaceCancel != nullptr && session->workspaceCancel->load());
  if (stale) {
    const auto generation = session->generation;
    if (route == 1) {
      endLoadingAudition(generation, false);
      abandonStaleSamplerLoad(generation, changedFile);
      return;
    }
    endLoadingPadAudition(generation, false);
    // The cancel must follow its test at once: nothing between may start
    // another preparation.
    if (!session->settled && generation == preparing.generation() && canCancelLoading()) {
      // The generation test above keeps this from cancelling a newer preparation that has replaced
      // the load.
      undo();
      setStatus(changedFile ? "The source changed while loading. Your pads are unchanged."
                            : "Loading cancelled because the audio output changed. Your pads are unchanged.",
                true);
    }
    return;
  }

  const auto request = session->request;
  if (request == nullptr) {
    if (session->settled)
      slot.reset();
    return;
  }

  bool ready = false, failed = false;
  std::shared_ptr<StreamingPreview> stream;
  {
    // The worker writes these under the same mutex. Copying them out lets the audio calls below
    // run without holding it.
    std::lock_guard guard(request->mutex);
    ready = request->done;
    failed = request->error;
    stream = request->stream;
  }
  if (failed || (stream != nullptr && stream->hasFailed())) {
    if (!request->finished) {
      request->finished = true;
      if (stream != nullptr && session->preview == stream) {
        audio->stopStreamedPreview(stream);
        session->preview.reset();
      }
      request->cancel->store(true);
    }
    // From here a failure looks like a finished request without a stream, so a held pad hit can
    // still fall back to the loaded sound and the slot can still be freed.
    stream.reset();
    ready = true;
  }
  if (!ready)
    return;

  if (!request->published && (route == 0 || session->settled)) {
    request->published = true;
    if (stream != nullptr) {
      // The engine can refuse the start, in which case this stream does not become the session's
      // preview.
      request->playing =
          audio->startStreamedPreview(stream, request->auditionGeneration, 0, 0, request->level, guardOf(*request));
      if (request->playing)
        session->preview = stream;
    }
  } else if (!request->published) {
    // The sampler view takes the stream of a source still loading once it
    // arrives.
    request->published = true;
    if (stream != nullptr && samplerLoading.playback) {
      session->preview = stream;
      samplerLoading.playback(session->generation, stream);
    }
  }

  if (route == 0 && session->settled && stream == nullptr && !request->fallbackStarted && request->pad >= 0 &&
      request->guarded) {
    // The load finished before its stream: the held hit plays the pad's own
    // sound, now loaded.
    request->fallbackStarted = true;
    if (const auto guard = guardOf(*request))
      request->playing = audio->playLoadedAudition(static_cast<std::size_t>(request->pad), request->level,
                                                   request->auditionGeneration, *guard);
  }

  // While the preview still sounds the slot stays, and a later call frees it.
  if (session->settled && (session->preview == nullptr || !audio->isAuditionSource(nullptr, session->preview))) {
    request->cancel->store(true);
    session->record(true, nullptr);
    slot.reset();
  }
}

} // namespace sorvane::prototype::workspace
