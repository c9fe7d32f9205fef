#pragma once

#include "app/InstrumentView.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::prototype {

class MainWindow : public juce::DocumentWindow {
public:
  static constexpr const char* title = "Sorvane 3.7.1";

  MainWindow();

  // Asks the application to quit, which may ask about unsaved work first.
  void closeButtonPressed() override;
  // The window hands its keyboard focus on to the workspace, which takes the
  // pad keys; left with the window, they would reach nothing.
  void focusGained(FocusChangeType cause) override;

  ui::InstrumentView* instrumentView() const { return view; }

private:
  ui::InstrumentView* view = nullptr;
};

} // namespace sorvane::prototype
