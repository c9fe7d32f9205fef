/*
 * Runs the collect command, which copies the kit and its sound files into a new folder, against a
 * workspace window on the desktop. Each test loads two generated tones from a temporary folder,
 * then starts a collect either by handing the chooser's answer to the workspace or by naming the
 * folder directly. Project work goes on in the background, so a test pumps messages until the work
 * and the sound preparations have both ended before it reads the disk. Status text, error text and
 * the command's enabled state show what a user would be told on the way.
 */
#include "app/ui/ProjectSaveDialog.h"
#include "kit/ProjectFile.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/window/ToneWav.h"
#include "tests/workspace/window/WorkspaceFixture.h"

#include <gmock/gmock.h>

#include <atomic>

namespace sorvane::test {
namespace {

class ProjectCollectTest : public WorkspaceTest {
protected:
  // Sounds, projects and collected folders all go below this folder, so a test can delete the
  // originals or look for leftovers without touching anything else.
  TempFolder temp;

  void SetUp() override {
    WorkspaceTest::SetUp();
    // The question that newProject asks about unsaved changes centres itself on the workspace, so
    // the window must be on screen first.
    workspace->addToDesktop(0);
    workspace->setVisible(true);
  }

  // Only builds the path, which may be nested as in "sounds/kick.wav"; nothing is created on disk.
  juce::File file(const std::string& name) const { return juce::File((temp / name).string()); }

  // Looks through the whole modal stack, as another modal component may lie above the dialog. Null
  // means that no such dialog is open, so callers check before use.
  static ui::ProjectSaveDialog* openDialog() {
    for (int i = 0; i < juce::Component::getNumCurrentlyModalComponents(); ++i)
      if (auto* dialog = dynamic_cast<ui::ProjectSaveDialog*>(juce::Component::getCurrentlyModalComponent(i)))
        return dialog;
    return nullptr;
  }

  // Both conditions count: the project operation can be over while sounds are still being
  // prepared. The result is false if the time runs out, so callers assert it.
  bool finished() {
    return pumpUntil(
        [&] { return !workspace->projectOperationRunning() && !workspace->session().preparations().inFlight(); },
        20000);
  }

  // Starts from the pad's present appearance and changes only the colour, then goes through the
  // session's pad operations so that the change counts as an edit of the project.
  void recolour(int pad, int colour) {
    auto look = workspace->session().state()->kit.pad(static_cast<std::size_t>(pad)).appearance();
    look.colour = static_cast<std::uint8_t>(colour);
    ASSERT_TRUE(workspace->session().padOperations().changePadAppearance(pad, look));
  }

  // Puts the tones on pads 0 and 1 and returns only when both are loaded and no preparation is
  // left, so that a late load cannot change the kit in the middle of a test.
  void loadTwoSounds() {
    startOutput();
    const auto kick = file("sounds/kick.wav"), snare = file("sounds/snare.wav");
    writeTone(kick, 220.0);
    writeTone(snare, 330.0);
    workspace->loadSoundsOntoPads(juce::StringArray{kick.getFullPathName(), snare.getFullPathName()}, 0);
    ASSERT_TRUE(pumpUntil(
        [&] {
          const auto& s = workspace->session();
          return s.state()->padLoaded(0) && s.state()->padLoaded(1) && !s.preparations().inFlight();
        },
        20000))
        << workspace->statusText();
  }
};

// No user answers the chooser here: each round calls finishChooseCollection itself, with the
// chooser and the folder that the case needs.
TEST_F(ProjectCollectTest, TheChooserAnswersOnlyForTheKitItWasOpenedOver) {
  loadTwoSounds();
  const auto folder = file("Copy");

  // Cancelled: the chooser's flag clears and nothing else happens.
  workspace->chooseCollection();
  EXPECT_EQ(workspace->lastChooserTitle, "Collect project and samples - name the new folder");
  EXPECT_TRUE(workspace->isSoundChoiceOpen());
  // No messages are pumped between opening the chooser and reading the command, so the title is
  // refreshed by hand first.
  workspace->refreshProjectTitle();
  EXPECT_FALSE(workspace->collectProjectCommand().isEnabled());
  const auto status = workspace->statusText();
  // An empty File is what a cancelled chooser hands back.
  workspace->finishChooseCollection(workspace->currentFileChooser(), juce::File());
  EXPECT_FALSE(workspace->isSoundChoiceOpen());
  EXPECT_FALSE(workspace->projectOperationRunning());
  EXPECT_TRUE(workspace->collectProjectCommand().isEnabled());

  // The kit changed while choosing: no Collect and no message.
  workspace->chooseCollection();
  // Pad 3 got no sound from loadTwoSounds, so even a new colour on a pad without a sound makes the
  // answer out of date.
  recolour(3, 2);
  workspace->finishChooseCollection(workspace->currentFileChooser(), folder);
  EXPECT_FALSE(workspace->isSoundChoiceOpen());
  EXPECT_FALSE(workspace->projectOperationRunning());
  EXPECT_EQ(workspace->statusText(), status);
  EXPECT_TRUE(workspace->lastErrorText().isEmpty());
  EXPECT_FALSE(folder.exists());

  // An answer from a chooser that is no longer the workspace's is dropped.
  workspace->chooseCollection();
  workspace->finishChooseCollection(nullptr, folder);
  EXPECT_TRUE(workspace->isSoundChoiceOpen()) << "a stranger's answer leaves the chooser open";
  EXPECT_FALSE(folder.exists());
  // The folder name is still free because the earlier answers created nothing; now the current
  // chooser answers over an unchanged kit and the collect starts.
  workspace->finishChooseCollection(workspace->currentFileChooser(), folder);
  EXPECT_EQ(workspace->statusText(), "Collecting the kit and verifying copied sound files...");
  ASSERT_TRUE(finished());
  EXPECT_TRUE(folder.getChildFile("Project.sorvane").existsAsFile()) << workspace->lastErrorText();
}

TEST_F(ProjectCollectTest, ACollectCopiesTheKitAsItWasAndLeavesTheProjectAlone) {
  loadTwoSounds();
  const auto target = file("Set.sorvane");
  workspace->saveProjectFile(target);
  ASSERT_TRUE(finished());
  // The file on disk keeps the old colour while the session has 5. Finding 5 in the copy later
  // proves that Collect takes the kit from the session and not from the saved file.
  recolour(0, 5);
  workspace->refreshProjectTitle();
  ASSERT_EQ(workspace->projectTitleButton().getButtonText(), "Set *");

  struct Case {
    const char* folder;
    bool editWhileRunning;
  };
  for (const auto& row : {Case{"Collected", false}, Case{"Edited meanwhile", true}}) {
    const auto folder = file(row.folder);
    // The queued job holds back the collect that follows it, which leaves time to check the
    // running state. The flag is atomic because the job reads it on another thread while the test
    // goes on.
    std::atomic<bool> hold{true};
    workspace->session().document().queueProjectWork([&hold] {
      while (hold)
        juce::Thread::sleep(5);
    });
    workspace->collectProjectFile(folder);
    ASSERT_TRUE(workspace->projectOperationRunning());
    EXPECT_FALSE(workspace->saveProjectCommand().isEnabled()) << "one project operation at a time";
    workspace->collectProjectFile(file("Second"));
    EXPECT_EQ(workspace->lastErrorText(), "Wait for the current operation before collecting.");
    workspace->statusErrorPopup().dismiss(false);
    // In the second row pad 0 goes from 5 to 9 after the collect was started, yet the copy must
    // still hold 5, the same value as in the first row.
    if (row.editWhileRunning)
      recolour(0, 9);
    // The job must be let go before the wait, or finished() would run out of time.
    hold = false;
    ASSERT_TRUE(finished());
    EXPECT_FALSE(file("Second").exists());

    const auto collected = folder.getChildFile("Project.sorvane");
    EXPECT_EQ(workspace->statusText(), "Kit collected in " + folder.getFullPathName() +
                                           ". Move the whole folder and open Project.sorvane." +
                                           (row.editWhileRunning ? " Newer changes are not in this copy." : ""))
        << workspace->lastErrorText();
    EXPECT_EQ(workspace->receipt().messageLabel().getText(),
              juce::String("Project and samples collected. Move the whole folder.") +
                  (row.editWhileRunning ? " Newer edits are not included." : ""))
        << row.folder;
    // The copy holds the kit as Collect found it, pointing into the folder.
    const auto project = state::loadProjectFile(collected);
    EXPECT_EQ(project.kit.pad(0).appearance().colour, 5) << row.folder;
    ASSERT_EQ(project.kit.sources().size(), 2u);
    for (const auto& source : project.kit.sources()) {
      // Relative paths below Samples/ are what let the whole folder be moved.
      ASSERT_TRUE(source.originalPath().relative().has_value());
      EXPECT_THAT(source.originalPath().relative()->path(), ::testing::StartsWith("Samples/"));
    }
    // The project stays where it was, with its unsaved changes.
    EXPECT_EQ(workspace->session().document().file(), target);
    EXPECT_TRUE(workspace->session().document().hasUnsavedChanges());
    EXPECT_EQ(workspace->projectTitleButton().getButtonText(), "Set *");
    // The copy heads the recent projects although the open document is still Set.sorvane.
    ASSERT_FALSE(workspace->session().recentMenus().projects().recent().empty());
    EXPECT_EQ(workspace->session().recentMenus().projects().recent().front(), collected);
  }

  // The copy opens on its own once the original sounds are gone.
  ASSERT_TRUE(file("sounds").deleteRecursively());
  // The project still has unsaved changes, so this opens the question; the key 'd' answers it with
  // Discard Changes.
  workspace->newProject();
  auto* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  // Becomes null when the dialog is deleted, which a plain pointer could not show.
  juce::Component::SafePointer<juce::Component> shown(dialog);
  static_cast<juce::Component*>(dialog)->keyPressed(juce::KeyPress('d'));
  ASSERT_TRUE(pumpUntil([&] { return shown == nullptr && !workspace->session().document().isConfirmationOpen(); }));
  ASSERT_TRUE(finished());
  workspace->openProjectFile(file("Collected/Project.sorvane"));
  ASSERT_TRUE(finished());
  EXPECT_EQ(workspace->statusText(), "Project opened. Controller mapping restored; undo history starts here.")
      << workspace->lastErrorText();
  EXPECT_TRUE(workspace->session().state()->padLoaded(0));
  EXPECT_TRUE(workspace->session().state()->padLoaded(1));
}

// The target folder already exists, which is enough for the collect to fail. The folder must stay
// empty, and no working folder may be left beside it.
TEST_F(ProjectCollectTest, AFailedCollectSaysWhyAndLeavesNoFolder) {
  loadTwoSounds();
  const auto taken = file("Taken");
  ASSERT_TRUE(taken.createDirectory());
  workspace->collectProjectFile(taken);
  ASSERT_TRUE(finished());
  EXPECT_THAT(workspace->lastErrorText().toStdString(), ::testing::StartsWith("Could not collect kit: "));
  EXPECT_FALSE(workspace->projectOperationRunning());
  EXPECT_EQ(taken.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
  juce::Array<juce::File> strays;
  juce::File(temp.path().string()).findChildFiles(strays, juce::File::findDirectories, false, ".sorvane-collect-*");
  EXPECT_TRUE(strays.isEmpty());
}

} // namespace
} // namespace sorvane::test
