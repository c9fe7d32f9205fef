/*
 * Checks the label built from a song's name and a stem mask, and how a selection number turns into
 * such a mask, with one table of cases for each.
 */
#include "sampler/StemMixLabel.h"
#include "tests/support/KitBuilders.h"

#include <gtest/gtest.h>

namespace sorvane {
namespace {

TEST(StemMixLabel, NamesTheStemsAndTheSource) {
  prototype::LoadedSample song{test::testSource(7), nullptr, {}, {}, std::nullopt, {}, nullptr, {}};
  song.displayName = "Song";
  struct Case {
    int mask;
    const char* label;
  };
  for (const auto& c : {Case{1, "(Vocals) - Song"}, Case{2, "(Drums) - Song"}, Case{4, "(Bass) - Song"},
                        Case{8, "(Instruments) - Song"}, Case{0, "(Stems muted) - Song"}, Case{5, "(StemMix) - Song"},
                        Case{15, "(StemMix) - Song"}})
    EXPECT_EQ(prototype::stemMixLabel(song, c.mask), c.label) << c.mask;
  // Without a display name the file's name stands in.
  song.displayName.clear();
  song.file = juce::File("/tmp/renders/Take 2.wav");
  EXPECT_EQ(prototype::stemMixLabel(song, 1), "(Vocals) - Take 2");
}

TEST(StemMixLabel, SelectionsPlayTheirMask) {
  // 1 to 4 pick a single stem, whose bit is 1 shifted by the number less one, so 3 gives 4. 16, 21
  // and 31 carry the mask on top of 16: 21 - 16 = 5.
  const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {3, 4}, {4, 8}, {16, 0}, {21, 5}, {31, 15}};
  for (const auto& [selection, mask] : cases)
    EXPECT_EQ(prototype::stemMaskOfSelection(selection), mask) << selection;
}

} // namespace
} // namespace sorvane
