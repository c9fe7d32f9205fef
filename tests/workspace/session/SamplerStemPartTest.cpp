/*
 * Tests the record of which stems are offered, which preset made them, which mix is applied, and
 * which request or lookup is the latest. Installed stems bring their preset with them, while
 * restored ones may have none recorded until the user chooses another. Lookups are identified by
 * their shared cancel flag, so a late answer can be recognised by the flag it started with.
 */
#include "workspace/session/SamplerStemPart.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

using prototype::workspace::SamplerStemPart;
using prototype::workspace::SamplerStemSet;
using Preset = stems::DemucsPreset;

// Four stem files of a render folder; only their names are compared.
SamplerStemSet setIn(const char* folder) {
  // Only builds paths; no file is created.
  SamplerStemSet set;
  const auto root = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(folder);
  for (std::size_t i = 0; i < set.files.files.size(); ++i)
    set.files.files[i] = root.getChildFile(kStemFileNames[i]);
  return set;
}

TEST(SamplerStemPartTest, APresetChoiceRecordsWhatUnrecordedStemsWereMadeWithAndStopsTheLookup) {
  struct Case {
    const char* name;
    bool offered;
    std::optional<Preset> madeWith;
    Preset chosen;
    bool matching;
    std::optional<Preset> recorded;
  };
  // A new part starts with the normal preset. Choosing extended while unrecorded stems are offered
  // therefore records normal for them and reports no match.
  const Case cases[]{
      {"no stems: nothing to record", false, std::nullopt, Preset::extended, false, std::nullopt},
      {"unrecorded stems were made with the earlier choice", true, std::nullopt, Preset::extended, false,
       Preset::normal},
      {"unrecorded stems, the same choice again", true, std::nullopt, Preset::normal, true, Preset::normal},
      {"recorded stems keep their preset", true, Preset::extended, Preset::extended, true, Preset::extended},
      {"recorded stems, another choice", true, Preset::extended, Preset::normal, false, Preset::extended},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SamplerStemPart part;
    if (c.madeWith)
      part.install(setIn("a"), *c.madeWith);
    else
      part.restore(setIn("a"), c.offered);
    // Begun before the choice, so that there is a running lookup to stop. It stops even when the
    // same preset is chosen again.
    const auto lookup = part.beginLookup();
    EXPECT_EQ(part.choosePreset(c.chosen), c.matching);
    EXPECT_EQ(part.preset(), c.chosen);
    EXPECT_EQ(part.madeWith(), c.recorded);
    EXPECT_TRUE(lookup->load()) << "a lookup for the old preset stops";
    EXPECT_FALSE(part.lookupRunning());
    // With nothing recorded this is true, although choosePreset() returned false in the case
    // without stems: one asks for a conflict, the other for stems that fit.
    EXPECT_EQ(part.presetMatches(), !c.recorded || *c.recorded == c.chosen);
  }
}

// The steps build on each other: each restore, install or mix starts from what the one before it
// left behind.
TEST(SamplerStemPartTest, AMixIsCurrentOnlyWhileItsStemsAreOfferedAndForgettingKeepsTheChoice) {
  SamplerStemPart part;
  part.install(setIn("a"), Preset::extended);
  part.choosePreset(Preset::normal);
  EXPECT_TRUE(part.appliedMixCurrent()) << "the source alone";
  part.applyMix(21, setIn("a").files);
  EXPECT_TRUE(part.appliedMixCurrent());
  EXPECT_EQ(part.offeredPreset(), Preset::extended);

  // A kept set comes back without a mix of its own.
  part.restore(setIn("b"), true);
  EXPECT_FALSE(part.appliedMixCurrent());
  // The preset recorded by the earlier install survives this restore, because the set is still
  // offered.
  EXPECT_EQ(part.madeWith(), Preset::extended);
  EXPECT_TRUE(part.liveIsPublished());
  // Not offered: no preset is claimed for it.
  part.restore(setIn("b"), false);
  EXPECT_FALSE(part.madeWith());
  // With no recorded preset the answer falls back to the user's choice, made at the start of the
  // test.
  EXPECT_EQ(part.offeredPreset(), Preset::normal);

  part.install(setIn("c"), Preset::extended);
  part.applyMix(2, setIn("c").files);
  part.forget();
  EXPECT_FALSE(part.available());
  EXPECT_EQ(part.selection(), 0);
  // Forgetting also returns the mix to the source alone, which needs no stems and so counts as
  // current.
  EXPECT_TRUE(part.appliedMixCurrent());
  EXPECT_FALSE(part.madeWith());
  EXPECT_EQ(part.live().preview, nullptr);
  EXPECT_EQ(part.preset(), Preset::normal) << "the user's choice stays";
}

// Requests are told apart by the value supersedeRequests() returns, lookups by their flag.
// Starting a new one is enough to make the one before it outdated.
TEST(SamplerStemPartTest, OnlyTheNewestRequestAndTheRunningLookupAreCurrent) {
  SamplerStemPart part;
  const auto first = part.supersedeRequests();
  EXPECT_TRUE(part.isCurrentRequest(first));
  const auto second = part.supersedeRequests();
  EXPECT_FALSE(part.isCurrentRequest(first));
  EXPECT_TRUE(part.isCurrentRequest(second));

  const auto old = part.beginLookup();
  const auto running = part.beginLookup();
  EXPECT_FALSE(part.isLookup(old)) << "a replaced lookup's answer is dropped";
  EXPECT_TRUE(part.isLookup(running));
  part.endLookup();
  EXPECT_FALSE(part.isLookup(running));
  // No lookup is running now, and a null flag must not pass for a match with that empty state.
  EXPECT_FALSE(part.isLookup(nullptr));
  EXPECT_FALSE(running->load()) << "a landed lookup is not cancelled";
}

} // namespace
} // namespace sorvane::test
