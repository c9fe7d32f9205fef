#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvane::prototype {

// Strict well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut off at the end. A zero byte is an
// ordinary character here; callers that forbid it check it themselves. An
// empty range is valid.
bool isValidUtf8(const std::uint8_t* bytes, std::size_t size) noexcept;

// The same check over text held in a char buffer.
bool isValidUtf8(const char* bytes, std::size_t size) noexcept;

} // namespace sorvane::prototype
