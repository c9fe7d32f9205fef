#pragma once

#include "kit/Pad.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace sorvane::ui {

// The "Color" or "Icon" item of a pad menu: a row (or, for icons, a grid) of
// choices. A choice triggers its menu item; the menu's answer plus
// `selectedIndex()` is the choice. "Show all icons" asks the menu to open
// again with the grid expanded, which keeps this same object.
class PadIdentityChoices : public juce::PopupMenu::CustomComponent {
public:
  static constexpr int resetIndex = 10;

  class ChoiceButton : public juce::Button {
  public:
    ChoiceButton(bool colourMode, int index, juce::Colour colour);
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    int index() const { return choice; }

  private:
    bool colours;
    int choice;
    juce::Colour colour;
  };

  class ExpansionButton : public juce::Button {
  public:
    ExpansionButton();
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
  };

  PadIdentityChoices(bool colourMode, domain::PadAppearance appearance, bool allIconsShown, bool mixed);
  ~PadIdentityChoices() override;

  void visibilityChanged() override;
  void parentHierarchyChanged() override;
  void resized() override;
  void getIdealSize(int& idealWidth, int& idealHeight) override;

  static juce::String choiceName(bool colourMode, int index);

  bool colourMode() const { return colours; }
  int selectedIndex() const { return selected; }
  bool isExpanded() const { return expanded; }
  bool reopenRequested() const { return reopen; }
  void clearReopenRequest() { reopen = false; }
  ChoiceButton& choice(int index) { return *choices[static_cast<std::size_t>(index)]; }
  int choiceCount() const { return static_cast<int>(choices.size()); }
  ExpansionButton& expansionButton() { return expansion; }
  juce::TextButton& resetButton() { return reset; }

  void choose(int index);
  void chooseReset();
  void expand();
  void restoreChoiceFocus();

private:
  void refresh();
  bool inOpenMenu() const;

  bool colours;
  int selected = -1;
  bool expanded = false;
  bool reopen = false;
  bool restoreFocus = false;
  ExpansionButton expansion;
  juce::TextButton reset{"Reset all pad colors"};
  std::vector<std::unique_ptr<ChoiceButton>> choices;
};

} // namespace sorvane::ui
