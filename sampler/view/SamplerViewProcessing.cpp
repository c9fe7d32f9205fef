/*
 * Keeps the status text, playback and waveform peaks in step while an operation runs on the
 * source. A prepared stream can be put in or taken out during playback: position and play state
 * are read first, the stream is changed, and playback restarts from the same frame. The
 * processingPreview flag marks the phase in which processed peaks may be shown, and peaks arriving
 * outside it are dropped.
 */
#include "sampler/view/SamplerView.h"

#include "sampler/view/SamplerViewStemPanel.h"

#include <cmath>

namespace sorvane::prototype {

void SamplerView::showStatus(const juce::String& text, bool alert) {
  ++statusCount;
  statusLabel.setText(text, juce::dontSendNotification);
  statusLabel.setTooltip(text);
  statusLabel.setVisible(false);
  if (detectionPanel != nullptr)
    detectionPanel->repaint();
  if (!alert || text.isEmpty())
    return;
  // The popup goes to the window that is currently modal, since a modal component blocks input to
  // the others. Only without one of the two known windows is an open dialog tried, then this view.
  const auto* modal = juce::Component::getCurrentlyModalComponent();
  juce::Component* host = nullptr;
  if (detectionWindow != nullptr && modal == detectionWindow.getComponent())
    host = detectionPanel.get();
  else if (stemWindow != nullptr && modal == stemWindow.getComponent())
    host = stemPanel.get();
  else if (auto* dialog = fire(findOpenDialog))
    host = dialog;
  else
    host = this;
  errorPopup.show(host, alertTitle, text);
}

void SamplerView::setOperationProgress(bool running, const juce::String& text, bool rendered, double progress) {
  // Runs only on the change from idle to running, so repeated progress updates do not stop
  // playback or end edits again.
  if (running && !operationRunning) {
    endPendingTimeAndPitchEdits();
    if (!loadingSession)
      endMarkerDrag();
    if (!processingPreview && !loadingSession && loadingPlayback == nullptr)
      stopSourcePlayback();
  }
  operationRunning = running;
  operationText.clear();
  if (!running)
    showStretchRatio();
  // Negative, infinite and NaN values all become -1, and larger ones are capped: 1.7 becomes 1.0.
  operationProgress = std::isfinite(progress) && progress >= 0.0 ? std::min(progress, 1.0) : -1.0;
  stemsRendered = rendered;
  processingStatusLabel.setTooltip(text);
  processingStatusLabel.setText(text, juce::dontSendNotification);
  if (text.isNotEmpty())
    showStatus(text, false);
  updateControls();
}

void SamplerView::setPreparedPlayback(std::shared_ptr<StreamingPreview> stream) {
  if (stream == nullptr) {
    clearPreparedPlayback();
    return;
  }
  // An unsuitable stream is ignored and the current one stays: it must match the device rate,
  // contain frames and meet no pitch shift.
  if (!source || sourcePlayback == nullptr || stream->sampleRate() != audio.deviceSampleRate() ||
      stream->frameCount() == 0 || pitchCents != 0)
    return;
  if (stream == preparedPlayback) {
    if (stream->hasFailed())
      timerCallback();
    return;
  }
  drainMidiCaptures();
  // Position and play state are read while the old stream is still in place.
  auto playhead = readPlayheadFrame();
  const bool wasPlaying = sourcePlaying && audio.auditionActive();
  // The old stream is held until the restart has succeeded; if that fails, it is put back.
  auto previous = std::exchange(preparedPlayback, std::move(stream));
  const auto frames = sourceFrameCount();
  playhead = std::min(frames == 0 ? 0 : frames - 1, playhead);
  playheadFrame = playhead;
  if (preparedPlayback->hasFailed()) {
    timerCallback();
    return;
  }
  if (wasPlaying && !startSourceRange(playhead, frames, {}))
    preparedPlayback = std::move(previous);
  refreshMidiCapture();
  updateControls();
}

void SamplerView::clearPreparedPlayback() {
  if (!processingPeaks.empty()) {
    processingPeaks.clear();
    rebuildVisiblePeaks();
  }
  if (preparedPlayback != nullptr) {
    drainMidiCaptures();
    auto playhead = readPlayheadFrame();
    const bool wasPlaying = sourcePlaying && audio.auditionActive();
    // Remembered because overwriteArmed is cleared below; it is armed again only if playback
    // really restarts.
    const bool wasArmed = overwriteArmed;
    // Playback stops before the stream it may be reading is released.
    if (sourcePlaying)
      audio.stopPreview();
    sourcePlaying = false;
    overwriteArmed = false;
    preparedPlayback.reset();
    processingPreview = false;
    const auto frames = sourceFrameCount();
    playheadFrame = frames == 0 ? 0 : std::min(frames - 1, playhead);
    if (wasPlaying) {
      const bool restarted = startSourceRange(playheadFrame, frames, {});
      overwriteArmed = wasArmed && restarted;
    }
    refreshMidiCapture();
    // The preview flag can be set without a prepared stream, in which case there is no playback to
    // move over.
    updateControls();
  } else if (processingPreview) {
    processingPreview = false;
    refreshMidiCapture();
    updateControls();
  }
}

// Drops old peaks and ends whatever could edit or record during the preview: marker drags, cue
// detection, overwriting and MIDI capture.
void SamplerView::beginProcessingPreview() {
  processingPeaks.clear();
  rebuildVisiblePeaks();
  processingPreview = true;
  endMarkerDrag();
  stopCueDetection(false);
  overwriteArmed = false;
  playingCuePad = -1;
  switchOffMidiCapture();
  updateControls();
}

void SamplerView::endProcessingPreview() {
  if (!processingPreview)
    return;
  processingPreview = false;
  processingPeaks.clear();
  rebuildVisiblePeaks();
  refreshMidiCapture();
  updateControls();
}

void SamplerView::showProcessingPeaks(std::vector<Peak> peaks) {
  // An empty batch leaves the peaks already on display untouched.
  if (!processingPreview || peaks.empty())
    return;
  processingPeaks = std::move(peaks);
  rebuildVisiblePeaks();
  repaint(waveformArea);
}

} // namespace sorvane::prototype
