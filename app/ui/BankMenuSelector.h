#pragma once

#include "kit/PadAddress.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace sorvane::ui {

// A combo box over the eight banks whose box and popup rows show which of
// each bank's 16 slots are loaded. Item 1 stands for every bank, items 2 to
// 9 for banks 1 to 8; the owner adds the items. Message thread only.
class BankMenuSelector : public juce::ComboBox {
public:
  // One popup row: the item's text, its bank's slot map and a line below.
  class BankRow : public juce::PopupMenu::CustomComponent {
  public:
    BankRow(juce::String text, juce::uint16 mask, bool current, bool acrossKit);
    void getIdealSize(int& width, int& height) override;
    void paint(juce::Graphics&) override;

    const juce::String text;
    const juce::uint16 mask;
    const bool current;
    const bool acrossKit;
  };

  BankMenuSelector();

  // Bit `slot` of mask `bank`: that pad is loaded. Repaints.
  void setLoadedPads(const std::array<juce::uint16, domain::PadAddress::bankCount>& masks);
  const std::array<juce::uint16, domain::PadAddress::bankCount>& loadedPads() const { return masks; }
  // The slots of the bank an item ID stands for (the union for ID 1).
  juce::uint16 maskForItem(int itemId) const;

  void showPopup() override;
  void paint(juce::Graphics&) override;
  void resized() override;

private:
  std::array<juce::uint16, domain::PadAddress::bankCount> masks{};
};

} // namespace sorvane::ui
