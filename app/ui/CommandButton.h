#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::ui {

// An icon button of the header and the controller page, optionally with a
// label; the stop button can flash when everything was stopped.
class CommandButton : public juce::TextButton, public juce::Timer {
public:
  static constexpr double flashMs = 900.0;

  // Icons: 0 stop, 1 help, 2 gear, 3 reload, 4 more, 5 expand/collapse, 6 plus.
  CommandButton(int icon, const juce::String& name, const juce::String& label = {});

  void flash();
  void timerCallback() override;
  void paintButton(juce::Graphics&, bool highlighted, bool down) override;

  int icon;
  juce::String label;
  // Millisecond-counter time of the last flash; long past at first.
  double lastFlashMs = -flashMs;
};

// The undo (kind 0) and redo (kind 1) arrows.
class HistoryButton : public juce::TextButton {
public:
  explicit HistoryButton(int kind);
  void paintButton(juce::Graphics&, bool highlighted, bool down) override;

  int kind;
};

// The project name in the header; a trailing "*" stays visible however the
// name is shortened.
class ProjectNameButton : public juce::Button {
public:
  ProjectNameButton();
  void paintButton(juce::Graphics&, bool highlighted, bool down) override;
};

// The sampler's action buttons: 0 load, 1 cues, 2 stems, 3 tempo and key.
class SamplerActionButton : public juce::TextButton {
public:
  using juce::TextButton::TextButton;
  void paintButton(juce::Graphics&, bool highlighted, bool down) override;

  int kind = 0;
  // Drawn as the suggested next step.
  bool emphasised = false;
};

// The hardware-style toggle of the warm master soft clipper.
class WarmClipperSwitch : public juce::ToggleButton {
public:
  WarmClipperSwitch();
  void paintButton(juce::Graphics&, bool highlighted, bool down) override;
};

// The paths in their 24-unit design boxes, for the drawing and its tests.
juce::Path commandIconOutline(int icon, bool toggled);
juce::Path commandIconFill(int icon);
juce::Path historyArrow(int kind);

} // namespace sorvane::ui
