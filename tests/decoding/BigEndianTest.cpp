/*
 * Loads one run of eight bytes, each with its top bit set, at four widths, so that a sign
 * extension or a swapped order would show.
 */
#include "decoding/BigEndian.h"

#include <gtest/gtest.h>

namespace sorvane::prototype::byte_order {
namespace {

TEST(BigEndian, LoadsTakeTheFirstByteAsTheMostSignificant) {
  const std::uint8_t bytes[8] = {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8};
  EXPECT_EQ(loadBe16(bytes), 0x8192u);
  EXPECT_EQ(loadBe24(bytes), 0x8192A3u);
  EXPECT_EQ(loadBe32(bytes), 0x8192A3B4u);
  EXPECT_EQ(loadBe64(bytes), 0x8192A3B4C5D6E7F8ull);
  EXPECT_EQ(fourCC("moov"), 0x6D6F6F76u);
}

} // namespace
} // namespace sorvane::prototype::byte_order
