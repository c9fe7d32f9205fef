/*
 * Checks toLowerHex on chosen bytes and on all 256 values: two lowercase digits a byte, high half
 * first, and an empty string for no bytes.
 */
#include "platform/Hex.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace sorvane::platform {
namespace {

TEST(Hex, LowercaseHighNibbleFirst) {
  const std::array<std::uint8_t, 6> bytes{0x00, 0x0f, 0xf0, 0xab, 0x9c, 0xff};
  EXPECT_EQ(toLowerHex(bytes), "000ff0ab9cff");
  EXPECT_EQ(toLowerHex(std::vector<std::uint8_t>{}), "");
}

TEST(Hex, EveryByteValueRoundTripsThroughItsDigits) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i)
    all[i] = static_cast<std::uint8_t>(i);
  const std::string text = toLowerHex(all);
  ASSERT_EQ(text.size(), 512u);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(std::stoi(text.substr(2 * i, 2), nullptr, 16), i);
  // std::stoi reads capital digits too, so the round trip above would not notice them; this search
  // does.
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
}

} // namespace
} // namespace sorvane::platform
