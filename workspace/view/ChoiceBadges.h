#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace sorvane::ui {

// A row of radio badges: the arrow keys move between the enabled ones, and
// the row takes the focus when one is clicked.
class ChoiceBadges : public juce::Component {
public:
  class Badge : public juce::TextButton {
  public:
    Badge(const juce::String& label, const juce::String& detail);
    const juce::String& label() const { return labelText; }
    const juce::String& detail() const { return detailText; }
    // Switches the badge on as a click would, when it is enabled.
    void switchOn();
    void paintButton(juce::Graphics& g, bool over, bool down) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

  private:
    juce::String labelText, detailText;
  };

  std::function<void()> onChange;

  void addItem(const juce::String& label, const juce::String& detail);
  void setSelected(int index, bool notify);
  int selected() const { return selectedIndex; }
  int size() const { return static_cast<int>(badges.size()); }
  Badge& badge(int index) { return *badges[static_cast<std::size_t>(index)]; }

  void paintOverChildren(juce::Graphics& g) override;
  bool keyPressed(const juce::KeyPress& key) override;
  void resized() override;
  void focusGained(FocusChangeType) override { repaint(); }
  void focusLost(FocusChangeType) override { repaint(); }

private:
  std::vector<std::unique_ptr<Badge>> badges;
  int selectedIndex = -1;
};

} // namespace sorvane::ui
