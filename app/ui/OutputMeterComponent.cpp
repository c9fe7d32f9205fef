/*
 * Polls a peak source about 30 times a second and turns it into two falling bars, two held peaks
 * and a text readout. timerCallback raises and decays the levels, calls describe() when a held
 * peak grows and repaints when a level or peak changed. Once both bars reach zero it stops its own
 * timer, and pollAtRest() restarts the cycle when sound returns. clear() resets bars and peaks
 * from mouse, keyboard or accessibility.
 */
#include "app/ui/OutputMeterComponent.h"

#include "app/ui/AppearanceState.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {
namespace {

// Equals -60 dBFS, the bottom of the scale; bars at or below it snap to zero, so that decay ends
// and the timer can stop.
constexpr float quiet = 0.001f;

juce::String decibels(float level) {
  // The negated test also catches NaN. A level of 0.5 gives -6.0, 1.0 gives 0.0 and 2.0 gives
  // +6.0.
  if (!(level > 0.0f))
    return "--";
  const double db = 20.0 * std::log10((double)level);
  return (db > 0.0 ? "+" : "") + juce::String(db, 1);
}

float usable(float level) {
  return std::isfinite(level) && level > 0.0f ? level : 0.0f;
}

juce::Colour tr(juce::uint32 argb) {
  return ui::currentAppearanceColour(juce::Colour(argb));
}

} // namespace

OutputMeterComponent::OutputMeterComponent(LevelSource source, Clock ownClock)
    : levelSource(std::move(source)), clock(std::move(ownClock)) {
  if (!clock)
    clock = [] { return juce::Time::getMillisecondCounterHiRes(); };
  setTitle("Stereo output meter");
  setTooltip("Stereo output after master gain, from -60 to 0 dBFS. Click to clear the held peaks and red full-scale "
             "indicators.");
  setWantsKeyboardFocus(true);
  setMouseClickGrabsKeyboardFocus(false);
  setMouseCursor(juce::MouseCursor::PointingHandCursor);
  // Reading starts the source anew, so peaks from before the meter existed are dropped.
  if (levelSource)
    levelSource();
  describe();
  repaint();
  lastTick = clock();
  startTimerHz(30);
}

float OutputMeterComponent::meterPosition(float level) {
  if (!(level > 0.0f))
    return 0.0f;
  // A level of 0.5 is -6.02 dB and lands at about 0.90.
  return std::clamp((20.0f * std::log10(level) + 60.0f) / 60.0f, 0.0f, 1.0f);
}

void OutputMeterComponent::clear() {
  // Pending peaks are read and discarded first, or the next tick would bring back a peak from
  // before the reset.
  if (levelSource)
    levelSource();
  displayed[0] = displayed[1] = 0.0f;
  held[0] = held[1] = 0.0f;
  describe();
  repaint();
}

void OutputMeterComponent::describe() {
  const float higher = std::max(held[0], held[1]);
  readout = higher > 0.0f ? decibels(higher) : juce::String("--");
  juce::String text = "Held sample peaks: left " + decibels(held[0]) + " dBFS, right " + decibels(held[1]) + " dBFS. ";
  if (higher > 1.0f)
    text << "Above 0 dBFS. ";
  else if (higher == 1.0f)
    text << "Reached 0 dBFS. ";
  text << "Click or press Enter to reset peak hold. Measured after master gain; sample peaks, not true peaks.";
  setDescription(text);
}

void OutputMeterComponent::timerCallback() {
  const double now = clock();
  // A clock that steps back gives no decay, and a long stall counts as 5 seconds at most.
  const double dt = std::clamp((now - lastTick) / 1000.0, 0.0, 5.0);
  lastTick = now;
  std::pair<float, float> peaks{0.0f, 0.0f};
  if (levelSource)
    peaks = levelSource();
  const float fresh[2] = {usable(peaks.first), usable(peaks.second)};
  // Bars fall 24 dB per second: one tick of 1/30 s multiplies by about 0.91, and a full-scale bar
  // is empty after 2.5 s.
  const auto decay = (float)std::pow(10.0, -24.0 * dt / 20.0);
  bool levelsChanged = false, peaksChanged = false;
  for (int channel = 0; channel < 2; ++channel) {
    float level = std::max(displayed[channel] * decay, fresh[channel]);
    if (!(level > quiet))
      level = 0.0f;
    if (level != displayed[channel]) {
      displayed[channel] = level;
      levelsChanged = true;
    }
    if (fresh[channel] > held[channel]) {
      held[channel] = fresh[channel];
      peaksChanged = true;
    }
  }
  if (peaksChanged)
    describe();
  if (levelsChanged || peaksChanged)
    repaint();
  const bool atRest = displayed[0] == 0.0f && displayed[1] == 0.0f;
  if (atRest)
    stopTimer();
  else if (!isTimerRunning())
    startTimerHz(30);
}

void OutputMeterComponent::pollAtRest() {
  // A running timer already reads the source.
  if (!isTimerRunning())
    timerCallback();
}

void OutputMeterComponent::resized() {
  // The 56 pixels on the right are for the readout. At 200 wide the meter gets 144, of which
  // paint() gives 13 to the letter, 120 to the track and 11 to the gap and light.
  meterArea = juce::Rectangle<int>(0, (getHeight() - 18) / 2, std::max(0, getWidth() - 56), 18);
}

void OutputMeterComponent::paint(juce::Graphics& g) {
  g.setFont(juce::Font(10.0f));
  const int trackX = meterArea.getX() + 13;
  const int trackWidth = std::max(0, meterArea.getWidth() - 24);
  for (int channel = 0; channel < 2; ++channel) {
    const int rowY = meterArea.getY() + (channel == 0 ? 1 : 11);
    g.setColour(tr(0xffa3adbd));
    g.drawText(channel == 0 ? "L" : "R", juce::Rectangle<int>(meterArea.getX(), rowY - 2, 10, 11),
               juce::Justification::centredLeft, false);
    const juce::Rectangle<float> track((float)trackX, (float)rowY, (float)trackWidth, 6.0f);
    g.setColour(tr(0xff303846));
    g.fillRoundedRectangle(track, 2.0f);
    const float position = meterPosition(displayed[channel]);
    if (position > 0.0f && trackWidth > 0) {
      // The gradient spans the whole track, not the filled part, so a colour stands for a fixed
      // level: green up to 0.82 (-10.8 dBFS), amber at 0.93 (-4.2 dBFS), red at the end.
      juce::ColourGradient gradient(tr(0xff68d9b5), track.getX(), 0.0f, tr(0xffff655f), track.getRight(), 0.0f, false);
      gradient.addColour(0.82, tr(0xff68d9b5));
      gradient.addColour(0.93, tr(0xffedc16a));
      g.setGradientFill(gradient);
      g.fillRoundedRectangle(track.withWidth(position * (float)trackWidth), 2.0f);
    }
    const bool full = held[channel] >= 1.0f;
    if (held[channel] > quiet && trackWidth > 0) {
      // One pixel less than the track keeps a mark at 0 dBFS inside it.
      const float x = track.getX() + meterPosition(held[channel]) * (float)(trackWidth - 1);
      g.setColour(full ? tr(0xffff655f) : tr(0xffe5eee9));
      g.fillRect(juce::Rectangle<float>(x, track.getY(), 1.0f, 6.0f));
    }
    g.setColour(full ? tr(0xffff655f) : tr(0xff493038));
    g.fillRoundedRectangle(juce::Rectangle<float>(track.getRight() + 4.0f, track.getY(), 6.0f, 6.0f), 1.5f);
  }
  const bool full = std::max(held[0], held[1]) >= 1.0f;
  g.setColour(full ? tr(0xffff655f) : tr(0xffa3adbd));
  g.drawText(readout,
             juce::Rectangle<int>(meterArea.getRight() + 8, 0, std::max(0, getWidth() - meterArea.getRight() - 8),
                                  getHeight()),
             juce::Justification::centredLeft, true);
  if (hasKeyboardFocus(false)) {
    g.setColour(tr(0xff68d9b5));
    g.drawRoundedRectangle(getLocalBounds().toFloat().reduced(0.5f), 3.0f, 1.0f);
  }
}

void OutputMeterComponent::mouseUp(const juce::MouseEvent& event) {
  if (event.mods.isLeftButtonDown() && !event.mouseWasDraggedSinceMouseDown() &&
      getLocalBounds().contains(event.getPosition()))
    clear();
}

bool OutputMeterComponent::keyPressed(const juce::KeyPress& key) {
  // Mouse buttons are masked out, while a press with Shift or another modifier is passed on.
  if ((key.getKeyCode() == juce::KeyPress::returnKey || key.getKeyCode() == juce::KeyPress::spaceKey) &&
      key.getModifiers().withoutMouseButtons() == juce::ModifierKeys()) {
    clear();
    return true;
  }
  return false;
}

std::unique_ptr<juce::AccessibilityHandler> OutputMeterComponent::createAccessibilityHandler() {
  return std::make_unique<juce::AccessibilityHandler>(
      *this, juce::AccessibilityRole::button,
      juce::AccessibilityActions().addAction(juce::AccessibilityActionType::press, [this] { clear(); }));
}

} // namespace sorvane::prototype
