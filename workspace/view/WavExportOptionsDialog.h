/*
 * Declares the dialog that gathers the settings of a WAV export. The caller passes in starting
 * options, a destination and the scopes to offer, and reads the answer back through
 * chosenOptions() and selectedScope(). Its controls are members, so references handed out by the
 * accessors are valid only while the dialog lives.
 */
#pragma once

#include "app/ui/AlertDialog.h"
#include "workspace/PreparedIntegerWavExport.h"
#include "workspace/session/WavExportJob.h"
#include "workspace/view/ChoiceBadges.h"

#include <array>
#include <vector>

namespace sorvane::ui {

// "44.1 kHz", "48 kHz", "176.4 kHz".
juce::String sampleRateText(double rate);

// What an export writes: scope, bit depth, rate, the included edits and the
// destination. Results: 1 Export, 2 Change... (another destination), 0
// Cancel, Escape or closing.
class WavExportOptionsDialog : public AlertDialog {
public:
  class RenderChoice : public juce::ToggleButton {
  public:
    RenderChoice(const juce::String& text, int icon) : juce::ToggleButton(text), iconNumber(icon) {}
    void paintButton(juce::Graphics& g, bool over, bool down) override;
    int icon() const { return iconNumber; }

  private:
    int iconNumber;
  };
  class Field : public juce::Component {
  public:
    void paint(juce::Graphics& g) override;
  };
  class Location : public juce::Component {
  public:
    void paint(juce::Graphics& g) override;
  };

  WavExportOptionsDialog(juce::Component* parent, WavExportOptions options, const juce::File& destination,
                         std::vector<prototype::workspace::WavExportScopeChoice> choices, int selectedScope);
  ~WavExportOptionsDialog() override;

  WavExportOptions chosenOptions() const;
  int selectedScope() const;
  void refreshSampleRates(int rate);
  void refreshExportButton();

  // For tests and the flow.
  ChoiceBadges& scopeBadges() { return scopeChoice; }
  ChoiceBadges& bitDepthBadges() { return bitDepthChoice; }
  juce::ComboBox& sampleRates() { return sampleRateBox; }
  const std::vector<int>& rateList() const { return rates; }
  // index must be 0 to 4 with that slot already filled: operator[] checks no bounds, a negative
  // index becomes a huge std::size_t, and the pointer is dereferenced at once.
  RenderChoice& renderChoice(int index) { return *renderChoices[static_cast<std::size_t>(index)]; }
  juce::TextButton* exportButton() const;
  // Goes by parentage, not visibility: a row that was added and then hidden still counts.
  bool hasScopeRow() const { return scopeField.getParentComponent() != nullptr; }
  Field& bitDepthRow() { return bitDepthField; }
  juce::Label& destinationLabel() { return destination; }

private:
  std::vector<prototype::workspace::WavExportScopeChoice> choices;
  std::vector<int> rates;
  int rememberedRate = 0;
  int rememberedIndex = 0;
  Location locationRow;
  juce::Component includeContainer;
  juce::ComboBox sampleRateBox;
  Field scopeField, bitDepthField, sampleRateField, includeField;
  juce::Label destination, note;
  // The three escaped bytes are the UTF-8 ellipsis; fromUTF8 is needed because a plain char
  // literal is taken as ASCII.
  juce::TextButton changeButton{juce::String::fromUTF8("Change\xe2\x80\xa6")};
  ChoiceBadges scopeChoice, bitDepthChoice;
  // Held by pointer since RenderChoice has no default constructor; the slots start out null.
  std::array<std::unique_ptr<RenderChoice>, 5> renderChoices;
};

} // namespace sorvane::ui
