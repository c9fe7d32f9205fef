#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace sorvane::ui {

// The project menu's items, by their result values.
enum ProjectMenuItem {
  projectNewItem = 1,
  projectOpenItem,
  projectSaveItem,
  projectSaveAsItem,
  projectCollectItem,
  projectLocateItem,
  projectExportEditedItem
};

// A 20 x 20 icon of a project menu item, in the current appearance.
juce::Image projectMenuIcon(int item);

// New and Open, Save, Save As, Collect and Locate, then the edited-sample
// export; `enabled[i]` for the item of value i + 1.
juce::PopupMenu makeProjectMenu(const std::array<bool, 7>& enabled);

} // namespace sorvane::ui
