/*
 * Drives the sampler view from one timer: a tick lets go of released pads, retires ended or failed
 * streams, takes in recorded MIDI hits, moves the playhead and then collects cue, tempo and key
 * results. The timer runs while the page is shown or while pending work still has to be polled, so
 * keepTimer has to follow a change to that state. A loading session or a failed prepared stream
 * ends the tick early. The other methods handle events between ticks and change the same flags
 * that the next tick reads.
 */
#include "sampler/view/SamplerView.h"

#include <algorithm>

namespace sorvane::prototype {

namespace {

// Swaps the case of an ASCII letter, so 'q' gives 'Q' and back. Other codes return unchanged,
// which tells isKeyDown that there is no second code to try.
int otherCase(int keyCode) {
  if (keyCode >= 'a' && keyCode <= 'z')
    return keyCode - 'a' + 'A';
  if (keyCode >= 'A' && keyCode <= 'Z')
    return keyCode - 'A' + 'a';
  return keyCode;
}

} // namespace

// An injected clock has to count in milliseconds as well, since the waveform cache and the badge
// animation get this value from either source.
double SamplerView::now() const {
  return clock ? clock() : juce::Time::getMillisecondCounterHiRes();
}

// Tries both cases of a letter, so a binding stored as 'a' also matches a key reported as 'A'.
// Code 0 means no key and reads as released.
bool SamplerView::isKeyDown(int keyCode) const {
  if (keyCode == 0)
    return false;
  const auto down = [this](int code) { return keyIsDown ? keyIsDown(code) : juce::KeyPress::isKeyCurrentlyDown(code); };
  return down(keyCode) || (otherCase(keyCode) != keyCode && down(otherCase(keyCode)));
}

void SamplerView::timerCallback() {
  tick();
  // Comes after the tick, which may have finished the last pending work; on a hidden page the
  // timer can then stop.
  keepTimer();
}

void SamplerView::setPageShown(bool shown) {
  pageHidden = !shown;
  keepTimer();
}

void SamplerView::keepTimer() {
  // A hidden page keeps its timer while a request is open, because results are fetched from tick.
  // The isTimerRunning tests below keep a running timer from being restarted, which would begin
  // its interval anew.
  const bool wanted = !pageHidden || loadingSession.has_value() || loadingPlayback != nullptr || heldKeySlot >= 0 ||
                      cueDetectionRequested || cueDetectionRunning || freshDetectionWaiting || tempoApplyPending ||
                      !kitTempoReceived || musicAnalyzer.tempoPending() || musicAnalyzer.keyPending();
  if (wanted && !isTimerRunning())
    startTimerHz(timerHz);
  else if (!wanted && isTimerRunning())
    stopTimer();
}

void SamplerView::tick() {
  // 1: a cue pad held from the computer keyboard is let go with its key.
  if (heldKeySlot >= 0 && auditionedFromKey) {
    // The bindings are read afresh, so after a layout change the pad is held by the key now bound
    // to its slot.
    const auto keys = ui::padKeyBindingsForLayout(ui::padKeyBindingsState().bindings);
    if (!isKeyDown(keys[static_cast<std::size_t>(heldKeySlot)]))
      stopPadAudition(-1);
  }

  // 3: the loading playback ended, failed or lost its rate.
  if (loadingPlayback != nullptr) {
    // False once the audio plays something else; then the view just drops its own pointer and
    // leaves the other sound alone.
    const bool current = audio.isAuditionSource(nullptr, loadingPlayback);
    if (!current || loadingPlayback->hasFailed() || loadingPlayback->sampleRate() != audio.deviceSampleRate()) {
      // Positions count from 0, so with 1000 frames the end is reached at 999. An empty stream is
      // not counted as ended.
      const bool atEnd =
          loadingPlayback->frameCount() > 0 && loadingPlayback->playPosition() + 1 >= loadingPlayback->frameCount();
      if (!loadingSession && atEnd)
        playheadFrame = sourceFrameCount();
      else if (loadingSession && loadingSession->preview == loadingPlayback && atEnd)
        loadingSession->resumeFrame = 0;
      if (current)
        audio.stopStreamedPreview(loadingPlayback);
      loadingPlayback.reset();
      updateControls();
    }
  }

  // 4: while loading, only the loading stream is looked after.
  if (loadingSession) {
    if (const auto& preview = loadingSession->preview)
      if (preview->hasFailed() || preview->sampleRate() != audio.deviceSampleRate() ||
          loadingSession->outputGeneration != audio.outputGeneration()) {
        stopLoadingAudition(true);
        loadingSession->preview.reset();
      }
    // A loading session blocks the capture there, so this call switches off one that was armed
    // before the load.
    refreshMidiCapture();
    recomputeArmedPads();
    updateControls();
    if (isLoadingPlaybackAuditioning() ||
        (loadingSession->preview != nullptr && audio.isAuditionSource(nullptr, loadingSession->preview)))
      repaint(waveformArea);
    return;
  }

  // 5: keys ignored since a layout change leave the list once released.
  const auto playheadBefore = playheadFrame;
  std::erase_if(ignoredKeys, [this](int key) { return !isKeyDown(key); });
  const bool detectionFocused = detectionWindow != nullptr && detectionWindow->isShowing() &&
                                detectionPanel->hasKeyboardFocus(true) && detectionWindow->isActiveWindow() &&
                                !blockedByModal();
  // Without the focus this window may miss key releases, so the held keys are forgotten.
  if (!detectionFocused)
    heldDetectionKeys.fill(0);

  // 6: a prepared stream that failed is let go, with an alert.
  if (!outputSuspended && preparedPlayback != nullptr && preparedPlayback->hasFailed()) {
    // Read while the stream is still held, before the stop and the reset below.
    playheadFrame = readPlayheadFrame();
    if (sourcePlaying && audio.auditionActive())
      audio.stopPreview();
    sourcePlaying = false;
    overwriteArmed = false;
    preparedPlayback.reset();
    processingPreview = false;
    processingPeaks.clear();
    rebuildVisiblePeaks();
    fire(cancelProcessing);
    refreshMidiCapture();
    updateControls();
    showStatus(stemPlaybackFailedText, true);
    // preparedPlayback is empty by now, so the next tick does not repeat the alert for this
    // stream.
    return;
  }

  // 7: the drop zone's fade.
  const float target = dropZoneHover ? 1.0f : 0.0f;
  if (dropZonePulse != target) {
    // Covers 30% of the remaining way per tick: from 0 towards 1 it passes 0.3, 0.51 and 0.657.
    // The snap ends the approach on the 15th tick; without it the repaints would go on far longer.
    dropZonePulse += (target - dropZonePulse) * 0.3f;
    if (std::abs(target - dropZonePulse) < 0.005f)
      dropZonePulse = target;
    repaint(waveformArea);
  }

  // 8
  refreshMidiCapture();
  drainMidiCaptures();

  // 9: the playhead follows what plays.
  followPlayback();

  // 10
  if (playheadFrame != playheadBefore) {
    repaint(playheadRegion(playheadBefore));
    repaint(playheadRegion(playheadFrame));
  }

  // 12-14: cue detection, then the tempo and key results.
  tickCueDetection();
  pollMusicResults();
  tickTempo();
  if (highQualityBadge.isShowing())
    highQualityBadge.advanceAnimation(now());

  // 15
  refreshMidiCapture();
  recomputeArmedPads();
  syncCuePadStates();
}

// Overwrites the captureArmed value of refreshMidiCapture by other rules, so the order of the two
// calls matters. In tick the refresh runs again before the drain reads the flag.
void SamplerView::recomputeArmedPads() {
  captureArmed = source.has_value() && !loadingSession && !outputSuspended && !sourceBusy && !operationRunning &&
                 !processingPreview &&
                 ((sourcePlaying && audio.auditionActive()) || (!sourcePlaying && playingCuePad >= 0));
}

void SamplerView::visibilityChanged() {
  waveformCache.setOwnerVisible(isVisible());
  waveformCache.updateResidency(now());
  // Without a peer isShowing is false, so the visible flag alone decides then.
  audio.setHeldPadRepeat(isVisible() && (getPeer() == nullptr || isShowing()));
  if (!isVisible()) {
    markerDragPad = -1;
    panDrag = {};
    seekDragging = false;
    if (heldKeySlot >= 0)
      stopPadAudition(-1);
    // A press still down while the page hides never gets its release here.
    for (auto& pad : cuePads)
      pad.held = false;
    endMarkerDrag();
    endPendingTimeAndPitchEdits();
    // Set at once, since the timer may stop on a hidden page and leave the fade half done.
    dropZonePulse = 0.0f;
    dropZoneHover = false;
    if (fileDragHighlight) {
      fileDragHighlight = false;
      repaint(waveformArea);
    }
    closeDetectionWindow(true);
    closeStemWindow(true);
    closeTempoWindow();
    stopSourcePlayback();
  }
  updateControls();
}

// Returning false lets JUCE offer the key to the parent components, so combinations with a
// modifier pass through.
bool SamplerView::keyPressed(const juce::KeyPress& key) {
  if (!isEnabled() || blockedByModal())
    return false;
  const auto modifiers = key.getModifiers();
  if (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown())
    return false;
  if (key.getKeyCode() == juce::KeyPress::escapeKey) {
    stopPressed();
    return true;
  }
  if (key.getKeyCode() == juce::KeyPress::spaceKey) {
    togglePlayAndAssign();
    return true;
  }
  return false;
}

// Keys still down move to ignoredKeys without duplicates: held 65 and 70 with 65 already listed
// adds 70. The tick removes them once released.
void SamplerView::padKeyBindingsChanged() {
  for (const int key : heldDetectionKeys)
    if (key != 0 && std::find(ignoredKeys.begin(), ignoredKeys.end(), key) == ignoredKeys.end())
      ignoredKeys.push_back(key);
  heldDetectionKeys.fill(0);
  if (detectionAuditionKind == 2 && detectionAuditionSlot >= 1 && detectionAuditionSlot <= slots)
    stopDetectedCueAudition();
  updateControls();
}

void SamplerView::updateProcessingActivity() {
  if (processingState == nullptr)
    return;
  const bool active = outputSuspended || sourceBusy || loadingSession.has_value() || operationRunning ||
                      cueDetectionRunning || freshDetectionWaiting;
  processingState->setSourceActive(ui::ProcessingState::samplerWork, active);
}

void SamplerView::attachProcessingLight(std::shared_ptr<ui::ProcessingState> state) {
  if (state == nullptr || state == processingState)
    return;
  // Cleared before the swap, because later updates reach the new state and the old one would stay
  // active.
  if (processingState != nullptr)
    processingState->setSourceActive(ui::ProcessingState::samplerWork, false);
  processingState = std::move(state);
  detectionProcessingLight.setState(processingState);
  stemProcessingLight.setState(processingState);
  processingState->setSourceActive(ui::ProcessingState::samplerWork,
                                   sourceBusy || operationRunning || cueDetectionRunning || freshDetectionWaiting);
}

void SamplerView::setFileDragHighlight(bool on) {
  // A busy source counts as no highlight, so a repeated call with true also clears one that is
  // showing.
  const bool effective = on && !sourceBusy;
  if (effective == fileDragHighlight)
    return;
  fileDragHighlight = effective;
  repaint(waveformArea);
}

void SamplerView::setCurrentSamplesAvailable(bool available) {
  if (available == currentSamplesAvailable)
    return;
  currentSamplesAvailable = available;
  updateControls();
}

// Returns whether a cue audition started. The first hit pad with a planned cue settles the result,
// even if its audition fails; the slot pass runs when no hit pad has one.
bool SamplerView::auditionTriggeredPads(PadSet pads, TriggerOwner owner) {
  ++triggeredNotifications;
  if (detectionWindow == nullptr || owner.kind != TriggerOwner::midi || !owner.valid())
    return false;
  // A hit on a pad with a planned cue plays that cue, whatever bank the
  // destination row shows; only hits on no planned pad play by slot.
  for (std::size_t pad = 0; pad < static_cast<std::size_t>(padCount); ++pad) {
    if (!pads.test(pad))
      continue;
    const int hit = static_cast<int>(pad);
    if (std::any_of(detectedCues.begin(), detectedCues.end(), [hit](const Detection& cue) { return cue.pad == hit; }))
      return auditionDestinationPadCue(hit, owner);
  }
  // With 16 slots and a bank offset of 32, pad 19 becomes slot 3 and plays pad 35.
  for (std::size_t pad = 0; pad < static_cast<std::size_t>(padCount); ++pad)
    if (pads.test(pad) && auditionDestinationPadCue(static_cast<int>(pad % slots) + destinationBankOffset, owner))
      return true;
  return false;
}

// Ends auditions of kind 1 and leaves others alone, such as those of kind 2 that
// padKeyBindingsChanged stops.
void SamplerView::endTriggeredAudition() {
  if (detectionAuditionKind != 1)
    return;
  stopDetectedCueAudition();
  updateControls();
}

} // namespace sorvane::prototype
