#include "app/InstrumentView.h"

#include "app/ui/AppearanceState.h"

namespace sorvane::ui {

InstrumentView::InstrumentView() : contextHelp(this, 850) {
  setLookAndFeel(&lookAndFeel);
  setSize(defaultWidth, defaultHeight);
}

InstrumentView::~InstrumentView() {
  errorPopup.dismiss(false);
  setLookAndFeel(nullptr);
}

void InstrumentView::paint(juce::Graphics& g) {
  g.fillAll(currentAppearanceColour(juce::Colour(0xff111319)));
}

void InstrumentView::showStatusError(const juce::String& text) {
  errorPopup.show(this, "Couldn't complete this action", text);
}

void InstrumentView::openFromCommandLine(const prototype::CommandLineRequest& request) {
  using Kind = prototype::CommandLineRequest::Kind;
  if (request.kind == Kind::none)
    return;
  // Projects and pads belong to the workspace, which this window does not
  // hold yet: the files are named in the log and refused in the window.
  const bool project = request.kind == Kind::openProject;
  juce::Logger::writeToLog((project ? "Open project: " : "Load sounds: ") + request.files.joinIntoString("\n"));
  showStatusError(project ? juce::String("Could not open project: this version cannot open projects yet.")
                          : juce::String("Could not load sounds: this version cannot load sounds onto pads yet."));
}

} // namespace sorvane::ui
