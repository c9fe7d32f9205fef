/*
 * Paints the unsaved-changes question and the save chooser in Dark and in Light, and writes each
 * picture out as a snapshot. Both dialogs are opened through the workspace's own commands, found
 * among the modal components and closed again before the next appearance begins. Beside the
 * pictures, a few pixels and component properties are checked, so a wrong theme fails the test
 * without anyone looking at the images.
 */
#include "app/ui/ProjectSaveDialog.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "tests/app/GuiFixture.h"
#include "tests/workspace/window/WorkspaceFixture.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

class ProjectDialogSnapshotsTest : public WorkspaceTest {
protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    workspace->setLookAndFeel(&lookAndFeel);
    workspace->addToDesktop(0);
    workspace->setVisible(true);
  }
  void TearDown() override {
    // Dialogs left open by a failed assertion are closed first, and the pumped messages let them
    // go while the workspace and its look and feel still exist.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pumpMessages(50);
    workspace->setLookAndFeel(nullptr);
    WorkspaceTest::TearDown();
    ui::setAppearance(ui::Appearance::Dark);
  }

  // Finds the first modal component of the wanted type wherever it lies in the stack, or null if
  // there is none.
  template <typename Dialog> static Dialog* modal() {
    for (int i = 0; i < juce::Component::getNumCurrentlyModalComponents(); ++i)
      if (auto* dialog = dynamic_cast<Dialog*>(juce::Component::getCurrentlyModalComponent(i)))
        return dialog;
    return nullptr;
  }

  // Destroyed before the base fixture's own members, which is why TearDown takes it off the
  // workspace first.
  ui::SorvaneLookAndFeel lookAndFeel;
};

TEST_F(ProjectDialogSnapshotsTest, TheUnsavedChangesQuestionAndTheSaveChooser) {
  startOutput();
  // A sound on pad 0 that was never saved gives newProject something to ask about.
  adopt(stateWithSounds(*workspace->session().state(), {{0, {}}}));
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
    ui::setAppearance(appearance);
    const std::string suffix = appearanceName(appearance);

    workspace->newProject();
    auto* question = modal<ui::ProjectSaveDialog>();
    ASSERT_NE(question, nullptr);
    pumpMessages(50);
    const auto asked = paintComponent(*question);
    writeSnapshot("project-unsaved-changes-" + suffix, asked);
    // The dialog's face follows the appearance: dark in Dark, light in Light.
    const auto face = asked.getPixelAt(asked.getWidth() / 2, 8);
    // Compares two truths, so a dark face in Light fails just as a light face in Dark does.
    EXPECT_EQ(face.getBrightness() > 0.5f, appearance == ui::Appearance::Light) << suffix;
    juce::Component::SafePointer<juce::Component> shown(question);
    // Escape cancels the question, so the unsaved kit is still there for the second appearance.
    static_cast<juce::Component*>(question)->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    ASSERT_TRUE(pumpUntil([&] { return shown == nullptr && !workspace->session().document().isConfirmationOpen(); }));

    workspace->chooseProject(true);
    // The box may not be up yet when chooseProject returns, so the test waits for it.
    ASSERT_TRUE(pumpUntil([&] { return modal<juce::FileChooserDialogBox>() != nullptr; }, 5000));
    auto* chooser = modal<juce::FileChooserDialogBox>();
    pumpMessages(100);
    const auto box = paintComponent(*chooser);
    writeSnapshot("project-save-chooser-" + suffix, box);
    EXPECT_EQ(chooser->getName(), "Save Sorvane project");
    // The box is the program's: its own prompts for a new folder and an overwrite.
    EXPECT_TRUE(static_cast<bool>(chooser->getProperties()["sorvaneChooserThemeApplied"])) << suffix;
    // Adds up both properties over all children of the box; each prompt must be found once, giving
    // 1 + 1 = 2.
    int prompted = 0;
    for (auto* child : chooser->getContentComponent()->getChildren())
      for (const auto* property : {"sorvaneFolderPrompt", "sorvaneOverwritePrompt"})
        prompted += static_cast<bool>(child->getProperties()[property]) ? 1 : 0;
    EXPECT_EQ(prompted, 2) << suffix;
    // A default Colour is transparent black, which is what an unpainted pixel would give.
    EXPECT_NE(box.getPixelAt(box.getWidth() / 2, box.getHeight() / 2), juce::Colour()) << "the chooser is painted";
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    ASSERT_TRUE(pumpUntil([&] { return modal<juce::FileChooserDialogBox>() == nullptr; }, 5000));
    // Reports an empty file for the save chooser, so the choice ends as cancelled and nothing is
    // saved.
    workspace->finishChooseProject(juce::File(), true);
  }
}

} // namespace
} // namespace sorvane::test
