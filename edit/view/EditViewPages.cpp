/*
 * Switches the view between its edit and effects pages and builds the effects panel the first time
 * it is needed. Both switches end the equalizer interaction, dock the equalizer, commit typed
 * values, and only then change the page flags and lay out again. The panel's callbacks carry its
 * effects into the view: a preview goes out as a copy, a finished change is stored and applied.
 */
#include "edit/view/EditView.h"
#include "edit/view/SampleEffectsPanel.h"

namespace sorvane::prototype {

// Every page switch first commits the typed entry; a switch is refused when
// that entry does not parse. False when the page went away meanwhile.
bool EditView::commitBeforePageSwitch(bool& stay) {
  stay = false;
  if (!hasEditableSound())
    return true;
  auto current = currentEditSettings();
  if (!current) {
    stay = true;
    return true;
  }
  // applyWorkingSettings can end with this view deleted, so the result comes from the weak
  // reference, and callers must touch no member after false.
  juce::WeakReference<EditView> self(this);
  workingSettings = *current;
  refreshFields(false, 0);
  refreshWaveforms();
  applyWorkingSettings();
  return self != nullptr;
}

bool EditView::showEditPage() {
  if ((!effectsShown && !equalizerShown) || interactionUnderWay())
    return false;
  juce::WeakReference<EditView> self(this);
  if (effectsPanel != nullptr) {
    endEffectGestures(*effectsPanel);
    if (self == nullptr)
      return false;
  }
  if (!finishEqualizerInteraction())
    return false;
  dockEqualizer();
  bool stay = false;
  if (!commitBeforePageSwitch(stay) || stay)
    return false;
  effectsShown = false;
  equalizerShown = false;
  refreshFields(!hasEditableSound(), 0);
  resized();
  repaint();
  return true;
}

bool EditView::showEffects() {
  if (effectsShown || interactionUnderWay())
    return false;
  if (!finishEqualizerInteraction())
    return false;
  dockEqualizer();
  bool stay = false;
  if (!commitBeforePageSwitch(stay) || stay)
    return false;
  if (effectsPanel == nullptr)
    createEffectsPanel();
  effectsPanel->setSettings(workingSettings.effects, hasEditableSound(), titleLabel.getText(), false);
  effectsShown = true;
  equalizerShown = false;
  refreshFields(!hasEditableSound(), 0);
  resized();
  repaint();
  return true;
}

void EditView::createEffectsPanel() {
  effectsPanel = std::make_unique<SampleEffectsPanel>();
  effectsPanel->setMultiSelection(multiSelection);
  if (effectsPanel->tempo() != effectTempo)
    effectsPanel->setTempo(effectTempo);
  // Passes on the panel's edit source under multi-selection and no origin otherwise.
  auto origin = [this]() -> std::optional<int> {
    return effectsPanel->multiSelection ? effectsPanel->editSource() : std::nullopt;
  };
  effectsPanel->onSettingsPreview = [this, origin](domain::SampleEffectSettings effects) {
    if (!hasEditableSound() || !onLiveChange)
      return;
    auto current = currentEditSettings();
    if (!current)
      return;
    // The copy takes the new effects; workingSettings stays as it was until onSettingsChanged.
    current->effects = effects;
    livePreviewPending = true;
    ScopedCommitOrigin scope(*this, origin());
    onLiveChange(*current);
  };
  effectsPanel->onSettingsChanged = [this, origin](domain::SampleEffectSettings effects) {
    auto current = currentEditSettings();
    // Typed text that does not parse drops the effects change and refreshes the fields instead.
    if (!current) {
      refreshFields(true, 0);
      return;
    }
    juce::WeakReference<EditView> self(this);
    workingSettings = *current;
    workingSettings.effects = effects;
    refreshFields(false, 0);
    refreshWaveforms();
    if (self == nullptr)
      return;
    ScopedCommitOrigin scope(*this, origin());
    applyWorkingSettings();
  };
  effectsPanel->onPreviewEnded = [this] { cancelLiveChange(); };
  // False leaves ownership with effectsPanel; the viewport must not delete it.
  panelViewport.setViewedComponent(effectsPanel.get(), false);
}

void EditView::setEffectTempo(const std::optional<double>& tempo) {
  // Kept even without a panel, for createEffectsPanel to hand over later.
  effectTempo = tempo;
  if (effectsPanel != nullptr && effectsPanel->tempo() != tempo)
    effectsPanel->setTempo(tempo);
}

} // namespace sorvane::prototype
