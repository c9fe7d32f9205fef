#include "app/ui/FileChooserStyle.h"

#include "app/ui/ThemeColours.h"

namespace sorvane::ui {

void applyFileChooserStyle(juce::FileChooserDialogBox& box, bool save) {
  juce::ignoreUnused(save);
  setThemeColour(box, juce::ResizableWindow::backgroundColourId, juce::Colour(0xff111319));
  auto* content = box.getContentComponent();
  if (content == nullptr)
    return;
  static const juce::Identifier applied("sorvaneChooserThemeApplied");
  if (static_cast<bool>(box.getProperties()[applied]))
    return;
  box.getProperties().set(applied, true);
  box.sendLookAndFeelChange();
  content->resized();
}

} // namespace sorvane::ui
