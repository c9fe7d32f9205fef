/*
 * Pins which combinations of tempo and key labels count as valid, and that equality looks at the
 * values as well as the states. Validity depends on the state: a confirmed value is range-checked,
 * while an unconfirmed one must leave its value fields at zero.
 */
#include "kit/SourceMusicAnnotations.h"

#include <gtest/gtest.h>

#include <limits>

namespace sorvane::domain {
namespace {

// Takes raw numbers for the states so that a test can also build values outside the enumeration,
// such as 3.
SourceMusicAnnotations make(std::uint8_t tempoState, double bpm, std::uint8_t keyState, std::uint8_t tonic,
                            std::uint8_t mode) {
  return {static_cast<AnnotationState>(tempoState), bpm, static_cast<AnnotationState>(keyState), tonic, mode};
}

TEST(SourceMusicAnnotations, ValidityFollowsTheStates) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    SourceMusicAnnotations value;
    bool valid;
  };
  // Tempo limits are inclusive: 20 and 300 pass, 19.99 and 300.5 fail. A confirmed tonic runs from
  // 0 to 11, so 12 fails. A leftover 120 BPM, tonic 3 or mode 1 without a confirmed state is
  // refused.
  const Case cases[] = {
      {make(0, 0.0, 0, 0, 0), true},    {make(1, 0.0, 1, 0, 0), true},    {make(2, 20.0, 0, 0, 0), true},
      {make(2, 300.0, 2, 11, 1), true}, {make(2, 128.5, 2, 0, 7), true}, // a confirmed key's mode is not checked
      {make(2, 19.99, 0, 0, 0), false}, {make(2, 300.5, 0, 0, 0), false}, {make(2, inf, 0, 0, 0), false},
      {make(2, nan, 0, 0, 0), false},   {make(0, 120.0, 0, 0, 0), false}, {make(1, nan, 0, 0, 0), false},
      {make(3, 0.0, 0, 0, 0), false},   {make(0, 0.0, 3, 0, 0), false},   {make(0, 0.0, 2, 12, 0), false},
      {make(0, 0.0, 1, 3, 0), false},   {make(0, 0.0, 0, 0, 1), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.value.isValid(), c.valid)
        << int(c.value.tempoState) << " " << c.value.confirmedBpm << " " << int(c.value.keyState) << " "
        << int(c.value.keyTonic) << " " << int(c.value.keyMode);
}

TEST(SourceMusicAnnotations, DefaultIsAllZeroAndEqualityComparesEveryField) {
  const SourceMusicAnnotations none;
  EXPECT_TRUE(none.isValid());
  EXPECT_EQ(none, make(0, 0.0, 0, 0, 0));
  EXPECT_NE(none, make(1, 0.0, 0, 0, 0));
  EXPECT_NE(make(2, 120.0, 2, 1, 0), make(2, 120.0, 2, 1, 1));
}

} // namespace
} // namespace sorvane::domain
