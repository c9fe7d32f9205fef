/*
 * Computes and draws the waveform lanes, with the envelope, fade curve, ruler, trim markers and
 * playheads over them. refreshWaveforms turns the working settings into peak columns, taken from a
 * finished render that still fits or else from the source audio, and keeps them under keys so that
 * unchanged lanes are not computed again. rebuildEnvelope then scales the edited peaks by the pad
 * envelope into displayedEditedPeaks, which paint hands to the raster caches. editedTimeline gives
 * both steps the same frame axis.
 */
#include "edit/view/EditView.h"
#include "edit/view/SampleEqualizerPanel.h"

#include "app/ui/AdaptedColour.h"
#include "app/ui/AppearancePalette.h"
#include "app/ui/AppearanceState.h"
#include "app/ui/PadFaces.h"
#include "app/ui/ReadoutPanel.h"
#include "app/ui/RoundedFill.h"
#include "app/ui/ThemeColours.h"
#include "kit/PadColours.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvane::prototype {
namespace {

juce::Colour adapted(std::uint32_t design) {
  return ui::adaptColourToTheme(juce::Colour(design));
}

// The page's panel, which the lanes' images hold under their corners when
// it is opaque.
juce::Colour panelColour() {
  return ui::currentAppearanceColour(juce::Colour(0xff1d212a));
}

float laneCorner() {
  const auto appearance = ui::currentAppearance();
  return appearance == ui::Appearance::Retro ? 1.0f : appearance == ui::Appearance::Studio ? 3.0f : 5.0f;
}

int columnsOf(juce::Rectangle<int> area) {
  return area.getWidth() >= 1 && area.getHeight() >= 1 ? area.getWidth() : 0;
}

// Converts a start shift to frames and then stretches it by the time setting in thousandths,
// rounding to nearest both times. At 44100 Hz, 25 ms is 1102.5 and becomes 1103 frames; a time of
// 1500 makes that 1654.5 and so 1655.
std::uint64_t shiftFrames(std::uint32_t rate, std::uint32_t shiftMs, std::uint16_t time) {
  const auto frames = (static_cast<std::uint64_t>(rate) * shiftMs + 500) / 1000;
  return (static_cast<std::uint64_t>(time) * frames + 500) / 1000;
}

// Forces the range to hold at least one frame inside the audio, so a range past the end reads the
// last frame. The audio must have at least one frame, as frames - 1 is unsigned.
std::pair<double, double> peakPair(const engine::DecodedAudio& audio, std::uint64_t start, std::uint64_t end) {
  const auto frames = audio.frameCount();
  start = std::min(start, frames - 1);
  end = std::clamp(end, start + 1, frames);
  const auto peak = audio.peakRange(start, end);
  return {peak.min, peak.max};
}

// Used to choose the tooltip when no render is shown. The start shift counts even while the
// effects are bypassed, which is why it is tested first. An effect is neutral when bypassed itself
// or at amount 0, the low-pass at 20000 Hz.
bool effectsChangeSound(const domain::SampleEffectSettings& e) {
  if (e.shiftMilliseconds != 0)
    return true;
  if (e.bypassed)
    return false;
  const bool neutral = (e.reverbPercent == 0 || e.reverbBypassed) && (e.delayPercent == 0 || e.delayBypassed) &&
                       (e.echoPercent == 0 || e.echoBypassed) && (e.lowPassHertz == 20000 || e.lowPassBypassed) &&
                       (e.drivePercent == 0 || e.driveBypassed);
  return !(neutral && e.outputGain == 0);
}

} // namespace

// Tells whether a render made for one of the settings can stand in for the other. The four fields
// that may differ are copied over before comparing, so another field in the comparison counts as
// shape unless it is copied here too.
bool EditView::samePreviewShape(const domain::SampleEditSettings& a, const domain::SampleEditSettings& b) {
  auto x = a;
  x.gain = b.gain;
  x.normalized = b.normalized;
  x.effects = b.effects;
  x.equalizer = b.equalizer;
  return x == b;
}

// The pointer belongs to renderedPreview and must not be kept past the next setRenderedPreview.
// Gain and start shift may have moved on since the render; callers correct for them.
const EditView::RenderedPreview* EditView::fittingPreview() const {
  if (renderedPreview == nullptr || sound == nullptr || !samePreviewShape(workingSettings, renderedPreview->settings))
    return nullptr;
  return renderedPreview.get();
}

// Gives the edited lane's frame axis: total length, the frame where the sound starts after its
// shift, and the rate both are counted in. A fitting render supplies its own axis; without one it
// is estimated at the source rate. With a sound loaded, total is at least 1, because callers
// divide by it.
EditView::Timeline EditView::editedTimeline() const {
  if (sound == nullptr)
    return {};
  const auto shift = workingSettings.effects.shiftMilliseconds;
  const auto time = workingSettings.timePermille;
  const auto* preview = fittingPreview();
  if (preview != nullptr && preview->sampleRate != 0 && preview->frames != 0) {
    const auto previewShift = preview->settings.effects.shiftMilliseconds;
    const auto g = preview->startShiftFrames;
    if (previewShift == shift)
      return {preview->frames, g, preview->sampleRate};
    // The shift changed after the render, so start and length move by the difference. A 48000 Hz
    // render of 48480 frames with a 10 ms shift starts at 480; at 25 ms and a time of 1000 the
    // start becomes 1200 and the length 49200.
    std::uint64_t start = shiftFrames(preview->sampleRate, shift, time);
    // A render whose start is not what shiftFrames gives is moved by the difference of the two
    // shifts, counted through the source rate without the time factor. From 44100 to 48000 Hz, 10
    // ms is 441 source frames and 480 here, 25 ms is 1103 and 1201, so the start moves by 721.
    if (g != shiftFrames(preview->sampleRate, previewShift, preview->settings.timePermille)) {
      const auto toPreview = [&](std::uint32_t ms) {
        const auto source = (static_cast<std::uint64_t>(sound->sampleRate()) * ms + 500) / 1000;
        return (source * preview->sampleRate + sound->sampleRate() / 2) / sound->sampleRate();
      };
      const auto h = toPreview(previewShift);
      const auto d = toPreview(shift);
      start = d < h ? g - std::min(h - d, g) : g + (d - h);
    }
    auto total = preview->frames;
    if (start < g)
      total -= std::min(g - start, total - 1);
    else
      total += start - g;
    return {total, start, preview->sampleRate};
  }
  const auto start = shiftFrames(sound->sampleRate(), shift, time);
  return {start + std::max<std::uint64_t>(renderedLength(workingSettings), 1), start, sound->sampleRate()};
}

// Fade gain at frame x of the rendered sound, counted without the shift. The fade-in follows (2 -
// t)t and the fade-out u squared; where they overlap the two multiply. With fadeIn 1000, frame 500
// gives 0.75; with fadeOut 1000 and 10001 frames, frame 9500 gives 0.25.
double EditView::fadeGainAt(double x) const {
  double g = 1.0;
  const auto rendered = renderedLength(workingSettings);
  if (workingSettings.fadeIn > 0) {
    const double t = std::clamp(x / static_cast<double>(workingSettings.fadeIn), 0.0, 1.0);
    g = (2.0 - t) * t;
  }
  if (workingSettings.fadeOut == 0)
    return g;
  const double last = rendered < 2 ? 0.0 : static_cast<double>(rendered - 1);
  const double u = std::clamp((last - x) / static_cast<double>(workingSettings.fadeOut), 0.0, 1.0);
  return u * u * g;
}

// Pad envelope gain at fraction t of the edited timeline: 0 before the shifted start, then attack,
// decay and sustain counted in whole frames from there. t = 1 reads the last frame, not one past
// it.
double EditView::envelopeGainAt(double t) const {
  if (sound == nullptr)
    return 1.0;
  const auto timeline = editedTimeline();
  const double total = static_cast<double>(timeline.total);
  const double e = std::min(t * total, total - 1.0) - static_cast<double>(timeline.start);
  if (e < 0.0)
    return 0.0;
  const double rate = timeline.rate;
  const double a = std::floor((rate * shownPlayback.attackMilliseconds() + 500.0) / 1000.0);
  const auto sustain = shownPlayback.sustainPercent();
  if (sustain != 100 && e >= a) {
    // k is the decay in thousandths of a frame. Below 1500 it rounds to at most one frame, which
    // would leave 0 or less to divide by, so the sustain level is returned at once.
    const double k = rate * shownPlayback.decayMilliseconds();
    const double s = sustain / 100.0;
    if (k < 1500.0)
      return s;
    // Falls as a square and reaches the sustain on the decay's last frame. At 48000 Hz, 100 ms is
    // 4800 frames; with sustain 40 and 2400 frames in, m is about 0.5 and the gain 0.4 + 0.25 *
    // 0.6 = 0.55.
    const double m = 1.0 - std::min((e - a) / (std::floor((k + 500.0) / 1000.0) - 1.0), 1.0);
    return s + m * m * (1.0 - s);
  }
  // Full level is reached on frame a - 1, so an attack of 0 or 1 frames has no ramp.
  if (a > 1.0) {
    const double u = std::min(e / (a - 1.0), 1.0);
    return (2.0 - u) * u;
  }
  return 1.0;
}

// Rebuilds the envelope, its fill and the release curve. rescalePeaks is needed whenever
// editedPeaks or the envelope gain changed: it makes the shown peaks anew and drops both edited
// images. Scaling starts from the unscaled editedPeaks, so repeated calls do not multiply the gain
// up.
void EditView::rebuildEnvelope(bool rescalePeaks) {
  envelopePath.clear();
  envelopeFill.clear();
  releasePath.clear();
  releaseClipped = false;
  if (rescalePeaks) {
    editedRaster.invalidate();
    editedRasterDimmed.invalidate();
    displayedEditedPeaks = editedPeaks;
    const double count = static_cast<double>(displayedEditedPeaks.size());
    for (std::size_t i = 0; i < displayedEditedPeaks.size(); ++i) {
      const double gain = envelopeGainAt((static_cast<double>(i) + 0.5) / count);
      displayedEditedPeaks[i].first *= gain;
      displayedEditedPeaks[i].second *= gain;
    }
  }
  if (sound == nullptr || editedArea.isEmpty())
    return;
  const auto timeline = editedTimeline();
  const float left = static_cast<float>(editedArea.getX());
  const float width = static_cast<float>(editedArea.getWidth());
  const float baseline = static_cast<float>(editedArea.getBottom() - 4);
  const float travel = static_cast<float>(editedArea.getHeight() - 8);
  if (shownPlayback.mode() == domain::PadPlaybackMode::hold) {
    // e is the release as a share of the timeline, and the curve is laid against the right end.
    // 500 ms at 48000 Hz over 96000 frames gives 0.25, so it runs from 0.75 to 1; a lane 401
    // pixels wide gets 100 segments.
    const double e = static_cast<double>(shownPlayback.gateReleaseMilliseconds()) * timeline.rate /
                     (static_cast<double>(timeline.total) * 1000.0);
    releaseClipped = e > 1.0;
    const double f = std::max(1.0 - e, 0.0);
    const double g = 1.0 - f;
    const int k = std::max(static_cast<int>(std::ceil((width - 1.0f) * g)), 1);
    const double level = envelopeGainAt(1.0);
    for (int i = 0; i <= k; ++i) {
      const double l = i * g / k + f;
      // Falls as a square from the envelope's final level. When the release outlasts the timeline
      // only its end fits: with e = 2 the curve enters at the left edge with m = 0.5, a quarter of
      // the level.
      const double m = std::clamp((1.0 - l) / e, 0.0, 1.0);
      const juce::Point<float> point(left + (width - 1.0f) * static_cast<float>(l),
                                     baseline - travel * static_cast<float>(level * m * m));
      if (i == 0)
        releasePath.startNewSubPath(point);
      else
        releasePath.lineTo(point);
    }
  }
  if (shownPlayback.attackMilliseconds() == 0 && shownPlayback.sustainPercent() == 100)
    return;
  const double total = static_cast<double>(timeline.total);
  const double start = static_cast<double>(timeline.start);
  const double a =
      std::floor((static_cast<double>(timeline.rate) * shownPlayback.attackMilliseconds() + 500.0) / 1000.0);
  const double d =
      std::floor((static_cast<double>(timeline.rate) * shownPlayback.decayMilliseconds() + 500.0) / 1000.0);
  // Points where the curve bends or jumps, added to the pixel columns so that an attack or decay
  // shorter than a pixel still shows. The frame before the start gives the jump from silence its
  // steep edge. Points can coincide, or lie past 1 when the envelope outlasts the sound; the loop
  // skips the latter.
  std::vector<double> fractions{0.0,
                                1.0,
                                start / total,
                                (start == 0.0 ? 0.0 : start - 1.0) / total,
                                (a == 0.0 ? start : start + a - 1.0) / total,
                                (start + a) / total,
                                (d == 0.0 ? start + a : start + a + d - 1.0) / total};
  const int w = editedArea.getWidth();
  for (int i = 1; i <= w - 2; ++i)
    fractions.push_back(static_cast<double>(i) / (w - 1));
  std::sort(fractions.begin(), fractions.end());
  bool first = true;
  for (const double t : fractions) {
    if (t < 0.0 || t > 1.0)
      continue;
    const juce::Point<float> point(left + (width - 1.0f) * static_cast<float>(t),
                                   baseline - static_cast<float>(envelopeGainAt(t)) * travel);
    if (first)
      envelopePath.startNewSubPath(point);
    else
      envelopePath.lineTo(point);
    first = false;
  }
  envelopeFill = envelopePath;
  envelopeFill.lineTo(static_cast<float>(editedArea.getRight() - 1), baseline);
  envelopeFill.lineTo(left, baseline);
  envelopeFill.closeSubPath();
}

// Brings lanes, tooltips and the update label in line with the working settings; peaks are
// recomputed only when their key changed. The source lane goes first, since the edited lane may
// copy its peaks, and the envelope last, since it scales the finished edited peaks.
void EditView::refreshWaveforms() {
  refreshViewButtons();
  if (sound == nullptr) {
    sourcePeaks.clear();
    geometryPeaks.clear();
    editedPeaks.clear();
    displayedEditedPeaks.clear();
    sourceKey.reset();
    geometryKey.reset();
    editedKey.reset();
    fadePath.clear();
    for (auto* raster : {&sourceRaster, &sourceRasterDimmed, &editedRaster, &editedRasterDimmed})
      raster->invalidate();
    rebuildEnvelope(true);
    updatingLabel.setText({}, juce::dontSendNotification);
    updatingLabel.setTooltip({});
    updatingLabel.setVisible(false);
    repaint();
    return;
  }
  const auto* preview = fittingPreview();
  const bool previewPeaks = preview != nullptr && !preview->peaks.empty();
  const auto& effects = workingSettings.effects;
  if (previewPeaks && preview->settings.effects.shiftMilliseconds != effects.shiftMilliseconds)
    updatingLabel.setTooltip("Start shift preview. The processed waveform will replace this preview when ready.");
  else if (previewPeaks &&
           (!(preview->settings.effects == effects) || !(preview->settings.equalizer == workingSettings.equalizer)))
    updatingLabel.setTooltip("Current playback waveform. New effects will appear when processing finishes.");
  else if (previewPeaks)
    updatingLabel.setTooltip("Edited playback waveform, including time, pitch, fades, effects, start shift and tails.");
  else if (workingSettings.pitchCents != 0 || workingSettings.timePermille != 1000 || effectsChangeSound(effects) ||
           workingSettings.equalizer.isActive())
    updatingLabel.setTooltip("Source edit geometry; this is not the pitch-rendered waveform, stretched audio or "
                             "effect tails. Use Edited to hear the result.");
  else
    updatingLabel.setTooltip("Trim, reverse, fades and gain applied to the source waveform.");
  updatingLabel.setText(soundUpdating ? juce::String("Updating sound...") : juce::String(), juce::dontSendNotification);
  updatingLabel.setVisible(soundUpdating && !equalizerShown);
  editedButton.setTooltip(shownPlayback.mode() == domain::PadPlaybackMode::hold
                              ? "Hear the complete pad sound. Hold the mouse, Space or Return; let go to release. "
                                "Accessibility: press again to release."
                              : "Hear the complete pad sound, including sample edits, effects, envelope and balance.");

  // Source lane.
  const int sourceColumns = columnsOf(sourceArea);
  // The key holds the view range and column count but not the sound, so a change of sound needs
  // sourceKey reset to show.
  const SourceKey newSourceKey{viewStart, viewEnd, sourceColumns};
  if (!sourceKey || !(*sourceKey == newSourceKey)) {
    sourceRaster.invalidate();
    sourceRasterDimmed.invalidate();
    sourcePeaks.assign(static_cast<std::size_t>(sourceColumns), {});
    const auto span = viewEnd > viewStart ? viewEnd - viewStart : 0;
    for (int i = 0; i < sourceColumns && span > 0; ++i) {
      // Neighbouring columns share their integer boundary, so no frame falls between them: 1000
      // frames over 3 columns give 0-333, 333-666 and 666-1000. With fewer frames than columns,
      // from + 1 still gives a column one frame.
      const auto from = viewStart + static_cast<std::uint64_t>(i) * span / sourceColumns;
      const auto to = std::max(from + 1, viewStart + static_cast<std::uint64_t>(i + 1) * span / sourceColumns);
      sourcePeaks[static_cast<std::size_t>(i)] = peakPair(*sound, from, to);
    }
    sourceKey = newSourceKey;
  }

  // Edited lane.
  const int n = columnsOf(editedArea);
  const auto trimStart = workingSettings.trimStart;
  const auto trimEnd = effectiveTrimEnd();
  // Effects other than the shift, and the equalizer, are not in this key: they reach the lane
  // through a new render, whose address is. The pad envelope is not in it either and is left to
  // rebuildEnvelope.
  const EditedKey newEditedKey{trimStart,
                               trimEnd,
                               n,
                               workingSettings.reverse,
                               workingSettings.fadeIn,
                               workingSettings.fadeOut,
                               workingSettings.gain,
                               workingSettings.timePermille,
                               effects.shiftMilliseconds,
                               previewPeaks ? preview : nullptr,
                               editedArea};
  if (editedKey && *editedKey == newEditedKey) {
    rebuildEnvelope(false);
    repaintSound();
    return;
  }
  // Leaving before editedKey is stored makes the next refresh with room compute the lane.
  if (n == 0) {
    repaintSound();
    return;
  }
  const auto timeline = editedTimeline();
  // Folds the peaks under column i into one pair, for a sound that starts at timeline.start. Say
  // 1000 frames start at 200, with 10 columns, 10 peaks, covered 800 and base 0: columns 0 and 1
  // are silent, and column 5, frames 500 to 600, maps to 0.375 to 0.5 and merges peaks 3 and 4.
  const auto columnRange = [&](int i, const Peaks& peaks, std::uint64_t covered, std::uint64_t base) {
    const auto h = static_cast<std::uint64_t>(i) * timeline.total / n;
    const auto f = static_cast<std::uint64_t>(i + 1) * timeline.total / n;
    const auto S = timeline.start;
    if (f <= S || peaks.empty() || covered == 0)
      return std::pair<double, double>{0.0, 0.0};
    const double N = static_cast<double>(covered);
    const double a = std::clamp((static_cast<double>(std::max(S, h) - S) + base) / N, 0.0, 1.0);
    const double b = std::clamp((static_cast<double>(f - S) + base) / N, 0.0, 1.0);
    const auto q = peaks.size();
    const auto from = std::min(static_cast<std::size_t>(std::floor(a * q)), q - 1);
    const auto to = std::min(std::max(from + 1, static_cast<std::size_t>(std::floor(b * q))), q);
    std::pair<double, double> range{peaks[from].first, peaks[from].second};
    for (auto j = from + 1; j < to; ++j) {
      range.first = std::min(range.first, peaks[j].first);
      range.second = std::max(range.second, peaks[j].second);
    }
    // A column that straddles the start also holds silence, so its range must include 0.
    if (h < S) {
      range.first = std::min(range.first, 0.0);
      range.second = std::max(range.second, 0.0);
    }
    return range;
  };
  editedPeaks.assign(static_cast<std::size_t>(n), {});
  if (previewPeaks) {
    // The render's peaks already carry its own gain, so only the difference is applied. Gain is in
    // thousandths of a decibel: a change of 6000 gives 10^0.3, about 1.995.
    const double r = std::pow(10.0, (workingSettings.gain - preview->settings.gain) / 20000.0);
    const auto& peaks = preview->peaks;
    const auto p = peaks.size();
    const bool moved = preview->settings.effects.shiftMilliseconds != effects.shiftMilliseconds;
    for (int i = 0; i < n; ++i) {
      std::pair<double, double> range;
      if (moved) {
        const auto g = preview->startShiftFrames;
        range = columnRange(i, peaks, preview->frames - std::min(g, preview->frames), g);
      } else {
        // Of 1000 peaks in 300 columns, column 1 merges peaks 3 to 5. With fewer peaks than
        // columns, from + 1 repeats a peak in several columns.
        const auto from = p * static_cast<std::size_t>(i) / n;
        const auto to = std::min(std::max(p * static_cast<std::size_t>(i + 1) / n, from + 1), p);
        range = peaks[from];
        for (auto j = from + 1; j < to; ++j) {
          range.first = std::min(range.first, peaks[j].first);
          range.second = std::max(range.second, peaks[j].second);
        }
      }
      editedPeaks[static_cast<std::size_t>(i)] = {range.first * r, range.second * r};
    }
  } else {
    // Peaks of the trimmed source before gain and fades, under a key of their own, so that a
    // change of gain or fade scales them again without reading the audio.
    const GeometryKey newGeometryKey{trimStart, trimEnd, n, workingSettings.reverse};
    if (!geometryKey || !(*geometryKey == newGeometryKey)) {
      // When the view shows exactly the trimmed range in as many columns, the source lane's peaks
      // serve here too; sourceKey is current because that lane was done above.
      if (!workingSettings.reverse && sourceKey == SourceKey{trimStart, trimEnd, n}) {
        geometryPeaks = sourcePeaks;
      } else {
        geometryPeaks.assign(static_cast<std::size_t>(n), {});
        const auto length = trimEnd > trimStart ? trimEnd - trimStart : 0;
        for (int i = 0; i < n && length > 0; ++i) {
          const auto p = length * static_cast<std::uint64_t>(i) / n;
          const auto q = std::max(p + 1, length * static_cast<std::uint64_t>(i + 1) / n);
          // Reversed, columns count back from the trim end: with a trim of 0 to 1000 and 10
          // columns, column 0 reads frames 900 to 1000.
          geometryPeaks[static_cast<std::size_t>(i)] =
              workingSettings.reverse ? peakPair(*sound, trimEnd - std::min(q, trimEnd), trimEnd - p)
                                      : peakPair(*sound, trimStart + p, trimStart + q);
        }
      }
      geometryKey = newGeometryKey;
    }
    const double gain = std::pow(10.0, workingSettings.gain / 20000.0);
    const double rendered = static_cast<double>(std::max<std::uint64_t>(renderedLength(workingSettings), 1));
    for (int i = 0; i < n; ++i) {
      std::pair<double, double> range;
      double middle;
      if (timeline.start != 0) {
        range = columnRange(i, geometryPeaks, timeline.total - timeline.start, 0);
        const double h = static_cast<double>(static_cast<std::uint64_t>(i) * timeline.total / n);
        const double f = static_cast<double>(static_cast<std::uint64_t>(i + 1) * timeline.total / n);
        // Measured from the sound's start, since fadeGainAt does not know the shift; it can be
        // negative before the start, where fadeGainAt clamps its ratios.
        middle = (h + f) * 0.5 - static_cast<double>(timeline.start);
      } else {
        range = geometryPeaks[static_cast<std::size_t>(i)];
        middle = (i + 0.5) * rendered / n;
      }
      const double factor = gain * fadeGainAt(middle);
      editedPeaks[static_cast<std::size_t>(i)] = {range.first * factor, range.second * factor};
    }
  }

  // The fade curve over the rendered sound.
  fadePath.clear();
  if (workingSettings.fadeIn > 0 || workingSettings.fadeOut > 0) {
    // Fades and renderedLength count source frames while the timeline may be at the render's rate,
    // so total and start are converted: from 48000 to 44100 Hz the ratio is 0.91875.
    const double ratio = static_cast<double>(sound->sampleRate()) / timeline.rate;
    const double W = static_cast<double>(timeline.total - 1) * ratio;
    const double b = static_cast<double>(timeline.start) * ratio;
    const double length = static_cast<double>(std::max<std::uint64_t>(renderedLength(workingSettings), 1));
    const float height = static_cast<float>(editedArea.getHeight());
    for (int i = 0; i < n; ++i) {
      // The curve covers the sound but not the shift before it or a tail after it. With equal
      // rates, a total of 96000, start 24000, length 48000 and 101 columns, it runs from about
      // column 25 to 75. A single column uses 0, as n - 1 would divide by zero.
      const double y = n == 1 ? 0.0 : static_cast<double>(i) / (n - 1) * (length - 1.0);
      const float x = W == 0.0 ? static_cast<float>(editedArea.getX())
                               : static_cast<float>(editedArea.getX() + (n - 1) * std::clamp((y + b) / W, 0.0, 1.0));
      const float top =
          static_cast<float>(editedArea.getY()) + height - 4.0f - static_cast<float>(fadeGainAt(y)) * (height - 8.0f);
      if (i == 0)
        fadePath.startNewSubPath(x, top);
      else
        fadePath.lineTo(x, top);
    }
  }
  // Stored once the peaks and fade curve are done; the envelope must then scale the new peaks,
  // hence true.
  editedKey = newEditedKey;
  rebuildEnvelope(true);
  repaintSound();
}

void EditView::repaintSound() {
  // The trim markers and playheads reach a few pixels past the lanes.
  repaint(sourceArea.getUnion(rulerArea).getUnion(editedArea).expanded(6, 0));
  // The pitch display is repainted only when its sound state or its place differs from the last
  // one noted.
  const std::pair shown{hasEditableSound(), pitchDisplayArea};
  if (pitchDisplayShown != shown) {
    pitchDisplayShown = shown;
    repaint(pitchDisplayArea);
  }
}

// Aims at one mark per 90 pixels and rounds the step up to 1, 2, 5 or 10 times a power of ten. One
// second in milliseconds over 630 pixels gives 1000 / 7 = 142.9, so the step is 200 and the marks
// run 0, 200 up to 1000. An empty range, a rate of 0 or no width gives no marks.
std::vector<RulerTick> rulerTicks(std::uint64_t start, std::uint64_t end, std::uint32_t rate, int width, int unit) {
  std::vector<RulerTick> ticks;
  if (rate == 0 || start >= end || width <= 0)
    return ticks;
  const double u = unit == Frames ? 1.0 : unit == Seconds ? 1.0 / rate : 1000.0 / rate;
  const double s = static_cast<double>(end - start) * u;
  const double raw = s / std::max(width / 90, 1);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = 10.0 * power;
  // The tolerance keeps a value that rounding put just above a round step from jumping to the next
  // one.
  for (const double m : {1.0, 2.0, 5.0})
    if (raw <= m * power * (1.0 + 1e-12)) {
      step = m * power;
      break;
    }
  if (unit == Frames)
    step = std::max(step, 1.0);
  const double origin = static_cast<double>(start) * u;
  // As many decimals as the step needs: 0.05 gives 2, 200 gives 0.
  const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step))));
  const char* suffix = unit == Frames ? " frames" : unit == Seconds ? " s" : " ms";
  // Starts at the first multiple of the step inside the range, with slack for rounding at both
  // ends, and stops at 64 marks.
  for (double value = std::max(0.0, std::ceil(origin / step - 1e-9) * step);
       value <= origin + s + step * 1e-9 && ticks.size() < 64; value += step) {
    const double fraction = (value - origin) / s;
    if (fraction < -1e-9 || fraction > 1.000000001)
      continue;
    ticks.push_back({std::clamp(fraction, 0.0, 1.0),
                     trimNumberText(fixedDecimalText(static_cast<long double>(value), decimals)) + suffix});
  }
  return ticks;
}

// Maps viewStart to the lane's first pixel column and viewEnd to its last, hence width - 1. For a
// view of 1000 to 2000 in a lane 501 wide at x = 10, frame 1500 lands on 260. Frames outside the
// view fall outside the lane, so callers clamp or ask isMarkerVisible first.
float EditView::xForFrame(std::uint64_t frame) const {
  const double span = viewEnd > viewStart ? static_cast<double>(viewEnd - viewStart) : 1.0;
  return static_cast<float>((static_cast<double>(frame) - static_cast<double>(viewStart)) / span *
                            (sourceArea.getWidth() - 1)) +
         static_cast<float>(sourceArea.getX());
}

// A marker at frame 0 or at the sound's end trims nothing and is not shown.
bool EditView::isMarkerVisible(std::uint64_t frame) const {
  return sound != nullptr && frame != 0 && frame != sound->frameCount() && viewStart <= frame && frame <= viewEnd;
}

// Index 0 is the source lane and 1 the edited lane, an order drawPlayheads and
// playheadRepaintAreas share. At most one is set, and edited playback wins. The edited position is
// a share of the whole timeline; the source position becomes a frame and is dropped when the
// zoomed view does not hold it.
std::array<std::optional<float>, 2> EditView::playheadPositions() const {
  std::array<std::optional<float>, 2> positions;
  if (editedPlaying && !editedArea.isEmpty())
    positions[1] =
        static_cast<float>(editedArea.getX()) + static_cast<float>(editedArea.getWidth() - 1) * editedPosition;
  if (sourcePlaying && !editedPlaying && !sourceArea.isEmpty() && sound != nullptr) {
    const double frame = static_cast<double>(sound->frameCount()) * sourcePosition;
    if (frame >= static_cast<double>(viewStart) && frame <= static_cast<double>(viewEnd) && viewEnd > viewStart)
      positions[0] = static_cast<float>((frame - static_cast<double>(viewStart)) /
                                        static_cast<double>(viewEnd - viewStart) * (sourceArea.getWidth() - 1)) +
                     static_cast<float>(sourceArea.getX());
  }
  return positions;
}

std::array<juce::Rectangle<int>, 2> EditView::playheadRepaintAreas() const {
  std::array<juce::Rectangle<int>, 2> areas;
  const auto positions = playheadPositions();
  const std::array<juce::Rectangle<int>, 2> lanes{sourceArea, editedArea};
  for (std::size_t i = 0; i < 2; ++i) {
    if (!positions[i])
      continue;
    // Clamped before the cast, since converting a value outside int's range is undefined.
    constexpr double lowest = std::numeric_limits<int>::min();
    constexpr double highest = std::numeric_limits<int>::max();
    // Five pixels on either side cover the triangle of drawPlayheads, which reaches four; a wider
    // one needs a wider strip here.
    const int left = static_cast<int>(std::clamp(std::floor(*positions[i] - 5.0), lowest, highest));
    const int right = static_cast<int>(std::clamp(std::ceil(*positions[i] + 5.0), lowest, highest));
    areas[i] = {left, lanes[i].getY(), right - left, lanes[i].getHeight()};
  }
  return areas;
}

void EditView::setIdentityAppearance(std::uint16_t appearance) {
  // Set on every refresh of the page; pads that look alike paint nothing.
  if (appearance == identityAppearance)
    return;
  identityAppearance = appearance;
  repaint(identityButton.getBounds());
}

void EditView::setRenderedPreview(std::shared_ptr<const RenderedPreview> preview) {
  if (preview == renderedPreview)
    return;
  // With no new render yet and only gain, normalizing, effects or equalizer changed, the old
  // render stays, so the lane keeps its waveform. One that matches the settings exactly, or no
  // longer fits in shape, is dropped.
  if (preview == nullptr && renderedPreview != nullptr && !(workingSettings == renderedPreview->settings) &&
      samePreviewShape(workingSettings, renderedPreview->settings))
    return;
  renderedPreview = std::move(preview);
  refreshWaveforms();
}

void EditView::setPadPlaybackSettings(const domain::PadPlaybackSettings& playback) {
  if (playback == shownPlayback)
    return;
  if (playback.mode() != shownPlayback.mode()) {
    // stopAudition can lead to this view being deleted, so the weak reference is checked before a
    // member is touched again.
    juce::WeakReference<EditView> self(this);
    stopAudition();
    if (self == nullptr)
      return;
  }
  const bool envelopeChanged = playback.attackMilliseconds() != shownPlayback.attackMilliseconds() ||
                               playback.decayMilliseconds() != shownPlayback.decayMilliseconds() ||
                               playback.sustainPercent() != shownPlayback.sustainPercent();
  shownPlayback = playback;
  // The envelope is not in the edited key: refreshWaveforms alone could find that key unchanged
  // and rebuild only the paths, leaving the peaks at the old gain.
  rebuildEnvelope(envelopeChanged);
  refreshWaveforms(); // also the Edited button's tooltip for the mode
  repaint(editedArea);
}

void EditView::setPlayhead(std::optional<double> edited, std::optional<double> source) {
  const auto usable = [this](std::optional<double> value) -> std::optional<double> {
    if (sound == nullptr || !value || !std::isfinite(*value))
      return std::nullopt;
    return std::clamp(*value, 0.0, 1.0);
  };
  edited = usable(edited);
  source = usable(source);
  // The edited position is stored as a float: equal once stored is unchanged.
  const bool editedShown =
      edited.has_value() == editedPlaying && (!editedPlaying || static_cast<float>(*edited) == editedPosition);
  const bool sourceShown = source.has_value() == sourcePlaying && (!sourcePlaying || *source == sourcePosition);
  if (editedShown && sourceShown)
    return;
  // Must be read before the fields change, or the strip holding the old playhead would not be
  // repainted.
  const auto before = playheadRepaintAreas();
  editedPlaying = edited.has_value();
  editedPosition = editedPlaying ? static_cast<float>(*edited) : 0.0f;
  sourcePlaying = source.has_value();
  sourcePosition = sourcePlaying ? *source : 0.0;
  followPlayheadInEqualizer();
  originalButton.setToggleState(sourcePlaying && !editedPlaying, juce::dontSendNotification);
  editedButton.setToggleState(editedPlaying, juce::dontSendNotification);
  const auto after = playheadRepaintAreas();
  // Apart: a playhead that jumps back to the start repaints two strips, not
  // the lane between them.
  for (const auto& areas : {before, after})
    for (const auto& area : areas)
      if (!area.isEmpty())
        repaint(area);
}

void EditView::setSoundUpdating(bool updating) {
  if (updating == soundUpdating)
    return;
  soundUpdating = updating;
  if (equalizerPanel != nullptr)
    equalizerPanel->setUpdating(soundUpdating || equalizerPreviewPending);
  updatingLabel.setText(updating && sound != nullptr ? juce::String("Updating sound...") : juce::String(),
                        juce::dontSendNotification);
  updatingLabel.setVisible(sound != nullptr && updating && !equalizerShown);
  refreshWaveforms();
}

void EditView::visibilityChanged() {
  const bool visible = isVisible();
  const auto now = juce::Time::getMillisecondCounterHiRes();
  for (auto* raster : {&sourceRaster, &sourceRasterDimmed, &editedRaster, &editedRasterDimmed}) {
    raster->setOwnerVisible(visible);
    raster->updateResidency(now);
  }
  // stopAudition stays last: the view may be deleted in it, as setPadPlaybackSettings guards
  // against, and nothing here touches a member afterwards.
  if (!visible) {
    cancelMarkerPress();
    stopAudition();
  }
}

// With an opaque panel, panel and face go into the lane's image as a backdrop. Otherwise the face
// is drawn directly over the panel that paint has filled, with the waveform on top. paint makes
// the same opacity test to choose its clip, so the two must agree.
void drawWaveformLane(const EditView&, juce::Graphics& g, juce::Rectangle<int> area, const EditView::Peaks& peaks,
                      juce::Colour colour, WaveformRasterCache& raster) {
  if (area.isEmpty())
    return;
  const auto face = [](juce::Graphics& lane, juce::Rectangle<int> at) {
    lane.setColour(adapted(0xff111319));
    ui::fillRoundedArea(lane, at, laneCorner());
    ui::drawDisplayFrame(lane, at.toFloat());
    lane.setColour(adapted(0xffaeb4c0).withAlpha(0.22f));
    lane.drawHorizontalLine(at.getY() + at.getHeight() / 2, static_cast<float>(at.getX()),
                            static_cast<float>(at.getRight()));
  };
  const float amplitude = (static_cast<float>(area.getHeight()) - 10.0f) * 0.5f;
  // The lane sits on the page's plain panel: its image holds the corners of
  // the panel too, so a hit that moves the followed pad copies it instead
  // of blending it over a lane drawn again.
  const auto panel = panelColour();
  if (!panel.isOpaque()) {
    face(g, area);
    raster.render(g, area, peaks, amplitude, colour, adapted(0xffec8585));
    return;
  }
  const WaveformRasterCache::Backdrop backdrop{static_cast<std::uint32_t>(ui::currentAppearance()) + 1,
                                               [&](juce::Graphics& lane, juce::Rectangle<int> at) {
                                                 lane.setColour(panel);
                                                 lane.fillRect(at);
                                                 face(lane, at);
                                               }};
  raster.render(g, area, peaks, amplitude, colour, adapted(0xffec8585), &backdrop);
}

// The appearance packs a colour index in the low byte and an icon in the high byte: 0x0305 is
// colour 5 with icon 3. The fallback colour is the icon's default, or a plain one for icons 0 and
// 8. Icon 0 draws a dot instead.
void drawIdentitySwatch(juce::Graphics& g, std::uint16_t appearance, juce::Rectangle<int> area) {
  const int colourIndex = appearance & 0xff;
  const int icon = appearance >> 8;
  juce::Colour fallback(0xffbec9d5);
  if (icon != 0 && icon != 8)
    fallback = ui::padColour(domain::defaultPadAppearanceForIcon(static_cast<std::uint8_t>(icon)) & 0xff, fallback);
  const auto colour = ui::padColour(colourIndex, fallback);
  const auto r = area.toFloat();
  g.setColour(colour.withAlpha(0.2f));
  g.fillRoundedRectangle(r, 6.0f);
  g.setColour(colour.withAlpha(0.55f));
  g.drawRoundedRectangle(r.reduced(0.5f), 5.5f, 1.0f);
  if (icon != 0)
    ui::drawPadIcon(g, icon, r.reduced(5.0f), colour);
  else
    g.fillEllipse(juce::Rectangle<float>(7.0f, 7.0f).withCentre(r.getCentre()));
}

// Draws the swatch from an image kept per appearance at physical pixel size: at scale 2, a 30 by
// 30 button has a 60 by 60 image, drawn back at half size. A change of theme, size or scale drops
// the whole set; a mere move keeps it, as the images are drawn at the origin.
void EditView::paintIdentitySwatch(juce::Graphics& g) {
  const auto area = identityButton.getBounds();
  if (area.isEmpty() || !g.clipRegionIntersects(area))
    return;
  const int theme = static_cast<int>(ui::currentAppearance());
  const float scale = std::max(1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
  // The looks of a kit are few; a kit of more starts the set again.
  if (swatches.theme != theme || swatches.area.getWidth() != area.getWidth() ||
      swatches.area.getHeight() != area.getHeight() || swatches.scale != scale || swatches.images.size() > 64)
    swatches = {theme, area, scale, {}};
  auto& image = swatches.images[identityAppearance];
  // A look not seen before has just been added as an empty image by operator[], and is drawn here.
  if (!image.isValid()) {
    image = juce::Image(juce::Image::ARGB, juce::roundToInt(static_cast<float>(area.getWidth()) * scale),
                        juce::roundToInt(static_cast<float>(area.getHeight()) * scale), true);
    juce::Graphics swatch(image);
    swatch.addTransform(juce::AffineTransform::scale(scale));
    drawIdentitySwatch(swatch, identityAppearance, area.withZeroOrigin());
  }
  if (scale == 1.0f)
    g.drawImageAt(image, area.getX(), area.getY());
  else
    g.drawImageTransformed(image, juce::AffineTransform::scale(1.0f / scale)
                                      .translated(static_cast<float>(area.getX()), static_cast<float>(area.getY())));
}

// Draws the paths rebuildEnvelope prepared, then the balance badge and release label over them. An
// empty badge later tells the label that it has the lane's full width.
void drawEnvelopeOverlay(const EditView& page, juce::Graphics& g) {
  const auto area = page.editedArea;
  if (page.sound == nullptr || area.isEmpty())
    return;
  const auto amber = adapted(0xfff0a83a);
  g.setColour(amber.withAlpha(0.065f));
  g.fillPath(page.envelopeFill);
  g.setColour(amber.withAlpha(0.85f));
  g.strokePath(page.envelopePath, juce::PathStrokeType(1.5f));
  if (!page.releasePath.isEmpty()) {
    juce::Path dashed;
    const float dashes[] = {3.0f, 2.5f};
    juce::PathStrokeType(1.5f).createDashedStroke(dashed, page.releasePath, dashes, 2);
    g.setColour(amber.withAlpha(0.7f));
    g.fillPath(dashed);
  }
  const auto& playback = page.shownPlayback;
  juce::Rectangle<int> badge;
  if (playback.balancePercent() != 0) {
    const int width = std::max(std::min(area.getWidth() - 14, 65), 0);
    const int height = std::max(std::min(area.getHeight() - 8, 15), 0);
    badge = {area.getRight() - 7 - width, area.getY() + 4, width, height};
    g.setColour(adapted(0xff111319).withAlpha(0.9f));
    g.fillRoundedRectangle(badge.toFloat(), 3.0f);
    g.setColour(adapted(0xffaeb4c0));
    g.setFont(9.0f);
    g.drawText("L", badge.withWidth(10), juce::Justification::centred);
    g.drawText("R", badge.withTrimmedLeft(badge.getWidth() - 10), juce::Justification::centred);
    const float length = static_cast<float>(std::max(badge.getWidth() - 28, 0));
    const float y = badge.toFloat().getCentreY();
    const float x0 = static_cast<float>(badge.getX() + 14);
    g.drawLine(x0, y, x0 + length, y, 1.0f);
    const float centre = x0 + length * 0.5f;
    g.drawLine(centre, y - 2.0f, centre, y + 2.0f, 1.0f);
    g.setColour(amber);
    // In a badge 65 wide the line is 37 long, so a balance of 50 puts the dot 9.25 pixels right of
    // centre.
    const float dot = centre + static_cast<float>(playback.balancePercent()) / 100.0f * length * 0.5f;
    g.fillEllipse(juce::Rectangle<float>(5.0f, 5.0f).withCentre({dot, y}));
  }
  if (playback.mode() == domain::PadPlaybackMode::hold) {
    auto text = juce::String(juce::CharPointer_UTF8("Release preview \xc2\xb7 ")) +
                juce::String(playback.gateReleaseMilliseconds()) + " ms";
    if (page.releaseClipped)
      text << juce::String(juce::CharPointer_UTF8(" \xc2\xb7 clipped"));
    const juce::Font font(9.5f);
    const int room = badge.isEmpty() ? area.getWidth() - 14 : badge.getX() - (area.getX() + 7) - 5;
    const int width = std::max(std::min(static_cast<int>(std::ceil(font.getStringWidthFloat(text))) + 6, room), 0);
    const juce::Rectangle<int> label(area.getX() + 7, area.getY() + 4, width,
                                     std::max(std::min(area.getHeight() - 8, 15), 0));
    g.setColour(adapted(0xff111319).withAlpha(0.9f));
    g.fillRoundedRectangle(label.toFloat(), 3.0f);
    g.setColour(adapted(0xffaeb4c0));
    g.setFont(font);
    g.drawText(text, label.withTrimmedLeft(3), juce::Justification::centredLeft, true);
  }
}

void drawPlayheads(const EditView& page, juce::Graphics& g) {
  const auto positions = page.playheadPositions();
  const std::array<juce::Rectangle<int>, 2> lanes{page.sourceArea, page.editedArea};
  g.setColour(adapted(0xfff0a83a));
  for (std::size_t i = 0; i < 2; ++i) {
    if (!positions[i])
      continue;
    const float x = *positions[i];
    const auto top = static_cast<float>(lanes[i].getY());
    g.fillRect(juce::Rectangle<float>(x - 0.75f, top, 1.5f, static_cast<float>(lanes[i].getHeight())));
    juce::Path triangle;
    triangle.addTriangle(x - 4.0f, top, x + 4.0f, top, x, top + 5.0f);
    g.fillPath(triangle);
  }
}

// Dark gets no frame. Retro and Studio add an inner line, an accent bar and four corner dots with
// slots. The bar takes a fifth of the width up to 72 pixels: 60 at 300 wide, 72 at 400.
void drawAppearanceFrame(juce::Graphics& g, juce::Rectangle<float> r) {
  const auto appearance = ui::currentAppearance();
  if (appearance == ui::Appearance::Dark || r.isEmpty())
    return;
  const auto muted = ui::appearanceColour(juce::Colour(0xffaeb4c0), appearance);
  const auto accent = ui::appearanceColour(juce::Colour(0xfff0a83a), appearance);
  const auto background = ui::appearanceColour(juce::Colour(0xff1d212a), appearance);
  const float corner = ui::appearanceCornerRadius(10.0f);
  g.setColour(muted.withAlpha(appearance == ui::Appearance::Light ? 0.65f : 0.8f));
  g.drawRoundedRectangle(r.reduced(0.5f), corner, 1.0f);
  if (appearance != ui::Appearance::Retro && appearance != ui::Appearance::Studio)
    return;
  g.setColour(juce::Colour(0xff000000).withAlpha(0.36f));
  g.drawRoundedRectangle(r.reduced(2.0f), std::max(corner - 2.0f, 0.0f), 1.0f);
  g.setColour(accent.withAlpha(0.85f));
  g.fillRect(juce::Rectangle<float>(r.getX() + 16.0f, r.getY(), std::min(r.getWidth() * 0.2f, 72.0f), 2.0f));
  for (const auto corner7 :
       {r.getTopLeft() + juce::Point<float>(7, 7), r.getTopRight() + juce::Point<float>(-7, 7),
        r.getBottomLeft() + juce::Point<float>(7, -7), r.getBottomRight() + juce::Point<float>(-7, -7)}) {
    g.setColour(muted.withAlpha(0.55f));
    g.fillEllipse(juce::Rectangle<float>(4.0f, 4.0f).withCentre(corner7));
    g.setColour(background);
    g.drawLine(corner7.x - 1.0f, corner7.y + 1.0f, corner7.x + 1.0f, corner7.y - 1.0f, 1.0f);
  }
}

void EditView::paint(juce::Graphics& g) {
  const auto appearance = ui::currentAppearance();
  const float corner = appearance == ui::Appearance::Retro ? 1.0f : appearance == ui::Appearance::Studio ? 3.0f : 11.0f;
  const auto panel = panelColour();
  g.setColour(panel);
  {
    // The lanes' images cover the panel under them.
    juce::Graphics::ScopedSaveState state(g);
    // The clip may leave out only lanes that drawWaveformLane will fill whole: none while the
    // equalizer is shown, and just the edited lane on the effects page. A lane left out but not
    // drawn would miss its background.
    if (panel.isOpaque() && !equalizerShown) {
      if (!effectsShown)
        g.excludeClipRegion(sourceArea);
      g.excludeClipRegion(editedArea);
    }
    ui::fillRoundedArea(g, getLocalBounds(), corner);
  }
  drawAppearanceFrame(g, getLocalBounds().toFloat());
  g.setColour(ui::currentAppearanceColour(juce::Colour(0xff111319)).withAlpha(0.32f));
  g.fillRoundedRectangle(tabStrip.toFloat(), 5.0f);
  if (!effectsShown && !equalizerShown) {
    ui::drawDisplayStrip(g, pitchDisplayArea.toFloat(), hasEditableSound());
    // The strip is being drawn in a state other than the one noted; forgetting the note makes the
    // next repaintSound repaint it in full.
    if (pitchDisplayShown && pitchDisplayShown->first != hasEditableSound() && g.clipRegionIntersects(pitchDisplayArea))
      pitchDisplayShown.reset();
    g.setColour(ui::currentAppearanceColour(juce::Colour(0xffaeb4c0)).withAlpha(0.12f));
    g.drawHorizontalLine(toolbarLine.getY(), static_cast<float>(toolbarLine.getX()),
                         static_cast<float>(toolbarLine.getRight()));
  }
  paintIdentitySwatch(g);
  if (equalizerShown)
    return;
  const auto c1 = adapted(0xfff3f1ea).withAlpha(0.8f);
  const auto c2 = adapted(0xffaeb4c0).withAlpha(0.65f);
  if (!effectsShown) {
    // Dimmed and normal waveforms have a cache each, so a change of playback picks the other cache
    // rather than recolouring one.
    drawWaveformLane(*this, g, sourceArea, sourcePeaks, editedPlaying ? c2 : c1,
                     editedPlaying ? sourceRasterDimmed : sourceRaster);
    if (sound != nullptr && !rulerArea.isEmpty()) {
      g.setColour(ui::currentAppearanceColour(juce::Colour(0xffaeb4c0)));
      g.setFont(10.0f);
      for (const auto& tick : rulerTicks(viewStart, viewEnd, sound->sampleRate(), rulerArea.getWidth(), trimUnit)) {
        const int x = rulerArea.getX() + juce::roundToInt((rulerArea.getWidth() - 1) * tick.fraction);
        g.drawVerticalLine(x, static_cast<float>(rulerArea.getY()), static_cast<float>(rulerArea.getY() + 3));
        const int w = std::min(rulerArea.getWidth(), 74);
        // Labels near the ends are pushed inwards to stay within the ruler, while the mark keeps
        // its place.
        const int left = std::clamp(x - w / 2, rulerArea.getX(), rulerArea.getRight() - w);
        g.drawText(tick.label, juce::Rectangle<int>(left, rulerArea.getY() + 3, w, 14), juce::Justification::centred,
                   true);
      }
    }
  }
  const bool editedDimmed = sourcePlaying && !editedPlaying;
  drawWaveformLane(*this, g, editedArea, displayedEditedPeaks, editedDimmed ? c2 : c1,
                   editedDimmed ? editedRasterDimmed : editedRaster);
  if (sound != nullptr) {
    g.setColour(c1);
    if (!editedArea.isEmpty())
      g.strokePath(fadePath, juce::PathStrokeType(1.25f));
    drawEnvelopeOverlay(*this, g);
    if (!effectsShown && !sourceArea.isEmpty()) {
      // The trim can lie outside a zoomed view. Clamping then shades the whole lane or nothing: a
      // trim start beyond the right edge covers it all.
      const auto clampX = [&](float x) {
        return std::clamp(x, static_cast<float>(sourceArea.getX()), static_cast<float>(sourceArea.getRight()));
      };
      const float startX = clampX(xForFrame(workingSettings.trimStart));
      const float endX = clampX(xForFrame(effectiveTrimEnd()));
      const auto lane = sourceArea.toFloat();
      g.setColour(adapted(0xff111319).withAlpha(0.75f));
      g.fillRect(lane.withRight(startX));
      g.fillRect(lane.withLeft(endX));
      g.setColour(adapted(0xfff0a83a));
      for (const auto frame : {workingSettings.trimStart, effectiveTrimEnd()}) {
        if (!isMarkerVisible(frame))
          continue;
        const auto x = static_cast<int>(xForFrame(frame));
        g.drawVerticalLine(x, lane.getY(), lane.getBottom());
        g.fillRect(x - 3, sourceArea.getY(), 6, 9);
      }
    }
    drawPlayheads(*this, g);
  } else {
    g.setColour(adapted(0xffaeb4c0));
    g.setFont(14.0f);
    g.drawText(loadingLabel.isVisible() ? "Getting your sound ready" : "No sound selected",
               effectsShown ? editedArea : sourceArea, juce::Justification::centred, true);
  }
}

} // namespace sorvane::prototype
