/*
 * Swaps the component shown as the Controller page: the old one leaves the window, the new one, or
 * null for none, goes to the pages, and the button and layout follow.
 */
#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {

void AppWorkspace::attachControllerView(juce::Component* view) {
  auto* before = controllerView();
  if (before != nullptr && before != view)
    removeChildComponent(before);
  attachedControllerView = view;
  pages.attach(WorkspaceView::Controller, view);
  pages.page(static_cast<int>(WorkspaceView::Controller)).attached(view);
  if (view != nullptr) {
    addChildComponent(view);
    view->toFront(false);
    // The bank buttons stand on the page, read only.
    padGrid.banks().toFront(false);
    // Shown only if its page is the active one, so attaching does not cover another page.
    view->setVisible(pages.attached(pages.activeView()) == view);
  }
  viewButton(static_cast<int>(WorkspaceView::Controller))
      .setVisible(pages.offered(static_cast<int>(WorkspaceView::Controller)));
  resized();
}

} // namespace sorvane::prototype
