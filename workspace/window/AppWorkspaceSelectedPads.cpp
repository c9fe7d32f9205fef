/*
 * Opens the actions menu for the selected pads and passes the answer back to the menu part that
 * built it. The request taken before the menu opens travels with it, so the choice is handed over
 * together with that request. The window counts as busy from then until the answer runs.
 */
#include "workspace/window/AppWorkspace.h"

#include "workspace/view/MenuPopup.h"

namespace sorvane::prototype {

void AppWorkspace::chooseSelectedPadActions(juce::Component* anchor) {
  if (!kitSession.padSelection().active() || kitBusy() || selectedPadsOpen)
    return;
  kitSession.browsing().stop(false);
  const auto request = selectedPadsMenu().request();
  if (!suspendEditing())
    return;
  shownSelectedPadsMenu = popupMenuOf(selectedPadsMenu().entries(), &getLookAndFeel());
  interactionOpen = true;
  selectedPadsOpen = true;
  refreshPadSelectionControls();
  auto* target = anchor != nullptr ? anchor : &selectedPadActionsButton;
  juce::Component::SafePointer<AppWorkspace> self(this);
  showPadMenu(
      shownSelectedPadsMenu,
      juce::PopupMenu::Options().withTargetComponent(target).withParentComponent(target->getTopLevelComponent()),
      [self, request, menu = shownSelectedPadsMenu](int raw) {
        const int result = resolvePadMenuResult(menu, raw);
        // The answer runs from the message loop, never inside the menu's own call.
        juce::MessageManager::callAsync([self, request, result] {
          if (auto* workspace = self.getComponent()) {
            // Both flags are cleared before the choice runs, because kitBusy() would otherwise
            // still report the window as busy.
            workspace->interactionOpen = false;
            workspace->selectedPadsOpen = false;
            workspace->selectedPadsMenu().chosen(request, result);
          }
        });
      });
}

} // namespace sorvane::prototype
