/*
 * Checks how preparationTargets turns a file count, a first pad, a pad set, a change and a label
 * into target pads, or into no result when they do not fit. A table covers the pad choice; a
 * second test covers which changes survive when files are given.
 */
#include "workspace/PreparationTargets.h"

#include <gtest/gtest.h>

namespace sorvane::workspace_state {
namespace {

// Builds the set from zero-based pad numbers. std::bitset::set throws for a position outside 0 to
// 127, so a mistyped pad in a case fails loudly.
std::bitset<128> padSet(std::initializer_list<int> pads) {
  std::bitset<128> set;
  for (int p : pads)
    set.set(static_cast<std::size_t>(p));
  return set;
}

TEST(PreparationTargetsTest, FileAndPadCountsDecideTheTargets) {
  struct Case {
    const char* name;
    int files;
    int pad;
    std::bitset<128> pads;
    Change change;
    std::optional<std::vector<int>> expected;
  };
  const auto five = padSet({2, 9, 17, 40, 127});
  // Without a set, files take consecutive pads from the first one: two from 126 end at 127, while
  // three would need 128 and give no result. With a set, one file goes to each pad, and five files
  // match five pads in ascending order.
  const Case cases[] = {
      {"two files from pad 126", 2, 126, {}, Change::loadSounds, std::vector<int>{126, 127}},
      {"three files from pad 126", 3, 126, {}, Change::loadSounds, std::nullopt},
      {"four files from pad 125", 4, 125, {}, Change::loadSounds, std::nullopt},
      {"a negative pad", 1, -1, {}, Change::loadSounds, std::nullopt},
      {"one file on five pads", 1, 0, five, Change::loadSounds, std::vector<int>{2, 9, 17, 40, 127}},
      {"three files on five pads", 3, 0, five, Change::loadSounds, std::nullopt},
      {"five files on five pads", 5, 0, five, Change::loadSounds, std::vector<int>{2, 9, 17, 40, 127}},
      {"a bounce of a pad set needs a file", 0, 0, five, Change::bounce, std::nullopt},
      {"no files and no set", 0, 7, {}, Change::sampleEdit, std::vector<int>{}},
      {"a replacement ignores the set", 1, 7, five, Change::replaceKeepEdits, std::vector<int>{7}},
  };
  for (const auto& c : cases) {
    const auto targets = preparationTargets(c.files, c.pad, c.pads, c.change, "label");
    // Must stop here on a mismatch, because the comparison below dereferences the expected value.
    ASSERT_EQ(targets.has_value(), c.expected.has_value()) << c.name;
    if (targets) {
      EXPECT_EQ(targets->pads, *c.expected) << c.name;
    }
  }
}

TEST(PreparationTargetsTest, FilesTurnOtherChangesIntoALoad) {
  const auto edit = preparationTargets(1, 3, {}, Change::selectedSampleEdits, "reverse selected sounds");
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->change, Change::loadSounds);
  EXPECT_EQ(edit->label, "load sounds");
  for (auto kept : {Change::replaceKeepEdits, Change::replaceResetEdits, Change::bounce}) {
    const auto targets = preparationTargets(1, 3, {}, kept, "replace sound on pad 4");
    ASSERT_TRUE(targets);
    EXPECT_EQ(targets->change, kept);
    EXPECT_EQ(targets->label, "replace sound on pad 4");
  }
  // The label plays no part in the choice: without files, undo stays undo even under a load label.
  const auto none = preparationTargets(0, 3, {}, Change::undo, "load sounds");
  EXPECT_EQ(none->change, Change::undo);
}

} // namespace
} // namespace sorvane::workspace_state
