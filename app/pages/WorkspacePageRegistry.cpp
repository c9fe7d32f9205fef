/*
 * Maps each workspace view to a function that builds its page from the session and, where the page
 * needs it, the window frame. A page is created only when its function is called, not when the
 * list is made.
 */
#include "app/pages/WorkspacePageRegistry.h"

#include "browser/view/BrowsePage.h"
#include "controller/view/ControllerPage.h"
#include "edit/view/EditPage.h"
#include "sampler/view/SamplerPage.h"
#include "workspace/view/PlayPage.h"

namespace sorvane::prototype {

std::vector<PageRegistration> workspacePageRegistry(const juce::File& browserLibraryFile) {
  using workspace::Session;
  using workspace::WorkspaceFrame;
  return {
      {WorkspaceView::Play, [](Session& session, WorkspaceFrame&) { return std::make_unique<PlayPage>(session); }},
      {WorkspaceView::Edit,
       [](Session& session, WorkspaceFrame& frame) { return std::make_unique<EditPage>(session, frame); }},
      {WorkspaceView::Browse,
       [browserLibraryFile](Session& session, WorkspaceFrame&) {
         // The file is captured by copy, because this function may run long after the caller's
         // reference has gone.
         return std::make_unique<BrowsePage>(session, browserLibraryFile);
       }},
      {WorkspaceView::Sampler,
       [](Session& session, WorkspaceFrame& frame) { return std::make_unique<SamplerPage>(session, frame); }},
      {WorkspaceView::Controller,
       [](Session& session, WorkspaceFrame& frame) { return std::make_unique<ControllerPage>(session, frame); }},
  };
}

} // namespace sorvane::prototype
