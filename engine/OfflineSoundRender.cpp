/*
 * Renders a sound with its trim, fades, gain, equalizer and effects into a new decoded buffer. The
 * frame and channel counts are worked out first, since they size the budget check, the memory
 * reservation and the one sample buffer that the later stages share. renderSound then copies the
 * trimmed range, runs the equalizer and cuts its tail, runs the effects and cuts theirs, and
 * applies the remaining gains. The order matters because the effects start from the length that
 * the equalizer trim left. renderEffectsBed takes the same path with a reduced edit.
 */
#include "engine/OfflineSoundRender.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "edit/EqualizerActivity.h"
#include "edit/LiveEqualizer.h"
#include "edit/SampleEffectTiming.h"
#include "engine/SampleEffectTails.h"
#include "engine/SampleEffects.h"
#include "platform/Cancellation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

namespace sorvane::engine {
namespace {

constexpr std::uint64_t copyCancelFrames = 2048;
constexpr std::uint64_t fourGiB = std::uint64_t{4} << 30;
constexpr double floatMax = std::numeric_limits<float>::max();
constexpr double belowUnity = 0.99999994;
constexpr const char* renderLabel = "Rendering this sound";

void throwIfCancelled(const std::atomic<bool>* cancel) {
  platform::throwIfCancelled(cancel, "Sample preparation cancelled.");
}

float toFloat(double value) {
  const float out = static_cast<float>(std::clamp(value, -floatMax, floatMax));
  return out == 0.0f ? 0.0f : out;
}

bool rateSupported(std::uint32_t rate) {
  return rate >= 8000 && rate <= 192000;
}

std::uint64_t checkedAdd(std::uint64_t a, std::uint64_t b) {
  // Tests against the space left above a, since the sum itself would wrap around.
  if (b > std::numeric_limits<std::uint64_t>::max() - a)
    throw std::length_error("The bounced sound exceeds its available PCM budget.");
  return a + b;
}

// Scales frames [from, to) by a ramp from 1 toward 0 (0 for a single frame).
void fadeFrames(std::vector<float>& samples, std::uint64_t from, std::uint64_t to, std::uint16_t channels) {
  const std::uint64_t length = to - from;
  for (std::uint64_t i = from; i < to; ++i) {
    // Three frames are scaled by 1, 0.5 and 0.
    const double factor = length <= 1 ? 0.0 : static_cast<double>(to - 1 - i) / static_cast<double>(length - 1);
    for (std::uint16_t c = 0; c < channels; ++c) {
      float& v = samples[i * channels + c];
      v = toFloat(factor * v);
    }
  }
}

void scaleAll(std::vector<float>& samples, double factor) {
  for (float& v : samples)
    v = toFloat(factor * v);
}

} // namespace

domain::SampleEditSettings effectsBedSettings(const domain::SampleEditSettings& edit) {
  return domain::SampleEditSettings(edit.trimStart, edit.trimEnd, 0, 0, 0, edit.reverse, 0, false, edit.effects, 1000,
                                    edit.equalizer, static_cast<std::uint8_t>(domain::StretchEngine::Orlith));
}

// A mono result becomes stereo only for reverb or a ping-pong delay that is mixed in; when the
// equalizer stage already gives another channel count, the effects are not consulted.
std::uint16_t renderOutputChannels(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                                   const std::optional<double>& tempo) {
  const std::uint16_t channels = edit.equalizer.outputChannels(source.channelCount());
  if (channels != 1 || !edit.effects.isActive())
    return channels;
  const domain::SampleEffectSettings effective = domain::effectiveEffectSettings(edit.effects, tempo);
  return effective.reverbPercent > 0 || (effective.delayPercent > 0 && effective.delayPingPong) ? 2 : 1;
}

// Adds the equalizer tail, effect shift and effect tail to the edit's own length, before any tail
// is trimmed. The rate limits apply only to a stage that is active, so a plain edit is not refused
// here for its rate.
std::uint64_t renderFrameCount(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                               const std::optional<double>& tempo) {
  const std::uint32_t rate = source.sampleRate();
  std::uint64_t frames = edit.renderedFrameCount(source.frameCount());
  if (edit.equalizer.isActive()) {
    if (!rateSupported(rate))
      throw std::invalid_argument("Sample equalizer requires a sample rate between 8000 and 192000 Hz.");
    frames = checkedAdd(frames, edit.equalizer.tailFrames(rate, source.channelCount()));
  }
  if (edit.effects.isActive()) {
    if (!rateSupported(rate))
      throw std::invalid_argument("Sample effects require a sample rate between 8000 and 192000 Hz.");
    const domain::SampleEffectSettings effective = domain::effectiveEffectSettings(edit.effects, tempo);
    frames = checkedAdd(frames, effectMillisecondsToFrames(rate, effective.shiftMilliseconds));
    frames = checkedAdd(frames, effective.tailFrames(rate));
  }
  return frames;
}

std::uint64_t bedFrameCount(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                            const std::optional<double>& tempo) {
  return renderFrameCount(source, effectsBedSettings(edit), tempo);
}

std::uint64_t requireRenderer(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                              std::uint32_t rendererVersion, const std::optional<double>& tempo) {
  if (rendererVersion < 1 || rendererVersion > 28)
    throw std::invalid_argument("Required renderer is unavailable; no compatible fallback exists");
  // Time stretches the whole bed, tails included, so it is applied to the bed's count and not to
  // the source's.
  return domain::stretchedFrameCount(bedFrameCount(source, edit, tempo), edit.timePermille);
}

// Returns the frame at which the equalized sound ends, never before dryEnd, and fades the frames
// just ahead of it. The buffer keeps its size, so the caller must cut it. It needs dryEnd <=
// tailEnd and at least tailEnd frames in the buffer.
std::uint64_t trimEqualizerTail(std::vector<float>& samples, std::uint64_t dryEnd, std::uint64_t tailEnd,
                                std::uint16_t channels, std::uint32_t sampleRate, const std::atomic<bool>* cancel) {
  double peak = 0.0;
  const std::uint64_t count = tailEnd * channels;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i % copyCancelFrames == 0)
      throwIfCancelled(cancel);
    peak = std::max(peak, static_cast<double>(std::fabs(samples[i])));
  }
  // 100 dB below the peak, with the dry part counted in the peak.
  const double floor = 1e-5 * peak;
  std::uint64_t j = tailEnd;
  while (j > dryEnd) {
    bool quiet = true;
    for (std::uint16_t c = 0; c < channels; ++c)
      quiet = quiet && std::fabs(samples[(j - 1) * channels + c]) <= floor;
    if (!quiet)
      break;
    --j;
  }
  if (j == dryEnd && peak == 0.0)
    return dryEnd;
  const std::uint64_t fade = std::min(effectMillisecondsToFrames(sampleRate, 20), tailEnd - dryEnd);
  // With dryEnd 1000, tailEnd 10000 and a fade of 960 frames, sound that stays audible up to 3000
  // is faded from 3000 to 3960. If it stays audible up to 9800, the fade covers 9040 to 10000 and
  // reaches back into audible frames.
  const std::uint64_t stop = std::min(j + fade, tailEnd);
  const std::uint64_t start = std::max(stop - fade, dryEnd);
  fadeFrames(samples, start, stop, channels);
  return stop;
}

// Cuts the effect tail where it stays below a hundredth of the peak, 40 dB down, and keeps the dry
// part whole. A tail of pure zeros is dropped without a fade.
void trimRenderTail(std::vector<float>& samples, std::uint64_t dryEnd, std::uint16_t channels,
                    std::uint32_t sampleRate) {
  const std::uint64_t frames = samples.size() / channels;
  if (dryEnd >= frames)
    return;
  const bool silent = std::all_of(samples.begin() + static_cast<std::ptrdiff_t>(dryEnd * channels), samples.end(),
                                  [](float v) { return v == 0.0f; });
  if (silent) {
    samples.resize(dryEnd * channels);
    return;
  }
  double peak = 0.0;
  for (float v : samples)
    peak = std::max(peak, static_cast<double>(std::fabs(v)));
  const double audible = 0.01 * peak;
  // Stays at dryEnd when no tail frame is loud; the 20 ms fade then starts right after the dry
  // part.
  std::uint64_t end = dryEnd;
  for (std::uint64_t i = frames; i > dryEnd; --i) {
    bool loud = false;
    for (std::uint16_t c = 0; c < channels; ++c)
      loud = loud || std::fabs(samples[(i - 1) * channels + c]) >= audible;
    if (loud) {
      end = i;
      break;
    }
  }
  const std::uint64_t last = std::min(end + effectMillisecondsToFrames(sampleRate, 20), frames);
  fadeFrames(samples, end, last, channels);
  samples.resize(last * channels);
}

DecodedAudio renderSound(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                         std::uint64_t pcmBudgetBytes, const std::atomic<bool>* cancel,
                         const std::optional<double>& tempo, EqualizerActivity* activity) {
  throwIfCancelled(cancel);
  if (edit.timePermille != 1000)
    throw std::invalid_argument("Offline sound rendering needs Time at 100 percent; render the effects bed.");
  const std::uint32_t rate = source.sampleRate();
  const std::uint16_t sourceChannels = source.channelCount();
  const std::uint64_t F = renderFrameCount(source, edit, tempo);
  const std::uint16_t C = renderOutputChannels(source, edit, tempo);
  const std::uint64_t trimEnd = edit.effectiveTrimEnd(source.frameCount());
  std::uint64_t n = trimEnd - edit.trimStart;

  // Divides the budget rather than multiplying the frames, so the test cannot overflow; the 4 GiB
  // cap allows 536870912 stereo frames and keeps F * C * 4 below in range.
  if (std::min(pcmBudgetBytes, fourGiB) / 4 / C < F)
    throw std::length_error("The bounced sound exceeds its available PCM budget.");

  const bool effectsActive = edit.effects.isActive();
  const bool equalizerActive = edit.equalizer.isActive();
  const domain::SampleEffectSettings effective = domain::effectiveEffectSettings(edit.effects, tempo);
  std::uint64_t bytes = AudioProcessingMemory::reservationBytes(F * C * 4);
  if (effectsActive) {
    // Times up to 2000 ms add nothing beyond the fixed 2097152 values of eight bytes, 16 MiB. A
    // 2500 ms delay with a 2300 ms echo adds 800 ms of frames.
    const std::uint64_t longDelay =
        effective.delayPercent > 0 && effective.delayMilliseconds > 2000 ? effective.delayMilliseconds - 2000u : 0;
    const std::uint64_t longEcho =
        effective.echoPercent > 0 && effective.echoMilliseconds > 2000 ? effective.echoMilliseconds - 2000u : 0;
    bytes = checkedAdd(bytes, 8 * (effectMillisecondsToFrames(rate, longDelay + longEcho) * C + 2097152));
  }
  AudioProcessingMemory::Scoped reservation(bytes, renderLabel);
  throwIfCancelled(cancel);
  AudioProcessingMemory::check(bytes, renderLabel);

  std::vector<float> samples;
  try {
    // The zeros beyond the copied range matter: they are the silence that the equalizer runs on
    // into for its tail.
    samples.assign(F * C, 0.0f);
  } catch (const std::bad_alloc&) {
    throwAudioAllocationFailure();
  }

  const double gain = std::pow(10.0, edit.gain / 20000.0);
  // With effects on, the gain waits until after them, so it is left out of the copy and applied
  // once.
  const double copyGain = effectsActive ? 1.0 : gain;
  const std::uint64_t fadeIn = edit.fadeIn;
  const std::uint64_t fadeOut = edit.fadeOut;
  const auto input = source.samples();
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i % copyCancelFrames == 0)
      throwIfCancelled(cancel);
    const std::uint64_t frame = edit.reverse ? trimEnd - 1 - i : edit.trimStart + i;
    double in = 1.0;
    if (i < fadeIn) {
      const double x = static_cast<double>(i) / static_cast<double>(fadeIn);
      in = std::min(belowUnity, x * (2.0 - x));
    }
    double out = 1.0;
    // The inner minimum stops the subtraction from wrapping when the fade is longer than the
    // sound. The divisor stays the full fade, so 100 frames with a fade of 200 start at about
    // 0.245, already reduced.
    if (fadeOut > 0 && i >= n - std::min(n, fadeOut)) {
      const double y = static_cast<double>(n - 1 - i) / static_cast<double>(fadeOut);
      out = std::min(belowUnity, y * y);
    }
    const double factor = in * copyGain * out;
    for (std::uint16_t j = 0; j < C; ++j) {
      const std::uint16_t from = std::min<std::uint16_t>(j, sourceChannels - 1);
      samples[i * C + j] = toFloat(factor * input[frame * sourceChannels + from]);
    }
  }

  if (equalizerActive) {
    const std::uint64_t tail = edit.equalizer.tailFrames(rate, sourceChannels);
    const std::uint64_t dryEnd = n;
    applySampleEqualizer(samples.data(), (n + tail) * C, C, rate, edit.equalizer, cancel, sourceChannels, activity);
    n = trimEqualizerTail(samples, dryEnd, dryEnd + tail, C, rate, cancel);
    if (activity != nullptr)
      activity->frames = n;
    // F - (dryEnd + tail) is the room set aside for the effects, kept behind the trimmed end: with
    // dryEnd 1000, tail 9000 and F 10500, an end trimmed to 3960 leaves 4460 frames.
    samples.resize((n + F - (dryEnd + tail)) * C);
  }

  if (effectsActive) {
    const std::uint16_t inputChannels = edit.equalizer.outputChannels(sourceChannels);
    const SampleEffectsResult result = applySampleEffects(samples, n, inputChannels, C, rate, effective, 1.0f, cancel);
    n += effectMillisecondsToFrames(rate, effective.shiftMilliseconds);
    // A measured result brings its own end of sound; otherwise trimRenderTail looks for it by
    // level.
    if (result.measured) {
      const std::uint64_t frames = samples.size() / C;
      const bool silentAfter = std::all_of(samples.begin() + static_cast<std::ptrdiff_t>(n * C), samples.end(),
                                           [](float v) { return v == 0.0f; });
      if (silentAfter) {
        samples.resize(n * C);
      } else {
        const std::uint64_t cut = std::min(result.frames + effectMillisecondsToFrames(rate, 20), frames);
        fadeFrames(samples, result.frames, cut, C);
        samples.resize(cut * C);
      }
    } else {
      trimRenderTail(samples, n, C, rate);
    }
    scaleAll(samples, gain);
  }

  // Applied even when the effects are inactive, and separately from the edit's gain.
  if (effective.outputGain != 0)
    scaleAll(samples, std::pow(10.0, effective.outputGain / 20000.0));

  throwIfCancelled(cancel);
  return DecodedAudio(rate, C, std::move(samples));
}

DecodedAudio renderEffectsBed(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                              std::uint64_t pcmBudgetBytes, const std::atomic<bool>* cancel,
                              const std::optional<double>& tempo, EqualizerActivity* activity) {
  // Cleared first because renderSound sets the frame count only when the equalizer is active.
  if (activity != nullptr)
    activity->reset();
  return renderSound(source, effectsBedSettings(edit), pcmBudgetBytes, cancel, tempo, activity);
}

} // namespace sorvane::engine
