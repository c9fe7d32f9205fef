/*
 * Renders a sound's effects in place, block by block, over the buffer that holds its input. Input
 * is low-passed and driven into a dry signal per channel; delay, echo and reverb each take that
 * dry signal in parallel, and their wet outputs are summed with it before the end fade, gain and
 * clamping. Filter and line state carries over between blocks, so blocks must run in order. Each
 * block's input is read before its output overwrites it, and the start shift is a move after the
 * last block. Peaks noted along the way then decide where the tail stops being audible.
 */
#include "engine/SampleEffects.h"

#include "engine/EffectDelayLine.h"
#include "engine/EffectDrive.h"
#include "engine/EffectLowPass.h"
#include "engine/EffectReverb.h"
#include "engine/SampleEffectTails.h"
#include "platform/Cancellation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace sorvane::engine {
namespace {

constexpr std::size_t blockFrames = EffectDrive::maxBlock;
constexpr std::uint64_t cancelInterval = 4096;
constexpr double floatMax = std::numeric_limits<float>::max();

// One-pole step for a 90 Hz corner: the constant is 2π × 90, so 48000 Hz gives 1 - exp(-0.01178),
// about 0.0117. The feedback loops subtract the low-pass state it drives from their signal, which
// turns it into a high-pass.
double ninetyHertzCoefficient(double rate) {
  return 1.0 - std::exp(-565.4866776461628 / rate);
}

// Tail level components, in the order the tracker keeps them.
enum Component { dryLevel = 0, delayLevel = 1, echoLevel = 2, reverbLevel = 3 };

// A delay line with the 90 Hz one-pole that keeps its feedback free of DC.
struct FeedbackLine {
  explicit FeedbackLine(std::size_t frames) : line(frames) {}
  EffectDelayLine line;
  double lowState = 0;
};

struct EchoLine {
  explicit EchoLine(std::size_t frames) : line(frames) {}
  EffectDelayLine line;
  double toneState = 0;
  double lowState = 0;
};

// Length of the closing fade. It never exceeds the tail room, so the fade can't reach back into
// the input; with no tail room it is 0 and no frame is faded.
std::uint64_t endFadeFrames(const domain::SampleEffectSettings& s, std::uint32_t rate, std::uint64_t tailRoom) {
  // When the room covers no more than the low-pass and drive tails, a 20 ms fade could swallow all
  // of it, so 4 frames at most are used.
  if (tailRoom <= lowPassTailFrames(s, rate) + driveTailFrames(s, rate))
    return std::min<std::uint64_t>(tailRoom, 4);
  std::uint64_t fadeMs = 20;
  if (extendedTailsAllowed(s)) {
    // A feedback tail of more than 30 seconds is faded over at least 250 ms, or over one whole
    // delay time if that is longer: a 400 ms delay gives 400 ms. The echo can only lengthen this
    // further.
    if (s.delayPercent > 0 && feedbackTailMs(s.delayMilliseconds, s.delayFeedbackPercent) > 30000)
      fadeMs = std::max<std::uint64_t>(fadeMs, std::max<std::uint64_t>(250, s.delayMilliseconds));
    if (s.echoPercent > 0 && feedbackTailMs(s.echoMilliseconds, s.echoFeedbackPercent) > 30000)
      fadeMs = std::max<std::uint64_t>(fadeMs, std::max<std::uint64_t>(250, s.echoMilliseconds));
  }
  return std::min(effectMillisecondsToFrames(rate, fadeMs), tailRoom);
}

} // namespace

double effectToneCoefficient(std::uint32_t tonePercent, double sampleRate) {
  // The percentage becomes a double before 50 is taken off, since the unsigned difference would
  // wrap below 50. Tone 0 to 100 spans three octaves either way: at 48 kHz the exponent runs from
  // 1/8 to 8, giving coefficients of about 0.04 to 0.93. Dividing by the rate keeps the decay per
  // second the same at other rates.
  const double exponent = 48000.0 * std::exp2(3.0 * (static_cast<double>(tonePercent) - 50.0) / 50.0) / sampleRate;
  return 1.0 - std::pow(0.72, exponent);
}

SampleEffectsResult applySampleEffects(std::span<float> buffer, std::uint64_t inputFrames, std::uint16_t inputChannels,
                                       std::uint16_t outputChannels, std::uint32_t sampleRate,
                                       const domain::SampleEffectSettings& s, float finalGain,
                                       const std::atomic<bool>* cancel) {
  if (sampleRate < 8000 || sampleRate > 192000)
    throw std::invalid_argument("Sample effects require a sample rate between 8000 and 192000 Hz.");
  if (inputChannels < 1 || inputChannels > 2 || outputChannels < inputChannels || outputChannels > 2 ||
      buffer.size() % outputChannels != 0)
    throw std::invalid_argument("Sample effects need mono or stereo audio with at least as many output channels.");
  const std::size_t C = outputChannels;
  const std::uint64_t bufferFrames = buffer.size() / C;
  const std::uint64_t shift = effectMillisecondsToFrames(sampleRate, s.shiftMilliseconds);
  // The first test keeps the subtraction in the second from wrapping.
  if (shift > bufferFrames || bufferFrames - shift < inputFrames)
    throw std::invalid_argument("Sample effects buffer has no room for its input and start shift.");
  const std::uint64_t n = inputFrames;
  // W counts the frames that are rendered, input plus tail. The last `shift` frames of the buffer
  // stay out of the render, as room for the final move.
  const std::uint64_t W = bufferFrames - shift;
  const std::uint64_t fade = endFadeFrames(s, sampleRate, W - n);
  const double rate = sampleRate;

  const bool delayOn = s.delayPercent > 0;
  const bool echoOn = s.echoPercent > 0;
  const bool reverbOn = s.reverbPercent > 0;
  const bool pingPong = delayOn && s.delayPingPong && C == 2;

  const bool tracking = delayOn || echoOn || reverbOn;
  // Tail peaks are kept per millisecond window, 48 frames at 48 kHz. The window count is rounded
  // up so that a partial last window has a slot too.
  const std::uint64_t window = std::max<std::uint64_t>(1, sampleRate / 1000);
  std::vector<std::array<double, 4>> windowLevels(tracking ? (W - n + window - 1) / window : 0,
                                                  std::array<double, 4>{});
  // Peaks over the whole render, input part included; the tail windows are judged against these.
  std::array<double, 4> overallLevels{};

  // A short setting can round to 0 frames, so a delay in use gets at least one.
  const std::size_t delayFrames =
      delayOn ? std::max<std::uint64_t>(1, effectMillisecondsToFrames(sampleRate, s.delayMilliseconds)) : 1;
  const std::size_t echoFrames =
      echoOn ? std::max<std::uint64_t>(1, effectMillisecondsToFrames(sampleRate, s.echoMilliseconds)) : 1;

  std::array<std::optional<EffectLowPass>, 2> lowPass;
  std::array<std::unique_ptr<EffectDrive>, 2> drive;
  // The filters run per input channel, so a mono input is filtered once and its dry signal copied.
  // The delay and echo lines below are per output channel.
  for (std::size_t ch = 0; ch < inputChannels; ++ch) {
    if (s.lowPassHertz != 20000)
      lowPass[ch].emplace(s.lowPassHertz, rate, s.lowPassResonancePercent, s.lowPassSlope);
    if (s.drivePercent > 0)
      drive[ch] = std::make_unique<EffectDrive>(s.drivePercent, s.warmDrive, rate);
  }
  std::vector<FeedbackLine> delayLines;
  std::vector<EchoLine> echoLines;
  for (std::size_t j = 0; j < C; ++j) {
    if (delayOn && !pingPong)
      delayLines.emplace_back(delayFrames);
    if (echoOn)
      echoLines.emplace_back(echoFrames);
  }
  std::vector<FeedbackLine> pingPongLines;
  if (pingPong) {
    pingPongLines.emplace_back(delayFrames);
    pingPongLines.emplace_back(delayFrames);
  }
  std::optional<EffectReverb> reverb;
  // Stays empty when the pre-delay setting is 0, which is how the block loop chooses to feed the
  // reverb directly.
  std::vector<EffectDelayLine> preDelay;
  if (reverbOn) {
    const std::uint64_t preFrames = effectMillisecondsToFrames(sampleRate, s.reverbPreDelayMilliseconds);
    if (s.reverbPreDelayMilliseconds > 0)
      for (std::size_t ch = 0; ch < C; ++ch)
        preDelay.emplace_back(std::max<std::uint64_t>(1, preFrames));
    reverb.emplace(sampleRate, effectToneCoefficient(s.reverbTonePercent, rate), s.reverbDecayMilliseconds / 1000.0);
  }

  const double c90 = ninetyHertzCoefficient(rate);
  const double echoTone = effectToneCoefficient(s.echoTonePercent, rate);
  const double delayFeedback = s.delayFeedbackPercent / 100.0;
  const double echoFeedback = s.echoFeedbackPercent / 100.0;
  const double delayWet = s.delayPercent / 100.0;
  const double echoWet = s.echoPercent / 100.0;
  const double reverbWet = s.reverbPercent / 100.0;
  const double gain = finalGain;
  float* const data = buffer.data();

  auto inputAt = [&](std::uint64_t frame, std::size_t ch) -> double {
    // Frames from n onward read as silence whatever the buffer holds there. The stride is C even
    // for mono input, which therefore sits in the first slot of each stereo frame.
    return frame < n ? static_cast<double>(data[frame * C + ch]) : 0.0;
  };
  double ahead[2][blockFrames];
  double dry[2][blockFrames];
  double reverbIn[2][blockFrames];
  double reverbOut[2][blockFrames] = {};
  double pingPongOut[2][blockFrames];
  double cleanDelayOut[2][blockFrames];
  double delayOut[blockFrames], echoOut[blockFrames], sum[blockFrames];
  for (std::size_t ch = 0; ch < inputChannels; ++ch)
    if (drive[ch]) {
      // Primes the drive with the first `lookahead` frames and drops what comes out: the first
      // block overwrites dry. The low-pass sees these frames here and not again, because the block
      // loop starts reading after them.
      for (std::uint64_t k = 0; k < EffectDrive::lookahead; ++k) {
        ahead[ch][k] = inputAt(k, ch);
        if (lowPass[ch])
          ahead[ch][k] = lowPass[ch]->process(ahead[ch][k]);
      }
      drive[ch]->process(ahead[ch], dry[ch], EffectDrive::lookahead);
    }

  for (std::uint64_t first = 0; first < W; first += blockFrames) {
    if (first % cancelInterval == 0)
      platform::throwIfCancelled(cancel, "Sample preparation cancelled.");
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(blockFrames, W - first));

    // The drive reads 64 frames ahead. Both channels go through the
    // low-pass side by side, so their recursions overlap.
    const std::uint64_t readFrom = first + (drive[0] ? EffectDrive::lookahead : 0);
    // The input is read at or ahead of the frames being rendered, so output already written is
    // never taken for input.
    for (std::size_t k = 0; k < count; ++k)
      for (std::size_t ch = 0; ch < inputChannels; ++ch) {
        const double x = inputAt(readFrom + k, ch);
        (drive[ch] ? ahead[ch] : dry[ch])[k] = lowPass[ch] ? lowPass[ch]->process(x) : x;
      }
    for (std::size_t ch = 0; ch < inputChannels; ++ch)
      if (drive[ch])
        drive[ch]->process(ahead[ch], dry[ch], count);
    for (std::size_t ch = inputChannels; ch < C; ++ch)
      std::memcpy(dry[ch], dry[0], count * sizeof(double));

    if (reverb) {
      // The reverb hears D[0] and D[1] (D[0] twice for one channel), pre-delayed.
      const double* right = dry[C - 1];
      if (!preDelay.empty()) {
        for (std::size_t k = 0; k < count; ++k) {
          reverbIn[0][k] = preDelay[0].read();
          preDelay[0].writeAndAdvance(dry[0][k]);
          if (C == 2) {
            reverbIn[1][k] = preDelay[1].read();
            preDelay[1].writeAndAdvance(dry[1][k]);
          } else {
            reverbIn[1][k] = reverbIn[0][k];
          }
        }
        reverb->process(reverbIn[0], reverbIn[1], reverbOut[0], reverbOut[1], count);
      } else {
        reverb->process(dry[0], right, reverbOut[0], reverbOut[1], count);
      }
    }

    if (pingPong) {
      FeedbackLine& lineA = pingPongLines[0];
      FeedbackLine& lineB = pingPongLines[1];
      // Both lines are read before either is written, since each feeds the other. Only the first
      // gets new input, the mean of both channels. With 50 percent feedback a pulse sounds left at
      // 1, then right at 0.5, then left at 0.25, one delay apart, apart from the 90 Hz filtering.
      for (std::size_t k = 0; k < count; ++k) {
        const double a = lineA.line.read();
        const double b = lineB.line.read();
        lineB.lowState = (b - lineB.lowState) * c90 + lineB.lowState;
        lineA.lowState = (a - lineA.lowState) * c90 + lineA.lowState;
        lineA.line.writeAndAdvance((b - lineB.lowState) * delayFeedback + (dry[0][k] + dry[1][k]) * 0.5);
        lineB.line.writeAndAdvance((a - lineA.lowState) * delayFeedback);
        pingPongOut[0][k] = a;
        pingPongOut[1][k] = b;
      }
    }

    // The clean delays of both channels side by side.
    if (delayOn && !pingPong)
      for (std::size_t k = 0; k < count; ++k)
        for (std::size_t j = 0; j < C; ++j) {
          FeedbackLine& line = delayLines[j];
          const double f = line.line.read();
          line.lowState = (f - line.lowState) * c90 + line.lowState;
          // Only the feedback is high-passed; the output takes f as it left the line.
          line.line.writeAndAdvance((f - line.lowState) * delayFeedback + dry[j][k]);
          cleanDelayOut[j][k] = f;
        }

    // Each output channel section by section, in the order the sum is
    // formed: delay, echo, reverb, then the dry signal.
    for (std::size_t j = 0; j < C; ++j) {
      const double* d = dry[j];
      for (std::size_t k = 0; k < count; ++k)
        sum[k] = 0.0;
      if (delayOn) {
        if (pingPong) {
          std::memcpy(delayOut, pingPongOut[j], count * sizeof(double));
        } else {
          std::memcpy(delayOut, cleanDelayOut[j], count * sizeof(double));
        }
        for (std::size_t k = 0; k < count; ++k)
          sum[k] += delayOut[k] * delayWet;
      }
      if (echoOn) {
        EchoLine& line = echoLines[j];
        for (std::size_t k = 0; k < count; ++k) {
          // The tone filter sits inside the loop, so each repeat passes through it again and loses
          // more treble.
          line.toneState = (line.line.read() - line.toneState) * echoTone + line.toneState;
          const double z = line.toneState;
          line.lowState = (z - line.lowState) * c90 + line.lowState;
          // Shaping the feedback with driveTanh before the new input is added bends loud repeats
          // while leaving the incoming signal itself untouched.
          line.line.writeAndAdvance(driveTanh((z - line.lowState) * echoFeedback) + d[k]);
          echoOut[k] = z;
          sum[k] += z * echoWet;
        }
      }
      const double* reverbWetOut = reverbOut[std::min<std::size_t>(j, 1)];
      if (reverb)
        for (std::size_t k = 0; k < count; ++k)
          sum[k] += reverbWetOut[k] * reverbWet;
      for (std::size_t k = 0; k < count; ++k)
        sum[k] += d[k];
      for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t i = first + k;
        double u = sum[k];
        // The factor reaches exactly 0 on the last rendered frame: a fade of 4 gives 0.75, 0.5,
        // 0.25, 0.
        if (i >= W - fade)
          u *= static_cast<double>(W - 1 - i) / static_cast<double>(fade);
        // Clamping before the gain turns an infinite sum finite, as infinity times a gain of 0
        // would be NaN. The second clamp catches what the gain pushes past the float range.
        u = std::clamp(u, -floatMax, floatMax) * gain;
        const float out = static_cast<float>(std::clamp(u, -floatMax, floatMax));
        // Turns negative zero into plain zero.
        data[i * C + j] = out == 0.0f ? 0.0f : out;
      }

      if (tracking) {
        // Levels are taken before the wet amounts, fade and gain. Each component is later compared
        // with its own peak, so a constant factor would cancel out anyway.
        const double* components[4] = {d, delayOn ? delayOut : nullptr, echoOn ? echoOut : nullptr,
                                       reverb && j < 2 ? reverbWetOut : nullptr};
        for (int c = 0; c < 4; ++c) {
          const double* level = components[c];
          if (level == nullptr)
            continue;
          double overall = overallLevels[c];
          for (std::size_t k = 0; k < count; ++k) {
            const std::uint64_t i = first + k;
            const double v = std::fabs(level[k]);
            overall = std::max(overall, v);
            if (i >= n) {
              // With 48-frame windows, the frame 100 past the input falls in window 2.
              double& w = windowLevels[(i - n) / window][c];
              w = std::max(w, v);
            }
          }
          overallLevels[c] = overall;
        }
      }
    }
  }

  if (shift > 0) {
    // Source and target overlap whenever the shift is shorter than the render, hence memmove. The
    // front is cleared only after its samples have moved.
    std::memmove(data + shift * C, data, W * C * sizeof(float));
    std::fill(data, data + shift * C, 0.0f);
  }
  if (!tracking)
    return {shift, false};
  // Shares of each component's own peak: -40 dB for the dry signal, -60 dB for delay, echo and
  // reverb.
  static constexpr double audible[4] = {0.01, 0.001, 0.001, 0.001};
  // Scans from the end, so the first window with any audible component marks the end of the sound.
  // That window counts in full, up to W.
  for (std::size_t w = windowLevels.size(); w-- > 0;) {
    for (int c = 0; c < 4; ++c) {
      const double level = windowLevels[w][c];
      // The test for a level above 0 matters for a component that stayed silent: its threshold is
      // 0, which a level of 0 would meet.
      if (level > 0.0 && level >= audible[c] * overallLevels[c])
        return {shift + std::min<std::uint64_t>(n + (w + 1) * window, W), true};
    }
  }
  // Nothing audible follows the input, so the sound ends with it.
  return {shift + n, true};
}

} // namespace sorvane::engine
