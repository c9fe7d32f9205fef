/*
 * Turns the audio device's state into four short texts and draws them as two child buttons side by
 * side. setStatus is the only way in: it formats the texts, refreshes the titles and tooltips, and
 * asks for a repaint when a visible text differs. Each segment hands its painting back to the
 * owner, which holds the texts, and its clicks go to the owner's callbacks. The constructor sends
 * an empty status through the same path, so the texts are filled before the first paint.
 */
#include "app/ui/AudioStatusButton.h"

#include "app/ui/AppearanceState.h"

#include <algorithm>
#include <cmath>

namespace sorvane::ui {
namespace {

juce::Colour tr(juce::uint32 argb) {
  return currentAppearanceColour(juce::Colour(argb));
}

} // namespace

// Runs while the owner is still building its members, so it only binds the reference and reads
// nothing through it.
AudioStatusButton::Segment::Segment(AudioStatusButton& ownerButton, int segmentIndex)
    : juce::Button(segmentIndex == 0 ? "Audio settings" : "Audio buffer size"), owner(ownerButton),
      index(segmentIndex) {
  setMouseClickGrabsKeyboardFocus(false);
  onClick = [this] {
    // The callback is looked up at click time, so the owner's functions can be set or replaced
    // after construction. An empty one makes the click do nothing.
    auto& callback = index == 0 ? owner.onAudioSettings : owner.onBufferSize;
    if (callback)
      callback();
  };
}

void AudioStatusButton::Segment::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  juce::Graphics::ScopedSaveState state(g);
  // Moves the origin to the owner's top left, because paintSegment works with the segment's bounds
  // in the owner's coordinates.
  g.setOrigin(-getPosition());
  owner.paintSegment(g, *this, index, highlighted, down);
}

AudioStatusButton::AudioStatusButton() {
  setName("Audio settings");
  setMouseClickGrabsKeyboardFocus(false);
  addAndMakeVisible(settingsSegment);
  addAndMakeVisible(bufferSegment);
  setStatus({}, 0.0, 0, 0);
}

void AudioStatusButton::setStatus(const juce::String& deviceName, double sampleRate, int bufferSize,
                                  juce::int64 droppedEvents) {
  const Shown now{deviceName, sampleRate, bufferSize, droppedEvents};
  // A NaN rate never equals itself, so it is made afresh each time.
  if (shown == now)
    return;
  shown = now;
  // Guards the division for the latency below: a zero, infinite or NaN rate, or an empty buffer,
  // shows the placeholders instead.
  const bool valid = std::isfinite(sampleRate) && sampleRate > 0.0 && bufferSize > 0;
  juce::String rate = "No audio", buffer = "-- samples", latency = "-- ms";
  if (valid) {
    // Whole kilohertz lose the decimal: 48000 gives "48 kHz", 44100 gives "44.1 kHz".
    const bool wholeKilohertz = std::fmod(sampleRate, 1000.0) == 0.0;
    rate = (wholeKilohertz ? juce::String((juce::int64)(sampleRate / 1000.0)) : juce::String(sampleRate / 1000.0, 1)) +
           " kHz";
    buffer = juce::String(bufferSize) + " samples";
    // Frames over rate in milliseconds: 512 samples at 48000 Hz give "10.7 ms".
    latency = juce::String(bufferSize * 1000.0 / sampleRate, 1) + " ms";
  }
  const juce::String device = deviceName.isEmpty() ? juce::String("No device") : deviceName;
  const juce::String dropped = droppedEvents != 0 ? juce::String(juce::CharPointer_UTF8(" \xc2\xb7 ")) +
                                                        juce::String(droppedEvents) + " dropped events."
                                                  : juce::String();

  settingsSegment.setTitle("Audio settings: " + device + ", " + rate);
  settingsSegment.setDescription("Open audio device settings.");
  settingsSegment.setTooltip("Open audio device settings. Current device: " + device + ", " + rate + dropped);
  bufferSegment.setTitle("Audio buffer: " + buffer + ", " + latency);
  bufferSegment.setDescription("Choose an audio buffer size.");
  bufferSegment.setTooltip(valid ? "Change buffer size. Current buffer: " + buffer + ", " + latency + dropped
                                 : juce::String("Open audio device settings"));

  // The dropped-event count appears only in the tooltips, so a change in it alone passes here
  // without a repaint.
  if (rate != rateText || buffer != bufferText || device != deviceText || latency != latencyText) {
    rateText = rate;
    bufferText = buffer;
    deviceText = device;
    latencyText = latency;
    ++repaints;
    repaint();
  }
}

void AudioStatusButton::resized() {
  const int w = getWidth();
  // At a width of 200 the first segment gets 11 + floor(0.46 * 161) = 85 px and the second the
  // remaining 115. Below 11 px the first takes everything and the second is empty.
  const int first = std::min(w, 11 + (int)std::floor(0.46 * std::max(w - 39, 0)));
  settingsSegment.setBounds(0, 0, first, getHeight());
  bufferSegment.setBounds(first, 0, w - first, getHeight());
}

void AudioStatusButton::paintSegment(juce::Graphics& g, Segment& segment, int index, bool highlighted, bool down) {
  const float a = isEnabled() ? 1.0f : 0.4f;
  const auto bounds = segment.getBounds();
  auto face = tr(0xff202630);
  if (down)
    face = face.darker(0.14f);
  else if (highlighted)
    face = face.brighter(0.13f);
  // The half-pixel inset centres the 1 px outline on whole pixels; the clamps keep a collapsed
  // segment from getting a negative size.
  const juce::Rectangle<float> shape((float)bounds.getX() + 0.5f, (float)bounds.getY() + 0.5f,
                                     std::max(0.0f, (float)bounds.getWidth() - 1.0f),
                                     std::max(0.0f, (float)bounds.getHeight() - 1.0f));
  g.setColour(face.withMultipliedAlpha(a));
  g.fillRoundedRectangle(shape, 6.0f);
  const bool focused = segment.hasKeyboardFocus(false);
  const auto focusColour = focused ? tr(0xff68d9b5) : tr(0xff35404e);
  // A focused outline keeps its full strength even when the component is disabled.
  g.setColour(focused ? focusColour : focusColour.withMultipliedAlpha(a));
  g.drawRoundedRectangle(shape, 6.0f, 1.0f);

  juce::Rectangle<int> text(bounds.getX() + 11, bounds.getY() + 3, std::max(bounds.getWidth() - 22, 0),
                            std::max(bounds.getHeight() - 6, 0));
  juce::Rectangle<int> chevron;
  if (index == 1) {
    // The chevron and its gap come off the right before the text is laid out, so long texts are
    // cut short of it.
    chevron = text.removeFromRight(std::min(10, text.getWidth()));
    text.removeFromRight(std::min(7, text.getWidth()));
    g.setColour(focusColour);
    g.drawVerticalLine(bounds.getX(), 6.0f, (float)getHeight() - 6.0f);
  }
  const auto valueLine = text.removeFromTop(std::min(text.getHeight(), 15));
  g.setColour(tr(0xffe5ebe9).withMultipliedAlpha(a));
  g.setFont(juce::Font(12.0f));
  g.drawText(index == 0 ? rateText : bufferText, valueLine, juce::Justification::centredLeft, true);
  const auto detail = tr(0xff8c99aa).withMultipliedAlpha(a);
  g.setColour(detail);
  g.setFont(juce::Font(8.0f, juce::Font::bold));
  g.drawText(index == 0 ? deviceText : latencyText, text, juce::Justification::centredLeft, true);
  if (index == 1 && chevron.getWidth() > 0) {
    const float e = (float)chevron.getCentreX();
    const float f = (float)(bounds.getY() + 3) + (float)std::max(bounds.getHeight() - 6, 0) / 2.0f;
    juce::Path path;
    path.startNewSubPath(e - 3.0f, f - 1.5f);
    path.lineTo(e, f + 1.5f);
    path.lineTo(e + 3.0f, f - 1.5f);
    g.strokePath(path, juce::PathStrokeType(1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
  }
}

} // namespace sorvane::ui
