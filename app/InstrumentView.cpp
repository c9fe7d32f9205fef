#include "app/InstrumentView.h"

#include "app/ui/AboutButton.h"
#include "app/ui/AppearanceState.h"
#include "app/ui/PreferenceFiles.h"

namespace sorvane::ui {

InstrumentView::InstrumentView(bool startAudioOutput, const juce::File& browserLibraryFile,
                               const juce::File& controllerProfileFile, const juce::File& startupPreferenceFile)
    : appWorkspace(std::make_unique<prototype::AppWorkspace>(startAudioOutput, browserLibraryFile, drawSorvaneLogo(256),
                                                             nullptr)),
      contextHelp(this, 850), commandLine(std::make_unique<prototype::CommandLineDelivery>(
                                  *appWorkspace, startAudioOutput, prototype::CommandLineDelivery::Timing{})) {
  // The controller page joins the view with its own operations.
  juce::ignoreUnused(controllerProfileFile);
  addAndMakeVisible(*appWorkspace);
  setLookAndFeel(&lookAndFeel);
  if (!readAlwaysStartEmpty(startupPreferenceFile))
    appWorkspace->loadFactoryKit(0);
  setSize(defaultWidth, defaultHeight);
}

InstrumentView::~InstrumentView() {
  commandLine.reset();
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
  commandLine->submit(request);
}

} // namespace sorvane::ui
