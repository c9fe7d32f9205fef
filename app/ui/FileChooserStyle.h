#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorvane::ui {

// Gives JUCE's own file chooser box (shown where the system has no native
// dialog) the program's background and look: the theme colour of its window
// and, once per box, a look-and-feel change and a fresh layout of its
// content. `save` tells a save chooser from an open one.
void applyFileChooserStyle(juce::FileChooserDialogBox& box, bool save);

} // namespace sorvane::ui
