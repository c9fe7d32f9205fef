#pragma once

#include "app/ui/PadKeyBindings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace sorvane::ui {

// Which computer keys play the sixteen pads: the preset layouts, and a
// custom layout whose keys are captured one pad at a time.
class PadKeyPicker : public juce::Component, public PadKeyBindingsListener {
public:
  class Key : public juce::TextButton {
  public:
    Key(PadKeyPicker& picker, int pad);
    bool keyPressed(const juce::KeyPress& key) override;
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

    PadKeyPicker& picker;
    const int pad;
  };

  explicit PadKeyPicker(const juce::File& padKeysFile);
  ~PadKeyPicker() override;

  void padKeyBindingsChanged() override;
  void refresh();
  void resized() override;
  void visibilityChanged() override;

  juce::TextButton& layoutButton(PadKeyLayout layout) { return layoutButtons[static_cast<size_t>(layout)]; }
  Key& key(int pad) { return *keys[static_cast<size_t>(pad)]; }
  juce::Label& statusLabel() { return status; }
  juce::Label& descriptionLabel() { return description; }
  int capturing() const { return captureIndex; }

  // A key press during a capture; always consumed.
  void captureKey(const juce::KeyPress& key);

private:
  void chooseLayout(PadKeyLayout layout);
  void startCapture(int pad);
  void endCapture();
  void setStatus(const juce::String& text, juce::uint32 design);
  bool apply(const PadKeyBindings& bindings);

  juce::File padKeysFile;
  juce::Label heading, description, status;
  std::array<juce::TextButton, 4> layoutButtons;
  std::array<std::unique_ptr<Key>, 16> keys;
  int captureIndex = -1;
};

} // namespace sorvane::ui
