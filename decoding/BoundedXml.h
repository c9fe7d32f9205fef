#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::prototype {

// A cheap structural check that runs before JUCE's XML parser sees metadata
// from a file: 1 byte to 1 MiB, no NUL, no document type or other "<!"
// declaration, one root element, quoted attribute values, matching end tags,
// at most 4096 start tags and 16 open elements. A leading byte-order mark is
// ignored.
bool isBoundedWellFormedXml(std::span<const std::uint8_t> text) noexcept;

// The texts of the elements `leaf` inside an element `group` inside the root
// `root` of a document that passes the check above (names compared ignoring
// ASCII case, references decoded, comments skipped, CDATA taken as text).
// Nothing when the check fails, the root has another name or such a leaf
// holds an element. Names are compared where they stand and kept nowhere,
// so no name of the document outlives the call.
std::optional<std::vector<std::string>> readBoundedXmlLeafTexts(std::span<const std::uint8_t> text,
                                                                std::string_view root, std::string_view group,
                                                                std::string_view leaf);

} // namespace sorvane::prototype
