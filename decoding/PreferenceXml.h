#pragma once

#include "decoding/BoundedXml.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace sorvane::prototype {

// The guarded reader every preference file goes through: none for a missing,
// empty, oversized (above 64 KiB), badly nested or otherwise unexpected file.
// The tree keeps the file's names to itself.
std::unique_ptr<BoundedXmlNode> readPreferenceXml(const juce::File& file);
// The same checks and parse on a file's bytes, as read.
std::unique_ptr<BoundedXmlNode> parsePreferenceXml(const void* bytes, std::size_t size);

} // namespace sorvane::prototype
