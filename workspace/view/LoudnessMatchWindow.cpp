/*
 * Wraps the Mixer content in a themed always-on-top dialog, sizing the limits from the content
 * plus its border.
 */
#include "workspace/view/LoudnessMatchWindow.h"

namespace sorvane::prototype {

LoudnessMatchWindow::LoudnessMatchWindow(std::unique_ptr<KitLoudnessMatchPreview> content, float desktopScale,
                                         std::optional<juce::Rectangle<int>> area)
    : ui::ThemedDialogWindow("Mixer", juce::Colour(0xff11151b), true, desktopScale, true), mixer(content.get()) {
  setUsingNativeTitleBar(true);
  setAlwaysOnTop(true);
  setResizable(true, false);
  setContentOwned(content.release(), true);
  const auto border = getContentComponentBorder();
  const int extraWidth = border.getLeftAndRight();
  const int extraHeight = border.getTopAndBottom();
  setResizeLimits(800 + extraWidth, 600 + extraHeight, 1600 + extraWidth, 1000 + extraHeight);
  if (area) {
    const auto room = area->reduced(48);
    setSize(juce::jmin(getWidth(), room.getWidth()), juce::jmin(getHeight(), room.getHeight()));
  }
  hints = std::make_unique<ui::ContextHelpWindow>(this, 850);
}

LoudnessMatchWindow::~LoudnessMatchWindow() {
  // The hint window was built with a pointer to this window, so it goes first. Clearing then
  // deletes the owned content, after which `mixer` must not be used.
  hints.reset();
  clearContentComponent();
}

} // namespace sorvane::prototype
