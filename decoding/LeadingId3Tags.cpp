/*
 * Steps over the tags stacked at the start of a file, reading each header through the caller's
 * function. The walk ends normally at the first offset that does not begin with "ID3", or where
 * fewer than three bytes can be read. A file without tags therefore gives 0, while a malformed tag
 * gives nothing.
 */
#include "decoding/LeadingId3Tags.h"

#include "decoding/TempoTags.h"

#include <array>
#include <span>

namespace sorvane::prototype {

std::optional<std::uint64_t> skipLeadingId3Tags(std::uint64_t length, const Id3ReadAt& readAt, Id3FooterRule rule) {
  std::uint64_t pos = 0;
  for (std::size_t tags = 0;; ++tags) {
    std::array<std::uint8_t, 10> header{};
    const std::size_t got = pos < length ? readAt(pos, header.data(), header.size()) : 0;
    if (got < 3 || header[0] != 'I' || header[1] != 'D' || header[2] != '3')
      return pos;
    if (tags == maximumLeadingId3Tags || got < header.size())
      return std::nullopt;
    if (rule == Id3FooterRule::marker && (header[3] == 0xFF || header[4] == 0xFF))
      return std::nullopt;
    const auto size = readSynchsafeInteger(std::span<const std::uint8_t>(header.data() + 6, 4));
    // All ten header bytes were read, so the subtraction cannot wrap; a body of 20 bytes at offset
    // 0 moves pos to 30.
    if (!size || *size > length - pos - 10)
      return std::nullopt;
    pos += 10 + *size;
    bool footer = false;
    if (rule == Id3FooterRule::flag) {
      footer = (header[5] & 0x10) != 0;
    } else if (pos < length) {
      std::array<std::uint8_t, 3> marker{};
      footer = readAt(pos, marker.data(), marker.size()) == marker.size() && marker[0] == '3' && marker[1] == 'D' &&
               marker[2] == 'I';
    }
    if (footer) {
      if (length - pos < 10)
        return std::nullopt;
      pos += 10;
    }
  }
}

} // namespace sorvane::prototype
