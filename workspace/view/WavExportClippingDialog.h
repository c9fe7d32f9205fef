#pragma once

#include "app/ui/AlertDialog.h"

namespace sorvane::ui {

// Opens when the prepared sounds would clip. Results: 1 reduce every sound
// by the attenuation, 3 write 32-bit float, 2 back to the options, 0 closed.
class WavExportClippingDialog : public AlertDialog {
public:
  static constexpr int width = 584;
  static constexpr int height = 222;

  // `attenuationDb` is at least 0.1, already rounded up to 0.1 dB.
  WavExportClippingDialog(juce::Component* parent, double attenuationDb);

  const juce::String& amountText() const { return amount; }
  // The colour the amount is painted in for an attenuation.
  static juce::Colour amountColour(double attenuationDb);

  void paint(juce::Graphics& g) override;
  void resized() override;
  // The reduction takes the focus when the dialog opens, so that Return
  // presses it; Tab still follows the button order.
  std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

private:
  juce::String amount;
  double attenuation = 0.1;
  juce::String explanation{"Keeps loud peaks intact without lowering the volume."};
};

} // namespace sorvane::ui
