/*
 * Paints a toggle button showing a small valve beside its caption, working from back to front:
 * background, frame, valve, text. The toggle state picks between a warm and a grey colour set, and
 * each colour passes through tone, which adapts it to the current appearance and fades it while
 * the button is disabled.
 */
#include "edit/view/WarmValveButton.h"

#include "app/ui/AppearanceState.h"

#include <algorithm>

namespace sorvane::ui {
namespace {

juce::Colour tone(juce::uint32 argb, float alpha) {
  // The alpha multiplies what the colour already has, so a disabled button's glow starts at 0.68 *
  // 0.4 = 0.272.
  return currentAppearanceColour(juce::Colour(argb)).withMultipliedAlpha(alpha);
}

} // namespace

WarmValveButton::WarmValveButton() : juce::ToggleButton("Warm") {
  setClickingTogglesState(true);
}

void WarmValveButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const float e = isEnabled() ? 1.0f : 0.4f;
  const bool on = getToggleState();
  const auto bounds = getLocalBounds().toFloat();

  auto background = tone(on ? 0xff3c3025 : 0xff1a2029, e);
  if (highlighted)
    background = background.brighter(0.16f);
  g.setColour(background);
  g.fillRoundedRectangle(bounds.reduced(1.0f), 5.0f);
  // The lower limit of 0 keeps the frame from getting a negative size in a button under 3 pixels
  // wide or high.
  const juce::Rectangle<float> frame(1.5f, 1.5f, std::max(bounds.getWidth() - 3.0f, 0.0f),
                                     std::max(bounds.getHeight() - 3.0f, 0.0f));
  g.setColour(tone(on ? 0xffa77a49 : 0xff4d5867, e));
  g.drawRoundedRectangle(frame, 4.5f, 1.0f);
  if (hasKeyboardFocus(false)) {
    g.setColour(tone(0xfff3f1ea, e));
    g.drawRoundedRectangle(frame, 4.5f, 1.8f);
  }

  // The valve, drawn in a 24 x 28 unit box.
  const auto place =
      juce::AffineTransform::scale(0.82f).translated(5.0f, (bounds.getHeight() - 22.96f) / 2.0f + (down ? 0.6f : 0.0f));
  // These coordinates are units of the valve box. Scaled by 0.82, its 28 units become the 22.96
  // pixels used for centring; a button 30 pixels high puts the top at 3.52, or 4.12 while pressed.
  juce::Path bulb;
  bulb.startNewSubPath(5.0f, 20.5f);
  bulb.lineTo(5.0f, 10.0f);
  bulb.cubicTo(5.0f, 5.5f, 8.0f, 3.5f, 12.0f, 3.5f);
  bulb.cubicTo(16.0f, 3.5f, 19.0f, 5.5f, 19.0f, 10.0f);
  bulb.lineTo(19.0f, 20.5f);
  bulb.closeSubPath();
  g.setColour(tone(0xff11171c, e));
  g.fillPath(bulb, place);
  if (on) {
    // A radial glow around (12, 17) that reaches zero alpha 13 units out, at the halo's top. It is
    // painted before the glass and wires so that they stay visible over it.
    juce::ColourGradient glow(tone(0xffffb45e, 0.68f * e), 12.0f, 17.0f, tone(0xffec691c, 0.0f), 12.0f, 4.0f, true);
    juce::Path halo;
    halo.addEllipse(0.0f, 4.0f, 24.0f, 24.0f);
    g.setGradientFill(glow);
    g.fillPath(halo, place);
  }
  // This also changes the graphics context's colour, so later shapes must set their own before
  // drawing.
  auto line = [&](float x1, float y1, float x2, float y2, float thickness, juce::Colour colour) {
    juce::Path path;
    path.startNewSubPath(x1, y1);
    path.lineTo(x2, y2);
    g.setColour(colour);
    g.strokePath(path, juce::PathStrokeType(thickness), place);
  };
  const auto glass = tone(on ? 0xffd9b891 : 0xff8296a7, e);
  g.setColour(glass);
  g.strokePath(bulb, juce::PathStrokeType(1.2f), place);
  line(12.0f, 1.8f, 12.0f, 3.5f, 1.1f, glass);
  line(7.2f, 8.5f, 7.2f, 16.0f, 1.0f, tone(0xffdce9ec, (on ? 0.65f : 0.35f) * e));
  const auto posts = tone(on ? 0xffdf9450 : 0xff596775, e);
  line(8.5f, 10.5f, 8.5f, 19.0f, 1.0f, posts);
  line(15.5f, 10.5f, 15.5f, 19.0f, 1.0f, posts);
  juce::Path filament;
  filament.startNewSubPath(10.0f, 20.0f);
  filament.lineTo(10.0f, 13.0f);
  filament.lineTo(12.0f, 10.5f);
  filament.lineTo(14.0f, 13.0f);
  filament.lineTo(14.0f, 20.0f);
  g.setColour(tone(on ? 0xffffe0a0 : 0xff81909a, e));
  g.strokePath(filament, juce::PathStrokeType(1.45f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
               place);
  const auto base = tone(on ? 0xffa38d72 : 0xff687684, e);
  juce::Path socket;
  socket.addRoundedRectangle(4.5f, 21.0f, 15.0f, 3.0f, 0.8f);
  g.setColour(base);
  g.fillPath(socket, place);
  for (const float x : {8.0f, 12.0f, 16.0f})
    line(x, 24.0f, x, 26.5f, 1.2f, base);

  g.setColour(tone(on ? 0xffffd69e : 0xffb6c0cd, e));
  g.setFont(juce::Font(11.5f, juce::Font::bold));
  // The valve box ends at 5 + 24 * 0.82 = 24.68 pixels, so trimming 27 keeps the caption clear of
  // it.
  g.drawText(getButtonText(), getLocalBounds().withTrimmedLeft(27).withTrimmedRight(5),
             juce::Justification::centredLeft, true);
}

} // namespace sorvane::ui
