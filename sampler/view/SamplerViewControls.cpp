/*
 * Derives the text, enabled state, visibility and toggle state of the sampler's controls from the
 * view's current state. updateControls takes one snapshot from controlConditions and passes it to
 * the detection, tempo and stem helpers, which combine it with the view's own fields. Label texts
 * and transport toggles are written without notification, so a refresh does not run the handlers
 * meant for user edits. The controls hold derived results, so a later state change shows up after
 * another refresh.
 */
#include "sampler/view/SamplerView.h"

#include "app/ui/ThemeColours.h"
#include "sampler/view/SamplerViewStemPanel.h"

#include <algorithm>
#include <limits>

namespace sorvane::prototype {

namespace {

// Like the other setters here, compares before writing, so a refresh with nothing changed leaves
// the component alone.
void setText(juce::Button& button, const juce::String& text) {
  if (button.getButtonText() != text)
    button.setButtonText(text);
}

void setTooltip(juce::SettableTooltipClient& client, const juce::String& text) {
  if (client.getTooltip() != text)
    client.setTooltip(text);
}

// The write sends no notification, because a refresh must not look like a user editing the label.
void setLabelText(juce::Label& label, const juce::String& text) {
  if (label.getText() != text)
    label.setText(text, juce::dontSendNotification);
}

// The title is the name JUCE gives to accessibility clients, so a button whose meaning changes
// needs it updated along with its text.
void retitle(juce::Component& component, const juce::String& text) {
  if (component.getTitle() != text)
    component.setTitle(text);
}

// Order matters: updateTempoPitchAndStemControls picks these by index. 0 is for a mix ready to
// apply, 1 for stemPreset 1, 2 for stems already rendered, 3 for none rendered, 4 for no source.
constexpr const char* stemHints[] = {
    "Choose the parts to include, then Apply mix.", "High quality uses four specialist models and takes longer.",
    "Render Normal stems. Your current stems stay available.", "Render stems to enable the individual parts.",
    "Load a sample to separate its stems."};

// The status line's own hints give way to the hint of the current state;
// any other text stays until its owner clears it.
bool isStemHint(const juce::String& text) {
  // Matches the whole text exactly. An empty string is not a hint, so the caller tests for that
  // separately.
  return std::any_of(std::begin(stemHints), std::end(stemHints), [&](const char* hint) { return text == hint; });
}

// Formats a frame position with three decimals: frame 66150 at 44100 Hz gives "1.500 s". With no
// source, no audio or a rate of zero it gives zero seconds instead of dividing.
juce::String sourceSeconds(const std::optional<LoadedSample>& source, std::uint64_t frame) {
  const double rate = source && source->audio != nullptr ? source->audio->sampleRate() : 0.0;
  return juce::String(rate > 0.0 ? static_cast<double>(frame) / rate : 0.0, 3) + " s";
}

} // namespace

SamplerView::ControlConditions SamplerView::controlConditions() const {
  ControlConditions c;
  c.hasSource = source.has_value();
  c.loading = loadingSession.has_value();
  // Loading counts as busy, so a test of busy alone also covers a load in progress.
  c.busy = sourceBusy || c.loading;
  // Editing needs a source, live output and nothing running. A processing preview blocks it too,
  // although that same preview permits playback below.
  c.canEdit = c.hasSource && !outputSuspended && !c.busy && !operationRunning && !processingPreview;
  c.playbackReady = isPlayableAtOutputRate();
  // Busy work or a running operation normally blocks playback, but processingPreview lifts that
  // block. With operationRunning and processingPreview both true, canPlay can be true while
  // canEdit is false. Loading blocks it in either case.
  c.canPlay = !c.loading && c.hasSource && !outputSuspended && c.playbackReady &&
              (!(c.busy || operationRunning) || processingPreview);
  // Covers prepared playback, a source audition, a single pad and the whole kit. auditionedPad is
  // negative when no pad sounds.
  c.playing = (preparedPlayback != nullptr && audio.isAuditionSource(nullptr, preparedPlayback)) ||
              (sourcePlaying && audio.auditionActive()) || auditionedPad >= 0 || kitAuditionActive;
  c.loadingPlayable = loadingPreviewPlayable();
  // Stricter than canEdit: actions on detected cues also wait while a detection is requested or
  // running, since the list they refer to may be about to change.
  c.detectionReady = c.canEdit && detectedCuesValid && !cueDetectionRunning && !cueDetectionRequested;
  return c;
}

// The selection must lie inside the source, be smaller than it, and contain the start of each cue.
bool SamplerView::canTrimToSelection() const {
  const auto frames = sourceFrameCount();
  if (!source || !rangeSelection.valid || rangeSelection.start >= rangeSelection.end || rangeSelection.end > frames)
    return false;
  // Selecting the whole source would remove nothing, so it does not count as a trim.
  if (rangeSelection.start == 0 && rangeSelection.end == frames)
    return false;
  // The range is half-open. For a selection of 1000 to 5000, cues at 1000 and 4999 pass and one at
  // 5000 fails. With no cues the test passes.
  return std::all_of(cues.begin(), cues.end(), [this](const Cue& cue) {
    return cue.startFrame >= rangeSelection.start && cue.startFrame < rangeSelection.end;
  });
}

// The one refresh point: every control's state follows from the view's.
void SamplerView::updateControls() {
  // Taken once so that the sections below agree. c.loading mirrors loadingSession.has_value(),
  // which is what permits the dereferences of loadingSession in the loading branches.
  const auto c = controlConditions();
  const auto frames = sourceFrameCount();

  // The source label.
  if (c.loading)
    setLabelText(sourceLabel, loadingSession->name + juce::String(juce::CharPointer_UTF8(" \xc2\xb7 Preparing")));
  else
    setLabelText(sourceLabel, c.hasSource ? source->displayName : juce::String());
  setTooltip(sourceLabel, sourceLabel.getText());

  // Play & Assign.
  {
    // Playing is tested before loading, so a preview that sounds during a load still offers Pause.
    const juce::String text = c.playing ? "Pause" : c.loading ? "Play preview" : "Play & Assign";
    setText(playButton, text);
    playButton.setToggleState(c.playing, juce::dontSendNotification);
    playButton.kind =
        c.playing ? sampler_view_controls::TransportButton::pause : sampler_view_controls::TransportButton::play;
    // During a load only loadingPlayable counts. Otherwise an auditioned pad or kit keeps the
    // button enabled even when canPlay is false, so the sound can still be paused.
    playButton.setEnabled(c.loading ? c.loadingPlayable : c.canPlay || auditionedPad >= 0 || kitAuditionActive);
    retitle(playButton, text);
    setTooltip(playButton, c.loading ? "Space plays or pauses. Click anywhere in the timeline to seek; double-click to "
                                       "play from there. Editing and cue assignment become available when preparation "
                                       "completes."
                                     : "Play or pause the source. Empty pads assign cues; assigned cue pads jump to "
                                       "their cue. Enable Overwrite pads to replace existing cues. Space also toggles "
                                       "playback.");
    playButton.repaint();
  }

  // Stop and the processing light.
  stopButton.setEnabled(
      c.loading ? loadingSession->preview != nullptr
                : !(!c.playing && (outputSuspended || ((c.busy || operationRunning) && !processingPreview))));
  updateProcessingActivity();

  // The loading indicator.
  if (c.loading)
    loadingIndicator.setVisible(!c.loadingPlayable && loadingSession->decodedFrames == 0 &&
                                loadingSession->peaks.empty());
  else
    loadingIndicator.setVisible(sourceBlocking || (!c.hasSource && (c.busy || operationRunning)));

  updateDetectionControls(c);

  // The range tools below the waveform.
  {
    // The range tools disappear during a load or while the source is blocking, even if an earlier
    // selection is still valid.
    const bool shown = rangeSelection.valid && !sourceBlocking && !c.loading;
    const bool selectedHasCue = selectedPad >= 0 && std::any_of(cues.begin(), cues.end(), [this](const Cue& cue) {
                                  return cue.pad == selectedPad;
                                });
    // Pads are numbered from zero internally and from one on screen, so selectedPad 4 reads "To
    // Pad 5".
    setText(toPadButton, selectedPad < 0 ? juce::String("To Pad") : "To Pad " + juce::String(selectedPad + 1));
    toPadButton.setEnabled(c.canEdit && selectedHasCue);
    const bool trimmable = canTrimToSelection();
    trimButton.setEnabled(c.canEdit && trimmable);
    setTooltip(trimButton, trimmable ? "Trim the whole waveform to the selection and keep every cue pad aligned. The "
                                       "original file is preserved."
                                     : "Select a smaller waveform range that includes every cue start point in all "
                                       "banks to trim the source.");
    // Disabled when the view already shows exactly the selected range, since zooming would change
    // nothing.
    zoomFitButton.setEnabled(c.canEdit && rangeSelection.valid &&
                             (rangeSelection.start != viewStart || rangeSelection.end != viewEnd));
    for (auto* button : {&toPadButton, &trimButton, &zoomFitButton})
      button->setVisible(shown);
  }

  // The source buttons and the drop zone.
  {
    const bool canLoad = !(c.busy || operationRunning);
    loadActionButton.setEnabled(canLoad);
    currentSamplesButton.setEnabled(canLoad && currentSamplesAvailable);
    recentSamplesButton.setEnabled(canLoad);
    // Clears the drop zone's animation and hover when loading is not on offer or the view is
    // hidden, so neither carries over to its next appearance.
    if (c.hasSource || !canLoad || !isVisible()) {
      dropZonePulse = 0.0f;
      dropZoneHover = false;
    }
  }

  updateTempoPitchAndStemControls(c);
  updateMusicControls(c.canEdit);

  // The transport group.
  {
    overwriteToggle.setEnabled(c.canEdit);
    detectActionButton.setEnabled(c.canEdit);
    const bool stemWindowShowing = stemWindow != nullptr && stemWindow->isShowing();
    operationCancelButton.setEnabled(operationRunning);
    // Hidden while the stem window is showing, though it stays enabled for as long as the
    // operation runs.
    operationCancelButton.setVisible(operationRunning && !stemWindowShowing);
    // Reads the visibility set just above, so this must come second. The two controls are never
    // both marked visible.
    overwriteToggle.setVisible(!operationCancelButton.isVisible());
  }

  // The view buttons: Zoom in, Zoom out, All, Fit, Follow View.
  {
    // The frame counts are unsigned, so an empty or reversed view must become 0 here rather than
    // wrap to a huge length.
    const auto length = viewEnd > viewStart ? viewEnd - viewStart : 0;
    // Zooming in stops at 64 frames, or at the full length of a shorter source: with 40 frames, a
    // view of 40 already disables the button.
    viewButtons[0].setEnabled(c.canPlay && length > std::min<std::uint64_t>(frames, 64));
    viewButtons[1].setEnabled(c.canPlay && length < frames);
    viewButtons[2].setEnabled(c.canPlay && !(viewStart == 0 && viewEnd == frames));
    // The empty check comes first, so cueSpan is called only when there are cues to span.
    viewButtons[3].setEnabled(c.canPlay && !cues.empty() && std::make_pair(viewStart, viewEnd) != cueSpan());
  }

  updatePadLabels(c);
  syncDetectionBankButtons();
  refreshMidiCapture();
  recomputeArmedPads();
  syncCuePadStates();
  updateCaptureHighlights();
  stemProgress.repaint();
  repaint();
}

void SamplerView::updateDetectionControls(const ControlConditions& c) {
  // Looks the selection up by id, not by position. An id no longer in the list yields end(), which
  // is treated as no selection.
  const auto selected = selectedCueId ? std::find_if(detectedCues.begin(), detectedCues.end(),
                                                     [this](const Detection& d) { return d.id == *selectedCueId; })
                                      : detectedCues.end();
  const bool hasSelection = selected != detectedCues.end();
  const auto planned = assignedPads.size();

  setText(assignCuesButton, planned == 0 ? juce::String("Assign cues") : "Assign " + juce::String(planned) + " cues");
  assignCuesButton.setEnabled(c.detectionReady && planned > 0);
  setTooltip(assignCuesButton, cueDetectionLimited ? "The analysis safety limit was reached; detections are limited."
                                                   : "Assign the waveform cue points to the selected pads.");

  const bool auditioning = cueAuditionActive;
  playCueButton.setToggleState(auditioning, juce::dontSendNotification);
  playCueButton.kind =
      auditioning ? sampler_view_controls::TransportButton::stop : sampler_view_controls::TransportButton::play;
  playCueButton.setEnabled(c.detectionReady && hasSelection);
  retitle(playCueButton, auditioning ? "Stop cue preview" : "Play selected cue");
  playCueButton.repaint();
  excludeCueButton.setEnabled(c.detectionReady && hasSelection);
  previousCueButton.setEnabled(c.detectionReady && hasSelection && selected != detectedCues.begin());
  // hasSelection has to be tested before selected + 1, because end() must not be advanced.
  nextCueButton.setEnabled(c.detectionReady && hasSelection && selected + 1 != detectedCues.end());
  // Needs canEdit rather than detectionReady, so edits can be reset even when the detected cues
  // are not valid.
  resetCuesButton.setEnabled(c.canEdit && !cueEdits.empty());
  // The casts give the list a single element type, as the controls are of different classes.
  for (juce::Component* option :
       {static_cast<juce::Component*>(&sensitivitySlider), static_cast<juce::Component*>(&gapSlider),
        static_cast<juce::Component*>(&attackStartToggle), static_cast<juce::Component*>(&adaptiveToggle)})
    option->setEnabled(c.canEdit);

  const auto frames = sourceFrameCount();
  // Same guard against unsigned wrap as for the main view, but this panel's zoom stops at 128
  // frames.
  const auto panelLength = detectionViewEnd > detectionViewStart ? detectionViewEnd - detectionViewStart : 0;
  detectionViewButtons[0].setEnabled(c.canEdit && panelLength > std::min<std::uint64_t>(frames, 128));
  detectionViewButtons[1].setEnabled(c.canEdit && panelLength < frames);
  detectionViewButtons[2].setEnabled(c.canEdit && !detectedCues.empty());
  detectionViewButtons[3].setEnabled(c.canEdit && !(detectionViewStart == 0 && detectionViewEnd == frames));

  juce::String caption;
  if (hasSelection) {
    // An unedited detection with the largest double as its strength is captioned as a start point
    // instead of a pad. Once edited, it shows its pad number like the others.
    const bool synthetic = selected->strength == std::numeric_limits<double>::max() && !selected->edited;
    const juce::String name = synthetic ? juce::String(chosenCueRange ? "Selection start" : "Start")
                                        : "Pad " + juce::String(selected->pad + 1);
    // With pad 2, start 66150 at 44100 Hz and an edit, the parts are "Pad 3", "1.500 s" and "
    // (edited)". The separator goes through CharPointer_UTF8 because its bytes are not ASCII.
    caption = name + juce::String(juce::CharPointer_UTF8(" \xc2\xb7 ")) + sourceSeconds(source, selected->start) +
              (selected->edited ? " (edited)" : "");
  }
  setLabelText(selectedCueCaption, caption);
  setTooltip(selectedCueCaption, caption.isEmpty()
                                     ? juce::String()
                                     : caption + ". Drag the marker to adjust its start; zoom in for finer control.");
  clearSelectionButton.setEnabled(c.canEdit);
  clearSelectionButton.setVisible(chosenCueRange.has_value());
  if (detectionPanel != nullptr)
    detectionPanel->repaint();
}

void SamplerView::updateTempoPitchAndStemControls(const ControlConditions& c) {
  // Tempo and pitch.
  const bool unknown = !(sourceBpmKnown && c.hasSource);
  // Redraws only when the flag flips. Without a source the tempo counts as unknown, even if
  // sourceBpmKnown is still set.
  if (sourceTempoControl.showsUnknown != unknown) {
    sourceTempoControl.showsUnknown = unknown;
    sourceTempoControl.refreshDisplay();
  }
  sourceTempoControl.setEnabled(c.canEdit);
  // Needs no source. Following the host locks it only once a tempo has arrived: an external value
  // of 0.0 leaves it editable, 128.0 does not.
  targetTempoControl.setEnabled(!c.busy && !operationRunning && (!followHostTempo || externalTempoInEffect == 0.0));
  for (juce::Component* pitch :
       {static_cast<juce::Component*>(&semitoneControl), static_cast<juce::Component*>(&semitoneUnitLabel),
        static_cast<juce::Component*>(&finePitchControl), static_cast<juce::Component*>(&semitoneField),
        static_cast<juce::Component*>(&finePitchField)})
    pitch->setEnabled(c.canEdit);
  stretchControl.setEnabled(c.canEdit && !followHostTempo);
  followHostToggle.setVisible(hosted);
  followHostToggle.setEnabled(hosted && !c.busy);
  setText(followHostToggle, "Follow DAW tempo");
  const bool applies = c.hasSource && sourceBpmKnown;
  setText(applyTempoButton, applies ? "Apply tempo" : "Done");
  // As "Done" it only needs the view not to be busy. With a source and a known BPM it would alter
  // playback, so canEdit is required.
  applyTempoButton.setEnabled(!c.busy && (!c.hasSource || !sourceBpmKnown || c.canEdit));
  setTooltip(applyTempoButton, applies ? "Apply the displayed source BPM to playback and cue pads at the target tempo, "
                                         "preserving pitch."
                                       : "Keep the shared playback tempo and close. Enter Source BPM to also fit the "
                                         "recording to this tempo.");
  tempoActionButton.setEnabled(!c.busy);

  // Stems.
  const bool failed = operationText.isNotEmpty();
  // Rendered stems alone are not enough; the chosen preset must be available too, otherwise the
  // button below offers a render.
  const bool mixReady = stemsRendered && stemPresetAvailable;
  static const char* const tileNames[5] = {"Original", "Vocals", "Drums", "Bass", "Instruments"};
  for (int s = 0; s < 5; ++s) {
    auto& tile = stemTileStates[static_cast<std::size_t>(s)];
    const bool available = s == 0 || stemsRendered;
    tile.text = tileNames[s];
    // A processing preview keeps the tiles usable although canEdit is false then. A failure
    // disables them all until operationText is empty again.
    tile.enabled =
        !c.loading && (c.canEdit || (processingPreview && c.hasSource && !outputSuspended)) && available && !failed;
    // Tile 0 follows editedStemSolo, while tiles 1 to 4 use mask bits 0 to 3. A mask of 5
    // therefore turns on Vocals (bit 0) and Bass (bit 2).
    tile.toggled = s == 0 ? editedStemSolo == 0 : stemsRendered && (editedStemMask & (1 << (s - 1))) != 0;
    tile.title = tile.text + (tile.toggled ? ", on" : available ? ", off" : ", not rendered");
    tile.tooltip = s == 0      ? juce::String("Choose the original recording. Apply mix to confirm.")
                   : available ? juce::String(tile.toggled ? "Mute " : "Include ") + tile.text +
                                     " in the mix. Apply mix to confirm."
                               : juce::String("Render stems first to include or mute individual parts.");
  }
  // Emphasis follows the applied mix, whereas the tiles show the edited one, so toggling a tile
  // does not change this button.
  if (stemsActionButton.emphasised != (appliedStemSolo != 0)) {
    stemsActionButton.emphasised = appliedStemSolo != 0;
    stemsActionButton.repaint();
  }
  // A busy source disables this, except while an operation runs, so the stem controls remain
  // reachable during a separation.
  stemsActionButton.setEnabled(c.hasSource && !c.loading && (!sourceBusy || operationRunning));
  setTooltip(stemsActionButton, c.hasSource ? "Render stems and choose which parts to include in the mix."
                                            : "Load a sample to separate its stems.");
  for (int variant = 0; variant < 2; ++variant) {
    auto& badge = qualityBadgeStates[static_cast<std::size_t>(variant)];
    badge.text = variant == 0 ? "Normal" : "High";
    badge.enabled = !c.busy && !operationRunning && !failed;
    badge.toggled = stemPreset == variant;
  }
  // Called after the tile and badge states above are filled in.
  syncStemControls();
  // Failure comes first, then a ready mix, then a running operation. If stems for the preset
  // exist, the button reads "Apply mix" even during another operation.
  setText(renderStemsButton, failed             ? "Retry"
                             : mixReady         ? "Apply mix"
                             : operationRunning ? "Separating..."
                                                : "Render stems");
  // Applying a ready mix is allowed in the middle of an operation when a processing preview is
  // active. After a failure there must also be a stored retryOperation to run.
  renderStemsButton.setEnabled(!c.loading && c.hasSource &&
                               ((!c.busy && !operationRunning) || (processingPreview && mixReady)) &&
                               (!failed || retryOperation != nullptr));
  renderStemsButton.setVisible(true);
  setTooltip(renderStemsButton,
             failed     ? "Retry the failed operation, checking the audio again before use."
             : mixReady ? "Apply the selected mix to the source and any assigned cue pads."
                        : "Separate this recording into vocals, drums, bass and instruments. Your audio stays on this "
                          "computer.");
  resetMixButton.setVisible(failed);
  resetMixButton.setEnabled(!c.busy && !operationRunning && c.hasSource);
  stemCancelButton.setEnabled(true);

  ui::setThemeColour(processingStatusLabel, juce::Label::textColourId, juce::Colour(failed ? 0xffec8585 : 0xffaeb4c0));
  if (failed) {
    setLabelText(processingStatusLabel, operationText);
    setTooltip(processingStatusLabel, operationText);
  } else if (const auto shown = processingStatusLabel.getText(); shown.isEmpty() || isStemHint(shown)) {
    // Reached only when the label is empty or holds one of the hints, so progress text written
    // elsewhere is not overwritten. With a source and no mix ready, stemPreset 1 gives hint 1;
    // other presets give hint 2 if stems are rendered and hint 3 if not.
    juce::String hint;
    if (mixReady)
      hint = stemHints[0];
    else if (c.hasSource)
      hint = stemHints[stemPreset == 1 ? 1 : stemsRendered ? 2 : 3];
    else
      hint = stemHints[4];
    setLabelText(processingStatusLabel, hint);
  }
  // The panel is optional, and it is refreshed last so that the states set above are already
  // current.
  if (stemPanel != nullptr)
    stemPanel->refreshProcessingState();
}

} // namespace sorvane::prototype
