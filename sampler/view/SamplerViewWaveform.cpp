/*
 * Draws the sampler's waveform panel and keeps the visible range behind it. setViewRange is where
 * zooming, the view buttons and playhead following meet: it clamps the range and has the peaks
 * rebuilt, one per pixel column. Painting then picks loading progress, the drop zone or the source
 * display, and the last maps frames to pixels through frameToX. Flag placement and the stem badges
 * share one geometry, so that flags keep clear of the badges.
 */
#include "sampler/view/SamplerView.h"

#include "app/ui/AdaptedColour.h"
#include "app/ui/AppearanceState.h"
#include "app/ui/PadFaces.h"
#include "app/ui/ThemeColours.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace sorvane::prototype {

namespace {

constexpr std::uint32_t panelFill = 0xff171b23, outline = 0xff303744, accent = 0xfff0a83a, clipped = 0xffec8585,
                        secondary = 0xffaeb4c0, primary = 0xfff3f1ea, rangeGreen = 0xff6fc89d, ink = 0xff111319;

// Adapts a fixed colour to the theme; appearance() below instead maps it through the current
// appearance, so the two are not interchangeable.
juce::Colour design(std::uint32_t argb) {
  return ui::adaptColourToTheme(juce::Colour(argb));
}
juce::Colour design(std::uint32_t argb, float alpha) {
  return design(argb).withAlpha(alpha);
}
juce::Colour appearance(std::uint32_t argb) {
  return ui::currentAppearanceColour(juce::Colour(argb));
}

juce::String secondsText(std::uint64_t frame, double rate, int decimals) {
  // An unknown rate of 0 gives zero seconds instead of a division by zero. Frame 66150 at 44100
  // with three decimals reads 1.500 s.
  return juce::String(rate > 0.0 ? static_cast<double>(frame) / rate : 0.0, decimals) + " s";
}

// The nine time labels: eight left-aligned after their mark, the last
// right-aligned at the panel's end.
void drawTimeLabel(juce::Graphics& g, juce::Rectangle<int> area, int i, int x, const juce::String& text) {
  // The row sits 21 pixels above the bottom. The last label spans right - 78 to right - 5, which
  // leaves the same 5 pixels that the others keep from their mark.
  const int y = area.getBottom() - 21;
  if (i < 8)
    g.drawText(text, x + 5, y, 73, 16, juce::Justification::centredLeft, false);
  else
    g.drawText(text, area.getRight() - 78, y, 73, 16, juce::Justification::centredRight, false);
}

// Draws the recessed screen behind the pitch display. The factor b scales the opacity of every
// layer, so a disabled control fades as a whole.
void drawPitchScreen(juce::Graphics& g, juce::Rectangle<int> area, float b) {
  // The box gives up 18 pixels on the left and 1 on the right, so a width of 19 or less leaves
  // nothing to draw.
  if (area.getWidth() <= 19 || area.getHeight() <= 0)
    return;
  const auto colour = [b](std::uint32_t argb, float alpha = 1.0f) {
    return appearance(argb).withMultipliedAlpha(alpha * b);
  };
  const juce::Rectangle<float> box(static_cast<float>(area.getX() + 18), static_cast<float>(area.getCentreY()) - 16.0f,
                                   static_cast<float>(area.getRight() - 1 - (area.getX() + 18)), 32.0f);
  g.setColour(juce::Colours::black.withAlpha(0.42f * b));
  g.fillRoundedRectangle(box.translated(0.0f, 1.0f), 7.0f);
  g.setGradientFill(juce::ColourGradient(colour(0xff111519), box.getX(), box.getY(), colour(0xff53545a), box.getX(),
                                         box.getBottom(), false));
  g.fillRoundedRectangle(box, 7.0f);
  const auto screen = box.reduced(2.0f).withHeight(28.0f);
  g.setGradientFill(juce::ColourGradient(colour(0xff3d0c12), screen.getX(), screen.getY(), colour(0xff1c070b),
                                         screen.getX(), screen.getBottom(), false));
  g.fillRoundedRectangle(screen, 5.0f);
  g.setColour(juce::Colours::black.withAlpha(0.6f * b));
  g.drawRoundedRectangle(screen, 5.0f, 0.8f);
  // Restores the clip region at the end of the function, so the glare's clip doesn't reach later
  // drawing.
  juce::Graphics::ScopedSaveState saved(g);
  juce::Path glareClip;
  glareClip.addRoundedRectangle(box.reduced(0.8f).withHeight(26.4f), 4.0f);
  g.reduceClipRegion(glareClip);
  g.setGradientFill(juce::ColourGradient(colour(0xffffaba0, 0.09f), screen.getX(), screen.getY(),
                                         colour(0xffffaba0, 0.01f), screen.getX(), screen.getY() + 14.0f, false));
  g.fillRect(screen.withHeight(12.88f));
}

// Adds the surface of the chosen appearance: Dark gets nothing, Retro and Studio get an outline,
// an inner shade and lines, and any other gets the outline alone.
void drawPanelTexture(juce::Graphics& g, juce::Rectangle<int> area) {
  const auto look = ui::currentAppearance();
  if (look == ui::Appearance::Dark)
    return;
  const auto panel = area.toFloat();
  g.setColour(appearance(0xff535863).withAlpha(0.8f));
  g.drawRoundedRectangle(panel.reduced(0.5f), ui::appearanceCornerRadius(5.0f), 1.0f);
  if (look != ui::Appearance::Retro && look != ui::Appearance::Studio)
    return;
  const bool retro = look == ui::Appearance::Retro;
  juce::Graphics::ScopedSaveState saved(g);
  g.reduceClipRegion(area.reduced(1));
  g.setColour(juce::Colours::black.withAlpha(retro ? 0.22f : 0.45f));
  g.drawRoundedRectangle(panel.reduced(1.5f), ui::appearanceCornerRadius(5.0f), 3.0f);
  g.setColour(ui::appearancePalette(look).colours[11].withAlpha(retro ? 0.055f : 0.04f));
  // Retro has horizontal lines every 4 pixels; Studio has a grid, 12 apart vertically and 24 apart
  // horizontally.
  const int step = retro ? 4 : 12;
  for (int y = area.getY() + step; y < area.getBottom(); y += step)
    g.drawHorizontalLine(y, static_cast<float>(area.getX() + 3), static_cast<float>(area.getRight() - 3));
  if (!retro)
    for (int x = area.getX() + 24; x < area.getRight(); x += 24)
      g.drawVerticalLine(x, static_cast<float>(area.getY() + 3), static_cast<float>(area.getBottom() - 3));
}

// Draws the invitation shown when no source is loaded. The value q runs from rest at 0 to full
// strength at 1 and drives glow, bar height and colours together.
void drawDropZone(juce::Graphics& g, juce::Rectangle<int> area, float q, bool dragging) {
  if (area.isEmpty())
    return;
  // The clip keeps the glow inside the panel's rounded edge, and the saved state lifts it again on
  // every return.
  juce::Graphics::ScopedSaveState saved(g);
  juce::Path clip;
  clip.addRoundedRectangle(area.reduced(3).toFloat(), 5.0f);
  g.reduceClipRegion(clip);
  const auto layout = SamplerView::dropZoneLayout(area, q);
  const juce::String title = dragging ? "Release to load" : "Drop a sample";
  // A small area gets text alone. The layout has no tile or title in this case, so nothing below
  // may be drawn.
  if (layout.oneLine) {
    g.setColour(appearance(primary));
    g.setFont(16.0f);
    g.drawText(dragging ? "Release to load" : "+ Drop a sample", area, juce::Justification::centred, false);
    return;
  }
  const float s = layout.scale;
  const auto tile = layout.tile;
  const auto centre = tile.getCentre();
  const auto glow = appearance(accent);

  g.setGradientFill(juce::ColourGradient(glow.withAlpha((5.5f * q + 7.5f) / 100.0f), centre, glow.withAlpha(0.0f),
                                         centre.translated(190.0f * s, 0.0f), true));
  g.fillRect(area);

  g.setColour(glow.withAlpha((28.0f * q + 11.0f) / 100.0f));
  const auto box = area.toFloat().reduced(11.0f);
  const juce::PathStrokeType stroke(1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
  // Corners count top left, top right, bottom left, bottom right. The even ones lie on the left
  // and the first two on top, and dx and dy point inwards from each.
  for (int corner = 0; corner < 4; ++corner) {
    const float x = corner % 2 == 0 ? box.getX() : box.getRight();
    const float y = corner < 2 ? box.getY() : box.getBottom();
    const float dx = corner % 2 == 0 ? 12.0f : -12.0f;
    const float dy = corner < 2 ? 12.0f : -12.0f;
    juce::Path bracket;
    bracket.startNewSubPath(x, y + dy);
    bracket.lineTo(x, y);
    bracket.lineTo(x + dx, y);
    g.strokePath(bracket, stroke);
  }

  if (layout.bars) {
    static constexpr float heights[9] = {28, 46, 20, 35, 14, 25, 10, 16, 6};
    for (int j = 0; j < 9; ++j) {
      // The bars fade outwards: at full q the first has an opacity of 0.41 and the ninth about
      // 0.11.
      g.setColour(glow.withAlpha((1.0f - static_cast<float>(j) / 11.0f) * (17.0f * q + 24.0f) / 100.0f));
      // 38 * s is half the tile, so the first bar stands 22 * s beyond its edge and the others
      // follow 8 * s apart.
      const float distance = (8.0f * static_cast<float>(j) + 22.0f) * s + 38.0f * s;
      // At rest the bars have 85 percent of their full height.
      const float height = s * heights[j] * (0.15f * q + 0.85f);
      for (const float side : {-1.0f, 1.0f})
        g.fillRoundedRectangle(centre.x + side * distance - 1.25f, centre.y - height / 2.0f, 2.5f, height, 1.25f);
    }
  }

  const float corner = 19.0f * s;
  g.setColour(juce::Colours::black.withAlpha(0.18f));
  g.fillRoundedRectangle(tile.translated(0.0f, 5.0f), corner);
  const auto base = appearance(0xff51402c).interpolatedWith(appearance(0xff75552d), q);
  g.setGradientFill(
      juce::ColourGradient(base, tile.getTopLeft(), appearance(0xff25231f), tile.getBottomRight(), false));
  g.fillRoundedRectangle(tile, corner);
  const juce::ColourGradient sheen(glow.withAlpha((25.0f * q + 65.0f) / 100.0f), tile.getTopLeft(),
                                   glow.withAlpha((15.0f * q + 14.0f) / 100.0f), tile.getBottomRight(), false);
  // This gradient stays set for both the fill and the outline after it.
  g.setGradientFill(sheen);
  g.fillRoundedRectangle(tile, corner);
  g.drawRoundedRectangle(tile.reduced(0.5f), corner, 1.0f);
  g.setColour(glow.withAlpha((4.0f * q + 7.0f) / 100.0f));
  g.drawRoundedRectangle(tile.reduced(4.5f), 15.0f * s, 1.0f);

  const float arm = (q + 14.0f) * s;
  juce::Path plus;
  plus.startNewSubPath(centre.x - arm, centre.y);
  plus.lineTo(centre.x + arm, centre.y);
  plus.startNewSubPath(centre.x, centre.y - arm);
  plus.lineTo(centre.x, centre.y + arm);
  g.setColour(glow.interpolatedWith(juce::Colour(0xffffdea0), 0.4f * q));
  g.strokePath(plus, juce::PathStrokeType(3.0f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

  g.setColour(appearance(primary));
  g.setFont(juce::Font(20.0f, juce::Font::bold));
  g.drawText(title, layout.title, juce::Justification::centred, false);
  // While a file is dragged the title asks for its release, and the hint to click would not apply.
  if (layout.subtitle && !dragging) {
    g.setColour(design(secondary).withMultipliedAlpha((20.0f * q + 65.0f) / 100.0f));
    g.setFont(12.0f);
    g.drawText("or click to browse", layout.subtitleRow, juce::Justification::centred, false);
  }
}

// The marker's line and, when it has room, its flag.
void drawMarker(juce::Graphics& g, juce::Rectangle<int> area, float x, int pad, bool selected, float opacity,
                const std::optional<juce::Rectangle<float>>& flag) {
  const auto colour = design(selected ? accent : primary);
  // The line starts where a flag in its first place ends, 3 + 21 = 24 pixels down, and stops above
  // the time labels.
  const auto top = static_cast<float>(area.getY() + 24), bottom = static_cast<float>(area.getBottom() - 23);
  g.setColour(colour.withAlpha((selected ? 0.9f : 0.55f) * opacity));
  const float width = selected ? 2.0f : 1.0f;
  g.fillRect(x - width / 2.0f, top, width, bottom - top);
  if (!flag)
    return;
  g.setColour(colour.withAlpha(opacity));
  g.fillRoundedRectangle(*flag, 3.0f);
  g.setColour(design(ink).withAlpha(opacity));
  g.setFont(juce::Font(11.0f, juce::Font::bold));
  g.drawText(juce::String(pad + 1), *flag, juce::Justification::centred, false);
}

} // namespace

// The space taken by the stem badges at the top right, empty if no stem solo is applied. It must
// agree with the badges drawn in paint, because cueFlags uses it to keep clear of them.
juce::Rectangle<float> SamplerView::stemBadgeArea() const {
  if (appliedStemSolo == 0)
    return {};
  const int count = std::popcount(static_cast<unsigned>(appliedStemMask & 15));
  // Each badge is 28 wide and 5 from the next, so three need 28 + 33 * 2 = 94. With no stem left,
  // the single box for "Muted" takes 62.
  const float width = count == 0 ? 62.0f : 28.0f + 33.0f * static_cast<float>(count - 1);
  return {static_cast<float>(waveformArea.getRight()) - 8.0f - width, static_cast<float>(waveformArea.getY()) + 8.0f,
          width, 28.0f};
}

// Places a flag for each cue that starts in view and for the temporary start cue. The result
// depends on all of them together, so a single flag can't be placed on its own.
std::vector<SamplerView::CueFlag> SamplerView::cueFlags() const {
  const auto area = waveformArea;
  const auto visible = [this](std::uint64_t frame) { return frame >= viewStart && frame < viewEnd; };
  std::vector<CueFlag> flags;
  for (const auto& cue : cues)
    if (visible(cue.startFrame))
      flags.push_back({cue.pad, false, {frameToX(cue.startFrame), 0.0f, 31.0f, 21.0f}});
  if (temporaryStartCue && visible(temporaryStartCue->startFrame))
    flags.push_back({temporaryStartCue->pad, true, {frameToX(temporaryStartCue->startFrame), 0.0f, 31.0f, 21.0f}});
  // The sort is stable, so cues at the same position keep their order and the temporary cue comes
  // after them.
  std::stable_sort(flags.begin(), flags.end(),
                   [](const CueFlag& a, const CueFlag& b) { return a.box.getX() < b.box.getX(); });
  // Markers left to right, each flag in the first place down its line that
  // meets neither the stem badges nor a flag placed before it.
  std::vector<juce::Rectangle<float>> taken;
  if (const auto badges = stemBadgeArea(); !badges.isEmpty())
    taken.push_back(badges);
  // The lowest top edge at which a 21-pixel flag still ends above the time labels.
  const float lowest = static_cast<float>(area.getBottom() - 23 - 21);
  for (auto& flag : flags) {
    // A flag near the right end moves left to stay inside: it is 31 wide and leaves 1 pixel free.
    auto box = flag.box.withX(std::min(flag.box.getX(), static_cast<float>(area.getRight() - 32)))
                   .withY(static_cast<float>(area.getY() + 3));
    // Passes repeat until one moves nothing, since stepping below one box can run into another
    // that was already checked. The flag only moves down, so the loop ends. Two flags at the same
    // x land 3 and 3 + 21 + 3 = 27 pixels below the panel's top.
    for (bool moved = true; moved && box.getY() <= lowest;) {
      moved = false;
      for (const auto& other : taken)
        if (box.intersects(other)) {
          box.setY(other.getBottom() + 3.0f);
          moved = true;
        }
    }
    // A flag without room is not marked as shown and takes no space from later ones; its marker
    // line is still drawn.
    if (box.getY() > lowest)
      continue;
    flag.box = box;
    flag.shown = true;
    taken.push_back(box);
  }
  return flags;
}

// Returns nothing for a flag that found no room, which makes drawMarker draw the bare line.
std::optional<juce::Rectangle<float>> SamplerView::cueFlagBox(const std::vector<CueFlag>& flags, int pad,
                                                              bool temporary) {
  for (const auto& flag : flags)
    if (flag.pad == pad && flag.temporary == temporary && flag.shown)
      return flag.box;
  return std::nullopt;
}

// Maps a frame to a horizontal position without clamping, so frames outside the view land outside
// the panel. In a view of 1000 to 2000 that is 500 pixels wide, frame 1500 lies 250 pixels in.
float SamplerView::frameToX(std::uint64_t frame) const {
  const auto x = static_cast<double>(waveformArea.getX());
  if (viewStart >= viewEnd)
    return static_cast<float>(x);
  // Both frames become doubles before the subtraction, so a frame left of the view gives a
  // negative offset instead of wrapping round.
  return static_cast<float>(x + (static_cast<double>(frame) - static_cast<double>(viewStart)) /
                                    static_cast<double>(viewEnd - viewStart) *
                                    static_cast<double>(waveformArea.getWidth()));
}

// Maps a position back to a frame, clamped to the view. Since viewEnd is exclusive, the right edge
// of a view of 1000 to 2000 gives 1999.
std::optional<std::uint64_t> SamplerView::xToFrame(float x) const {
  if (waveformArea.getWidth() <= 0 || viewStart >= viewEnd)
    return std::nullopt;
  const double t = std::clamp((static_cast<double>(x) - waveformArea.getX()) / waveformArea.getWidth(), 0.0, 1.0);
  const auto length = viewEnd - viewStart;
  const auto offset = static_cast<std::uint64_t>(t * static_cast<double>(length));
  return std::min(viewStart + offset, viewEnd - 1);
}

// Works out the low and high value for each pixel column of the view. It must run after each
// change of the view, the source or the panel's width.
void SamplerView::rebuildVisiblePeaks() {
  // Dropped before the early return, so an invalid range leaves an empty display rather than the
  // former picture.
  waveformCache.invalidate();
  visiblePeaks.clear();
  const auto frames = sourceFrameCount();
  if (frames == 0 || waveformArea.getWidth() <= 0 || viewStart >= viewEnd || viewEnd > frames)
    return;
  const std::uint64_t length = viewEnd - viewStart;
  // Zoomed in beyond one frame per pixel, there is one column per frame, so no column is empty.
  const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(waveformArea.getWidth()), length);
  visiblePeaks.reserve(n);
  const auto q = length / n, r = length % n;
  // Column borders without gaps or overlaps, ending exactly at viewEnd. For 10 frames in 4 columns
  // they are 0, 2, 5, 7 and 10. Splitting off the quotient keeps the products small.
  const auto edge = [&](std::uint64_t i) { return viewStart + i * q + (i * r) / n; };

  if (processingPreview && !processingPeaks.empty()) {
    const auto p = static_cast<std::uint64_t>(processingPeaks.size());
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto first = edge(i), end = edge(i + 1);
      // The bucket that holds the column's first frame; the next line gives the one after its
      // last. For 100 frames in 10 buckets, a column from 25 to 42 takes buckets 2, 3 and 4.
      const auto from = std::min((p * (first + 1) - 1) / frames, p - 1);
      const auto to = std::min((frames + end * p - 1) / frames, p);
      double low = std::numeric_limits<double>::infinity(), high = -std::numeric_limits<double>::infinity();
      for (auto k = from; k < to; ++k) {
        low = std::min(low, static_cast<double>(processingPeaks[k].min));
        high = std::max(high, static_cast<double>(processingPeaks[k].max));
      }
      visiblePeaks.emplace_back(low, high);
    }
    return;
  }

  // Whole overview buckets come from the overview; the partial ones at a
  // column's two ends from the audio's own block table.
  const auto& audioData = *source->audio;
  // Bucket k reaches from bound k to bound k + 1, so there must be one bound more than there are
  // peaks.
  const bool overview = overviewBounds.size() == overviewPeaks.size() + 1 && !overviewPeaks.empty();
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto first = edge(i), end = edge(i + 1);
    double low = std::numeric_limits<double>::infinity(), high = -std::numeric_limits<double>::infinity();
    const auto fold = [&](std::uint64_t a, std::uint64_t b) {
      if (a >= b)
        return;
      const auto peak = audioData.peakRange(a, b);
      low = std::min(low, static_cast<double>(peak.min));
      high = std::max(high, static_cast<double>(peak.max));
    };
    if (overview) {
      // The first bucket boundary at or after `first`, and the last at or
      // before `end`.
      const auto lowBound = std::lower_bound(overviewBounds.begin(), overviewBounds.end(), first);
      auto highBound = std::upper_bound(overviewBounds.begin(), overviewBounds.end(), end);
      // True if at least one whole bucket fits into the column. The iterator steps back only after
      // the test that it is not at the start. With bounds 0, 100, 200 and 300, a column from 50 to
      // 250 reads 50 to 100 and 200 to 250 from the audio and takes bucket 1 whole.
      if (lowBound != overviewBounds.end() && highBound != overviewBounds.begin() && lowBound < --highBound) {
        fold(first, *lowBound);
        for (auto b = lowBound; b < highBound; ++b) {
          const auto& peak = overviewPeaks[static_cast<std::size_t>(b - overviewBounds.begin())];
          // A bucket without frames has no peak that could count.
          if (*b < *(b + 1)) {
            low = std::min(low, peak.min);
            high = std::max(high, peak.max);
          }
        }
        fold(*highBound, end);
        visiblePeaks.emplace_back(low, high);
        continue;
      }
    }
    // The column lies inside one bucket, or there is no overview, so all of it is read from the
    // audio.
    fold(first, end);
    visiblePeaks.emplace_back(low, high);
  }
}

// Sets the visible range, clamped to the source and at least one frame long. A change not made by
// the playhead following pauses that following, so the view stays where the user put it.
void SamplerView::setViewRange(std::uint64_t start, std::uint64_t end, bool fromFollow) {
  const auto frames = sourceFrameCount();
  if (!source || frames == 0)
    return;
  // The end is settled first and the start is kept below it: a request for 0 to 0 becomes 0 to 1.
  const auto last = std::clamp<std::uint64_t>(end, 1, frames);
  const auto first = std::min(start, last - 1);
  // An unchanged range needs no work unless the peaks are missing and have to be built.
  if (first == viewStart && last == viewEnd && !visiblePeaks.empty())
    return;
  if (!fromFollow)
    followPaused = true;
  viewStart = first;
  viewEnd = last;
  rebuildVisiblePeaks();
  updateControls();
}

// Scales the visible length by the factor, where 0.5 zooms in and 2 zooms out, and centres the
// result on a point of interest. A factor that is not finite and positive is ignored.
void SamplerView::zoomBy(double factor) {
  const auto frames = sourceFrameCount();
  if (!source || frames == 0 || !std::isfinite(factor) || factor <= 0.0)
    return;
  const auto current = viewEnd > viewStart ? viewEnd - viewStart : frames;
  const auto wanted = static_cast<double>(current) * factor;
  // The length stays between 64 frames, or the whole source if that is shorter, and the whole
  // source. The wish is compared as a double before it is converted, so a huge factor can't
  // overflow.
  const auto length =
      std::clamp<std::uint64_t>(wanted >= static_cast<double>(frames) ? frames : static_cast<std::uint64_t>(wanted),
                                std::min<std::uint64_t>(64, frames), frames);
  const auto inside = [this](std::uint64_t frame) { return frame >= viewStart && frame < viewEnd; };
  // The zoom centres on the selected pad's cue start if it is in view, else on the playhead if
  // that is, else on the middle.
  std::uint64_t focus = viewStart + current / 2;
  const auto selected = std::find_if(cues.begin(), cues.end(), [this](const Cue& c) { return c.pad == selectedPad; });
  if (selectedPad >= 0 && selected != cues.end() && inside(selected->startFrame))
    focus = selected->startFrame;
  else if (inside(playheadFrame))
    focus = playheadFrame;
  // Keeps the range inside the source. With 1000 frames, a length of 500 and the focus at 900, the
  // start is 500 rather than 650.
  const auto start = std::min(focus >= length / 2 ? focus - length / 2 : 0, frames - length);
  // Set here as well, because setViewRange returns before setting it if the range doesn't change.
  followPaused = true;
  setViewRange(start, start + length, false);
}

void SamplerView::initialiseViewButtons() {
  viewButtons[0].onClick = [this] { zoomBy(0.5); };
  viewButtons[1].onClick = [this] { zoomBy(2.0); };
  viewButtons[2].onClick = [this] { setViewRange(0, sourceFrameCount(), false); };
  viewButtons[3].onClick = [this] {
    const auto [first, last] = cueSpan();
    setViewRange(first, last, false);
  };
  // Follow View only toggles; the window reads it through the page.
  viewButtons[4].onClick = [this] { updateControls(); };
  zoomFitButton.onClick = [this] {
    if (rangeSelection.valid)
      setViewRange(rangeSelection.start, rangeSelection.end, false);
  };
}

// The area to repaint when the playhead moves, empty if no playhead is drawn. It must enclose what
// paint draws: the line from 27 below the top and the 8-pixel-wide arrow down to 18 above the
// bottom. This region runs from 26 below the top to 17 above the bottom and is 10 wide.
juce::Rectangle<int> SamplerView::playheadRegion(std::uint64_t frame) const {
  if (loadingSession || sourceBlocking || !source || frame < viewStart || frame > viewEnd ||
      waveformArea.getWidth() <= 0 || waveformArea.getHeight() <= 43)
    return {};
  const float x = frameToX(frame);
  return juce::Rectangle<float>(x - 5.0f, static_cast<float>(waveformArea.getY() + 26), 10.0f,
                                static_cast<float>(waveformArea.getHeight() - 43))
      .getSmallestIntegerContainer();
}

// Computes the drop zone's geometry from the area and pulse alone, so it can be called without a
// view.
SamplerView::DropZoneLayout SamplerView::dropZoneLayout(juce::Rectangle<int> area, float pulse) {
  DropZoneLayout layout;
  if (area.getHeight() < 90 || area.getWidth() < 180) {
    layout.oneLine = true;
    return layout;
  }
  // Sizes are meant for a height of 190 and shrink below it: a height of 95 gives a scale of 0.5.
  // Larger areas don't enlarge them.
  const float s = std::clamp(static_cast<float>(area.getHeight()) / 190.0f, 0.35f, 1.0f);
  layout.scale = s;
  layout.subtitle = area.getHeight() >= 145;
  layout.bars = area.getWidth() >= 340 && area.getHeight() >= 120;
  const float side = 76.0f * s;
  // Tile, gap, title and, if shown, subtitle are centred as one block: at full scale 76 + 17 + 28
  // + 24 = 145 pixels.
  const float group = side + 17.0f * s + 28.0f + (layout.subtitle ? 24.0f : 0.0f);
  // The pulse lifts the whole block by up to 2 pixels.
  const float top = static_cast<float>(area.getCentreY()) - group / 2.0f - 2.0f * pulse;
  layout.tile = {static_cast<float>(area.getCentreX()) - side / 2.0f, top, side, side};
  layout.title = {static_cast<float>(area.getX()), top + side + 17.0f * s, static_cast<float>(area.getWidth()), 28.0f};
  layout.subtitleRow = layout.title.withHeight(18.0f).translated(0.0f, 26.0f);
  return layout;
}

// Paints from back to front. After the panel itself, one state decides the rest: a loading
// session, a blocked source, no source, or the source display with its overlays. Each of the first
// three returns early, so the last part can rely on a loaded source.
void SamplerView::paint(juce::Graphics& g) {
  g.fillAll(appearance(ink));
  drawPitchScreen(g, pitchDisplayArea, semitoneControl.isEnabled() ? 1.0f : 0.45f);
  if (waveformArea.isEmpty())
    return;

  const auto area = waveformArea;
  const auto look = ui::currentAppearance();
  const float corner = look == ui::Appearance::Retro ? 1.0f : look == ui::Appearance::Studio ? 3.0f : 8.0f;
  g.setColour(design(panelFill));
  g.fillRoundedRectangle(area.toFloat(), corner);
  g.setColour(design(outline));
  g.drawRoundedRectangle(area.toFloat().reduced(0.5f), corner, 1.0f);
  drawPanelTexture(g, area);
  if (fileDragHighlight) {
    g.setColour(design(accent, 0.14f));
    g.fillRoundedRectangle(area.toFloat().reduced(2.0f), 6.0f);
    g.setColour(design(accent));
    g.drawRoundedRectangle(area.toFloat().reduced(1.0f), 7.0f, 2.0f);
  }

  const float top = static_cast<float>(area.getY()), bottom = static_cast<float>(area.getBottom());
  const int innerWidth = std::max(area.getWidth() - 2, 0), innerHeight = std::max(area.getHeight() - 64, 0);

  if (loadingSession) {
    const auto& session = *loadingSession;
    if (innerWidth <= 0 || innerHeight <= 0)
      return;
    const float x0 = static_cast<float>(area.getX() + 1), y0 = top + 32.0f;
    const float w = static_cast<float>(innerWidth), h = static_cast<float>(innerHeight);
    // An unknown total counts as no progress instead of dividing by zero.
    const double p = session.expectedFrames == 0
                         ? 0.0
                         : static_cast<double>(session.decodedFrames) / static_cast<double>(session.expectedFrames);
    const float progressX = x0 + static_cast<float>(p) * w;
    g.setColour(design(secondary, 0.06f));
    g.fillRect(juce::Rectangle<float>(progressX, y0, x0 + w - progressX, h));
    g.setColour(design(accent, 0.7f));
    const auto count = session.peaks.size();
    // Only the decoded share of the peaks is drawn: at 25 percent, 50 of 200.
    const auto shown =
        std::min<std::size_t>(static_cast<std::size_t>(std::ceil(static_cast<double>(count) * p)), count);
    const float centre = y0 + h / 2.0f;
    for (std::size_t i = 0; i < shown; ++i) {
      // Each line stands in the middle of its slot but doesn't cross the progress edge.
      const float x = std::min(x0 + (static_cast<float>(i) + 0.5f) * w / static_cast<float>(count), progressX);
      const float high = std::clamp(session.peaks[i].max, -1.0f, 1.0f);
      const float low = std::clamp(session.peaks[i].min, -1.0f, 1.0f);
      // A factor of 0.4 on each side of the centre leaves a full-scale peak a tenth of the height
      // free at top and bottom.
      g.drawLine(x, centre - 0.4f * h * high, x, centre - 0.4f * h * low, 1.0f);
    }
    g.setColour(design(secondary));
    g.setFont(11.5f);
    g.drawText("Preparing " + juce::String(static_cast<int>(p * 100.0)) + "%",
               juce::Rectangle<int>(area.getX() + 10, area.getY(), std::max(area.getWidth() - 20, 0), 25),
               juce::Justification::centredLeft, false);
    if (loadingPreviewPlayable()) {
      const auto& preview = *session.preview;
      const double rate = preview.sampleRate();
      g.setFont(10.5f);
      for (int i = 0; i <= 8; ++i) {
        const auto frame = preview.frameCount() * static_cast<std::uint64_t>(i) / 8;
        drawTimeLabel(g, area, i, static_cast<int>(x0 + static_cast<float>(i) * w / 8.0f), secondsText(frame, rate, 1));
      }
      // A sounding preview reports its live position; a silent one shows where the next play will
      // begin.
      const auto position = isLoadingPlaybackAuditioning() || audio.isAuditionSource(nullptr, session.preview)
                                ? preview.playPosition()
                                : session.resumeFrame;
      const float x = x0 + static_cast<float>(static_cast<double>(position) /
                                              static_cast<double>(std::max<std::uint64_t>(preview.frameCount(), 1))) *
                               w;
      g.setColour(design(primary));
      g.fillRect(x - 0.75f, y0, 1.5f, h);
    }
    return;
  }
  if (sourceBlocking)
    return;
  if (!source) {
    if (!sourceBusy && !operationRunning)
      drawDropZone(g, area, fileDragHighlight ? 1.0f : dropZonePulse, fileDragHighlight);
    return;
  }

  // The source display.
  const juce::Rectangle<int> content(area.getX() + 1, area.getY() + 32, innerWidth, innerHeight);
  g.setColour(design(outline, 0.65f));
  g.drawHorizontalLine(area.getY() + 32 + innerHeight / 2, static_cast<float>(area.getX()),
                       static_cast<float>(area.getRight()));
  const auto length = viewEnd - viewStart;
  const double rate = source->audio->sampleRate();
  g.setFont(10.5f);
  for (int i = 0; i <= 8; ++i) {
    const auto step = static_cast<std::uint64_t>(i);
    // Divides before multiplying, so long views can't overflow, and adds the remainder's share.
    // For a length of 20, the third mark is 2 * 3 + (4 * 3) / 8 = 7 frames in.
    const auto frame = viewStart + (length / 8) * step + ((length % 8) * step) / 8;
    const int x = static_cast<int>(frameToX(frame));
    g.setColour(design(outline, 0.55f));
    g.drawVerticalLine(x, top + 29.0f, bottom - 23.0f);
    g.setColour(design(secondary));
    drawTimeLabel(g, area, i, x, secondsText(frame, rate, 3));
  }

  waveformCache.render(g, content, visiblePeaks, 0.4f * static_cast<float>(content.getHeight()), design(accent, 0.7f),
                       design(clipped));

  const float left = static_cast<float>(area.getX()), right = static_cast<float>(area.getRight());
  // Shaded ranges may start or end outside the view, where frameToX leaves the panel, so their
  // edges are held to it.
  const auto clampX = [&](float x) { return std::clamp(x, left, right); };
  const auto selected = std::find_if(cues.begin(), cues.end(), [this](const Cue& c) { return c.pad == selectedPad; });
  if (selectedPad >= 0 && selected != cues.end()) {
    const auto end = effectiveCueEnd(*selected);
    const float a = clampX(frameToX(selected->startFrame)), b = clampX(frameToX(end));
    g.setColour(design(accent, 0.075f));
    g.fillRect(
        juce::Rectangle<float>(a, top + 25.0f, std::max(b - a, 0.0f), static_cast<float>(area.getHeight() - 48)));
    // The end line and its handle appear only if the end itself is in view; the shading above is
    // drawn either way.
    if (end >= viewStart && end <= viewEnd) {
      const float x = frameToX(end);
      g.setColour(design(accent));
      g.fillRect(x - 1.0f, top + 25.0f, 2.0f, bottom - 24.0f - (top + 25.0f));
      // Near the left edge the handle narrows so that it doesn't stick out of the panel.
      const float width = std::min(17.0f, x - left);
      juce::Path handle;
      handle.addTriangle(x - width, bottom - 26.0f, x, bottom - 26.0f - 17.0f, x, bottom - 26.0f);
      g.fillPath(handle);
    }
  }

  if (rangeSelection.valid) {
    const float a = clampX(frameToX(rangeSelection.start)), b = clampX(frameToX(rangeSelection.end));
    g.setColour(design(rangeGreen, 0.24f));
    g.fillRect(
        juce::Rectangle<float>(a, top + 25.0f, std::max(b - a, 0.0f), static_cast<float>(area.getHeight() - 48)));
    g.setColour(design(rangeGreen));
    for (const float x : {a, b})
      g.fillRect(x - 0.75f, top + 25.0f, 1.5f, bottom - 24.0f - (top + 25.0f));
  }

  const auto visible = [this](std::uint64_t frame) { return frame >= viewStart && frame < viewEnd; };
  // Placed once for all markers, as each flag's position depends on the others.
  const auto flags = cueFlags();
  for (const auto& cue : cues)
    if (cue.pad != selectedPad && visible(cue.startFrame))
      drawMarker(g, area, frameToX(cue.startFrame), cue.pad, false, 1.0f, cueFlagBox(flags, cue.pad, false));
  if (temporaryStartCue && visible(temporaryStartCue->startFrame))
    drawMarker(g, area, frameToX(temporaryStartCue->startFrame), temporaryStartCue->pad,
               temporaryStartCue->pad == selectedPad, 0.35f, cueFlagBox(flags, temporaryStartCue->pad, true));
  // Drawn after the other markers, which the loop above did for unselected pads only, so the
  // selected one lies on top.
  if (selectedPad >= 0 && selected != cues.end() && visible(selected->startFrame))
    drawMarker(g, area, frameToX(selected->startFrame), selected->pad, true, 1.0f,
               cueFlagBox(flags, selected->pad, false));

  if (playheadFrame >= viewStart && playheadFrame <= viewEnd) {
    const float x = frameToX(playheadFrame);
    g.setColour(design(primary));
    g.fillRect(x - 0.75f, top + 27.0f, 1.5f, bottom - 23.0f - (top + 27.0f));
    juce::Path head;
    head.addTriangle(x - 4.0f, bottom - 18.0f, x + 4.0f, bottom - 18.0f, x, bottom - 24.0f);
    g.fillPath(head);
  }

  if (appliedStemSolo != 0) {
    if (appliedStemMask == 0) {
      // The same 62 by 28 box, 8 pixels from the corner, that stemBadgeArea reports.
      const juce::Rectangle<float> box(right - 8.0f - 62.0f, top + 8.0f, 62.0f, 28.0f);
      g.setColour(design(ink));
      g.fillRoundedRectangle(box, 7.0f);
      g.setColour(design(outline));
      g.drawRoundedRectangle(box, 7.0f, 1.0f);
      g.setColour(design(secondary));
      g.setFont(11.0f);
      g.drawText("Muted", box, juce::Justification::centred, false);
    } else {
      // Bits: vocals, drums, bass, other; drawn from the right as other,
      // vocals, bass, drums.
      struct Stem {
        int bit;
        std::uint32_t colour;
        int icon;
      };
      static constexpr Stem order[4] = {
          {3, 0xffb6a0e5, 11}, {0, 0xffdf9bc6, 9}, {2, 0xffb1ce86, 10}, {1, 0xffe9bd72, 2}};
      // Badges are laid from the right, moving 33 pixels left for each stem that is present;
      // absent ones leave no gap. A mask of 3 puts vocals at right - 36 and drums at right - 69,
      // which is the left edge stemBadgeArea gives for two badges.
      float x = right - 8.0f - 28.0f;
      for (const auto& stem : order) {
        if ((appliedStemMask & (1 << stem.bit)) == 0)
          continue;
        const juce::Rectangle<float> box(x, top + 8.0f, 28.0f, 28.0f);
        g.setColour(design(ink));
        g.fillRoundedRectangle(box, 7.0f);
        g.setColour(design(stem.colour, 0.16f));
        g.fillRoundedRectangle(box, 7.0f);
        g.setColour(design(stem.colour, 0.75f));
        g.drawRoundedRectangle(box, 7.0f, 1.0f);
        ui::drawPadIcon(g, stem.icon, box.reduced(5.0f), design(stem.colour));
        x -= 33.0f;
      }
    }
  }

  // The source stays visible under this notice while output is suspended or a processing preview
  // is still being worked on.
  if (outputSuspended || (processingPreview && (sourceBusy || operationRunning))) {
    const juce::Rectangle<float> pill(static_cast<float>(area.getCentreX()) - 44.0f, top + 8.0f, 88.0f, 22.0f);
    g.setColour(design(ink));
    g.fillRoundedRectangle(pill, 4.0f);
    g.setColour(design(secondary));
    g.setFont(11.0f);
    g.drawText(outputSuspended ? "Preparing ..." : "Loading ...", pill, juce::Justification::centred, false);
  }
}

} // namespace sorvane::prototype
