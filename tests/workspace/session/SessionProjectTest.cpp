/*
 * Checks when the project document reports unsaved changes, when it refuses to save into another
 * folder, and what a factory kit leaves of the old project. The tests change the session through
 * adopt(), pad operations or an opened project, then ask the document. An untitled kit that equals
 * the empty one counts as unchanged, while a titled project remembers that it was changed even if
 * the content is back where it was.
 */
#include "tests/support/KitBuilders.h"
#include "tests/workspace/session/SessionFixture.h"

#include "workspace/session/ProjectDocument.h"

#include <functional>

namespace sorvane::test {
namespace {

TEST_F(SessionTest, AnUntouchedEmptyKitCountsAsSavedWhateverTheCounterSays) {
  EXPECT_FALSE(session->document().hasUnsavedChanges());
  startOutput();
  // A change that leaves the empty kit as it was is no change to keep.
  adopt(std::make_shared<workspace_state::State>(*session->state()));
  EXPECT_FALSE(session->document().hasUnsavedChanges());
  // One loaded pad makes the kit differ from the empty one, so now there is something to save.
  adopt(stateWithSounds(*session->state(), {{3, {48000, 4800, "Kick"}}}));
  EXPECT_TRUE(session->document().hasUnsavedChanges());
}

TEST_F(SessionTest, AnUntitledKitBackToEmptyIsUnchangedButATitledOneIsNot) {
  startOutput();
  // ASSERT_TRUE leaves only this lambda when it fails; the steps after it still run.
  const auto colour = [this](int value) {
    auto look = session->state()->kit.pad(4).appearance();
    look.colour = static_cast<std::uint8_t>(value);
    ASSERT_TRUE(session->padOperations().changePadAppearance(4, look));
  };
  // The steps share one session and build on each other, so their order matters: the save works on
  // what the earlier steps left, and the last step needs the title it gave.
  struct Step {
    const char* what;
    std::function<void()> act;
    bool unsaved;
  };
  const Step steps[] = {
      {"fresh empty kit", [] {}, false},
      {"a pad coloured", [&] { colour(3); }, true},
      {"the colour taken back", [&] { colour(0); }, false},
      {"saved as a titled project",
       [&] { session->document().projectSaved(juce::File("/tmp/Set.sorvane"), session->document().changes()); }, false},
      {"coloured and taken back while titled",
       [&] {
         // Two changes that cancel out. The pad ends with colour 0 as it was when saved, yet the
         // titled project still reports unsaved changes.
         colour(5);
         colour(0);
       },
       true},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(session->document().hasUnsavedChanges(), step.unsaved) << step.what;
  }
}

TEST_F(SessionTest, SaveAsElsewhereRefusesAnUnusedProjectRelativeReference) {
  auto state = stateWithSounds(*session->state(), {{3, {48000, 4800, "Kick"}}});
  // Known to the kit, on no pad: where it lies depends on the old folder.
  state->kit.addSource(domain::SampleSource(testId<domain::SampleId>(71), testIdentity(4800, 0x33),
                                            testPath("/set/Samples/gone.wav", "Samples/gone.wav"), std::nullopt, {}));
  prototype::workspace::ProjectOpen opened;
  opened.state = state;
  opened.file = juce::File("/set/Set.sorvane");
  opened.fileRead = true;
  session->document().installOpenedProject(opened, {});

  // Written out by hand to compare the exact message. A call that returns normally reaches
  // ADD_FAILURE(), so a missing refusal fails the test too.
  try {
    session->document().captureProjectSave(juce::File("/elsewhere/Set.sorvane"));
    ADD_FAILURE() << "saved into another folder";
  } catch (const std::runtime_error& refused) {
    EXPECT_STREQ(refused.what(), "Save As cannot relocate an unused relative sample reference. Save in the original "
                                 "project folder for now.");
  }
  // Beside the file it was opened from the reference still holds.
  const auto save = session->document().captureProjectSave(juce::File("/set/Copy.sorvane"));
  // The sources are the Kick on pad index 3 and the one on no pad: saving keeps the unused one.
  EXPECT_EQ(save.project->kit.sources().size(), 2u);
}

TEST_F(SessionTest, AFactoryKitReplacesTheProjectAsANewSavedOne) {
  startOutput();
  // Pad index 20 lies outside the 16 pads checked for the factory kit, so anything left of the old
  // project would show there.
  adopt(stateWithSounds(*session->state(), {{20, {}}}));
  session->setCurrentPad(20);
  session->padSelection().assign(std::bitset<128>().set(20).set(21), true);
  ASSERT_TRUE(session->document().hasUnsavedChanges());
  // Read just before the replacement, so that installs caused by the setup do not count.
  const int installs = reports.installs;

  ASSERT_TRUE(session->kitReplacement().installFactoryKit(5));
  for (int pad = 0; pad < 16; ++pad)
    EXPECT_TRUE(session->state()->padLoaded(pad)) << pad;
  EXPECT_FALSE(session->state()->padLoaded(20));
  EXPECT_FALSE(session->document().hasUnsavedChanges());
  EXPECT_TRUE(session->undoHistory().entries().undo.empty());
  EXPECT_EQ(session->selectedPad(), 0);
  EXPECT_TRUE(session->padSelection().pads().none());
  EXPECT_FALSE(session->padSelection().active());
  // The window is told to end what it holds, then to show the new kit.
  EXPECT_EQ(reports.replacements, 1);
  EXPECT_GT(reports.installs, installs);
  // The heartbeat prepares the new kit for the running output.
  EXPECT_TRUE(pumpUntil([this] { return session->outputCurrent() && idle(); }, 20000));
}

} // namespace
} // namespace sorvane::test
