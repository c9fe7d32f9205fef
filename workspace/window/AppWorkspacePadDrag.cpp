/*
 * Carries a pad from one place to another by drag. startPadDrag captures the source and a picture
 * of it, padDragMoved follows the pointer and reports the pad it would land on, and
 * dropPadTransfer ends the drag and may open a menu for the answer. padDrag holds everything
 * between these calls and returns the areas that need repainting.
 */
#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {

bool AppWorkspace::startPadDrag(int source) {
  std::optional<domain::SampleEditSettings> settings;
  if (padDrag.active() || !padActionsModel().mayStartDrag(source, settings))
    return false;
  releaseHeldPads();
  juce::Image picture;
  // Only a pad of the visible bank has a button to take a picture of; otherwise the picture stays
  // empty.
  if (pages.active().layout().padGrid && source / padsPerBank == visibleBank()) {
    auto& button = padButton(source % padsPerBank);
    if (!button.getLocalBounds().isEmpty())
      picture = button.createComponentSnapshot(button.getLocalBounds(), true, 2.0f);
  }
  padDrag.begin(kitSession.padOperations().capturePadDrag(source, std::move(settings)), std::move(picture));
  setMouseCursor(juce::MouseCursor::DraggingHandCursor);
  return true;
}

int AppWorkspace::padDragMoved(juce::Point<int> position, bool copy) {
  if (!padDrag.active())
    return -1;
  repaint(padDrag.setCopy(copy));
  const bool grid = pages.active().layout().padGrid;
  const int found = grid ? padGrid.padAt(padGrid.getLocalPoint(this, position)) : -1;
  const auto move = padDrag.moved(found, position, getLocalBounds());
  repaint(move.repaint);
  // The destination counts through the whole kit but the highlight counts within a bank, hence the
  // remainder; -1 clears it.
  highlightDropPad(move.destination >= 0 && grid ? move.destination % padsPerBank : -1);
  return move.destination;
}

void AppWorkspace::paintOverChildren(juce::Graphics& g) {
  padDrag.paint(g);
}

void AppWorkspace::modifierKeysChanged(const juce::ModifierKeys& modifiers) {
  repaint(padDrag.setCopy(modifiers.isAltDown()));
  juce::Component::modifierKeysChanged(modifiers);
}

void AppWorkspace::dropPadTransfer(int destination, bool copy) {
  // The drag ends before the drop is judged, so a refused drop leaves no cursor or highlight
  // behind. Without an active drag the call stops after this tidying.
  auto [taken, old] = padDrag.end();
  repaint(old);
  setMouseCursor(juce::MouseCursor::NormalCursor);
  highlightDropPad(-1);
  if (!taken || !padActionsModel().dropped(*taken, destination, copy))
    return;
  const auto drag = *taken;
  interactionOpen = true;
  refreshControls(true);
  auto options = juce::PopupMenu::Options().withMinimumWidth(324);
  if (pages.active().layout().padGrid && destination / padsPerBank == visibleBank())
    options = options.withTargetComponent(&padButton(destination % padsPerBank));
  else
    options = options.withTargetComponent(this);
  juce::Component::SafePointer<AppWorkspace> self(this);
  showTrackedMenu(replaceSoundMenu(destination, 1), options, [self, drag, destination, copy](int answer) {
    juce::MessageManager::callAsync([self, drag, destination, copy, answer] {
      if (auto* workspace = self.getComponent()) {
        // The model can see this flag through padChoiceOpen, so it is cleared before the answer is
        // passed on.
        workspace->interactionOpen = false;
        workspace->refreshControls(true);
        workspace->padActionsModel().transferAnswered(drag, destination, copy, answer);
      }
    });
  });
}

} // namespace sorvane::prototype
