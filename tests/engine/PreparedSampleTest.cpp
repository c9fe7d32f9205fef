/*
 * Builds prepared samples from synthetic sines and checks the audio they hold, how source frames
 * map to the playback rate, and which errors escape the constructor.
 */
#include "engine/PreparedSample.h"

#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sorvane::engine {
namespace {

domain::SampleId sampleId() {
  return domain::SampleId::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
}

TEST(PreparedSample, KeepsTheSourceAndItsAudioAtThePlaybackRate) {
  auto source = std::make_shared<const DecodedAudio>(44100, 2, test::sine(44100, 44100, 440, 0.5f, 2));
  PreparedSample sample(sampleId(), source, 48000, {});
  EXPECT_EQ(sample.id(), sampleId());
  EXPECT_EQ(sample.source(), source);
  EXPECT_EQ(sample.prepared()->sampleRate(), 48000u);
  EXPECT_EQ(sample.prepared()->frameCount(), 48000u);
  // 44100 is the source's frame count, so its end must land on the prepared end: 44100 × 48000 /
  // 44100 = 48000.
  EXPECT_EQ(sample.toPreparedFrame(44100), 48000u);
  EXPECT_EQ(sample.toPreparedFrame(3), 3u); // 3.27 rounds down

  PreparedSample copy = sample;
  EXPECT_EQ(copy.prepared(), sample.prepared());
}

TEST(PreparedSample, SameRateSharesTheSourceAndErrorsLeaveTheConstructor) {
  auto source = std::make_shared<const DecodedAudio>(48000, 1, test::sine(480, 48000, 440));
  // With equal rates nothing is converted, so the zero byte limit that makes the 44100 Hz request
  // throw below does no harm here.
  PreparedSample same(sampleId(), source, 48000, {0, 0, {}, 1});
  EXPECT_EQ(same.prepared(), source);
  EXPECT_EQ(same.toPreparedFrame(123), 123u);

  EXPECT_THROW(PreparedSample(sampleId(), source, 44100, {0, 160'000'000'000ULL, {}, 1}), std::length_error);
  EXPECT_THROW(PreparedSample(sampleId(), nullptr, 44100, {}), std::invalid_argument);
}

} // namespace
} // namespace sorvane::engine
