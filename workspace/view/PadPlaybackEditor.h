#pragma once

#include "app/ui/CommandButton.h"
#include "app/ui/ParameterSlider.h"
#include "app/ui/SampleParameterField.h"
#include "kit/PadPlaybackFields.h"
#include "kit/PadPlaybackSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>

namespace sorvane::prototype {

// The strip on the Edit page that edits the playback of the pad under edit,
// or of every selected pad at once: balance, the envelope, the mode, the
// voice limit and the choke group, with "Mixed" where the selected pads
// differ. Every edit names one field (`activeParameter`); the owner applies
// only that field to each pad, so fields the user did not touch keep each
// pad's own value. The owner feeds it with setValues and hears the edits
// through the five callbacks; the editor never touches the kit. Callbacks
// may re-enter setValues or refreshControls: a generation counter tells the
// editor to drop the rest of the step it was in. Message thread only.
class PadPlaybackEditor : public juce::Component {
public:
  using PlaybackParameter = domain::PlaybackField;
  using Settings = domain::PadPlaybackSettings;

  // The knob of one field: it marks the discrete steps (Alt-click and
  // double-click resets, wheel steps, arrow keys) while they run.
  class ParameterControl : public ui::ParameterSlider {
  public:
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed(const juce::KeyPress&) override;
    using ui::ParameterSlider::keyPressed;

    bool immediateChange = false;
  };

  class PlaybackTitle : public juce::Label {
  public:
    void paint(juce::Graphics&) override;
  };

  class SelectionButton : public juce::TextButton {
  public:
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
  };

  // Called when an edit starts; false refuses it.
  std::function<bool()> onBeginEdit;
  // An edit ended with a change; true when the owner took it.
  std::function<bool(Settings)> onCommit;
  // An accepted edit changed a value, and after every commit.
  std::function<void(Settings)> onPreview;
  // An edit ended without a commit.
  std::function<void()> onEndEdit;
  std::function<void()> onClearSelection;

  PadPlaybackEditor();
  ~PadPlaybackEditor() override;

  // Adopts three components the owner keeps owning: the sample gain's label,
  // knob and field, shown as the first column.
  void attachGainControls(juce::Label* label, juce::Component* control, juce::TextEditor* field);
  // The owner's load; `mixed` has bit i set where the pads differ in field i.
  void setValues(int primaryPad, const Settings& settings, bool enabled, std::uint8_t mixed,
                 std::uint64_t selectedPadCount, bool sampleGainSet);
  // Abandons an edit in progress and shows the held values again.
  void refreshControls();
  void setEditorVisible(bool visible);
  PlaybackParameter activeParameter() const { return active; }
  SelectionButton& selectionButton() { return selection; }

  void visibilityChanged() override;
  void enablementChanged() override;
  void paint(juce::Graphics&) override;
  void resized() override;

  // Parts, for the owner's layout checks and for tests.
  ParameterControl& knob(int field) { return knobs[static_cast<std::size_t>(field)]; }
  ui::SampleParameterField& valueField(int field) { return valueFields[static_cast<std::size_t>(field)]; }
  juce::Label& knobLabel(int field) { return knobLabels[static_cast<std::size_t>(field)]; }
  juce::TextButton& modeButton(int mode) { return modeButtons[static_cast<std::size_t>(mode)]; }
  ParameterControl& voicesSlider() { return voiceSlider; }
  ParameterControl& chokeSlider() { return chokeControl; }
  ui::SampleParameterField& voicesField() { return voiceField; }
  ui::SampleParameterField& chokeField() { return chokeEntry; }
  ui::CommandButton& resetButton() { return reset; }
  PlaybackTitle& title() { return titleLabel; }
  juce::Rectangle<int> envelopeArea() const { return envelopePanel; }
  const Settings& liveValues() const { return liveSettings; }

private:
  bool canEdit() const;
  bool shownMixed(int field) const;
  int countFieldIndex(bool voices) const { return voices ? 5 : 6; }
  ParameterControl& slider(int field);
  void beginGesture(int field);
  void openGesture(int field);
  void parameterChanged(int field);
  void endGesture();
  void commitEdit();
  void selectMode(int mode);
  void setCountValue(bool voices, int value);
  void applyTypedValue(int field);
  void applyTypedCount(bool voices);
  void resetPlayback();
  void clearSelection();
  void showValueText(int field);
  void showCountText(bool voices);
  void syncControls();
  void forEachSlider(const std::function<void(ParameterControl&)>& action);

  PlaybackTitle titleLabel;
  SelectionButton selection;
  std::array<juce::Label, 5> knobLabels;
  std::array<ui::SampleParameterField, 5> valueFields;
  std::array<ParameterControl, 5> knobs;
  juce::Rectangle<int> envelopePanel;
  juce::WeakReference<juce::Component> gainLabel, gainControl, gainField;
  std::array<juce::TextButton, 3> modeButtons;
  ParameterControl voiceSlider, chokeControl;
  juce::Label voicesLabel, chokeLabel;
  ui::SampleParameterField voiceField, chokeEntry;
  ui::CommandButton reset{3, "Reset pad playback"};

  Settings liveSettings, committedSettings;
  std::bitset<8> mixedFields;
  PlaybackParameter active = PlaybackParameter::balance;
  std::optional<int> gestureParameter;
  std::optional<int> changedParameter;
  bool previewActive = false;
  bool ignoreUntilGestureEnd = false;
  std::uint64_t editGeneration = 0;
  int primaryPad = -1;
  bool editingEnabled = false;
  std::uint64_t selectedPadCount = 1;
  bool sampleGainSet = false;
  bool syncing = false;
};

} // namespace sorvane::prototype
