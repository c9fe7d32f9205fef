#pragma once

#include "edit/view/EditPage.h"
#include "workspace/window/AppWorkspace.h"

namespace sorvane::test {

inline prototype::EditView& editViewOf(prototype::AppWorkspace& workspace) {
  return dynamic_cast<prototype::EditPage&>(
             workspace.workspacePages().page(static_cast<int>(prototype::WorkspaceView::Edit)))
      .view;
}

// The Edit page of a workspace on the desktop, with `text` typed into its
// focused field `field` and not yet applied.
inline juce::TextEditor& typeIntoEditField(prototype::AppWorkspace& workspace, int field, const juce::String& text) {
  workspace.addToDesktop(0);
  workspace.setVisible(true);
  workspace.showView(static_cast<int>(prototype::WorkspaceView::Edit));
  auto& entry = editViewOf(workspace).parameterFields[static_cast<std::size_t>(field)];
  entry.grabKeyboardFocus();
  entry.setText(text, true);
  return entry;
}

} // namespace sorvane::test
