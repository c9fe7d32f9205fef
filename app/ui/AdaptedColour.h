#pragma once

#include <juce_graphics/juce_graphics.h>

namespace sorvane::ui {

// A Dark design colour for views that paint with raw colours, mapped for the
// current appearance: the darkest design colours become the palette's
// text-on-accent, the brightest its emphasis. Alpha is kept; Dark returns
// the colour unchanged.
juce::Colour adaptColourToTheme(juce::Colour colour);

} // namespace sorvane::ui
