#include "workspace/LiveAudioAccounting.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sorvane::prototype {
namespace {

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
  accountLiveAudio(set, nullptr, 800);
  EXPECT_EQ(set.size(), 1u);
}

} // namespace
} // namespace sorvane::prototype
