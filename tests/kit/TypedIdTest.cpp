/*
 * Pins the text form, parsing rules and ordering of the typed 16-byte IDs. Text and bytes must
 * convert both ways without loss, parsing accepts a single spelling per ID, and the all-zero value
 * is refused whether it comes as text or as bytes.
 */
#include "kit/TypedId.h"

#include "tests/support/ExpectThrow.h"
#include "tests/support/FuzzSeeds.h"

#include <gtest/gtest.h>

#include <map>

namespace sorvane::domain {
namespace {

using test::throwsExactly;

TEST(TypedId, TextIsTheBytesInStorageOrder) {
  SampleId::Bytes bytes{};
  // Bytes run 00, 11, 22 up to ff, so they are all distinct and a swapped or reversed byte would
  // show in the text.
  for (int i = 0; i < 16; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 0x11);
  const SampleId id(bytes);
  EXPECT_EQ(id.toString(), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(SampleId::parse(id.toString()), id);
  EXPECT_EQ(SampleId::parse(id.toString()).bytes(), bytes);

  const std::string text = id.toString();
  // The text just verified is also stored as a seed for the fuzz target, so that it starts from
  // valid input.
  test::writeFuzzSeed("fuzz_kit_text", "canonical-id",
                      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(TypedId, ParseAcceptsOnlyCanonicalLowercaseText) {
  const std::string lower = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
  EXPECT_EQ(KitId::parse(lower).toString(), lower);

  const char* layout = "Stable IDs must use canonical 8-4-4-4-12 lowercase UUID text";
  const char* length = "Stable IDs has the wrong length";
  const char* hex = "Stable IDs must use canonical lowercase hexadecimal";
  const char* nil = "Stable IDs must not use the nil UUID";
  // The 36-character layout and its four dashes are checked first, then the digits. With a fifth
  // dash in the last group the layout still fits, but only 31 digits remain instead of 32, hence
  // the separate length message.
  const std::pair<std::string, const char*> cases[] = {
      {"", layout},
      {"0a1b2c3d4e5f6789abcdef0123456789", layout},      // no dashes
      {"0a1b2c3d-4e5f-6789-abcd-ef012345678", layout},   // 35 characters
      {"0a1b2c3d-4e5f-6789-abcd-ef01234567890", layout}, // 37 characters
      {"0a1b2c3-d4e5f-6789-abcd-ef0123456789", layout},  // dash moved
      {"{a1b2c3d-4e5f-6789-abcd-ef012345678}", hex},     // braces are not digits
      {"0a1b2c3d-4e5f-6789-abcd-ef01234-6789", length},  // a fifth dash inside a group
      {"0A1B2C3D-4E5F-6789-ABCD-EF0123456789", hex},     // uppercase
      {"0a1b2c3d-4e5f-6789-abcd-ef012345678g", hex},
      {"0a1b2c3d-4e5f-6789-abcd-ef01234567 9", hex},
      {"00000000-0000-0000-0000-000000000000", nil},
  };
  for (const auto& [text, message] : cases)
    EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { PadId::parse(text); }, message)) << text;
}

TEST(TypedId, NilBytesAreRefusedAndOrderIsUnsignedLexicographic) {
  EXPECT_TRUE(
      throwsExactly<std::invalid_argument>([] { LayerId(LayerId::Bytes{}); }, "Stable IDs must not use the nil UUID"));

  LayerId::Bytes low{}, high{};
  low[15] = 0xff;
  // Read as signed, 0x80 would be -128 and sort before the zero that starts `low`. The first byte
  // decides, so the 0xff at the end of `low` has no say.
  high[0] = 0x80; // above 0x7f when compared unsigned
  // The larger ID is inserted first, so finding 1 at the front proves the map sorted them.
  std::map<LayerId, int> ordered{{LayerId(high), 2}, {LayerId(low), 1}};
  EXPECT_EQ(ordered.begin()->second, 1);
  EXPECT_LT(LayerId(low), LayerId(high));
  EXPECT_NE(LayerId(low), LayerId(high));
}

} // namespace
} // namespace sorvane::domain
