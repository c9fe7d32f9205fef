/*
 * Checks that the bounded writer refuses an append that would pass its limit without changing its
 * bytes, and that the bounded reader takes little-endian fields one after another. Both report
 * failure through the callback handed to them; here it throws a local type, which failureOf turns
 * into text.
 */
#include "kit/BoundedBytes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace sorvane::state {
namespace {

struct SmallFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void raiseSmall(const std::string& message) {
  throw SmallFailure(message);
}

constexpr BlobBound smallBound{8, "Small state exceeds the bounded blob size", raiseSmall};

std::string failureOf(const auto& action) {
  try {
    action();
  } catch (const SmallFailure& e) {
    return e.what();
  }
  return "no failure";
}

TEST(BoundedBytes, AnAppendThatWouldPassTheBoundFailsWithTheCodecsOwnErrorAndAppendsNothing) {
  BoundedWriter w(smallBound, 3); // three header bytes do not count
  w.putU32(0x04030201);
  w.putU16(0x0605);
  EXPECT_EQ(failureOf([&] { w.putU32(7); }), "Small state exceeds the bounded blob size");
  // Six of eight bytes are used, so four more would make ten. The refusal leaves the count at 6,
  // and the next two bytes fit exactly.
  EXPECT_EQ(w.written(), 6u);
  w.putU16(0x0807);
  EXPECT_EQ(failureOf([&] { w.putU8(9); }), "Small state exceeds the bounded blob size");
  EXPECT_EQ(w.bytes(), (std::vector<std::uint8_t>{0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(BoundedBytes, ReadsAreLittleEndianAndAShortReadNamesItsField) {
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  BoundedReader r(bytes, raiseSmall);
  EXPECT_EQ(r.readU8("a"), 1u);
  EXPECT_EQ(r.readU16("b"), 0x0302u);
  EXPECT_EQ(r.readU32("c"), 0x07060504u);
  EXPECT_EQ(r.remaining(), 8u);
  // This takes the last eight bytes, so the following read fails at the end and must not move the
  // position.
  EXPECT_EQ(failureOf([&] { r.readU64("d"); }), "no failure");
  EXPECT_TRUE(r.atEnd());
  EXPECT_EQ(failureOf([&] { r.readU8("Pad count"); }), "Pad count is truncated");
  EXPECT_EQ(r.position(), bytes.size());
}

} // namespace
} // namespace sorvane::state
