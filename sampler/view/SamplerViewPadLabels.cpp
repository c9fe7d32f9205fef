/*
 * Turns pad, cue, detection and selection state into display records, then copies them to the
 * controls. One pass covers the visible cue grid, the next the destination row of the detection
 * panel, and the last the destination banks and their summary. The grid and the destination row
 * have separate bank offsets, so they can show different banks at once. The capture highlight is
 * worked out separately from flags the grid pass leaves in its records, so that pass has to run
 * first.
 */
#include "sampler/view/SamplerView.h"

#include "app/ui/PadKeyBindings.h"
#include "app/ui/ThemeColours.h"

#include <algorithm>

namespace sorvane::prototype {

namespace {

// Converts a source frame to text with three decimals: frame 66150 at 44100 Hz gives "1.500 s".
// With no source or a rate of 0 it gives "0.000 s" instead of dividing by zero.
juce::String seconds(const std::optional<LoadedSample>& source, std::uint64_t frame) {
  const double rate = source && source->audio != nullptr ? source->audio->sampleRate() : 0.0;
  return juce::String(rate > 0.0 ? static_cast<double>(frame) / rate : 0.0, 3) + " s";
}

// The texts and the enabled state a pad control takes from its record; the
// pad's own display flags follow the grid's sync.
void applyTo(sampler_view_controls::CuePad& pad, const SamplerView::PadDisplay& d) {
  if (pad.getTitle() != d.title)
    pad.setTitle(d.title);
  if (pad.getDescription() != d.description)
    pad.setDescription(d.description);
  if (pad.getTooltip() != d.tooltip)
    pad.setTooltip(d.tooltip);
  pad.setEnabled(d.enabled);
  // Repaints even if no text changed, because flags such as lit or selected can change alone.
  pad.repaint();
}

} // namespace

void SamplerView::updatePadLabels(const ControlConditions& c) {
  // Key names are looked up by slot, not by pad number, so the same keys serve whichever bank is
  // shown.
  const auto keys = ui::padKeyBindingsForLayout(ui::padKeyBindingsState().bindings);
  const auto keyName = [&keys](int slot) { return ui::padKeyName(keys[static_cast<std::size_t>(slot)]); };
  // Gives the first cue on the pad, or null. The pointer refers into the cue list, so it must not
  // be kept past a change to that list.
  const auto cueOf = [this](int pad) -> const Cue* {
    const auto found = std::find_if(cues.begin(), cues.end(), [pad](const Cue& cue) { return cue.pad == pad; });
    return found != cues.end() ? &*found : nullptr;
  };
  // A pad's own name wins; an unnamed pad with a cue borrows the name of the source. The source is
  // read only when c.hasSource is set, so that flag must never be true without a source.
  const auto nameOf = [&](int pad, bool hasCue) {
    const auto& name = padNames[static_cast<std::size_t>(pad)];
    return name.isEmpty() && hasCue && c.hasSource ? source->displayName : name;
  };

  // The main cue grid.
  for (int slot = 0; slot < slots; ++slot) {
    // Pads count from 0 internally and from 1 in text: with a bank offset of 16, slot 3 is pad 19
    // and is announced as pad 20.
    const int p = visibleBankOffset + slot;
    const auto i = static_cast<std::size_t>(p);
    const auto* cue = cueOf(p);
    auto& d = cuePadDisplay[static_cast<std::size_t>(slot)];
    d.temporaryStart = temporaryStartCue && temporaryStartCue->pad == p;
    d.opacity = d.temporaryStart ? 0.45f : 1.0f;
    d.padIndex = p;
    d.hasCue = cue != nullptr;
    d.loaded = padLoaded[i];
    d.preparing = padPreparing[i];
    // Only a truly empty pad is ready for capture; replacing an occupied one goes through
    // overwriteCandidate instead.
    d.captureReady = c.canEdit && !d.preparing && !d.loaded && !d.hasCue;
    d.overwriteCandidate = overwriteArmed && canAssignPad(p);
    d.selected = p == selectedPad;
    d.inSelection = padSelection.test(i);
    d.lit = padLit[i];
    d.appearance = padAppearance[i];
    d.nameText = nameOf(p, d.hasCue);
    // The first match wins, so a temporary start hides the cue time, and a cue hides the plain
    // "Occupied" text.
    if (d.temporaryStart)
      d.statusText = "Temporary start";
    else if (d.hasCue)
      d.statusText = seconds(source, cue->startFrame);
    else if (d.loaded)
      d.statusText = "Occupied";
    else if (d.captureReady)
      d.statusText = rangeSelection.valid ? "Selection" : "Capture cue";
    else
      d.statusText = "Empty";
    // A pad that is still preparing needs only working playback, so it can be pressed while other
    // work is busy. Other pads wait until editing, operations and preview processing are over.
    // Suspended output disables both kinds.
    d.enabled =
        !outputSuspended && (d.preparing ? audio.playbackReady() : !c.busy && !operationRunning && !processingPreview);
    const juce::String number(p + 1);
    // Reads for example "Sampler pad 4, cue 1.500 s", "Sampler pad 4, Empty", or "Sampler pad 4,
    // loading" and the name.
    d.title = "Sampler pad " + number +
              (d.preparing ? ", loading " + d.nameText : (d.hasCue ? ", cue " : ", ") + d.statusText);
    d.tooltip.clear();
    // The order matters: overwriteArmed is tested before hasCue and loaded, so while it is set an
    // occupied pad is described by capture, not by playback.
    juce::String description;
    if (d.temporaryStart)
      description = "Temporary cue at the source start. Assign a different empty pad while playing to keep it.";
    else if (d.preparing)
      description = "Preparing " + d.nameText + ". Press to audition when its audio is ready.";
    else if (d.captureReady && rangeSelection.valid)
      description = "Assign the selected waveform range to this pad";
    else if (overwriteArmed)
      description = "Capture the playing position on pad " + number;
    else if (d.hasCue)
      description = "Play this cue pad with its edits; starts at " + d.statusText;
    else if (d.loaded)
      description = "Play " + d.nameText;
    else if (c.canEdit)
      description = "Assign a cue at the current playhead";
    else
      description = "Load a source sample to assign a cue";
    // A description that is a sentence already takes no second stop.
    d.description =
        description + (description.endsWithChar('.') ? " Keyboard: " : ". Keyboard: ") + keyName(slot) + ".";
    applyTo(cuePads[static_cast<std::size_t>(slot)], d);
  }

  // The destination row of the detection panel.
  const auto selectedDetection = selectedCueId
                                     ? std::find_if(detectedCues.begin(), detectedCues.end(),
                                                    [this](const Detection& d) { return d.id == *selectedCueId; })
                                     : detectedCues.end();
  // Must be checked before the iterator is read below, since it may be the end of the list.
  const bool hasSelectedDetection = selectedDetection != detectedCues.end();
  for (int slot = 0; slot < slots; ++slot) {
    const int p = destinationBankOffset + slot;
    const auto i = static_cast<std::size_t>(p);
    auto& d = destinationPadDisplay[static_cast<std::size_t>(slot)];
    const bool hasCue = cueOf(p) != nullptr;
    d.padIndex = p;
    d.preparing = padPreparing[i];
    d.appearance = padAppearance[i];
    // Here a cue counts as loaded, because either kind of content would be replaced by an
    // assignment; the main grid keeps the two apart.
    d.loaded = padLoaded[i] || hasCue;
    d.hasCue = hasCue;
    d.nameText = nameOf(p, hasCue);
    // This is a detection planned for the pad, which is separate from a cue already on it; a pad
    // can have both.
    const auto planned = std::find_if(detectedCues.begin(), detectedCues.end(),
                                      [p](const Detection& detection) { return detection.pad == p; });
    // Ends with a full stop and a space so the tooltip can add further sentences; it is empty when
    // nothing is planned.
    const juce::String plan =
        planned != detectedCues.end() ? "Cue at " + seconds(source, planned->start) + ". " : juce::String();
    if (d.preparing) {
      d.tooltip = "Loading " + d.nameText + "...";
    } else {
      d.tooltip = plan;
      if (planned != detectedCues.end())
        d.tooltip += "Press " + keyName(slot) +
                     " or a mapped MIDI note to select and preview this cue. Option/Alt-click previews without "
                     "selecting. Each trigger plays to the cue end. ";
      d.tooltip += d.loaded ? "This sound is replaced only if a cue is assigned here. Undo restores it."
                            : "Select this destination for a cue. Numbered waveform markers show the assignment.";
    }
    d.inSelection = padDestination[i];
    d.toggled = d.inSelection;
    d.selected = hasSelectedDetection && selectedDetection->pad == p;
    // Lights the pad only while the cue being auditioned is also the selected one.
    d.lit = d.selected && cueAuditionActive && auditionedCueId == selectedCueId;
    d.enabled = c.canEdit && !d.preparing;
    d.text = juce::String(p + 1);
    d.title = "Destination pad " + juce::String(p + 1) +
              (d.preparing ? ", loading " + d.nameText
                           : juce::String(padDestination[i] ? ", selected. " : ", unselected. ") + plan);
    auto& pad = detectionCuePads[static_cast<std::size_t>(slot)];
    // applyTo does not copy these two flags, so they are set before it asks for the repaint.
    pad.selected = d.selected;
    pad.lit = d.lit;
    pad.setButtonText(d.text);
    applyTo(pad, d);
  }

  // The destination banks and the summary.
  int totalSelected = 0, occupiedSelected = 0;
  // Covers every bank, not just the visible one, because selections in hidden banks still count
  // towards the totals.
  for (int bank = 0; bank < bankCount; ++bank) {
    int occupied = 0, chosen = 0;
    for (int k = 0; k < slots; ++k) {
      const int p = bank * slots + k;
      const bool isOccupied = padLoaded[static_cast<std::size_t>(p)] || cueOf(p) != nullptr;
      const bool isChosen = padDestination[static_cast<std::size_t>(p)];
      occupied += isOccupied ? 1 : 0;
      chosen += isChosen ? 1 : 0;
      occupiedSelected += isChosen && isOccupied ? 1 : 0;
    }
    totalSelected += chosen;
    auto& b = destinationBankStates[static_cast<std::size_t>(bank)];
    b.text = juce::String(bank + 1);
    b.enabled = c.canEdit;
    b.toggled = bank * slots == destinationBankOffset;
    // With 16 slots, bank index 1 reads "pads 17 to 32".
    const juce::String range = "pads " + juce::String(bank * slots + 1) + " to " + juce::String(bank * slots + slots);
    const juce::String summary =
        juce::String(occupied) + " of " + juce::String(slots) + " pads loaded, " + juce::String(chosen) + " selected";
    b.title = "Destination bank " + b.text + ", " + range + ", " + summary;
    b.tooltip = "Bank " + b.text + ": " + range + ". " + summary +
                ". Selections in other banks are kept. Use Left and Right to switch banks.";
  }

  {
    const juce::String here = "pads " + juce::String(destinationBankOffset + 1) + " to " +
                              juce::String(destinationBankOffset + slots) + " in this bank";
    destinationAllButton.setTitle("Select all " + here);
    destinationAllButton.setTooltip("Select " + here + ".");
    destinationUnassignedButton.setTitle("Select unassigned " + here);
    destinationUnassignedButton.setTooltip("Select only unassigned " + here +
                                           ". Occupied pads and existing cues are excluded.");
    destinationNoneButton.setTitle("Deselect " + here);
    destinationNoneButton.setTooltip("Clear selection for " + here + ".");
  }

  destinationSummaryLabel.setFont(juce::Font(12.0f));
  ui::setThemeColour(destinationSummaryLabel, juce::Label::textColourId,
                     juce::Colour(totalSelected == 0 ? 0xfff0a83a : 0xffaeb4c0));
  // Three chosen pads, one of them occupied, give "3 destination pads" and a second line, "1
  // occupied pads selected".
  juce::String summary =
      totalSelected == 0 ? juce::String("Select pads to continue") : juce::String(totalSelected) + " destination pads";
  if (totalSelected > 0 && occupiedSelected > 0)
    summary += "\n" + juce::String(occupiedSelected) + " occupied pads selected";
  if (destinationSummaryLabel.getText() != summary)
    destinationSummaryLabel.setText(summary, juce::dontSendNotification);
  destinationSummaryLabel.setTooltip(
      "Cues fill selected pads in ascending pad order across all banks. Only pads with a "
      "detected cue are changed. Undo restores replaced pads.");
}

// Marks the pads that could take a capture right now. Something must be sounding: the source
// audition if the source is playing, otherwise a cue pad.
void SamplerView::updateCaptureHighlights() {
  const bool possible = source.has_value() && !loadingSession && !outputSuspended && !sourceBusy && !operationRunning &&
                        !processingPreview && (sourcePlaying ? audio.auditionActive() : playingCuePad >= 0);
  for (std::size_t slot = 0; slot < cuePadDisplay.size(); ++slot) {
    auto& d = cuePadDisplay[slot];
    const bool armed = possible && !d.preparing && (d.captureReady || d.overwriteCandidate);
    // Repaints a pad's area only when its highlight flips, so repeated calls with unchanged state
    // cost no drawing.
    if (armed != d.armed) {
      d.armed = armed;
      repaint(cuePadBounds[slot]);
    }
  }
}

} // namespace sorvane::prototype
