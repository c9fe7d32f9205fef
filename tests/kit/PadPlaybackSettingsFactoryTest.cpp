/*
 * Checks the factory that turns eight wide integers into playback settings: accepted values come
 * back unchanged, and refused ones report the first rule they break, in parameter order.
 */
#include "kit/PadPlaybackSettingsFactory.h"

#include <gtest/gtest.h>

#include <string>

namespace sorvane::domain {
namespace {

// The members follow the factory's parameter order and hold a new pad's values, so a braced list
// may stop early: {16, 33, 3} sets the limit, choke and mode and keeps release 5 through sustain
// 100.
struct Args {
  std::uint64_t voiceLimit = 16;
  std::uint64_t choke = 0;
  std::uint8_t mode = 0;
  std::uint64_t release = 5;
  std::int32_t balance = 0;
  std::uint64_t attack = 0;
  std::uint64_t decay = 0;
  std::uint32_t sustain = 100;

  PadPlaybackSettings make() const {
    return makePadPlaybackSettings(voiceLimit, choke, mode, release, balance, attack, decay, sustain);
  }
};

TEST(PadPlaybackSettingsFactory, DefaultsMatchANewPadAndEveryFieldIsKept) {
  EXPECT_EQ(Args{}.make(), PadPlaybackSettings{});
  // Both ends of each range are inclusive: these values sit on the limits, and the shorter list
  // below takes the lowest voice limit and release with the highest balance.
  const PadPlaybackSettings s = Args{256, 32, 2, 2000, -100, 2000, 2000, 0}.make();
  EXPECT_EQ(s.voiceLimit(), 256);
  EXPECT_EQ(s.chokeGroup(), 32);
  EXPECT_EQ(s.mode(), PadPlaybackMode::mono);
  EXPECT_EQ(s.gateReleaseMilliseconds(), 2000);
  EXPECT_EQ(s.balancePercent(), -100);
  EXPECT_EQ(s.attackMilliseconds(), 2000);
  EXPECT_EQ(s.decayMilliseconds(), 2000);
  EXPECT_EQ(s.sustainPercent(), 0u);
  EXPECT_EQ((Args{1, 0, 1, 1, 100}.make().balancePercent()), 100);
}

TEST(PadPlaybackSettingsFactory, NamesTheFirstFailingRule) {
  struct Case {
    Args args;
    const char* message;
  };
  // Casting -1 gives 2^64 - 1, which must be refused rather than narrowed to a smaller number. The
  // last row breaks all eight rules at once and must still name the voice limit, the first one
  // checked.
  const Case cases[] = {
      {{0}, "Pad voice limit must be in [1, 256]"},
      {{257}, "Pad voice limit must be in [1, 256]"},
      {{static_cast<std::uint64_t>(-1)}, "Pad voice limit must be in [1, 256]"},
      {{16, 33, 3}, "Pad choke group must be in [0, 32]"}, // choke before mode
      {{16, 0, 3}, "Pad playback mode must be One-shot, Hold or Mono"},
      {{16, 0, 0, 0}, "Pad Gate release must be in [1, 2000] milliseconds"},
      {{16, 0, 0, 2001}, "Pad Gate release must be in [1, 2000] milliseconds"},
      {{16, 0, 0, 5, -101}, "Pad balance must be in [-100, 100] percent"},
      {{16, 0, 0, 5, 101}, "Pad balance must be in [-100, 100] percent"},
      {{16, 0, 0, 5, 0, 2001}, "Pad Attack must be in [0, 2000] milliseconds"},
      {{16, 0, 0, 5, 0, 0, 2001}, "Pad Decay must be in [0, 2000] milliseconds"},
      {{16, 0, 0, 5, 0, 0, 0, 101}, "Pad Sustain must be in [0, 100] percent"},
      {{0, 33, 3, 0, 500, 9999, 9999, 999}, "Pad voice limit must be in [1, 256]"},
  };
  for (const Case& c : cases) {
    try {
      c.args.make();
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

} // namespace
} // namespace sorvane::domain
