/*
 * Draws the faces and icons of pads, works out pad colours, and paints the backdrop behind them.
 * `drawPadFace` picks one of three face painters from the current appearance, and each builds its
 * picture from back to front, so the order of the drawing calls matters. `drawPadIcon` is
 * separate: it fits a square into the given area and draws through an `IconPen`, whose coordinates
 * are fractions of that square. The appearance is read while drawing rather than passed in, so a
 * kept picture of a face goes stale when the appearance changes. No state is kept between calls.
 */
#include "app/ui/PadFaces.h"

#include "app/ui/AppearanceState.h"

#include <algorithm>

namespace sorvane::ui {
namespace {

// Takes a colour as written in the design and returns its counterpart in the appearance current at
// the time of the call. Calling it while painting, rather than storing the result, lets the faces
// follow a change of appearance.
juce::Colour tr(juce::uint32 design) {
  return currentAppearanceColour(juce::Colour(design));
}

// These two bypass `tr`, so highlights and shadows stay white and black in whichever appearance
// uses them.
const juce::Colour white = juce::Colours::white;
const juce::Colour black = juce::Colours::black;

// Strokes and fills in fractions of the icon square.
struct IconPen {
  // The pen holds the graphics context by reference and sets no colour itself, so it must not
  // outlive the paint call, and its shapes take whatever colour was set last.
  juce::Graphics& g;
  // `x` and `y` are the square's top-left corner in pixels, `s` is its side and `t` is the default
  // stroke width, also in pixels.
  float x, y, s, t;

  // With `x` = 10 and `s` = 20, the fraction 0.5 lands at pixel 20.
  juce::Point<float> at(float fx, float fy) const { return {x + fx * s, y + fy * s}; }

  // A width of zero selects the default `t`; any positive width is in pixels, not a fraction.
  void line(float x1, float y1, float x2, float y2, float width = 0.0f) const {
    juce::Path path;
    path.startNewSubPath(at(x1, y1));
    path.lineTo(at(x2, y2));
    stroke(path, width);
  }
  // Butt caps end a stroke exactly at its last point, so lines do not grow past the coordinates
  // given. `curved` changes only the joints between segments, not the segments themselves.
  void stroke(const juce::Path& path, float width = 0.0f, bool curved = false) const {
    g.strokePath(path, juce::PathStrokeType(width > 0.0f ? width : t,
                                            curved ? juce::PathStrokeType::curved : juce::PathStrokeType::mitered,
                                            juce::PathStrokeType::butt));
  }
  juce::Rectangle<float> box(float fx, float fy, float fw, float fh) const {
    return {x + fx * s, y + fy * s, fw * s, fh * s};
  }
  // The first two fractions are the top-left corner of the enclosing box, not the centre. The
  // stroke is centred on the ellipse, so half its width falls outside that box.
  void ellipse(float fx, float fy, float fw, float fh, float width = 0.0f) const {
    g.drawEllipse(box(fx, fy, fw, fh), width > 0.0f ? width : t);
  }
  void rounded(float fx, float fy, float fw, float fh, float corner) const {
    g.drawRoundedRectangle(box(fx, fy, fw, fh), corner * s, t);
  }
  // Also placed by its corner: a dot at 0.14 with diameter 0.17 is centred at 0.225.
  void dot(float fx, float fy, float diameter) const { g.fillEllipse(box(fx, fy, diameter, diameter)); }
  // Joins the points with straight segments. `curved` rounds the corners where they meet, and
  // `closed` adds the segment from the last point back to the first, with a proper joint there.
  void path(std::initializer_list<juce::Point<float>> points, bool closed, bool curved) const {
    juce::Path shape;
    bool first = true;
    for (const auto& point : points) {
      if (first)
        shape.startNewSubPath(at(point.x, point.y));
      else
        shape.lineTo(at(point.x, point.y));
      first = false;
    }
    if (closed)
      shape.closeSubPath();
    stroke(shape, 0.0f, curved);
  }
};

// Snare and tom share this body; the sticks are what tells them apart at pad size.
void drawDrum(const IconPen& pen, bool sticks) {
  pen.rounded(0.12f, 0.29f, 0.76f, 0.43f, 0.1f);
  pen.line(0.14f, 0.43f, 0.86f, 0.43f);
  pen.line(0.3f, 0.46f, 0.3f, 0.68f);
  pen.line(0.7f, 0.46f, 0.7f, 0.68f);
  if (sticks) {
    pen.line(0.17f, 0.18f, 0.61f, 0.31f);
    pen.line(0.46f, 0.27f, 0.85f, 0.12f);
  }
}

// The hi-hat is the cymbal on its stand plus one flat line below it for the second plate.
void drawCymbal(const IconPen& pen, bool lowerHat) {
  pen.ellipse(0.1f, 0.3f, 0.8f, 0.2f);
  pen.line(0.5f, 0.16f, 0.5f, 0.87f);
  pen.line(0.5f, 0.87f, 0.27f, 0.95f);
  pen.line(0.5f, 0.87f, 0.73f, 0.95f);
  if (lowerHat)
    pen.line(0.14f, 0.58f, 0.86f, 0.58f);
}

} // namespace

// Only the low eight bits of the index are looked up, so 256 reads as 0 and -1 as 255. The
// fallback is used when the lookup yields no colour. The result is not translated for the
// appearance; the face painters do their own adjusting.
juce::Colour padColour(int colourIndex, juce::Colour fallback) {
  if (auto argb = domain::padColourArgb(static_cast<std::uint8_t>(colourIndex & 0xff)))
    return juce::Colour(*argb);
  return fallback;
}

juce::Colour padIdentityChoiceColour(domain::PackedPadAppearance packed) {
  return juce::Colour(domain::padIdentityChoiceColourArgb(packed));
}

juce::Colour retonedPadColour(juce::Colour colour) {
  const float saturation = colour.getSaturation();
  // Near-greys are returned as they are; the added 0.12 would otherwise give them a visible tint.
  if (saturation < 0.12f)
    return colour;
  return colour.withSaturation(std::min(saturation * 1.35f + 0.12f, 0.85f));
}

void drawPadIcon(juce::Graphics& g, int icon, juce::Rectangle<float> area, juce::Colour colour) {
  // An icon of 0 or below, or past the count, draws nothing, so callers can pass "no icon" without
  // a check.
  if (icon < 1 || icon > domain::padIconCount)
    return;
  // The shorter side sets the size and the icon is centred on the longer one: an area of 40 by 20
  // gives a square of 20, inset 10 from the left.
  const float s = std::min(area.getWidth(), area.getHeight());
  if (s <= 0.0f)
    return;
  const auto centre = area.getCentre();
  // The stroke is 7.5 percent of the square but at least 1.1 pixels, so icons under about 15
  // pixels keep visible lines. At 20 pixels it is 1.5.
  const IconPen pen{g, centre.x - s / 2.0f, centre.y - s / 2.0f, s, std::max(0.075f * s, 1.1f)};
  // Set once for the whole icon: strokes, dots and the directly filled rectangles below all rely
  // on it.
  g.setColour(colour);
  using P = juce::Point<float>;

  // The case numbers are the values callers pass, so renumbering them changes which icon a pad
  // shows. A number within the count but without a case draws nothing.
  switch (icon) {
  case 1: // Kick
    pen.ellipse(0.13f, 0.13f, 0.74f, 0.74f);
    pen.ellipse(0.3f, 0.3f, 0.4f, 0.4f, 0.8f * pen.t);
    pen.line(0.18f, 0.78f, 0.09f, 0.94f);
    pen.line(0.82f, 0.78f, 0.91f, 0.94f);
    break;
  case 2: // Snare
    drawDrum(pen, true);
    break;
  case 3: // Hi-hat
    drawCymbal(pen, true);
    break;
  case 4: // Cymbal
    drawCymbal(pen, false);
    break;
  case 5: // Tom
    drawDrum(pen, false);
    break;
  case 6: // Clap
    pen.line(0.16f, 0.72f, 0.37f, 0.35f);
    pen.line(0.29f, 0.79f, 0.5f, 0.32f);
    pen.line(0.43f, 0.84f, 0.64f, 0.4f);
    pen.line(0.59f, 0.86f, 0.79f, 0.58f);
    pen.line(0.6f, 0.21f, 0.63f, 0.08f);
    pen.line(0.77f, 0.29f, 0.89f, 0.19f);
    pen.line(0.84f, 0.44f, 0.97f, 0.43f);
    break;
  case 7: // Percussion
    pen.ellipse(0.17f, 0.1f, 0.66f, 0.51f);
    pen.line(0.41f, 0.62f, 0.35f, 0.93f);
    pen.line(0.59f, 0.62f, 0.65f, 0.93f);
    pen.line(0.35f, 0.93f, 0.65f, 0.93f);
    break;
  case 8: { // Sample
    // The three arrays run in step, one entry per bar. Each top and bottom add up to 1, which
    // keeps the bars centred on the middle line.
    const float xs[] = {0.1f, 0.28f, 0.46f, 0.64f, 0.82f};
    const float tops[] = {0.43f, 0.25f, 0.08f, 0.33f, 0.19f};
    const float bottoms[] = {0.57f, 0.75f, 0.92f, 0.67f, 0.81f};
    for (int i = 0; i < 5; ++i)
      pen.line(xs[i], tops[i], xs[i], bottoms[i]);
    break;
  }
  case 9: { // Vox
    pen.rounded(0.35f, 0.08f, 0.3f, 0.49f, 0.15f);
    juce::Path cradle;
    cradle.startNewSubPath(pen.at(0.22f, 0.4f));
    // The curve does not reach its control points: its lowest point is 0.25 * 0.4 + 0.75 * 0.83 =
    // 0.7225, which is why the stem below starts at 0.73.
    cradle.cubicTo(pen.at(0.22f, 0.83f), pen.at(0.78f, 0.83f), pen.at(0.78f, 0.4f));
    pen.stroke(cradle);
    pen.line(0.5f, 0.73f, 0.5f, 0.91f);
    pen.line(0.32f, 0.91f, 0.68f, 0.91f);
    break;
  }
  case 10: { // Bass
    juce::Path clef;
    clef.startNewSubPath(pen.at(0.2f, 0.36f));
    clef.cubicTo(pen.at(0.12f, 0.08f), pen.at(0.65f, 0.05f), pen.at(0.64f, 0.37f));
    clef.cubicTo(pen.at(0.63f, 0.62f), pen.at(0.43f, 0.78f), pen.at(0.21f, 0.89f));
    pen.stroke(clef);
    pen.dot(0.14f, 0.27f, 0.17f);
    pen.dot(0.78f, 0.23f, 0.12f);
    pen.dot(0.78f, 0.48f, 0.12f);
    break;
  }
  case 11: // Keys
    pen.rounded(0.08f, 0.2f, 0.84f, 0.62f, 0.06f);
    pen.line(0.36f, 0.24f, 0.36f, 0.8f);
    pen.line(0.64f, 0.24f, 0.64f, 0.8f);
    // The filled keys are centred on the dividers: 0.29 plus half of 0.14 is 0.36.
    g.fillRect(pen.box(0.29f, 0.22f, 0.14f, 0.34f));
    g.fillRect(pen.box(0.57f, 0.22f, 0.14f, 0.34f));
    break;
  case 12: { // Guitar
    juce::Path body;
    body.startNewSubPath(pen.at(0.57f, 0.4f));
    body.cubicTo(pen.at(0.42f, 0.28f), pen.at(0.29f, 0.4f), pen.at(0.31f, 0.53f));
    body.cubicTo(pen.at(0.06f, 0.56f), pen.at(0.06f, 0.8f), pen.at(0.22f, 0.88f));
    body.cubicTo(pen.at(0.41f, 0.98f), pen.at(0.58f, 0.83f), pen.at(0.53f, 0.68f));
    body.cubicTo(pen.at(0.7f, 0.66f), pen.at(0.73f, 0.53f), pen.at(0.61f, 0.44f));
    // The outline is left open at the neck. The 0.0f keeps the default width and is there only to
    // reach the `curved` argument.
    pen.stroke(body, 0.0f, true);
    pen.line(0.48f, 0.55f, 0.82f, 0.14f);
    pen.line(0.57f, 0.61f, 0.91f, 0.2f);
    pen.line(0.82f, 0.14f, 0.91f, 0.2f);
    pen.dot(0.33f, 0.6f, 0.15f);
    break;
  }
  case 13: // Synth
    pen.path({P(0.08f, 0.71f), P(0.22f, 0.71f), P(0.22f, 0.26f), P(0.5f, 0.26f), P(0.5f, 0.71f), P(0.78f, 0.71f),
              P(0.78f, 0.26f), P(0.92f, 0.26f)},
             false, true);
    break;
  case 14: // FX
    pen.path({P(0.43f, 0.09f), P(0.54f, 0.39f), P(0.82f, 0.5f), P(0.54f, 0.61f), P(0.43f, 0.91f), P(0.32f, 0.61f),
              P(0.07f, 0.5f), P(0.32f, 0.39f)},
             true, true);
    pen.line(0.8f, 0.08f, 0.8f, 0.28f);
    pen.line(0.7f, 0.18f, 0.9f, 0.18f);
    break;
  default:
    break;
  }
}

namespace {

// Empty pads get a flat fill, pads with a sound a gradient with gloss and rim; the outline comes
// last for both.
void drawDarkFace(juce::Graphics& g, juce::Rectangle<float> r, juce::Colour c, const PadFaceFlags& f) {
  const auto accent = tr(0xfff0a83a);
  if (!f.hasSound) {
    auto fill = tr(0xff191d25);
    if (f.explicitColour)
      fill = fill.interpolatedWith(c, 0.18f);
    // Only the strongest state tints an empty pad: lit wins over the pointer, and the pointer over
    // emphasis.
    if (f.lit)
      fill = fill.interpolatedWith(accent, 0.18f);
    else if (f.mouseOver)
      fill = fill.brighter(0.05f);
    else if (f.emphasised)
      fill = fill.interpolatedWith(accent, 0.045f);
    g.setColour(fill);
    g.fillRoundedRectangle(r, 8.0f);
  } else {
    // `w` is added to all three gradient stops, so light and hover raise the pad's colour evenly.
    // The top-left stop goes from 0.32 at rest to 0.355 under the pointer and 0.40 when lit.
    const float w = f.lit ? 0.08f : f.mouseOver ? 0.035f : 0.0f;
    const auto d = tr(0xff1d212a);
    juce::ColourGradient body(d.interpolatedWith(c, w + 0.32f), r.getTopLeft(), d.interpolatedWith(c, w + 0.1f),
                              r.getBottomRight(), false);
    body.addColour(0.48, d.interpolatedWith(c, w + 0.19f));
    g.setGradientFill(body);
    g.fillRoundedRectangle(r, 8.0f);

    const auto gloss = r.reduced(1.0f);
    juce::ColourGradient shine(white.withAlpha(f.lit ? 0.07f : 0.065f), 0.0f, gloss.getY(), white.withAlpha(0.0f), 0.0f,
                               gloss.getBottom(), false);
    // The gloss fades out completely 42 percent of the way down, leaving the lower part of the pad
    // untouched.
    shine.addColour(0.42, white.withAlpha(0.0f));
    g.setGradientFill(shine);
    g.fillRoundedRectangle(gloss, 7.0f);

    const auto rim = r.reduced(1.5f);
    g.setGradientFill(
        juce::ColourGradient(white.withAlpha(0.1f), rim.getTopLeft(), c.withAlpha(0.03f), rim.getBottomRight(), false));
    g.drawRoundedRectangle(rim, 6.5f, 1.0f);
    if (f.selected) {
      g.setColour(accent.withAlpha(0.08f));
      g.fillRoundedRectangle(r, 8.0f);
    }
  }
  if (f.emphasised) {
    g.setColour(accent);
    // The inset is half the stroke width, 1.7 / 2 = 0.85, so the outline stays inside the bounds
    // and is not clipped. The other outlines follow the same rule.
    g.drawRoundedRectangle(r.reduced(0.85f), 8.0f, 1.7f);
  } else {
    if (f.hasSound || f.explicitColour)
      g.setColour(c.withAlpha(f.lit ? 0.85f : 0.28f));
    else
      g.setColour(tr(0xff303744).withAlpha(f.mouseOver ? 0.9f : 0.5f));
    g.drawRoundedRectangle(r.reduced(0.5f), 8.0f, 1.0f);
  }
}

void drawLightFace(juce::Graphics& g, juce::Rectangle<float> r, juce::Colour c, const PadFaceFlags& f) {
  const auto retoned = retonedPadColour(c);
  juce::Colour base;
  if (!f.hasSound)
    base = f.explicitColour ? tr(0xff1d212a).interpolatedWith(retoned, 0.2f) : tr(0xff1d212a);
  else
    base = retoned.interpolatedWith(white, 0.16f);
  // Lifts dark colours towards white until they are bright enough for this appearance. Each step
  // closes about 8 percent of the remaining gap: a grey of 0.2 goes to about 0.26, then 0.32. The
  // limit of 64 ensures that the loop ends.
  for (int step = 0; step < 64 && base.getPerceivedBrightness() < 0.65f; ++step)
    base = base.interpolatedWith(white, 0.08f);
  base = base.interpolatedWith(white, 0.14f);
  // Applied after the brightness floor, so light and hover still show on dark pad colours;
  // earlier, the loop could even the difference out.
  if (f.lit)
    base = base.brighter(0.12f);
  else if (f.mouseOver)
    base = base.brighter(0.04f);

  // This fill covers the whole pad and stays visible only where the body leaves it uncovered, as
  // the pad's edge.
  g.setColour(tr(0xff535863).darker(0.15f));
  g.fillRoundedRectangle(r, 7.0f);

  auto body = r.reduced(1.0f);
  // At rest the body stops 3 pixels above the bottom, which reads as a raised lip. A lit pad
  // covers 2 of them and looks pressed: at height 80 the body is 76 at rest and 78 lit.
  if (!f.lit)
    body.removeFromBottom(2.0f);
  g.setGradientFill(juce::ColourGradient(base.brighter(0.05f), 0.0f, body.getY(), base.darker(0.035f), 0.0f,
                                         body.getBottom(), false));
  g.fillRoundedRectangle(body, 6.0f);
  g.setColour(white.withAlpha(0.6f));
  g.drawRoundedRectangle(body.reduced(0.75f), 5.0f, 1.0f);

  if (f.hasSound || f.explicitColour) {
    g.setColour(retoned.darker(0.1f));
    g.fillRoundedRectangle(
        juce::Rectangle<float>(body.getX() + 6.0f, body.getY() + 3.0f, std::max(0.0f, body.getWidth() - 12.0f), 2.0f),
        1.0f);
  }
  if (!f.emphasised && !f.selected && !f.lit) {
    g.setColour(f.hasSound || f.explicitColour ? retoned.darker(0.35f) : tr(0xff535863));
    g.drawRoundedRectangle(r.reduced(0.5f), 7.0f, 1.0f);
  } else {
    // Selection alone changes the outline's colour but keeps it thin; emphasis or light also makes
    // it wide.
    const float width = f.emphasised || f.lit ? 2.2f : 1.0f;
    g.setColour(tr(0xfff0a83a));
    g.drawRoundedRectangle(r.reduced(width / 2.0f), 7.0f, width);
  }
}

// Serves both Retro and Studio. It reads the appearance again itself and treats anything but Retro
// as Studio, so it should be reached only through the switch in `drawPadFace`.
void drawPanelFace(juce::Graphics& g, juce::Rectangle<float> r, juce::Colour c, const PadFaceFlags& f) {
  const bool retro = currentAppearance() == Appearance::Retro;
  const float k = retro ? 1.0f : 5.0f;
  const auto& palette = appearancePalette(currentAppearance());
  const auto retoned = retonedPadColour(c);

  auto base = palette.surface().darker(0.12f);
  if (f.hasSound)
    base = base.interpolatedWith(retoned, f.lit ? 0.68f : 0.48f);
  else if (f.explicitColour)
    base = base.interpolatedWith(retoned, 0.22f);
  if (f.mouseOver)
    base = base.brighter(0.08f);

  g.setColour(black.withAlpha(0.8f));
  g.fillRoundedRectangle(r, k);

  // A lit body moves down into its black surround: at height 80 it spans 2 to 74 at rest and 3 to
  // 77 lit. The clamps below keep very small pads from getting negative sizes.
  const float top = r.getY() + (f.lit ? 3.0f : 2.0f);
  const float bottom = r.getBottom() - (f.lit ? 3.0f : 6.0f);
  const juce::Rectangle<float> body(r.getX() + 2.0f, top, std::max(0.0f, r.getWidth() - 4.0f),
                                    std::max(0.0f, bottom - top));
  g.setGradientFill(juce::ColourGradient(base.brighter(retro ? 0.06f : 0.12f), 0.0f, body.getY(),
                                         base.darker(retro ? 0.12f : 0.22f), 0.0f, body.getBottom(), false));
  g.fillRoundedRectangle(body, k);
  g.setColour(white.withAlpha(f.hasSound ? 0.18f : 0.08f));
  g.drawRoundedRectangle(juce::Rectangle<float>(body.getX() + 0.5f, body.getY() + 0.5f,
                                                std::max(0.0f, body.getWidth() - 1.0f),
                                                std::max(0.0f, body.getHeight() - 1.0f)),
                         k, 1.0f);
  g.setColour(black.withAlpha(0.28f));
  g.drawRoundedRectangle(body.reduced(2.0f), k, 1.0f);

  if (retro) {
    g.setColour(retoned.withAlpha(f.hasSound ? 0.12f : 0.04f));
    // A checkerboard of 15 one-pixel dots, 3 pixels apart, counted from the body's bottom-right
    // corner so it stays there at any pad size.
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 6; ++j)
        if ((i + j) % 2 == 0)
          g.fillRect(juce::Rectangle<float>(body.getRight() - 6.0f - 3.0f * (float)j,
                                            body.getBottom() - 5.0f - 3.0f * (float)i, 1.0f, 1.0f));
  } else {
    g.setColour(white.withAlpha(0.025f));
    // Faint lines every 4 pixels; a body 72 high gets 16 of them, and one too low for the first
    // gets none.
    for (float y = body.getY() + 6.0f; y < body.getBottom() - 3.0f; y += 4.0f)
      g.fillRect(juce::Rectangle<float>(body.getX() + 4.0f, y, std::max(0.0f, body.getWidth() - 8.0f), 1.0f));
  }

  // Emphasis and selection look the same here: both replace the pad's own colour with the accent
  // in the outline, the bar and the lamp.
  const bool marked = f.emphasised || f.selected;
  const auto mark = marked ? palette.accent() : retoned;
  const bool strong = f.lit || marked;
  const auto outline = (!f.hasSound && !f.explicitColour && !marked) ? palette.muted() : mark;
  const float width = strong ? 2.0f : 1.0f;
  g.setColour(outline.withAlpha(strong ? 1.0f : f.hasSound ? 0.7f : 0.45f));
  g.drawRoundedRectangle(r.reduced(width / 2.0f), k + 1.0f, width);

  if (f.hasSound || marked) {
    g.setColour(mark.withAlpha(f.lit ? 1.0f : 0.65f));
    // The bar is 30 percent of the pad's width, up to 30 pixels, a limit reached at width 100. At
    // rest it lies just below the body, on the black surround.
    g.fillRect(
        juce::Rectangle<float>(r.getX() + 7.0f, r.getBottom() - 6.0f, std::min(0.3f * r.getWidth(), 30.0f), 2.0f));
    g.setColour(black.withAlpha(0.55f));
    // A dark 6-pixel socket is drawn first and the 4-pixel lamp goes on top, one pixel in on each
    // side. The corner radii are half the sizes, giving circles in Studio, and zero for squares in
    // Retro.
    g.fillRoundedRectangle(juce::Rectangle<float>(r.getRight() - 12.0f, r.getY() + 7.0f, 6.0f, 6.0f),
                           retro ? 0.0f : 3.0f);
    g.setColour(mark.withAlpha(f.lit ? 1.0f : marked ? 0.85f : 0.35f));
    g.fillRoundedRectangle(juce::Rectangle<float>(r.getRight() - 11.0f, r.getY() + 8.0f, 4.0f, 4.0f),
                           retro ? 0.0f : 2.0f);
  }
}

} // namespace

void drawPadFace(juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour, const PadFaceFlags& flags) {
  switch (currentAppearance()) {
  case Appearance::Light:
    drawLightFace(g, bounds, colour, flags);
    break;
  case Appearance::Retro:
  case Appearance::Studio:
    drawPanelFace(g, bounds, colour, flags);
    break;
  // Any appearance without its own case gets the dark face.
  default:
    drawDarkFace(g, bounds, colour, flags);
    break;
  }
}

void paintWorkspaceBackdrop(juce::Graphics& g, juce::Rectangle<int> bounds) {
  const auto appearance = currentAppearance();
  // Other appearances have no backdrop here, so the caller must fill the background itself.
  if (appearance != Appearance::Retro && appearance != Appearance::Studio)
    return;
  const bool retro = appearance == Appearance::Retro;
  const auto& palette = appearancePalette(appearance);
  const auto area = bounds.toFloat();
  const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

  g.setGradientFill(juce::ColourGradient(palette.outline().withAlpha(0.55f), 0.0f, y,
                                         palette.surface().withAlpha(0.15f), 0.0f, y + 62.0f, false));
  g.fillRect(juce::Rectangle<float>(x, y, w, 62.0f));
  g.setColour(palette.muted().withAlpha(0.5f));
  g.fillRect(juce::Rectangle<float>(x, y + 62.0f, w, 1.0f));
  // Drawn after the grey rule because it overlaps it: the accent starts one pixel higher, at 61,
  // and covers the rule along its length.
  g.setColour(palette.accent());
  g.fillRect(retro ? juce::Rectangle<float>(x + 20.0f, y + 61.0f, 110.0f, 2.0f)
                   : juce::Rectangle<float>(x + 20.0f, y + 61.0f, 164.0f, 3.0f));
  if (retro) {
    const float alphas[] = {1.0f, 0.82f, 0.64f, 0.46f};
    for (int i = 0; i < 4; ++i) {
      g.setColour(palette.accent().withAlpha(alphas[i]));
      g.fillRect(juce::Rectangle<float>(x + 135.0f + 7.0f * (float)i, y + 61.0f, 4.0f, 2.0f));
    }
  }
  // The side rails start 80 pixels down and stop 20 above the bottom: at height 600 they run from
  // 80 to 580. At 100 or less nothing would be left to draw.
  if (h > 100.0f) {
    g.setColour(palette.muted().withAlpha(0.35f));
    g.fillRect(juce::Rectangle<float>(x + 5.0f, y + 80.0f, 3.0f, h - 100.0f));
    g.fillRect(juce::Rectangle<float>(x + w - 8.0f, y + 80.0f, 3.0f, h - 100.0f));
  }
}

} // namespace sorvane::ui
