/*
 * Renders an edited sound to a buffer with its live pitch and time changes applied, and reports
 * the frame rate and count such a bounce has. When the playback rate differs from the source's and
 * the edit is elastic, the sound is converted to the playback rate before it is stretched;
 * otherwise it is stretched at its own rate. Active effects or equalizer are first rendered into a
 * bed, which then replaces the trimmed source as input. The single test in convertsFirst steers
 * the rate, the count and the bounce, so the three stay in agreement.
 */
#include "engine/SoundBounce.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "edit/EqualizerActivity.h"
#include "engine/LivePitchTimeFrames.h"
#include "engine/OfflineSoundRender.h"
#include "engine/SampleRateConversion.h"
#include "platform/Cancellation.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

namespace sorvane::engine {
namespace {

constexpr std::uint64_t fourGiB = std::uint64_t{4} << 30;
// The render loop polls for cancellation once per this many output frames.
constexpr std::uint64_t cancelFrames = 2048;

bool playsElastically(const domain::SampleEditSettings& edit) {
  // Neutral is 0 cents and 1000 permille; either one differing makes the edit elastic.
  return edit.pitchCents != 0 || edit.timePermille != 1000;
}

bool convertsFirst(const DecodedAudio& source, const domain::SampleEditSettings& edit, std::uint32_t playbackRate) {
  // A playback rate of 0 means no conversion.
  return playbackRate != 0 && playbackRate != source.sampleRate() && playsElastically(edit);
}

// Where the converted sound plays from, as the playback snapshot finds it.
struct PlayedRange {
  std::uint64_t start = 0;
  std::uint64_t frames = 0;
};

// Always yields at least one frame inside the converted sound. If it has 100 frames and both trims
// scale to 100, start is held at 99 and end at 100. convertedFrames must not be 0, or the
// subtraction wraps.
PlayedRange playedRange(std::uint64_t sourceFrames, std::uint64_t convertedFrames, std::uint32_t sourceRate,
                        std::uint32_t playbackRate, const domain::SampleEditSettings& edit) {
  const std::uint64_t start = std::min(convertedFrames - 1, scaleFrameCount(edit.trimStart, sourceRate, playbackRate));
  const std::uint64_t end =
      std::min(convertedFrames,
               std::max(scaleFrameCount(edit.effectiveTrimEnd(sourceFrames), sourceRate, playbackRate), start + 1));
  return {start, end - start};
}

// Both bounces reserve, allocate and render the stretched span the same way.
DecodedAudio renderLivePitchTimeAudio(const DecodedAudio& input, std::uint64_t start, std::uint64_t frames,
                                      bool reverse, const domain::SampleEditSettings& edit, std::uint32_t rate,
                                      const std::atomic<bool>* cancel) {
  const std::uint64_t length = domain::stretchedFrameCount(frames, edit.timePermille);
  const std::uint16_t channels = input.channelCount();
  // Reserved before the allocation and held until the function returns, at four bytes per float
  // sample.
  AudioProcessingMemory::Scoped reservation(AudioProcessingMemory::reservationBytes(length * channels * 4),
                                            "Rendering live pitch and time");
  std::vector<float> samples;
  try {
    samples.assign(length * channels, 0.0f);
  } catch (const std::bad_alloc&) {
    throwAudioAllocationFailure();
  }
  renderLivePitchTime(input, start, frames, reverse, edit, length, cancel, samples);
  return DecodedAudio(rate, channels, std::move(samples));
}

} // namespace

std::uint32_t playedFrameRate(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                              std::uint32_t playbackRate) {
  return convertsFirst(source, edit, playbackRate) ? playbackRate : source.sampleRate();
}

std::uint64_t playedFrameCount(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                               std::uint32_t playbackRate, std::uint32_t rendererVersion,
                               const std::optional<double>& tempo) {
  // Runs before the conversion test, so its checks on the edit and renderer version apply on both
  // paths.
  const std::uint64_t frames = requireRenderer(source, edit, rendererVersion, tempo);
  if (!convertsFirst(source, edit, playbackRate))
    return frames;
  std::uint64_t span = 0;
  if (edit.effects.isActive() || edit.equalizer.isActive()) {
    // The bed already has the trim applied, so its whole length is scaled. Scaling comes before
    // stretching, as in the bounce; the other order could round to a different count.
    span = std::max<std::uint64_t>(
        1, scaleFrameCount(bedFrameCount(source, effectsBedSettings(edit), tempo), source.sampleRate(), playbackRate));
  } else {
    const std::uint64_t converted =
        std::max<std::uint64_t>(1, scaleFrameCount(source.frameCount(), source.sampleRate(), playbackRate));
    span = playedRange(source.frameCount(), converted, source.sampleRate(), playbackRate, edit).frames;
  }
  return domain::stretchedFrameCount(span, edit.timePermille);
}

// Converts first and stretches second, as live playback does. Without a conversion it hands over
// to bounceLivePitchTime, which does its own checks.
DecodedAudio bounceAsPlayedAt(const std::shared_ptr<const DecodedAudio>& source, const domain::SampleEditSettings& edit,
                              std::uint32_t playbackRate, std::uint64_t pcmBudgetBytes, std::uint32_t rendererVersion,
                              const std::atomic<bool>* cancel, const std::optional<double>& tempo) {
  if (!source)
    throw std::invalid_argument("The bounce requires decoded audio.");
  if (!convertsFirst(*source, edit, playbackRate))
    return bounceLivePitchTime(*source, edit, pcmBudgetBytes, rendererVersion, cancel, tempo);
  platform::throwIfCancelled(cancel, "Sample preparation cancelled.");
  if (rendererVersion < 1 || rendererVersion > 28)
    throw std::invalid_argument("Required renderer is unavailable; no compatible fallback exists");
  const std::uint16_t C = renderOutputChannels(*source, edit, tempo);
  const std::uint64_t F = playedFrameCount(*source, edit, playbackRate, rendererVersion, tempo);
  // Dividing the budget avoids an overflow in F * C * 4. For stereo the 4 GiB cap allows
  // 4294967296 / 8 = 536870912 frames. The check comes before any rendering or conversion.
  if (std::min(pcmBudgetBytes, fourGiB) / (C * 4u) < F)
    throw std::length_error("The bounced sound exceeds its available PCM budget.");

  SampleConversionLimits limits;
  // The flag is captured as a pointer and read at each call, so a cancellation raised during the
  // conversion is seen.
  limits.cancelled = [cancel] { return platform::isCancelled(cancel); };
  std::shared_ptr<const DecodedAudio> converted;
  PlayedRange range;
  bool reverse = false;
  if (edit.effects.isActive() || edit.equalizer.isActive()) {
    // Playback converts the rendered bed and plays all of it forwards.
    auto bed = std::make_shared<const DecodedAudio>(renderEffectsBed(*source, edit, fourGiB, cancel, tempo, nullptr));
    // Moving the bed gives up this function's hold on it, so it need not stay in memory through
    // the stretch.
    converted = resample(std::move(bed), playbackRate, limits);
    range = {0, converted->frameCount()};
  } else {
    converted = resample(source, playbackRate, limits);
    range = playedRange(source->frameCount(), converted->frameCount(), source->sampleRate(), playbackRate, edit);
    reverse = edit.reverse;
  }
  domain::SampleEditSettings played = edit;
  // Fades are counted in frames, so they must follow the sound to its new rate to keep their
  // duration. Trims and direction are passed separately through range and reverse.
  played.fadeIn = scaleFrameCount(edit.fadeIn, source->sampleRate(), playbackRate);
  played.fadeOut = scaleFrameCount(edit.fadeOut, source->sampleRate(), playbackRate);

  return renderLivePitchTimeAudio(*converted, range.start, range.frames, reverse, played, playbackRate, cancel);
}

// The output must hold outputFrames samples for mono and twice that, interleaved, for stereo. For
// mono the right value is dropped.
void renderLivePitchTime(const DecodedAudio& input, std::uint64_t start, std::uint64_t frames, bool reverse,
                         const domain::SampleEditSettings& edit, std::uint64_t outputFrames,
                         const std::atomic<bool>* cancel, std::span<float> output) {
  LivePitchTimeFrames live(input, start, frames, reverse, edit, outputFrames, cancel);
  const bool stereo = input.channelCount() == 2;
  for (std::uint64_t i = 0; i < outputFrames; ++i) {
    // Frame 0 is polled too, so a render cancelled beforehand writes nothing. The loop only
    // breaks, and finish is still called below.
    if (i % cancelFrames == 0 && live.cancelled())
      break;
    float left, right;
    live.frame(i, left, right);
    if (stereo) {
      output[2 * i] = left;
      output[2 * i + 1] = right;
    } else {
      output[i] = left;
    }
  }
  live.finish();
}

DecodedAudio bounceLivePitchTime(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                                 std::uint64_t pcmBudgetBytes, std::uint32_t rendererVersion,
                                 const std::atomic<bool>* cancel, const std::optional<double>& tempo,
                                 EqualizerActivity* activity) {
  // Reset comes before the checks that can throw, so it also happens for a bounce that is
  // rejected.
  if (activity != nullptr)
    activity->reset();
  platform::throwIfCancelled(cancel, "Sample preparation cancelled.");
  if (rendererVersion < 1 || rendererVersion > 28)
    throw std::invalid_argument("Required renderer is unavailable; no compatible fallback exists");
  const std::uint16_t C = renderOutputChannels(source, edit, tempo);
  const std::uint64_t F = requireRenderer(source, edit, rendererVersion, tempo);
  if (std::min(pcmBudgetBytes, fourGiB) / (C * 4u) < F)
    throw std::length_error("The bounced sound exceeds its available PCM budget.");

  // Declared outside the branch because input may point into it and must stay valid until the
  // render is done.
  std::optional<DecodedAudio> bed;
  const DecodedAudio* input = &source;
  std::uint64_t start = 0, frames = 0;
  bool reverse = false;
  if (edit.effects.isActive() || edit.equalizer.isActive()) {
    bed.emplace(renderEffectsBed(source, edit, fourGiB, cancel, tempo, activity));
    input = &*bed;
    // The bed is played whole and forwards: applying the trim or reverse again would do it twice.
    frames = bed->frameCount();
  } else {
    start = edit.trimStart;
    frames = edit.effectiveTrimEnd(source.frameCount()) - start;
    reverse = edit.reverse;
  }

  return renderLivePitchTimeAudio(*input, start, frames, reverse, edit, source.sampleRate(), cancel);
}

} // namespace sorvane::engine
