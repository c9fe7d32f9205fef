/*
 * Checks random bytes and UUIDs by their fixed bits and rough distribution, and rounding of halves
 * away from zero with its range errors.
 */
#include "platform/Random.h"
#include "platform/Rounding.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sorvane::platform {
namespace {

TEST(Random, UuidBytesCarryVersionFourAndDiffer) {
  auto a = randomUuidBytes();
  auto b = randomUuidBytes();
  // The high half of byte 6 holds the version, and the top two bits of byte 8 hold the variant,
  // binary 10.
  EXPECT_EQ(a[6] >> 4, 4);
  EXPECT_EQ(a[8] & 0xc0, 0x80);
  EXPECT_NE(a, b);
}

TEST(Random, FillsLargeBuffers) {
  std::vector<std::uint8_t> bytes(1 << 20, 0);
  randomBytes(bytes);
  // About 2^20 / 256 = 4096 zeros are expected. None at all would be implausible, and 16384 or
  // more would suggest a stretch left unfilled.
  EXPECT_GT(std::count(bytes.begin(), bytes.end(), 0), 0);
  EXPECT_LT(std::count(bytes.begin(), bytes.end(), 0), 1 << 14);
}

TEST(Rounding, HalvesGoAwayFromZero) {
  const std::pair<double, std::int64_t> cases[] = {{0.5, 1},   {1.5, 2},   {2.5, 3},    {-0.5, -1},
                                                   {-2.5, -3}, {62.5, 63}, {2.4999, 2}, {-0.0, 0}};
  for (auto [in, out] : cases)
    EXPECT_EQ(roundHalfAwayFromZero(in), out) << in;
  // NaN has no integer value, and 1e300 lies far beyond the 64-bit limit of about 9.2e18, so both
  // must throw before any conversion.
  EXPECT_THROW(roundHalfAwayFromZero(std::nan("")), std::out_of_range);
  EXPECT_THROW(roundHalfAwayFromZero(1e300), std::out_of_range);
}

} // namespace
} // namespace sorvane::platform
