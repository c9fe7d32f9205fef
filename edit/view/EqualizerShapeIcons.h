#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

namespace sorvane::prototype {

// The line icon of a filter shape (0 Bell to 7 Tilt) in a 24 by 18 box,
// stroked in opaque black so a menu can recolour it; null for other codes.
std::unique_ptr<juce::Drawable> makeShapeIcon(std::uint8_t shape);

} // namespace sorvane::prototype
