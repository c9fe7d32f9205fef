#include "sampler/ProcessingPeaks.h"

#include <gtest/gtest.h>

namespace sorvane {
namespace {

// Mono audio whose frame i holds i / frames, so a slice's maximum names its
// last frame.
engine::DecodedAudio ramp(std::uint64_t frames) {
  std::vector<float> samples(frames);
  for (std::uint64_t i = 0; i < frames; ++i)
    samples[i] = static_cast<float>(i) / static_cast<float>(frames);
  return engine::DecodedAudio(48000, 1, std::move(samples));
}

TEST(ProcessingPeaks, SlicesCoverEveryFrameOnceInAtMost8192Pieces) {
  struct Case {
    std::uint64_t frames;
    std::size_t slices;
  };
  for (const auto& c : {Case{5, 5}, Case{8192, 8192}, Case{8193, 8192}, Case{100000, 8192}}) {
    SCOPED_TRACE(c.frames);
    const auto audio = ramp(c.frames);
    const auto peaks = prototype::processingPeakSlices(audio, {});
    ASSERT_EQ(peaks.size(), c.slices);
    // The first slice starts at frame 0 and the last ends at the last frame.
    EXPECT_EQ(peaks.front().min, 0.0f);
    EXPECT_FLOAT_EQ(peaks.back().max, static_cast<float>(c.frames - 1) / static_cast<float>(c.frames));
  }
  // 8193 frames: every slice is one frame but the last, which is two.
  const auto audio = ramp(8193);
  const auto peaks = prototype::processingPeakSlices(audio, {});
  EXPECT_EQ(peaks[100].min, peaks[100].max);
  EXPECT_FLOAT_EQ(peaks.back().min, 8191.0f / 8193.0f);
  EXPECT_FLOAT_EQ(peaks.back().max, 8192.0f / 8193.0f);
}

TEST(ProcessingPeaks, ACancelGivesNothing) {
  const auto audio = ramp(20000);
  int calls = 0;
  EXPECT_TRUE(prototype::processingPeakSlices(audio, [&] { return ++calls > 10; }).empty());
}

} // namespace
} // namespace sorvane
