#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace sorvane::prototype {

// Where a tag's footer is looked for. Sample import takes a "3DI" after the
// tag as its footer, whatever the header says; the preview reader takes the
// header's footer flag (0x10 of byte 5) and does not read the footer.
enum class Id3FooterRule { marker, flag };

inline constexpr std::size_t maximumLeadingId3Tags = 4096;

// Reads up to `count` bytes at `offset` into `out`; returns how many it read.
using Id3ReadAt = std::function<std::size_t(std::uint64_t offset, std::uint8_t* out, std::size_t count)>;

// The offset behind the ID3v2 tags at the start of a file of `length` bytes;
// nothing when a tag is out of rule: more than 4096 tags, fewer than 10
// bytes, a size that is not synchsafe or runs past the end, a footer that
// would run past the end, and under the marker rule a version or revision
// byte of 0xFF.
std::optional<std::uint64_t> skipLeadingId3Tags(std::uint64_t length, const Id3ReadAt& readAt, Id3FooterRule rule);

} // namespace sorvane::prototype
