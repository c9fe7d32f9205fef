/*
 * Puts ID3v2 tags in front of some audio bytes and checks the offset at which `skipLeadingId3Tags`
 * places the audio, under both footer rules. `tag`, `footer` and `join` build the bytes, and
 * `skip` serves them through a read callback that stops at the end of the data. An empty optional
 * means that no offset was given.
 */
#include "decoding/LeadingId3Tags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace sorvane::prototype {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A tag header of `size` body bytes followed by the body.
Bytes tag(std::uint32_t size, std::uint8_t flags = 0, std::uint8_t version = 4) {
  // The size is spread over four bytes of seven bits, highest first, so the top bit of each stays
  // clear: 200 becomes 0, 0, 1, 72.
  Bytes out{'I',
            'D',
            '3',
            version,
            0,
            flags,
            static_cast<std::uint8_t>(size >> 21 & 0x7f),
            static_cast<std::uint8_t>(size >> 14 & 0x7f),
            static_cast<std::uint8_t>(size >> 7 & 0x7f),
            static_cast<std::uint8_t>(size & 0x7f)};
  out.resize(out.size() + size, 0);
  return out;
}

// Ten bytes, as long as a header. Its size field is 0 whatever tag it follows, and the table below
// still expects it to be found.
Bytes footer() {
  return {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 0};
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::optional<std::uint64_t> skip(const Bytes& file, Id3FooterRule rule) {
  // Near the end fewer bytes come back than were asked for, which is how a short header shows
  // itself. The offset must not pass the file size, because the subtraction is unsigned.
  const auto readAt = [&file](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    const std::size_t n = std::min<std::size_t>(count, file.size() - offset);
    std::copy_n(file.data() + offset, n, out);
    return n;
  };
  return skipLeadingId3Tags(file.size(), readAt, rule);
}

// Import looks for a "3DI" behind each tag; the preview reader trusts the
// header's footer flag and never reads the footer. Each table row shows where
// the two rules part.
TEST(LeadingId3Tags, ImportFindsFootersByTheirMarkerAndPreviewsByTheHeaderFlag) {
  const Bytes audio{0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    Bytes file;
    std::optional<std::uint64_t> marker;
    std::optional<std::uint64_t> flag;
  };
  // Offsets add ten header bytes to each body. The first tagged case is 10 + 20, a footer of 10,
  // then 10 + 5, which gives 55 under both rules. With a marker but no flag, the marker rule gives
  // 40 and the flag rule stops at 30; with a flag but no footer, the two swap.
  const Case cases[] = {
      {"no tag", audio, 0, 0},
      {"two tags, the first with flag and footer", join({tag(20, 0x10), footer(), tag(5), audio}), 55, 55},
      {"a footer marker without the flag", join({tag(20), footer(), audio}), 40, 30},
      {"the flag without a footer", join({tag(20, 0x10), audio}), 30, 40},
      {"version byte 0xFF", join({tag(4, 0, 0xFF), audio}), std::nullopt, 14},
      {"a size past the end", Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 1, 0}, std::nullopt, std::nullopt},
      {"a size that is not synchsafe", Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0x80, 0}, std::nullopt, std::nullopt},
      {"a header cut short", Bytes{'I', 'D', '3', 4, 0}, std::nullopt, std::nullopt},
      {"a flagged footer past the end", tag(2, 0x10), 12, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(skip(c.file, Id3FooterRule::marker), c.marker);
    EXPECT_EQ(skip(c.file, Id3FooterRule::flag), c.flag);
  }
}

TEST(LeadingId3Tags, FourThousandAndNinetySixTagsAreSkippedAndOneMoreIsRefused) {
  Bytes file;
  // Each tag is a bare ten-byte header, so the offset expected at the limit is the very end of the
  // file.
  for (std::size_t i = 0; i < maximumLeadingId3Tags; ++i) {
    const Bytes t = tag(0);
    file.insert(file.end(), t.begin(), t.end());
  }
  for (auto rule : {Id3FooterRule::marker, Id3FooterRule::flag})
    EXPECT_EQ(skip(file, rule), file.size());
  const Bytes t = tag(0);
  file.insert(file.end(), t.begin(), t.end());
  // Past the limit there is no partial answer: the offset of the surplus tag is not returned.
  for (auto rule : {Id3FooterRule::marker, Id3FooterRule::flag})
    EXPECT_EQ(skip(file, rule), std::nullopt);
}

} // namespace
} // namespace sorvane::prototype
