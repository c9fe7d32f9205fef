#pragma once

#include "workspace/view/MenuEntry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace sorvane::prototype {

// The pad menus drawn: a popup of menu entries, with their icons, the pads'
// pictures, the name entry and the colour and icon rows. Message thread.
juce::PopupMenu popupMenuOf(const MenuEntries& entries, juce::LookAndFeel* lookAndFeel);
// Shows the menu; a "Show all icons" answer opens it again, expanded, while
// the target lives (else the callback has 0).
void showPadMenu(juce::PopupMenu menu, juce::PopupMenu::Options options, std::function<void(int)> callback);
// A choice row's answer as its ID plus the chosen index; 0 for a row with
// nothing chosen.
int resolvePadMenuResult(const juce::PopupMenu& menu, int result);
// The trimmed text of the menu's name entry; empty without one.
juce::String nameFromMenu(const juce::PopupMenu& menu);
// A pad's colour and icon as a 20 x 20 menu picture.
juce::Image padAppearanceIcon(domain::PadAppearance appearance);

} // namespace sorvane::prototype
