#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

namespace sorvane::prototype {

// A band combo box of the equalizer editor: it can show the selected item's
// icon, and it applies a popup choice only while its owner's context is the
// one in which the popup was opened, so a choice never lands on another
// band or another sound.
class EqualizerComboBox : public juce::ComboBox {
public:
  EqualizerComboBox() = default;
  ~EqualizerComboBox() override;

  // The owner's current context; 0 without one.
  std::function<std::uint64_t()> contextToken;
  bool showsIcons = false;

  // Disowns every open popup: its late answer is ignored.
  void disownPopup();
  bool hasOwnPopup() const { return popupActive; }

  void mouseDown(const juce::MouseEvent&) override;
  void paint(juce::Graphics&) override;
  bool keyPressed(const juce::KeyPress&) override;
  void resized() override;
  void showPopup() override;

private:
  std::uint64_t currentToken() const { return contextToken ? contextToken() : 0; }
  void noteContext();

  std::uint64_t popupGeneration = 0;
  std::uint64_t capturedGeneration = 0;
  std::uint64_t capturedToken = 0;
  bool popupActive = false;
  bool captured = false;
};

} // namespace sorvane::prototype
