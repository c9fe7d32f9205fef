/*
 * Checks what happens when a command would close or replace the project: closing the window,
 * loading a factory kit or starting an empty project. Such a command is first refused with an
 * error if something else is under way; otherwise unsaved changes bring up the question, and only
 * then does the action run. The tests answer the question by key and count how often the close
 * callback ran, or compare the session's state before and after. The helpers makeUnsaved and
 * answer set up and finish that question.
 */
#include "app/pages/WorkspacePageRegistry.h"
#include "app/ui/ProjectSaveDialog.h"
#include "decoding/FactoryKits.h"
#include "edit/view/EditPage.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/window/WorkspaceFixture.h"

#include <gmock/gmock.h>

#include <atomic>
#include <functional>

namespace sorvane::test {
namespace {

// Keeps the workspace on the desktop and supplies the steps that the tests share: make the project
// unsaved, find the question, answer it.
class ProjectReplacementTest : public WorkspaceTest {
protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    // The dialog centres itself on the workspace, which must be on screen.
    workspace->addToDesktop(0);
    workspace->setVisible(true);
  }

  // The error popup may sit above it.
  static ui::ProjectSaveDialog* openDialog() {
    for (int i = 0; i < juce::Component::getNumCurrentlyModalComponents(); ++i)
      if (auto* dialog = dynamic_cast<ui::ProjectSaveDialog*>(juce::Component::getCurrentlyModalComponent(i)))
        return dialog;
    return nullptr;
  }

  // Answers the open dialog with a key and waits until it is gone.
  void answer(int key) {
    auto* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // The dialog is deleted some time after the key, so its end is watched through a pointer that
    // turns null by itself. The document's own flag must clear as well before the next command is
    // given.
    juce::Component::SafePointer<juce::Component> shown(dialog);
    static_cast<juce::Component*>(dialog)->keyPressed(juce::KeyPress(key));
    ASSERT_TRUE(pumpUntil([&] { return shown == nullptr && !workspace->session().document().isConfirmationOpen(); }));
    workspace->statusErrorPopup().dismiss(false);
  }

  // Adopts a kit with one sound on pad 0 without saving it. The assertion makes sure that the
  // question will really be due.
  void makeUnsaved() {
    startOutput();
    adopt(stateWithSounds(*workspace->session().state(), {{0, {}}}));
    ASSERT_TRUE(workspace->session().document().hasUnsavedChanges());
  }
};

// The session decides what counts as unsaved; the window asks before it
// closes only then.
TEST_F(ProjectReplacementTest, AFreshProjectClosesWithoutAQuestion) {
  int closes = 0;
  // A workspace of its own, untouched since it was built, stands in for the program just started.
  auto fresh = std::make_unique<prototype::AppWorkspace>(false, juce::File(), juce::Image(), nullptr,
                                                         prototype::workspacePageRegistry(juce::File()));
  fresh->requestClose([&closes] { ++closes; });
  // Read straight after the call with no messages pumped, so the callback must have run inside
  // requestClose.
  EXPECT_EQ(closes, 1) << "a fresh project closes without a question";
  EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
}

TEST_F(ProjectReplacementTest, CloseAsksFirstAndOnlyDiscardCloses) {
  makeUnsaved();
  int closes = 0;
  // One counter serves all the requests in this test, so a close held over from an earlier request
  // would show up in a later count.
  const auto close = [&closes] { ++closes; };

  workspace->requestClose(close);
  auto* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->getName(), "Save your project?");
  EXPECT_EQ(dialog->getWidth(), 480);
  EXPECT_EQ(dialog->getHeight(), 190);
  const auto* save = dialog->button("Save Project");
  const auto* discard = dialog->button("Discard Changes");
  const auto* cancel = dialog->button("Cancel");
  ASSERT_TRUE(save != nullptr && discard != nullptr && cancel != nullptr);
  // Both outer buttons keep the same margin of 28: Save Project ends at 480 - 28 = 452 and Discard
  // Changes starts at 28. Cancel lies left of Save Project, while the focus order starts at Save
  // Project and reaches Discard Changes last.
  EXPECT_EQ(save->getRight(), 480 - 28);
  EXPECT_EQ(discard->getX(), 28);
  EXPECT_LT(cancel->getRight(), save->getX());
  EXPECT_EQ(save->getExplicitFocusOrder(), 1);
  EXPECT_EQ(cancel->getExplicitFocusOrder(), 2);
  EXPECT_EQ(discard->getExplicitFocusOrder(), 3);

  // While it is open, another replacing command waits its turn.
  workspace->requestClose(close);
  EXPECT_EQ(workspace->lastErrorText(), "Wait for the current operation to finish before continuing.");
  workspace->statusErrorPopup().dismiss(false);

  answer(juce::KeyPress::escapeKey);
  // Zero covers both requests: the refused one was dropped and does not run once the question is
  // gone.
  EXPECT_EQ(closes, 0) << "Cancel keeps the program running";

  // Save Project of an untitled project asks where to save; cancelling
  // that chooser saves nothing and the close it held back does not happen.
  workspace->requestClose(close);
  answer('s');
  EXPECT_EQ(workspace->lastChooserTitle, "Save Sorvane project");
  EXPECT_TRUE(workspace->session().document().holdsActionAfterSave());
  // The empty file stands for a cancelled chooser, and true marks it as the one for saving.
  workspace->finishChooseProject(juce::File(), true);
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(workspace->session().document().holdsActionAfterSave());
  EXPECT_EQ(workspace->session().document().file(), juce::File());

  // The project is still unsaved after the cancelled chooser, so the question comes up again; the
  // total of 1 shows that only this last request closed.
  workspace->requestClose(close);
  answer('d');
  EXPECT_EQ(closes, 1);
}

TEST_F(ProjectReplacementTest, CloseWaitsWhileTheControllerPageIsLearning) {
  bool learning = true;
  // The workspace asks this callback whether the controller page is free; the test switches the
  // answer through the captured flag.
  workspace->controllerIdle = [&learning] { return !learning; };
  int closes = 0;
  workspace->requestClose([&closes] { ++closes; });
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(workspace->lastErrorText(), "Commit or cancel Learn Bank before closing your project.");
  workspace->statusErrorPopup().dismiss(false);
  auto* alert = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->getName(), "Finish Learn Bank");
  juce::Component::SafePointer<juce::Component> shown(alert);
  // Return closes the alert, which has to be gone before the next request.
  static_cast<juce::Component*>(alert)->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
  ASSERT_TRUE(pumpUntil([&shown] { return shown == nullptr; }));

  learning = false;
  // Nothing in this project is unsaved, so once learning has ended the close goes through at once,
  // without a question. The refused request left nothing behind, or the count would be 2.
  workspace->requestClose([&closes] { ++closes; });
  EXPECT_EQ(closes, 1);
}

TEST_F(ProjectReplacementTest, AFactoryKitReplacesTheProjectAsANewSavedOne) {
  startOutput();
  workspace->loadFactoryKit(6);
  EXPECT_TRUE(workspace->lastErrorText().isEmpty());
  EXPECT_FALSE(workspace->session().state()->padLoaded(0)) << "index 6 does nothing";

  workspace->loadFactoryKit(5);
  // The three escaped bytes are an en dash in UTF-8. The literal is broken before "4" and "F"
  // because both are hex digits and would otherwise be read as part of the escape in front of
  // them.
  EXPECT_EQ(workspace->statusText(), juce::String::fromUTF8("Drum & Bass loaded. Play the pads or use 1\xe2\x80\x93"
                                                            "4, Q\xe2\x80\x93R, A\xe2\x80\x93"
                                                            "F and Z\xe2\x80\x93V."));
  for (int pad = 0; pad < 16; ++pad)
    EXPECT_TRUE(workspace->session().state()->padLoaded(pad)) << pad;
  // The kit fills pads 0 to 15 and nothing beyond them.
  EXPECT_FALSE(workspace->session().state()->padLoaded(16));
  // The kit counts as a new project that is already saved: nothing to ask about, nothing to undo,
  // and the first pad selected.
  EXPECT_FALSE(workspace->session().document().hasUnsavedChanges());
  EXPECT_TRUE(workspace->session().undoHistory().entries().undo.empty());
  EXPECT_EQ(workspace->session().selectedPad(), 0);
  // The heartbeat prepares the new kit for the running output.
  EXPECT_TRUE(pumpUntil([this] { return workspace->session().outputCurrent() && idle(); }, 20000));
}

TEST_F(ProjectReplacementTest, AFactoryKitOverUnsavedChangesNeedsDiscard) {
  makeUnsaved();
  const auto before = workspace->session().state();
  workspace->loadFactoryKit(0);
  ASSERT_NE(openDialog(), nullptr);
  answer(juce::KeyPress::escapeKey);
  EXPECT_EQ(workspace->session().state(), before) << "Cancel keeps the project";

  workspace->loadFactoryKit(0);
  answer('d');
  EXPECT_NE(workspace->session().state(), before);
  // makeUnsaved put a sound on pad 0 only, so a loaded pad 15 can only come from the factory kit.
  EXPECT_TRUE(workspace->session().state()->padLoaded(15));
  EXPECT_FALSE(workspace->session().document().hasUnsavedChanges());
}

// Runs each reason for waiting against each way of replacing the project, 3 x 2 = 6 refusals. The
// project is unsaved throughout, so the missing dialog shows that the reason is checked before the
// question is asked.
TEST_F(ProjectReplacementTest, AFactoryKitWaitsForWhatHoldsANewProjectBack) {
  makeUnsaved();
  // Casting to a reference throws if the page is of another type, so the test cannot go on with a
  // wrong one.
  auto& edit = dynamic_cast<prototype::EditPage&>(
                   workspace->workspacePages().page(static_cast<int>(prototype::WorkspaceView::Edit)))
                   .view;
  workspace->showView(static_cast<int>(prototype::WorkspaceView::Edit));
  ASSERT_NE(edit.sound, nullptr);
  auto& trim = edit.parameterFields[prototype::TrimStart];
  // The applied text is kept so that the last case can put the field back and leave no open entry.
  const auto applied = trim.getText();
  std::atomic<bool> holdSave{false};
  bool learning = false;
  workspace->controllerIdle = [&learning] { return !learning; };
  TempFolder temp;
  // hold brings about the reason for waiting, release ends it, and error is the exact text
  // expected while it lasts.
  struct Case {
    const char* name;
    std::function<void()> hold, release;
    const char* error;
  };
  const Case cases[] = {
      {"a save running",
       [&] {
         // Set before the job is queued, or the job could find the flag down and end at once,
         // leaving the save free to finish early.
         holdSave = true;
         workspace->session().document().queueProjectWork([&holdSave] {
           while (holdSave)
             juce::Thread::sleep(5);
         });
         workspace->saveProjectFile(juce::File((temp / "Set.sorvane").string()));
       },
       [&] {
         holdSave = false;
         // Waits for the save to end so that the next case meets only its own reason.
         ASSERT_TRUE(pumpUntil([&] { return !workspace->projectOperationRunning(); }, 20000));
       },
       "Finish the current operation before starting a new project."},
      {"Learn Bank under way", [&] { learning = true; }, [&] { learning = false; },
       "Finish or cancel Learn Bank before starting a new project."},
      {"an Edit entry not applied", [&] { trim.setText("250", true); }, [&] { trim.setText(applied, true); },
       "Apply or discard the sample input in Edit, then try again. Return applies; Escape restores the applied "
       "value."},
  };
  // The factory kit and Empty replace the project alike.
  const std::pair<const char*, std::function<void()>> replacements[] = {
      {"factory kit", [&] { workspace->loadFactoryKit(0); }},
      {"Empty", [&] { workspace->newProject(); }},
  };
  for (const auto& c : cases) {
    c.hold();
    for (const auto& [name, replace] : replacements) {
      const auto before = workspace->session().state();
      // Closes the popup left by the previous refusal before the next command is tried.
      workspace->statusErrorPopup().dismiss(false);
      replace();
      EXPECT_EQ(openDialog(), nullptr) << c.name << ", " << name;
      EXPECT_EQ(workspace->session().state(), before) << c.name << ", " << name;
      EXPECT_EQ(workspace->lastErrorText(), c.error) << c.name << ", " << name;
    }
    c.release();
  }
  // The callback refers to a local variable of this test, so it is taken off the workspace before
  // that variable goes.
  workspace->controllerIdle = nullptr;
}

} // namespace
} // namespace sorvane::test
