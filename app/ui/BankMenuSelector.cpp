/*
 * Extends a combo box with small slot maps, one in the closed box and one in each bank row of its
 * popup. The masks given to setLoadedPads are the shared state, and maskForItem translates an item
 * ID into the mask to draw. Rows copy their mask when the popup opens, so a later setLoadedPads
 * changes the box but not rows already showing.
 */
#include "app/ui/BankMenuSelector.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/BankOccupancy.h"

#include <bit>

namespace sorvane::ui {

BankMenuSelector::BankRow::BankRow(juce::String text_, juce::uint16 mask_, bool current_, bool acrossKit_)
    : text(std::move(text_)), mask(mask_), current(current_), acrossKit(acrossKit_) {}

void BankMenuSelector::BankRow::getIdealSize(int& width, int& height) {
  width = 226;
  height = 42;
}

void BankMenuSelector::BankRow::paint(juce::Graphics& g) {
  if (isItemHighlighted()) {
    g.setColour(currentAppearanceColour(juce::Colour(0xff303744)));
    g.fillRect(juce::Rectangle<int>(3, 1, getWidth() - 6, getHeight() - 2));
  }
  drawBankOccupancy(g, {12.0f, 9.0f, 24.0f, 24.0f}, mask, current);
  g.setFont(juce::Font(16.0f, current ? juce::Font::bold : juce::Font::plain));
  g.setColour(currentAppearanceColour(juce::Colour(current ? 0xfff0a83a : 0xfff3f1ea)));
  g.drawText(text, juce::Rectangle<int>(48, 5, getWidth() - 58, 19), juce::Justification::centredLeft, true);
  g.setFont(juce::Font(10.5f));
  g.setColour(currentAppearanceColour(juce::Colour(0xffaeb4c0)));
  // A mask of 0x0007 has three bits set and reads "3 / 16 loaded".
  const juce::String line = acrossKit
                                ? juce::String("Across the kit")
                                : juce::String(std::popcount(static_cast<unsigned>(mask))) + " / " +
                                      juce::String(static_cast<int>(domain::PadAddress::slotsPerBank)) + " loaded";
  g.drawText(line, juce::Rectangle<int>(48, 23, getWidth() - 58, 14), juce::Justification::centredLeft, true);
}

BankMenuSelector::BankMenuSelector() = default;

void BankMenuSelector::setLoadedPads(const std::array<juce::uint16, domain::PadAddress::bankCount>& newMasks) {
  masks = newMasks;
  repaint();
}

juce::uint16 BankMenuSelector::maskForItem(int itemId) const {
  if (itemId == 1) {
    juce::uint16 all = 0;
    for (auto mask : masks)
      all = static_cast<juce::uint16>(all | mask);
    return all;
  }
  // ID 2 reads masks[0] and ID 9 reads masks[7]. Other IDs, such as 0 for no selection, give an
  // empty map.
  if (itemId >= 2 && itemId <= 9)
    return masks[static_cast<std::size_t>(itemId - 2)];
  return 0;
}

void BankMenuSelector::showPopup() {
  // Rebuilds the root menu with a slot-map row for every bank item, keeping
  // the items' IDs, so the choice comes back through the combo box.
  auto* root = getRootMenu();
  // The new menu is built aside because the iterator is still reading the root. Items outside 1 to
  // 9 are carried over without a custom row.
  juce::PopupMenu rows;
  for (juce::PopupMenu::MenuItemIterator it(*root); it.next();) {
    auto item = it.getItem();
    if (item.itemID >= 1 && item.itemID <= 9) {
      const bool current = item.itemID == getSelectedId();
      item.customComponent = new BankRow(item.text, maskForItem(item.itemID), current, item.itemID == 1);
    }
    rows.addItem(std::move(item));
  }
  *root = rows;
  juce::ComboBox::showPopup();
}

void BankMenuSelector::paint(juce::Graphics& g) {
  juce::ComboBox::paint(g);
  const float top = static_cast<float>(getHeight() - 16) / 2.0f;
  drawBankOccupancy(g, {9.0f, top, 16.0f, 16.0f}, maskForItem(getSelectedId()), false);
}

void BankMenuSelector::resized() {
  juce::ComboBox::resized();
  // Must follow the base layout, which places the label itself. Starting at 31 clears the icon,
  // which ends at 25, and 27 px stay free on the right.
  if (auto* label = dynamic_cast<juce::Label*>(getChildComponent(0)))
    label->setBounds(31, 1, getWidth() - 58, getHeight() - 2);
}

} // namespace sorvane::ui
