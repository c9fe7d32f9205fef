#pragma once

#include <cstddef>
#include <string_view>

namespace sorvane::domain {

// Largest stored string of the kit model, in bytes.
inline constexpr std::size_t boundedTextBytes = 65536;
// Pad names: at most 128 code points, which UTF-8 holds in at most 512 bytes.
inline constexpr std::size_t padNameCharacters = 128;
inline constexpr std::size_t padNameBytes = 512;

// Names, algorithm IDs and paths: non-empty strict UTF-8 without a zero byte,
// at most 65,536 bytes. The label opens the message ("Kit name", ...).
// Throws std::invalid_argument for bad content, std::length_error for size.
void validateBoundedText(std::string_view text, std::string_view label);

// Empty, or at most 128 characters of strict UTF-8 without control characters.
void validatePadName(std::string_view name);

} // namespace sorvane::domain
