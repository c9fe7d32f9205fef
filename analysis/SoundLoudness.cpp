/*
 * Measures a sound as the loudest block of four tenth-second steps after two weighting filters,
 * together with its unfiltered sample peak. loudnessRegion fixes the frames to read and the
 * padding; edits that need effects, equalizer, pitch or time changes go through renderForLoudness
 * first and take their region from renderedLoudnessRegion. measureLoudness and measureMatchedPeak
 * then read through the same Envelope, so trimming, reversal and fades agree between them. The
 * region must belong to the audio and edit passed with it, because the envelope does not check its
 * indexes.
 */
#include "analysis/SoundLoudness.h"

#include "engine/OfflineSoundRender.h"
#include "engine/SoundBounce.h"
#include "engine/orlith/Cancelled.h"
#include "platform/Cancellation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace sorvane::engine {
namespace {

constexpr std::uint64_t pollFrames = 1024;
constexpr float belowUnity = 0.99999994f;
constexpr std::uint64_t pcmBudgetBytes = std::uint64_t{4} << 30;

// Steps are tenths of a second, rounded up and at least 4 so that one full block exists. At 44100
// Hz, 10000 frames need 3 steps by rounding, are raised to 4 and padded to 17640 frames.
LoudnessRegion regionFor(std::uint64_t endFrame, std::uint64_t frames, std::uint32_t rate) {
  LoudnessRegion region;
  region.endFrame = endFrame;
  region.frames = frames;
  region.steps = std::max<std::uint64_t>(4, (10 * frames + rate - 1) / rate);
  region.paddedFrames = std::uint64_t{rate} * region.steps / 10;
  return region;
}

// The edit's playing order and fades over the measured region.
struct Envelope {
  const float* samples;
  unsigned channels;
  std::uint64_t trimStart;
  std::uint64_t endFrame;
  std::uint64_t frames;
  bool reverse;
  std::uint64_t fadeIn;
  std::uint64_t fadeOut;
  double fadeInReciprocal;
  double fadeOutReciprocal;

  Envelope(const DecodedAudio& audio, const domain::SampleEditSettings& edit, const LoudnessRegion& region)
      : samples(audio.samples().data()), channels(audio.channelCount()), trimStart(edit.trimStart),
        endFrame(region.endFrame), frames(region.frames), reverse(edit.reverse), fadeIn(edit.fadeIn),
        fadeOut(edit.fadeOut), fadeInReciprocal(edit.fadeIn != 0 ? 1.0 / static_cast<double>(edit.fadeIn) : 0.0),
        fadeOutReciprocal(edit.fadeOut != 0 ? 1.0 / static_cast<double>(edit.fadeOut) : 0.0) {}

  // c counts in playing order and must stay below frames. Reversed with endFrame 500, c = 0 reads
  // frame 499.
  const float* frame(std::uint64_t c) const noexcept {
    return samples + (reverse ? endFrame - 1 - c : trimStart + c) * channels;
  }
  // Starts at 0 and flattens towards the end: halfway through the fade the gain is 0.75. The cap
  // stops rounding to float from reaching 1 while still inside the fade.
  float fadeInGain(std::uint64_t c) const noexcept {
    if (fadeIn == 0 || c >= fadeIn)
      return 1.0f;
    const double x = static_cast<double>(c) * fadeInReciprocal;
    return std::min(belowUnity, static_cast<float>((2.0 - x) * x));
  }
  // k counts back from the last frame, which is silent when a fade is set. With fadeOut 100, k =
  // 50 gives 0.25.
  float fadeOutGain(std::uint64_t c) const noexcept {
    const std::uint64_t k = frames - 1 - c;
    if (fadeOut == 0 || k >= fadeOut)
      return 1.0f;
    const double y = static_cast<double>(k) * fadeOutReciprocal;
    return std::min(belowUnity, static_cast<float>(y * y));
  }
};

// One second-order section in direct form I, double precision.
struct Biquad {
  double b0, b1, b2, a1, a2;
};

struct Section {
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double run(const Biquad& f, double x) noexcept {
    const double y = f.b0 * x + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
    // The older values must move first, or both history slots would hold the same sample.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The tangent warps the corner frequency so that it stays in place at each sample rate. Dividing
// by a0 here lets Section::run work without it.
Biquad shelvingStage(double fs) {
  const double f0 = 1681.974450955533;
  const double g = 3.999843853973347;
  const double q = 0.7071752369554196;
  const double k = std::tan(std::numbers::pi * f0 / fs);
  const double vh = std::pow(10.0, g / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  const double a0 = 1.0 + k / q + k * k;
  return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
          2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

Biquad highPassStage(double fs) {
  const double f0 = 38.13547087602444;
  const double q = 0.5003270373238773;
  const double k = std::tan(std::numbers::pi * f0 / fs);
  const double a0 = 1.0 + k / q + k * k;
  // The first three coefficients sum to zero, so a constant offset in the sound adds no lasting
  // energy.
  return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

} // namespace

LoudnessRegion loudnessRegion(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                              std::uint32_t rendererVersion, std::optional<double> effectTempo) {
  if (rendererVersion < 1 || rendererVersion > 28)
    throw std::invalid_argument("Required renderer is unavailable; no compatible fallback exists");
  const std::uint32_t rate = source.sampleRate();
  if (rate < 8000 || rate > 192000)
    throw std::invalid_argument("Loudness analysis requires a native rate in [8000, 192000] Hz");
  if (static_cast<std::uint64_t>(source.samples().size()) > (std::uint64_t{1} << 30))
    throw std::length_error("Loudness analysis source exceeds 4 GiB of decoded audio");
  const std::uint64_t trimEnd = edit.effectiveTrimEnd(source.frameCount());
  if (needsLoudnessRender(edit)) {
    // A rendering already has the trim applied, so its region ends at its own length instead of a
    // source position.
    const std::uint64_t rendered = requireRenderer(source, edit, rendererVersion, effectTempo);
    return regionFor(rendered, rendered, rate);
  }
  return regionFor(trimEnd, trimEnd - edit.trimStart, rate);
}

std::optional<DecodedAudio> renderForLoudness(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                                              std::uint32_t rendererVersion, std::optional<double> effectTempo,
                                              const std::atomic<bool>* cancel) {
  // Measured at unity: the plan's gain is absolute.
  domain::SampleEditSettings unity = edit;
  unity.gain = 0;
  unity.normalized = false;
  unity.validate();
  try {
    return bounceLivePitchTime(source, unity, pcmBudgetBytes, rendererVersion, cancel, effectTempo);
  } catch (const std::runtime_error&) {
    // The bounce can report cancellation as an ordinary runtime_error, so the flag decides: when
    // set, the result is empty, otherwise the error goes on to the caller.
    if (platform::isCancelled(cancel))
      return std::nullopt;
    throw;
  } catch (const orlith::Cancelled&) {
    // The pitch/time engine stops with its own type inside the bounce.
    return std::nullopt;
  }
}

LoudnessRegion renderedLoudnessRegion(const DecodedAudio& rendered) {
  return regionFor(rendered.frameCount(), rendered.frameCount(), rendered.sampleRate());
}

// Trim, reverse and fades are not tested because Envelope applies them while reading. A
// timePermille of 1000 means unchanged length.
bool needsLoudnessRender(const domain::SampleEditSettings& edit) {
  return edit.effects.isActive() || edit.equalizer.isActive() || edit.pitchCents != 0 || edit.timePermille != 1000;
}

std::optional<LoudnessMeasurement> measureLoudness(const DecodedAudio& audio, const domain::SampleEditSettings& edit,
                                                   const LoudnessRegion& region, const std::atomic<bool>* cancel) {
  if (platform::isCancelled(cancel))
    return std::nullopt;
  const double fs = audio.sampleRate();
  const Biquad shelf = shelvingStage(fs);
  const Biquad highPass = highPassStage(fs);
  const Envelope envelope(audio, edit, region);
  const unsigned channels = audio.channelCount();
  const bool mono = channels == 1;
  // One state per channel, so the audio may have at most two channels.
  Section shelfState[2];
  Section highPassState[2];

  double stepEnergy[4] = {0, 0, 0, 0};
  std::uint64_t stepFrames[4] = {0, 0, 0, 0};
  double samplePeak = 0.0;
  double maxMeanSquare = 0.0;
  std::uint64_t c = 0;
  for (std::uint64_t d = 0; d < region.steps; ++d) {
    // Computed from the start rather than added up, so rounding does not drift: at 11025 Hz the
    // ends are 1102, 2205 and 3307.
    const auto stepEnd = static_cast<std::uint64_t>(std::floor(fs * static_cast<double>(d + 1) / 10.0));
    const std::uint64_t stepStart = c;
    double energy = 0.0;
    for (; c < stepEnd; ++c) {
      if (c % pollFrames == 0 && platform::isCancelled(cancel))
        return std::nullopt;
      if (c < region.frames) {
        const double j = static_cast<double>(envelope.fadeOutGain(c)) * static_cast<double>(envelope.fadeInGain(c));
        const float* in = envelope.frame(c);
        for (unsigned ch = 0; ch < channels; ++ch) {
          const double x = static_cast<double>(in[ch]) * j;
          // Taken after the fades but before the filters, since the ceiling concerns the samples
          // as played.
          samplePeak = std::max(samplePeak, std::abs(x));
          const double z = highPassState[ch].run(highPass, shelfState[ch].run(shelf, x));
          // Mono counts twice, so it measures the same as a stereo sound with that signal in both
          // channels.
          energy += mono ? 2.0 * z * z : z * z;
        }
      } else {
        for (unsigned ch = 0; ch < channels; ++ch) {
          // Zeros keep the filters running past the end, so their ringing still counts and a short
          // sound fills its block.
          const double z = highPassState[ch].run(highPass, shelfState[ch].run(shelf, 0.0));
          energy += mono ? 2.0 * z * z : z * z;
        }
      }
    }
    // The four slots form a ring, so from the fourth step on they hold the latest block. Blocks
    // overlap by three steps: 10 steps give 7 blocks.
    stepEnergy[d % 4] = energy;
    stepFrames[d % 4] = stepEnd - stepStart;
    if (d >= 3) {
      const double mean = (stepEnergy[0] + stepEnergy[1] + stepEnergy[2] + stepEnergy[3]) /
                          static_cast<double>(stepFrames[0] + stepFrames[1] + stepFrames[2] + stepFrames[3]);
      if (!std::isfinite(mean))
        throw std::range_error("Weighted sample energy is not finite");
      maxMeanSquare = std::max(maxMeanSquare, mean);
    }
  }

  LoudnessMeasurement measurement;
  measurement.samplePeak = samplePeak;
  measurement.maxMeanSquare = maxMeanSquare;
  // Zero energy has no logarithm, so loudness stays empty. A mean square of 0.01 gives -20.691.
  if (maxMeanSquare > 0.0)
    measurement.loudness = 10.0 * std::log10(maxMeanSquare) - 0.691;
  measurement.frames = region.frames;
  measurement.paddedFrames = region.paddedFrames;
  return measurement;
}

// Scans without filters or padding, as silence cannot raise a peak. A region without frames gives
// 0.
std::optional<double> measureMatchedPeak(const DecodedAudio& audio, const domain::SampleEditSettings& edit,
                                         const LoudnessRegion& region, float gain, const std::atomic<bool>* cancel) {
  const Envelope envelope(audio, edit, region);
  const unsigned channels = audio.channelCount();
  constexpr double floatMax = 3.4028234663852886e38;
  float peak = 0.0f;
  for (std::uint64_t c = 0; c < region.frames; ++c) {
    if (c % pollFrames == 0 && platform::isCancelled(cancel))
      return std::nullopt;
    const double factor = static_cast<double>(envelope.fadeInGain(c)) * static_cast<double>(gain) *
                          static_cast<double>(envelope.fadeOutGain(c));
    const float* in = envelope.frame(c);
    for (unsigned ch = 0; ch < channels; ++ch) {
      // Clamped in double first, because converting a value beyond the float range is undefined.
      // The peak is then taken from the rounded float, which is what the caller compares with the
      // ceiling.
      const double v = std::clamp(static_cast<double>(in[ch]) * factor, -floatMax, floatMax);
      peak = std::max(peak, std::abs(static_cast<float>(v)));
    }
  }
  return static_cast<double>(peak);
}

} // namespace sorvane::engine
