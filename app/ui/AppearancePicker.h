#pragma once

#include "app/ui/AppearancePalette.h"
#include "app/ui/AppearanceState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace sorvane::ui {

// The four appearances as cards with a preview of each palette. A choice is
// applied at once and saved; a failed save keeps the preview and says so.
class AppearancePicker : public juce::Component, public AppearanceListener {
public:
  class Choice : public juce::TextButton {
  public:
    explicit Choice(Appearance appearance);
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

    const Appearance appearance;
  };

  explicit AppearancePicker(const juce::File& appearanceFile);
  ~AppearancePicker() override;

  void appearanceChanged() override;
  void resized() override;

  Choice& choice(Appearance appearance) { return *choices[static_cast<size_t>(appearance)]; }
  juce::Label& saveStatusLabel() { return saveStatus; }

private:
  void choose(Appearance appearance);

  juce::File appearanceFile;
  juce::Label heading;
  juce::Label saveStatus;
  std::array<std::unique_ptr<Choice>, 4> choices;
};

} // namespace sorvane::ui
