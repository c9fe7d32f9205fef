/*
 * Adds a reset flag and a hand-drawn knob to a parameter slider. The mouse overrides hold the flag
 * in a scoped object while the base handler runs, so callbacks fired inside that handler can read
 * it. Painting either goes to the base class or to drawCompactKnob, which takes its state from the
 * slider and changes nothing in it.
 */
#include "app/ui/SampleParameterControl.h"

#include "app/ui/AppearanceState.h"

#include <algorithm>
#include <cmath>

namespace sorvane::ui {
namespace {

juce::Colour design(juce::uint32 argb, float alpha = 1.0f) {
  return currentAppearanceColour(juce::Colour(argb)).withMultipliedAlpha(alpha);
}

// Restores a flag on the way out, unless the component was deleted meanwhile.
class ScopedResetFlag {
public:
  // The previous value is saved instead of assuming false, so nested scopes unwind correctly.
  ScopedResetFlag(SampleParameterControl& control, bool value)
      : control_(&control), previous_(control.resetInProgress) {
    control.resetInProgress = value;
  }
  ~ScopedResetFlag() {
    if (auto* control = control_.getComponent())
      control->resetInProgress = previous_;
  }
  ScopedResetFlag(const ScopedResetFlag&) = delete;
  ScopedResetFlag& operator=(const ScopedResetFlag&) = delete;

private:
  juce::Component::SafePointer<SampleParameterControl> control_;
  bool previous_;
};

} // namespace

void SampleParameterControl::mouseDown(const juce::MouseEvent& event) {
  // Mouse buttons are masked out before the comparison, so Alt must be the sole modifier: Alt with
  // Shift counts as an ordinary press.
  ScopedResetFlag reset(*this, event.mods.withoutMouseButtons() == juce::ModifierKeys(juce::ModifierKeys::altModifier));
  ParameterSlider::mouseDown(event);
}

void SampleParameterControl::mouseDoubleClick(const juce::MouseEvent& event) {
  ScopedResetFlag reset(*this, true);
  ParameterSlider::mouseDoubleClick(event);
}

void SampleParameterControl::paint(juce::Graphics& g) {
  if (compactKnob)
    drawCompactKnob(g, *this);
  else
    ParameterSlider::paint(g);
}

void drawCompactKnob(juce::Graphics& g, juce::Slider& slider) {
  const float k = slider.isEnabled() ? 1.0f : 0.45f;
  // A 40 by 30 slider gives min(42, 30 - 3) = 27. A shorter side of 11 px or less gives at most 8,
  // and nothing is drawn.
  const float d = std::min(42.0f, static_cast<float>(std::min(slider.getWidth(), slider.getHeight())) - 3.0f);
  if (d <= 8.0f)
    return;
  const auto bounds = slider.getLocalBounds().toFloat();
  const auto outer = juce::Rectangle<float>(d, d).withCentre(bounds.getCentre());
  const auto face = outer.reduced(0.095f * d);
  const auto centre = outer.getCentre();

  g.setColour(juce::Colours::black.withAlpha(0.42f * k));
  g.fillEllipse(outer.translated(0.0f, 1.0f));

  g.setGradientFill(juce::ColourGradient(design(0xff464e55, k), 0.0f, outer.getY(), design(0xff1b2026, k), 0.0f,
                                         outer.getBottom(), false));
  g.fillEllipse(outer);
  g.setColour(design(0xff11171c, k));
  g.drawEllipse(outer, 1.0f);
  g.setColour(design(0xff69727a, 0.32f * k));
  g.drawEllipse(outer.reduced(1.5f), 0.8f);

  // Hover brightens the base colour before the appearance mapping, so the mapping sees the
  // brightened shade.
  auto top = juce::Colour(0xff616b73);
  if (slider.isMouseOver(true))
    top = top.brighter(0.09f);
  g.setGradientFill(juce::ColourGradient(currentAppearanceColour(top).withMultipliedAlpha(k), 0.0f, face.getY(),
                                         design(0xff303840, k), 0.0f, face.getBottom(), false));
  g.fillEllipse(face);
  g.setGradientFill(juce::ColourGradient(design(0xff929ba0, 0.54f * k), 0.0f, face.getY(), design(0xff1e252b, k), 0.0f,
                                         face.getBottom(), false));
  g.drawEllipse(face, 1.0f);

  g.setColour(design(0xffb2bbc1, 0.85f * k));
  g.fillEllipse(juce::Rectangle<float>(2.4f, 2.4f).withCentre({centre.x, outer.getY() - 1.6f}));

  const double proportion = slider.valueToProportionOfLength(slider.getValue());
  // Angles run clockwise from straight up: proportion 0 gives 1.25 pi, the lower left, 0.5 gives 2
  // pi, the top, and 1 gives 2.75 pi, the lower right. The clamp keeps the dot on that arc.
  const float angle =
      static_cast<float>((1.25 + 1.5 * std::clamp(proportion, 0.0, 1.0)) * juce::MathConstants<double>::pi);
  const float reach = 0.37f * 0.81f * d;
  const juce::Point<float> tip(centre.x + reach * std::sin(angle), centre.y - reach * std::cos(angle));
  const float dot = std::max(0.075f * d, 2.6f);
  g.setColour(design(0xff262b30, 0.75f * k));
  g.fillEllipse(juce::Rectangle<float>(dot + 1.3f, dot + 1.3f).withCentre(tip));
  g.setColour(design(0xffff7565, k));
  g.fillEllipse(juce::Rectangle<float>(dot, dot).withCentre(tip));

  // Passing false leaves out focus held by a child component, so the ring marks focus on the
  // slider itself.
  if (slider.isEnabled() && slider.hasKeyboardFocus(false)) {
    g.setColour(design(0xffe9bd72, 0.85f));
    g.drawEllipse(outer, 1.25f);
  }
}

} // namespace sorvane::ui
