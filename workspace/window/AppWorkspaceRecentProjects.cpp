/*
 * Shows the recent projects under the title button and opens the chosen one. showRecentProjects
 * suspends editing and captures the kit state, selected pad and focus; finishRecentProjects
 * compares them to decide whether to restore the focus and open the file. The file travels in a
 * slot shared with the menu body, because the whole list is a single menu item. Opening goes
 * through openProjectFile and so through its question about unsaved changes.
 */
#include "app/ui/RecentSampleMenu.h"
#include "workspace/session/ProjectDocument.h"
#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {

AppWorkspace::RecentProjectsCapture AppWorkspace::captureRecentProjects() const {
  RecentProjectsCapture capture;
  capture.state = kitSession.state();
  capture.pad = kitSession.selectedPad();
  capture.focus = juce::Component::getCurrentlyFocusedComponent();
  return capture;
}

void AppWorkspace::showRecentProjects() {
  // suspendEditing comes last so that an earlier refusal leaves no suspended editing to resume.
  if (!kitSession.document().isIdle() || interactionOpen || selectedPadsOpen || !suspendEditing())
    return;
  auto& store = kitSession.recentProjects();
  store.pollStatus();
  auto capture = captureRecentProjects();
  juce::PopupMenu menu;
  menu.setLookAndFeel(&getLookAndFeel());
  if (store.recent().empty()) {
    // Shares its ID with the list item below, but capture.chosen stays null here, so no answer can
    // open a file.
    menu.addItem(juce::PopupMenu::Item(store.isLoading() ? "Loading recent projects..." : "No recent projects")
                     .setID(1)
                     .setEnabled(false));
  } else {
    // This size serves when no display is found. Otherwise the height is the smaller of 448 and
    // the user area less 32: an area 400 high gives 368.
    int width = 580, height = 448;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(
            header.projectTitleButton().getScreenBounds())) {
      width = display->userArea.getWidth() - 32;
      height = std::min(448, display->userArea.getHeight() - 32);
    }
    auto body = std::make_unique<RecentSampleMenu>(store.recent(), kitSession.recentMenuJobs(), width, height,
                                                   kitSession.shutdownFlag(), true);
    // The answer reads the menu's own slot.
    const auto slot = body->chosenFile();
    menu.addCustomItem(1, std::move(body), nullptr, "Recent projects");
    capture.chosen = slot;
  }
  lastRecentProjectsMenu = menu;
  juce::Component::SafePointer<AppWorkspace> self(this);
  menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&header.projectTitleButton()),
                     [self, capture](int result) {
                       // Puts the answer off to a later message, so the menu's callback has
                       // returned before focus moves or a project opens; the window is looked up
                       // only then.
                       juce::MessageManager::callAsync([self, capture, result] {
                         if (auto* workspace = self.getComponent())
                           workspace->finishRecentProjects(result, capture);
                       });
                     });
}

void AppWorkspace::finishRecentProjects(int result, const RecentProjectsCapture& capture) {
  const bool fresh = kitSession.state() == capture.state && kitSession.selectedPad() == capture.pad &&
                     !kitSession.isPreparationInFlight() && !kitSession.document().isBusy();
  if (auto* focus = capture.focus.getComponent();
      fresh && focus != nullptr && focus->isShowing() && focus->isEnabled() && isParentOf(focus))
    focus->grabKeyboardFocus();
  // Runs for a dismissed menu too, to match the suspendEditing that opened it, and before the
  // opening, which may show a dialog.
  resumeEditing(fresh);
  if (fresh && result == 1 && capture.chosen != nullptr && capture.chosen->has_value())
    openProjectFile(**capture.chosen);
}

} // namespace sorvane::prototype
