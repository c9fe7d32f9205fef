#include "app/ui/FileChooserStyle.h"

#include "app/ui/ThemeColours.h"

namespace sorvane::ui {
namespace {

const juce::Identifier themeApplied("sorvaneChooserThemeApplied");
const juce::Identifier folderPrompt("sorvaneFolderPrompt");
const juce::Identifier overwritePrompt("sorvaneOverwritePrompt");

bool marked(juce::Component& component, const juce::Identifier& property) {
  return static_cast<bool>(component.getProperties()[property]);
}

juce::FileBrowserComponent* browserOf(juce::Component& content) {
  for (auto* child : content.getChildren())
    if (auto* browser = dynamic_cast<juce::FileBrowserComponent*>(child))
      return browser;
  return nullptr;
}

} // namespace

void applyFileChooserStyle(juce::FileChooserDialogBox& box, bool save) {
  setThemeColour(box, juce::ResizableWindow::backgroundColourId, juce::Colour(0xff111319));
  auto* content = box.getContentComponent();
  if (content == nullptr)
    return;
  if (!marked(box, themeApplied)) {
    box.getProperties().set(themeApplied, true);
    box.sendLookAndFeelChange();
    content->resized();
  }
  auto* browser = browserOf(*content);
  if (browser == nullptr)
    return;
  using fileChooserStyleDetail::Prompts;
  for (auto* child : content->getChildren()) {
    auto* button = dynamic_cast<juce::TextButton*>(child);
    if (button == nullptr)
      continue;
    if (button->getButtonText() == TRANS("New Folder")) {
      if (marked(*button, folderPrompt))
        continue;
      auto prompts = std::make_shared<Prompts>(box, *browser);
      button->onClick = [prompts] { prompts->newFolder(); };
      button->getProperties().set(folderPrompt, true);
    } else if (save && browser->isSaveMode() && button->getButtonText() == browser->getActionVerb() &&
               !marked(*button, overwritePrompt)) {
      auto prompts = std::make_shared<Prompts>(box, *browser);
      button->onClick = [prompts] { prompts->save(); };
      button->getProperties().set(overwritePrompt, true);
    }
  }
}

namespace fileChooserStyleDetail {

Prompts::Prompts(juce::FileChooserDialogBox& chooserBox, juce::FileBrowserComponent& chooserBrowser)
    : box(&chooserBox), browser(&chooserBrowser) {}

Prompts::~Prompts() {
  closePrompt();
}

void Prompts::closePrompt() {
  if (prompt == nullptr)
    return;
  prompt->exitModalState(0);
  prompt.reset();
}

void Prompts::enterModal(std::function<void(Prompts&, int)> answer) {
  if (prompt == nullptr)
    return;
  std::weak_ptr<Prompts> self = weak_from_this();
  prompt->enterModalState(true, juce::ModalCallbackFunction::create([self, answer = std::move(answer)](int result) {
                            if (const auto prompts = self.lock())
                              answer(*prompts, result);
                          }),
                          false);
}

void Prompts::newFolder() {
  if (box == nullptr || browser == nullptr || !browser->getRoot().isDirectory())
    return;
  if (prompt != nullptr) {
    prompt->toFront(true);
    return;
  }
  prompt = std::make_unique<AlertDialog>(TRANS("New Folder"), TRANS("Please enter the name for the folder"),
                                         box.getComponent());
  prompt->addTextEditor("Folder Name", {}, {}, false);
  prompt->addButton(TRANS("Create Folder"), 1, juce::KeyPress(juce::KeyPress::returnKey));
  prompt->addButton(TRANS("Cancel"), 0, juce::KeyPress(juce::KeyPress::escapeKey));
  prompt->applyButtonStyles(TRANS("Create Folder"));
  enterModal([](Prompts& prompts, int result) { prompts.finishNewFolder(result); });
}

void Prompts::finishNewFolder(int result) {
  if (prompt == nullptr)
    return;
  const auto name = juce::File::createLegalFileName(prompt->getTextEditorContents("Folder Name"));
  closePrompt();
  if (result != 1 || name.isEmpty() || box == nullptr || browser == nullptr)
    return;
  const auto created = browser->getRoot().getChildFile(name).createDirectory();
  browser->refresh();
  if (created.wasOk())
    return;
  prompt = std::make_unique<AlertDialog>(TRANS("New Folder"), TRANS("Couldn't create the folder!"), box.getComponent());
  prompt->addButton(TRANS("OK"), 0, juce::KeyPress(juce::KeyPress::returnKey),
                    juce::KeyPress(juce::KeyPress::escapeKey));
  prompt->applyButtonStyles(TRANS("OK"));
  enterModal([](Prompts& prompts, int) { prompts.closePrompt(); });
}

void Prompts::save() {
  if (box == nullptr || browser == nullptr || !browser->currentFileIsValid())
    return;
  if (prompt != nullptr) {
    prompt->toFront(true);
    return;
  }
  const auto file = browser->getSelectedFile(0);
  if (!browser->isSaveMode() || !file.exists()) {
    box->exitModalState(1);
    return;
  }
  prompt = std::make_unique<AlertDialog>(
      TRANS("File already exists"),
      TRANS("There's already a file called: FLNM").replace("FLNM", file.getFullPathName()) + "\n\n" +
          TRANS("Are you sure you want to overwrite it?"),
      box.getComponent());
  const auto overwrite = TRANS("Overwrite");
  const juce::StringArray texts{overwrite, TRANS("Cancel")};
  const auto keys = alertButtonKeys(texts);
  for (int i = 0; i < texts.size(); ++i) {
    const auto& key = keys[static_cast<std::size_t>(i)];
    prompt->addButton(texts[i], key.result, juce::KeyPress(key.firstShortcut), juce::KeyPress(key.secondShortcut));
  }
  prompt->applyButtonStyles(overwrite);
  enterModal([file](Prompts& prompts, int result) {
    prompts.closePrompt();
    if (result == 1 && prompts.box != nullptr && prompts.browser != nullptr && prompts.browser->currentFileIsValid() &&
        prompts.browser->getSelectedFile(0) == file)
      prompts.box->exitModalState(1);
  });
}

} // namespace fileChooserStyleDetail
} // namespace sorvane::ui
