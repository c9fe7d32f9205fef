/*
 * Builds, arranges and opens the modal window in which stems are chosen and rendered.
 * showStemOptions copies the applied selection into the edited one and puts the view's one panel
 * into a new window, while the close button and Escape lead back to closeStemWindow. The panel
 * reads operationRunning again whenever its visibility or parent changes, so a window opened
 * during an operation shows its progress at once.
 */
#include "sampler/view/SamplerViewStemPanel.h"

#include "app/ui/AdaptedColour.h"
#include "app/ui/ThemeColours.h"

namespace sorvane::prototype {

SamplerView::StemPanel::StemPanel(SamplerView& owner) : view(owner) {
  setTitle("Stem separation options");
  for (auto& tile : view.stemTiles)
    addAndMakeVisible(tile);
  for (juce::Component* child : std::initializer_list<juce::Component*>{
           &view.qualityLabel, &view.normalQualityBadge, &view.highQualityBadge, &view.processingStatusLabel,
           &view.stemProcessingLight, &view.stemCancelButton, &view.renderStemsButton})
    addAndMakeVisible(*child);
  // Added hidden; refreshProcessingState decides when the bar shows.
  addChildComponent(view.stemProgress);
  addChildComponent(view.resetMixButton);
  view.processingStatusLabel.setJustificationType(juce::Justification::centredLeft);
  view.stemProgress.setPercentageDisplay(false);
  ui::setThemeColour(view.stemProgress, juce::ProgressBar::backgroundColourId, juce::Colour(0xff303744));
  ui::setThemeColour(view.stemProgress, juce::ProgressBar::foregroundColourId, juce::Colour(0xfff0a83a));
  // Triggers resized(), which places the children added above and already calls
  // stemFailureShown(), so the view must be able to answer by now.
  setSize(panelWidth, panelHeight);
}

void SamplerView::StemPanel::refreshProcessingState() {
  getProperties().set("processing", view.operationRunning);
  view.stemProgress.setVisible(view.operationRunning);
  // Called directly because the size has not changed, yet the height of the status label depends
  // on the view's state.
  resized();
  repaint();
}

void SamplerView::StemPanel::visibilityChanged() {
  refreshProcessingState();
}

void SamplerView::StemPanel::parentHierarchyChanged() {
  refreshProcessingState();
}

void SamplerView::StemPanel::paint(juce::Graphics& g) {
  const int h = getHeight();
  g.fillAll(ui::adaptColourToTheme(juce::Colour(0xff111319)));
  g.setColour(ui::adaptColourToTheme(juce::Colour(0xff1b2029)));
  // At the panel's height of 348 this box spans y 210 to 280, behind the light, status text and
  // progress bar that resized() places.
  g.fillRoundedRectangle(juce::Rectangle<int>(20, h - 138, getWidth() - 40, 70).toFloat(), 8.0f);
}

void SamplerView::StemPanel::resized() {
  const int w = getWidth(), h = getHeight();
  // The 72 pixels are two margins of 20 and four gaps of 8. At a width of 590 each tile gets 518 /
  // 5 = 103, and the 3 left over widen the right margin.
  const int tileWidth = (w - 72) / 5;
  for (int p = 0; p < 5; ++p)
    view.stemTiles[static_cast<std::size_t>(tileOrder[p])].setBounds((tileWidth + 8) * p + 20, 20, tileWidth, 100);
  // The label and both badges together are 302 wide, so at 590 the group starts at 144 and sits
  // centred.
  const int quality = (w - 302) / 2;
  view.qualityLabel.setBounds(quality, 146, 68, 28);
  view.normalQualityBadge.setBounds(quality + 70, 132, 108, 56);
  view.highQualityBadge.setBounds(quality + 182, 132, 120, 56);
  view.stemProcessingLight.setBounds(28, h - 130, 28, 28);
  // The taller label for a failure reaches down over the strip of the progress bar, which is
  // visible only during an operation.
  view.processingStatusLabel.setBounds(64, h - 134, w - 98, view.stemFailureShown() ? 56 : 36);
  view.stemProgress.setBounds(34, h - 94, w - 68, 10);
  view.stemCancelButton.setBounds(w - 250, h - 52, 78, 32);
  view.renderStemsButton.setBounds(w - 160, h - 52, 140, 32);
  view.resetMixButton.setBounds(24, h - 52, 104, 32);
}

SamplerView::StemWindow::StemWindow(SamplerView& owner)
    : ui::ThemedDialogWindow("Separate stems", juce::Colour(0xff111319), true, 1.0f, true), view(&owner) {}

// If the view is gone, nothing else would end the modal state, so the window does it itself.
void SamplerView::StemWindow::closeButtonPressed() {
  if (view != nullptr)
    view->closeStemWindow(true);
  else
    exitModalState(0);
}

bool SamplerView::StemWindow::escapeKeyPressed() {
  closeButtonPressed();
  return true;
}

void SamplerView::showStemOptions() {
  // The window may open during an operation, to follow its progress.
  if (!source || (sourceBusy && !operationRunning))
    return;
  // A window that is still modal just comes forward. One that has left its modal state is deleted
  // first, so that the panel can move into a new window.
  if (auto* open = stemWindow.getComponent()) {
    if (open->isCurrentlyModal(true)) {
      open->toFront(true);
      return;
    }
    stemWindow = nullptr;
    delete open;
  }
  editedStemSolo = appliedStemSolo;
  editedStemMask = appliedStemMask;
  errorPopup.dismiss(true);
  auto* window = new StemWindow(*this);
  window->setUsingNativeTitleBar(true);
  window->setAlwaysOnTop(true);
  window->setResizable(false, false);
  // The panel belongs to the view and is used again by the next window, hence non-owned. Passing
  // true fits the window to the panel, which must happen before the centring below reads its size.
  window->setContentNonOwned(stemPanel.get(), true);
  window->centreAroundComponent(this, window->getWidth(), window->getHeight());
  stemWindow = window;
  window->setVisible(true);
  // The last argument makes JUCE delete the window when its modal state ends, which is why no
  // owner is kept for it.
  window->enterModalState(true, nullptr, true);
  updateControls();
}

} // namespace sorvane::prototype
