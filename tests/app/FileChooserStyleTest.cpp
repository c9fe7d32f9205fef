#include "app/ui/FileChooserStyle.h"
#include "tests/app/GuiFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

// Counts the focus losses a text box has handled, which JUCE does one
// message after the loss.
struct FocusLosses : juce::TextEditor::Listener {
  explicit FocusLosses(juce::TextEditor& box) : box(&box) { box.addListener(this); }
  ~FocusLosses() override {
    if (box != nullptr)
      box->removeListener(this);
  }
  void textEditorFocusLost(juce::TextEditor&) override { ++count; }

  juce::Component::SafePointer<juce::TextEditor> box;
  int count = 0;
};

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
    openWith(flags, fileName, save);
  }

  void openWith(int flags, const juce::String& fileName, bool save = false) {
    browser = std::make_unique<juce::FileBrowserComponent>(flags, folder().getChildFile(fileName), nullptr, nullptr);
    box = std::make_unique<juce::FileChooserDialogBox>("Save Sorvane project", "", *browser, save, juce::Colours::grey,
                                                       nullptr);
    box->centreWithDefaultSize(nullptr);
    box->enterModalState(true, juce::ModalCallbackFunction::create([this](int answer) { result = answer; }), false);
    ui::applyFileChooserStyle(*box, save);
  }

  juce::ListBox& list() const {
    for (auto* child : browser->getChildren())
      if (auto* found = dynamic_cast<juce::ListBox*>(child))
        return *found;
    throw std::runtime_error("no file list");
  }

  juce::TextEditor& nameBox() const {
    for (auto* child : browser->getChildren())
      if (auto* editor = dynamic_cast<juce::TextEditor*>(child))
        return *editor;
    throw std::runtime_error("no file name box");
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

TEST_F(FileChooserStyleTest, AFolderChooserStartsOnAFolderStillToBeMadeAndNamesANewOne) {
  openWith(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories, "Set");
  // The suggested folder does not exist yet and is already a valid choice.
  EXPECT_EQ(browser->getSelectedFile(0), folder().getChildFile("Set"));
  EXPECT_TRUE(button(browser->getActionVerb()).isEnabled());
  ASSERT_TRUE(button("New Folder").isVisible());

  button("New Folder").onClick();
  const auto asked = prompts("New Folder");
  ASSERT_EQ(asked.size(), 1u);
  asked.front()->getTextEditor("Folder Name")->setText("Drums");
  pumpMessages(50);
  const auto prompt = paintComponent(*asked.front());
  writeSnapshot("chooser-new-folder-prompt-dark", prompt);
  // Its text box holds the typed name: ink on the box's fill.
  const auto field = asked.front()->getTextEditor("Folder Name")->getBounds();
  int ink = 0;
  const auto fill = prompt.getPixelAt(field.getRight() - 4, field.getCentreY());
  for (int x = field.getX() + 2; x < field.getX() + 60; ++x)
    ink += near(prompt.getPixelAt(x, field.getCentreY()), fill, 40) ? 0 : 1;
  EXPECT_GT(ink, 3) << "the typed name shows";
  press(*asked.front(), "Create Folder");
  EXPECT_TRUE(folder().getChildFile("Drums").isDirectory());
  // The new folder becomes the choice.
  EXPECT_EQ(browser->getSelectedFile(0), folder().getChildFile("Drums"));
  EXPECT_EQ(nameBox().getText(), "Drums");
  ASSERT_TRUE(pumpMessagesUntil([&] { return list().getModel()->getNumRows() == 1; }, 5000));
  pumpMessages(100);
  box->setSize(600, 500);
  const auto shot = paintComponent(*box);
  writeSnapshot("chooser-folder-named", shot);
  const auto newFolder = button("New Folder").getBounds().getCentre() + box->getContentComponent()->getPosition();
  EXPECT_FALSE(near(shot.getPixelAt(newFolder.x, newFolder.y), juce::Colour(0xff111319), 8))
      << "the New Folder button is drawn";
  button(browser->getActionVerb()).triggerClick();
  ASSERT_TRUE(pumpMessagesUntil([&] { return result == 1; }, 20000));
  EXPECT_EQ(browser->getSelectedFile(0), folder().getChildFile("Drums"));
}

TEST_F(FileChooserStyleTest, AChooserOfSeveralFilesTakesATypedNameAndStillTakesSeveral) {
  for (const char* name : {"kick.wav", "snare.wav"})
    ASSERT_TRUE(folder().getChildFile(name).replaceWithText("sound"));
  const int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                    juce::FileBrowserComponent::canSelectMultipleItems;
  openWith(flags, {});
  ASSERT_TRUE(pumpMessagesUntil([&] { return list().getModel()->getNumRows() == 2; }, 5000));
  auto& typed = nameBox();
  ASSERT_FALSE(typed.isReadOnly());
  typed.grabKeyboardFocus();
  for (const char c : std::string("snare.wav"))
    typed.keyPressed(juce::KeyPress(c, {}, static_cast<juce::juce_wchar>(c)));
  EXPECT_EQ(typed.getText(), "snare.wav");
  pumpMessages(50);
  box->setSize(600, 500);
  const auto shot = paintComponent(*box);
  writeSnapshot("chooser-locate-typed-name", shot);
  const auto area = typed.getBounds() + browser->getPosition() + box->getContentComponent()->getPosition();
  const auto fill = shot.getPixelAt(area.getRight() - 4, area.getCentreY());
  int ink = 0;
  for (int x = area.getX() + 2; x < area.getX() + 60; ++x)
    ink += near(shot.getPixelAt(x, area.getCentreY()), fill, 40) ? 0 : 1;
  EXPECT_GT(ink, 3) << "the typed name shows";

  // Several chosen in the list: the box shows them read-only and they all come back.
  list().selectRangeOfRows(0, 1);
  EXPECT_TRUE(typed.isReadOnly());
  ASSERT_EQ(browser->getNumSelectedFiles(), 2);
  EXPECT_EQ(browser->getSelectedFile(1), folder().getChildFile("snare.wav"));
  list().selectRow(1);
  EXPECT_FALSE(typed.isReadOnly()) << "one chosen file can be typed over again";

  // A typed name and Return accept that file.
  typed.setText({}, false);
  for (const char c : std::string("kick.wav"))
    typed.keyPressed(juce::KeyPress(c, {}, static_cast<juce::juce_wchar>(c)));
  typed.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
  ASSERT_TRUE(pumpMessagesUntil([&] { return result == 1; }, 20000));
  ASSERT_EQ(browser->getNumSelectedFiles(), 1);
  EXPECT_EQ(browser->getSelectedFile(0), folder().getChildFile("kick.wav"));
}

// The list's choice is not put back over a typed name when the box loses the
// focus: to the open button, as a click on it takes it, or to another window.
TEST_F(FileChooserStyleTest, AnOpenChooserOpensATypedNameAfterTheBoxLostTheFocus) {
  for (const char* name : {"kick.wav", "snare.wav"})
    ASSERT_TRUE(folder().getChildFile(name).replaceWithText("sound"));
  const int single = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
  for (const int flags : {single, single | juce::FileBrowserComponent::canSelectMultipleItems}) {
    SCOPED_TRACE(flags == single ? "one file" : "several files");
    box.reset();
    browser.reset();
    result = -1;
    openWith(flags, {});
    // The list takes a row once it has shown the folder's files.
    auto& typed = nameBox();
    ASSERT_TRUE(pumpMessagesUntil(
        [&] {
          list().selectRow(1);
          return typed.getText() == "snare.wav";
        },
        5000));
    bool focused = false;
    for (int attempt = 0; attempt < 30 && !focused; ++attempt) {
      box->toFront(true);
      typed.grabKeyboardFocus();
      focused = pumpMessagesUntil([&] { return typed.hasKeyboardFocus(false); }, 100);
    }
    if (!focused)
      GTEST_SKIP() << "another process kept the keyboard focus";
    typed.setText({}, false);
    for (const char c : std::string("kick.wav"))
      typed.keyPressed(juce::KeyPress(c, {}, static_cast<juce::juce_wchar>(c)));
    // Where another process took the X focus first, the box lost it all the same.
    FocusLosses losses(typed);
    auto& open = button(browser->getActionVerb());
    ASSERT_TRUE(pumpMessagesUntil(
        [&] {
          if (typed.hasKeyboardFocus(false))
            open.grabKeyboardFocus();
          return losses.count > 0;
        },
        5000));
    EXPECT_EQ(typed.getText(), "kick.wav");
    open.triggerClick();
    ASSERT_TRUE(pumpMessagesUntil([&] { return result == 1; }, 20000));
    ASSERT_EQ(browser->getNumSelectedFiles(), 1);
    EXPECT_EQ(browser->getSelectedFile(0).getFileName(), "kick.wav");
  }
}

TEST_F(FileChooserStyleTest, ANewFileIsAcceptedWithoutAQuestion) {
  open(true, "New.sorvane");
  button(browser->getActionVerb()).onClick();
  EXPECT_TRUE(prompts("File already exists").empty());
  ASSERT_TRUE(pumpMessagesUntil([&] { return result == 1; }, 20000));
}

} // namespace
} // namespace sorvane::test
