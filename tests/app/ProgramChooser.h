#pragma once

// JUCE's own file chooser as the program shows it with no desktop dialog on
// the path: a box of JUCE's default size centred inside the main window, so
// the X server sees no window of its own. Tests find it by its frame, a band
// of its background colour down both sides and along the top.

#include <juce_gui_basics/juce_gui_basics.h>

// Before the X11 headers, whose macros clash with its names.
#include <gtest/gtest.h>

#include "tests/app/ProgramProcess.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace sorvane::test {

// Where the chooser lies in a window of `windowArea`.
inline juce::Rectangle<int> chooserArea(juce::Rectangle<int> windowArea) {
  return {windowArea.getCentreX() - 300, windowArea.getCentreY() - 250, 600, 500};
}

// Share of the pixels of `area` that differ between two captures.
inline double changedShare(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area) {
  if (!a.isValid() || !b.isValid() || a.getBounds() != b.getBounds() || area.isEmpty())
    return 1.0;
  int changed = 0;
  for (int y = area.getY(); y < area.getBottom(); ++y)
    for (int x = area.getX(); x < area.getRight(); ++x)
      changed += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
  return static_cast<double>(changed) / area.getWidth() / area.getHeight();
}

// Whether `shot` shows the chooser's frame: its background a few pixels in
// from the left, right and top edges, in one colour throughout.
inline bool showsChooserFrame(const juce::Image& shot) {
  if (!shot.isValid())
    return false;
  const auto box = chooserArea(shot.getBounds());
  if (!shot.getBounds().contains(box))
    return false;
  const auto colour = shot.getPixelAt(box.getX() + 3, box.getY() + 3);
  const auto same = [&](int x, int y) {
    const auto p = shot.getPixelAt(x, y);
    return std::abs(p.getRed() - colour.getRed()) + std::abs(p.getGreen() - colour.getGreen()) +
               std::abs(p.getBlue() - colour.getBlue()) <=
           6;
  };
  // The corner resizer sits at the bottom right.
  for (int y = box.getY() + 3; y < box.getBottom() - 24; ++y)
    if (!same(box.getX() + 3, y) || !same(box.getRight() - 4, y))
      return false;
  for (int x = box.getX() + 3; x < box.getRight() - 3; ++x)
    if (!same(x, box.getY() + 3))
      return false;
  return true;
}

// The window's capture once the chooser shows in it, painted, where
// `before` (the window captured before the chooser was asked for) showed
// something else; an invalid image after `timeoutMs`.
inline juce::Image waitForChooser(ProgramWindow& window, const char* title, const juce::Image& before, int timeoutMs) {
  juce::Image last;
  for (const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
       juce::Time::getMillisecondCounter() < end; juce::Thread::sleep(100)) {
    window.find(title, 1000);
    window.raise();
    auto shot = window.capture();
    const auto box = chooserArea(shot.getBounds()).reduced(8);
    const bool open = showsChooserFrame(shot) && changedShare(before, shot, box) > 0.3;
    // Two captures alike: the chooser has finished painting.
    if (open && last.isValid() && changedShare(last, shot, box) == 0.0)
      return shot;
    last = open ? shot : juce::Image();
  }
  return {};
}

// Whether the chooser has left the window within `timeoutMs`.
inline bool waitForChooserGone(ProgramWindow& window, const char* title, int timeoutMs) {
  int gone = 0;
  for (const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
       juce::Time::getMillisecondCounter() < end; juce::Thread::sleep(100)) {
    window.find(title, 1000);
    window.raise();
    gone = showsChooserFrame(window.capture()) ? 0 : gone + 1;
    if (gone >= 2)
      return true;
  }
  return false;
}

// Runs xdotool with the pointer moved first to a point of the chooser,
// counted from its top left in `window`, and `then` after it; xdotool's exit
// code.
inline int atChooserPoint(ProgramWindow& window, int x, int y, const std::vector<std::string>& then) {
  window.raise();
  const auto box = chooserArea(window.size());
  std::vector<std::string> args{"xdotool",
                                "mousemove",
                                "--window",
                                std::to_string(window.id()),
                                std::to_string(box.getX() + x),
                                std::to_string(box.getY() + y)};
  args.insert(args.end(), then.begin(), then.end());
  return runToEnd(args);
}

} // namespace sorvane::test
