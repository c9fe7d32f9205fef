/*
 * Restyles JUCE's file chooser in place by finding its browser, name box and buttons among the
 * child components. Marks kept in the components' properties let applyFileChooserStyle() run again
 * on the same box without repeating the one-time steps. The New Folder and save buttons get click
 * handlers that each hold their own Prompts, which shows one AlertDialog at a time and acts on its
 * answer. Box and browser are held through SafePointers and tested before use, since a prompt's
 * answer comes later.
 */
#include "app/ui/FileChooserStyle.h"

#include "app/ui/ThemeColours.h"

namespace sorvane::ui {
namespace {

const juce::Identifier themeApplied("sorvaneChooserThemeApplied");
const juce::Identifier folderPrompt("sorvaneFolderPrompt");
const juce::Identifier overwritePrompt("sorvaneOverwritePrompt");

// A property that was never set reads as a void var, which converts to false.
bool marked(juce::Component& component, const juce::Identifier& property) {
  return static_cast<bool>(component.getProperties()[property]);
}

const juce::Identifier typedNames("sorvaneTypedNames");

juce::FileBrowserComponent* browserOf(juce::Component& content) {
  for (auto* child : content.getChildren())
    if (auto* browser = dynamic_cast<juce::FileBrowserComponent*>(child))
      return browser;
  return nullptr;
}

juce::TextEditor* fileNameBoxOf(juce::FileBrowserComponent& browser) {
  for (auto* child : browser.getChildren())
    if (auto* editor = dynamic_cast<juce::TextEditor*>(child))
      return editor;
  return nullptr;
}

// JUCE makes the file name box of a chooser that takes several files
// read-only, since it reads every chosen file from the box while it can be
// typed into. This keeps it open to typing while at most one file is chosen
// and read-only while several are. Owned by the box's properties: the box
// goes before the browser it shows.
class TypedNames : public juce::ReferenceCountedObject, private juce::FileBrowserListener {
public:
  // The box opens for typing at once; later selection changes decide whether it stays so.
  TypedNames(juce::FileBrowserComponent& browser, juce::TextEditor& nameBox) : browser(&browser), nameBox(&nameBox) {
    browser.addListener(this);
    nameBox.setReadOnly(false);
  }

  ~TypedNames() override {
    if (browser != nullptr)
      browser->removeListener(this);
  }

private:
  juce::Component::SafePointer<juce::FileBrowserComponent> browser;
  juce::Component::SafePointer<juce::TextEditor> nameBox;

  void selectionChanged() override {
    if (browser == nullptr || nameBox == nullptr)
      return;
    nameBox->setReadOnly(browser->getNumSelectedFiles() > 1);
  }
  void fileClicked(const juce::File&, const juce::MouseEvent&) override {}
  void fileDoubleClicked(const juce::File&) override {}
  void browserRootChanged(const juce::File&) override {}
};

} // namespace

void applyFileChooserStyle(juce::FileChooserDialogBox& box, bool save) {
  setThemeColour(box, juce::ResizableWindow::backgroundColourId, juce::Colour(0xff111319));
  auto* content = box.getContentComponent();
  if (content == nullptr)
    return;
  if (!marked(box, themeApplied)) {
    box.getProperties().set(themeApplied, true);
    box.sendLookAndFeelChange();
    // The box has not changed size, so the new layout is asked for directly.
    content->resized();
  }
  auto* browser = browserOf(*content);
  if (browser == nullptr)
    return;
  if (auto* nameBox = fileNameBoxOf(*browser); nameBox != nullptr && !browser->isSaveMode()) {
    // JUCE puts the list's chosen file back into the box whenever the box
    // loses the focus, which only ever undoes a name typed since: a click on
    // the open button or another window taking the focus would open the
    // file chosen in the list instead of the typed one.
    nameBox->onFocusLost = nullptr;
    // Once several files are chosen the box is read-only again. Without the property test, a
    // repeated call would then replace the helper, and the new one would open the box for typing
    // despite the selection.
    if (nameBox->isReadOnly() && !box.getProperties().contains(typedNames))
      box.getProperties().set(typedNames, juce::var(new TypedNames(*browser, *nameBox)));
  }
  using fileChooserStyleDetail::Prompts;
  for (auto* child : content->getChildren()) {
    auto* button = dynamic_cast<juce::TextButton*>(child);
    if (button == nullptr)
      continue;
    // The buttons are recognised by their text, so this has to match the label JUCE gives them,
    // translation included.
    if (button->getButtonText() == TRANS("New Folder")) {
      if (marked(*button, folderPrompt))
        continue;
      // Prompts must be owned by a shared_ptr: enterModal() relies on weak_from_this(), which
      // would otherwise be empty, and no answer would ever get through.
      auto prompts = std::make_shared<Prompts>(box, *browser);
      button->onClick = [prompts] { prompts->newFolder(); };
      // Without this mark a second call would replace the handler, destroying its Prompts and
      // closing a prompt the user is still answering.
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
  // The modal state is ended while the dialog still exists; only then is it deleted.
  prompt->exitModalState(0);
  prompt.reset();
}

void Prompts::enterModal(std::function<void(Prompts&, int)> answer) {
  if (prompt == nullptr)
    return;
  // The callback holds a weak pointer so that an open prompt does not keep its own Prompts alive
  // after the button's handler has gone.
  std::weak_ptr<Prompts> self = weak_from_this();
  // The last argument, false, tells JUCE not to delete the dialog when it closes, because `prompt`
  // owns it.
  prompt->enterModalState(true, juce::ModalCallbackFunction::create([self, answer = std::move(answer)](int result) {
                            if (const auto prompts = self.lock())
                              answer(*prompts, result);
                          }),
                          false);
}

void Prompts::newFolder() {
  if (box == nullptr || browser == nullptr || !browser->getRoot().isDirectory())
    return;
  // A second click while a prompt is open brings that one forward instead of stacking another.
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
  // The name is read before closePrompt() deletes the text editor. Characters not allowed in file
  // names are dropped, so "a/b" becomes "ab"; if nothing is left, no folder is made.
  const auto name = juce::File::createLegalFileName(prompt->getTextEditorContents("Folder Name"));
  closePrompt();
  if (result != 1 || name.isEmpty() || box == nullptr || browser == nullptr)
    return;
  // createDirectory() also reports success for a folder that already exists, so typing an existing
  // name counts as created.
  const auto created = browser->getRoot().getChildFile(name).createDirectory();
  browser->refresh();
  if (created.wasOk()) {
    // A folder chooser names the new folder as its choice.
    if (browser->isSaveMode() && browser->getActionVerb() == TRANS("Choose"))
      browser->setFileName(name);
    return;
  }
  // closePrompt() has already emptied `prompt`, so the error message can take its place.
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
  // A file that does not exist yet needs no question, and the box closes with 1 at once.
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
  // `keys` is read at the same index as `texts`, so it needs an entry for each button.
  const auto keys = alertButtonKeys(texts);
  for (int i = 0; i < texts.size(); ++i) {
    const auto& key = keys[static_cast<std::size_t>(i)];
    prompt->addButton(texts[i], key.result, juce::KeyPress(key.firstShortcut), juce::KeyPress(key.secondShortcut));
  }
  prompt->applyButtonStyles(overwrite);
  // `file` is kept by value and compared again on the answer: the box closes with 1 only if the
  // browser still has the file the question named.
  enterModal([file](Prompts& prompts, int result) {
    prompts.closePrompt();
    if (result == 1 && prompts.box != nullptr && prompts.browser != nullptr && prompts.browser->currentFileIsValid() &&
        prompts.browser->getSelectedFile(0) == file)
      prompts.box->exitModalState(1);
  });
}

} // namespace fileChooserStyleDetail
} // namespace sorvane::ui
