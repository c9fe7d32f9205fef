/*
 * Handles the choice of stems and quality, and the buttons that render, cancel or reset. Tiles
 * change an edited selection, kept apart from the applied one that is in effect. Render sends the
 * edit out through callbacks, and the outcome comes back through soloStem or setStemMask, which
 * set the applied pair. A solo value is 0 for the original, 1 to 4 for one stem and -1 for a mix,
 * while the mask holds one bit per stem.
 */
#include "sampler/view/SamplerView.h"

#include "app/ui/ThemeColours.h"
#include "sampler/view/SamplerViewStemPanel.h"

namespace sorvane::prototype {

namespace {

// The single stem a mask names (1 to 4), or -1 for a mix.
int stemOfMask(int mask) {
  const int selection = stem_selection::ofMask(mask);
  return stem_selection::isMix(selection) ? -1 : selection;
}

} // namespace

void SamplerView::initialiseStemControls() {
  for (int i = 0; i < static_cast<int>(stemTiles.size()); ++i) {
    auto& tile = stemTiles[static_cast<std::size_t>(i)];
    tile.setIndex(i);
    tile.setMouseClickGrabsKeyboardFocus(false);
    tile.onClick = [this, i] { stemTileClicked(i); };
  }
  normalQualityBadge.setTitle("Normal quality");
  highQualityBadge.setTitle("High quality");
  normalQualityBadge.setTooltip("Render faster with the standard stem model.");
  highQualityBadge.setTooltip("Use four specialist models for higher quality. Rendering takes longer.");
  for (auto* badge : {&normalQualityBadge, &highQualityBadge}) {
    badge->setMouseClickGrabsKeyboardFocus(false);
    // A badge toggles itself on a click and the radio group releases the other one, before
    // stemQualityClicked has accepted the choice.
    badge->setClickingTogglesState(true);
    badge->setRadioGroupId(qualityRadioGroup);
  }
  normalQualityBadge.onClick = [this] { stemQualityClicked(0); };
  highQualityBadge.onClick = [this] { stemQualityClicked(1); };
  qualityLabel.setTitle("Stem quality");
  qualityLabel.setFont(juce::Font(12.0f));
  ui::setThemeColour(qualityLabel, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
  stemCancelButton.setTooltip("Cancel the current processing or discard the selected mix and close.");
  stemCancelButton.onClick = [this] { closeStemWindow(true); };
  resetMixButton.setTooltip("Discard the failed mix attempt and return to the accepted source.");
  resetMixButton.onClick = [this] { resetStemMixClicked(); };
  renderStemsButton.onClick = [this] { renderStemsClicked(); };
  stemsActionButton.onClick = [this] { showStemOptions(); };
  operationCancelButton.onClick = [this] { processingCancelClicked(); };
  syncStemControls();
}

void SamplerView::syncStemControls() {
  const auto copy = [](juce::Button& widget, const ControlState& state) {
    widget.setEnabled(state.enabled);
    // Sent without notification, so that showing a state is not taken for a change by the user.
    widget.setToggleState(state.toggled, juce::dontSendNotification);
    // Badges keep their own titles and tooltips; only the tiles' follow the
    // state.
    if (state.title.isNotEmpty())
      widget.setTitle(state.title);
    if (state.tooltip.isNotEmpty())
      widget.setTooltip(state.tooltip);
  };
  for (auto& tile : stemTiles) {
    const int i = tile.getIndex();
    // Tile 0 is the original, which exists without any separation.
    tile.setRendered(i == 0 || stemsRendered);
    copy(tile, stemTileStates[static_cast<std::size_t>(i)]);
  }
  copy(normalQualityBadge, qualityBadgeStates[0]);
  copy(highQualityBadge, qualityBadgeStates[1]);
}

// Closing the window with discard cancels the operation it shows; either
// way the edit returns to what is in effect. Without a window there is
// nothing to discard: hiding the page leaves running work alone.
void SamplerView::closeStemWindow(bool discard) {
  // The cancel callback may destroy the view, so members are touched after it only if this pointer
  // still holds.
  juce::Component::SafePointer<SamplerView> alive(this);
  if (discard && operationRunning && stemWindow != nullptr) {
    // A tempo change still waiting would otherwise start new processing from tickTempo as soon as
    // the cancelled work ends.
    tempoApplyPending = false;
    fire(cancelProcessing);
    if (alive == nullptr)
      return;
  }
  editedStemSolo = appliedStemSolo;
  editedStemMask = appliedStemMask;
  if (auto* window = stemWindow.getComponent()) {
    // The popup is dismissed only if it sits in the window about to go; one shown elsewhere stays.
    if (errorPopup.isShowing() && errorPopup.getTopLevelComponent() == window)
      errorPopup.dismiss(false);
    // A modal window goes when its modal state ends; one left behind now.
    stemWindow = nullptr;
    // stemWindow is already null here, so a nested call to this method finds no window to close
    // twice.
    window->setVisible(false);
    if (window->isCurrentlyModal(false))
      window->exitModalState(0);
    else
      delete window;
  }
  updateControls();
}

// One button with three meanings, tested in order: retry after a failure, apply the edit if the
// stems of the chosen quality exist, otherwise separate. During a processing preview an edit can
// be applied although work is running, but a new separation has to wait until no operation runs.
void SamplerView::renderStemsClicked() {
  if ((sourceBusy || operationRunning) && !processingPreview)
    return;
  if (stemFailureShown())
    fire(retryOperation);
  else if (stemsRendered && stemPresetAvailable)
    applyStemSelection();
  else if (source && !operationRunning)
    fire(separateStems);
}

void SamplerView::processingCancelClicked() {
  // Withdraws a queued tempo change as well, even if no operation is running to cancel.
  tempoApplyPending = false;
  if (operationRunning)
    fire(cancelProcessing);
}

// available says whether stems of this preset are at hand, which makes the render button apply the
// edit instead of separating again. Any earlier status text is cleared.
void SamplerView::setStemPreset(int preset, bool available) {
  stemPreset = preset;
  stemPresetAvailable = available;
  processingStatusLabel.setText({}, juce::dontSendNotification);
  processingStatusLabel.setTooltip({});
  updateControls();
}

void SamplerView::soloStem(int selection) {
  // -1 is the view's own index of a mix, never a stem.
  if (selection < 0 || selection > 4)
    return;
  appliedStemSolo = selection;
  // Stem n has bit n - 1, so selection 3 gives mask 4. The original takes all bits, and the first
  // tile clicked from there removes one stem from the full mix.
  appliedStemMask = selection == 0 ? stem_selection::allStems : 1 << (selection - 1);
  stemSelectionApplied();
}

// Takes any combination, including 0 for no stem. A mask that names a single stem is recorded as a
// solo, others as -1.
void SamplerView::setStemMask(int mask) {
  if (mask < 0 || mask > stem_selection::allStems)
    return;
  appliedStemMask = mask;
  appliedStemSolo = stemOfMask(mask);
  stemSelectionApplied();
}

void SamplerView::stemSelectionApplied() {
  // An open window keeps the user's edit.
  const bool editing = stemWindow != nullptr && stemWindow->isCurrentlyModal();
  if (!editing) {
    editedStemSolo = appliedStemSolo;
    editedStemMask = appliedStemMask;
  }
  updateControls();
  repaint(waveformArea);
}

// An empty text clears the failure, which is how resetStemMixClicked uses it.
void SamplerView::setOperationFailure(const juce::String& text) {
  operationText = text;
  processingStatusLabel.setText(text, juce::dontSendNotification);
  processingStatusLabel.setTooltip(text);
  updateControls();
}

void SamplerView::stemTileClicked(int tile) {
  if (tile < 0 || tile > 4 || !source || ((sourceBusy || operationRunning) && !processingPreview) || stemFailureShown())
    return;
  if (tile == 0) {
    editedStemSolo = 0;
    editedStemMask = stem_selection::allStems;
  } else if (stemsRendered) {
    // Flips one stem: from mask 5, tile 2 gives 7 and tile 1 gives 4. The edit counts as a mix
    // even if one stem is left; setStemMask works out a solo once the mask is applied.
    editedStemSolo = -1;
    editedStemMask ^= 1 << (tile - 1);
  }
  updateControls();
}

void SamplerView::stemQualityClicked(int preset) {
  if (!operationRunning && !sourceBusy && !stemFailureShown()) {
    const int chosen = preset == 1 ? 1 : 0;
    if (chosen != stemPreset) {
      stemPreset = chosen;
      // Cleared before the callback fires, so that a setStemPreset call made from inside it has
      // the last word. Until then the render button separates instead of applying.
      stemPresetAvailable = false;
      processingStatusLabel.setText({}, juce::dontSendNotification);
      processingStatusLabel.setTooltip({});
      fire(chooseStemPreset, chosen);
    }
  }
  // Also runs when the choice was refused, because the click has already toggled the badge.
  updateControls();
}

void SamplerView::applyStemSelection() {
  if (!source || ((sourceBusy || operationRunning) && !processingPreview) || !stemsRendered || stemFailureShown())
    return;
  juce::Component::SafePointer<SamplerView> alive(this);
  if (editedStemSolo != 0) {
    // An identical mask needs no new mix if the result is current or a preview is already
    // processing. Coming from the original, a mix is requested even for an equal mask.
    const bool unchanged =
        appliedStemSolo != 0 && editedStemMask == appliedStemMask && (stemSelectionCurrent || processingPreview);
    // closeStemWindow copies the applied mask over the edited one, so the choice is saved first.
    const int mask = editedStemMask;
    closeStemWindow(false);
    if (!unchanged)
      fire(mixStems, mask);
  } else {
    // Choosing the original while it is in effect merely closes the window.
    const bool wasOriginal = appliedStemSolo == 0;
    closeStemWindow(false);
    if (!wasOriginal)
      fire(selectStemSource, 0);
  }
  // Either callback may have destroyed the view.
  if (alive != nullptr)
    updateControls();
}

void SamplerView::resetStemMixClicked() {
  if (operationRunning || sourceBusy || !stemFailureShown())
    return;
  // The edit returns to the applied selection, and the failure text goes before the callback,
  // which then sees the view without it.
  editedStemSolo = appliedStemSolo;
  editedStemMask = appliedStemMask;
  setOperationFailure({});
  fire(discardFailedMix);
}

} // namespace sorvane::prototype
