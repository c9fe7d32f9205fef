/*
 * Keeps one page per view and routes session news to the shown one. News for a hidden page is
 * folded into a single pending call per kind, which show() delivers when that page comes up.
 * Components are held apart from the pages through pointers that turn null when a component is
 * deleted.
 */
#include "workspace/window/WorkspacePages.h"

#include <utility>

namespace sorvane::prototype {

// Fills each slot with a plain page, so page() can dereference without a null check; add() keeps
// this by refusing a null page.
WorkspacePages::WorkspacePages() {
  for (auto& slot : pages)
    slot = std::make_unique<workspace::WorkspacePage>();
}

void WorkspacePages::add(WorkspaceView view, std::unique_ptr<workspace::WorkspacePage> page) {
  const auto index = static_cast<int>(view);
  if (index < 0 || index >= count || page == nullptr)
    return;
  if (page->layout().padGrid && page->component() != nullptr)
    attach(view, page->component());
  pages[static_cast<std::size_t>(index)] = std::move(page);
  // The view shown from the start is told so, as a switch to it would.
  if (index == shownView)
    pages[static_cast<std::size_t>(index)]->shown(true);
}

// Clamps instead of failing: -1 gives the first page and 9 the last.
workspace::WorkspacePage& WorkspacePages::page(int view) const {
  return *pages[static_cast<std::size_t>(juce::jlimit(0, count - 1, view))];
}

workspace::SoundEditor* WorkspacePages::soundEditor() const {
  for (const auto& page : pages)
    if (auto* editor = page->soundEditor())
      return editor;
  return nullptr;
}

void WorkspacePages::attach(WorkspaceView view, juce::Component* component) {
  const auto index = static_cast<int>(view);
  if (index >= 0 && index < count)
    components[static_cast<std::size_t>(index)] = component;
}

juce::Component* WorkspacePages::attached(int view) const {
  return view >= 0 && view < count ? components[static_cast<std::size_t>(view)].getComponent() : nullptr;
}

bool WorkspacePages::offered(int view) const {
  return view >= 0 && view < count && page(view).offered() &&
         (view != static_cast<int>(WorkspaceView::Controller) || attached(view) != nullptr);
}

// show() does not touch visibility, so the attached components follow a switch only once this is
// called.
void WorkspacePages::showAttached() const {
  for (int view = 0; view < count; ++view)
    if (auto* component = attached(view))
      component->setVisible(view == shownView);
}

bool WorkspacePages::show(int view, bool windowHadFocus) {
  if (view < 0 || view >= count || view == shownView)
    return false;
  // Taken before shownView changes, since active() gives the new page afterwards.
  auto& before = active();
  shownView = view;
  before.shown(false, windowHadFocus);
  // The exchange empties the slot before the call, so the news is delivered once. State goes
  // before controls, and both before the page is told it is shown.
  if (const auto keepEditor = std::exchange(unheardState[static_cast<std::size_t>(view)], std::nullopt))
    active().stateInstalled(*keepEditor);
  if (const auto keepEditor = std::exchange(unheardControls[static_cast<std::size_t>(view)], std::nullopt))
    active().controlsChanged(*keepEditor);
  active().shown(true, windowHadFocus);
  // The heartbeat tells only the shown page of a tempo that moved.
  active().tempoChanged();
  return true;
}

void WorkspacePages::stateInstalled(bool keepEditor) {
  tellShown(unheardState, keepEditor, &workspace::WorkspacePage::stateInstalled);
}

void WorkspacePages::controlsChanged(bool keepEditor) {
  tellShown(unheardControls, keepEditor, &workspace::WorkspacePage::controlsChanged);
}

// For a hidden page the flags true, false, true fold to false: an empty slot counts as true, and
// one false then holds until the page is shown.
void WorkspacePages::tellShown(std::array<std::optional<bool>, count>& unheard, bool keepEditor,
                               void (workspace::WorkspacePage::*call)(bool)) {
  for (int view = 0; view < count; ++view) {
    if (view == shownView)
      (page(view).*call)(keepEditor);
    else
      unheard[static_cast<std::size_t>(view)] = unheard[static_cast<std::size_t>(view)].value_or(true) && keepEditor;
  }
}

} // namespace sorvane::prototype
