#pragma once

#include "workspace/page/WorkspaceFrame.h"
#include "workspace/page/WorkspacePage.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace sorvane::prototype {

enum class WorkspaceView : int { Play = 0, Edit = 1, Browse = 2, Sampler = 3, Controller = 4 };

// One view's page as a program registers it: what builds it from the
// session and the window's frame, which outlive it.
struct PageRegistration {
  WorkspaceView view = WorkspaceView::Play;
  std::function<std::unique_ptr<workspace::WorkspacePage>(workspace::Session&, workspace::WorkspaceFrame&)> make;
};

// The window's pages, one for each view, and the one shown. The window asks
// the shown page what it takes instead of asking which view shows. A view
// without a registered page has one that answers every call with its
// default. Message thread.
class WorkspacePages {
public:
  static constexpr int count = 5;

  WorkspacePages();
  // Registers the page of `view`, replacing the one it had; a page beside
  // the pad grid has its component attached.
  void add(WorkspaceView view, std::unique_ptr<workspace::WorkspacePage> page);
  workspace::WorkspacePage& page(int view) const;
  workspace::WorkspacePage& active() const { return page(shownView); }
  int activeView() const { return shownView; }
  // Shows `view`, telling the page shown before and the new one, and whether
  // the window had the keyboard focus; false when it is not a view or already
  // shown.
  bool show(int view, bool windowHadFocus = false);
  // The component a view's page shows, attached by its owner; the shown
  // page's alone is visible.
  void attach(WorkspaceView view, juce::Component* component);
  juce::Component* attached(int view) const;
  // A page that draws nothing yet is not offered, nor the Controller page
  // before its view is attached.
  bool offered(int view) const;
  // The first page's sound editor; none when no page has one.
  workspace::SoundEditor* soundEditor() const;
  // Shows the active page's attached component and hides the others.
  void showAttached() const;
  // Tells the shown page of a newly installed state; a hidden page hears of
  // it when it shows, once however many states came meanwhile.
  void stateInstalled(bool keepEditor);
  // The same for the controls' refresh, which the session asks for when what
  // may be done changed, a refused edit among them.
  void controlsChanged(bool keepEditor);
  // Calls `call` with every page, in the order of the views.
  template <typename Call> void forEach(Call&& call) const {
    for (int view = 0; view < count; ++view)
      call(page(view));
  }

private:
  // Tells the shown page now; each hidden one keeps one call for when it
  // shows, keeping the editor only when every call it stands for did.
  void tellShown(std::array<std::optional<bool>, count>& unheard, bool keepEditor,
                 void (workspace::WorkspacePage::*call)(bool));

  std::array<std::unique_ptr<workspace::WorkspacePage>, count> pages;
  std::array<juce::Component::SafePointer<juce::Component>, count> components;
  int shownView = static_cast<int>(WorkspaceView::Edit);
  // Per view, a state (and a controls' refresh) its page has not heard of,
  // and whether every such refresh kept the editor.
  std::array<std::optional<bool>, count> unheardState;
  std::array<std::optional<bool>, count> unheardControls;
};

} // namespace sorvane::prototype
