#pragma once

#include <cstdint>
#include <span>

namespace sorvane::prototype {

// A cheap structural check that runs before JUCE's XML parser sees metadata
// from a file: 1 byte to 1 MiB, no NUL, no document type or other "<!"
// declaration, one root element, quoted attribute values, matching end tags,
// at most 4096 start tags and 16 open elements. A leading byte-order mark is
// ignored.
bool isBoundedWellFormedXml(std::span<const std::uint8_t> text) noexcept;

} // namespace sorvane::prototype
