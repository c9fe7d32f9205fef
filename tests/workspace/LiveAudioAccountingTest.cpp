/*
 * Tests how live sound buffers are charged against a memory budget. Both forms keep a set of
 * buffers already counted: accountLiveAudio compares the set's total with a fixed budget, while
 * accountHostedAudio draws down a remainder owned by the caller. A buffer that does not fit raises
 * std::length_error and leaves the set as it was. The last test covers the size predicted for a
 * sound after a rate conversion.
 */
#include "workspace/LiveAudioAccounting.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sorvane::prototype {
namespace {

// A frame is two channels of four-byte floats, so 100 frames make 800 bytes.
std::shared_ptr<const engine::DecodedAudio> stereo(std::uint64_t frames) {
  return std::make_shared<const engine::DecodedAudio>(48000, 2, std::vector<float>(frames * 2, 0.5f));
}

TEST(LiveAudioAccounting, TheBudgetHoldsWhenEqualAndRefusesOneByteOver) {
  const auto a = stereo(100); // 800 bytes
  const auto b = stereo(50);  // 400 bytes
  AccountedAudio set;
  accountLiveAudio(set, a, 1200);
  accountLiveAudio(set, b, 1200);
  EXPECT_EQ(accountedBytes(set), 1200u);

  // With 1199 the first 800 bytes still fit, and the second buffer would bring the total to 1200.
  AccountedAudio tight;
  accountLiveAudio(tight, a, 1199);
  try {
    accountLiveAudio(tight, b, 1199);
    FAIL() << "one byte over the budget was accepted";
  } catch (const std::length_error& error) {
    EXPECT_STREQ(error.what(), liveAudioBudgetText);
  }
  EXPECT_EQ(tight.size(), 1u); // nothing added by the refusal
}

TEST(LiveAudioAccounting, ABufferIsCountedOnceByIdentity) {
  const auto tail = stereo(100);
  AccountedAudio set;
  accountLiveAudio(set, tail, 800);
  accountLiveAudio(set, tail, 800); // a playing tail that is also a pad's sound
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(accountedBytes(set), 800u);
  // An equal but distinct buffer counts again.
  EXPECT_THROW(accountLiveAudio(set, stereo(100), 800), std::length_error);
  // The budget is already full here, so a null buffer has to cost nothing rather than be refused.
  accountLiveAudio(set, nullptr, 800);
  EXPECT_EQ(set.size(), 1u);
}

TEST(LiveAudioAccounting, TheHostedFormShrinksWhatRemainsAndLeavesItOnARefusal) {
  const auto a = stereo(100); // 800 bytes
  AccountedAudio set;
  std::uint64_t remaining = 800;
  accountHostedAudio(set, a, remaining);
  EXPECT_EQ(remaining, 0u);              // exactly the budget fits
  // Nothing remains at this point, so charging either the repeated buffer or the null one would
  // throw.
  accountHostedAudio(set, a, remaining); // the same buffer again
  accountHostedAudio(set, nullptr, remaining);
  EXPECT_EQ(set.size(), 1u);
  try {
    accountHostedAudio(set, std::make_shared<const engine::DecodedAudio>(48000, 1, std::vector<float>(1)), remaining);
    FAIL() << "four bytes over the budget were accepted";
  } catch (const std::length_error& error) {
    EXPECT_STREQ(error.what(), "The host playback and waveform display exceed the 8 GiB sound budget.");
  }
  // The remainder is unsigned: subtracting the four bytes before checking them would wrap it to a
  // huge value.
  EXPECT_EQ(remaining, 0u);
  EXPECT_EQ(set.size(), 1u);
}

// The expected size is frames * to / from, rounded to the nearest frame but at least 1, times the
// channels, times 4 bytes. For 209 mono frames from 96000 to 44100 that is 96.01, so 96 frames and
// 384 bytes.
TEST(LiveAudioAccounting, AConversionIsSizedByItsRoundedFrameCount) {
  struct Case {
    std::uint32_t from, to;
    std::uint64_t frames;
    std::uint16_t channels;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {44100, 48000, 44100, 2, 48000 * 2 * 4},
      {48000, 44100, 1, 1, 1 * 4},      // 0.91875 rounds to 1
      {48000, 8000, 2, 1, 1 * 4},       // 0.33 rounds to 0, but a sound keeps a frame
      {44100, 48000, 3, 2, 3 * 2 * 4},  // 3.265 rounds down
      {96000, 44100, 209, 1, 96 * 4},   // 96.01 rounds down
      {8000, 192000, 1, 2, 24 * 2 * 4}, // exact
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    // The vector's length counts samples over all channels, hence the product.
    const engine::DecodedAudio audio(c.from, c.channels, std::vector<float>(c.frames * c.channels));
    EXPECT_EQ(convertedAudioBytes(audio, c.to), c.bytes);
  }
}

} // namespace
} // namespace sorvane::prototype
