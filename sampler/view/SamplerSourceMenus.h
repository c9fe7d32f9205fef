#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::prototype::sampler_menu_detail {

// The cue-pad menu's items; 0 is a dismissed menu.
enum : int { usePadId = 1, clearPadsId = 2, clearAllId = 3 };

// One enabled item per text, with IDs from 1.
juce::PopupMenu buildCurrentSourcesMenu(const juce::StringArray& texts, juce::LookAndFeel* lookAndFeel);
// "Use Pad", "Clear Pad" (or "Clear N Pads" for N above 1) and "Clear all...",
// each with its icon in the current appearance.
juce::PopupMenu buildCuePadMenu(bool usable, int clearCount, bool clearable, bool bankClearable,
                                juce::LookAndFeel* lookAndFeel);

} // namespace sorvane::prototype::sampler_menu_detail
