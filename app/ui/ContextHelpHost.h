#pragma once

#include "app/ui/ContextHelpWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace sorvane::ui {

// The hover-hint window of a root view, made when the mouse moves over the
// view and let go once the mouse has rested a while with no tip showing.
// JUCE's tip window asks the X server where the mouse is eight times a second
// for as long as it exists, so a window at rest under a still mouse kept the
// program awake for nothing. The window let go hands its dismissal to the
// next one. Message thread only.
class ContextHelpHost : private juce::MouseListener, private juce::Timer {
public:
  ContextHelpHost(juce::Component& root, int delayMs);
  ~ContextHelpHost() override;

  // The window while there is one.
  ContextHelpWindow* window() const { return help.get(); }

private:
  enum class Event { other, down, wheel, exit };

  void mouseEnter(const juce::MouseEvent& e) override { wake(e, Event::other); }
  void mouseMove(const juce::MouseEvent& e) override { wake(e, Event::other); }
  void mouseDrag(const juce::MouseEvent& e) override { wake(e, Event::other); }
  void mouseUp(const juce::MouseEvent& e) override { wake(e, Event::other); }
  void mouseDown(const juce::MouseEvent& e) override { wake(e, Event::down); }
  void mouseExit(const juce::MouseEvent& e) override { wake(e, Event::exit); }
  void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails&) override { wake(e, Event::wheel); }
  void timerCallback() override;

  void wake(const juce::MouseEvent& e, Event event);

  juce::Component& root;
  const int delayMs;
  std::unique_ptr<ContextHelpWindow> help;
  juce::Component::SafePointer<juce::Component> dismissed;
  juce::uint32 lastEventMs = 0;
};

} // namespace sorvane::ui
