/*
 * Divides the view into a header, a tab row and one of three pages, and decides which controls
 * each page shows. One remaining rectangle is cut down from the top as rows are placed, so the
 * order of the cuts is the order on screen. The equalizer and effects pages return early, while
 * the Edit page goes on to the toolbar, waveform lanes and knob row. Mouse handling tests against
 * the areas stored here, so a page without a lane has to leave that area empty. Waveforms are
 * refreshed last, once the areas are final.
 */
#include "edit/view/EditView.h"
#include "edit/view/SampleEqualizerPanel.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {
namespace {

// Takes up to `size` pixels from the top of `area`, never more than is left.
juce::Rectangle<int> takeTop(juce::Rectangle<int>& area, int size) {
  return area.removeFromTop(std::clamp(size, 0, area.getHeight()));
}

juce::Rectangle<int> takeLeft(juce::Rectangle<int>& area, int size) {
  return area.removeFromLeft(std::clamp(size, 0, area.getWidth()));
}

juce::Rectangle<int> takeRight(juce::Rectangle<int>& area, int size) {
  return area.removeFromRight(std::clamp(size, 0, area.getWidth()));
}

} // namespace

void EditView::resized() {
  const auto bounds = getLocalBounds();
  auto rest = bounds.reduced(10);
  rest.setSize(std::max(bounds.getWidth() - 20, 0), std::max(bounds.getHeight() - 20, 0));
  const int W = rest.getWidth();

  // Header.
  auto header = takeTop(rest, 30);
  // Keeps 40 pixels free at the right end of the header: at W = 300 the room is 260 wide. Below 40
  // pixels nothing is reserved.
  auto room = W < 40 ? header : header.withTrimmedRight(std::min(W, 34) + 6);
  const auto cell = takeLeft(room, 28);
  identityButton.setBounds(cell.withSizeKeepingCentre(26, 26));
  identityBounds = identityButton.getBounds();
  takeLeft(room, 7);
  if (sound != nullptr) {
    // The format text claims its width plus 24 pixels before the title is placed, so a narrow
    // header shortens the title first.
    const int textWidth =
        static_cast<int>(std::ceil(audioFormatLabel.getFont().getStringWidthFloat(audioFormatLabel.getText())));
    audioFormatLabel.setBounds(takeRight(room, std::min(room.getWidth(), textWidth + 24)));
    takeRight(room, 12);
  } else {
    audioFormatLabel.setBounds({});
  }
  titleLabel.setBounds(room);

  if (loadingLabel.isVisible())
    loadingLabel.setBounds(takeTop(rest, 20));

  // Tabs and auditions.
  takeTop(rest, 4);
  const auto tabRow = takeTop(rest, 26);
  auto buttons = tabRow.withTrimmedTop(std::min(1, tabRow.getHeight()));
  buttons.setHeight(std::max(tabRow.getHeight() - 2, 0));
  originalButton.setBounds(takeLeft(buttons, 76));
  takeLeft(buttons, 4);
  editedButton.setBounds(takeLeft(buttons, 68));
  // The 180 pixels split into 72 and 48, which leaves 60 for the effects tab.
  auto tabs = takeRight(buttons, 180);
  tabStrip = tabs.withY(tabRow.getY()).withHeight(tabRow.getHeight());
  editTab.setBounds(takeLeft(tabs, 72));
  equalizerTab.setBounds(takeLeft(tabs, 48));
  effectsTab.setBounds(tabs);
  const auto tabRowFree = buttons; // between the Edited button and the tabs

  if (statusLabel.isVisible())
    statusLabel.setBounds(takeTop(rest, 22));

  // Which controls each page shows.
  const bool editPage = !effectsShown && !equalizerShown;
  // Controls lent to another strip keep the visibility that strip gives them.
  const auto showHere = [this](juce::Component& control, bool shown) {
    if (control.getParentComponent() == this)
      control.setVisible(shown);
  };
  for (int i = 0; i < numericFieldCount; ++i) {
    showHere(parameterLabels[i], editPage);
    showHere(parameterFields[i], editPage);
    // The Pitch knob stays hidden because it gets the same rectangle as the Pitch field further
    // down.
    showHere(parameterKnobs[i], editPage && i != Pitch);
  }
  for (auto* control :
       std::initializer_list<juce::Component*>{&reverseToggle, &normalizeToggle, &resetButton, &tempoButton})
    control->setVisible(editPage);
  for (auto& button : viewButtons)
    button.setVisible(editPage);
  for (auto& button : unitButtons)
    button.setVisible(editPage);
  collapseButton.setVisible(effectsShown && !waveformCollapsed);
  panelViewport.setVisible(effectsShown);
  if (equalizerPanel != nullptr && equalizerWindow == nullptr)
    equalizerPanel->setVisible(equalizerShown);
  updatingLabel.setVisible(sound != nullptr && soundUpdating && !equalizerShown);
  rulerArea = {};

  if (equalizerShown) {
    // An empty rectangle contains no point, so clicks on this page can't start a pan, a marker
    // drag or an audition.
    pitchDisplayArea = sourceArea = editedArea = {};
    updatingLabel.setBounds({});
    toolbarLine = {};
    if (equalizerPanel != nullptr && equalizerWindow == nullptr) {
      takeTop(rest, 7);
      equalizerPanel->setBounds(rest);
      equalizerPanel->setVisible(true);
    }
    refreshWaveforms();
    return;
  }

  if (effectsShown) {
    takeTop(rest, 5);
    sourceArea = {};
    pitchDisplayArea = {};
    toolbarLine = {};
    juce::Rectangle<int> strip;
    if (!waveformCollapsed) {
      // A fifth of the remaining height, held between 76 and 100: 450 pixels give 90.
      editedArea = takeTop(rest, std::clamp(rest.getHeight() / 5, 76, 100));
      const auto inner = editedArea.reduced(4).withSize(std::max(editedArea.getWidth() - 8, 0),
                                                        std::max(editedArea.getHeight() - 8, 0));
      strip = inner.withHeight(std::min(inner.getHeight(), 24));
    } else {
      editedArea = {};
      // When collapsed, the strip moves into the unused part of the tab row and costs the panel no
      // height.
      strip = tabRowFree.withY(buttons.getY()).withHeight(24);
    }
    collapseButton.setBounds(takeRight(strip, 24));
    updatingLabel.setBounds(strip);
    takeTop(rest, 8);
    effectsPanelArea = rest;
    panelViewport.setBounds(effectsPanelArea);
    if (auto* panel = panelViewport.getViewedComponent()) {
      // Room for the scroll bar is taken off first, so the panel is never wider than the visible
      // part. Its height then depends on this width.
      const int width = std::max(panelViewport.getWidth() - panelViewport.getScrollBarThickness(), 1);
      panel->setSize(width, effectsPanelHeight(width));
    }
    refreshWaveforms();
    return;
  }

  // The Edit page: toolbar, lanes and knob row.
  const int g = std::min(rest.getHeight(), 28);
  auto toolbar = takeTop(rest, 28);
  toolbarLine = toolbar.withHeight(1);
  auto toolButtons = toolbar.withTrimmedTop(std::min(4, toolbar.getHeight())).withHeight(std::max(g - 6, 0));
  // Buttons are placed from the right edge inwards, so index 5 ends up rightmost. The 10 pixel
  // gaps split them into the pairs 0 and 1, 2 and 3, 4 and 5.
  const std::array<int, 6> order{5, 4, 3, 2, 1, 0};
  const std::array<int, 6> gapsAfter{2, 10, 2, 10, 2, 2};
  for (std::size_t i = 0; i < order.size(); ++i) {
    viewButtons[static_cast<std::size_t>(order[i])].setBounds(takeRight(toolButtons, 24));
    takeRight(toolButtons, gapsAfter[i]);
  }
  unitButtons[0].setBounds(takeLeft(toolButtons, 30));
  unitButtons[1].setBounds(takeLeft(toolButtons, 24));
  unitButtons[2].setBounds(takeLeft(toolButtons, 48));

  // The knob row is 104 pixels high up to a view height of 430, then gains one pixel for each 8
  // more until it reaches 120 at 558.
  const int k = std::min(std::clamp(104 + (bounds.getHeight() - 430) / 8, 104, 120), rest.getHeight());
  auto knobRow = rest.removeFromBottom(k);
  // The Gain knob can be lent to another strip. Its column is then dropped and the remaining
  // columns share the width.
  const bool gainShown = parameterKnobs[Gain].getParentComponent() == this;
  std::vector<int> columns{TrimStart, TrimEnd, FadeIn, FadeOut};
  if (gainShown)
    columns.push_back(Gain);
  columns.push_back(Stretch);
  columns.push_back(StartShift);
  if (!gainShown) {
    showHere(parameterLabels[Gain], false);
    showHere(parameterFields[Gain], false);
  }
  const int count = static_cast<int>(columns.size());
  // Two column widths are left over for the pitch group: W = 630 with 7 columns gives 70 each and
  // leaves 140.
  const int w = W / (count + 2);
  // Labels and fields take their height before the knobs, and 28 pixels stay reserved for the
  // bottom row. At k = 104 that is 16 for the label, 20 for the field and 40 for the knob.
  const int c = std::max(std::min(k - 28, 16), 0);
  const int f = std::max(std::min(k - c - 28, 20), 0);
  const int knobHeight = std::max(k - c - 28 - f, 0);
  const int top = knobRow.getY();
  for (int column = 0; column < count; ++column) {
    const int index = columns[static_cast<std::size_t>(column)];
    const int x = knobRow.getX() + column * w;
    auto& label = parameterLabels[index];
    label.setFont(juce::Font(index == StartShift && w < 60 ? 9.5f : w > 53 ? 12.0f : 10.5f));
    label.setBounds(k <= 28 ? juce::Rectangle<int>() : juce::Rectangle<int>(x + 2, top, std::max(w - 4, 0), c));
    parameterKnobs[index].setBounds(x, top + c, w, knobHeight);
    // The field stays 20 pixels high even when its band f is smaller, and the last term centres it
    // on that band: f = 10 moves it up by 5.
    parameterFields[index].setBounds(x + 2, top + k - 28 - f + (f - 20) / 2, std::max(w - 4, 0), 20);
  }
  const int restWidth = W - count * w;
  const int p = std::min(restWidth, 94);
  // Centres the pitch group in what the columns leave, including the pixels lost by the integer
  // division: 140 left with p = 94 gives a margin of 23.
  const int groupX = knobRow.getX() + count * w + (restWidth - p) / 2;
  parameterLabels[FinePitch].setBounds(groupX, top, p, c);
  pitchDisplayArea = {groupX, top + c, p, knobHeight};
  const int r = std::min(p / 2, 44);
  parameterKnobs[FinePitch].setBounds(pitchDisplayArea.withWidth(r));
  const auto semitones =
      pitchDisplayArea.withTrimmedLeft(r).withSizeKeepingCentre(std::max(p - r, 0), std::min(30, knobHeight));
  parameterFields[Pitch].setBounds(semitones);
  parameterKnobs[Pitch].setBounds(semitones);
  parameterFields[FinePitch].setBounds(groupX + 2, pitchDisplayArea.getBottom(), std::max(r - 4, 0), f);
  parameterLabels[Pitch].setBounds(groupX + r, pitchDisplayArea.getBottom(), p - r, f);

  auto bottom = knobRow.withTrimmedTop(std::max(k - 24, 0));
  resetButton.setBounds(takeRight(bottom, 24));
  reverseToggle.setBounds(takeLeft(bottom, 78));
  takeLeft(bottom, 6);
  normalizeToggle.setBounds(takeLeft(bottom, 96));
  takeLeft(bottom, 6);
  tempoButton.setBounds(takeLeft(bottom, 78));

  rest.removeFromBottom(std::min(rest.getHeight(), 4));
  const int Y = rest.getHeight();
  // The 39 pixels are the ruler (17) plus the updating row (22). With Y = 339 the edited lane gets
  // 28 percent of 300, which is 84, and the source lane 216. In a low view the source height turns
  // negative, which takeTop treats as zero.
  const int e = std::max((Y - 39) * 28 / 100, 50);
  sourceArea = takeTop(rest, std::min(Y, Y - 39 - e));
  rulerArea = takeTop(rest, 17);
  updatingLabel.setBounds(takeTop(rest, 22));
  editedArea = rest;
  refreshWaveforms();
}

} // namespace sorvane::prototype
