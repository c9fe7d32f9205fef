/*
 * Reduces an edited sound to min/max pairs for drawing. renderWaveformEffectsPreview checks the
 * request, renders an effects bed when one is needed and none was passed, then hands the source or
 * the bed to drawPreview. Without pitch, time or fade edits, the pairs come from range queries on
 * the decoded audio; otherwise drawEditedPeaks folds the sound in frame by frame. Both paths put
 * column boundaries at k * frames / columns, rounded down.
 */
#include "engine/EditedWaveformPreview.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "engine/LivePitchTimeFrames.h"
#include "engine/OfflineSoundRender.h"
#include "platform/Cancellation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

namespace sorvane::engine {
namespace {

constexpr std::uint64_t cancelFrames = 2048;
constexpr double floatMax = std::numeric_limits<float>::max();

float scaled(float value, double gain) {
  // The product is a double, so clamping before the cast makes an oversized result floatMax, not
  // infinity.
  const float out = static_cast<float>(std::clamp(gain * value, -floatMax, floatMax));
  // Negative zero compares equal to zero, so it leaves as plain zero.
  return out == 0.0f ? 0.0f : out;
}

EditedPeaks drawPreview(const DecodedAudio& source, const domain::SampleEditSettings& edit, std::uint64_t columns,
                        const std::atomic<bool>* cancel, const DecodedAudio* bed) {
  const DecodedAudio& input = bed != nullptr ? *bed : source;
  // A bed is read whole and forwards from frame 0; trim and reverse apply only when the source
  // itself is drawn.
  const std::uint64_t start = bed != nullptr ? 0 : edit.trimStart;
  const std::uint64_t inputFrames =
      bed != nullptr ? bed->frameCount() : edit.effectiveTrimEnd(source.frameCount()) - edit.trimStart;
  const bool reverse = bed == nullptr && edit.reverse;

  EditedPeaks result;
  result.frames = domain::stretchedFrameCount(inputFrames, edit.timePermille);
  const std::uint64_t t = std::min(result.frames, columns);
  const bool live = edit.pitchCents != 0 || edit.timePermille != 1000 || edit.fadeIn > 0 || edit.fadeOut > 0;
  if (live) {
    // Inverted infinities let the first frame folded into a column set both its min and max.
    result.peaks.assign(
        t, DecodedAudio::Peak{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()});
    drawEditedPeaks(input, start, inputFrames, reverse, edit, result.frames, cancel, result.peaks);
  } else {
    result.peaks.resize(t);
    // The setting counts thousandths of a decibel: -6000 gives 10^-0.3, about 0.501.
    const double gain = std::pow(10.0, edit.gain / 20000.0);
    for (std::uint64_t k = 0; k < t; ++k) {
      platform::throwIfCancelled(cancel, "Sample preparation cancelled.");
      std::uint64_t from = k * result.frames / t, to = (k + 1) * result.frames / t;
      // For 10 frames in 4 columns the ranges are 0-2, 2-5, 5-7 and 7-10, ends excluded; reversed,
      // column 0 reads 8-10.
      if (reverse) {
        const std::uint64_t mirroredFrom = inputFrames - to;
        to = inputFrames - from;
        from = mirroredFrom;
      }
      const DecodedAudio::Peak range = input.peakRange(start + from, start + to);
      result.peaks[k] = {scaled(range.min, gain), scaled(range.max, gain)};
    }
  }
  // drawEditedPeaks stops early on cancellation with partial peaks, so this check throws before
  // they are returned.
  platform::throwIfCancelled(cancel, "Sample preparation cancelled.");
  return result;
}

} // namespace

void drawEditedPeaks(const DecodedAudio& input, std::uint64_t start, std::uint64_t frames, bool reverse,
                     const domain::SampleEditSettings& edit, std::uint64_t outputFrames,
                     const std::atomic<bool>* cancel, std::vector<DecodedAudio::Peak>& peaks) {
  LivePitchTimeFrames live(input, start, frames, reverse, edit, outputFrames, cancel);
  const std::uint64_t t = peaks.size();
  std::uint64_t column = 0;
  std::uint64_t columnEnd = outputFrames / t;
  for (std::uint64_t i = 0; i < outputFrames; ++i) {
    if (i % cancelFrames == 0 && live.cancelled())
      break;
    // columnEnd is exclusive: with 10 frames in 4 columns, frame 5 moves on to column 2. The last
    // end equals outputFrames, which keeps column within peaks.
    while (i >= columnEnd) {
      ++column;
      columnEnd = (column + 1) * outputFrames / t;
    }
    float left, right;
    live.frame(i, left, right);
    DecodedAudio::Peak& peak = peaks[column];
    peak.min = std::min({peak.min, left, right});
    peak.max = std::max({peak.max, left, right});
  }
  live.finish();
}

EditedPeaks renderWaveformEffectsPreview(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                                         std::uint64_t columns, std::uint64_t pcmBudgetBytes,
                                         std::uint32_t rendererVersion, const std::atomic<bool>* cancel,
                                         const std::optional<double>& tempo, const DecodedAudio* bed) {
  platform::throwIfCancelled(cancel, "Sample preparation cancelled.");
  if (columns == 0)
    throw std::invalid_argument("Waveform peak count must be positive.");
  requireRenderer(source, edit, rendererVersion, tempo);
  try {
    const bool rendered = edit.effects.isActive() || edit.equalizer.isActive();
    std::uint64_t needed = 0;
    if (rendered && bed == nullptr) {
      // Four bytes per sample: 2 channels of 48000 frames need 384000. A passed bed leaves this at
      // 0 and skips the budget check.
      needed = renderOutputChannels(source, edit, tempo) * bedFrameCount(source, edit, tempo) * 4;
      if (pcmBudgetBytes < needed)
        throw std::length_error("Waveform effects exceed the available sound memory budget.");
    }
    // Declared before own, so the reservation outlasts the rendered bed.
    AudioProcessingMemory::Scoped reservation(needed > 0 ? AudioProcessingMemory::reservationBytes(needed) : 0,
                                              "Drawing edited waveform");
    // A passed bed is ignored here, so the source's own trim and reverse are used.
    if (!rendered)
      return drawPreview(source, edit, columns, cancel, nullptr);
    std::optional<DecodedAudio> own;
    if (bed == nullptr) {
      own.emplace(renderEffectsBed(source, edit, pcmBudgetBytes, cancel, tempo));
      bed = &*own;
    }
    if (bed->sampleRate() != source.sampleRate() || bed->channelCount() != renderOutputChannels(source, edit, tempo))
      throw std::invalid_argument("Waveform effects bed has a different sample rate or channel layout.");
    return drawPreview(source, edit, columns, cancel, bed);
  } catch (const std::bad_alloc&) {
    throwAudioAllocationFailure();
  }
}

} // namespace sorvane::engine
