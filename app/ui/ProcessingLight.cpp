/*
 * Paints a small round lamp and keeps it moving while the shared ProcessingState says it is lit. A
 * change message from the state reaches refreshTooltip, which updates the text, asks for a repaint
 * and starts or stops the 30 Hz timer. Each timer tick repaints again, until the state is no
 * longer lit.
 */
#include "app/ui/ProcessingLight.h"

#include "app/ui/AppearanceState.h"

#include <cmath>

namespace sorvane::ui {
namespace {

juce::Colour tr(juce::uint32 design) {
  return currentAppearanceColour(juce::Colour(design));
}

juce::Colour scaledBrightness(juce::Colour colour, float factor) {
  return colour.withBrightness(juce::jlimit(0.0f, 1.0f, colour.getBrightness() * factor));
}

} // namespace

ProcessingLight::ProcessingLight(std::shared_ptr<ProcessingState> initial) {
  setTitle("Background processing");
  setState(std::move(initial));
}

ProcessingLight::~ProcessingLight() {
  if (state)
    state->removeChangeListener(this);
}

void ProcessingLight::setState(std::shared_ptr<ProcessingState> next) {
  if (!next || next == state)
    return;
  // The listener moves along with the pointer, so the lamp hears only the state it holds and the
  // destructor has one registration to undo.
  if (state)
    state->removeChangeListener(this);
  state = std::move(next);
  state->addChangeListener(this);
  refreshTooltip();
}

bool ProcessingLight::isLit() const {
  return state && state->isLit(juce::Time::getMillisecondCounterHiRes());
}

void ProcessingLight::refreshTooltip() {
  // The text follows the sources alone, so after very short work it can already say complete while
  // the hold time keeps the lamp lit.
  const bool active = state && state->activeSources() != 0;
  const juce::String text = active ? "Processing sound in the background" : "Sound processing complete";
  if (text != getTooltip()) {
    setTooltip(text);
    setDescription(text);
  }
  repaint();
  if (isLit())
    startTimerHz(30);
  else
    stopTimer();
}

void ProcessingLight::changeListenerCallback(juce::ChangeBroadcaster*) {
  refreshTooltip();
}

void ProcessingLight::timerCallback() {
  repaint();
  // No change message comes when the hold time runs out, so this tick notices it. The repaint
  // requested above happens later and draws the unlit lamp.
  if (!isLit())
    stopTimer();
}

void ProcessingLight::paint(juce::Graphics& g) {
  // Read once per paint: the hold can end between two calls, which would mix lit and unlit parts
  // in one picture.
  const bool lit = isLit();
  const auto centre = getLocalBounds().toFloat().getCentre();
  const float cx = centre.x, cy = centre.y;
  const auto base = tr(0xffff382b);
  const float t = (float)(juce::Time::getMillisecondCounterHiRes() / 560.0);
  // Stays between 0.8 and 1.0, so the opacities scaled by it remain in range. The main wave takes
  // about 3.5 s (2 pi x 560 ms).
  const float p = 0.9f + 0.07f * std::sin(t) + 0.03f * std::sin(2.7f * t);

  if (lit) {
    juce::ColourGradient halo(base.withAlpha(0.62f * p), cx, cy, base.withAlpha(0.0f), cx + 14.0f, cy, true);
    halo.addColour(0.45, base.withAlpha(0.36f * p));
    halo.addColour(0.78, base.withAlpha(0.09f * p));
    g.setGradientFill(halo);
    g.fillEllipse(cx - 14.0f, cy - 14.0f, 28.0f, 28.0f);
  }
  g.setColour(tr(0xff080b10));
  g.fillEllipse(cx - 8.0f, cy - 8.0f, 16.0f, 16.0f);
  g.setColour(tr(lit ? 0xff8c3a36 : 0xff43454a));
  g.drawEllipse(cx - 7.5f, cy - 7.5f, 15.0f, 15.0f, 1.0f);

  const juce::Point<float> from(cx - 1.6f + 0.7f * std::sin(1.3f * t), cy - 1.8f);
  const juce::Point<float> to(cx + 6.0f, cy + 6.0f);
  if (lit) {
    juce::ColourGradient lens(scaledBrightness(tr(0xffff9b7d), p), from, tr(0xffa91320), to, true);
    lens.addColour(0.43, scaledBrightness(base, p));
    g.setGradientFill(lens);
  } else {
    g.setGradientFill(juce::ColourGradient(tr(0xff492827), from, tr(0xff24191b), to, true));
  }
  g.fillEllipse(cx - 6.0f, cy - 6.0f, 12.0f, 12.0f);

  if (lit) {
    g.setColour(tr(0xffff7761).withAlpha(juce::jlimit(0.0f, 1.0f, 0.7f * p)));
    g.drawEllipse(cx - 5.6f, cy - 5.6f, 11.2f, 11.2f, 0.7f);
  }
  g.setColour(tr(0xffffe6dd).withAlpha(lit ? 0.7f : 0.14f));
  g.fillEllipse(cx - 3.5f, cy - 4.0f, 3.5f, 2.0f);
}

} // namespace sorvane::ui
