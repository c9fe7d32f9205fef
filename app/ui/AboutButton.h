#pragma once

#include "app/ui/ThemedDialogWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace sorvane::ui {

// The product logo in the header. A click opens the modal About dialog. The
// first mouse-down in the button's own window arms a one-shot 15 s timer
// for the automatic update check; opening "Updates..." first cancels it.
class AboutButton : public juce::Button, public juce::Timer {
public:
  static constexpr int automaticUpdateDelayMs = 15000;

  AboutButton();
  ~AboutButton() override;

  void showAbout();
  void timerCallback() override;
  void parentHierarchyChanged() override;
  void paintButton(juce::Graphics&, bool highlighted, bool down) override;

  juce::Image logo;
  std::function<bool()> canOpenAbout;
  std::function<void()> onAboutClosed;

  bool armed() const { return updateArmed; }
  ThemedDialogWindow* aboutWindow() const { return window.get(); }

private:
  class UpdateInteraction : public juce::MouseListener {
  public:
    explicit UpdateInteraction(AboutButton& owner) : button(owner) {}
    void mouseDown(const juce::MouseEvent& event) override;

  private:
    AboutButton& button;
  };

  void updatesRequested();

  std::unique_ptr<ThemedDialogWindow> window;
  UpdateInteraction interaction{*this};
  // The window the interaction listens to: a listener on the desktop would
  // have the desktop ask the X server for the pointer ten times a second.
  juce::Component::SafePointer<juce::Component> listenedWindow;
  bool updateArmed = false;
};

// The program's own logo: an amber pad grid on a dark tile.
juce::Image drawSorvaneLogo(int size);

} // namespace sorvane::ui
