/*
 * Shows a source's waveform with its detected cues and lets the user pan, zoom, pick a detection
 * range and move cues. The panel itself keeps just the state of the current drag; the cues, the
 * visible frame range, the column peaks and the child controls belong to the SamplerView it refers
 * to. xForFrame and frameAtX translate between frames and pixels for painting, hit tests and
 * drags. Zoom, fit, pan and wheel all end in setViewRange, which rebuilds the peaks, updates the
 * controls and repaints.
 */
#include "sampler/view/DetectionPanel.h"

#include "app/ui/AdaptedColour.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvane::prototype {

namespace {

juce::Colour design(juce::uint32 colour) {
  return ui::adaptColourToTheme(juce::Colour(colour));
}

// Lays items out from left to right: each takes its wanted width, or what is
// left of the row when that is less.
class Row {
public:
  Row(int x, int right, int y, int height) : x(x), right(right), y(y), height(height) {}
  // With x at 90 and right at 100, take(34) returns 10 px and later calls return 0, so a narrow
  // row cuts off its last items instead of running past its end. A negative width counts as 0.
  juce::Rectangle<int> take(int width) {
    const int w = std::max(0, std::min(width, right - x));
    const juce::Rectangle<int> r(x, y, w, height);
    x += w;
    return r;
  }
  void gap(int width) { take(width); }

private:
  int x, right, y, height;
};

} // namespace

// The view must outlive the panel: the reference is used up to the destructor, and the child
// controls are the view's own members.
SamplerView::DetectionPanel::DetectionPanel(SamplerView& owner) : view(owner) {
  view.detectionWaveformCache.setOwner(this, {});
  setTitle("Review and assign cues");
  setWantsKeyboardFocus(true);
  setMouseClickGrabsKeyboardFocus(true);
  // JUCE doesn't take ownership through addAndMakeVisible, so these controls are only parented
  // here. Being children of the panel, they pass the keys they don't handle on to its keyPressed.
  for (juce::Component* child : std::initializer_list<juce::Component*>{&view.destinationSummaryLabel,
                                                                        &view.destinationAllButton,
                                                                        &view.destinationUnassignedButton,
                                                                        &view.destinationNoneButton,
                                                                        &view.detectionProcessingLight,
                                                                        &view.assignCuesButton,
                                                                        &view.detectionCancelButton,
                                                                        &view.playCueButton,
                                                                        &view.previousCueButton,
                                                                        &view.nextCueButton,
                                                                        &view.excludeCueButton,
                                                                        &view.detectionViewButtons[0],
                                                                        &view.detectionViewButtons[1],
                                                                        &view.detectionViewButtons[2],
                                                                        &view.detectionViewButtons[3],
                                                                        &view.resetCuesButton,
                                                                        &view.selectedCueCaption,
                                                                        &view.clearSelectionButton,
                                                                        &view.sensitivityLabel,
                                                                        &view.sensitivitySlider,
                                                                        &view.gapLabel,
                                                                        &view.gapSlider,
                                                                        &view.attackStartToggle,
                                                                        &view.adaptiveToggle})
    addAndMakeVisible(child);
  for (auto& pad : view.detectionCuePads)
    addAndMakeVisible(pad);
  for (auto& bank : view.detectionBankButtons)
    addAndMakeVisible(bank);
  // The caption keeps no place of its own in the layout.
  addChildComponent(view.detectionCaption);
  // Comes last because a size change calls resized, which places the children added above and
  // builds the first column peaks.
  setSize(initialWidth, initialHeight);
}

SamplerView::DetectionPanel::~DetectionPanel() {
  // Withdraws the pointer given in the constructor, so the cache isn't left with a destroyed panel
  // as its owner.
  view.detectionWaveformCache.setOwner(nullptr, {});
}

// The box ends at height - 354 (24 + height - 378); the mouse handlers test against that same
// bottom, so the two must change together.
juce::Rectangle<int> SamplerView::DetectionPanel::waveformBox() const {
  return {24, 24, getWidth() - 48, getHeight() - 378};
}

// With frames 1000 to 3000 visible in a panel 1048 wide, frame 1500 lands at 24 + 500 / 2000 *
// 1000 = 274. Frames outside the view give an x outside the box, so callers have to skip, clamp or
// clip them.
float SamplerView::DetectionPanel::xForFrame(std::uint64_t frame) const {
  const auto length = view.detectionViewEnd > view.detectionViewStart ? view.detectionViewEnd - view.detectionViewStart
                                                                      : std::uint64_t{0};
  const double l = length <= 1 ? 1.0 : static_cast<double>(length);
  // Subtracted as doubles, since a frame before the view's start would wrap around in unsigned
  // arithmetic.
  const double offset = static_cast<double>(frame) - static_cast<double>(view.detectionViewStart);
  return static_cast<float>(24.0 + offset / l * static_cast<double>(getWidth() - 48));
}

// The inverse of xForFrame, but clamped to the view: x 274 in that example gives 1500 again. The
// right edge gives the view's exclusive end, which can equal the frame count, so a caller that
// needs an existing frame must cap it.
std::uint64_t SamplerView::DetectionPanel::frameAtX(float x) const {
  const auto length = view.detectionViewEnd > view.detectionViewStart ? view.detectionViewEnd - view.detectionViewStart
                                                                      : std::uint64_t{0};
  const double width = std::max(1, getWidth() - 48);
  const double fraction = std::clamp((static_cast<double>(x) - 24.0) / width, 0.0, 1.0);
  const auto frame =
      view.detectionViewStart + static_cast<std::uint64_t>(std::round(fraction * static_cast<double>(length)));
  return std::min(frame, view.sourceFrameCount());
}

void SamplerView::DetectionPanel::setViewRange(std::uint64_t start, std::uint64_t end) {
  const auto frames = view.sourceFrameCount();
  if (!view.source || frames == 0)
    return;
  // The end is settled first, within 1 to frames, and the start is then held below it, so the view
  // keeps at least one frame: 500 to 300 becomes 299 to 300.
  const auto last = std::clamp<std::uint64_t>(end, 1, frames);
  const auto first = std::min(start, last - 1);
  // An unchanged range stops here, which spares drags and wheel steps at the ends of the source a
  // rebuild of the peaks.
  if (first == view.detectionViewStart && last == view.detectionViewEnd)
    return;
  view.detectionViewStart = first;
  view.detectionViewEnd = last;
  rebuildColumnPeaks();
  view.updateControls();
  repaint();
}

// A factor of 0.5 halves the visible length and 2.0 doubles it. The new view is centred on the
// selected cue, or on the middle of the current view when none is selected.
void SamplerView::DetectionPanel::zoomAroundSelection(double factor) {
  const auto frames = view.sourceFrameCount();
  if (!view.source || frames == 0 || !std::isfinite(factor) || factor <= 0.0)
    return;
  const auto start = view.detectionViewStart;
  const auto length = view.detectionViewEnd > start ? view.detectionViewEnd - start : frames;
  const auto wanted = static_cast<double>(length) * factor;
  // Zooming in stops at 128 frames, or at the whole source when that is shorter, which also keeps
  // the clamp's bounds in order.
  const auto shortest = std::min<std::uint64_t>(frames, 128);
  // Compared as a double before the cast, so that a huge factor gives the whole source and not an
  // out-of-range conversion.
  const auto newLength =
      wanted >= static_cast<double>(frames) ? frames : std::clamp(static_cast<std::uint64_t>(wanted), shortest, frames);
  const auto selected = selectedCueIndex();
  const auto centre = selected < view.detectedCues.size() ? view.detectedCues[selected].start : start + length / 2;
  const auto half = newLength / 2;
  // Pushed back inside the source at both ends: of 10000 frames, a view of 6000 to 10000 zoomed
  // out by 2 wants to start at 4000 but gets 2000, so all 8000 frames fit.
  const auto newStart = std::min(centre > half ? centre - half : 0, frames - newLength);
  setViewRange(newStart, newStart + newLength);
}

void SamplerView::DetectionPanel::fitCues() {
  const auto frames = view.sourceFrameCount();
  const auto& cues = view.detectedCues;
  if (!view.source || frames == 0 || cues.empty())
    return;
  // Takes front and back as the outermost cues, so it relies on detectedCues being in order of
  // start.
  const auto first = cues.front().start;
  // The view's end is exclusive, so the last cue needs one frame more to be inside. A single cue
  // is shown up to the end of its assignment instead.
  const auto last = cues.size() >= 2 ? cues.back().start + 1 : view.cueAssignmentEnd(0);
  const auto between = last > first ? last - first : 0;
  auto span = std::max(between, std::min<std::uint64_t>(frames, 128));
  // A twentieth of the span is added on either side: cues at 1000 and 2999 give a span of 2000, a
  // margin of 100 and the view 900 to 3100 in a long enough source.
  const auto margin = std::max<std::uint64_t>(span / 20, 1);
  span = std::min(span + 2 * margin, frames);
  // Uses the distance between the cues and not the widened span, so that cues close together still
  // sit in the middle of the minimum view.
  const auto centre = first + between / 2;
  const auto start = std::min(centre > span / 2 ? centre - span / 2 : 0, frames - span);
  setViewRange(start, start + span);
}

// Finds the lowest and highest sample in start to end, reading audio only where the overview has
// no whole segment. Nothing measured leaves low at plus infinity and high at minus infinity, which
// a caller can recognise by low > high.
std::pair<double, double> SamplerView::sourcePeakRange(std::uint64_t start, std::uint64_t end) const {
  double low = std::numeric_limits<double>::infinity(), high = -std::numeric_limits<double>::infinity();
  if (!source || source->audio == nullptr)
    return {low, high};
  const auto& audioData = *source->audio;
  end = std::min(end, audioData.frameCount());
  const auto measure = [&](std::uint64_t a, std::uint64_t b) {
    if (a >= b)
      return;
    const auto peak = audioData.peakRange(a, b);
    low = std::min(low, static_cast<double>(peak.min));
    high = std::max(high, static_cast<double>(peak.max));
  };
  // Segment k runs from overviewBounds[k] to overviewBounds[k + 1], hence the one extra bound. Any
  // other sizes don't match up, and the whole range is then read from the audio.
  if (overviewBounds.size() == overviewPeaks.size() + 1 && !overviewPeaks.empty()) {
    // With bounds 0, 100, 200 and 300, the range 50 to 250 reads samples 50 to 100, takes the
    // stored peak of 100 to 200, and leaves 200 to 250 to the last measure call.
    auto p = std::lower_bound(overviewBounds.begin(), overviewBounds.end(), start);
    if (p != overviewBounds.end() && *p < end) {
      measure(start, *p);
      // Whole segments from p onwards while their end lies within the range.
      while (p + 1 != overviewBounds.end() && *(p + 1) <= end) {
        // Two equal bounds enclose no frames, so the peak stored between them is left out.
        if (*p < *(p + 1)) {
          const auto& peak = overviewPeaks[static_cast<std::size_t>(p - overviewBounds.begin())];
          low = std::min(low, peak.min);
          high = std::max(high, peak.max);
        }
        ++p;
      }
      start = *p;
    }
  }
  measure(start, end);
  return {low, high};
}

void SamplerView::DetectionPanel::rebuildColumnPeaks() {
  // Done ahead of the early return, so that the cached waveform is invalidated along with the
  // peaks even when no source is left.
  view.detectionWaveformCache.invalidate();
  auto& peaks = view.detectionColumnPeaks;
  peaks.clear();
  const auto frames = view.sourceFrameCount();
  if (!view.source || frames == 0) {
    repaint();
    return;
  }
  // A view that is empty or reaches past the source, as after a change to a shorter one, falls
  // back to the whole source. The subtraction and divisions below need the non-empty range this
  // ensures.
  if (view.detectionViewEnd == 0 || view.detectionViewEnd > frames ||
      view.detectionViewStart >= view.detectionViewEnd) {
    view.detectionViewStart = 0;
    view.detectionViewEnd = frames;
  }
  const auto start = view.detectionViewStart;
  const auto length = view.detectionViewEnd - start;
  // No more columns than frames, so each column holds at least one frame; the width matches the w
  // - 50 that paint gives the waveform.
  const auto columns = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(getWidth() - 50, 1)), length);
  const auto whole = length / columns, rest = length % columns;
  // Spreads the remainder over the columns: 10 frames in 4 columns give the edges 0, 2, 5, 7 and
  // 10. Neighbours share an edge and the last one is the view's end, so no frame is lost or
  // counted twice.
  const auto edge = [&](std::uint64_t i) { return start + i * whole + (i * rest) / columns; };
  peaks.reserve(columns);

  const auto& bounds = view.overviewBounds;
  const auto& segments = view.overviewPeaks;
  const bool haveSegments = bounds.size() == segments.size() + 1 && !segments.empty();
  // Below a quarter of the source the columns are measured exactly through sourcePeakRange. Wider
  // views use just the stored segments and read no audio, at the price of edges that are only as
  // fine as the segments.
  if (length < frames / 4 || !haveSegments) {
    for (std::uint64_t i = 0; i < columns; ++i)
      peaks.push_back(view.sourcePeakRange(edge(i), edge(i + 1)));
  } else {
    // Every segment that overlaps a column's frames takes part in it.
    std::size_t k = 0;
    for (std::uint64_t i = 0; i < columns; ++i) {
      const auto a = edge(i), b = edge(i + 1);
      // k moves forward only, as the columns ascend, and skips segments that end at or before this
      // column. The scan below starts again from k because one segment can reach into several
      // columns.
      while (k + 1 < segments.size() && bounds[k + 1] <= a)
        ++k;
      double low = std::numeric_limits<double>::infinity(), high = -std::numeric_limits<double>::infinity();
      for (auto j = k; j < segments.size() && bounds[j] < b; ++j)
        if (bounds[j + 1] > a && bounds[j] < bounds[j + 1]) {
          low = std::min(low, segments[j].min);
          high = std::max(high, segments[j].max);
        }
      peaks.emplace_back(low, high);
    }
  }
  repaint();
}

// Returns cues.size() when nothing is selected or the id is no longer in the list, so callers must
// compare with the size before indexing.
std::size_t SamplerView::DetectionPanel::selectedCueIndex() const {
  const auto& cues = view.detectedCues;
  if (!view.selectedCueId)
    return cues.size();
  for (std::size_t i = 0; i < cues.size(); ++i)
    if (cues[i].id == *view.selectedCueId)
      return i;
  return cues.size();
}

// Places pad number labels in three rows, giving each visible cue the first row that is free at
// its x. Cues in order of start make this work, since a row is remembered only by where its last
// label ended. The result is in paint order.
std::vector<SamplerView::DetectionPanel::CueLabel> SamplerView::DetectionPanel::layoutCueLabels() const {
  std::vector<CueLabel> labels;
  std::optional<CueLabel> selectedLabel;
  std::array<int, 3> rowEnds{};
  const auto selected = selectedCueIndex();
  const int rightmost = getWidth() - 58;
  for (std::size_t i = 0; i < view.detectedCues.size(); ++i) {
    const auto start = view.detectedCues[i].start;
    if (start < view.detectionViewStart || start >= view.detectionViewEnd)
      continue;
    // The inner max keeps the clamp's bounds in order when the panel is too narrow for a label;
    // std::clamp has undefined behaviour otherwise.
    const int x = std::clamp(static_cast<int>(xForFrame(start)) + 3, 24, std::max(24, rightmost));
    std::optional<juce::Rectangle<int>> box;
    for (int row = 0; row < 3 && !box; ++row)
      if (rowEnds[static_cast<std::size_t>(row)] <= x) {
        // A label is 30 wide plus a gap of 6: labels at x 100, 110 and 120 fill the three rows,
        // one at 130 finds none free, and one at 136 fits the first row again.
        rowEnds[static_cast<std::size_t>(row)] = x + 36;
        box = juce::Rectangle<int>(x, 28 + 20 * row, 30, 18);
      }
    // The selected cue gets a label even with the rows full, on top of whatever the first row
    // shows there.
    if (!box && i == selected)
      box = juce::Rectangle<int>(x, 28, 30, 18);
    if (!box)
      continue;
    if (i == selected)
      selectedLabel = CueLabel{i, *box};
    else
      labels.push_back({i, *box});
  }
  // Put last so that paint draws it over the others and cueIndexAt, searching from the back, finds
  // it first.
  if (selectedLabel)
    labels.push_back(*selectedLabel);
  return labels;
}

// Looks for a label under the point first and then for the nearest marker line. Returns
// cues.size() for no hit, as selectedCueIndex does.
std::size_t SamplerView::DetectionPanel::cueIndexAt(juce::Point<float> point) const {
  const auto& cues = view.detectedCues;
  const auto box = waveformBox();
  if (point.x < 24.0f || point.x >= static_cast<float>(getWidth() - 24) || point.y < 24.0f ||
      point.y >= static_cast<float>(box.getBottom()))
    return cues.size();
  const auto labels = layoutCueLabels();
  for (auto label = labels.rbegin(); label != labels.rend(); ++label)
    if (label->box.toFloat().contains(point))
      return label->cue;
  std::size_t nearest = cues.size();
  // The comparison below is strict, so a marker must be less than 13 px away, and of two equally
  // near the earlier cue wins.
  float distance = 13.0f;
  for (std::size_t i = 0; i < cues.size(); ++i) {
    if (cues[i].start < view.detectionViewStart || cues[i].start >= view.detectionViewEnd)
      continue;
    const float d = std::abs(xForFrame(cues[i].start) - point.x);
    if (d < distance) {
      distance = d;
      nearest = i;
    }
  }
  return nearest;
}

// The height test holds from 425 px on, where the playhead line, height - 424 long, has at least
// one pixel.
bool SamplerView::DetectionPanel::showsPlayhead() const {
  return view.cueAuditionActive && view.sourcePlaying && view.playheadFrame >= view.detectionViewStart &&
         view.playheadFrame < view.detectionViewEnd && getHeight() - 378 > 46;
}

juce::Rectangle<int> SamplerView::DetectionPanel::auditionPlayheadBounds() const {
  if (!showsPlayhead())
    return {};
  // Truncated to a whole pixel just as paint does it, so the strip covers the 1 px line with a
  // pixel to spare on either side, cut at the box's edges.
  const int x = static_cast<int>(xForFrame(view.playheadFrame));
  const int left = std::max(x - 1, 24), right = std::min(x + 2, getWidth() - 24);
  return {left, 48, std::max(0, right - left), getHeight() - 424};
}

void SamplerView::DetectionPanel::clearDragState() {
  panStart = panLength = 0;
  panAnchorX = 0.0f;
  // 1 and not 0, because mouseDrag divides by panWidth.
  panWidth = 1;
  panning = panMoved = cueDragArmed = rangeDragArmed = rangeDragMoved = false;
  rangeAnchor = 0;
  rangePreview.reset();
  cueGrabOffset = 0.0f;
}

// Paints from back to front: waveform, range shading, the selected cue's span, markers, labels,
// times, playhead and, above all these, the detection notice. Without a source only the
// backgrounds, the cached waveform and the notice are drawn.
void SamplerView::DetectionPanel::paint(juce::Graphics& g) {
  const int w = getWidth(), h = getHeight();
  const auto box = waveformBox();
  g.fillAll(design(0xff111319));
  g.setColour(design(0xff1b2029));
  g.fillRoundedRectangle(box.toFloat(), 8.0f);
  view.detectionWaveformCache.render(g, {25, 52, std::max(w - 50, 0), std::max(h - 434, 0)}, view.detectionColumnPeaks,
                                     static_cast<float>(h - 442) / 2.0f, design(0xfff0a83a).withAlpha(0.55f),
                                     design(0xffec8585));

  if (view.source) {
    juce::Graphics::ScopedSaveState saved(g);
    // xForFrame doesn't clamp, so the selected cue's span can start or end outside the box; the
    // clip cuts it off.
    g.reduceClipRegion(box);
    const auto top = static_cast<float>(box.getY());
    const auto height = static_cast<float>(box.getHeight());
    const auto bottom = static_cast<float>(box.getBottom());

    // The detection range, or the one being dragged.
    const auto range = rangePreview ? rangePreview : view.chosenCueRange;
    if (range) {
      // Clamped so that the shading collapses when the range lies off screen: one wholly before
      // the view puts both edges at 24, and the right-hand shade then covers the box.
      const float x0 = std::clamp(xForFrame(range->first), 24.0f, static_cast<float>(w - 24));
      const float x1 = std::clamp(xForFrame(range->second), 24.0f, static_cast<float>(w - 24));
      g.setColour(design(0xff111319).withAlpha(0.55f));
      g.fillRect(juce::Rectangle<float>(24.0f, top, x0 - 24.0f, height));
      g.fillRect(juce::Rectangle<float>(x1, top, static_cast<float>(w - 24) - x1, height));
      g.setColour(design(0xff79c9df).withAlpha(0.1f));
      g.fillRect(juce::Rectangle<float>(x0, top, x1 - x0, height));
      g.setColour(design(0xff79c9df));
      // An edge outside the view gets no line, since clamping alone would draw it at the border as
      // if it were there.
      for (const auto edge : {range->first, range->second})
        if (edge >= view.detectionViewStart && edge <= view.detectionViewEnd) {
          const float x = std::clamp(xForFrame(edge), 25.0f, static_cast<float>(w - 25));
          g.fillRect(juce::Rectangle<float>(x, top, 1.0f, bottom - top));
        }
    }

    const auto selected = selectedCueIndex();
    const auto& cues = view.detectedCues;
    if (selected < cues.size()) {
      const float x0 = xForFrame(cues[selected].start);
      const float x1 = xForFrame(view.cueAssignmentEnd(selected));
      g.setColour(design(0xfff0a83a).withAlpha(0.075f));
      g.fillRect(juce::Rectangle<float>(x0, top, std::max(1.0f, x1 - x0), height));
    }

    for (std::size_t i = 0; i < cues.size(); ++i) {
      if (cues[i].start < view.detectionViewStart || cues[i].start >= view.detectionViewEnd)
        continue;
      const float x = xForFrame(cues[i].start);
      const bool isSelected = i == selected;
      g.setColour(design(isSelected ? 0xfff3f1ea : 0xfff0a83a));
      g.fillRect(juce::Rectangle<float>(x, 49.0f, isSelected ? 2.0f : 1.0f, static_cast<float>(h - 376) - 49.0f));
    }

    g.setFont(juce::Font(12.0f, juce::Font::bold));
    for (const auto& label : layoutCueLabels()) {
      const bool isSelected = label.cue == selected;
      g.setColour(design(isSelected ? 0xfff3f1ea : 0xff1b2029));
      g.fillRoundedRectangle(label.box.toFloat(), 3.0f);
      g.setColour(design(isSelected ? 0xff111319 : 0xfff0a83a));
      // The label shows the number of the cue's pad, counted from 1, and not the cue's place in
      // the list.
      g.drawText(juce::String(cues[label.cue].pad + 1), label.box, juce::Justification::centred, false);
    }

    g.setFont(juce::Font(11.0f));
    g.setColour(design(0xffaeb4c0));
    const juce::Rectangle<int> text(30, h - 375, w - 60, 21);
    g.drawText(view.formatSourceSeconds(view.detectionViewStart), text, juce::Justification::centredLeft, false);
    g.drawText(view.formatSourceSeconds(view.detectionViewEnd), text, juce::Justification::centredRight, false);
    g.drawText(range ? "Drag to change range; Shift-drag over cues" : "Drag to select a range; Shift-drag over cues",
               juce::Rectangle<int>(114, h - 375, w - 228, 21), juce::Justification::centred, false);

    if (showsPlayhead()) {
      g.setColour(design(0xff79c9df));
      const auto x = static_cast<float>(static_cast<int>(xForFrame(view.playheadFrame)));
      g.fillRect(juce::Rectangle<float>(x, 48.0f, 1.0f, static_cast<float>(h - 376) - 48.0f));
    }
  }

  if (view.cueDetectionRunning || view.freshDetectionWaiting) {
    const float cx = static_cast<float>((w - 48) / 2 + 24);
    const float y = static_cast<float>(h - 413);
    g.setColour(design(0xff111319).withAlpha(0.94f));
    g.fillRoundedRectangle({cx - 95.0f, y, 190.0f, 32.0f}, 16.0f);
    // The sine gives each dot an opacity from 0.35 to 1, a step of 0.8 radians behind the previous
    // dot. Paint only reads the clock here, so the dots move when something repaints the panel.
    const double t = juce::Time::getMillisecondCounterHiRes() / 220.0;
    for (int i = 0; i < 3; ++i) {
      const auto alpha = 0.35 + 0.65 * (std::sin(t - 0.8 * i) + 1.0) / 2.0;
      g.setColour(design(0xfff0a83a).withAlpha(static_cast<float>(alpha)));
      g.fillEllipse(cx - 81.0f + 8.0f * static_cast<float>(i), static_cast<float>(h - 399), 4.0f, 4.0f);
    }
    g.setColour(design(0xfff3f1ea));
    g.setFont(juce::Font(13.0f));
    g.drawText("Finding cue points", juce::Rectangle<float>(cx - 51.0f, y, 146.0f, 32.0f),
               juce::Justification::centredLeft, false);
  }
}

void SamplerView::DetectionPanel::resized() {
  // The number of columns follows the width, so the peaks have to be rebuilt with each new size.
  rebuildColumnPeaks();
  const int w = getWidth(), h = getHeight();
  {
    Row row(24, w - 24, h - 344, 30);
    view.playCueButton.setBounds(row.take(80));
    row.gap(6);
    view.previousCueButton.setBounds(row.take(34));
    row.gap(6);
    view.nextCueButton.setBounds(row.take(34));
    row.gap(6);
    // The label takes what the right-hand group leaves.
    constexpr int rightGroup = 92 + 8 + 92 + 8 + 114 + 12 + 4 * 28;
    view.selectedCueCaption.setBounds(row.take(w - 24 - rightGroup - 8 - (24 + 80 + 6 + 34 + 6 + 34 + 6)));
    row.gap(8);
    view.excludeCueButton.setBounds(row.take(92));
    row.gap(8);
    view.resetCuesButton.setBounds(row.take(92));
    row.gap(8);
    view.clearSelectionButton.setBounds(row.take(114));
    row.gap(12);
    for (auto& button : view.detectionViewButtons)
      button.setBounds(row.take(28));
  }
  {
    Row row(24, w - 24, h - 294, 30);
    // The same scheme with 230 px of buttons: at 1000 the summary takes 710 and the None button
    // ends at 976.
    constexpr int rightGroup = 52 + 8 + 104 + 8 + 58;
    view.destinationSummaryLabel.setBounds(row.take(w - 24 - rightGroup - 12 - 24));
    row.gap(12);
    view.destinationAllButton.setBounds(row.take(52));
    row.gap(8);
    view.destinationUnassignedButton.setBounds(row.take(104));
    row.gap(8);
    view.destinationNoneButton.setBounds(row.take(58));
  }
  // One step for banks and pads keeps their columns aligned: a width of 1000 gives steps of 119,
  // each an item of 113 and a gap of 6. The 16 pads form two rows of eight.
  const int e = (w - 48) / 8;
  for (int i = 0; i < 8; ++i)
    view.detectionBankButtons[static_cast<std::size_t>(i)].setBounds(24 + e * i, h - 252, e - 6, 34);
  for (int i = 0; i < 16; ++i)
    view.detectionCuePads[static_cast<std::size_t>(i)].setBounds(24 + e * (i % 8), h - 210 + 62 * (i / 8), e - 6, 56);
  {
    Row row(24, 24 + (w - 336), h - 62, 34);
    // The row is w - 336 wide; its fixed items and gaps take 410 and 6 stay spare, so the sliders
    // share w - 752, or 124 each at 1000. A narrower panel makes this negative, which Row turns
    // into 0.
    const int slider = (w - 752) / 2;
    view.sensitivityLabel.setBounds(row.take(100));
    row.gap(6);
    view.sensitivitySlider.setBounds(row.take(slider));
    row.gap(12);
    view.gapLabel.setBounds(row.take(92));
    row.gap(6);
    view.gapSlider.setBounds(row.take(slider));
    row.gap(12);
    view.attackStartToggle.setBounds(row.take(92));
    row.gap(6);
    view.adaptiveToggle.setBounds(row.take(84));
  }
  view.detectionCancelButton.setBounds(w - 300, h - 62, 90, 34);
  view.detectionProcessingLight.setBounds(w - 200, h - 62, 28, 34);
  view.assignCuesButton.setBounds(w - 164, h - 62, 140, 34);
}

// Decides what the press can become: right button pans, Alt alone auditions a cue, a press on a
// cue selects it and arms a move, and any other press, or Shift over a cue, arms a range.
void SamplerView::DetectionPanel::mouseDown(const juce::MouseEvent& e) {
  // Comes before the bounds test, so that a press that is turned away also leaves no armed drag
  // behind.
  clearDragState();
  const auto p = e.position;
  if (p.x < 24.0f || p.x >= static_cast<float>(getWidth() - 24) || p.y < 24.0f ||
      p.y >= static_cast<float>(getHeight() - 354) || !view.cueSourceUsable())
    return;
  if (e.mods.isRightButtonDown()) {
    panStart = view.detectionViewStart;
    panLength = view.detectionViewEnd > panStart ? view.detectionViewEnd - panStart : 0;
    panAnchorX = p.x;
    panWidth = std::max(getWidth() - 49, 1);
    panMoved = false;
    // An empty view has nothing to pan.
    panning = panLength != 0;
    return;
  }
  // Lets the keys handled in keyPressed reach the panel after a press; panning above returns
  // earlier and leaves the focus where it was.
  grabKeyboardFocus();
  const auto index = cueIndexAt(p);
  const bool onCue = index < view.detectedCues.size();
  if (e.mods.isAltDown() && !e.mods.isShiftDown() && !e.mods.isCtrlDown()) {
    if (onCue)
      view.auditionDetectedCue(index, {2, 18});
    // Returns even when no cue was hit, so an Alt press on empty waveform doesn't arm a range
    // drag.
    return;
  }
  if (!e.mods.isShiftDown() && onCue) {
    // Read before selectDetectedCue, so the offset below rests on where the marker stood at the
    // press.
    const float markerX = xForFrame(view.detectedCues[index].start);
    view.selectDetectedCue(index, false);
    // Moving needs a settled list: with a detection running or requested, the cues are about to be
    // replaced.
    cueDragArmed = view.detectedCuesValid && !view.cueDetectionRunning && !view.cueDetectionRequested;
    // A press on a label can lie up to about 33 px right of its marker; mouseDrag subtracts this
    // offset so the cue doesn't jump to the pointer.
    cueGrabOffset = p.x - markerX;
    return;
  }
  rangeDragArmed = true;
  rangeAnchor = frameAtX(p.x);
}

void SamplerView::DetectionPanel::mouseDrag(const juce::MouseEvent& e) {
  const auto frames = view.sourceFrameCount();
  const bool far = static_cast<float>(e.getDistanceFromDragStart()) >= dragThreshold;
  if (panning) {
    // The source can change during the drag; a view longer than the new source would make frames -
    // panLength below wrap around.
    if (!e.mods.isRightButtonDown() || panLength > frames) {
      panning = false;
      return;
    }
    if (!panMoved && !far)
      return;
    panMoved = true;
    // Measured from the press and not from the last event, so rounding doesn't add up. With
    // panLength 4000 and panWidth 1000, 500 px to the right move the view 2000 frames earlier.
    const double moved =
        static_cast<double>(e.position.x - panAnchorX) * static_cast<double>(panLength) / static_cast<double>(panWidth);
    const double start =
        std::clamp(static_cast<double>(panStart) - moved, 0.0, static_cast<double>(frames - panLength));
    const auto first = static_cast<std::uint64_t>(std::round(start));
    setViewRange(first, first + panLength);
    return;
  }
  if (!view.source)
    return;
  // Once past the threshold the drag stays active, so the range can be narrowed back to a few
  // pixels.
  if (rangeDragArmed && (far || rangeDragMoved)) {
    if (!rangeDragMoved) {
      // The cues go while a range is dragged.
      view.stopCueDetection(false);
      view.updateControls();
      rangeDragMoved = true;
    }
    const auto frame = frameAtX(e.position.x);
    // Ordered by min and max, so dragging to the left of the anchor works too; back on the anchor
    // itself there is no range.
    if (frame != rangeAnchor)
      rangePreview = std::make_pair(std::min(frame, rangeAnchor), std::max(frame, rangeAnchor));
    else
      rangePreview.reset();
    repaint();
    return;
  }
  // frameAtX can return the frame count, which isn't a frame a cue can start on, hence the cap at
  // frames - 1.
  if (cueDragArmed && far && frames > 0)
    view.moveSelectedCueStart(std::min(frameAtX(e.position.x - cueGrabOffset), frames - 1));
}

void SamplerView::DetectionPanel::mouseUp(const juce::MouseEvent& e) {
  // Copied, and the range worked out below, before clearDragState wipes the flag and the anchor.
  const bool moved = rangeDragMoved;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  if (moved) {
    const auto frame = frameAtX(e.position.x);
    if (frame != rangeAnchor)
      range = std::make_pair(std::min(frame, rangeAnchor), std::max(frame, rangeAnchor));
  }
  clearDragState();
  // A plain click, a pan or a cue move needs nothing more at release, as those took effect while
  // the button was down.
  if (!moved)
    return;
  // The drag dropped the cues: either way a fresh detection follows.
  if (range)
    view.setCueDetectionRange(range);
  else
    view.requestCueDetection(true);
  repaint();
}

void SamplerView::DetectionPanel::mouseDoubleClick(const juce::MouseEvent& e) {
  // Alt alone has already auditioned the cue in mouseDown, so toggling the audition here as well
  // would interfere with it.
  if (e.mods.isRightButtonDown() || (e.mods.isAltDown() && !e.mods.isShiftDown() && !e.mods.isCtrlDown()))
    return;
  const auto index = cueIndexAt(e.position);
  if (index >= view.detectedCues.size())
    return;
  view.selectDetectedCue(index, false);
  view.toggleSelectedCueAudition();
}

void SamplerView::DetectionPanel::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) {
  const auto p = e.position;
  const auto frames = view.sourceFrameCount();
  // A range being dragged also blocks the wheel, so the view doesn't shift under the pointer in
  // the middle of it.
  if (p.x < 24.0f || p.x >= static_cast<float>(getWidth() - 24) || p.y < 24.0f ||
      p.y >= static_cast<float>(getHeight() - 354) || !view.source || frames == 0 || rangeDragMoved)
    return;
  if (e.mods.isCtrlDown() || e.mods.isCommandDown()) {
    zoomAroundSelection(wheel.deltaY > 0.0f ? 0.5 : 2.0);
    return;
  }
  const auto start = view.detectionViewStart;
  const auto length = view.detectionViewEnd > start ? view.detectionViewEnd - start : frames;
  // Sideways movement wins when there is any, so an ordinary vertical wheel scrolls as well.
  const double delta = wheel.deltaX != 0.0f ? wheel.deltaX : wheel.deltaY;
  const auto shift = static_cast<long long>(delta * static_cast<double>(length));
  // Signed, because the wanted start can fall below 0 before the clamp: a delta of 0.25 over 4000
  // visible frames moves a start of 500 to -500, which becomes 0.
  const auto wanted = static_cast<long long>(start) - shift;
  const auto first =
      static_cast<std::uint64_t>(std::clamp<long long>(wanted, 0, static_cast<long long>(frames - length)));
  setViewRange(first, first + length);
}

bool SamplerView::DetectionPanel::keyPressed(const juce::KeyPress& key) {
  // The view's pad keys come first, so a key it claims doesn't also delete, audition or step
  // between cues here.
  if (view.handleDetectionPadKey(key))
    return true;
  const int code = key.getKeyCode();
  if (code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey) {
    view.excludeSelectedCue();
    return true;
  }
  if (code == juce::KeyPress::spaceKey) {
    view.toggleSelectedCueAudition();
    return true;
  }
  if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey) {
    view.selectAdjacentDetectedCue(code == juce::KeyPress::leftKey ? -1 : 1);
    return true;
  }
  return false;
}

// JUCE calls this when keys go up as well as down, which gives the view its chance to let go of
// pads held by key.
bool SamplerView::DetectionPanel::keyStateChanged(bool) {
  return view.releaseDetectionPadKeys();
}

void SamplerView::DetectionPanel::visibilityChanged() {
  // Set before updateResidency, so that the update already works with the new visibility.
  view.detectionWaveformCache.setOwnerVisible(isVisible());
  view.detectionWaveformCache.updateResidency(view.now());
}

} // namespace sorvane::prototype
