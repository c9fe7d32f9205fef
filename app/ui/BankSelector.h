#pragma once

#include "kit/PadAddress.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace sorvane::ui {

// The 4 x 4 map of a bank's pads: lit, loaded or empty, slot 0 top left,
// 11 px square, centred on centreX.
void drawBankButtonFace(juce::Graphics& g, float centreX, float top, juce::uint16 loadedPads, bool selected,
                        float alpha, juce::uint16 litPads);

// Chooses which of the eight banks the pad grid shows, without playing.
class BankSelector : public juce::Component {
public:
  class BankButton : public juce::Button {
  public:
    explicit BankButton(int bank);

    int bank;
    bool readOnlyDisplay = false;
    juce::uint16 loadedPads = 0;
    juce::uint16 litPads = 0;
    std::function<void(int)> onNavigate;
    std::function<void()> onMenuRequested;

    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
    void mouseDown(const juce::MouseEvent&) override;
    // Shows which pads are lit, repainting only their marks.
    void showLitPads(juce::uint16 pads);
    // The marks of the bank's pads, with a pixel around them.
    juce::Rectangle<int> padMarksArea() const;
    bool keyPressed(const juce::KeyPress&) override;
  };

  // The width the workspace gives the selector; on the Controller page it
  // stands, read only, at the page's top right beside the mode buttons.
  static constexpr int fullWidth = 328;
  static constexpr int bankCount = static_cast<int>(domain::PadAddress::bankCount);
  static constexpr int slots = static_cast<int>(domain::PadAddress::slotsPerBank);

  BankSelector();

  std::function<void(int)> onBankSelected;
  std::function<void(int, juce::Component*)> onBankMenuRequested;

  void setSelectedBank(int bank);
  int selected() const { return selectedBank; }
  void setLoadedPads(const std::array<juce::uint16, domain::PadAddress::bankCount>& masks);
  void setControllerMode(bool controller);
  bool isControllerMode() const { return controllerMode; }
  BankButton& button(int bank) { return *buttons[(size_t)bank]; }

  void paint(juce::Graphics&) override;
  void resized() override;

private:
  void selectAndNotify(int bank);
  void navigate(int from, int delta);
  void describe(int bank);

  std::array<std::unique_ptr<BankButton>, domain::PadAddress::bankCount> buttons;
  int selectedBank = 0;
  bool controllerMode = false;
};

} // namespace sorvane::ui
