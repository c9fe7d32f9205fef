/*
 * Builds the sampler's popup menus for current sources and cue pads and returns them by value.
 * Showing a menu and acting on the picked ID is the caller's part; no state is kept here.
 */
#include "sampler/view/SamplerSourceMenus.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/MenuIcons.h"

namespace sorvane::prototype::sampler_menu_detail {
namespace {

void addIconItem(juce::PopupMenu& menu, int id, const juce::String& text, ui::MenuIcon icon, bool enabled) {
  juce::PopupMenu::Item item(text);
  item.itemID = id;
  item.isEnabled = enabled;
  auto picture = std::make_unique<juce::DrawableImage>();
  picture->setImage(ui::createMenuIcon(icon, ui::currentAppearanceColour(juce::Colour(0xffbec9d5))));
  item.image = std::move(picture);
  menu.addItem(std::move(item));
}

} // namespace

juce::PopupMenu buildCurrentSourcesMenu(const juce::StringArray& texts, juce::LookAndFeel* lookAndFeel) {
  juce::PopupMenu menu;
  menu.setLookAndFeel(lookAndFeel);
  // JUCE reports 0 for a dismissed menu, so IDs run one ahead of the index: texts[2] comes back as
  // 3.
  for (int i = 0; i < texts.size(); ++i)
    menu.addItem(i + 1, texts[i], true, false);
  return menu;
}

juce::PopupMenu buildCuePadMenu(bool usable, int clearCount, bool clearable, bool bankClearable,
                                juce::LookAndFeel* lookAndFeel) {
  juce::PopupMenu menu;
  menu.setLookAndFeel(lookAndFeel);
  addIconItem(menu, usePadId, "Use Pad", ui::MenuIcon::arrowUp, usable);
  // The count only words the label, so 0 reads "Clear 0 Pads"; whether the item can be picked
  // rests on clearable alone.
  addIconItem(menu, clearPadsId,
              clearCount == 1 ? juce::String("Clear Pad") : "Clear " + juce::String(clearCount) + " Pads",
              ui::MenuIcon::bin, clearable);
  addIconItem(menu, clearAllId, "Clear all...", ui::MenuIcon::bin, bankClearable);
  return menu;
}

} // namespace sorvane::prototype::sampler_menu_detail
