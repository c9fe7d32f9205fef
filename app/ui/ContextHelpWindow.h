#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::ui {

// The one hover-hint window of the root view: tips after the mouse rests,
// switched off by "hoverHints", and kept away from a control the user just
// clicked or scrolled until the mouse leaves it.
class ContextHelpWindow : public juce::TooltipWindow {
public:
  // The properties file that holds "hoverHints" (<config>/Sorvane.settings).
  class Preferences : public juce::DeletedAtShutdown {
  public:
    static Preferences& get();
    juce::PropertiesFile& file() { return properties; }
    bool hoverHints();
    ~Preferences() override;

  private:
    Preferences();
    juce::PropertiesFile properties;
  };

  ContextHelpWindow(juce::Component* parent, int delayMs);

  juce::String getTipFor(juce::Component& component) override;
  juce::Component* dismissedComponent() const { return dismissed.getComponent(); }
  // A window made anew keeps the dismissal of the one before it.
  void dismissFor(juce::Component* component) { dismissed = component; }

  void mouseDown(const juce::MouseEvent& event) override;
  void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
  void mouseExit(const juce::MouseEvent& event) override;

private:
  void dismissFrom(const juce::MouseEvent& event);

  juce::Component::SafePointer<juce::Component> dismissed;
};

} // namespace sorvane::ui
