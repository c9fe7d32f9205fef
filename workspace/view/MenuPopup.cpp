/*
 * Turns menu entries into a JUCE popup and reads back what the user chose. Building recurses
 * through submenus and shares one picture cache, while the name entry and choice rows become
 * custom components. Those components hold the typed name and the chosen index, so the readers
 * look for them in the menu that was shown, or in a copy sharing them. Showing is asynchronous and
 * may repeat before the caller gets its answer.
 */
#include "workspace/view/MenuPopup.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/BankOccupancy.h"
#include "app/ui/PadFaces.h"
#include "app/ui/PadIdentityChoices.h"
#include "app/ui/PadNameEntry.h"
#include "kit/PadColours.h"
#include "workspace/view/PadMenu.h"

#include <map>

namespace sorvane::prototype {
namespace {

using Kind = MenuEntry::Kind;

std::unique_ptr<juce::Drawable> drawable(const juce::Image& image) {
  auto picture = std::make_unique<juce::DrawableImage>();
  picture->setImage(image);
  return picture;
}

juce::Image bankPicture(std::uint16_t occupied) {
  juce::Image picture(juce::Image::ARGB, 24, 24, true);
  juce::Graphics g(picture);
  ui::drawBankOccupancy(g, {2.0f, 2.0f, 20.0f, 20.0f}, occupied, false);
  return picture;
}

// The first flag that is set wins: an entry both mixed and changed is amber, and `replaces`
// overrides both. With none set the item keeps the menu's own text colour.
std::optional<juce::Colour> markColour(const MenuEntry& entry) {
  if (entry.replaces)
    return ui::currentAppearanceColour(juce::Colour(0xffd4a666));
  if (entry.mixed)
    return ui::currentAppearanceColour(juce::Colour(0xfff0a83a));
  if (entry.changed)
    return ui::currentAppearanceColour(juce::Colour(0xff7bc9e8));
  return std::nullopt;
}

// Pictures of pads repeat across the copy and swap lists: each look once.
using Pictures = std::map<int, juce::Image>;

// Declared ahead because building a menu and building an item call each other for submenus.
juce::PopupMenu::Item itemOf(const MenuEntry& entry, Pictures& pictures);

juce::PopupMenu menuOf(const MenuEntries& entries, Pictures& pictures) {
  juce::PopupMenu menu;
  for (const auto& entry : entries) {
    if (entry.kind == Kind::separator)
      menu.addSeparator();
    else if (entry.kind == Kind::header)
      menu.addSectionHeader(entry.text);
    else
      menu.addItem(itemOf(entry, pictures));
  }
  return menu;
}

juce::PopupMenu::Item itemOf(const MenuEntry& entry, Pictures& pictures) {
  juce::PopupMenu::Item item(entry.text);
  item.itemID = entry.id;
  item.isEnabled = entry.enabled;
  item.isTicked = entry.ticked;
  if (entry.kind == Kind::nameEntry) {
    // The item takes the raw pointer into a reference-counted one, so copies of the menu share
    // this same component and its text.
    item.customComponent = new ui::PadNameEntry(entry.padNumber, entry.note, entry.focus);
    return item;
  }
  if (entry.kind == Kind::colourChoices || entry.kind == Kind::iconChoices) {
    item.customComponent = new ui::PadIdentityChoices(
        entry.kind == Kind::colourChoices, entry.look.value_or(domain::PadAppearance{}), entry.expanded, entry.mixed);
    return item;
  }
  if (entry.kind == Kind::submenu)
    item.subMenu = std::make_unique<juce::PopupMenu>(menuOf(entry.entries, pictures));
  if (entry.icon) {
    item.image = drawable(ui::createMenuIcon(*entry.icon, ui::currentAppearanceColour(juce::Colour(0xffbec9d5))));
  } else if (entry.occupied) {
    item.image = drawable(bankPicture(*entry.occupied));
  } else if (entry.look) {
    // The key packs colour and icon together, so two pads with the same pair draw one image and
    // reuse it.
    const int key = domain::packPadAppearance(entry.look->colour, entry.look->icon);
    auto found = pictures.find(key);
    if (found == pictures.end())
      found = pictures.emplace(key, padAppearanceIcon(*entry.look)).first;
    item.image = drawable(found->second);
  }
  if (const auto colour = markColour(entry))
    item.colour = *colour;
  item.shortcutKeyDescription = entry.note;
  return item;
}

// Looks through submenus as well. The ID alone is not enough: a plain item with that ID is passed
// over.
ui::PadIdentityChoices* choicesOf(const juce::PopupMenu& menu, int id) {
  for (juce::PopupMenu::MenuItemIterator items(menu, true); items.next();) {
    const auto& item = items.getItem();
    if (item.itemID == id)
      if (auto* choices = dynamic_cast<ui::PadIdentityChoices*>(item.customComponent.get()))
        return choices;
  }
  return nullptr;
}

} // namespace

juce::PopupMenu popupMenuOf(const MenuEntries& entries, juce::LookAndFeel* lookAndFeel) {
  Pictures pictures;
  auto menu = menuOf(entries, pictures);
  menu.setLookAndFeel(lookAndFeel);
  return menu;
}

juce::Image padAppearanceIcon(domain::PadAppearance appearance) {
  const juce::Colour neutral(0xffbec9d5);
  juce::Colour fallback = neutral;
  // Without a colour of its own, a pad takes the default colour that belongs to its icon. Icon 0,
  // drawn as a dot, and icon 8 use the neutral colour instead.
  if (appearance.icon != 0 && appearance.icon != 8)
    fallback =
        ui::padColour(domain::padAppearanceColour(domain::defaultPadAppearanceForIcon(appearance.icon)), neutral);
  const auto colour = ui::padColour(appearance.colour, fallback);
  juce::Image image(juce::Image::ARGB, 20, 20, true);
  juce::Graphics g(image);
  if (appearance.icon != 0) {
    ui::drawPadIcon(g, appearance.icon, image.getBounds().reduced(2).toFloat(), colour);
  } else {
    g.setColour(colour);
    g.fillEllipse(4.0f, 4.0f, 12.0f, 12.0f);
  }
  return image;
}

int resolvePadMenuResult(const juce::PopupMenu& menu, int result) {
  // Other results pass through unchanged, including the 0 of a dismissed menu. A choice row adds
  // its index: index 2 in the colour row gives `colourId` + 2.
  if (result != PadMenu::colourId && result != PadMenu::iconId)
    return result;
  auto* choices = choicesOf(menu, result);
  return choices != nullptr ? result + choices->selectedIndex() : 0;
}

juce::String nameFromMenu(const juce::PopupMenu& menu) {
  for (juce::PopupMenu::MenuItemIterator items(menu, true); items.next();)
    if (auto* entry = dynamic_cast<ui::PadNameEntry*>(items.getItem().customComponent.get()))
      return entry->name();
  return {};
}

void showPadMenu(juce::PopupMenu menu, juce::PopupMenu::Options options, std::function<void(int)> callback) {
  options = options.withMinimumWidth(juce::jmax(options.getMinimumWidth(), 324));
  // The menu is shown asynchronously, so the callback shares ownership to keep its custom
  // components readable after this function has returned.
  auto shown = std::make_shared<juce::PopupMenu>(std::move(menu));
  shown->showMenuAsync(options, [shown, options, callback](int result) {
    auto* choices = choicesOf(*shown, result);
    if (choices == nullptr || !choices->reopenRequested()) {
      callback(result);
      return;
    }
    // Cleared before reopening, because the component is reused and the old request would
    // otherwise open the menu again after the next answer.
    choices->clearReopenRequest();
    juce::Component::SafePointer<juce::Component> target(options.getTargetComponent());
    // Reopening waits for a later message, once this callback has returned. The target can be
    // deleted in between, so a safe pointer is checked first.
    juce::MessageManager::callAsync([shown, options, callback, target] {
      if (target == nullptr) {
        callback(0);
        return;
      }
      showPadMenu(*shown, options, callback);
    });
  });
}

} // namespace sorvane::prototype
