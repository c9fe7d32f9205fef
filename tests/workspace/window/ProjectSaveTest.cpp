/*
 * Drives saving, opening, emptying and relinking of a project through a live workspace window,
 * then checks the file on disk, the status line, the title button and the error text. The tests
 * put sounds on pads, start an operation, and wait in saved() before they look at what it left.
 * That wait matters because an operation returns at once with only a start message such as "Saving
 * project..." and ends later through the message loop. Questions to the user are answered with a
 * key press in answer(), and the files written all lie in the fixture's temporary folder.
 */
#include "app/ui/ProjectSaveDialog.h"
#include "kit/ProjectFile.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/window/ToneWav.h"
#include "tests/workspace/window/WorkspaceFixture.h"

#include <gmock/gmock.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>

namespace sorvane::test {
namespace {

class ProjectSaveTest : public WorkspaceTest {
protected:
  // GoogleTest builds a new fixture for each test, so no test sees files of another.
  TempFolder temp;

  // The base set-up comes first because the lines after it use workspace. A JUCE component counts
  // as showing only when it is visible and its top-level parent is on the desktop, so both calls
  // are needed.
  void SetUp() override {
    WorkspaceTest::SetUp();
    workspace->addToDesktop(0);
    workspace->setVisible(true);
  }

  // Builds the path only; nothing is created on disk until a caller writes to it.
  juce::File file(const std::string& name) const { return juce::File((temp / name).string()); }

  // Sounds on these pads, each read from its own file in the temporary folder.
  std::shared_ptr<workspace_state::State> kitOn(const std::map<int, TestSound>& sounds) {
    // Builds on the session's present state, and the result has no effect until the caller adopts
    // it.
    auto state = stateWithSounds(*workspace->session().state(), sounds);
    for (const auto& [pad, sound] : sounds) {
      // Map keys are zero-based pads while file names count from one, so pad 17 gets pad18.wav.
      const auto wav = file("pad" + std::to_string(pad + 1) + ".wav");
      // The text is not audio. These files only have to exist, since the sound itself already
      // comes from stateWithSounds.
      wav.replaceWithText("sample");
      state->samples[static_cast<std::size_t>(pad)]->file = wav;
    }
    return state;
  }

  // A change the user makes: a pad's colour.
  void recolour(int pad, int colour) {
    // Starts from the pad's present look, so nothing but the colour differs in the change.
    auto look = workspace->session().state()->kit.pad(static_cast<std::size_t>(pad)).appearance();
    look.colour = static_cast<std::uint8_t>(colour);
    // A failed ASSERT leaves only this helper, not the calling test; the test then goes on with
    // the old colour.
    ASSERT_TRUE(workspace->session().padOperations().changePadAppearance(pad, look));
  }

  // The save or open has ended and the kit it left is prepared.
  bool saved() {
    // Waits for both, because an operation can end while its kit is still being prepared. True
    // means ended, not succeeded: refused and failed saves pass here too, and so does a call made
    // when nothing is running.
    return pumpUntil(
        [&] { return !workspace->projectOperationRunning() && !workspace->session().preparations().inFlight(); },
        20000);
  }

  // Looks through the whole modal stack, so a popup menu or other modal component beside the
  // question does not hide it. Null means that no question is open.
  static ui::ProjectSaveDialog* openDialog() {
    for (int i = 0; i < juce::Component::getNumCurrentlyModalComponents(); ++i)
      if (auto* dialog = dynamic_cast<ui::ProjectSaveDialog*>(juce::Component::getCurrentlyModalComponent(i)))
        return dialog;
    return nullptr;
  }

  void answer(int key) {
    auto* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // The key may delete the dialog, so it is watched through a SafePointer, which turns null on
    // deletion; the raw pointer must not be used after the key press.
    juce::Component::SafePointer<juce::Component> shown(dialog);
    static_cast<juce::Component*>(dialog)->keyPressed(juce::KeyPress(key));
    // Waits for the dialog to go and for the document to drop its own confirmation flag, so that
    // the next request starts with no question pending.
    ASSERT_TRUE(pumpUntil([&] { return shown == nullptr && !workspace->session().document().isConfirmationOpen(); }));
  }
};

TEST_F(ProjectSaveTest, ANewControllerMappingMarksTheSavedProjectAtOnce) {
  startOutput();
  adopt(kitOn({{0, {}}}));
  workspace->saveProjectFile(file("Drums.sorvane"));
  ASSERT_TRUE(saved());
  ASSERT_EQ(workspace->projectTitleButton().getButtonText(), "Drums");

  domain::ControllerProfile profile("Pads", 2);
  profile.setPadNotes(0, {36});
  // No refreshProjectTitle() follows, unlike in the other tests: the mapping change has to reach
  // the title by itself.
  workspace->session().controller().use(profile);
  EXPECT_EQ(workspace->projectTitleButton().getButtonText(), "Drums *");
}

TEST_F(ProjectSaveTest, SaveWritesAVerifiedProjectThatReadsBack) {
  startOutput();
  adopt(kitOn({{0, {}}, {17, {}}}));
  // A pad other than 0 lets the read-back below tell a stored selection from a default one.
  workspace->session().setCurrentPad(17);
  workspace->refreshProjectTitle();
  EXPECT_EQ(workspace->projectTitleButton().getButtonText(), "Untitled *");

  // Save Project of an untitled project asks for a file first.
  workspace->saveProjectCommand().triggerClick();
  // The result is not checked here, because the next line fails with the actual title if the
  // chooser never came.
  pumpUntil([&] { return workspace->lastChooserTitle == "Save Sorvane project"; });
  EXPECT_EQ(workspace->lastChooserTitle, "Save Sorvane project");

  const auto target = file("Drums.sorvane");
  // Hands over the file as if the user had picked it. The status is read before the message loop
  // runs again, so it shows the start of the save and not its end.
  workspace->finishChooseProject(target, true);
  EXPECT_EQ(workspace->statusText(), "Saving project...");
  ASSERT_TRUE(saved());
  EXPECT_EQ(workspace->statusText(), "Project saved. Keep the original sound files in place.");
  EXPECT_EQ(workspace->session().document().file(), target);
  EXPECT_FALSE(workspace->session().document().hasUnsavedChanges());
  EXPECT_EQ(workspace->projectTitleButton().getButtonText(), "Drums");
  EXPECT_THAT(workspace->session().recentMenus().projects().recent(), ::testing::Contains(target));

  // A project that was never opened from a file keeps absolute paths.
  const auto project = state::loadProjectFile(target);
  EXPECT_EQ(project.selectedPad.index(), 17u);
  // One source for each of the two sounds, on pads 0 and 17.
  ASSERT_EQ(project.kit.sources().size(), 2u);
  for (const auto& source : project.kit.sources()) {
    EXPECT_FALSE(source.originalPath().relative().has_value());
    EXPECT_THAT(source.originalPath().path(), ::testing::StartsWith(temp.path().string()));
  }

  // A later change marks the titled project; saving in place clears it.
  recolour(0, 4);
  EXPECT_TRUE(workspace->session().document().hasUnsavedChanges());
  workspace->refreshProjectTitle();
  EXPECT_EQ(workspace->projectTitleButton().getButtonText(), "Drums *");
  const auto before = target.getLastModificationTime();
  // Takes no file: the save must go to the one the document already has.
  workspace->saveProjectClicked();
  ASSERT_TRUE(saved());
  EXPECT_FALSE(workspace->session().document().hasUnsavedChanges());
  EXPECT_EQ(state::loadProjectFile(target).kit.pad(0).appearance().colour, 4);
  // Equal times are allowed, as two quick saves can fall within one tick of the file system's
  // clock. The colour read back above is what proves the second write.
  EXPECT_GE(target.getLastModificationTime(), before);
}

// A save may not overwrite a sound the project still needs, even one that only an undo step would
// bring back, and a refusal leaves the document without a file and still unsaved.
TEST_F(ProjectSaveTest, ASampleTargetIsRefusedAndTheProjectStaysAsItWas) {
  startOutput();
  adopt(kitOn({{0, {}}}));
  const auto onlyInUndo = file("pad1.wav");
  // Pad 1's sound now comes from another file; the first one only undo reaches.
  adopt(kitOn({{1, {}}}));
  // The second row below rests on this: without an undo entry nothing would still reach pad1.wav.
  ASSERT_FALSE(workspace->session().undoHistory().entries().undo.empty());

  struct Case {
    juce::File target;
    const char* why;
  };
  for (const auto& row :
       {Case{file("pad2.wav"), "the current kit's sample"}, Case{onlyInUndo, "a sample only undo reaches"},
        Case{juce::File(temp.path().string()), "a folder"}}) {
    // Kept before the save to compare byte for byte afterwards. A folder has no content to
    // compare, so its row skips that check.
    const auto bytes = row.target.existsAsFile() ? row.target.loadFileAsString() : juce::String();
    workspace->saveProjectFile(row.target);
    ASSERT_TRUE(saved()) << row.why;
    EXPECT_THAT(workspace->lastErrorText().toStdString(), ::testing::StartsWith("Could not save project: ")) << row.why;
    EXPECT_THAT(workspace->lastErrorText().toStdString(), ::testing::HasSubstr("choose Save As")) << row.why;
    if (row.target.existsAsFile()) {
      EXPECT_EQ(row.target.loadFileAsString(), bytes) << row.why;
    }
    // A refused target must not become the project's file, or the next plain save would aim at the
    // sample.
    EXPECT_EQ(workspace->session().document().file(), juce::File()) << row.why;
    EXPECT_TRUE(workspace->session().document().hasUnsavedChanges()) << row.why;
    // Closes this row's error popup so that it does not carry over into the next row.
    workspace->statusErrorPopup().dismiss(false);
  }
}

// A Save As to a new name that fails part way (the file size limit stands in
// for a full disk) leaves no file and says nothing of one being unchanged.
TEST_F(ProjectSaveTest, AFailedSaveAsToANewNameDoesNotSpeakOfAnUnchangedFile) {
  startOutput();
  adopt(kitOn({{0, {}}}));
  const juce::File target = file("New.sorvane");
  // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write fails with an error that the save can report.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  // Only the soft limit drops, to 16 bytes. The hard limit keeps its value, since a process
  // without privileges could not raise it again afterwards.
  const rlimit tiny{16, previous.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  workspace->saveProjectFile(target);
  // The outcome is kept and asserted only after the limit and the signal handler are back. An
  // ASSERT here would leave the test at once and keep the 16-byte limit for the rest of the
  // process.
  const bool finished = saved();
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousHandler);
  ASSERT_TRUE(finished);
  const std::string text = workspace->lastErrorText().toStdString();
  // The failure is met at the temporary file, before the target's name is touched, which is why no
  // New.sorvane exists afterwards.
  EXPECT_THAT(text, ::testing::StartsWith("Could not save project: Could not write the temporary project file"));
  EXPECT_THAT(text, ::testing::HasSubstr("Nothing was saved; choose Save As"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("unchanged")));
  EXPECT_FALSE(target.exists());
  // JUCE's TemporaryFile names a file beside New.sorvane with New_temp and a number, so a leftover
  // would show up in this folder.
  for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
    EXPECT_EQ(entry.path().filename().string().find("New_temp"), std::string::npos) << entry.path();
  workspace->statusErrorPopup().dismiss(false);
}

// A close held back by the question runs once the save has ended and no newer change is left;
// otherwise it is dropped and the user has to ask again.
TEST_F(ProjectSaveTest, TheHeldActionRunsOnlyAfterASaveThatLeavesNothingUnsaved) {
  startOutput();
  adopt(kitOn({{0, {}}}));
  const auto target = file("Set.sorvane");
  workspace->saveProjectFile(target);
  ASSERT_TRUE(saved());
  // Makes the saved project differ from its file, so that the close request has something to ask
  // about.
  recolour(0, 2);
  int closes = 0;
  const auto close = [&closes] { ++closes; };

  // The kit changes while the save runs: it saves, and the close waits.
  std::atomic<bool> hold{true};
  // Occupies the project queue until hold is cleared, which keeps the save unfinished for as long
  // as the test needs. The flag is atomic because the work reads it on another thread while this
  // one clears it.
  workspace->session().document().queueProjectWork([&hold] {
    while (hold)
      juce::Thread::sleep(5);
  });
  workspace->requestClose(close);
  answer('s');
  ASSERT_TRUE(workspace->projectOperationRunning());
  // Comes after the save was asked for, so the file gets pad 0's colour 2 but not this colour.
  recolour(5, 3);
  workspace->refreshProjectTitle();
  EXPECT_FALSE(workspace->saveProjectCommand().isEnabled()) << "one save at a time";
  hold = false;
  ASSERT_TRUE(saved());
  EXPECT_EQ(workspace->statusText(), "Project saved. Newer changes are still unsaved.");
  // The save worked, yet closing now would lose pad 5's colour.
  EXPECT_EQ(closes, 0);
  workspace->refreshProjectTitle();
  EXPECT_EQ(workspace->projectTitleButton().getButtonText(), "Set *");

  // Return in the question saves in place, then closes.
  workspace->requestClose(close);
  answer(juce::KeyPress::returnKey);
  ASSERT_TRUE(saved());
  // Exactly one: the second request closes, and the first one's action does not run late as well.
  EXPECT_EQ(closes, 1);
  // Colour 3 on pad 5 is the change the first save left out.
  EXPECT_EQ(state::loadProjectFile(target).kit.pad(5).appearance().colour, 3);
}

TEST_F(ProjectSaveTest, NewProjectEmptiesTheKitAndTheHistory) {
  startOutput();
  adopt(kitOn({{0, {}}}));
  recolour(0, 1);
  workspace->newProject();
  ASSERT_NE(openDialog(), nullptr);
  // The d key discards the unsaved colour and lets the new project go ahead.
  answer('d');
  ASSERT_TRUE(saved());
  EXPECT_EQ(workspace->statusText(), "New project. Controller mapping kept. Load sounds to start a new kit.");
  // A reference to the session, not to its state: each call of state() below reads the kit as it
  // is then.
  const auto& session = workspace->session();
  EXPECT_FALSE(session.state()->padLoaded(0));
  EXPECT_TRUE(session.undoHistory().entries().undo.empty());
  EXPECT_FALSE(session.document().hasUnsavedChanges());
  EXPECT_EQ(session.selectedPad(), 0);
  workspace->refreshProjectTitle();
  // The star stands beside a document without unsaved changes, so for an untitled project it does
  // not mean that a question will follow.
  EXPECT_EQ(workspace->projectTitleButton().getButtonText(), "Untitled *");

  // A fresh project starts another one without a question.
  workspace->newProject();
  // Can be checked without pumping, since the earlier newProject() had its dialog open as soon as
  // the call returned.
  EXPECT_EQ(openDialog(), nullptr);
  ASSERT_TRUE(saved());
  EXPECT_EQ(workspace->statusText(), "New project. Controller mapping kept. Load sounds to start a new kit.");
}

TEST_F(ProjectSaveTest, ASavedProjectOpensAgainAndAMovedSoundIsLocated) {
  startOutput();
  const auto kick = file("kick.wav"), snare = file("snare.wav");
  // Real tones this time, because these files are loaded from disk and not just named by a kit.
  writeTone(kick, 220.0);
  writeTone(snare, 330.0);
  workspace->loadSoundsOntoPads(juce::StringArray{kick.getFullPathName(), snare.getFullPathName()}, 0);
  // saved() would not do here, as it does not ask whether the pads have their sounds. The kick
  // lands on pad 0 and the snare on pad 1.
  ASSERT_TRUE(pumpUntil(
      [&] {
        const auto& s = workspace->session();
        return s.state()->padLoaded(0) && s.state()->padLoaded(1) && !s.preparations().inFlight();
      },
      20000))
      << workspace->statusText();
  const auto target = file("Set.sorvane");
  workspace->saveProjectFile(target);
  ASSERT_TRUE(saved());
  // Everything was just saved, so no question comes up and none is answered.
  workspace->newProject();
  ASSERT_TRUE(saved());
  // Proves the kit is empty, so a loaded pad further down can only come from the open.
  ASSERT_FALSE(workspace->session().state()->padLoaded(0));

  // The same file dropped twice while it opens starts one open.
  workspace->openProjectFile(target);
  EXPECT_EQ(workspace->statusText(), "Opening project and checking its sound files...");
  workspace->openProjectFile(target);
  // The repeat must be passed over quietly and not be reported as a clash with the running
  // operation.
  EXPECT_NE(workspace->lastErrorText(), "Wait for the current operation before opening.");
  ASSERT_TRUE(saved());
  EXPECT_EQ(workspace->statusText(), "Project opened. Controller mapping restored; undo history starts here.");
  const auto& session = workspace->session();
  EXPECT_TRUE(session.state()->padLoaded(0));
  EXPECT_TRUE(session.state()->padLoaded(1));
  EXPECT_EQ(session.document().file(), target);
  EXPECT_FALSE(session.document().hasUnsavedChanges());
  EXPECT_TRUE(session.undoHistory().entries().undo.empty());
  EXPECT_EQ(workspace->projectTitleButton().getButtonText(), "Set");

  // The snare moves away: the open names it, and Locate sounds finds it.
  const auto moved = file("moved/snare.wav");
  moved.getParentDirectory().createDirectory();
  // The project file still names the old place, so the next open has to miss exactly this sound;
  // the kick stays where it was.
  ASSERT_TRUE(snare.moveFileTo(moved));
  workspace->newProject();
  ASSERT_TRUE(saved());
  workspace->openProjectFile(target);
  ASSERT_TRUE(saved());
  EXPECT_THAT(workspace->lastErrorText().toStdString(), ::testing::StartsWith("Could not open project: "));
  EXPECT_THAT(workspace->lastErrorText().toStdString(), ::testing::HasSubstr("snare.wav"));
  EXPECT_THAT(workspace->lastErrorText().toStdString(),
              ::testing::EndsWith(" Use Locate sounds to select the missing original files and retry."));
  // One missing sound stops the whole open: the kick is not loaded either, and the empty kit
  // remains.
  EXPECT_FALSE(session.state()->padLoaded(0)) << "the previous kit stays";
  // The failed project is remembered here, which is how the later choice of sounds knows what to
  // open again.
  EXPECT_EQ(workspace->relinkProject(), target);
  workspace->refreshProjectTitle();
  EXPECT_TRUE(workspace->locateSoundsCommand().isEnabled());
  workspace->statusErrorPopup().dismiss(false);

  workspace->chooseRelinkSamples();
  EXPECT_EQ(workspace->lastChooserTitle, "Select missing original sound files and PCM renditions for Set.sorvane");
  // The chooser has closed by the time the user's files arrive.
  juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
  // Cancelled modal components leave through the message loop, so the files are handed over only
  // once none is left.
  pumpUntil([] { return juce::Component::getNumCurrentlyModalComponents() == 0; }, 5000);
  // Only the moved snare is given; the kick is still found at its stored path.
  workspace->finishChooseRelinkSamples({moved});
  ASSERT_TRUE(saved()) << "busy " << workspace->projectOperationRunning() << ", preparing "
                       << workspace->session().preparations().inFlight();
  EXPECT_EQ(workspace->statusText(), "Project opened. Controller mapping restored; undo history starts here. Sounds "
                                     "located. Save Project to keep the repaired locations.");
  EXPECT_TRUE(session.state()->padLoaded(1));
  // The kit now points to moved/snare.wav while the file on disk names the old place, so a
  // successful open still leaves something to save.
  EXPECT_TRUE(session.document().hasUnsavedChanges());
  workspace->refreshProjectTitle();
  EXPECT_EQ(workspace->projectTitleButton().getButtonText(), "Set *");
  EXPECT_FALSE(workspace->locateSoundsCommand().isEnabled());
}

} // namespace
} // namespace sorvane::test
