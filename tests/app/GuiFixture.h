#pragma once

#include "app/ui/AppearanceState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

namespace sorvane::test {

// Writes a PNG of what a test painted to build/snapshots/<name>.png.
void writeSnapshot(const std::string& name, const juce::Image& image);

// Paints a component (and its children) into an image of its own size.
juce::Image paintComponent(juce::Component& component);

// Whether two colours differ by at most `tolerance` in every channel.
bool near(juce::Colour actual, juce::Colour expected, int tolerance = 2);

// Every pixel outside `inside` is fully transparent.
bool clearOutside(const juce::Image& image, juce::Rectangle<int> inside);

// Pumps the message loop for a while.
void pumpMessages(int milliseconds);

// Pumps the message loop until `done` holds or the time is up (a loaded
// machine can take far longer than usual to deliver a message); returns
// whether it held.
bool pumpMessagesUntil(const std::function<bool()>& done, int timeoutMilliseconds = 10000);

// Counts the paints of the part of its parent it lies over.
struct PaintProbe : juce::Component {
  PaintProbe() { setInterceptsMouseClicks(false, false); }
  void paint(juce::Graphics&) override { ++paints; }
  int paints = 0;
};

// Pumps until none of the probes has painted for `quietMilliseconds`: on a
// loaded machine a window's paint can come long after the change that asked
// for it, and must not land among the paints a test counts next. Returns
// whether they went quiet in time.
bool pumpMessagesUntilQuiet(std::initializer_list<const PaintProbe*> probes, int quietMilliseconds = 150,
                            int timeoutMilliseconds = 10000);

// Gives a window on the desktop the keyboard focus and waits until the
// process has it; whether it got it. A menu of its own window closes at once
// while the process has no focus, a bare X server gives none unless asked,
// and test processes sharing the display take it from each other.
bool bringToForeground(juce::Component& window, int timeoutMilliseconds = 3000);

// Gives `control` in `window` the keyboard focus; whether it got it. Keyboard
// focus needs the X focus, which other test processes on the same display may
// hold for a moment.
bool focusOn(juce::Component& window, juce::Component& control);

// Every test starts and ends in Dark, whatever it switched to.
class GuiTest : public ::testing::Test {
protected:
  void SetUp() override { ui::setAppearance(ui::Appearance::Dark); }
  void TearDown() override { ui::setAppearance(ui::Appearance::Dark); }
};

inline const char* appearanceName(ui::Appearance appearance) {
  switch (appearance) {
  case ui::Appearance::Light:
    return "light";
  case ui::Appearance::Retro:
    return "retro";
  case ui::Appearance::Studio:
    return "studio";
  default:
    return "dark";
  }
}

inline constexpr ui::Appearance allAppearances[] = {ui::Appearance::Dark, ui::Appearance::Light, ui::Appearance::Retro,
                                                    ui::Appearance::Studio};

} // namespace sorvane::test
