/*
 * Replaces the audio that the sampler view shows and plays, and carries playback and view state
 * across the change. A replacement runs as a session keyed by a token: beginSourceReplacement
 * opens it, setLoadingPeaks and setLoadingPlayback feed it a growing waveform and a streaming
 * preview, and finishLoadingSession closes it and leaves the play request and position for
 * setSource to collect. Calls whose token does not match the open session are ignored. setSource
 * then clears or rescales the old state before it installs the new audio. Installing, clearing or
 * refreshing raises sourceGeneration.
 */
#include "sampler/view/SamplerView.h"

#include <cmath>

namespace sorvane::prototype {

namespace {

// Rejects an empty list, one above the view's limit, and any peak with a NaN or infinite bound or
// with max below min. Equal bounds pass, so a flat peak of 0 to 0 is valid.
bool peaksValid(const std::vector<StreamingPreview::Peak>& peaks) {
  if (peaks.empty() || peaks.size() > SamplerView::maximumLoadingPeaks)
    return false;
  for (const auto& peak : peaks)
    if (!std::isfinite(peak.min) || !std::isfinite(peak.max) || peak.max < peak.min)
      return false;
  return true;
}

bool hasFrames(const std::shared_ptr<const engine::DecodedAudio>& audio) {
  return audio != nullptr && audio->frameCount() > 0;
}

// new frames × x / old frames, to the nearest frame.
std::uint64_t mapFrame(std::uint64_t x, std::uint64_t oldFrames, std::uint64_t newFrames) {
  // With 1000 old and 1600 new frames, x = 250 gives 400. oldFrames must not be 0, which setSource
  // checks first, and x = oldFrames gives newFrames, one past the last frame, so callers clamp the
  // result.
  return static_cast<std::uint64_t>(
      std::llround(static_cast<double>(newFrames) * static_cast<double>(x) / static_cast<double>(oldFrames)));
}

} // namespace

void SamplerView::beginSourceReplacement(std::uint64_t token, const juce::String& name) {
  loadingPlayObserver = nullptr;
  sourceLabel.setPaintObserver({});
  cancelMusicRequests("source-replacement-start");

  // Read before the stop and written back after it, so the marker keeps the place playback had
  // reached whatever the stop does to playheadFrame.
  const auto playhead = readPlayheadFrame();
  stopSourcePlayback();
  playheadFrame = playhead;
  endMarkerDrag();

  closeDetectionWindow(true);
  // With false this drops the stem edit but leaves a running operation alone; true could fire
  // cancelProcessing.
  closeStemWindow(false);
  closeTempoWindow();

  // A session still open is overwritten here, after which late calls with its token fail the token
  // check.
  loadingSession = LoadingSession{};
  loadingSession->token = token;
  loadingSession->name = name;

  // A handover left by an earlier session that no setSource collected must not be applied to this
  // one.
  loadingHandoverPending = false;
  loadingPlayPosition.valid = false;
  keepTimer();
  updateControls();
  repaint(waveformArea);
}

// The decoded count may repeat but not go back: after 4000 of 10000 frames, an update with 3000 is
// dropped, and so is one with 12000 of 10000. A rejected update leaves the session as it was.
void SamplerView::setLoadingPeaks(std::uint64_t token, std::vector<Peak> peaks, std::uint64_t decodedFrames,
                                  std::uint64_t expectedFrames) {
  if (!loadingSession || loadingSession->token != token || expectedFrames == 0 || decodedFrames > expectedFrames ||
      decodedFrames < loadingSession->decodedFrames || !peaksValid(peaks))
    return;
  loadingSession->peaks = std::move(peaks);
  loadingSession->decodedFrames = decodedFrames;
  loadingSession->expectedFrames = expectedFrames;
  updateControls();
  repaint(waveformArea);
}

void SamplerView::setLoadingPlayback(std::uint64_t token, std::shared_ptr<StreamingPreview> preview) {
  if (!loadingSession || loadingSession->token != token)
    return;
  if (preview != nullptr) {
    // The preview must already run at the device's rate. One that does not, has failed or is empty
    // is ignored, and the session keeps the preview it had.
    if (preview->hasFailed() || preview->frameCount() == 0 || preview->sampleRate() != audio.deviceSampleRate())
      return;
    // Passing the same preview again does not interrupt it; a different one first ends the
    // audition of its predecessor.
    if (preview != loadingSession->preview)
      stopLoadingAudition(true);
    loadingSession->preview = std::move(preview);
    loadingSession->outputGeneration = audio.outputGeneration();
    if (loadingSession->playRequest.valid)
      startLoadingPreview({});
  } else {
    // Saved across the stop and put back, so that a wish to play outlives the lost preview and
    // starts the next usable one.
    const auto request = loadingSession->playRequest;
    stopLoadingAudition(true);
    loadingSession->preview.reset();
    loadingSession->playRequest = request;
  }
  updateControls();
  repaint(waveformArea);
}

// On success the play request, the position and a sounding preview move into members that outlive
// the session, where setSource finds them. On failure the audition stops and nothing is handed
// over.
void SamplerView::finishLoadingSession(std::uint64_t token, bool success) {
  if (!loadingSession || loadingSession->token != token)
    return;
  loadingPlayObserver = nullptr;
  if (success) {
    loadingPlayRequest = loadingSession->playRequest;
    if (const auto& preview = loadingSession->preview) {
      const bool auditioning = audio.isAuditionSource(nullptr, preview);
      const bool playingHere = loadingPlayback != nullptr && audio.isAuditionSource(nullptr, loadingPlayback);
      // The live position counts only if this view's own loading playback is what sounds;
      // otherwise the session's resume frame stands in. Either is in preview frames, so the
      // preview's rate is stored with it for the conversion in setSource.
      loadingPlayPosition = {playingHere ? preview->playPosition() : loadingSession->resumeFrame,
                             static_cast<int>(preview->sampleRate()), true};
      // Shares ownership, so the sounding preview survives the reset of the session below.
      if (auditioning)
        loadingPlayback = preview;
    }
    loadingHandoverPending = true;
  } else {
    stopLoadingAudition(true);
    loadingHandoverPending = false;
  }
  loadingSession.reset();
  updateControls();
  repaint(waveformArea);
}

// If either audio lacks frames, the installed source stays and just a pending handover is dropped.
// Past that check the frame count is at least 1, so the later frames - 1 cannot wrap.
void SamplerView::setSource(LoadedSample loaded, std::shared_ptr<const engine::DecodedAudio> playback,
                            bool keepAnnotations, std::shared_ptr<const orlith::PreparedSource> prepared,
                            const juce::String& message) {
  sourceLabel.setPaintObserver({});
  if (!hasFrames(loaded.audio) || !hasFrames(playback)) {
    if (loadingHandoverPending) {
      stopLoadingAudition(true);
      loadingHandoverPending = false;
    }
    showStatus(preparationFailedText, true);
    return;
  }

  // Copied first, because clearSourceState below resets most of this to defaults.
  const bool bpmKnown = sourceBpmKnown;
  auto annotated = annotatedSource;
  const int soloBefore = appliedStemSolo;
  const int maskBefore = appliedStemMask;
  const bool applyPending = tempoApplyPending;
  const auto oldFrames = sourceFrameCount();
  const auto oldPlayhead = readPlayheadFrame();
  const auto oldStart = viewStart, oldEnd = viewEnd;
  // Taking and clearing in one step means that a handover is used once; a later setSource does not
  // jump or start playing because of it.
  const bool handover = std::exchange(loadingHandoverPending, false);
  const auto playRequest = std::exchange(loadingPlayRequest, {});
  const auto playPosition = std::exchange(loadingPlayPosition, {});
  std::shared_ptr<StreamingPreview> handedOver;
  if (handover)
    handedOver = std::move(loadingPlayback);

  // A handover takes precedence over a processing preview. Only the continued preview rescales the
  // old playhead and view; a handover takes its position from the loading preview instead.
  const bool continuesPreview = processingPreview && !handover;
  bool restart = false;
  bool keepPrepared = false;
  if (continuesPreview) {
    restart = sourcePlaying && audio.auditionActive();
    keepPrepared = preparedPlayback != nullptr && !preparedPlayback->hasFailed() &&
                   preparedPlayback->sampleRate() == audio.deviceSampleRate() && pitchCents == 0;
  }
  // Keeping the prepared playback means skipping clearSourceState, which would stop it and empty
  // the cues. That needs a stream that has not failed, runs at the device rate and has no pitch
  // shift on top.
  if (keepPrepared) {
    endMarkerDrag();
    stopCueDetection(false);
  } else {
    // The music state is settled below, once the new source is known.
    clearSourceState(true);
  }

  // Put back after the clearing, which therefore did not see it. Without a handover this is null
  // and drops any loading playback left over.
  loadingPlayback = std::move(handedOver);
  resetDetectionState();

  if (keepAnnotations) {
    sourceBpmKnown = bpmKnown;
  } else {
    // A tempo delivered with the sample counts only if it is finite and within the limits of
    // TempoOptions; otherwise the source BPM stays unknown.
    const auto tempo = loaded.tempo;
    sourceBpmKnown =
        tempo && std::isfinite(*tempo) && *tempo >= TempoOptions::minimumBpm && *tempo <= TempoOptions::maximumBpm;
    if (sourceBpmKnown) {
      sourceBpm = *tempo;
      sourceTempoControl.setValue(*tempo, juce::dontSendNotification);
    }
  }

  ++sourceGeneration;
  source = std::move(loaded);

  // A processed version of the shown source keeps its detections; any
  // other install starts the music state over.
  annotatedSource = std::move(annotated);
  if (!keepAnnotations)
    clearMusicAnalysis();
  resetMusicAnalysis(*source);

  sourcePlayback = std::move(playback);
  orlithSource = std::move(prepared);
  orlithMessage = message;

  const auto frames = sourceFrameCount();
  // Converts preview frames to source frames, adding half the divisor to round to the nearest.
  // Frame 3 at 48000 Hz in a 44100 Hz source gives (132300 + 24000) / 48000 = 3, where plain
  // division would give 2.
  if (handover && playPosition.valid && playPosition.sampleRate > 0) {
    const auto sourceRate = static_cast<std::uint64_t>(source->audio->sampleRate());
    const auto previewRate = static_cast<std::uint64_t>(playPosition.sampleRate);
    playheadFrame = std::min(frames - 1, (playPosition.frame * sourceRate + previewRate / 2) / previewRate);
  }

  // The original (0) carries the all-stems mask, as a mix of all stems does, so the earlier solo
  // value and not the mask decides which call restores the choice.
  if (soloBefore != 0)
    setStemMask(maskBefore);
  else
    soloStem(0);
  tempoApplyPending = applyPending;

  if (!keepPrepared) {
    // viewStart is 0 after clearSourceState, so this shows the whole source.
    viewEnd = frames;
    initialiseDetectionDestinations();
  }

  if (continuesPreview && oldFrames != 0) {
    // Keeps the same relative place when processing changed the length: going from 1000 to 2000
    // frames, a playhead at 250 moves to 500. viewEnd is set before viewStart, which is capped one
    // frame below it, so the view holds at least one frame.
    playheadFrame = std::min(frames - 1, mapFrame(oldPlayhead, oldFrames, frames));
    viewEnd = std::clamp<std::uint64_t>(mapFrame(oldEnd, oldFrames, frames), 1, frames);
    viewStart = std::min(viewEnd - 1, mapFrame(oldStart, oldFrames, frames));
    if (keepPrepared)
      for (auto& cue : cues) {
        // A start must lie on a real frame, while an end may equal the frame count. An endFrame of
        // 0 is no position and stays 0.
        cue.startFrame = std::min(frames - 1, mapFrame(cue.startFrame, oldFrames, frames));
        if (cue.endFrame != 0)
          cue.endFrame = std::min(frames, mapFrame(cue.endFrame, oldFrames, frames));
      }
  }

  rebuildOverviewPeaks();
  rebuildVisiblePeaks();

  // Playback needs a restart only where clearSourceState stopped it; a kept prepared playback was
  // not stopped.
  if (restart && !keepPrepared)
    startSourceRange(playheadFrame, frames, {});

  showStatus(captureHintText, false);
  updateControls();

  if (orlithMessage.isNotEmpty() && stretchEngine == domain::StretchEngine::Orlith)
    showStatus(orlithMessage, true);

  // A play request made during loading is met last, when the playhead, view and peaks already
  // belong to the new source.
  if (handover && playRequest.valid)
    startSourceRange(playheadFrame, frames, {});
}

void SamplerView::clearSource() {
  clearSourceState(false);
}

// Returns the view to its state without a source. setSource passes true to settle the music state
// itself, and relies on the defaults set here, such as viewStart = 0.
void SamplerView::clearSourceState(bool keepMusic) {
  sourceLabel.setPaintObserver({});
  loadingPlayObserver = nullptr;
  // A setSource that clears first raises this twice, so the number tells sources apart but does
  // not count them.
  ++sourceGeneration;

  endMarkerDrag();
  endPendingTimeAndPitchEdits();
  closeDetectionWindow(true);
  stopSourcePlayback();

  loadingSession.reset();
  loadingHandoverPending = false;
  loadingPlayPosition = {};
  sourceBlocking = false;
  preparedPlayback.reset();
  processingPeaks.clear();
  processingPreview = false;
  outputSuspended = false;

  source.reset();
  sourceBpmKnown = false;
  if (!keepMusic)
    clearMusicAnalysis();
  orlithSource.reset();
  orlithMessage.clear();
  sourcePlayback.reset();

  appliedTempoOptions = {};
  playbackTempoOptions = {};
  sourceBpm = targetBpm = 120.0;
  followHostTempo = false;
  playbackTimeRatio = 1.0;
  showStretchRatio();
  applyPitch(0, false);

  cues.clear();
  visiblePeaks.clear();
  overviewPeaks.clear();
  overviewBounds.clear();
  waveformCache.invalidate();
  detectionWaveformCache.invalidate();
  playheadFrame = 0;
  viewStart = viewEnd = 0;
  selectedPad = -1;
  markerDragPad = -1;
  sourceBusy = false;
  operationRunning = false;
  stemsRendered = false;
  tempoApplyPending = false;
  operationText.clear();
  operationProgress = -1.0;

  // Comes after the flags and the source are reset, because it ends in updateControls.
  soloStem(0);
  processingStatusLabel.setText({}, juce::dontSendNotification);
  showStatus({}, false);
  updateControls();
}

// Swaps the playback data of the same source and leaves cues, view and detections alone. It
// returns false with nothing changed unless the playback has frames at the device rate and any
// prepared stream is usable at pitch 0. A null prepared is accepted and drops the old stream.
// Playback that was running stays stopped.
bool SamplerView::installRefreshedPlayback(std::shared_ptr<const engine::DecodedAudio> playback,
                                           std::shared_ptr<StreamingPreview> prepared,
                                           std::shared_ptr<const orlith::PreparedSource> orlith,
                                           const juce::String& message) {
  const auto rate = audio.deviceSampleRate();
  const bool preparedUsable = prepared == nullptr || (prepared->frameCount() > 0 && !prepared->hasFailed() &&
                                                      prepared->sampleRate() == rate && pitchCents == 0);
  if (!source || !hasFrames(playback) || playback->sampleRate() != rate || !preparedUsable)
    return false;

  ++sourceGeneration;
  const auto playhead = readPlayheadFrame();
  dropTemporaryStartCue();
  if (sourcePlaying)
    audio.stopPreview();
  sourcePlaying = false;
  overwriteArmed = false;
  sourcePlayback = std::move(playback);
  orlithSource = std::move(orlith);
  orlithMessage = message;
  preparedPlayback = std::move(prepared);
  playheadFrame = playhead;
  refreshMidiCapture();
  updateControls();
  return true;
}

void SamplerView::setOutputSuspended(bool on) {
  if (on == outputSuspended)
    return;
  // Taken before the stop below, so the marker rests where the sound ended. Lifting the suspension
  // does not start playback again.
  playheadFrame = readPlayheadFrame();
  outputSuspended = on;
  if (on) {
    dropTemporaryStartCue();
    stopLoadingAudition(true);
    stopDetectedCueAudition();
    if (sourcePlaying)
      audio.stopPreview();
    sourcePlaying = false;
    overwriteArmed = false;
    playingCuePad = -1;
  }
  refreshMidiCapture();
  updateControls();
  repaint(waveformArea);
}

void SamplerView::setSourceBusy(bool busy, bool blocking) {
  sourceBusy = busy;
  // Blocking has no meaning without busy, so (false, true) also clears it.
  sourceBlocking = busy && blocking;
  if (busy) {
    endPendingTimeAndPitchEdits();
    setFileDragHighlight(false);
    // A processing preview or loading audition is meant to sound while work goes on, so it is
    // spared.
    if (!processingPreview && !loadingSession && loadingPlayback == nullptr)
      stopSourcePlayback();
  }
  updateControls();
}

bool SamplerView::isPlayableAtOutputRate() const {
  const auto rate = audio.deviceSampleRate();
  return sourcePlayback != nullptr && sourcePlayback->sampleRate() == rate &&
         (preparedPlayback == nullptr || preparedPlayback->sampleRate() == rate);
}

std::uint64_t SamplerView::sourceFrameCount() const {
  return source && source->audio != nullptr ? source->audio->frameCount() : 0;
}

// Returns one more bound than there are buckets, from 0 to frames. Splitting the product into
// quotient and remainder avoids computing i * frames, which could overflow. With 10 frames in 4
// buckets the bounds are 0, 2, 5, 7 and 10.
std::vector<std::uint64_t> SamplerView::overviewBoundaries(std::uint64_t frames) {
  std::vector<std::uint64_t> bounds;
  if (frames == 0)
    return bounds;
  const std::uint64_t count = std::min<std::uint64_t>(frames, maximumOverviewBuckets);
  bounds.resize(count + 1);
  if (frames < 4194304) {
    for (std::uint64_t i = 0; i < count; ++i)
      bounds[i] = i * (frames / count) + i * (frames % count) / count;
  } else {
    // Long sources get bounds at multiples of 256. Units are rounded up, so 4194305 frames make
    // 16385 units, the last one partial. Inner bounds still fall below frames, and the last is set
    // to the exact count.
    const std::uint64_t units = (frames + 255) / 256;
    for (std::uint64_t i = 0; i < count; ++i)
      bounds[i] = 256 * (i * (units / count) + i * (units % count) / count);
  }
  bounds[count] = frames;
  return bounds;
}

void SamplerView::rebuildOverviewPeaks() {
  overviewBounds = overviewBoundaries(sourceFrameCount());
  overviewPeaks.clear();
  // Too few bounds also means no source or no audio, so the loop can dereference both.
  if (overviewBounds.size() < 2)
    return;
  overviewPeaks.reserve(overviewBounds.size() - 1);
  for (std::size_t i = 0; i + 1 < overviewBounds.size(); ++i) {
    if (overviewBounds[i] >= overviewBounds[i + 1]) {
      // An empty bucket gets a default peak, which keeps peak i matched to bounds i and i + 1.
      overviewPeaks.push_back({});
      continue;
    }
    const auto peak = source->audio->peakRange(overviewBounds[i], overviewBounds[i + 1]);
    overviewPeaks.push_back({peak.min, peak.max});
  }
}

} // namespace sorvane::prototype
