#include "workspace/window/AppWorkspace.h"

#include "app/ui/AppearanceState.h"

namespace sorvane::prototype {

void paintPadDragPicture(juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area, bool copy) {
  juce::DropShadow(juce::Colours::black.withAlpha(0.4f), 12, {0, 4}).drawForRectangle(g, area);
  g.setOpacity(0.9f);
  g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
  g.drawImage(image, area.toFloat());
  if (!copy)
    return;
  g.setOpacity(1.0f);
  const juce::Rectangle<float> circle(static_cast<float>(area.getRight() - 22), static_cast<float>(area.getY() - 6),
                                      28.0f, 28.0f);
  juce::Path disc;
  disc.addEllipse(circle);
  juce::DropShadow(juce::Colours::black.withAlpha(0.55f), 7, {0, 2}).drawForPath(g, disc);
  const auto colour = [](juce::uint32 argb) { return ui::currentAppearanceColour(juce::Colour(argb)); };
  g.setColour(colour(0xffa2f0d7).withAlpha(0.18f));
  g.fillEllipse(circle.expanded(2.0f));
  g.setGradientFill(juce::ColourGradient(colour(0xff368f7d), circle.getTopLeft(), colour(0xff145548),
                                         circle.getBottomRight(), false));
  g.fillEllipse(circle);
  g.setColour(colour(0xffadf5df).withAlpha(0.85f));
  g.drawEllipse(circle.reduced(0.65f), 1.3f);
  g.setColour(juce::Colours::white.withAlpha(0.12f));
  g.fillEllipse(circle.getX() + 4.0f, circle.getY() + 4.0f, 20.0f, 9.0f);
  g.setColour(colour(0xffeffff9));
  const auto centre = circle.getCentre();
  g.fillRoundedRectangle(juce::Rectangle<float>(12.0f, 3.0f).withCentre(centre), 1.5f);
  g.fillRoundedRectangle(juce::Rectangle<float>(3.0f, 12.0f).withCentre(centre), 1.5f);
}

namespace {

juce::Rectangle<int> grown(juce::Rectangle<int> area) {
  return area.isEmpty() ? area : area.expanded(16);
}

} // namespace

bool AppWorkspace::startPadDrag(int source) {
  if (pendingPadDrag || kitSession.padSelection.count() > 1 || source < 0 || source >= padCount || interactionOpen ||
      selectedPadsOpen || !kitSession.mayStartPadDrag(source))
    return false;
  if (!suspendEditing())
    return false;
  std::optional<domain::SampleEditSettings> settings;
  if (kitSession.state()->padLoaded(kitSession.selectedPad())) {
    settings = currentEditSettings();
    if (!settings) {
      resumeEditing(true);
      return false;
    }
  }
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
  if (!taken)
    return;
  const auto& drag = *taken;
  const bool same = kitSession.padDragCurrent(drag);
  if (destination < 0 || destination >= padCount || destination == drag.source || !same ||
      kitSession.engineAuditionGeneration() != drag.outputGeneration) {
    resumeEditing(same);
    return;
  }
  if (!kitSession.padTransferAsks(drag, destination)) {
    if (!kitSession.commitPadTransfer(drag, destination, copy, std::nullopt))
      resumeEditing(kitSession.padDragCurrent(drag));
    return;
  }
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
      if (auto* workspace = self.getComponent())
        workspace->padTransferAnswered(drag, destination, copy, answer);
    });
  });
}

void AppWorkspace::padTransferAnswered(const workspace::Session::PadDrag& drag, int destination, bool copy,
                                       int answer) {
  interactionOpen = false;
  refreshControls(true);
  if (answer != 1 && answer != 2) {
    resumeEditing(kitSession.padDragCurrent(drag));
    return;
  }
  const auto policy =
      answer == 1 ? domain::SampleReplacementEditPolicy::keepEdit : domain::SampleReplacementEditPolicy::resetEdit;
  if (!kitSession.commitPadTransfer(drag, destination, copy, policy)) {
    resumeEditing(true);
    if (projectCommands.refreshProjectTitle)
      projectCommands.refreshProjectTitle();
  }
}

} // namespace sorvane::prototype
