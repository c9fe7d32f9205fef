/*
 * Draws a toggle button as a rounded badge in one of two variants, the high one adding a halo, a
 * light sweep, a star and drifting sparkles. Time enters only through advanceAnimation, which
 * stores the caller's clock and eases the hover state, then requests a repaint if something may
 * have changed. paintButton reads those stored values and changes none of them, so motion depends
 * on advanceAnimation being called repeatedly with a millisecond clock.
 */
#include "sampler/view/StemQualityBadge.h"

#include "app/ui/AdaptedColour.h"

#include <algorithm>
#include <cmath>

namespace sorvane::sampler_view_controls {

namespace {

// Every entry has already passed through the theme adaptation, including `white`, so it need not
// be pure white when painted.
struct BadgeColours {
  juce::Colour accent, secondary, fillStart, fillMiddle, fillEnd, white;
};

BadgeColours coloursOf(StemQualityBadge::Variant variant) {
  const bool high = variant == StemQualityBadge::high;
  const auto adapt = [](juce::uint32 argb) { return ui::adaptColourToTheme(juce::Colour(argb)); };
  return {adapt(high ? 0xffc4a2ff : 0xfff0a83a), adapt(high ? 0xff75d9f3 : 0xffffcf75),
          adapt(high ? 0xff654b85 : 0xff725027), adapt(high ? 0xff3b3555 : 0xff4d351f),
          adapt(high ? 0xff29475e : 0xff35291d), adapt(0xffffffff)};
}

// A four-pointed star: points at `outer` on the axes, `inner` on the
// diagonals.
juce::Path star(juce::Point<float> centre, float outer, float inner) {
  juce::Path path;
  // Even steps land on the axes and odd ones on the diagonals, clockwise from the top: i = 2 gives
  // an angle of pi/2, the right-hand point.
  for (int i = 0; i < 8; ++i) {
    const float angle = juce::MathConstants<float>::pi * static_cast<float>(i) / 4.0f;
    const float radius = i % 2 == 0 ? outer : inner;
    const juce::Point<float> point(centre.x + radius * std::sin(angle), centre.y - radius * std::cos(angle));
    if (i == 0)
      path.startNewSubPath(point);
    else
      path.lineTo(point);
  }
  path.closeSubPath();
  return path;
}

juce::ColourGradient diagonal(juce::Colour from, juce::Colour to, juce::Rectangle<float> box) {
  return juce::ColourGradient(from, box.getTopLeft(), to, box.getBottomRight(), false);
}

} // namespace

StemQualityBadge::StemQualityBadge(Variant kind) : juce::Button(kind == high ? "High" : "Normal"), variant(kind) {}

// The inset leaves a margin inside the component for the halo, which grows up to 7.8 px, and for
// sparkles that drift past the edges. The clamps keep tiny components from giving negative sizes:
// a high badge 15 px wide gets width 0, not -5.
juce::Rectangle<float> StemQualityBadge::badgeBox() const {
  const float insetX = variant == high ? 10.0f : 6.0f;
  const auto bounds = getLocalBounds().toFloat();
  return {bounds.getX() + insetX, bounds.getY() + 12.0f, std::max(0.0f, bounds.getWidth() - 2.0f * insetX),
          std::max(0.0f, bounds.getHeight() - 24.0f)};
}

void StemQualityBadge::advanceAnimation(double nowMs) {
  // A lastTick of 0.0 means no tick yet. The clamp turns a backward clock into zero elapsed time,
  // and a long gap into one bounded step.
  const double elapsed = lastTick == 0.0 ? firstTickMs : std::clamp(nowMs - lastTick, 0.0, longestTickMs);
  animationTime = lastTick = nowMs;
  const bool over = mouseIsOver ? mouseIsOver() : isMouseOver(true);
  const bool nowHovered = isEnabled() && over;
  // Only the moment of entry restarts the sweep; on leaving it stays where it is while the glow
  // fades.
  if (nowHovered && !hovered)
    sweep = 0.0f;
  hovered = nowHovered;
  const float target = hovered ? 1.0f : 0.0f;
  const float before = hoverGlow;
  // Exponential easing with a 90 ms time constant, independent of tick rate: two 8 ms ticks close
  // the same share of the gap as one of 16 ms, about 16%.
  hoverGlow += (target - hoverGlow) * static_cast<float>(1.0 - std::exp(-elapsed / 90.0));
  // Without this snap the glow would keep creeping towards its target, and an idle badge would go
  // on repainting.
  if (std::abs(target - hoverGlow) < 0.005f)
    hoverGlow = target;
  if (hovered)
    sweep = std::min(1.0f, sweep + static_cast<float>(elapsed / 750.0));
  if (getToggleState() || hovered || hoverGlow != before)
    repaint();
}

void StemQualityBadge::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const bool on = getToggleState();
  const bool isHigh = variant == high;
  const float e = isEnabled() ? 1.0f : 0.55f;
  const float h = hoverGlow;
  const float p = static_cast<float>(std::sin(animationTime * juce::MathConstants<double>::twoPi / 2600.0) * 0.5 + 0.5);
  const auto colours = coloursOf(variant);
  const auto box = badgeBox();
  constexpr float corner = 14.0f;

  if (!on) {
    const float alpha = down ? 0.13f : isHigh ? 0.045f + 0.075f * h : highlighted ? 0.1f : 0.045f;
    g.setColour(colours.accent.withAlpha(e * alpha));
    g.fillRoundedRectangle(box, corner);
  } else {
    if (isHigh) {
      // Rings go from largest to smallest and overlap, so the glow builds up towards the badge.
      // Before pulse and fade, alpha rises from 0.0155 at k = 12 to 0.054 at k = 1.
      for (int k = 12; k >= 1; --k) {
        const float grow = 0.65f * static_cast<float>(k);
        const float alpha = (0.012f + 0.0035f * static_cast<float>(13 - k)) * (0.85f + 0.3f * p) * e;
        const auto ring = box.expanded(grow);
        g.setGradientFill(diagonal(colours.accent.withAlpha(alpha), colours.secondary.withAlpha(alpha), box));
        g.fillRoundedRectangle(ring, corner + grow);
      }
    }
    auto fill = diagonal(colours.fillStart.withMultipliedAlpha(e), colours.fillEnd.withMultipliedAlpha(e), box);
    fill.addColour(0.55, colours.fillMiddle.withMultipliedAlpha(e));
    g.setGradientFill(fill);
    g.fillRoundedRectangle(box, corner);
  }

  if (isHigh && h > 0.0f && !box.isEmpty()) {
    juce::Graphics::ScopedSaveState saved(g);
    juce::Path outline;
    outline.addRoundedRectangle(box, corner);
    g.reduceClipRegion(outline);
    const float s = sweep;
    // Smoothstep easing carries the band's centre from 28 px left of the box to 28 px right of it;
    // s = 0.5 puts it exactly mid-box.
    const float x = box.getX() - 28.0f + s * s * (3.0f - 2.0f * s) * (box.getWidth() + 56.0f);
    const auto clear = colours.white.withAlpha(0.0f);
    juce::ColourGradient band(clear, x - 30.0f, box.getBottom(), clear, x + 30.0f, box.getY(), false);
    band.addColour(0.3, colours.secondary.withAlpha(0.12f * h * e));
    band.addColour(0.5, colours.white.withAlpha(0.28f * h * e));
    band.addColour(0.7, colours.accent.withAlpha(0.12f * h * e));
    g.setGradientFill(band);
    g.fillRect(box);
  }

  if (!on) {
    const float alpha = isHigh ? 0.27f + 0.33f * h : highlighted ? 0.6f : 0.27f;
    g.setColour(colours.accent.withAlpha(e * alpha));
    g.drawRoundedRectangle(box, corner, 1.0f);
  } else {
    g.setGradientFill(juce::ColourGradient(colours.white.withAlpha(0.1f * e), box.getX(), box.getY(),
                                           colours.white.withAlpha(0.0f), box.getX(), box.getBottom(), false));
    g.fillRoundedRectangle(box, corner);
    g.setGradientFill(diagonal(colours.accent.withAlpha(0.85f * e), colours.secondary.withAlpha(0.55f * e), box));
    g.drawRoundedRectangle(box, corner, 1.0f);
  }

  auto textArea = box;
  if (isHigh) {
    g.setColour(colours.accent.withAlpha(e * (on ? 0.8f + 0.2f * p : 0.7f)));
    g.fillPath(star({box.getX() + 19.0f, box.getCentreY()}, 7.0f, 1.8f));
    textArea.removeFromLeft(std::min(box.getWidth(), 22.0f));
  }

  g.setColour(ui::adaptColourToTheme(juce::Colour(on ? 0xfff3f1ea : 0xffaeb4c0)).withAlpha(e));
  g.setFont(juce::Font(12.0f, juce::Font::bold));
  g.drawText(getButtonText(), textArea, juce::Justification::centred, true);

  if (isHigh && on) {
    for (int j = 0; j < 7; ++j) {
      // Sparkles are spaced a seventh of a 1700 ms cycle apart. All positions derive from j and
      // the clock, so no per-sparkle state is kept.
      const double phase = static_cast<double>(j) / 7.0 + animationTime / 1700.0;
      const auto f = static_cast<float>(phase - std::floor(phase));
      // Zero at both ends of the cycle, which hides the jump when f wraps from 1 to 0.
      const float k = std::sin(juce::MathConstants<float>::pi * f);
      const float x = std::sin(2.4f * static_cast<float>(j)) * 6.0f * f +
                      static_cast<float>((37 * j) % 83) / 83.0f * (box.getWidth() - 18.0f) + box.getX() + 9.0f;
      const float y = j % 3 == 1 ? box.getBottom() - 2.0f + 10.0f * f : box.getY() + 2.0f - 11.0f * f;
      const auto colour = (j % 2 == 1 ? colours.secondary : colours.accent).interpolatedWith(colours.white, 0.55f);
      const float size = (1.0f + 1.2f * k) * (j % 2 == 1 ? 0.7f : 1.0f);
      g.setColour(colour.withAlpha(0.12f * k * e));
      g.fillEllipse(x - 2.0f * size, y - 2.0f * size, 4.0f * size, 4.0f * size);
      g.setColour(colour.withAlpha(0.9f * k * e));
      g.fillPath(star({x, y}, size, 0.28f * size));
    }
  }

  if (hasKeyboardFocus(false)) {
    g.setColour(ui::adaptColourToTheme(juce::Colour(0xfff3f1ea)).withAlpha(0.85f * e));
    // Centred on the text area, so it stays under the label when the star has shifted that to the
    // right.
    g.fillRoundedRectangle(textArea.getCentreX() - 9.0f, box.getBottom() - 4.0f - 1.5f, 18.0f, 1.5f, 0.75f);
  }
}

} // namespace sorvane::sampler_view_controls
