#include "workspace/window/AppWorkspace.h"

#include "workspace/view/PadDragPicture.h"

namespace sorvane::prototype {

namespace {

juce::Rectangle<int> grown(juce::Rectangle<int> area) {
  return area.isEmpty() ? area : area.expanded(16);
}

} // namespace

bool AppWorkspace::startPadDrag(int source) {
  std::optional<domain::SampleEditSettings> settings;
  if (pendingPadDrag || !padActionsModel().mayStartDrag(source, settings))
    return false;
  releaseHeldPads();
  pendingPadDrag = kitSession.capturePadDrag(source, std::move(settings));
  padDragImage = {};
  if (pages.active().layout().padGrid && source / 16 == visibleBank()) {
    auto& button = padButton(source % 16);
    if (!button.getLocalBounds().isEmpty())
      padDragImage = button.createComponentSnapshot(button.getLocalBounds(), true, 2.0f);
  }
  setMouseCursor(juce::MouseCursor::DraggingHandCursor);
  return true;
}

void AppWorkspace::setPadDropHighlight(bool copy) {
  if (!pendingPadDrag || copy == padDragCopy)
    return;
  padDragCopy = copy;
  repaint(grown(padDragArea));
}

int AppWorkspace::padDragMoved(juce::Point<int> position, bool copy) {
  if (!pendingPadDrag)
    return -1;
  setPadDropHighlight(copy);
  int found = -1;
  if (pages.active().layout().padGrid)
    for (int slot = 0; slot < 16; ++slot)
      if (padButton(slot).isVisible() && padButton(slot).getBounds().contains(position))
        found = visibleBank() * 16 + slot;

  if (padDragImage.isValid()) {
    const double halfWidth = padDragImage.getWidth() / 2.0;
    const double halfHeight = padDragImage.getHeight() / 2.0;
    const double t = std::min({1.0, 180.0 / halfWidth, 120.0 / halfHeight});
    const int limitWidth = std::max(0, getWidth() - 16);
    const int limitHeight = std::max(0, getHeight() - 16);
    const int width = std::min(static_cast<int>(std::lround(halfWidth * t)), limitWidth);
    const int height = std::min(static_cast<int>(std::lround(halfHeight * t)), limitHeight);
    const int x = juce::jlimit(8, 8 + std::max(0, getWidth() - 16 - width), position.x + 14);
    const int y = juce::jlimit(8, 8 + std::max(0, getHeight() - 16 - height), position.y + 14);
    const juce::Rectangle<int> next(x, y, width, height);
    const auto old = padDragArea;
    padDragArea = next;
    const auto changed = old.isEmpty() ? grown(next) : (next.isEmpty() ? grown(old) : grown(old.getUnion(next)));
    repaint(changed);
  }
  const int destination = found == pendingPadDrag->source ? -1 : found;
  highlightDropPad(destination >= 0 && pages.active().layout().padGrid ? destination % 16 : -1);
  return destination;
}

void AppWorkspace::paintOverChildren(juce::Graphics& g) {
  if (!pendingPadDrag || !padDragImage.isValid() || padDragArea.isEmpty())
    return;
  paintPadDragPicture(g, padDragImage, padDragArea, padDragCopy);
}

void AppWorkspace::modifierKeysChanged(const juce::ModifierKeys& modifiers) {
  setPadDropHighlight(modifiers.isAltDown());
  juce::Component::modifierKeysChanged(modifiers);
}

void AppWorkspace::dropPadTransfer(int destination, bool copy) {
  auto taken = std::move(pendingPadDrag);
  pendingPadDrag.reset();
  const auto old = padDragArea;
  padDragImage = {};
  padDragArea = {};
  padDragCopy = false;
  repaint(grown(old));
  setMouseCursor(juce::MouseCursor::NormalCursor);
  highlightDropPad(-1);
  if (!taken || !padActionsModel().dropped(*taken, destination, copy))
    return;
  const auto drag = *taken;
  interactionOpen = true;
  refreshControls(true);
  auto options = juce::PopupMenu::Options().withMinimumWidth(324);
  if (pages.active().layout().padGrid && destination / 16 == visibleBank())
    options = options.withTargetComponent(&padButton(destination % 16));
  else
    options = options.withTargetComponent(this);
  juce::Component::SafePointer<AppWorkspace> self(this);
  showTrackedMenu(replaceSoundMenu(destination, 1), options, [self, drag, destination, copy](int answer) {
    juce::MessageManager::callAsync([self, drag, destination, copy, answer] {
      if (auto* workspace = self.getComponent()) {
        workspace->interactionOpen = false;
        workspace->refreshControls(true);
        workspace->padActionsModel().transferAnswered(drag, destination, copy, answer);
      }
    });
  });
}

} // namespace sorvane::prototype
