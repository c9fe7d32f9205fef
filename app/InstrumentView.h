#pragma once

#include "app/CommandLine.h"
#include "app/CommandLineDelivery.h"
#include "app/ui/ContextHelpHost.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "controller/view/ControllerView.h"
#include "workspace/window/AppWorkspace.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::ui {

// The root view of the main window: it owns the look and feel of the whole
// view tree, the workspace that fills it, the Controller page and the
// hover-hint window.
class InstrumentView : public juce::Component {
public:
  static constexpr int defaultWidth = 1060;
  static constexpr int defaultHeight = 800;

  // Empty files mean their default locations.
  InstrumentView(bool startAudioOutput, const juce::File& browserLibraryFile, const juce::File& controllerProfileFile,
                 const juce::File& startupPreferenceFile);
  ~InstrumentView() override;

  void paint(juce::Graphics&) override;
  void resized() override;

  // Files from the command line, this launch's or a later one's; they wait
  // for the audio output to be ready.
  void openFromCommandLine(const prototype::CommandLineRequest& request);
  bool commandLinePending() const { return commandLine->hasPending(); }

  prototype::AppWorkspace& workspace() { return *appWorkspace; }
  prototype::ControllerView& controllerView() { return *controller; }

private:
  void wireControllerView();

  SorvaneLookAndFeel lookAndFeel;
  std::unique_ptr<prototype::AppWorkspace> appWorkspace;
  std::unique_ptr<prototype::ControllerView> controller;
  ContextHelpHost contextHelp;
  std::unique_ptr<prototype::CommandLineDelivery> commandLine;
};

} // namespace sorvane::ui
