/*
 * Checks that one playback field, chosen by its enumerator, can be read, replaced, compared or
 * copied from other settings without touching the rest, and that values out of range are refused
 * with the rule's own text.
 */
#include "kit/PadPlaybackFields.h"
#include "kit/PadPlaybackSettingsFactory.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace sorvane::domain {
namespace {

TEST(PadPlaybackFieldsTest, OneFieldIsReplacedAndEveryValueIsCheckedOnItsWay) {
  const auto pad = makePadPlaybackSettings(8, 3, 1, 120, -40, 30, 200, 80);
  struct Case {
    PlaybackField field;
    std::int64_t value;
    const char* error; // none: accepted
  };
  // The last two values must be checked at full 64-bit width. Cut to 32 bits, both the minimum and
  // 2^40 become 0, which is a valid balance and a valid sustain.
  for (const auto& c :
       {Case{PlaybackField::balance, 100, nullptr}, Case{PlaybackField::voices, 256, nullptr},
        Case{PlaybackField::voices, 0, "Pad voice limit must be in [1, 256]"},
        Case{PlaybackField::choke, -1, "Pad choke group must be in [0, 32]"},
        Case{PlaybackField::mode, 3, "Pad playback mode must be One-shot, Hold or Mono"},
        Case{PlaybackField::release, 0, "Pad Gate release must be in [1, 2000] milliseconds"},
        Case{PlaybackField::balance, std::numeric_limits<std::int64_t>::min(),
             "Pad balance must be in [-100, 100] percent"},
        Case{PlaybackField::sustain, std::int64_t{1} << 40, "Pad Sustain must be in [0, 100] percent"}}) {
    if (c.error == nullptr) {
      const auto changed = withPlaybackField(pad, c.field, c.value);
      EXPECT_EQ(playbackFieldValue(changed, c.field), c.value);
      // The mask has one bit per field at the enumerator's position, so equality with a single bit
      // also proves that no other field changed.
      EXPECT_EQ(differingPlaybackFields(pad, changed), 1u << static_cast<int>(c.field));
      continue;
    }
    try {
      withPlaybackField(pad, c.field, c.value);
      ADD_FAILURE() << c.error;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
  // With all, the 0 is not written into the fields, where it would be an invalid voice limit; the
  // result is the default settings.
  EXPECT_EQ(withPlaybackField(pad, PlaybackField::all, 0), PadPlaybackSettings{});
  // Applying one field of other values keeps the pad's own fields.
  const auto values = makePadPlaybackSettings(16, 0, 0, 5, 0, 700, 0, 100);
  const auto applied = applyPlaybackField(pad, values, PlaybackField::attack);
  EXPECT_EQ(applied.attackMilliseconds(), 700);
  EXPECT_EQ(applied.mode(), PadPlaybackMode::hold);
  EXPECT_EQ(applied.balancePercent(), -40);
}

} // namespace
} // namespace sorvane::domain
