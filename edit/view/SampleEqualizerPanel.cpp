/*
 * Keeps the editing, undo, listening and analyzer state of a parametric equalizer view and reports
 * changes to its owner through callbacks. Edits are made in `settings`; commitEdit copies them to
 * `committedSettings`, stores the previous value for undo and calls onCommit, while cancelGesture
 * drops an open edit. setSound and setSettings take over the owner's state without calling
 * onCommit. sendListenState hands out the working values, and setListenAudio takes in the audio
 * that the meter and the second spectrum are measured from. The timer feeds both analyzers from
 * the positions last set, commits wheel edits once their deadline passes and looks for a peak near
 * a resting pointer.
 */
#include "edit/view/SampleEqualizerPanel.h"

#include "edit/equalizer/EqualizerPresets.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {
namespace {

// The range is checked before the index is used, so -1, the value for no focus, simply counts as
// not enabled.
bool enabledSlot(const domain::SampleEqualizerSettings& settings, int band) {
  return band >= 0 && band < static_cast<int>(domain::SampleEqualizerSettings::bandCount) &&
         settings.bands[static_cast<std::size_t>(band)].enabled;
}

int lowestEnabledSlot(const domain::SampleEqualizerSettings& settings) {
  for (int i = 0; i < static_cast<int>(settings.bands.size()); ++i)
    if (settings.bands[static_cast<std::size_t>(i)].enabled)
      return i;
  return -1;
}

} // namespace

SampleEqualizerPanel::SampleEqualizerPanel() : sourceAnalyzer(std::make_unique<engine::SpectrumAnalyzer>()) {
  setLookAndFeel(&lookAndFeel);
  setOpaque(true);
  setWantsKeyboardFocus(true);
  setTitle("Equalizer");
  setDescription("24-band parametric equalizer. Click or N adds a band. Command/Ctrl-drag empty space selects an "
                 "area. Brackets select the previous or next band. Drag to change frequency and gain. Scroll for Q. "
                 "S solos the selected band. Delete removes selected bands.");
  sourceAnalyzer->setSpeed(0);
  makeFileChooser = [](const juce::String& title, const juce::File& initial, const juce::String& patterns) {
    return std::make_unique<juce::FileChooser>(title, initial, patterns, true);
  };
  revealFolder = [](const juce::File& folder) { return revealEqualizerPresetFolder(folder); };
  showMessage = [this](juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text) {
    juce::AlertWindow::showMessageBoxAsync(icon, title, text, "OK", this);
  };
  setupControls();
  syncControls();
}

SampleEqualizerPanel::~SampleEqualizerPanel() {
  // No tick may arrive while the members it reads are being destroyed.
  stopTimer();
  // JUCE requires that no component still uses a LookAndFeel when that object is destroyed, so the
  // panel lets go of it first.
  setLookAndFeel(nullptr);
}

bool SampleEqualizerPanel::hasFocusedBand() const {
  return enabledSlot(settings, focusedBand);
}

// Points into `settings`, so it gives the working values of an open edit, not the committed ones.
// Null without a focused, enabled band.
const domain::SampleEqualizerBand* SampleEqualizerPanel::focusedBandValues() const {
  return hasFocusedBand() ? &settings.bands[static_cast<std::size_t>(focusedBand)] : nullptr;
}

double SampleEqualizerPanel::soundSampleRate() const {
  return sound != nullptr ? static_cast<double>(sound->sampleRate()) : 44100.0;
}

EqualizerPlot SampleEqualizerPanel::plot() const {
  return {plotArea, minimumFrequency, displayRange, analyzerTilt};
}

juce::Colour SampleEqualizerPanel::bandColour(int band) {
  static const juce::uint32 colours[] = {0xff62d5a0, 0xffe2bc55, 0xff70a9ef, 0xffc480e9, 0xffed806d, 0xff4fcbd0,
                                         0xffadc96a, 0xffed91c1, 0xff9294ec, 0xffd5a776, 0xff7fd7c7, 0xffc9cde0};
  // C++ keeps the sign of the dividend in %, so 12 is added before the second %. Band 13 gets
  // colour 1, and band -1 gets colour 11 instead of reading before the table.
  return juce::Colour(colours[((band % 12) + 12) % 12]);
}

// Edit model.

void SampleEqualizerPanel::beginGesture() {
  // Only the first call of a gesture takes the snapshot. Its presence tells cancelGesture that an
  // edit is open and has to be rolled back.
  if (!gestureSnapshot)
    gestureSnapshot = settings;
}

// Turns the working values into one undo step. Calling it with nothing changed only closes the
// gesture, so callers such as finishGestures need not check first.
void SampleEqualizerPanel::commitEdit() {
  gestureSnapshot.reset();
  if (!isEnabled() || settings == committedSettings)
    return;
  // The undo stack holds the state before the edit. With A committed and B in `settings`, A is
  // pushed, B becomes committed, and anything left to redo is dropped because it no longer follows
  // from B.
  undoStack.push_back(committedSettings);
  if (undoStack.size() > undoLimit)
    undoStack.erase(undoStack.begin());
  redoStack.clear();
  committedSettings = settings;
  syncControls();
  updateBandControlVisibility();
  sendListenState();
  // Comes last, so an owner that calls back in finds the stacks, the controls and the committed
  // values already updated.
  if (onCommit)
    onCommit(committedSettings);
}

void SampleEqualizerPanel::cancelGesture() {
  // Read before the rollback below, after which both values are equal and onCancel would never be
  // due.
  const bool changed = !(settings == committedSettings);
  for (auto* box : {&shapeBox, &channelBox, &slopeBox})
    box->disownPopup();
  ignoredSliders |= draggingSliders;
  for (auto& slider : parameterSliders) {
    // True discards text being typed into the value box; finishGestures passes false to keep it.
    slider.hideTextBox(true);
    slider.abandonPendingGesture();
  }
  if (gestureSnapshot)
    settings = committedSettings;
  gestureSnapshot.reset();
  draggingBands = false;
  areaSelecting = false;
  wheelCommitDeadline = 0.0;
  rangeArrowDragBand = -1;
  pendingDeselectBand = -1;
  rangeArrowHover = false;
  pianoAnchorBand = -1;
  pianoDragMask = 0;
  qSideDrag = 0;
  qSideHover = 0;
  peakMarkerVisible = false;
  peakHoverDeadline = 0.0;
  setMouseCursor(juce::MouseCursor::NormalCursor);
  if (changed && onCancel)
    onCancel();
}

// The keeping counterpart of cancelGesture: typed text and open drags are completed, then
// committed. Undo, comparison and listening start here so that they work on finished values.
void SampleEqualizerPanel::finishGestures() {
  for (int n = 0; n < knobCount; ++n) {
    auto& slider = parameterSliders[static_cast<std::size_t>(n)];
    slider.hideTextBox(false);
    // A wheel burst still open ends here, reporting its end.
    slider.finishPendingGesture();
    // Slider n owns bit n of `draggingSliders`, so slider 2 is tested with 4. Only sliders still
    // held have their end reported here.
    const std::uint32_t bit = 1u << n;
    if ((draggingSliders & bit) != 0 && slider.onGestureEnd)
      slider.onGestureEnd();
  }
  draggingBands = false;
  areaSelecting = false;
  wheelCommitDeadline = 0.0;
  rangeArrowDragBand = -1;
  pendingDeselectBand = -1;
  pianoAnchorBand = -1;
  pianoDragMask = 0;
  qSideDrag = 0;
  commitEdit();
}

// Replaced settings may no longer have the focused band enabled. The selection is then emptied
// with the focus; no other band is chosen, unlike in setSettings.
void SampleEqualizerPanel::repairFocus() {
  if (!hasFocusedBand()) {
    selection = 0;
    focusedBand = -1;
  }
}

void SampleEqualizerPanel::applySettings(const Settings& newSettings, bool commit) {
  // Must precede the assignment: with a gesture open, the rollback would otherwise overwrite the
  // new settings.
  cancelGesture();
  settings = newSettings;
  // Without `commit` the new values become the baseline at once and leave no undo step. With it
  // the old baseline stays until commitEdit below, which compares against it and stores it for
  // undo.
  if (!commit)
    committedSettings = newSettings;
  repairFocus();
  syncControls();
  resized();
  rebuildCurves();
  repaint();
  if (commit)
    commitEdit();
}

void SampleEqualizerPanel::undoEdit(bool redo) {
  // An edit still open is committed first and so becomes the step that undo takes back. For redo,
  // that same commit clears the redo stack, and there is nothing left to redo.
  finishGestures();
  auto& source = redo ? redoStack : undoStack;
  auto& other = redo ? undoStack : redoStack;
  if (source.empty())
    return;
  // The current state moves to the opposite stack. With B committed and A on top of the undo
  // stack, undo pushes B for redo and shows A; redo does the reverse.
  other.push_back(committedSettings);
  // A copy, because pop_back destroys the element.
  const Settings entry = source.back();
  source.pop_back();
  cancelGesture();
  settings = entry;
  committedSettings = entry;
  repairFocus();
  syncControls();
  resized();
  rebuildCurves();
  repaint();
  sendListenState();
  if (onCommit)
    onCommit(committedSettings);
}

void SampleEqualizerPanel::swapComparison() {
  finishGestures();
  std::swap(settings, comparisonSettings);
  showingB = !showingB;
  syncControls();
  resized();
  rebuildCurves();
  // `committedSettings` still holds the side just left, so switching between two different
  // settings becomes an undo step of its own.
  commitEdit();
  repaint();
}

void SampleEqualizerPanel::copyComparison() {
  finishGestures();
  comparisonSettings = settings;
  repaint();
}

void SampleEqualizerPanel::selectBands(std::uint32_t mask, int focusBand) {
  // Bit i stands for band i; the mask keeps bits 0 to 23, one for each of the 24 bands.
  selection = mask & 0xffffffu;
  focusedBand = focusBand;
  syncControls();
  updateBandControlVisibility();
  repaint();
}

void SampleEqualizerPanel::setHoveredBand(int band) {
  if (hoveredBand == band)
    return;
  hoveredBand = band;
  repaint();
}

// Listening.

void SampleEqualizerPanel::sendListenState() {
  if (onPreview)
    onPreview(settings);
  if (solo)
    rebuildActivityCurve(); // the activity overlay is cleared while soloing
  // onPreview above is called whether or not the panel is listening, onListen only while it is. A
  // solo band is passed only when solo is on and the focused band is enabled; otherwise it stays
  // empty.
  if (listening && onListen) {
    std::optional<std::uint64_t> soloBand;
    if (solo && hasFocusedBand())
      soloBand = static_cast<std::uint64_t>(focusedBand);
    onListen(settings, soloBand, loop);
  }
}

void SampleEqualizerPanel::toggleListen() {
  finishGestures();
  if (listening) {
    stopListening();
  } else if (onListen) {
    // Has to come before sendListenState, which skips onListen while `listening` is false.
    setListening(true);
    sendListenState();
  } else if (onPlay) {
    onPlay();
  }
}

// Unlike setListening(false), this also tells the owner. The flag is cleared before the callback,
// so a call back into this method returns at once.
void SampleEqualizerPanel::stopListening() {
  if (!listening)
    return;
  listening = false;
  solo = false;
  setListenAudio(nullptr);
  syncControls();
  repaint();
  if (onStopListening)
    onStopListening();
}

void SampleEqualizerPanel::toggleLoop() {
  loop = !loop;
  sendListenState();
  syncControls();
}

void SampleEqualizerPanel::toggleSolo() {
  if (!hasFocusedBand())
    return;
  solo = !solo;
  // Solo can only be heard while listening, so turning it on starts listening. Turning it off
  // leaves listening on.
  if (solo && !listening)
    setListening(true);
  sendListenState();
  syncControls();
}

// Operations of the owner.

void SampleEqualizerPanel::setSound(std::shared_ptr<const engine::DecodedAudio> audio,
                                    const domain::SampleEditSettings& edit, const juce::String& name) {
  soundName = name;
  // Without a trim end the range runs to the last frame of the audio, or is 0 without audio.
  const std::uint64_t end = edit.trimEnd ? *edit.trimEnd : (audio != nullptr ? audio->frameCount() : 0);
  if (audio == sound && edit.trimStart == trimStart && end == trimEnd && edit.reverse == reverse)
    return;
  stopListening();
  resetMeterPeak();
  cancelGesture();
  ++contextGeneration;
  // Compares the pointers, not the samples. A changed trim or direction of the same audio keeps
  // the undo history; another audio object clears it.
  if (audio != sound) {
    undoStack.clear();
    redoStack.clear();
  }
  sound = std::move(audio);
  trimStart = edit.trimStart;
  trimEnd = end;
  reverse = edit.reverse;
  sourceAnalyzer->setSource(sound, trimStart, trimEnd, reverse);
  playPosition.reset();
  syncControls();
  rebuildCurves();
  visibilityChanged();
  repaint();
}

void SampleEqualizerPanel::setSettings(const Settings& newSettings, bool enabled, bool newSound) {
  if (!newSound && newSettings == committedSettings && enabled == isEnabled())
    return;
  const bool same = newSettings == committedSettings;
  ++contextGeneration;
  // When the same settings are merely enabled again, listening and an open gesture are left alone.
  if (newSound || !enabled || !same) {
    stopListening();
    cancelGesture();
  }
  if (newSound || !same) {
    undoStack.clear();
    redoStack.clear();
    if (newSound) {
      resetMeterPeak();
      selection = 0;
      focusedBand = -1;
      comparisonSettings = newSettings;
      showingB = false;
    }
  }
  committedSettings = newSettings;
  settings = newSettings;
  // The focus falls to the lowest enabled band. With bands 3 and 7 enabled, band 3 is focused and
  // the selection becomes 1 << 3 = 8; with none, focus is -1 and the selection 0.
  if (!hasFocusedBand()) {
    focusedBand = lowestEnabledSlot(settings);
    selection = focusedBand >= 0 ? 1u << focusedBand : 0u;
  }
  // Disabling runs enablementChanged, and with it cancelGesture, inside this call. Both settings
  // are already equal by then, so onCancel is not called for the new values.
  setEnabled(enabled);
  syncControls();
  resized();
  rebuildCurves();
  repaint();
}

void SampleEqualizerPanel::setUpdating(bool value) {
  if (updating == value)
    return;
  updating = value;
  repaint();
}

void SampleEqualizerPanel::setListening(bool value) {
  if (listening == value)
    return;
  listening = value;
  if (!value) {
    solo = false;
    setListenAudio(nullptr);
  }
  syncControls();
  repaint();
}

void SampleEqualizerPanel::setListenAudio(std::shared_ptr<const engine::DecodedAudio> audio) {
  if (audio == listenAudio)
    return;
  // Has to be worked out before `listenAudio` is replaced.
  const bool firstAfterNone = listenAudio == nullptr && audio != nullptr;
  listenAudio = std::move(audio);
  // Activity drawn for the audio that went goes with it.
  rebuildActivityCurve();
  hasLevels = false;
  if (listenAudio != nullptr && listenAnalyzer == nullptr)
    listenAnalyzer = std::make_unique<engine::SpectrumAnalyzer>();
  if (listenAnalyzer != nullptr) {
    listenAnalyzer->setSource(listenAudio, 0, 0, false);
    listenAnalyzer->setChannelView(analyzerChannel);
    listenAnalyzer->setSpeed(static_cast<unsigned>(analyzerSpeed));
    // The first audio after none is measured at frame 0 at once, so the meter has a reading before
    // any progress arrives.
    if (firstAfterNone && listenAnalyzer->update(std::uint64_t{0}, -1.0))
      updateMeter(listenAnalyzer->peakDb(), listenAnalyzer->rmsDb(), juce::Time::getMillisecondCounterHiRes());
  }
  // A frozen spectrum survives a change of audio, but not its removal.
  if (!frozen || listenAudio == nullptr)
    postSpectrum.clear();
  if (listenAudio == nullptr) {
    listenProgress.reset();
    meterLevel = meterPeakHold = meterRms = -120.0f;
    meterHoldDeadline = 0.0;
  }
  autoThresholdButton.setEnabled(canLearnThresholds());
  repaint();
}

namespace {

// Gives an empty result for a missing, NaN or infinite position and limits the rest to 0 to 1, so
// 1.2 becomes 1.0. The timer can then turn it into a frame index without leaving the audio.
std::optional<double> unitPosition(std::optional<double> value) {
  if (!value || !std::isfinite(*value))
    return std::nullopt;
  return std::clamp(*value, 0.0, 1.0);
}

} // namespace

void SampleEqualizerPanel::setPlayPosition(std::optional<double> position) {
  playPosition = unitPosition(position);
}

void SampleEqualizerPanel::setListenProgress(std::optional<double> progress) {
  listenProgress = unitPosition(progress);
}

void SampleEqualizerPanel::setOutputLevels(float peakDb, float rmsDb) {
  updateMeter(peakDb, rmsDb, juce::Time::getMillisecondCounterHiRes());
  repaint();
}

void SampleEqualizerPanel::resetInteraction() {
  ++contextGeneration;
  stopListening();
  cancelGesture();
  syncControls();
  resized();
  rebuildCurves();
  repaint();
}

// Visibility and the timer.

bool SampleEqualizerPanel::isWindowMinimised() const {
  auto* peer = getPeer();
  return peer != nullptr && peer->isMinimised();
}

void SampleEqualizerPanel::shownStateChanged() {
  if (getPeer() != nullptr)
    shownOnce = true;
  if (isShowing()) {
    layerCacheFailed = false;
    rebuildActivityCurve();
    // 16 ms gives about 60 ticks a second while the panel is showing; hidden, it has no timer and
    // holds no layer images.
    startTimer(16);
  } else {
    stopTimer();
    releaseLayerImages();
  }
}

void SampleEqualizerPanel::visibilityChanged() {
  shownStateChanged();
}

void SampleEqualizerPanel::parentHierarchyChanged() {
  shownStateChanged();
}

void SampleEqualizerPanel::enablementChanged() {
  if (!isEnabled())
    cancelGesture();
  repaint();
}

void SampleEqualizerPanel::releaseLayerImages() {
  compositeImage = {};
  inactiveImage = {};
}

void SampleEqualizerPanel::timerCallback() {
  if (!isShowing() || isWindowMinimised()) {
    releaseLayerImages();
    // A minimised window is polled four times a second to notice its return. The interval is
    // compared first, because startTimer would restart the countdown on each tick.
    if (getTimerInterval() != 250)
      startTimer(250);
    return;
  }
  if (getTimerInterval() != 16) {
    layerCacheFailed = false;
    rebuildActivityCurve();
    startTimer(16);
  }
  // A deadline of 0 means no wheel edit is waiting. Being below the early return, this check does
  // not run while the window is minimised, so the edit stays open until the ticks resume.
  if (wheelCommitDeadline > 0.0 && juce::Time::getMillisecondCounterHiRes() >= wheelCommitDeadline) {
    wheelCommitDeadline = 0.0;
    commitEdit();
  }
  if (updating)
    repaint(plotArea.getSmallestIntegerContainer().withHeight(
        std::min(35, plotArea.getSmallestIntegerContainer().getHeight())));

  if (analyzerVisible && !frozen && (sourceSpectrumVisible || (postSpectrumVisible && listenAudio == nullptr))) {
    // While a peak marker is up and nothing plays, the source spectrum is held still, so the
    // marked peak does not move away from its marker.
    if (!(peakMarkerVisible && !playPosition)) {
      std::optional<std::uint64_t> position;
      if (playPosition && sound != nullptr && sound->frameCount() > 0)
        position = static_cast<std::uint64_t>(static_cast<double>(sound->frameCount() - 1) * *playPosition);
      if (sourceAnalyzer->update(position, -1.0))
        repaint(plotArea.getSmallestIntegerContainer());
    }
  }

  if (listenAnalyzer != nullptr && listenAudio != nullptr && listenProgress && listenAudio->frameCount() > 0) {
    const auto frame = static_cast<std::uint64_t>(static_cast<double>(listenAudio->frameCount() - 1) * *listenProgress);
    if (listenAnalyzer->update(frame, -1.0)) {
      // Freezing keeps a spectrum that is already there; an empty one is still filled once, so
      // there is something to show. The meter goes on updating either way.
      if (!(frozen && !postSpectrum.empty())) {
        postSpectrum.clear();
        for (const auto& point : listenAnalyzer->display())
          postSpectrum.emplace_back(point.frequency, point.level);
      }
      updateMeter(listenAnalyzer->peakDb(), listenAnalyzer->rmsDb(), juce::Time::getMillisecondCounterHiRes());
      repaint();
    }
  }

  if (pointerInPlot && analyzerVisible && sourceSpectrumVisible && !draggingBands && !areaSelecting &&
      hoveredBand < 0 && qSideHover == 0 && !peakMarkerVisible && peakHoverDeadline > 0.0 &&
      juce::Time::getMillisecondCounterHiRes() >= peakHoverDeadline) {
    // Clearing the deadline allows one search per pause of the pointer, whether or not a peak is
    // found.
    peakHoverDeadline = 0.0;
    const auto p = plot();
    if (const auto peak = sourceAnalyzer->nearestPeak(frequencyAtX(p, lastMouse.x), 0.35)) {
      // The nearest peak counts only when it lies less than 22 pixels to either side of the
      // pointer; at x = 300, one at 321 is marked and one at 322 is not.
      if (std::abs(xForFrequency(p, peak->frequency) - lastMouse.x) < 22.0f) {
        peakMarkerVisible = true;
        peakFrequency = peak->frequency;
        peakLevel = peak->level;
        repaint();
      }
    }
  }
}

} // namespace sorvane::prototype
