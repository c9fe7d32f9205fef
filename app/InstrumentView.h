#pragma once

#include "app/CommandLine.h"
#include "app/ui/ContextHelpWindow.h"
#include "app/ui/ErrorPopup.h"
#include "app/ui/SorvaneLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::ui {

// The root view of the main window: it owns the look and feel of the whole
// view tree and the hover-hint window. The workspace fills it once it exists.
class InstrumentView : public juce::Component {
public:
  static constexpr int defaultWidth = 1060;
  static constexpr int defaultHeight = 800;

  InstrumentView();
  ~InstrumentView() override;

  void paint(juce::Graphics&) override;

  // Files from the command line, this launch's or a later one's.
  void openFromCommandLine(const prototype::CommandLineRequest& request);

  // A refusal or failure, shown as the error popup over the window.
  void showStatusError(const juce::String& text);

  ErrorPopup& statusErrorPopup() { return errorPopup; }

private:
  SorvaneLookAndFeel lookAndFeel;
  ContextHelpWindow contextHelp;
  ErrorPopup errorPopup;
};

} // namespace sorvane::ui
