/*
 * Builds the menus of a single pad from a State, shows them and decodes their answers. A plain
 * item answers with its own ID, while a chosen colour or icon and the typed name stay inside
 * custom components of the menu. That is why resolvePadMenuResult and nameFromMenu need the menu
 * as well as, or instead of, the result. showPadMenu keeps the menu alive while it is open and may
 * open it again before it reports a result.
 */
#include "workspace/window/PadMenu.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/BankOccupancy.h"
#include "app/ui/MenuIcons.h"
#include "app/ui/PadFaces.h"
#include "app/ui/PadIdentityChoices.h"
#include "app/ui/PadNameEntry.h"

#include <map>

namespace sorvane::prototype::pad_menu_detail {
namespace {

// CharPointer_UTF8 is needed because juce::String expects plain ASCII from a bare char pointer.
const juce::String emDash = juce::String(juce::CharPointer_UTF8("\xe2\x80\x94"));

std::unique_ptr<juce::Drawable> drawable(const juce::Image& image) {
  auto picture = std::make_unique<juce::DrawableImage>();
  picture->setImage(image);
  return picture;
}

juce::Colour menuIconColour() {
  return ui::currentAppearanceColour(juce::Colour(0xffbec9d5));
}

void addIconItem(juce::PopupMenu& menu, int id, const juce::String& text, ui::MenuIcon icon, bool enabled) {
  juce::PopupMenu::Item item(text);
  item.itemID = id;
  item.isEnabled = enabled;
  item.image = drawable(ui::createMenuIcon(icon, menuIconColour()));
  menu.addItem(std::move(item));
}

domain::PadAppearance appearanceOf(const workspace_state::State& state, int pad) {
  return state.kit.pad(static_cast<std::size_t>(pad)).appearance();
}

// The copy and swap submenus: one submenu per bank, one item per pad.
juce::PopupMenu padChoiceMenu(const workspace_state::State& state, int pad, bool copy, bool current,
                              std::map<int, juce::Image>& icons) {
  const auto replaceColour = ui::currentAppearanceColour(juce::Colour(0xffd4a666));
  juce::PopupMenu banks;
  for (int bank = 0; bank < 8; ++bank) {
    juce::PopupMenu pads;
    juce::uint16 occupied = 0;
    for (int slot = 0; slot < 16; ++slot) {
      // Bank 2, slot 5 is pad 37, which the user sees as pad 38 in bank 3.
      const int d = bank * 16 + slot;
      // Layers in the kit are enough to count as taken, even when padLoaded is false, so the item
      // still warns that it replaces something.
      const bool taken = state.padLoaded(d) || !state.kit.pad(static_cast<std::size_t>(d)).layers().empty();
      // One bit per slot: slots 0 and 3 taken give 1 + 8 = 9.
      if (taken)
        occupied = static_cast<juce::uint16>(occupied | (1u << slot));
      const auto look = appearanceOf(state, d);
      // Pads with the same colour and icon share one picture. The map belongs to the caller, so
      // the swap submenu reuses what the copy submenu has drawn.
      const int key = domain::packPadAppearance(look.colour, look.icon);
      auto found = icons.find(key);
      if (found == icons.end())
        found = icons.emplace(key, padAppearanceIcon(look)).first;
      juce::PopupMenu::Item item;
      const auto label = padItemLabel(state, d);
      // The ID carries the target pad: pad 37 is 30037 for a copy and 40037 for a swap.
      item.itemID = (copy ? copyToPadId : swapWithPadId) + d;
      item.isEnabled = current && workspace::Session::canArrangePads(state, pad, d);
      item.image = drawable(found->second);
      if (!copy) {
        item.text = label;
      } else if (taken) {
        item.text = label + "  " + emDash + " Replace (Undo available)";
        item.colour = replaceColour;
      } else {
        item.text = label + "  " + emDash + " Free";
      }
      pads.addItem(std::move(item));
    }
    juce::Image bankIcon(juce::Image::ARGB, 24, 24, true);
    {
      // The inner block ends the Graphics before the image is used, so that all drawing is
      // finished by then.
      juce::Graphics g(bankIcon);
      ui::drawBankOccupancy(g, {2.0f, 2.0f, 20.0f, 20.0f}, occupied, false);
    }
    juce::PopupMenu::Item item("Bank " + juce::String(bank + 1));
    item.isEnabled = current;
    item.subMenu = std::make_unique<juce::PopupMenu>(std::move(pads));
    item.image = drawable(bankIcon);
    banks.addItem(std::move(item));
  }
  return banks;
}

} // namespace

// A pad without a sample reads "empty"; a long name is cut to 40 characters.
juce::String padItemLabel(const workspace_state::State& state, int pad) {
  const auto& slot = state.samples[static_cast<std::size_t>(pad)];
  return "Pad " + juce::String(pad + 1) + ": " + (slot ? slot->displayName.substring(0, 40) : juce::String("empty"));
}

// The fallback colour is that of the icon's default appearance, or the neutral grey for icons 0
// and 8.
juce::Image padAppearanceIcon(domain::PadAppearance appearance) {
  const juce::Colour neutral(0xffbec9d5);
  juce::Colour fallback = neutral;
  if (appearance.icon != 0 && appearance.icon != 8)
    fallback =
        ui::padColour(domain::padAppearanceColour(domain::defaultPadAppearanceForIcon(appearance.icon)), neutral);
  const auto colour = ui::padColour(appearance.colour, fallback);
  juce::Image image(juce::Image::ARGB, 20, 20, true);
  juce::Graphics g(image);
  if (appearance.icon != 0) {
    ui::drawPadIcon(g, appearance.icon, image.getBounds().reduced(2).toFloat(), colour);
  } else {
    // Without an icon the pad is a dot of 12 pixels, centred by margins of 4 in the 20 pixel
    // picture.
    g.setColour(colour);
    g.fillEllipse(4.0f, 4.0f, 12.0f, 12.0f);
  }
  return image;
}

// Each chooser is one menu item with one ID, however many choices it shows. Which choice was taken
// is found out later by resolvePadMenuResult.
void addPadIdentityItems(juce::PopupMenu& menu, domain::PadAppearance appearance, bool allIconsShown) {
  menu.addCustomItem(colourId, std::make_unique<ui::PadIdentityChoices>(true, appearance, allIconsShown, false),
                     nullptr, "Color");
  menu.addCustomItem(iconId, std::make_unique<ui::PadIdentityChoices>(false, appearance, allIconsShown, false), nullptr,
                     "Icon");
}

// An output rate of 0 counts as no running output, which disables loading.
juce::PopupMenu buildPadMenu(const workspace::Session& session, int pad, juce::LookAndFeel* lookAndFeel) {
  return buildPadMenu(*session.state(), pad, session.outputCurrent(), session.engineOutputRate() != 0, lookAndFeel);
}

juce::PopupMenu buildPadMenu(const workspace_state::State& state, int pad, bool outputCurrent, bool outputRuns,
                             juce::LookAndFeel* lookAndFeel) {
  juce::PopupMenu menu;
  menu.setLookAndFeel(lookAndFeel);
  const bool loaded = state.padLoaded(pad);
  const bool current = outputCurrent;
  if (loaded) {
    // The name is read through samples[pad], which has to be set, so the field is built only for a
    // loaded pad.
    menu.addCustomItem(
        renameId,
        std::make_unique<ui::PadNameEntry>(pad + 1, state.samples[static_cast<std::size_t>(pad)]->displayName, true),
        nullptr, "Rename sample");
    menu.addSeparator();
  }
  addPadIdentityItems(menu, appearanceOf(state, pad), false);
  menu.addSeparator();
  // An empty pad's menu ends here. Loading depends on outputRuns alone, while the actions below
  // need outputCurrent.
  if (!loaded) {
    addIconItem(menu, loadSoundId, "Load sound...", ui::MenuIcon::folderPlus, outputRuns);
    return menu;
  }
  addIconItem(menu, replaceSoundId, "Replace sound...", ui::MenuIcon::swapArrows, current);
  addIconItem(menu, bounceId, "Bounce...", ui::MenuIcon::exportTray, current);
  menu.addSeparator();
  // Shared by both rounds of the loop, so each look is drawn once per menu.
  std::map<int, juce::Image> icons;
  for (const bool copy : {true, false}) {
    juce::PopupMenu::Item item(copy ? "Copy to Pad" : "Swap with pad");
    item.isEnabled = current;
    item.subMenu = std::make_unique<juce::PopupMenu>(padChoiceMenu(state, pad, copy, current, icons));
    item.image =
        drawable(ui::createMenuIcon(copy ? ui::MenuIcon::twoSheets : ui::MenuIcon::swapArrows, menuIconColour()));
    menu.addItem(std::move(item));
  }
  addIconItem(menu, clearPadId, "Clear pad (Undo available)", ui::MenuIcon::bin, current);
  menu.addSeparator();
  addIconItem(menu, exportEditedWavId, "Export edited WAV...", ui::MenuIcon::exportTray, current);
  return menu;
}

juce::PopupMenu buildPadIdentityMenu(const workspace::Session& session, int pad, bool focusName,
                                     juce::LookAndFeel* lookAndFeel) {
  juce::PopupMenu menu;
  menu.setLookAndFeel(lookAndFeel);
  const auto& state = *session.state();
  if (state.padLoaded(pad)) {
    menu.addCustomItem(renameId,
                       std::make_unique<ui::PadNameEntry>(
                           pad + 1, state.samples[static_cast<std::size_t>(pad)]->displayName, focusName),
                       nullptr, "Rename sample");
    menu.addSeparator();
  }
  addPadIdentityItems(menu, appearanceOf(state, pad), true);
  return menu;
}

namespace {

// Searches submenus too. An item must match both the ID and the component type; otherwise the
// result is null.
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

// Choice 3 of the colours gives 200000 + 3 = 200003. Other results, including 0 for a dismissed
// menu, pass unchanged. A menu without the chooser gives 0, as if dismissed.
int resolvePadMenuResult(const juce::PopupMenu& menu, int result) {
  if (result != colourId && result != iconId)
    return result;
  auto* choices = choicesOf(menu, result);
  return choices != nullptr ? result + choices->selectedIndex() : 0;
}

// The first name entry found wins; the menus built here hold at most one.
juce::String nameFromMenu(const juce::PopupMenu& menu) {
  for (juce::PopupMenu::MenuItemIterator items(menu, true); items.next();)
    if (auto* entry = dynamic_cast<ui::PadNameEntry*>(items.getItem().customComponent.get()))
      return entry->name();
  return {};
}

void showPadMenu(juce::PopupMenu menu, juce::PopupMenu::Options options, std::function<void(int)> callback) {
  // 324 is a lower limit: a greater minimum width in the options is kept.
  options = options.withMinimumWidth(juce::jmax(options.getMinimumWidth(), 324));
  // The callback holds this pointer, so the menu and its choosers outlive this function and can
  // still be asked once the user has answered.
  auto shown = std::make_shared<juce::PopupMenu>(std::move(menu));
  shown->showMenuAsync(options, [shown, options, callback](int result) {
    ui::PadIdentityChoices* reopening = nullptr;
    for (const int id : {colourId, iconId})
      if (result == id)
        if (auto* choices = choicesOf(*shown, id); choices != nullptr && choices->reopenRequested())
          reopening = choices;
    // The ordinary case: the callback gets the raw result, still without the chosen index.
    if (reopening == nullptr) {
      callback(result);
      return;
    }
    // Copies of a PopupMenu share their custom components, so a request left standing would open
    // the menu again after the next choice too.
    reopening->clearReopenRequest();
    juce::Component::SafePointer<juce::Component> target(options.getTargetComponent());
    // The new menu opens from a later message, after this one's callback has returned. The target
    // may be deleted in between, which the SafePointer shows; the callback then gets 0.
    juce::MessageManager::callAsync([shown, options, callback, target] {
      if (target == nullptr) {
        callback(0);
        return;
      }
      showPadMenu(*shown, options, callback);
    });
  });
}

} // namespace sorvane::prototype::pad_menu_detail
