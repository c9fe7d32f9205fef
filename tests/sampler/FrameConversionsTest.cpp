/*
 * Checks the frame-rate conversions against slower reference arithmetic done in 128 bits, where
 * the product of two 64-bit values cannot overflow. Fixed tables cover rounding ties, clamps and
 * values near 2^64, and a seeded random loop widens the search. The later tests compare
 * hand-computed results for selections and for sample edits that are trimmed or rescaled. Those
 * edits come from one small helper, and the tests share no mutable state, so their order does not
 * matter.
 */
#include "sampler/FrameConversions.h"
#include "tests/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace sorvane {
namespace {

using sorvane::test::throwsExactly;
using u128 = unsigned __int128;
constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
using Range = std::pair<std::uint64_t, std::uint64_t>;

// product / d rounded half up, without doubling the product (it may be near 2^128).
u128 roundedQuotient(u128 product, std::uint64_t d) {
  // The test remainder >= d - remainder stands for 2 * remainder >= d and cannot wrap. For 3 / 2
  // the remainder is 1, and 1 >= 1 adds one, giving 2. d must not be zero.
  const u128 remainder = product % d;
  return product / d + (remainder >= d - remainder ? 1 : 0);
}

std::uint64_t roundedReference(std::uint64_t value, std::uint64_t denominator, std::uint64_t numerator) {
  // Narrowing loses nothing while value is at most denominator, since the quotient then cannot
  // exceed numerator. A larger value needs a small ratio, as in 15 * 1 / 10, which gives 2.
  return static_cast<std::uint64_t>(roundedQuotient(static_cast<u128>(value) * numerator, denominator));
}

std::uint64_t positionReference(std::uint64_t position, std::uint64_t from, std::uint64_t to, std::uint64_t limit) {
  const u128 rounded = roundedQuotient(static_cast<u128>(position) * to, from);
  // The limit is compared in 128 bits, before narrowing. With position and to at 2^64 - 1 and from
  // at 1, casting first would keep only the low half of the quotient.
  return rounded > limit ? limit : static_cast<std::uint64_t>(rounded);
}

TEST(FrameConversions, ScaleAndConvertAgreeWithExact128BitArithmetic) {
  struct Scale {
    std::uint64_t value, denominator, numerator;
  };
  // The row most / 2, most, 3 lies just under 1.5: its remainder is 2^63 - 2 and the divisor less
  // that is 2^63 + 1, so it must give 1. The row 5, 10, 1 is an exact half and rounds up to 1.
  const Scale scales[] = {
      {1, 2, 1},
      {48000, 48000, 44100},
      {0, 7, 5},
      {3, 7, 5},
      {most, most, most},
      {most - 1, most, most},
      {most / 2, most, 3},
      {1, most, most - 1},
      {12345, 12346, most},
      {most / 3, most - 7, most - 11},
      {5, 10, 1},
      {15, 10, 1},
  };
  for (const auto& s : scales) {
    SCOPED_TRACE(testing::Message() << s.value << " " << s.denominator << " " << s.numerator);
    EXPECT_EQ(scaleFrames(s.value, s.denominator, s.numerator), roundedReference(s.value, s.denominator, s.numerator));
  }
  EXPECT_EQ(scaleFrames(1, 2, 1), 1u);
  EXPECT_EQ(scaleFrames(48000, 48000, 44100), 44100u);

  struct Position {
    std::uint64_t position, from, to, limit;
  };
  // The last row reaches its limit by rounding alone: (2^64 - 2) / 3 is a third below most / 3 and
  // rounds up to it. The row 1000, 48000, 44100, 5 comes to 918.75 and is cut to 5.
  const Position positions[] = {
      {1, 48000, 44100, most},
      {3, 2, 1, 100},
      {most, 44100, 48000, most},
      {most, 1, most, most},
      {most - 3, 48000, 192000, most},
      {1ull << 62, 7, 11, most},
      {1000, 48000, 44100, 5},
      {0, 8000, 192000, 0},
      {most, most, 1, 10},
      {most / 2, 3, 2, most / 3},
  };
  for (const auto& p : positions) {
    SCOPED_TRACE(testing::Message() << p.position << " " << p.from << " " << p.to << " " << p.limit);
    EXPECT_EQ(convertFramePosition(p.position, p.from, p.to, p.limit),
              positionReference(p.position, p.from, p.to, p.limit));
  }
  EXPECT_EQ(convertFramePosition(1, 48000, 44100, 100), 1u);
  EXPECT_EQ(convertFramePosition(3, 2, 1, 100), 2u);

  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t from = random() % 200000 + 1;
    // Odd rounds draw the target rate from the whole 64-bit range and even rounds from 1 to
    // 200000. The | 1 and + 1 keep it from being zero.
    const std::uint64_t to = i % 2 ? random() | 1 : random() % 200000 + 1;
    const std::uint64_t position = random() >> (random() % 64);
    const std::uint64_t limit = i % 3 ? most : random();
    ASSERT_EQ(convertFramePosition(position, from, to, limit), positionReference(position, from, to, limit))
        << position << " " << from << " " << to << " " << limit;
    const std::uint64_t denominator = random() | 1;
    // The remainder keeps value below denominator, so the reference result fits in 64 bits.
    const std::uint64_t value = random() % denominator;
    const std::uint64_t numerator = random();
    ASSERT_EQ(scaleFrames(value, denominator, numerator), roundedReference(value, denominator, numerator));
  }
}

TEST(FrameConversions, SelectionsMustKeepAudioAtBothRates) {
  EXPECT_EQ(convertSourceSelection(0, 48000, 48000, 44100, 44100), Range(0, 44100));
  // The start is 100 * 48000 / 44100 = 108.84, rounded to 109, while the end lands far past the
  // target's 1000 frames and is clamped there.
  EXPECT_EQ(convertSourceSelection(100, 10000000, 44100, 48000, 1000), Range(109, 1000));
  const std::string empty = "Choose a non-empty selection inside the source waveform.";
  for (auto [start, end, from, to, frames] : {std::array<std::uint64_t, 5>{5, 5, 1, 1, 10},
                                              {6, 5, 1, 1, 10},
                                              {0, 5, 0, 1, 10},
                                              {0, 5, 1, 0, 10},
                                              {0, 5, 1, 1, 0}})
    EXPECT_TRUE(
        throwsExactly<std::invalid_argument>([&] { convertSourceSelection(start, end, from, to, frames); }, empty));
  // One frame at 48000 is 0.17 of a frame at 8000 and rounds to 0, so a selection that is valid in
  // the source becomes empty. That case has its own message.
  EXPECT_TRUE(
      throwsExactly<std::invalid_argument>([] { convertSourceSelection(0, 1, 48000, 8000, 100); },
                                           "Choose a longer selection to retain audio at every source sample rate."));
}

domain::SampleEditSettings edit(std::uint64_t trimStart, std::optional<std::uint64_t> trimEnd, std::uint64_t fadeIn = 0,
                                std::uint64_t fadeOut = 0) {
  domain::SampleEditSettings e;
  e.trimStart = trimStart;
  e.trimEnd = trimEnd;
  e.fadeIn = fadeIn;
  e.fadeOut = fadeOut;
  return e;
}

TEST(FrameConversions, TrimmingMovesTheEditIntoTheSelection) {
  const std::string cue = "The selection must contain every cue start point.";
  // The selection end is exclusive, so a trim start of 500 already lies outside 100..500.
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([] { trimSampleEdit(edit(500, {}), 1000, 100, 500); }, cue));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([] { trimSampleEdit(edit(50, {}), 1000, 100, 500); }, cue));
  // The trim start is fine here; the selection is refused because it ends at 1001 in a source of
  // 1000 frames.
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([] { trimSampleEdit(edit(100, {}), 1000, 100, 1001); }, cue));

  const auto atStart = trimSampleEdit(edit(100, 300), 1000, 100, 500);
  EXPECT_EQ(atStart.trimStart, 0u);
  EXPECT_EQ(atStart.trimEnd, 200u);
  const auto beyond = trimSampleEdit(edit(200, 900), 1000, 100, 500);
  EXPECT_EQ(beyond.trimStart, 100u);
  EXPECT_EQ(beyond.trimEnd, 400u) << "a trim end beyond the selection becomes its end";
  EXPECT_FALSE(trimSampleEdit(edit(200, {}), 1000, 100, 500).trimEnd);

  // Fades longer than the trimmed sound are cut to its rendered length - 1.
  const auto faded = trimSampleEdit(edit(150, {}, 300, 200), 1000, 100, 200);
  // The selection keeps 100 frames and the trim start moves from 150 to 50, which leaves 50 frames
  // to render and 49 as the longest fade.
  EXPECT_EQ(faded.fadeIn, 49u);
  EXPECT_EQ(faded.fadeOut, 49u);
  const auto kept = trimSampleEdit(edit(150, {}, 10, 20), 1000, 100, 200);
  EXPECT_EQ(kept.fadeIn, 10u);
  EXPECT_EQ(kept.fadeOut, 20u);

  // An edit that does not fit its source is refused with its own rule.
  EXPECT_ANY_THROW(trimSampleEdit(edit(0, 2000), 1000, 0, 500));
}

TEST(FrameConversions, RescalingKeepsTheEditInsideTheNewLength) {
  const auto same = edit(100, 700, 30, 40);
  EXPECT_EQ(rescaleSampleEdit(same, 1000, 1000), same);
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { rescaleSampleEdit(same, 1000, 0); },
                                                   "The transformed source must contain audio"));

  const auto half = rescaleSampleEdit(same, 1000, 500);
  EXPECT_EQ(half.trimStart, 50u);
  EXPECT_EQ(half.trimEnd, 350u);
  EXPECT_EQ(half.fadeIn, 15u);
  EXPECT_EQ(half.fadeOut, 20u);

  for (std::uint64_t length = 1; length <= 40; ++length) {
    SCOPED_TRACE(length);
    // Rounding alone can collapse this one-frame trim: at length 40, 998 and 999 both scale to 40,
    // which is past the last frame. The start must stay inside the new length and at least one
    // frame must remain.
    const auto tiny = rescaleSampleEdit(edit(998, 999, 0, 0), 1000, length);
    EXPECT_LT(tiny.trimStart, length);
    ASSERT_TRUE(tiny.trimEnd);
    EXPECT_GE(*tiny.trimEnd, tiny.trimStart + 1);
    EXPECT_LE(*tiny.trimEnd, length);
  }
  EXPECT_FALSE(rescaleSampleEdit(edit(10, {}), 1000, 300).trimEnd);
}

} // namespace
} // namespace sorvane
