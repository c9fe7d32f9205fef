/*
 * Paints the icon, undo/redo, project-name, sampler and clipper buttons entirely from vector
 * paths, rectangles and text. The paintButton methods share the same course: pick colours for the
 * current state and appearance, draw a face either by hand or through the look-and-feel, then
 * place the glyph and text. Glyphs are built in a fixed design box and scaled to the button at
 * paint time, so no images or cached paths are involved. The only animation is the flash of
 * CommandButton: flash() records a time, the timer asks for repaints, and paintButton works out
 * the fade from the clock alone.
 */
#include "app/ui/CommandButton.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "app/ui/ThemeColours.h"

#include <algorithm>
#include <cmath>

namespace sorvane::ui {
namespace {

// Looked up afresh on each call rather than stored, so a repaint after an appearance change
// already uses the new palette.
juce::Colour tr(juce::uint32 argb) {
  return currentAppearanceColour(juce::Colour(argb));
}

const juce::PathStrokeType roundStroke(float width) {
  return juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}

// Appends one open polyline as its own subpath, so several calls can build up a single glyph. The
// list must hold at least one point, because the first is read without a check.
void line(juce::Path& path, std::initializer_list<juce::Point<float>> points, bool closed = false) {
  auto it = points.begin();
  path.startNewSubPath(*it);
  for (++it; it != points.end(); ++it)
    path.lineTo(*it);
  if (closed)
    path.closeSubPath();
}

void background(juce::Button& button, juce::Graphics& g, juce::Colour colour, bool highlighted, bool down) {
  button.getLookAndFeel().drawButtonBackground(g, button, colour, highlighted, down);
}

juce::Colour buttonColour(juce::Button& button) {
  return button.findColour(button.getToggleState() ? juce::TextButton::buttonOnColourId
                                                   : juce::TextButton::buttonColourId);
}

juce::Font boldFont(float height) {
  return SorvaneLookAndFeel::themedFont(height, true);
}

} // namespace

// Returns the stroked part of an icon; commandIconFill supplies the solid part, and paintButton
// draws both with the same transform. Icons 0 and 4 have no outline and any unknown number gives
// an empty path, which draws nothing. Only icon 5 looks at toggled.
juce::Path commandIconOutline(int icon, bool toggled) {
  juce::Path path;
  switch (icon) {
  case 1:
    path.addEllipse(2.5f, 2.5f, 19.0f, 19.0f);
    // The hook of the question mark ends at (12, 14); its dot is a filled ellipse centred at (12,
    // 17.3) in commandIconFill, so the two have to move together.
    path.startNewSubPath(9.0f, 8.7f);
    path.cubicTo(9.0f, 5.3f, 15.3f, 5.3f, 15.3f, 9.0f);
    path.cubicTo(15.3f, 11.3f, 12.0f, 11.2f, 12.0f, 14.0f);
    break;
  case 2: {
    const float pi = juce::MathConstants<float>::pi;
    bool first = true;
    // Eight teeth with four points each, at radius 7.2, 9.8, 9.8 and 7.2, make one 32-point
    // outline. Angles run clockwise from the top because x uses the sine and y subtracts the
    // cosine: the first point, at -0.3 radians and radius 7.2, lands near (9.87, 5.12).
    for (int k = 0; k < 8; ++k) {
      const float a = (float)k * pi / 4.0f;
      for (const auto& [offset, radius] : {std::pair{-0.3f, 7.2f}, {-0.15f, 9.8f}, {0.15f, 9.8f}, {0.3f, 7.2f}}) {
        const juce::Point<float> point(12.0f + radius * std::sin(a + offset), 12.0f - radius * std::cos(a + offset));
        if (first)
          path.startNewSubPath(point);
        else
          path.lineTo(point);
        first = false;
      }
    }
    path.closeSubPath();
    // The hub is a circle of radius 3.4 about (12, 12), in a subpath of its own, so the tooth
    // outline has to be closed before it.
    path.addEllipse(8.6f, 8.6f, 6.8f, 6.8f);
    break;
  }
  case 3: {
    const float pi = juce::MathConstants<float>::pi;
    // JUCE measures arc angles clockwise from twelve o'clock, so this starts at three o'clock and
    // sweeps 1.8 pi, or 324 degrees. It ends 54 degrees past the top, near (18.47, 7.30), which is
    // where the corner of the arrowhead below sits. Changing the radius or end angle means moving
    // that corner too.
    path.addCentredArc(12.0f, 12.0f, 8.0f, 8.0f, 0.0f, pi / 2.0f, 2.3f * pi, true);
    line(path, {{18.5f, 3.0f}, {18.5f, 7.3f}, {14.2f, 7.3f}});
    break;
  }
  case 5: {
    // Toggling moves only the corners of the two arrowheads. At 3 and 21 they sit on the outer
    // ends of the diagonals and point outwards; at 10 and 14 they sit on the inner ends and point
    // inwards.
    const float p = toggled ? 10.0f : 3.0f;
    const float q = toggled ? 14.0f : 21.0f;
    line(path, {{3.0f, 10.0f}, {p, p}, {10.0f, 3.0f}});
    line(path, {{21.0f, 14.0f}, {q, q}, {14.0f, 21.0f}});
    line(path, {{3.0f, 3.0f}, {10.0f, 10.0f}});
    line(path, {{14.0f, 14.0f}, {21.0f, 21.0f}});
    break;
  }
  case 6:
    line(path, {{5.0f, 12.0f}, {19.0f, 12.0f}});
    line(path, {{12.0f, 5.0f}, {12.0f, 19.0f}});
    break;
  default:
    break;
  }
  return path;
}

// The solid part of an icon: the whole of icons 0 and 4, and just the dot of icon 1. The others
// return an empty path.
juce::Path commandIconFill(int icon) {
  juce::Path path;
  if (icon == 0)
    path.addRoundedRectangle(5.0f, 5.0f, 14.0f, 14.0f, 1.0f);
  else if (icon == 1)
    path.addEllipse(11.0f, 16.3f, 2.0f, 2.0f);
  else if (icon == 4)
    for (float x : {5.0f, 11.0f, 17.0f})
      path.addEllipse(x, 11.0f, 2.4f, 2.4f);
  return path;
}

juce::Path historyArrow(int kind) {
  // Redo is undo mirrored about x = 12.5, so the tip at 4 goes to 21 and the bend at 21 goes to 4.
  // Both versions span 4 to 21, and HistoryButton divides by the same 25 to keep them centred.
  const auto x = [kind](float value) { return kind == 1 ? 25.0f - value : value; };
  juce::Path path;
  line(path, {{x(9.0f), 4.0f}, {x(4.0f), 9.0f}, {x(9.0f), 14.0f}});
  path.startNewSubPath(x(4.0f), 9.0f);
  path.lineTo(x(14.0f), 9.0f);
  path.cubicTo(x(18.0f), 9.0f, x(21.0f), 11.5f, x(21.0f), 15.0f);
  path.cubicTo(x(21.0f), 18.5f, x(18.0f), 21.0f, x(14.0f), 21.0f);
  return path;
}

// The name serves as component name, accessible title and tooltip, so an icon without a label can
// still be identified. Only labelText is painted; the text that TextButton takes from the name is
// not.
CommandButton::CommandButton(int iconNumber, const juce::String& name, const juce::String& labelText)
    : juce::TextButton(name), icon(iconNumber), label(labelText) {
  setName(name);
  setTitle(name);
  setTooltip(name);
  setWantsKeyboardFocus(true);
  getProperties().set("quiet", true);
}

// A call during a running flash starts it again at full strength, since only the start time is
// kept.
void CommandButton::flash() {
  lastFlashMs = juce::Time::getMillisecondCounterHiRes();
  startTimerHz(60);
  repaint();
}

void CommandButton::timerCallback() {
  if (juce::Time::getMillisecondCounterHiRes() - lastFlashMs >= flashMs)
    stopTimer();
  // Repaints even on the tick that stops the timer. That last paint sees the full duration elapsed
  // and draws the resting look; without it a faint remainder of the flash could stay on screen.
  repaint();
}

void CommandButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  // f runs from 0 at the flash to 1 after flashMs, and q is the squared remainder, which fades
  // quickly at first. 450 ms in, f is 0.5 and q is 0.25. The initial lastFlashMs of -flashMs gives
  // f = 1, so a new button shows no flash.
  const float f = (float)std::clamp((juce::Time::getMillisecondCounterHiRes() - lastFlashMs) / flashMs, 0.0, 1.0);
  const float q = (1.0f - f) * (1.0f - f);
  auto content = buttonTextColour(*this, highlighted);
  const auto bounds = getLocalBounds().toFloat();
  const juce::Rectangle<float> r(1.0f, 1.0f, std::max(0.0f, bounds.getWidth() - 2.0f),
                                 std::max(0.0f, bounds.getHeight() - 2.0f));
  if (icon == 0) {
    // An exponential decay rescaled to give exactly 1 at f = 0 and 0 at f = 1; the bare
    // exponential would stop at about 0.007. Halfway through, toward is already down to about
    // 0.08, so the on colour shows mainly at the start.
    const float e5 = std::exp(-5.0f);
    const float toward = (std::exp(-5.0f * f) - e5) / (1.0f - e5);
    const auto face = findColour(juce::TextButton::buttonColourId)
                          .interpolatedWith(findColour(juce::TextButton::buttonOnColourId), toward)
                          .withAlpha(isEnabled() ? 1.0f : 0.38f);
    g.setColour(face);
    g.fillRoundedRectangle(r, 4.0f);
    // A bright face takes the darker of the two text colours: the text-on
    // colour in Dark, the text-off colour where a light appearance swaps
    // which of them is dark.
    auto dark = findColour(juce::TextButton::textColourOnId);
    auto light = findColour(juce::TextButton::textColourOffId);
    if (dark.getPerceivedBrightness() > light.getPerceivedBrightness())
      std::swap(dark, light);
    // Chosen again on each paint because the face changes brightness during a flash, so the icon
    // may switch between dark and light partway through the fade.
    content = (face.getPerceivedBrightness() > 0.45f ? dark : light).withAlpha(isEnabled() ? 1.0f : 0.4f);
  } else {
    background(*this, g, buttonColour(*this), highlighted, down);
    // Lays a fading tint and rim over the normal background. At q = 0.25 the tint runs from about
    // 0.155 alpha at the top left to 0.045 at the bottom right.
    if (q > 0.0f) {
      const auto on = findColour(juce::TextButton::buttonOnColourId);
      g.setGradientFill(juce::ColourGradient(on.brighter(0.3f).withAlpha(0.62f * q), r.getTopLeft(),
                                             on.withAlpha(0.18f * q), r.getBottomRight(), false));
      g.fillRoundedRectangle(r, 4.0f);
      g.setColour(on.brighter(0.4f).withAlpha(0.85f * q));
      g.drawRoundedRectangle(r.reduced(0.5f), 4.0f, 1.0f);
    }
  }
  // Leaves 5 pixels on each side and caps the icon at 21: a 28-pixel-high button gets 18, a scale
  // of 0.75. If the smaller side is 10 pixels or less, neither icon nor label is drawn.
  const float s = std::min((float)std::min(getWidth(), getHeight()) - 10.0f, 21.0f);
  if (s <= 0.0f)
    return;
  // A labelled icon starts at 8 and is at most 21 wide, so it ends by 29, clear of the text at 32.
  // Pressing moves the icon down a pixel, except for icon 0.
  const float x = label.isNotEmpty() ? 8.0f : ((float)getWidth() - s) / 2.0f;
  const float y = ((float)getHeight() - s) / 2.0f + (down && icon != 0 ? 1.0f : 0.0f);
  const auto place = juce::AffineTransform::scale(s / 24.0f).translated(x, y);
  g.setColour(content);
  // JUCE transforms the points before stroking them, so the line stays 1.6 wide whatever the
  // icon's scale.
  g.strokePath(commandIconOutline(icon, getToggleState()), roundStroke(1.6f), place);
  g.fillPath(commandIconFill(icon), place);
  if (label.isNotEmpty()) {
    g.setFont(juce::Font(12.0f));
    g.drawText(label, juce::Rectangle<int>(32, 0, std::max(getWidth() - 40, 0), getHeight()),
               juce::Justification::centredLeft, true);
  }
}

// Any kind other than 1 is treated as undo, here as in historyArrow.
HistoryButton::HistoryButton(int historyKind)
    : juce::TextButton(historyKind == 1 ? "Redo" : "Undo"), kind(historyKind) {
  setTitle(getButtonText());
}

void HistoryButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  background(*this, g, findColour(juce::TextButton::buttonColourId), highlighted, down);
  const float s = std::min((float)std::min(getWidth(), getHeight()) - 8.0f, 22.0f);
  if (s <= 0.0f)
    return;
  const auto place = juce::AffineTransform::scale(s / 25.0f).translated(
      ((float)getWidth() - s) / 2.0f, ((float)getHeight() - s) / 2.0f + (down ? 1.0f : 0.0f));
  g.setColour(findColour(juce::TextButton::textColourOffId).withMultipliedAlpha(isEnabled() ? 1.0f : 0.4f));
  g.strokePath(historyArrow(kind), roundStroke(1.8f), place);
}

// A click does not take the focus, so the focus highlight in paintButton is not left behind after
// the mouse is used.
ProjectNameButton::ProjectNameButton() : juce::Button("Recent projects") {
  setMouseCursor(juce::MouseCursor::PointingHandCursor);
  setMouseClickGrabsKeyboardFocus(false);
}

void ProjectNameButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  if (highlighted || down || hasKeyboardFocus(false)) {
    g.setColour(tr(0xff303744).withAlpha(down ? 0.8f : 0.45f));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 4.0f);
  }
  g.setColour(tr(0xfff3f1ea).withAlpha(isEnabled() ? 1.0f : 0.5f));
  const auto font = boldFont(18.0f);
  g.setFont(font);
  const juce::Rectangle<int> area(4, 0, std::max(getWidth() - 8, 0), std::max(getHeight(), 0));
  const auto text = getButtonText();
  if (!text.endsWithChar('*')) {
    g.drawText(text, area, juce::Justification::centredLeft, true);
    return;
  }
  const auto name = text.dropLastCharacters(1).trimEnd();
  const int wanted = (int)std::ceil(font.getStringWidthFloat(name)) + 5;
  // Holds back 12 pixels for the star before the name gets its width. In a 200-pixel button the
  // area is 192, so a long name is cut at 180 and the star starts at 184; a name 100 wide asks for
  // 105 and the star follows at 109. In a very narrow button the name shrinks to nothing first.
  const int nameWidth = std::max(0, std::min({wanted, area.getWidth(), area.getWidth() - 12}));
  g.drawText(name, area.withWidth(nameWidth), juce::Justification::centredLeft, true);
  g.drawText(
      "*",
      juce::Rectangle<int>(area.getX() + nameWidth, 0, std::min(12, area.getWidth() - nameWidth), area.getHeight()),
      juce::Justification::centredLeft, false);
}

void SamplerActionButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const auto appearance = currentAppearance();
  // Retro and Studio impose their own corner radius; other appearances use the one passed in.
  const auto corner = [appearance](float n) {
    return appearance == Appearance::Retro ? 1.0f : appearance == Appearance::Studio ? 3.0f : n;
  };
  const float enabledAlpha = isEnabled() ? 1.0f : 0.4f;
  const auto bounds = getLocalBounds().toFloat();
  juce::Colour content;
  // Emphasis is tested first, so it also replaces the special Retro fills of kinds 1 and 2.
  if (emphasised) {
    const auto accent = tr(0xff71dc9c);
    g.setColour(accent.withAlpha(0.09f));
    g.fillRoundedRectangle(bounds, corner(7.0f));
    auto inner = bounds.reduced(1.5f);
    inner.setSize(std::max(0.0f, inner.getWidth()), std::max(0.0f, inner.getHeight()));
    g.setColour(accent.withAlpha(down ? 0.25f : highlighted ? 0.2f : 0.13f));
    g.fillRoundedRectangle(inner, corner(5.0f));
    g.setColour(accent.withAlpha(isEnabled() ? 0.75f : 0.3f));
    g.drawRoundedRectangle(inner, corner(5.0f), 1.0f);
    content = accent.withMultipliedAlpha(enabledAlpha);
  } else if (appearance == Appearance::Retro && (kind == 1 || kind == 2)) {
    // These two fills are used as written, without tr, and do not depend on the toggle state.
    background(*this, g, juce::Colour(kind == 1 ? 0xff7bc9d4 : 0xffc5a0df), highlighted, down);
    content = tr(0xff111319).withMultipliedAlpha(enabledAlpha);
  } else {
    background(*this, g, buttonColour(*this), highlighted, down);
    content = buttonTextColour(*this, highlighted);
  }
  g.setColour(content);
  g.setFont(boldFont(12.0f));
  // Below 100 pixels this kind gives up its icon so that the text gets the full width less 6
  // pixels a side.
  if (kind == 3 && getWidth() < 100) {
    g.drawFittedText(getButtonText(), juce::Rectangle<int>(6, 0, std::max(getWidth() - 12, 0), getHeight()),
                     juce::Justification::centred, 1);
    return;
  }
  // A 120-pixel button gives the icon strip 10 to 28, a 6-pixel gap, and the text 34 to 110.
  juce::Rectangle<int> area(10, 0, std::max(getWidth() - 20, 0), getHeight());
  const auto strip = area.removeFromLeft(std::min(area.getWidth(), 18));
  area.removeFromLeft(std::min(area.getWidth(), 6));
  juce::Path path;
  switch (kind) {
  case 0:
    line(path, {{2, 6}, {9, 6}, {12, 9}, {22, 9}, {20, 20}, {2, 20}}, true);
    line(path, {{2, 12}, {21, 12}});
    break;
  case 1:
    line(path, {{2.5f, 3}, {2.5f, 21}});
    line(path, {{2.5f, 3}, {5.5f, 3}});
    line(path, {{2.5f, 21}, {5.5f, 21}});
    line(path, {{9, 9}, {9, 15}});
    line(path, {{13, 3}, {13, 21}});
    line(path, {{17, 7}, {17, 17}});
    line(path, {{21, 10}, {21, 14}});
    break;
  case 2:
    line(path, {{3, 12}, {9, 12}});
    line(path, {{9, 4}, {9, 20}});
    line(path, {{9, 4}, {20, 4}});
    line(path, {{9, 12}, {20, 12}});
    line(path, {{9, 20}, {20, 20}});
    break;
  // Kind 3 is drawn here, as is any number without a case of its own.
  default:
    path.addEllipse(3, 5, 18, 18);
    line(path, {{12, 5}, {12, 1}});
    line(path, {{8, 1}, {16, 1}});
    line(path, {{12, 14}, {16, 9}});
    break;
  }
  // Two thirds of the 24-unit box is 16 pixels, so taking 8 from the strip's centre centres the
  // icon.
  const auto place = juce::AffineTransform::scale(2.0f / 3.0f)
                         .translated((float)strip.getCentreX() - 8.0f, (float)strip.getCentreY() - 8.0f);
  g.strokePath(path, roundStroke(1.6f), place);
  g.drawFittedText(getButtonText(), area, juce::Justification::centred, 1);
}

WarmClipperSwitch::WarmClipperSwitch() : juce::ToggleButton("Warm") {
  setTitle("Warm master clipper");
  setDescription("Warm soft clipping on the master output");
  setTooltip("Warm master soft clipper: analog-style saturation with a 0 dBFS sample ceiling.");
  setWantsKeyboardFocus(true);
  setMouseClickGrabsKeyboardFocus(false);
}

void WarmClipperSwitch::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const bool on = getToggleState();
  const float a = isEnabled() ? 1.0f : 0.4f;
  // Passes the palette colour through the appearance and dims it when disabled, so parts drawn
  // with c fade together.
  const auto c = [a](juce::uint32 argb) { return tr(argb).withMultipliedAlpha(a); };
  const float x0 = 1.0f, y0 = 1.0f;
  const float w = std::max(0.0f, (float)getWidth() - 2.0f), h = std::max(0.0f, (float)getHeight() - 2.0f);
  const juce::Rectangle<float> r(x0, y0, w, h);
  // Vertical positions of the well, plate, lamp and text are fixed offsets from this centre line.
  // Extra height only enlarges the outer frame, and extra width goes to the text.
  const float cy = y0 + h / 2.0f;

  g.setGradientFill(
      juce::ColourGradient(c(highlighted ? 0xff3b3d40 : 0xff303236), 0.0f, y0, c(0xff181a1e), 0.0f, y0 + h, false));
  g.fillRoundedRectangle(r, 5.0f);
  g.setColour(c(0xff090b0d));
  g.drawRoundedRectangle(r, 5.0f, 1.0f);
  g.setColour(c(on ? 0xff7c6140 : 0xff51565c));
  g.drawRoundedRectangle(x0 + 1.0f, y0 + 1.0f, w - 2.0f, h - 2.0f, 4.0f, 0.7f);
  g.setColour(c(0xff85878a).withMultipliedAlpha(0.28f));
  g.drawHorizontalLine((int)(y0 + 2.0f), x0 + 6.0f, x0 + w - 6.0f);

  const juce::Rectangle<float> well(x0 + 6.0f, cy - 11.0f, 24.0f, 22.0f);
  g.setColour(c(0xff08090b));
  g.fillRoundedRectangle(well, 3.0f);
  g.setColour(c(0xff626366));
  g.drawRoundedRectangle(well, 3.0f, 0.6f);

  const auto plate = juce::Rectangle<float>(x0 + 8.0f, cy - 9.0f, 20.0f, 18.0f).translated(0.0f, down ? 0.5f : 0.0f);
  // The gradient turns over with the state: lighter at the bottom when on, lighter at the top when
  // off. The highlight line below follows the lighter edge, which makes the plate look tilted.
  g.setGradientFill(juce::ColourGradient(c(on ? 0xff282b2f : 0xff62676c), 0.0f, plate.getY(),
                                         c(on ? 0xff62676c : 0xff24272b), 0.0f, plate.getBottom(), false));
  g.fillRoundedRectangle(plate, 1.8f);
  const float highlightY = on ? plate.getBottom() - 1.0f : plate.getY() + 1.0f;
  g.setColour(c(0xffa3a6a9).withMultipliedAlpha(down ? 0.25f : 0.5f));
  g.drawLine(plate.getX() + 2.0f, highlightY, plate.getX() + 18.0f, highlightY, 0.8f);
  // On shows a short bar near the bottom of the plate, off a small ring near the top, so the state
  // can be told without colour.
  if (on) {
    g.setColour(c(0xffffdaa1));
    g.drawLine(plate.getX() + 10.0f, plate.getBottom() - 7.0f, plate.getX() + 10.0f, plate.getBottom() - 3.0f, 1.2f);
  } else {
    g.setColour(c(0xffc4c7c9));
    g.drawEllipse(plate.getX() + 8.0f, plate.getY() + 2.0f, 4.0f, 4.0f, 0.9f);
  }

  // The lamp hangs from the right edge. For a 110-pixel switch w is 108 and lx is 97.5.
  const float lx = x0 + w - 11.5f, ly = cy - 2.5f;
  const auto amber = c(0xffffb65b);
  if (on) {
    // The radial glow and its 13-pixel ellipse share the lamp's centre and a radius of 6.5, so the
    // glow reaches zero alpha just at the ellipse's edge.
    g.setGradientFill(juce::ColourGradient(amber.withMultipliedAlpha(0.3f), lx + 2.5f, ly + 2.5f, amber.withAlpha(0.0f),
                                           lx + 2.5f + 6.5f, ly + 2.5f, true));
    g.fillEllipse(lx - 4.0f, ly - 4.0f, 13.0f, 13.0f);
  }
  g.setColour(c(0xff060708));
  g.fillEllipse(lx - 1.0f, ly - 1.0f, 7.0f, 7.0f);
  g.setGradientFill(juce::ColourGradient(c(on ? 0xffffdc95 : 0xff55432c), lx, ly, c(on ? 0xffcf761d : 0xff241e17),
                                         lx + 5.0f, ly + 5.0f, false));
  g.fillEllipse(lx, ly, 5.0f, 5.0f);

  const float tx = x0 + 37.0f;
  // Works out so that the text box ends 3 pixels left of the lamp: at lx = 97.5 it starts at 38
  // and is 56.5 wide, ending at 94.5.
  const float textWidth = std::max(0.0f, lx - (x0 + 30.0f) - 10.0f);
  g.setColour(c(on ? 0xffffd9a4 : 0xffd1d3d4));
  g.setFont(juce::Font(11.5f, juce::Font::bold));
  g.drawText("Warm", juce::Rectangle<float>(tx, cy - 11.0f, textWidth, 14.0f), juce::Justification::centredLeft, true);
  g.setColour(c(on ? 0xffcfad7d : 0xff92989f));
  g.setFont(juce::Font(7.0f, juce::Font::bold));
  g.drawText("SOFT CLIP", juce::Rectangle<float>(tx, cy + 2.0f, textWidth, 10.0f), juce::Justification::centredLeft,
             true);
  if (hasKeyboardFocus(false)) {
    // Uses tr rather than c, so the focus ring is not dimmed.
    g.setColour(tr(0xfff3dfb8));
    g.drawRoundedRectangle(r, 5.0f, 1.7f);
  }
}

} // namespace sorvane::ui
