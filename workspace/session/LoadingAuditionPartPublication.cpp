/*
 * Advances the two loading auditions one step per call. publish ends both when the recall is no
 * longer current, turns a hit on a loading pad into a stream request, then runs publishRoute for
 * each route. publishRoute tests for staleness first, copies the stream job's results out of the
 * request under its mutex, and acts on them in a fixed order: failure, start, fallback, waveform,
 * end. The flags finished and published on the request keep repeated calls from doing the same
 * step twice.
 */
#include "workspace/session/LoadingAuditionPart.h"

#include "workspace/session/Session.h"

#include <optional>
#include <utility>

namespace sorvane::prototype::workspace {
namespace {

std::optional<SamplerAudio::PreviewStartGuard> guardOf(const workspace_state::LoadingAuditionRequest& request) {
  if (!request.guarded)
    return std::nullopt;
  return SamplerAudio::PreviewStartGuard{request.guardSession, 0, request.guardTriggerCount, true};
}

// A source without a stamp is skipped and cannot make the audition stale; a single stamped source
// that is no longer current is enough.
bool fileChanged(const workspace_state::LoadingAuditionSession& audition) {
  for (const auto& source : audition.sources)
    if (source.stamp && !LocalFileStamp::isCurrent(*source.stamp))
      return true;
  return false;
}

} // namespace

void LoadingAuditionPart::publish() {
  if (auditions[0] == nullptr && auditions[1] == nullptr)
    return;
  // Held until publish returns, so both publishRoute calls run under this one lock.
  const auto lock = shared.lockEngineState();
  if (!session.hosting().recallCurrent()) {
    // The local shared pointer keeps the audition alive even if ending it empties the slot it was
    // read from.
    if (const auto pads = auditions[0])
      endPads(pads->generation, false);
    if (const auto sampler = auditions[1])
      endSampler(sampler->generation, false);
    return;
  }

  // The hit must belong to this audition's loading session, and its pad is range-checked before it
  // indexes padSource, where a negative entry means that the pad has no file to stream.
  if (const auto audition = auditions[0]; audition != nullptr && !audition->settled) {
    // A hit on a pad whose sound is still loading streams that pad's file.
    if (const auto hit = shared.engine().peekLoadingTrigger(); hit && hit->session == audition->loadingSessionId &&
                                                               hit->pad < Session::padCount &&
                                                               audition->padSource[hit->pad] >= 0)
      request(audition, static_cast<int>(hit->pad), std::nullopt, hit->velocity,
              SamplerAudio::PreviewStartGuard{hit->auditionSession, 0, hit->triggerCount, true},
              hit->auditionGeneration);
  }
  publishRoute(0);
  publishRoute(1);
}

void LoadingAuditionPart::publishRoute(int route) {
  auto& slot = auditions[static_cast<std::size_t>(route)];
  // A second owner beside the slot reference: slot may be emptied below while the audition's
  // fields are still being read.
  const auto audition = slot;
  if (audition == nullptr)
    return;
  auto& audio = shared.engine();

  const bool changedFile = fileChanged(*audition);
  // Three separate causes: another output generation, a changed source file, or a raised workspace
  // cancel flag. The flag pointer may be null, which counts as not cancelled.
  const bool stale = audition->outputGeneration != shared.engineOutputGeneration() || changedFile ||
                     (audition->workspaceCancel != nullptr && audition->workspaceCancel->load());
  if (stale) {
    const auto generation = audition->generation;
    if (route == 1) {
      endSampler(generation, false);
      session.samplerLoad().abandonStale(generation, changedFile);
      return;
    }
    endPads(generation, false);
    // The cancel must follow its test at once: nothing between may start
    // another preparation.
    if (!audition->settled && generation == shared.preparations().generation() &&
        session.undoHistory().canCancelLoading()) {
      // Reached only while this audition's own load is still the current preparation, so a newer
      // preparation is not undone by mistake.
      session.undoHistory().undo();
      // Kept as the failure's text, so that the preparation for the new
      // output, which follows at once, leaves it shown instead of a success.
      shared.preparations().setNotice(
          changedFile ? "The source changed while loading. Your pads are unchanged."
                      : "Loading cancelled because the audio output changed. Your pads are unchanged.");
      shared.setStatus(shared.preparations().notice(), true);
    }
    return;
  }

  const auto request = audition->request;
  if (request == nullptr) {
    // Without a request no stream was asked for. A settled audition is then finished, while an
    // unsettled one stays for a later hit.
    if (audition->settled)
      slot.reset();
    return;
  }

  audition->record(false, nullptr);
  bool ready = false, failed = false;
  std::shared_ptr<StreamingPreview> stream;
  readiness::Stamp streamPrepared;
  std::optional<workspace_state::LoadingAuditionRequest::Peaks> peaks;
  {
    // The stream job writes these fields from its own thread, so they are copied out together and
    // used after the mutex is released. Taking pendingPeaks by exchange hands each batch on at
    // most once.
    std::lock_guard guard(request->mutex);
    ready = request->done;
    failed = request->error;
    stream = request->stream;
    streamPrepared = request->streamPrepared;
    peaks = std::exchange(request->pendingPeaks, std::nullopt);
  }
  if (failed || (stream != nullptr && stream->hasFailed())) {
    // The failure is seen again on each later call, so finished limits the teardown to the first.
    if (!request->finished) {
      request->finished = true;
      if (stream != nullptr && audition->preview == stream) {
        audio.stopStreamedPreview(stream);
        audition->preview.reset();
      }
      // The sampler view must not keep playing a stream that no longer reads.
      if (route == 1 && !audition->settled && hooks.playback)
        hooks.playback(audition->generation, nullptr);
      request->cancel->store(true);
    }
    stream.reset();
    // A failure counts as ready with no stream. For a settled pad with a guarded request, that
    // skips the stream start, plays the loaded sound through the fallback and drops the slot, all
    // in this call.
    ready = true;
  }

  // A pad's stream starts in the engine as soon as it is ready, and so does a sampler stream that
  // arrives after the load settled. The sampler route before settling goes to the hook in the next
  // branch instead.
  if (ready && !request->published && (route == 0 || audition->settled)) {
    request->published = true;
    if (stream != nullptr) {
      request->playing =
          audio.startStreamedPreview(stream, request->auditionGeneration, 0, 0, request->level, guardOf(*request));
      // A refused start leaves preview as it was; with no earlier preview, a settled audition then
      // ends at the bottom of this call.
      if (request->playing)
        audition->preview = stream;
    }
  } else if (ready && !request->published) {
    // The sampler view takes the stream of a source still loading once it
    // arrives; a failed one it was already told of.
    request->published = true;
    if (stream != nullptr && hooks.playback) {
      // Kept on the audition as well, so that the failure step can recognise this stream and the
      // last step can ask whether it is still the audition source.
      audition->preview = stream;
      hooks.playback(audition->generation, stream);
    }
    if (const auto& timing = audition->readiness) {
      // The job's own stamp is preferred; a zero time means that it left none, and the present
      // moment stands in.
      const auto prepared = streamPrepared.monotonicNs != 0 ? streamPrepared : readiness::captureStamp();
      timing->record(stream != nullptr ? "stream_prepared" : "stream_unavailable", prepared, nullptr, false);
      timing->record(stream != nullptr ? "preview_published" : "preview_unavailable", readiness::captureStamp(),
                     nullptr, false);
    }
  }

  if (ready && route == 0 && audition->settled && stream == nullptr && !request->fallbackStarted && request->pad >= 0 &&
      request->guarded) {
    // The load finished before its stream: the held hit plays the pad's own
    // sound, now loaded.
    request->fallbackStarted = true;
    if (const auto guard = guardOf(*request))
      request->playing = audio.playLoadedAudition(static_cast<std::size_t>(request->pad), request->level,
                                                  request->auditionGeneration, *guard);
  }

  // The peaks were already taken from the request, so a batch that arrives after settling or after
  // a failure is dropped here, not kept for later.
  if (peaks && !request->finished && route == 1 && !audition->settled && hooks.peaks)
    hooks.peaks(audition->generation, std::move(peaks->points), peaks->decodedFrames, peaks->expectedFrames);

  // Both conditions matter: a settled audition whose stream is not ready keeps its slot so that
  // the stream can still start, and an unsettled one keeps it after its sound ends.
  if (ready && audition->settled &&
      (audition->preview == nullptr || !audio.isAuditionSource(nullptr, audition->preview))) {
    request->cancel->store(true);
    audition->record(true, nullptr);
    slot.reset();
  }
}

} // namespace sorvane::prototype::workspace
