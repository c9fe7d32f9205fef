/*
 * Builds a nested popup menu whose entries are coloured by whether their settings are changed or
 * mixed. Value submenus go in first, folding their two flags into the group; adding the group to a
 * parent then reads those totals for its own colour and label.
 */
#include "app/ui/SettingGroup.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/MenuIcons.h"

namespace sorvane::ui {
namespace {

std::unique_ptr<juce::Drawable> iconOf(MenuIcon icon) {
  auto drawable = std::make_unique<juce::DrawableImage>();
  drawable->setImage(createMenuIcon(icon, currentAppearanceColour(juce::Colour(0xffbec9d5))));
  return drawable;
}

// Mixed outranks changed, so an item with both flags is amber. With neither flag the caller leaves
// the item's default colour alone.
std::optional<juce::Colour> markColour(bool changed, bool mixed) {
  if (mixed)
    return currentAppearanceColour(juce::Colour(0xfff0a83a));
  if (changed)
    return currentAppearanceColour(juce::Colour(0xff7bc9e8));
  return std::nullopt;
}

} // namespace

void SettingGroup::addSettingSubMenu(const juce::String& text, juce::PopupMenu values, bool enabled, MenuIcon icon,
                                     bool itemChanged, bool itemMixed) {
  juce::PopupMenu::Item item(text);
  item.subMenu = std::make_unique<juce::PopupMenu>(std::move(values));
  item.isEnabled = enabled;
  item.image = iconOf(icon);
  if (const auto colour = markColour(itemChanged, itemMixed))
    item.colour = *colour;
  menu.addItem(std::move(item));
  // The totals only go from false to true, so a later unchanged item cannot clear them.
  changed = changed || itemChanged;
  mixed = mixed || itemMixed;
}

void SettingGroup::addSettingGroup(juce::PopupMenu& parent, const juce::String& text, bool enabled,
                                   MenuIcon icon) const {
  juce::PopupMenu::Item item(text);
  // Copies the menu, so entries added to this group afterwards do not reach the parent.
  item.subMenu = std::make_unique<juce::PopupMenu>(menu);
  item.isEnabled = enabled;
  item.image = iconOf(icon);
  if (const auto colour = markColour(changed, mixed))
    item.colour = *colour;
  item.shortcutKeyDescription = mixed ? "Mixed" : changed ? "Changed" : "";
  parent.addItem(std::move(item));
}

} // namespace sorvane::ui
