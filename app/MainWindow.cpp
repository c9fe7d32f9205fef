#include "app/MainWindow.h"

#include "app/ui/X11Connection.h"
#include "browser/BrowserLibraryFile.h"

namespace sorvane::prototype {

MainWindow::MainWindow()
    : juce::DocumentWindow(title, juce::Colour(0xff121419), juce::DocumentWindow::allButtons, true) {
  setUsingNativeTitleBar(true);
  setResizable(true, true);
  setResizeLimits(940, 740, 1600, 1278);
  view = new ui::InstrumentView(true, browserLibraryFile(), {}, {});
  setContentOwned(view, true);
  centreWithSize(getWidth(), getHeight());
  setVisible(true);
  // A held pad key then sends no releases between its repeats; where the
  // server refuses, JUCE still tells a repeat from the release that comes
  // with it, as far as the two arrive together.
  ui::requestDetectableAutoRepeat();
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
