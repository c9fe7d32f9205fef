#include "app/ui/FileChooserStyle.h"
#include "tests/app/GuiFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

// JUCE's own chooser box over a temporary folder, styled as the workspace
// styles it, answering into `result`.
class FileChooserStyleTest : public GuiTest {
protected:
  void TearDown() override {
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    box.reset();
    browser.reset();
    pumpMessages(20);
    GuiTest::TearDown();
  }

  void open(bool save, const juce::String& fileName = {}) {
    const auto flags = (save ? juce::FileBrowserComponent::saveMode : juce::FileBrowserComponent::openMode) |
                       juce::FileBrowserComponent::canSelectFiles;
    browser = std::make_unique<juce::FileBrowserComponent>(flags, folder().getChildFile(fileName), nullptr, nullptr);
    box = std::make_unique<juce::FileChooserDialogBox>("Save Sorvane project", "", *browser, save, juce::Colours::grey,
                                                       nullptr);
    box->centreWithDefaultSize(nullptr);
    box->enterModalState(true, juce::ModalCallbackFunction::create([this](int answer) { result = answer; }), false);
    ui::applyFileChooserStyle(*box, save);
  }

  juce::File folder() const { return juce::File(temp.path().string()); }

  juce::TextButton& button(const juce::String& text) const {
    for (auto* child : box->getContentComponent()->getChildren())
      if (auto* found = dynamic_cast<juce::TextButton*>(child); found != nullptr && found->getButtonText() == text)
        return *found;
    throw std::runtime_error("no button " + text.toStdString());
  }

  static std::vector<ui::AlertDialog*> prompts(const juce::String& title) {
    std::vector<ui::AlertDialog*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
      if (auto* dialog = dynamic_cast<ui::AlertDialog*>(desktop.getComponent(i)); dialog && dialog->getName() == title)
        found.push_back(dialog);
    return found;
  }

  // Presses a prompt's button and waits until the prompt has gone.
  static void press(ui::AlertDialog& prompt, const juce::String& text) {
    juce::Component::SafePointer<juce::Component> shown(&prompt);
    for (auto* child : prompt.buttons())
      if (child->getButtonText() == text)
        child->triggerClick();
    ASSERT_TRUE(pumpMessagesUntil([&] { return shown == nullptr; }, 20000)) << text;
  }

  // Names the new folder in the open prompt and creates it.
  void createFolder(const juce::String& name) {
    button("New Folder").onClick();
    const auto asked = prompts("New Folder");
    ASSERT_EQ(asked.size(), 1u);
    asked.front()->getTextEditor("Folder Name")->setText(name);
    press(*asked.front(), "Create Folder");
  }

  TempFolder temp;
  std::unique_ptr<juce::FileBrowserComponent> browser;
  std::unique_ptr<juce::FileChooserDialogBox> box;
  int result = -1;
};

TEST_F(FileChooserStyleTest, TheBoxTakesTheThemeOnceAndItsButtonsAskThroughThemedPrompts) {
  open(true);
  EXPECT_TRUE(static_cast<bool>(box->getProperties()["sorvaneChooserThemeApplied"]));
  EXPECT_TRUE(static_cast<bool>(button("New Folder").getProperties()["sorvaneFolderPrompt"]));
  EXPECT_TRUE(static_cast<bool>(button(browser->getActionVerb()).getProperties()["sorvaneOverwritePrompt"]));
  EXPECT_FALSE(static_cast<bool>(button("Cancel").getProperties()["sorvaneOverwritePrompt"]));
  EXPECT_EQ(box->findColour(juce::ResizableWindow::backgroundColourId), juce::Colour(0xff111319));

  // A second press brings the open prompt forward instead of another one.
  button("New Folder").onClick();
  button("New Folder").onClick();
  const auto asked = prompts("New Folder");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked.front()->isCurrentlyModal());
  asked.front()->getTextEditor("Folder Name")->setText("Kicks");
  press(*asked.front(), "Create Folder");
  EXPECT_TRUE(folder().getChildFile("Kicks").isDirectory());
  EXPECT_TRUE(prompts("New Folder").empty());
  EXPECT_TRUE(box->isCurrentlyModal()) << "the chooser stays open";

  // An open chooser gets the folder prompt but keeps JUCE's own open button.
  box.reset();
  browser.reset();
  open(false);
  EXPECT_FALSE(static_cast<bool>(button(browser->getActionVerb()).getProperties()["sorvaneOverwritePrompt"]));
}

TEST_F(FileChooserStyleTest, AFolderNameOfIllegalCharactersCreatesNothingAndATakenNameSaysSo) {
  open(true);
  createFolder(":*?");
  EXPECT_EQ(folder().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
  EXPECT_TRUE(prompts("New Folder").empty()) << "no message";

  ASSERT_TRUE(folder().getChildFile("Taken").replaceWithText("a file"));
  createFolder("Taken");
  const auto failed = prompts("New Folder");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed.front()->getTextEditor("Folder Name"), nullptr);
  press(*failed.front(), "OK");
  EXPECT_TRUE(folder().getChildFile("Taken").existsAsFile());
  EXPECT_EQ(result, -1);
}

TEST_F(FileChooserStyleTest, SavingOverAnExistingFileAsksAndOnlyOverwriteAccepts) {
  const auto existing = folder().getChildFile("Set.sorvane");
  ASSERT_TRUE(existing.replaceWithText("project"));
  open(true, "Set.sorvane");
  ASSERT_EQ(browser->getSelectedFile(0), existing);

  button(browser->getActionVerb()).onClick();
  auto asked = prompts("File already exists");
  ASSERT_EQ(asked.size(), 1u);
  pumpMessages(50);
  const auto shot = paintComponent(*asked.front());
  writeSnapshot("chooser-overwrite-prompt-dark", shot);
  // "Overwrite" is the accent-filled primary button.
  for (auto* choice : asked.front()->buttons())
    if (choice->getButtonText() == "Overwrite") {
      const auto at = choice->getBounds().getCentre().withX(choice->getX() + 8);
      EXPECT_TRUE(near(shot.getPixelAt(at.x, at.y), juce::Colour(0xfff0a83a), 12))
          << shot.getPixelAt(at.x, at.y).toDisplayString(true);
    }
  press(*asked.front(), "Cancel");
  pumpMessages(20);
  EXPECT_EQ(result, -1) << "Cancel keeps the chooser open";
  EXPECT_TRUE(box->isCurrentlyModal());

  button(browser->getActionVerb()).onClick();
  asked = prompts("File already exists");
  ASSERT_EQ(asked.size(), 1u);
  press(*asked.front(), "Overwrite");
  ASSERT_TRUE(pumpMessagesUntil([&] { return result == 1; }, 20000));
  EXPECT_EQ(existing.loadFileAsString(), "project") << "the chooser only answers; the caller writes";
}

TEST_F(FileChooserStyleTest, ANewFileIsAcceptedWithoutAQuestion) {
  open(true, "New.sorvane");
  button(browser->getActionVerb()).onClick();
  EXPECT_TRUE(prompts("File already exists").empty());
  ASSERT_TRUE(pumpMessagesUntil([&] { return result == 1; }, 20000));
}

} // namespace
} // namespace sorvane::test
