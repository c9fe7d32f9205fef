#include "stems/canonical/StereoDot.h"

#include "platform/Simd.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace demucs::canonical {
namespace {

// Every tap count around the four-tap groups, with and without an edge:
// the AVX form gives the baseline's bits, and the dispatching one too.
TEST(StereoDot, TheWideFormGivesTheBaselineBits) {
  const auto frames = sorvane::test::noise(600, 31, 0.9f, 2);
  const auto weights = sorvane::test::noise(300, 32, 0.3f);
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 63u, 64u, 65u, 255u, 256u, 299u})
    for (double edge : {0.0, 0.0123456789, -0.5}) {
      double left = 1.0, right = 1.0;
      dotStereoBaseline(frames.data() + 2, weights.data() + 1, n, edge, left, right);
      double l = 2.0, r = 2.0;
      dotStereo(frames.data() + 2, weights.data() + 1, n, edge, l, r);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(l), std::bit_cast<std::uint64_t>(left)) << n;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(r), std::bit_cast<std::uint64_t>(right)) << n;
      if (!sorvane::platform::processorHasAvx())
        continue;
      dotStereoAvx(frames.data() + 2, weights.data() + 1, n, edge, l, r);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(l), std::bit_cast<std::uint64_t>(left)) << n;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(r), std::bit_cast<std::uint64_t>(right)) << n;
    }
}

} // namespace
} // namespace demucs::canonical
