#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvane::platform {

// What a zero byte means to a reader. State blobs and names hold it as an
// ordinary character and forbid it themselves where they must; tag and
// record readers take it as the end of a NUL-terminated text whose tail
// is not judged.
enum class Utf8Nul { ordinary, endsText };

// Strict well-formed UTF-8 (RFC 3629): lead bytes 0xC2 to 0xF4, no overlong
// form, no surrogate, nothing above U+10FFFF, no sequence cut short by the
// end (a zero byte inside a sequence is a broken sequence under both rules).
// An empty range is valid; a null pointer with bytes to read is not.
bool isValidUtf8(const std::uint8_t* bytes, std::size_t size, Utf8Nul nul = Utf8Nul::ordinary) noexcept;
bool isValidUtf8(const char* bytes, std::size_t size, Utf8Nul nul = Utf8Nul::ordinary) noexcept;

} // namespace sorvane::platform

namespace sorvane::prototype {

// A zero byte is an ordinary character.
inline bool isValidUtf8(const std::uint8_t* bytes, std::size_t size) noexcept {
  return platform::isValidUtf8(bytes, size, platform::Utf8Nul::ordinary);
}
inline bool isValidUtf8(const char* bytes, std::size_t size) noexcept {
  return platform::isValidUtf8(bytes, size, platform::Utf8Nul::ordinary);
}

// A zero byte ends the text early with true; a negative length is false.
inline bool isStrictUtf8(const std::uint8_t* bytes, int length) noexcept {
  return length >= 0 && platform::isValidUtf8(bytes, static_cast<std::size_t>(length), platform::Utf8Nul::endsText);
}
inline bool isStrictUtf8(const char* bytes, int length) noexcept {
  return length >= 0 && platform::isValidUtf8(bytes, static_cast<std::size_t>(length), platform::Utf8Nul::endsText);
}

} // namespace sorvane::prototype
