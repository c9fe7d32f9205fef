/*
 * Checks that source tempo over target tempo, times 1000, is rounded to the nearest integer, with
 * fixed results for out-of-range and unusable tempos.
 */
#include "sampler/SamplerTimePermille.h"

#include <gtest/gtest.h>

#include <limits>

namespace sorvane {
namespace {

using prototype::SamplerTempoOptions;

TEST(SamplerTimePermille, RatioOfTheTemposRoundedAndClamped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double source, target;
    int expected;
  };
  // Both 20 and 1 against 300 give 67, so low tempos count as 20. A zero or NaN tempo gives the
  // neutral 1000.
  const Case cases[] = {
      {120.0, 90.0, 1333}, {20.0, 300.0, 67},   {300.0, 20.0, 15000}, {120.0, 120.0, 1000},
      {100.0, 80.0, 1250}, {1.0, 300.0, 67},    {300.0, 1.0, 15000},  {120.0, 0.0, 1000},
      {nan, 120.0, 1000},  {100.0, 133.0, 752}, // 751.88 rounds up
      {100.0, 160.0, 625},
  };
  for (const auto& c : cases)
    EXPECT_EQ(prototype::samplerTimePermille(SamplerTempoOptions{c.source, c.target, false}), c.expected)
        << c.source << " to " << c.target;
}

} // namespace
} // namespace sorvane
