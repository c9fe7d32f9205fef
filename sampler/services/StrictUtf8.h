#pragma once

#include <cstdint>

namespace sorvane::prototype {

// Well-formed UTF-8 as the Unicode Standard defines it: lead bytes 0xC2 to
// 0xF4, no overlong form, no surrogate, nothing above U+10FFFF, no sequence
// cut short by the end. A zero byte ends the text early with true, so a
// NUL-terminated tail is not judged. A negative length or a null pointer with
// bytes to read gives false.
bool isStrictUtf8(const std::uint8_t* bytes, int length) noexcept;
bool isStrictUtf8(const char* bytes, int length) noexcept;

} // namespace sorvane::prototype
