#include "app/MainWindow.h"

#include "app/ui/PreferenceFiles.h"

namespace sorvane::prototype {

MainWindow::MainWindow()
    : juce::DocumentWindow(title, juce::Colour(0xff121419), juce::DocumentWindow::allButtons, true) {
  setUsingNativeTitleBar(true);
  setResizable(true, true);
  setResizeLimits(940, 740, 1600, 1278);
  view = new ui::InstrumentView(true, ui::preferenceFolder().getChildFile("Fenwold/browser-library-v1.json"), {}, {});
  setContentOwned(view, true);
  centreWithSize(getWidth(), getHeight());
  setVisible(true);
}

void MainWindow::closeButtonPressed() {
  if (auto* application = juce::JUCEApplicationBase::getInstance())
    application->systemRequestedQuit();
}

} // namespace sorvane::prototype
