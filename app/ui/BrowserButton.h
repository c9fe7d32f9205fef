#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::ui {

// A small quiet button whose face is one of ten line icons (0 draws a plain
// text button). The mouse's side buttons never press it: X11 does not hand
// them to components at all.
class BrowserButton : public juce::TextButton {
public:
  enum Icon { none = 0, back, forward, up, folder, refresh, close, play, stop, favourite, remove };

  BrowserButton(const juce::String& text, int icon);

  int getIcon() const { return icon; }
  // The icon's side in pixels for the current size; 0 draws no icon.
  int iconSize() const;

  // The icon's stroked and filled parts in its 24 x 24 design box.
  static void buildIcon(int icon, bool toggledOn, juce::Path& lines, juce::Path& fills);

  void paintButton(juce::Graphics&, bool highlighted, bool down) override;

private:
  int icon;
};

} // namespace sorvane::ui
