#include "workspace/LiveAudioTally.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sorvane::prototype {
namespace {

using Audio = std::shared_ptr<const engine::DecodedAudio>;

Audio stereo(std::uint64_t frames) {
  return std::make_shared<const engine::DecodedAudio>(48000, 2, std::vector<float>(frames * 2, 0.5f));
}

TEST(LiveAudioTally, ABufferSharedByManyOwnersCountsOnce) {
  const auto source = stereo(100); // 800 bytes, held by a snapshot, the sampler and its view
  LiveAudioHolds holds{source};
  LiveAudioTally tally(2000);
  tally.addHolds(holds);
  tally.add(source);
  tally.add(source);
  tally.add(nullptr);
  EXPECT_EQ(tally.remaining(), 1200u);

  EXPECT_TRUE(admitLiveAudio(holds, {source, source, stereo(150)}, 2000));
  EXPECT_EQ(holds.size(), 2u);
}

TEST(LiveAudioTally, AdmissionFitsExactlyAndRefusesOneSampleMoreChangingNothing) {
  const auto kit = stereo(100); // 800 bytes
  struct Case {
    std::uint64_t addedSamples;
    bool admitted;
  };
  for (const auto& c : std::vector<Case>{{300, true}, {301, false}}) {
    SCOPED_TRACE(c.addedSamples);
    LiveAudioHolds holds{kit};
    const auto added = std::make_shared<const engine::DecodedAudio>(48000, 1, std::vector<float>(c.addedSamples));
    EXPECT_EQ(admitLiveAudio(holds, {added}, 2000), c.admitted);
    EXPECT_EQ(holds.size(), c.admitted ? 2u : 1u);
  }
}

TEST(LiveAudioTally, ReleasedBuffersStopCountingAndAnExhaustedBudgetLeavesNothing) {
  LiveAudioHolds holds;
  auto history = stereo(200); // 1600 bytes of old undo snapshots
  ASSERT_TRUE(admitLiveAudio(holds, {history}, 2000));
  const auto source = stereo(100);
  EXPECT_FALSE(admitLiveAudio(holds, {source}, 2000));

  history.reset(); // the undo history was cleared
  LiveAudioTally freed(2000);
  freed.addHolds(holds);
  EXPECT_EQ(freed.remaining(), 2000u);
  EXPECT_TRUE(admitLiveAudio(holds, {source}, 2000));
  EXPECT_EQ(holds.size(), 1u); // the expired entry went when the list grew

  const auto kit = stereo(400); // 3200 bytes: more than the whole budget
  LiveAudioHolds full{kit};
  LiveAudioTally exhausted(2000);
  exhausted.addHolds(full);
  EXPECT_EQ(exhausted.remaining(), 0u);
  EXPECT_FALSE(admitLiveAudio(full, {stereo(1)}, 2000));
}

// What a job may still spend: shared and repeated buffers count once, released
// ones not at all, an exact fit leaves 0, and one byte more is refused with the
// caller's own text.
TEST(LiveAudioTally, WhatIsLeftCountsEachLiveBufferOnceAndRefusesInTheCallersWords) {
  const auto kit = stereo(100); // 800 bytes
  auto released = stereo(1000);
  LiveAudioHolds holds{kit, kit, released};
  released.reset();
  const auto sound = stereo(50); // 400 bytes
  EXPECT_EQ(remainingLiveAudio(holds, {sound, kit, nullptr, sound}, 2000, "over"), 800u);
  EXPECT_EQ(remainingLiveAudio(holds, {sound}, 1200, "over"), 0u);
  try {
    remainingLiveAudio(holds, {sound}, 1199, "Waveform source exceeds the sound memory budget.");
    FAIL() << "one byte short fits";
  } catch (const std::length_error& error) {
    EXPECT_STREQ(error.what(), "Waveform source exceeds the sound memory budget.");
  }
}

} // namespace
} // namespace sorvane::prototype
