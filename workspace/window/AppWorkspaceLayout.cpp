/*
 * Lays out the window's controls for its current size and the active page's shape. resized first
 * shows or hides controls by that shape, then works down the window: header, kit row, content and
 * footer. Within a row each cut shrinks the rectangle that the next cut starts from, so the order
 * of the calls is the order of the controls. The content areas are also kept in members such as
 * contentBounds and padGridArea.
 */
#include "workspace/window/AppWorkspace.h"

#include <algorithm>

namespace sorvane::prototype {
namespace {

using Rect = juce::Rectangle<int>;

// Takes up to `width` from the left (or right) of a row, never more than is left.
Rect takeLeft(Rect& row, int width) {
  // With 50 px left, a request for 80 gives 50 and leaves the row empty; a negative request gives
  // an empty rectangle. std::clamp needs its upper bound to be at least 0, so a row must not come
  // in with a negative width.
  return row.removeFromLeft(std::clamp(width, 0, row.getWidth()));
}
Rect takeRight(Rect& row, int width) {
  return row.removeFromRight(std::clamp(width, 0, row.getWidth()));
}
Rect takeTop(Rect& area, int height) {
  return area.removeFromTop(std::clamp(height, 0, area.getHeight()));
}
Rect takeBottom(Rect& area, int height) {
  return area.removeFromBottom(std::clamp(height, 0, area.getHeight()));
}

} // namespace

void AppWorkspace::resized() {
  const int W = getWidth();
  const int H = getHeight();
  const bool narrow = W < narrowWidth;
  const auto shape = pages.active().layout();

  padFocusButton.setVisible(shape.padEditor);
  clearPadButton.setVisible(shape.clearPadButton && shape.padGrid);
  padGrid.setVisible(shape.padGrid);
  for (auto* component : std::initializer_list<juce::Component*>{&kitLabel, &kitChooser, &mixerButton})
    component->setVisible(shape.kitRow);
  for (auto* component :
       std::initializer_list<juce::Component*>{&selectAllButton, &selectedPadActionsButton, &padActionsButton})
    component->setVisible(shape.padGrid);
  for (auto* component : std::initializer_list<juce::Component*>{&masterLabel, &masterSlider, &warmSwitch, &outputMeter,
                                                                 &stopAllButton, &processingLight})
    component->setVisible(shape.masterControls);
  header.showAudioReadout(shape.masterControls);
  pages.showAttached();

  // Completion notice: centred at the top of a bottom band.
  {
    auto inner = getLocalBounds().reduced(20);
    const auto band = takeBottom(inner, 120);
    const int width = std::max(0, std::min(W - 40, 720));
    auto notice = Rect(0, 0, width, 64).withCentre(band.getCentre());
    // In a window 800 px high the band runs from y 660 to 780 and the notice sits at 660. A band
    // shorter than the 64 px notice has the notice centred on it instead, so it overlaps both
    // edges equally.
    notice.setY(band.getHeight() < 64 ? band.getCentreY() - 32 : band.getY());
    completionNoticeBounds = notice;
    operationReceipt.setBounds(notice);
  }

  // Header: the bar spans the window, the window's buttons in its row.
  const int headerHeight = std::max(0, std::min(H - 24, 44));
  // The usual 44 px row gives a 56 px bar. In a very low window the row shrinks but the bar keeps
  // at least 50 px.
  header.setBounds(0, 0, W, std::max(12 + headerHeight, 50));
  auto row = header.layOut(headerHeight, narrow);
  const int C = narrow ? 28 : 32;
  const int E = narrow ? 4 : 8;
  // Cutting from the right places the buttons in reverse: redo ends up outermost, then undo, then
  // the view buttons from Controller back to Play. The project controls get what is left.
  takeRight(row, E);
  redoButton.setBounds(takeRight(row, C).withSizeKeepingCentre(C, C));
  takeRight(row, 4);
  undoButton.setBounds(takeRight(row, C).withSizeKeepingCentre(C, C));
  takeRight(row, E);
  auto& controllerButton = viewButton(static_cast<int>(WorkspaceView::Controller));
  // A hidden Controller button takes no width, so the other view buttons move right into its
  // place.
  controllerButton.setBounds(controllerButton.isVisible() ? takeRight(row, narrow ? 78 : 88) : Rect());
  viewButton(static_cast<int>(WorkspaceView::Sampler)).setBounds(takeRight(row, narrow ? 70 : 76));
  viewButton(static_cast<int>(WorkspaceView::Browse)).setBounds(takeRight(row, narrow ? 62 : 68));
  viewButton(static_cast<int>(WorkspaceView::Edit)).setBounds(takeRight(row, 50));
  viewButton(static_cast<int>(WorkspaceView::Play)).setBounds(takeRight(row, 50));
  takeRight(row, E);
  header.placeProjectControls(row, narrow, E);

  int top = 12 + headerHeight;
  // KIT row, on every page but the Sampler's.
  if (shape.kitRow) {
    top += 12;
    auto kitRow = Rect(20, top, std::max(0, W - 40), std::max(0, std::min(38, H - top)));
    padGrid.banks().setBounds(takeRight(kitRow, ui::BankSelector::fullWidth));
    takeRight(kitRow, 16);
    kitLabel.setBounds(takeLeft(kitRow, 30));
    kitChooser.setBounds(takeLeft(kitRow, 220));
    takeLeft(kitRow, 12);
    if (shape.loadSampleButton) {
      loadSampleButton.setBounds(takeLeft(kitRow, 112));
      takeLeft(kitRow, 8);
    }
    mixerButton.setBounds(takeLeft(kitRow, 132));
    if (shape.loadSampleButton) {
      takeLeft(kitRow, 8);
      exportWavsButton.setBounds(takeLeft(kitRow, 132));
    }
    top = kitRow.getBottom();
  } else
    // Level with the top row of the page under it.
    padGrid.banks().setBounds(Rect(20, top + 20, std::max(0, W - 40), std::max(0, std::min(38, H - top - 20)))
                                  .removeFromRight(ui::BankSelector::fullWidth));
  if (!shape.loadSampleButton) {
    loadSampleButton.setBounds({});
    exportWavsButton.setBounds({});
  }
  // Hidden, not only empty, so no focus walk or screen reader meets them.
  loadSampleButton.setVisible(shape.kitRow && shape.loadSampleButton);
  exportWavsButton.setVisible(shape.kitRow && shape.loadSampleButton);

  // Content and footer.
  top += 8;
  // The status line's visibility changes the footer and content heights, so showing or hiding it
  // needs a new layout. With H 800 and top 114, the content is 634 px high without it and 610 px
  // with it.
  const bool statusShown = statusLabel.isVisible();
  const int footerHeight = statusShown ? 76 : 52;
  const int T = std::max(0, W - 40);
  const int K = std::max(0, H - footerHeight - top);
  contentBounds = Rect(20, top, T, K);
  auto content = contentBounds;

  // With T 1200 the pads get 582 px and the Edit view the right-hand 600, which leaves a gap of
  // 18. An odd T gives its spare pixel to the pad side.
  editViewArea = shape.padGrid ? content.withTrimmedLeft(T - T / 2) : Rect();
  auto padSide = shape.fullPadGrid ? content : content.withWidth(std::max(0, T - T / 2 - 18));
  padPlaybackEditorArea = {};
  if (shape.padEditor) {
    // The editor is cut from the bottom before the toolbar and grid are placed, so the grid gets
    // only the height between them.
    padPlaybackEditorArea = takeBottom(padSide, H < 800 ? 144 : 168);
    takeBottom(padSide, 8);
  }
  if (padPlayback != nullptr) {
    padPlayback->editor().setBounds(padPlaybackEditorArea);
    padPlayback->editor().setEditorVisible(shape.padEditor);
  }

  if (auto* pageComponent = pages.active().component())
    pageComponent->setBounds(content);
  if (!shape.padGrid) {
    padGridArea = content;
    if (auto* shown = pages.attached(pages.activeView()))
      shown->setBounds(content);
    // The bank selector sits in the place the page keeps for it.
    if (const auto area = pages.active().bankSelectorArea(); area && !shape.kitRow) {
      // Replaces the bounds set before the content was placed. toFront(false) raises the selector
      // above the page without taking the keyboard focus.
      padGrid.banks().setBounds(*area);
      padGrid.banks().toFront(false);
    }
  } else {
    if (auto* shown = pages.attached(pages.activeView()))
      shown->setBounds(editViewArea);
    auto toolbar = takeTop(padSide, 30);
    if (shape.padEditor) {
      // Beside the pad editor this button lies over the top right corner of the Edit view, 10 px
      // in from both edges. The intersection keeps it inside a window too small to hold it there.
      padActionsButton.setBounds(
          Rect(editViewArea.getRight() - 10 - 34, editViewArea.getY() + 10, 34, 30).getIntersection(getLocalBounds()));
      padFocusButton.setBounds(takeRight(toolbar, 80));
      takeRight(toolbar, 4);
    } else {
      padActionsButton.setBounds(takeRight(toolbar, 34));
      takeRight(toolbar, 8);
    }
    selectAllButton.setBounds(takeLeft(toolbar, 100));
    takeLeft(toolbar, 4);
    clearPadButton.setBounds(takeLeft(toolbar, 110));
    takeLeft(toolbar, 4);
    // Takes whatever the fixed-width buttons left, so it is the first in this toolbar to shrink
    // when space runs out.
    selectedPadActionsButton.setBounds(toolbar);
    takeTop(padSide, 8);

    padGridArea = padSide;
    padGrid.setRowGap(shape.padEditor && H < 800 ? 6 : 10);
    padGrid.setBounds(padSide);
  }

  // Footer row and status line.
  auto footer = Rect(20, top + K + 14, T, 32);
  header.audioReadout().setBounds(takeRight(footer, 220));
  takeRight(footer, 8);
  processingLight.setBounds(takeRight(footer, 28));
  takeRight(footer, 10);
  masterLabel.setBounds(takeLeft(footer, 62));
  masterSlider.setBounds(takeLeft(footer, W < 1000 ? 174 : 210));
  takeLeft(footer, 12);
  warmSwitch.setBounds(takeLeft(footer, 104));
  takeLeft(footer, 18);
  stopAllButton.setBounds(takeRight(footer, 90));
  takeRight(footer, 16);
  // The meter comes last and is centred in the gap between the two sides, with at least 12 px free
  // on each. With W 1240 the gap is 422 px and the meter reaches its limit of 320; with W 1000 the
  // gap is 182 and the meter gets 158.
  const int meterWidth = std::max(0, std::min(footer.getWidth() - 24, 320));
  outputMeter.setBounds(footer.withSizeKeepingCentre(meterWidth, std::min(24, footer.getHeight())));
  statusLabel.setBounds(statusShown ? Rect(20, footer.getBottom() + 6, T, std::max(0, H - footer.getBottom() - 6))
                                    : Rect());
}

} // namespace sorvane::prototype
