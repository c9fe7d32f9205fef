#pragma once

#include <string_view>

namespace sorvane::platform {

// Whether JUCE's XML reader may be given this UTF-8 text. That reader can
// loop forever on a processing instruction after the declaration and reads
// past the end of its text on a malformed "&" reference, so a text passes
// only when its one instruction is a leading "<?xml ... ?>" declaration and
// every "&" begins one of XML's five named references ("&amp;", "&lt;",
// "&gt;", "&quot;", "&apos;") or a terminated decimal or hexadecimal one.
// Well-formedness beyond that is the reader's own business.
bool isSafeForXmlReader(std::string_view text) noexcept;

} // namespace sorvane::platform
