/*
 * Checks that the file proposed for a bounce lies beside the sound, takes its name plus "edited",
 * and steps past names that exist on disk.
 */
#include "workspace/BounceFileName.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace sorvane::prototype {
namespace {

TEST(BounceFileNameTest, TheFirstFreeNumberedNameFollowsAnExistingBounce) {
  test::TempFolder temp;
  const juce::File folder(juce::String(temp.path().string()));
  const auto sound = folder.getChildFile("kick.wav");
  EXPECT_EQ(proposedBounceFile(sound).getFileName(), "kick edited.wav");
  // The file must really exist for its name to count as taken. The first proposal has no number,
  // so the next one is 2, joined without a space.
  folder.getChildFile("kick edited.wav").replaceWithText("x");
  EXPECT_EQ(proposedBounceFile(sound).getFileName(), "kick edited2.wav");
  folder.getChildFile("kick edited2.wav").replaceWithText("x");
  EXPECT_EQ(proposedBounceFile(sound), folder.getChildFile("kick edited3.wav"));
  // Another suffix still proposes a WAV.
  EXPECT_EQ(proposedBounceFile(folder.getChildFile("snare.flac")).getFileName(), "snare edited.wav");
}

} // namespace
} // namespace sorvane::prototype
