#pragma once

#include "app/ui/MenuIcons.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::ui {

// A submenu of the selected-pads menu under construction, and whether any
// of its items is changed or mixed across the selection.
struct SettingGroup {
  juce::PopupMenu menu;
  bool changed = false;
  bool mixed = false;

  // Appends a value submenu; its text is amber when mixed, blue when changed.
  void addSettingSubMenu(const juce::String& text, juce::PopupMenu values, bool enabled, MenuIcon icon,
                         bool itemChanged, bool itemMixed);
  // Appends this group to `parent` as a submenu, marked "Mixed" or "Changed".
  void addSettingGroup(juce::PopupMenu& parent, const juce::String& text, bool enabled, MenuIcon icon) const;
};

} // namespace sorvane::ui
