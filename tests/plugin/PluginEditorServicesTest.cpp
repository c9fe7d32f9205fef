/*
 * Checks what the processor keeps for an editor window to fetch: captured MIDI messages and the
 * startup error. Both are handed over once and then gone. Captured MIDI depends on a window being
 * open, and a retained saved kit suppresses the error.
 */
#include "tests/plugin/SavedKitFixture.h"

#include <gtest/gtest.h>

namespace sorvane::plugin {
namespace {

using namespace sorvane::test;

TEST(PluginEditorServices, CapturedMidiIsTakenInOrderOnceAndOnlyWhileAWindowIsOpen) {
  PluginRig rig;
  rig.install(toneKit());
  const auto played = [] { return notes({{0, cc(7, 100)}, {5, on(40, 2)}, {9, off(40, 2)}}); };
  rig.render(64, played());
  EXPECT_TRUE(rig.processor.takeCapturedMidi().empty()) << "no window, no capture";

  rig.processor.setEditorOpen(true);
  rig.render(64, played());
  const auto taken = rig.processor.takeCapturedMidi();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_TRUE(taken[0].isControllerOfType(7));
  EXPECT_TRUE(taken[1].isNoteOn());
  EXPECT_EQ(taken[1].getChannel(), 2);
  EXPECT_TRUE(taken[2].isNoteOff());
  // The positions 0, 5 and 9 within the block are not passed on; the order is what remains.
  for (const auto& message : taken)
    EXPECT_EQ(message.getTimeStamp(), 0.0);
  EXPECT_TRUE(rig.processor.takeCapturedMidi().empty()) << "taken once";

  // A switch of learning and a window that closes both drop what waits.
  for (const auto& drop : std::vector<std::function<void()>>{[&] { rig.processor.setControllerLearning(true); },
                                                             [&] { rig.processor.setEditorOpen(true); }}) {
    rig.render(64, played());
    drop();
    EXPECT_TRUE(rig.processor.takeCapturedMidi().empty());
  }
  rig.processor.setEditorOpen(false);
  rig.render(64, played());
  EXPECT_TRUE(rig.processor.takeCapturedMidi().empty());
}

TEST(PluginEditorServices, TheStartupErrorIsTakenOnceAndNotWhileASavedKitIsRetained) {
  PluginRig rig;
  EXPECT_EQ(rig.processor.retainedStateSequence(), std::nullopt);
  rig.processor.setStartupError("Could not load Modern Trap: broken.");
  EXPECT_EQ(rig.processor.takeStartupError(), "Could not load Modern Trap: broken.");
  EXPECT_EQ(rig.processor.takeStartupError(), "");

  rig.processor.setStartupError("Could not load Modern Trap: broken.");
  // The waiting error is lost when a state is retained, and so is one set afterwards.
  restore(rig.processor, {1, 2, 3});
  ASSERT_TRUE(rig.processor.retainedStateSequence().has_value());
  rig.processor.setStartupError("Could not load Modern Trap: broken.");
  EXPECT_EQ(rig.processor.takeStartupError(), "");
  // The sequence number names the retained state to give up. Once it is dropped there is none left
  // to report.
  rig.processor.keepCurrentKit(*rig.processor.retainedStateSequence());
  EXPECT_EQ(rig.processor.retainedStateSequence(), std::nullopt);
}

} // namespace
} // namespace sorvane::plugin
