#pragma once

#include "app/ui/CommandButton.h"
#include "app/ui/SampleParameterControl.h"
#include "edit/view/WarmValveButton.h"
#include "kit/SampleEffectSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <optional>

namespace sorvane::prototype {

// The effects page of the Edit view: one sound's reverb, low-pass, drive,
// delay and echo with the output trim. It never changes the kit: a knob drag
// sends previews and one committed change at its end; every other control
// commits at once. Message thread only; the callbacks run synchronously.
class SampleEffectsPanel : public juce::Component {
public:
  static constexpr int knobCount = 15;
  // Knob indices.
  enum Knob {
    Reverb = 0,
    Cutoff,
    Drive,
    DelayAmount,
    DelayTime,
    DelayFeedback,
    EchoAmount,
    EchoTime,
    EchoFeedback,
    EchoTone,
    ReverbDecay,
    ReverbPreDelay,
    ReverbTone,
    Output,
    Resonance
  };
  // Sections, in `sectionBounds` order.
  enum Section { ReverbSection = 0, LowPassSection, DriveSection, DelaySection, EchoSection };
  // The edit source of knob i is firstKnobSource + i; the reset button's is
  // resetSource.
  static constexpr int firstKnobSource = 9;
  static constexpr int resetSource = 24;

  SampleEffectsPanel();
  ~SampleEffectsPanel() override;

  // Shows the effects of the sound under edit; unless `force`, nothing
  // changes when they and the enablement are the ones shown.
  void setSettings(const domain::SampleEffectSettings& settings, bool enabled, const juce::String& soundName,
                   bool force);
  // The tempo synced delay and echo times are shown at (120 BPM when empty).
  void setTempo(std::optional<double> bpm);
  std::optional<double> tempo() const { return effectTempo; }
  void setMultiSelection(bool several);
  // The control behind the change being reported; empty outside a report
  // and for toggles and boxes.
  std::optional<int> editSource() const { return source; }

  std::function<void(domain::SampleEffectSettings)> onSettingsChanged;
  std::function<void(domain::SampleEffectSettings)> onSettingsPreview;
  std::function<void()> onPreviewEnded;

  void paint(juce::Graphics&) override;
  void resized() override;

  // Shows `settings` on every control, without notifications.
  void syncControls();

  domain::SampleEffectSettings settings;
  domain::SampleEffectSettings committedSettings;
  std::optional<int> gestureControl;
  std::optional<double> effectTempo;
  bool multiSelection = false;
  bool suppressValueChanges = false;
  bool previewSent = false;
  bool changedDuringGesture = false;
  std::array<juce::Rectangle<int>, 5> sectionBounds;

  std::array<ui::SampleParameterControl, knobCount> knobs;
  std::array<juce::Label, knobCount> labels;
  // 0 all effects, then Reverb, Low-pass, Drive, Delay, Echo.
  std::array<juce::TextButton, 6> bypassButtons;
  struct TimingBoxes {
    juce::ComboBox mode, division, feel;
  };
  // Delay, then echo.
  std::array<TimingBoxes, 2> timing;
  juce::ComboBox slopeBox;
  ui::WarmValveButton warmButton;
  juce::TextButton pingPongButton;
  ui::CommandButton resetButton{3, "Reset effects"};

private:
  void buildControls();
  void bindControls();
  void gestureStarted(int knob);
  void knobChanged(int knob);
  void gestureEnded(int knob);
  void sameValueEntered(int knob);
  void writeKnob(int knob);
  void bypassClicked(int index);
  void timingChanged(int section);
  void resetEffects();
  void commit();
  // Runs `step` with `source` naming the control, giving the previous value
  // back afterwards when the panel still exists.
  void withSource(std::optional<int> control, const std::function<void()>& step);

  std::optional<int> source;

  JUCE_DECLARE_WEAK_REFERENCEABLE(SampleEffectsPanel)
  JUCE_DECLARE_NON_COPYABLE(SampleEffectsPanel)
};

// Ends every knob gesture of the panel, closing value boxes with their text
// kept and dropping wheel gestures; a knob that was dragging reports its end.
void endEffectGestures(SampleEffectsPanel& panel);

} // namespace sorvane::prototype
