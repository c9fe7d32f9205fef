/*
 * Runs cue detection from request to result and opens and closes the window that shows it. A
 * request sets a flag and a time; tickCueDetection starts the run once the debounce has passed,
 * and later collects the result and passes it through applyCueDetectionResult to
 * takeOverCueSelection. stopCueDetection is the shared way to end a request or run, and it raises
 * detectionGeneration so that deferred starts can tell they are stale. Since it also clears the
 * request flags, new flags have to be set after calling it.
 */
#include "sampler/view/SamplerView.h"

#include "app/ui/ThemeColours.h"
#include "sampler/view/DetectionPanel.h"
#include "sampler/view/DetectionWindow.h"

#include <cmath>

namespace sorvane::prototype {

namespace {

void quiet(juce::Component& component, bool on) {
  component.getProperties().set("quiet", on);
}

// On and off text get the same colour, so toggling a button does not change its text colour.
void colours(juce::Button& button, juce::uint32 fill, juce::uint32 text) {
  ui::setThemeColour(button, juce::TextButton::buttonColourId, juce::Colour(fill));
  ui::setThemeColour(button, juce::TextButton::textColourOffId, juce::Colour(text));
  ui::setThemeColour(button, juce::TextButton::textColourOnId, juce::Colour(text));
}

void optionLabel(juce::Label& label) {
  label.setFont(juce::Font(12.0f));
  ui::setThemeColour(label, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
  label.setBorderSize({});
  label.setJustificationType(juce::Justification::centredRight);
}

// Two absent ranges are equal, and the values are read only when both are present.
bool sameRange(const std::optional<std::pair<std::uint64_t, std::uint64_t>>& a,
               const std::optional<std::pair<std::uint64_t, std::uint64_t>>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

// setCueDetectionOptions ignores a change this comparison does not see, so a new option that
// affects detection has to be added here.
bool sameOptions(const engine::CueSelectionOptions& a, const engine::CueSelectionOptions& b) {
  return a.sensitivity == b.sensitivity && a.minimumGapMs == b.minimumGapMs && a.startAtAttack == b.startAtAttack &&
         a.maximumBoundaries == b.maximumBoundaries && a.judgeLocally == b.judgeLocally;
}

} // namespace

// The cast is unchecked and relies on detectionPanel holding a DetectionPanel. A null panel stays
// null, which is why callers test the result.
SamplerView::DetectionPanel* SamplerView::detectionPanelView() const {
  return static_cast<DetectionPanel*>(detectionPanel.get());
}

// Tests the source alone; detectedCuesEditable adds the need for a valid result with no run
// pending.
bool SamplerView::cueSourceUsable() const {
  return source.has_value() && !sourceBusy && !operationRunning;
}

// A window can still exist without being the current modal component; showDetectionOptions uses
// this to tell an open window from one left behind.
bool SamplerView::detectionWindowForemost() const {
  return detectionWindow != nullptr && juce::Component::getCurrentlyModalComponent() == detectionWindow.getComponent();
}

// Control values are set from cueDetectionOptions before the change handlers are attached and
// without notification, so setting up requests no detection.
void SamplerView::initialiseDetectionControls() {
  playCueButton.setTooltip("Listen to the selected cue's assignment range. Space starts or stops; Left and Right "
                           "select cues.");
  previousCueButton.setTitle("Previous cue");
  previousCueButton.setTooltip("Select the previous cue (Left arrow).");
  nextCueButton.setTitle("Next cue");
  nextCueButton.setTooltip("Select the next cue (Right arrow).");
  excludeCueButton.setTooltip("Remove this cue and use the next available detection. Delete also excludes the "
                              "selected cue; Reset Cues restores excluded cues.");
  resetCuesButton.setTooltip("Restore detected cue starts and excluded cues, keeping the selected range and "
                             "destination pads.");
  for (juce::Button* button :
       std::initializer_list<juce::Button*>{&previousCueButton, &nextCueButton, &excludeCueButton, &resetCuesButton})
    colours(*button, 0xff303744, 0xfff3f1ea);
  colours(clearSelectionButton, 0xff79c9df, 0xff111319);
  clearSelectionButton.setTooltip("Search the whole waveform again. Cue edits are reset; selected destination pads are "
                                  "kept.");
  // The order follows detectionViewButtons: zoom in, zoom out, fit cues, whole recording. The
  // click handlers further down use the same indexes.
  const std::array<const char*, 4> tips{"Zoom into the selected cue. Command/Ctrl + wheel also zooms.",
                                        "Zoom out. Scroll the waveform to move through the recording.",
                                        "Fit the first and last cue points in view. With one cue, show its assignment "
                                        "range.",
                                        "Show the complete source recording."};
  for (std::size_t i = 0; i < detectionViewButtons.size(); ++i) {
    detectionViewButtons[i].setTitle(detectionViewButtons[i].getButtonText());
    detectionViewButtons[i].setTooltip(tips[i]);
    quiet(detectionViewButtons[i], true);
  }
  for (juce::Button* button : std::initializer_list<juce::Button*>{&playCueButton, &previousCueButton, &nextCueButton,
                                                                   &excludeCueButton, &resetCuesButton})
    quiet(*button, false);
  quiet(clearSelectionButton, false);
  // A click on these controls leaves the keyboard focus where it was, so key shortcuts keep
  // working after using them with the mouse.
  for (juce::Component* c : std::initializer_list<juce::Component*>{
           &playCueButton, &previousCueButton, &nextCueButton, &excludeCueButton, &resetCuesButton,
           &detectionViewButtons[0], &detectionViewButtons[1], &detectionViewButtons[2], &detectionViewButtons[3],
           &clearSelectionButton, &sensitivitySlider, &gapSlider, &attackStartToggle, &adaptiveToggle})
    c->setMouseClickGrabsKeyboardFocus(false);

  selectedCueCaption.setFont(juce::Font(12.0f));
  ui::setThemeColour(selectedCueCaption, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
  selectedCueCaption.setBorderSize({});
  selectedCueCaption.setInterceptsMouseClicks(false, false);
  optionLabel(sensitivityLabel);
  optionLabel(gapLabel);

  sensitivitySlider.setSliderStyle(juce::Slider::LinearHorizontal);
  sensitivitySlider.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
  sensitivitySlider.setTitle("Cue detection sensitivity in percent");
  sensitivitySlider.setTooltip("Higher finds quieter and weaker hits; lower keeps only clear attacks. Double-click or "
                               "Alt/Option-click resets to 50 percent.");
  sensitivitySlider.setRange(0.0, 100.0, 1.0);
  sensitivitySlider.setDoubleClickReturnValue(true, 50.0);
  gapSlider.setSliderStyle(juce::Slider::LinearHorizontal);
  gapSlider.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
  gapSlider.setTitle("Minimum spacing between detected cues in milliseconds");
  gapSlider.setTooltip("Closer hits merge into the stronger one, and no cue lands this close after the start. "
                       "Double-click or Alt/Option-click resets to 50 ms.");
  gapSlider.setRange(10.0, 500.0, 1.0);
  // Puts 80 ms at the middle of the slider's travel, so half of it covers 10 to 80 ms and short
  // spacings are easier to set.
  gapSlider.setSkewFactorFromMidPoint(80.0);
  gapSlider.setDoubleClickReturnValue(true, 50.0);
  attackStartToggle.setTooltip("Start each cue where its attack begins. Off starts it at the detected peak, slightly "
                               "later.");
  adaptiveToggle.setTooltip("Judge each hit against its surroundings so quiet passages keep their hits. Off judges "
                            "every hit against the whole range.");

  // The option is a fraction and the slider a percentage: 0.5 shows as 50. detectionOptionsChanged
  // divides by 100 on the way back.
  sensitivitySlider.setValue(cueDetectionOptions.sensitivity * 100.0, juce::dontSendNotification);
  gapSlider.setValue(cueDetectionOptions.minimumGapMs, juce::dontSendNotification);
  attackStartToggle.setToggleState(cueDetectionOptions.startAtAttack, juce::dontSendNotification);
  adaptiveToggle.setToggleState(cueDetectionOptions.judgeLocally, juce::dontSendNotification);
  updateDetectionOptionLabels();
  sensitivitySlider.onValueChange = gapSlider.onValueChange = [this] { detectionOptionsChanged(); };
  attackStartToggle.onClick = adaptiveToggle.onClick = [this] { detectionOptionsChanged(); };

  playCueButton.onClick = [this] { toggleSelectedCueAudition(); };
  previousCueButton.onClick = [this] { selectAdjacentDetectedCue(-1); };
  nextCueButton.onClick = [this] { selectAdjacentDetectedCue(1); };
  excludeCueButton.onClick = [this] { excludeSelectedCue(); };
  resetCuesButton.onClick = [this] { resetCueEdits(); };
  clearSelectionButton.onClick = [this] { setCueDetectionRange(std::nullopt); };
  detectionViewButtons[0].onClick = [this] {
    if (auto* panel = detectionPanelView())
      panel->zoomAroundSelection(0.5);
  };
  detectionViewButtons[1].onClick = [this] {
    if (auto* panel = detectionPanelView())
      panel->zoomAroundSelection(2.0);
  };
  detectionViewButtons[2].onClick = [this] {
    if (auto* panel = detectionPanelView())
      panel->fitCues();
  };
  detectionViewButtons[3].onClick = [this] {
    if (auto* panel = detectionPanelView())
      panel->setViewRange(0, sourceFrameCount());
  };

  for (int bank = 0; bank < bankCount; ++bank) {
    auto& button = detectionBankButtons[static_cast<std::size_t>(bank)];
    button.setButtonText(juce::String(bank + 1));
    button.setWantsKeyboardFocus(true);
    button.onClick = [this, bank] { showDestinationBank(bank); };
    // Steps stop at the first and last bank instead of wrapping. Focus moves to the new bank's
    // button, so a further step counts from there.
    button.onStep = [this, bank](int step) {
      const int next = std::clamp(bank + step, 0, bankCount - 1);
      showDestinationBank(next);
      detectionBankButtons[static_cast<std::size_t>(next)].grabKeyboardFocus();
    };
  }
}

// Copies destinationBankStates into the buttons and works out their pad display from the pads
// themselves, repainting only where the pads, toggle or enabled state differ.
void SamplerView::syncDetectionBankButtons() {
  for (int bank = 0; bank < bankCount; ++bank) {
    auto& button = detectionBankButtons[static_cast<std::size_t>(bank)];
    const auto& state = destinationBankStates[static_cast<std::size_t>(bank)];
    int occupied = 0, chosen = 0;
    for (int k = 0; k < slots; ++k) {
      const int p = bank * slots + k;
      // Bit k stands for slot k, so loaded pads in slots 0 and 3 give 1 + 8 = 9. A pad counts as
      // occupied by the same test that makes it not free in initialiseDetectionDestinations.
      if (padLoaded[static_cast<std::size_t>(p)] || findCue(p) != nullptr)
        occupied |= 1 << k;
      chosen += padDestination[static_cast<std::size_t>(p)] ? 1 : 0;
    }
    // The comparison has to come before the assignments below, or the old and new values would be
    // equal.
    const bool changed = button.occupiedPads != occupied || button.selectedCount != chosen ||
                         button.getToggleState() != state.toggled || button.isEnabled() != state.enabled;
    button.occupiedPads = occupied;
    button.selectedCount = chosen;
    // An empty state text keeps the bank number set in initialiseDetectionControls.
    if (state.text.isNotEmpty() && button.getButtonText() != state.text)
      button.setButtonText(state.text);
    button.setToggleState(state.toggled, juce::dontSendNotification);
    button.setEnabled(state.enabled);
    if (button.getTitle() != state.title)
      button.setTitle(state.title);
    if (button.getTooltip() != state.tooltip)
      button.setTooltip(state.tooltip);
    if (changed)
      button.repaint();
  }
}

// The text comes from the sliders, not from the stored options, so the labels follow a drag at
// once.
void SamplerView::updateDetectionOptionLabels() {
  const auto text = [](juce::Label& label, const juce::String& value) {
    if (label.getText() != value)
      label.setText(value, juce::dontSendNotification);
  };
  text(sensitivityLabel, "Sensitivity " + juce::String(juce::roundToInt(sensitivitySlider.getValue())) + "%");
  text(gapLabel, "Spacing " + juce::String(juce::roundToInt(gapSlider.getValue())) + " ms");
}

void SamplerView::detectionOptionsChanged() {
  updateDetectionOptionLabels();
  // Starting from the current options carries over fields without a control here, such as
  // maximumBoundaries.
  auto options = cueDetectionOptions;
  options.sensitivity = sensitivitySlider.getValue() / 100.0;
  options.minimumGapMs = static_cast<std::uint32_t>(gapSlider.getValue());
  options.startAtAttack = attackStartToggle.getToggleState();
  options.judgeLocally = adaptiveToggle.getToggleState();
  setCueDetectionOptions(options);
}

// Options are stored even when the source is not usable, so a later run picks them up. The request
// time is renewed on each accepted change, so dragging a slider while no run is active starts one
// run after a pause, not one per step.
void SamplerView::setCueDetectionOptions(const engine::CueSelectionOptions& options) {
  if (sameOptions(options, cueDetectionOptions))
    return;
  cueDetectionOptions = options;
  if (cueSourceUsable()) {
    if (cueDetectionRunning) {
      // A run in progress is left to finish; applyCueDetectionResult then drops its result and
      // starts again with the newest options.
      cueDetectionRerun = true;
    } else {
      stopCueDetection(true);
      cueDetectionRequested = true;
      freshDetectionWaiting = false;
      cueDetectionRequestTime = now();
    }
  }
  updateControls();
}

// A pending or active run needs no new request: its result is taken over with cueEdits, which is
// empty by then.
void SamplerView::resetCueEdits() {
  cueEdits.clear();
  if (cueDetectionRunning || cueDetectionRequested)
    updateControls();
  else
    requestCueDetection(false);
}

// A fresh request drops the present cues, while the other kind keeps them in the list, locked,
// until a result replaces them. The flags are set after stopCueDetection because it clears them.
void SamplerView::requestCueDetection(bool fresh) {
  stopCueDetection(!fresh);
  const bool usable = cueSourceUsable();
  cueDetectionRequested = usable;
  freshDetectionWaiting = usable && fresh;
  cueDetectionRequestTime = now();
  updateControls();
}

// A nullopt range means the whole recording. A changed range discards the cue edits, as their
// frames belong to the former search.
void SamplerView::setCueDetectionRange(std::optional<std::pair<std::uint64_t, std::uint64_t>> range) {
  if (!cueSourceUsable())
    return;
  const auto frames = sourceFrameCount();
  if (range) {
    auto [start, end] = *range;
    if (end < start)
      std::swap(start, end);
    // The clamping leaves at least one frame in a source that has any. With 1000 frames, 700 to
    // 200 is swapped to 200 to 700, and 1000 to 1000 becomes 999 to 1000.
    start = std::min(start, frames > 0 ? frames - 1 : 0);
    end = std::min(std::max(start + 1, end), frames);
    range = std::make_pair(start, end);
    // The full length is stored as no range, so chosenCueRange means a real part of the source.
    // applyDetectedCues relies on this when it decides whether to write ends.
    if (start == 0 && end == frames)
      range.reset();
  }
  // An unchanged range does nothing if its result is still valid; otherwise detection is requested
  // again.
  if (sameRange(range, chosenCueRange)) {
    if (detectedCuesValid)
      return;
  } else {
    // resetCueDetection zeroes the view and clears the range, so the view is saved before it and
    // the new range is stored after it.
    const auto keptStart = detectionViewStart, keptEnd = detectionViewEnd;
    stopCueDetection(false);
    resetCueDetection();
    chosenCueRange = range;
    detectionViewStart = keptStart;
    detectionViewEnd = keptEnd;
  }
  requestCueDetection(true);
}

// Leaves cueEdits and chosenCueRange alone in both modes. With keepCues the old cues stay in the
// list, but the cleared detectedCuesValid blocks editing, playing and applying them.
void SamplerView::stopCueDetection(bool keepCues) {
  ++detectionGeneration;
  cueDetectionRerun = false;
  if (cueDetectionRunning)
    cueAnalyzer.cancel();
  // With cueDetectionRunning off, applyCueDetectionResult ignores a result that still arrives from
  // the ended run.
  cueDetectionRequested = freshDetectionWaiting = cueDetectionRunning = false;
  stopDetectedCueAudition();
  detectedCuesValid = false;
  if (!keepCues) {
    assignedPads.clear();
    assignedStarts.clear();
    detectedCues.clear();
    detections.clear();
    selectedCueId.reset();
  }
  updateProcessingActivity();
  if (detectionPanel != nullptr)
    detectionPanel->repaint();
}

// Stopping first also clears the request flag, so the next tick does not start the same request
// again.
void SamplerView::startCueDetection() {
  stopCueDetection(true);
  if (!cueSourceUsable())
    return;
  overwriteArmed = false;
  overwriteToggle.setToggleState(false, juce::dontSendNotification);
  switchOffMidiCapture();
  try {
    const auto [start, end] = cueDetectionRange();
    const domain::SampleEditSettings defaults;
    // Apart from start and end, the settings are the defaults, so the analysis does not depend on
    // the pad's own edit or pitch settings.
    const domain::SampleEditSettings edit(start, end, defaults.fadeIn, defaults.fadeOut, defaults.gain,
                                          defaults.reverse, defaults.pitchCents, defaults.normalized, defaults.effects,
                                          defaults.timePermille, defaults.equalizer,
                                          static_cast<std::uint8_t>(defaults.engine));
    cueAnalyzer.requestCues(source->audio, edit, cueDetectionOptions);
    // Set after requestCues has returned, so a request that throws does not count as running. The
    // handler below also drops the kept cues.
    cueDetectionRunning = true;
  } catch (const std::exception& error) {
    stopCueDetection(false);
    showStatus(juce::String(detectionFailedPrefix) + juce::String::fromUTF8(error.what()), true);
  }
  updateProcessingActivity();
  updateControls();
}

// A result with an error message is reported even if a rerun was due, which prevents a failing
// source from being tried again at once.
void SamplerView::applyCueDetectionResult(const TransientChopAnalyzer::Result& outcome) {
  if (!cueDetectionRunning || !source)
    return;
  const bool rerun = cueDetectionRerun;
  cueDetectionRerun = false;
  if (rerun && outcome.message.empty()) {
    startCueDetection();
    return;
  }
  // This must come before takeOverCueSelection: it clears detectedCuesValid, which the takeover
  // then sets. It also turns off the running flag, without which the new cues would not be
  // editable.
  stopCueDetection(true);
  if (!outcome.message.empty()) {
    // Refusals before the start are results too; all of them carry a text.
    showStatus(juce::String(detectionFailedPrefix) + juce::String::fromUTF8(outcome.message.c_str()), true);
    updateControls();
    return;
  }
  // A cancelled run shows no error; earlier cues remain but stay locked.
  if (!outcome.selection || outcome.selection->cancelled) {
    updateControls();
    return;
  }
  takeOverCueSelection(*outcome.selection);
}

// Does nothing if a valid result exists or one is on its way, so repeated calls do not keep
// pushing back the debounce.
void SamplerView::requestDetectionForDestinations() {
  if (!detectedCuesValid && !cueDetectionRunning && !cueDetectionRequested)
    requestCueDetection(false);
}

// Needs to be called regularly, because key releases, the end of an audition, the debounce and
// finished results are all noticed here by polling.
void SamplerView::tickCueDetection() {
  releaseDetectionPadKeys();
  if (cueAuditionActive && !(sourcePlaying && audio.auditionActive())) {
    stopDetectedCueAudition();
    updateControls();
  }
  if (auto* panel = detectionPanelView()) {
    const auto playhead = panel->auditionPlayheadBounds();
    // While a search is shown the whole panel is redrawn. Otherwise just the playhead's old and
    // new areas are, and only if it moved.
    if (cueDetectionRunning || freshDetectionWaiting) {
      panel->repaint();
    } else if (playhead != detectionPlayheadShown) {
      panel->repaint(detectionPlayheadShown);
      panel->repaint(playhead);
    }
    detectionPlayheadShown = playhead;
  }
  if (cueDetectionRequested && now() - cueDetectionRequestTime >= cueDetectionDebounceMs)
    startCueDetection();
  if (auto outcome = cueAnalyzer.takeResult())
    applyCueDetectionResult(*outcome);
}

// Cue edits and the chosen range are frame positions in the old source, so they are dropped along
// with its results.
void SamplerView::resetDetectionState() {
  stopCueDetection(false);
  cueAnalyzer.reset();
  resetCueDetection();
  // The old source's columns go; the next rebuild shows the new one whole.
  detectionWaveformCache.invalidate();
  detectionColumnPeaks.clear();
}

// The destination pads are chosen anew at each opening, and the main view's range selection
// becomes the search range. If the window is already in front, it is raised and nothing is reset.
void SamplerView::showDetectionOptions() {
  if (!cueSourceUsable())
    return;
  if (auto* open = detectionWindow.getComponent()) {
    if (detectionWindowForemost()) {
      open->toFront(true);
      return;
    }
    // Left behind hidden: it goes.
    detectionWindow = nullptr;
    open->setContentNonOwned(nullptr, false);
    delete open;
  }
  initialiseDetectionDestinations();
  // This leaves detectedCuesValid false, so setCueDetectionRange below makes a request even when
  // there is no range selection. The view set next survives that call, which saves it around its
  // own reset.
  resetCueDetection();
  if (auto* panel = detectionPanelView())
    panel->setViewRange(0, sourceFrameCount());
  errorPopup.dismiss(true);
  setCueDetectionRange(rangeSelection.valid ? std::optional(std::make_pair(rangeSelection.start, rangeSelection.end))
                                            : std::nullopt);

  auto* window = new DetectionWindow(*this);
  window->setUsingNativeTitleBar(true);
  window->setAlwaysOnTop(true);
  // The panel belongs to this view and is only lent to the window, so it has to be detached before
  // the window is deleted.
  window->setContentNonOwned(detectionPanel.get(), true);
  window->setResizable(true, false);
  window->setResizeLimits(860, 640, 1600, 1100);
  window->centreAroundComponent(this, window->getWidth(), window->getHeight());
  window->setVisible(true);
  detectionWindow = window;
  // The last argument makes JUCE delete the window once its modal state ends, so
  // closeDetectionWindow must not delete a modal window itself.
  window->enterModalState(true, nullptr, true);
  if (detectionPanel != nullptr)
    detectionPanel->grabKeyboardFocus();
  // Pairs the open and closed events: closeDetectionWindow sends the closed one only while this
  // flag is set.
  detectionWindowOpen = true;
  fire(setDetectionWindowOpen, true);

  // Starts at once rather than after the debounce, unless it was replaced.
  juce::MessageManager::callAsync(
      [weak = juce::Component::SafePointer<SamplerView>(this), generation = detectionGeneration] {
        // Gives up if the view is gone, if a stop or cue edit has raised the generation, if a tick
        // has already started the request, or if the window is no longer in front.
        if (weak == nullptr || weak->detectionGeneration != generation || !weak->cueDetectionRequested ||
            !weak->detectionWindowForemost())
          return;
        weak->startCueDetection();
      });
  refreshMidiCapture();
  updateControls();
}

// Detection state is dropped whatever discard says, so cues to be kept must be in the kit before
// this call, as in applyDetectedCues. Calling it with no window open still clears the state but
// sends no closed event.
void SamplerView::closeDetectionWindow(bool discard) {
  juce::ignoreUnused(discard);
  if (detectionWindowOpen) {
    detectionWindowOpen = false;
    fire(setDetectionWindowOpen, false);
  }
  // Without this a slot could still be marked as held after the window is gone.
  heldDetectionKeys.fill(0);
  stopDetectedCueAudition();
  stopCueDetection(false);
  cueAnalyzer.reset();
  resetCueDetection();
  detectionWaveformCache.invalidate();
  if (auto* window = detectionWindow.getComponent()) {
    // A popup shown in another top-level window is left open.
    if (errorPopup.isShowing() && detectionPanel != nullptr && errorPopup.getTopLevelComponent() == window)
      errorPopup.dismiss(true);
    // Cleared before the teardown, so code reached from it already sees the window as closed.
    detectionWindow = nullptr;
    window->setContentNonOwned(nullptr, false);
    window->setVisible(false);
    // Ending the modal state also deletes the window, because of how it was entered; a window that
    // is no longer modal has to be deleted here.
    if (window->isCurrentlyModal(false))
      window->exitModalState(0);
    else
      delete window;
  }
  updateControls();
}

} // namespace sorvane::prototype
