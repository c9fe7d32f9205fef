/*
 * Checks the engine's input statistics at two levels: cascadeSum against an addition order written
 * out by hand, and readStatistics against the tensor library on WAV files written to a temporary
 * folder. Float addition depends on order, so sums and means are compared exactly, while the
 * deviation gets a small tolerance. The last test covers silence, non-finite values and too few
 * frames.
 */
#include "stems/engine/InputStatistics.h"

#include "stems/canonical/Canonicalize.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <torch/torch.h>

#include <cmath>
#include <limits>
#include <random>

namespace sorvane::demucs::engine {
namespace {

using namespace sorvane::test;

// Takes interleaved stereo, so the header gets half the number of values as its frame count. The
// stream closes on return, before a reader opens the file. The name is fixed, so a second call in
// the same folder replaces the first file.
std::filesystem::path writeCanonical(const TempFolder& temp, const std::vector<float>& interleaved) {
  const auto path = temp / "input.wav";
  std::ofstream out(path, std::ios::binary);
  const auto header = ::demucs::canonical::canonicalHeader(interleaved.size() / 2);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(interleaved.data()),
            static_cast<std::streamsize>(interleaved.size() * sizeof(float)));
  return path;
}

std::vector<float> noise(std::size_t frames, unsigned seed, float offset) {
  std::mt19937 random(seed);
  std::normal_distribution<float> value(offset, 0.3f);
  std::vector<float> v(2 * frames);
  for (auto& x : v)
    x = value(random);
  return v;
}

// The order by hand for 32 x 1000 values (1000 rows of four vectors):
// rows fold into level 1 every 16 rows and into level 2 every 256.
TEST(EngineStatisticsTest, CascadeFoldsLevelsAtTheRightRows) {
  constexpr int w = kSumVectorWidth, lanes = 4 * w;
  std::vector<float> values(lanes * 1000 + 2 * w + 3);
  std::mt19937 random(4);
  std::uniform_real_distribution<float> u(-1, 1);
  for (auto& v : values)
    v = u(random);
  // Of the 1000 rows, 992 form 62 full blocks of 16. Level 2 receives folds at rows 256, 512 and
  // 768, level 1 ends up with rows 768 to 991, and the last 8 rows stay in level 0. Level 3
  // remains zero.
  std::array<std::array<float, lanes>, 4> level{};
  std::uint64_t r = 0;
  for (; r + 16 <= 1000;) {
    for (int i = 0; i < 16; ++i, ++r)
      for (int l = 0; l < lanes; ++l)
        level[0][l] += values[lanes * r + l];
    for (int l = 0; l < lanes; ++l) {
      level[1][l] += level[0][l];
      level[0][l] = 0;
    }
    if (r % 256 == 0)
      for (int l = 0; l < lanes; ++l) {
        level[2][l] += level[1][l];
        level[1][l] = 0;
      }
  }
  for (; r < 1000; ++r)
    for (int l = 0; l < lanes; ++l)
      level[0][l] += values[lanes * r + l];
  for (int k = 1; k < 4; ++k)
    for (int l = 0; l < lanes; ++l)
      level[0][l] += level[k][l];
  // Both leftover vectors go into the first of the four accumulators, after the levels have been
  // merged.
  for (int g = 0; g < 2; ++g)
    for (int l = 0; l < w; ++l)
      level[0][l] += values[lanes * 1000 + g * w + l];
  // The scalar tail is summed first and the lanes are added to it; starting with the lanes could
  // round differently.
  float expected = 0;
  for (int j = 0; j < 3; ++j)
    expected += values[lanes * 1000 + 2 * w + j];
  for (int l = 0; l < w; ++l)
    expected += ((level[0][l] + level[0][l + w]) + level[0][l + 2 * w]) + level[0][l + 3 * w];
  EXPECT_EQ(cascadeSum(values.size(), [&](std::uint64_t i) { return values[i]; }), expected);

  // Eight partials fill one vector and are added lane by lane in order.
  const float p[8] = {1e8f, 1, 2, 3, -1e8f, 5, 6, 7};
  float inOrder = 0;
  for (const float x : p)
    inOrder += x;
  EXPECT_EQ(cascadeSum(8, [&](std::uint64_t i) { return p[i]; }), inOrder);
  const float single[8] = {0.1f, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(cascadeSum(8, [&](std::uint64_t i) { return single[i]; }), 0.1f);
}

// The pinned order is the tensor library's own: the mean agrees bit for bit
// with its float mean over 8 threads, for the sizes where the chunking
// changes.
TEST(EngineStatisticsTest, MeanAgreesWithTheTensorLibrary) {
  // As the engine runs it: the default capability, 8 threads.
  setenv("ATEN_CPU_CAPABILITY", "default", 1);
  // ATen reads the capability variable once, when it first chooses its kernels, so it has to be
  // set before that. The thread count matters because it decides how a large sum is split.
  at::set_num_threads(8);
  // 32767 and 32768 lie on either side of the tensor library's grain size for parallel work, and
  // 262147 is 8 * 32768 + 3.
  for (const std::size_t n : {std::size_t{2}, std::size_t{32767}, std::size_t{32768}, std::size_t{100000},
                              std::size_t{16000}, std::size_t{1000000}, std::size_t{262147}}) {
    SCOPED_TRACE(n);
    TempFolder temp;
    const auto samples = noise(n, static_cast<unsigned>(n), 0.05f);
    auto reader = readCanonicalWav(writeCanonical(temp, samples));
    const auto statistics = readStatistics(reader);
    std::vector<float> mono(n);
    for (std::size_t i = 0; i < n; ++i)
      mono[i] = (samples[2 * i] + samples[2 * i + 1]) * 0.5f;
    const auto tensor = torch::from_blob(mono.data(), {static_cast<long>(n)}, torch::kFloat32);
    EXPECT_EQ(statistics.mean, tensor.mean().item<float>());
    EXPECT_NEAR(statistics.std, tensor.std().item<float>(), 1e-5f * statistics.std);
    EXPECT_EQ(statistics.scale, statistics.std + 1e-8f);
  }
}

TEST(EngineStatisticsTest, SilenceAndNonFiniteInput) {
  TempFolder temp;
  {
    auto reader = readCanonicalWav(writeCanonical(temp, std::vector<float>(2000, 0.0f)));
    const auto statistics = readStatistics(reader);
    EXPECT_EQ(statistics.mean, 0.0f);
    EXPECT_EQ(statistics.std, 0.0f);
    EXPECT_EQ(statistics.scale, 1e-8f);
  }
  // The second pair is finite, but 3e38 + 3e38 exceeds the float maximum of about 3.4e38, so only
  // the mono sum overflows.
  for (const auto& [left, right] : {std::pair{std::numeric_limits<float>::infinity(), 0.0f}, std::pair{3e38f, 3e38f}}) {
    auto samples = noise(5000, 1, 0);
    samples[2 * 4000] = left;
    samples[2 * 4000 + 1] = right;
    auto reader = readCanonicalWav(writeCanonical(temp, samples));
    EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { readStatistics(reader); },
                                                  "Non-finite input sample or mono statistics"));
  }
  auto reader = readCanonicalWav(writeCanonical(temp, std::vector<float>(4, 0.0f)));
  // The file holds two frames, but the count passed in is 1, for which the unbiased divisor n - 1
  // would be zero.
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { inputStatistics(1, reader); },
                                                "Unbiased variance requires at least two frames"));
}

} // namespace
} // namespace sorvane::demucs::engine
