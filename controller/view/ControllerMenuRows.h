#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace sorvane::prototype {

// The line icon of a controller action, drawn on a 20 x 20 grid scaled into
// `area`; nothing for a value that names no action.
void paintActionIcon(juce::Graphics& g, int action, juce::Rectangle<float> area, juce::Colour colour);

namespace controller_detail {

// A saved profile in the "More" menu: its number and name, the current one
// in accent with a bar at the left.
class ProfileMenuRow : public juce::PopupMenu::CustomComponent {
public:
  ProfileMenuRow(int number, const juce::String& name, bool current);
  void getIdealSize(int& width, int& height) override;
  void resized() override;
  void paint(juce::Graphics&) override;

  juce::Label numberLabel, nameLabel;
  bool current;
};

// An action in the action selector's menu, with its icon.
class ActionMenuRow : public juce::PopupMenu::CustomComponent {
public:
  ActionMenuRow(const juce::String& label, int action, bool current);
  void getIdealSize(int& width, int& height) override;
  void paint(juce::Graphics&) override;

  juce::String label;
  int action;
  bool current;
};

} // namespace controller_detail
} // namespace sorvane::prototype
