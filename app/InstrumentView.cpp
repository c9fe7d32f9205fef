#include "app/InstrumentView.h"

#include "app/ui/AboutButton.h"
#include "app/ui/AppearanceState.h"

namespace sorvane::ui {

InstrumentView::InstrumentView(bool startAudioOutput, const juce::File& browserLibraryFile,
                               const juce::File& controllerProfileFile, const juce::File& startupPreferenceFile)
    : appWorkspace(std::make_unique<prototype::AppWorkspace>(startAudioOutput, browserLibraryFile, drawSorvaneLogo(256),
                                                             nullptr)),
      contextHelp(this, 850) {
  // The controller page and the factory kit join the view with their own
  // operations; until then the view starts with the empty kit.
  juce::ignoreUnused(controllerProfileFile, startupPreferenceFile);
  addAndMakeVisible(*appWorkspace);
  setLookAndFeel(&lookAndFeel);
  setSize(defaultWidth, defaultHeight);
}

InstrumentView::~InstrumentView() {
  appWorkspace->onPadLoadedChanged = nullptr;
  setLookAndFeel(nullptr);
}

void InstrumentView::paint(juce::Graphics& g) {
  g.fillAll(currentAppearanceColour(juce::Colour(0xff111319)));
}

void InstrumentView::resized() {
  appWorkspace->setBounds(getLocalBounds());
}

void InstrumentView::openFromCommandLine(const prototype::CommandLineRequest& request) {
  using Kind = prototype::CommandLineRequest::Kind;
  if (request.kind == Kind::none)
    return;
  juce::Logger::writeToLog((request.kind == Kind::openProject ? "Open project: " : "Load sounds: ") +
                           request.files.joinIntoString("\n"));
  auto& workspace = *appWorkspace;
  if (request.kind == Kind::openProject) {
    // Projects open through the workspace's project commands once they exist.
    workspace.setStatus("Could not open project: this version cannot open projects yet.", true);
    return;
  }
  workspace.loadSoundsOntoPads(request.files, -1);
}

} // namespace sorvane::ui
