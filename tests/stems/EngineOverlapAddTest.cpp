/*
 * Tests turning model output back into stem files and cutting standardised model input from a
 * track. With OverlapAdd, accumulate adds windows at offsets that never go back, flush publishes
 * pending frames to the writers, and finishStemWav completes a stem before its samples are
 * compared. Model buffers are planar, S frames per channel, while the WAV files are interleaved,
 * so the same frame has a different index in each.
 */
#include "stems/engine/OverlapAdd.h"

#include "stems/canonical/Canonicalize.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sorvane::demucs::engine {
namespace {

using namespace sorvane::test;
constexpr std::uint64_t S = kSegmentFrames;

struct Stems {
  TempFolder temp;
  std::array<StemWavWriter, 4> writers;
  explicit Stems(std::uint64_t frames) {
    for (std::size_t i = 0; i < 4; ++i)
      writers[i] = createStemWav(temp / (std::string(kStemNames[i]) + ".wav"), frames);
  }
  std::vector<float> read(std::size_t stem) {
    // Bytes still buffered in the writer's stream would be missing from the file that is reopened
    // below.
    writers[stem].stream.flush();
    auto reader = readCanonicalWav(temp / (std::string(kStemNames[stem]) + ".wav"));
    std::vector<float> out;
    readWavRange(reader, 0, reader.frames, out);
    return out;
  }
};

// Output of `sources` sources whose sample at window frame k and channel c
// is value(source, c, k).
template <class F> std::vector<float> output(std::size_t sources, F&& value) {
  std::vector<float> out(sources * 2 * S);
  for (std::size_t i = 0; i < sources; ++i)
    for (std::uint64_t c = 0; c < 2; ++c)
      for (std::uint64_t k = 0; k < S; ++k)
        out[i * 2 * S + c * S + k] = value(i, c, k);
  return out;
}

TEST(EngineOverlapAddTest, TwoFrameTrackComesFromTheCentreOfOneWindow) {
  Stems stems(2);
  const InputStatistics identity{0.0f, 1.0f, 1.0f};
  // A 2-frame track, shift 0: one segment of 22052 frames whose window
  // starts 183014 frames before the track.
  const std::uint64_t chunk = 2 + kMaxShift;
  EXPECT_EQ(segmentCount(2, 0), 1u);
  EXPECT_EQ(static_cast<std::int64_t>(0 + 0) - static_cast<std::int64_t>(kMaxShift) -
                static_cast<std::int64_t>((S - chunk) / 2),
            -183014);
  OverlapAdd ola(0, identity, {0, 1, 2, 3}, stems.writers, 2);
  const auto out = output(4, [](std::size_t i, std::uint64_t c, std::uint64_t k) {
    // Centring 22052 frames in the window leaves (343980 - 22052) / 2 = 160964 frames in front;
    // the 22050 frames of pre-roll follow. Their sum, 183014, is the window frame that holds track
    // frame 0.
    if (k == 183014 || k == 183015)
      return static_cast<float>(i + 1) * (k == 183014 ? 0.25f : -0.5f) * (c == 0 ? 1.0f : 2.0f);
    return 9.0f; // never published
  });
  ola.accumulate(0, chunk, out);
  ola.flush(ola.pending());
  for (std::size_t i = 0; i < 4; ++i) {
    finishStemWav(stems.writers[i]);
    const float scale = static_cast<float>(i + 1);
    // One window covers both frames, so its weight divides out and the values come back unchanged,
    // now interleaved. Source 1, with scale 2, reads 0.5, 1, -1, -2.
    EXPECT_EQ(stems.read(i), (std::vector<float>{0.25f * scale, 0.5f * scale, -0.5f * scale, -1.0f * scale}));
  }
}

TEST(EngineOverlapAddTest, OverlapsAreWeightedMeansAndTheStandardisationIsUndone) {
  const std::uint64_t total = 400000;
  Stems stems(total);
  const InputStatistics statistics{0.5f, 2.0f, 2.0f};
  // The only source in the buffer goes to writer 2: the list maps buffer positions to stems.
  OverlapAdd ola(kMaxShift, statistics, {2}, stems.writers, total);
  // The window is a symmetric triangle that climbs to 1 over the first 343980 / 2 = 171990 frames.
  // Its ends are above zero, so even a frame covered only by a window's edge has a weight to
  // divide by.
  EXPECT_EQ(ola.window()[0], 1.0f / 171990.0f);
  EXPECT_EQ(ola.window()[171989], 1.0f);
  EXPECT_EQ(ola.window()[171990], 1.0f);
  EXPECT_EQ(ola.window()[S - 1], 1.0f / 171990.0f);
  // Shift 22050: the output starts at stream position 0, nothing discarded.
  const std::uint64_t length = total + kMaxShift - kMaxShift;
  const auto first = output(1, [](std::size_t, std::uint64_t, std::uint64_t) { return 1.0f; });
  const auto second = output(1, [](std::size_t, std::uint64_t, std::uint64_t) { return 3.0f; });
  ola.accumulate(0, S, first);
  const std::uint64_t chunk = length - kSegmentStride;
  ola.accumulate(kSegmentStride, chunk, second);
  ola.flush(ola.pending());
  finishStemWav(stems.writers[2]);
  const auto samples = stems.read(2);
  ASSERT_EQ(samples.size(), 2 * total);
  // Before the overlap only the first segment: 1 * 2 + 0.5.
  EXPECT_FLOAT_EQ(samples[2 * 1000], 2.5f);
  // In the overlap the weighted mean lies strictly between the two.
  const std::uint64_t inOverlap = kSegmentStride + 40000;
  // Restoring multiplies by 2 and adds 0.5, so the contributions 1 and 3 bound the sample at 2.5
  // and 6.5.
  EXPECT_GT(samples[2 * inOverlap], 2.5f);
  EXPECT_LT(samples[2 * inOverlap], 6.5f);
  // After it only the second: 3 * 2 + 0.5.
  EXPECT_FLOAT_EQ(samples[2 * (total - 1)], 6.5f);
}

TEST(EngineOverlapAddTest, RefusesWhatWouldPublishWrongAudio) {
  const InputStatistics identity{0.0f, 1.0f, 1.0f};
  const auto zeros = output(4, [](std::size_t, std::uint64_t, std::uint64_t) { return 0.0f; });
  {
    Stems stems(100000);
    OverlapAdd ola(0, identity, {0, 1, 2, 3}, stems.writers, 100000);
    ola.accumulate(0, 60000, zeros);
    ola.accumulate(1000, 50000, zeros);
    ola.accumulate(1000, 50000, zeros); // the same offset again adds a second contribution
    // Offsets may repeat but not go back: 1000 was accepted twice, 999 is refused.
    EXPECT_TRUE(
        throwsExactly<std::runtime_error>([&] { ola.accumulate(999, 10, zeros); }, "Non-monotonic segment offset"));
    EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { ola.accumulate(1000, 10, std::span(zeros).first(3 * 2 * S)); },
                                                  "Wrong source count from inverse transform"));
    EXPECT_TRUE(
        throwsExactly<std::runtime_error>([&] { ola.flush(ola.pending() + 1); }, "OLA flush exceeds pending samples"));
    EXPECT_NO_THROW(ola.flush(0));
  }
  // A NaN in the discarded pre-roll is harmless; in the published range it fails.
  for (const std::uint64_t at : {std::uint64_t{100}, kMaxShift + 100}) {
    SCOPED_TRACE(at);
    Stems stems(100000);
    OverlapAdd ola(0, identity, {1}, stems.writers, 100000);
    const std::uint64_t chunk = 100000 + kMaxShift;
    const std::uint64_t e = (S - chunk) / 2;
    // Here e is (343980 - 122050) / 2 = 110965. With shift 0 the first 22050 frames are dropped,
    // so a NaN at 100 falls in that part, while one at 22150 lands on track frame 100.
    const auto out = output(1, [&](std::size_t, std::uint64_t, std::uint64_t k) {
      return k == e + at ? std::numeric_limits<float>::quiet_NaN() : 0.0f;
    });
    ola.accumulate(0, chunk, out);
    if (at < kMaxShift)
      EXPECT_NO_THROW(ola.flush(ola.pending()));
    else
      EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { ola.flush(ola.pending()); }, "Non-finite restored output"));
  }
}

TEST(EngineOverlapAddTest, SegmentInputIsStandardisedWithSilenceOutsideTheTrack) {
  TempFolder temp;
  const auto path = temp / "input.wav";
  {
    // The inner scope closes the file, so its bytes are written out before the reader opens it.
    std::ofstream out(path, std::ios::binary);
    const auto header = ::demucs::canonical::canonicalHeader(4);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    const float samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    out.write(reinterpret_cast<const char*>(samples), sizeof samples);
  }
  auto reader = readCanonicalWav(path);
  // Starting at -10 puts track frame 0 at window frame 10. Frames outside the track must be 0
  // after standardisation; standardising a silent sample would give (0 - 1) / 2 = -0.5 instead.
  const auto input = segmentInput(reader, InputStatistics{1.0f, 2.0f, 2.0f}, -10);
  EXPECT_EQ(input[9], 0.0f);
  EXPECT_EQ(input[10], 0.0f);     // (1 - 1) / 2
  EXPECT_EQ(input[S + 10], 0.5f); // (2 - 1) / 2
  EXPECT_EQ(input[13], 3.0f);     // (7 - 1) / 2
  EXPECT_EQ(input[S + 14], 0.0f);
}

} // namespace
} // namespace sorvane::demucs::engine
