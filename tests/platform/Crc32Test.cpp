/*
 * Checks crc32 against the published check value for the nine digits, and that an earlier result
 * passed as second argument continues the sum, empty input leaving it unchanged.
 */
#include "platform/Crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace sorvane::platform {
namespace {

// The span only borrows the characters; a temporary string passed here lives just until the end of
// the full expression.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Crc32, MatchesTheZlibCheckValueAndChains) {
  EXPECT_EQ(crc32(bytesOf("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32({}), 0u);
  const std::uint32_t first = crc32(bytesOf("12345"));
  EXPECT_EQ(crc32({}, first), first);
  EXPECT_EQ(crc32(bytesOf("6789"), first), 0xCBF43926u);
}

} // namespace
} // namespace sorvane::platform
