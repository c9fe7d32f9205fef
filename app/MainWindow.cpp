#include "app/MainWindow.h"

#include "platform/Folders.h"

namespace sorvane::prototype {

MainWindow::MainWindow()
    : juce::DocumentWindow(title, juce::Colour(0xff121419), juce::DocumentWindow::allButtons, true) {
  setUsingNativeTitleBar(true);
  setResizable(true, true);
  setResizeLimits(940, 740, 1600, 1278);
  view = new ui::InstrumentView(
      true, juce::File(juce::String::fromUTF8((platform::folders::fenwold() / "browser-library-v1.json").c_str())), {},
      {});
  setContentOwned(view, true);
  centreWithSize(getWidth(), getHeight());
  setVisible(true);
}

void MainWindow::closeButtonPressed() {
  if (auto* application = juce::JUCEApplicationBase::getInstance())
    application->systemRequestedQuit();
}

void MainWindow::focusGained(FocusChangeType) {
  if (view != nullptr && view->workspace().isShowing() && !isCurrentlyBlockedByAnotherModalComponent())
    view->workspace().grabKeyboardFocus();
}

} // namespace sorvane::prototype
