#pragma once

#include "app/ui/AlertDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace sorvane::ui {

// Gives JUCE's own file chooser box (shown where the system has no native
// dialog) the program's background and look: the theme colour of its window
// and, once per box, a look-and-feel change and a fresh layout of its
// content. Its "New Folder" button, and for a save chooser (`save`) its save
// button, then ask through the program's own dialogs instead of JUCE's plain
// alert windows. In an open chooser a typed file name stays when the box
// loses the focus.
void applyFileChooserStyle(juce::FileChooserDialogBox& box, bool save);

namespace fileChooserStyleDetail {

// The themed questions of one chooser box: at most one open at a time.
// Shared by the click handlers that use it, so it lives as long as the box's
// buttons; the prompt still open when it goes is closed with it.
class Prompts : public std::enable_shared_from_this<Prompts> {
public:
  Prompts(juce::FileChooserDialogBox& box, juce::FileBrowserComponent& browser);
  ~Prompts();

  // Asks for the name of a folder to create in the browser's folder.
  void newFolder();
  // The answer of the folder prompt: 1 creates the folder.
  void finishNewFolder(int result);
  // Accepts the chosen file, asking first when it would overwrite one.
  void save();
  // Shows the open prompt modally; `answer` gets its result only while this
  // object still lives.
  void enterModal(std::function<void(Prompts&, int)> answer);

  AlertDialog* openPrompt() const { return prompt.get(); }

private:
  juce::Component::SafePointer<juce::FileChooserDialogBox> box;
  juce::Component::SafePointer<juce::FileBrowserComponent> browser;
  std::unique_ptr<AlertDialog> prompt;

  void closePrompt();
};

} // namespace fileChooserStyleDetail
} // namespace sorvane::ui
