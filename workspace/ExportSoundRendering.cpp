/*
 * Works out what an exported sound should sound like beyond its stored audio. One part picks the
 * edit to render and the silence its start shift adds; the other takes the audio already rendered
 * with that edit and multiplies in the pad's envelope, balance and the Master gain. Frame counts
 * are computed in rounded integers, and the memory is checked and reserved before the output is
 * allocated.
 */
#include "workspace/ExportSoundRendering.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "workspace/PreparedIntegerWavExport.h"
#include "workspace/WavExportLimits.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

namespace sorvane {

namespace {

constexpr const char* cancelledMessage = "WAV export cancelled.";

// Rounds to the nearest frame, but a time that is not zero gets at least one: 5 ms at 44100 Hz is
// (220500 + 500) / 1000 = 221.
std::uint64_t envelopeFrames(std::uint64_t milliseconds, std::uint64_t rate) {
  return milliseconds == 0 ? 0 : std::max<std::uint64_t>(1, (milliseconds * rate + 500) / 1000);
}

} // namespace

domain::SampleEditSettings exportEditSettings(const IntegerWavExportSound& sound, const WavExportOptions& options) {
  // The two options are independent: with edits off and effects on, the sound's own effects and
  // equalizer are applied to an otherwise default edit.
  const domain::SampleEditSettings base = options.includeEdits ? sound.edit : domain::SampleEditSettings{};
  const domain::SampleEditSettings defaults;
  const auto& effects = options.includeEffects ? sound.edit.effects : defaults.effects;
  const auto& equalizer = options.includeEffects ? sound.edit.equalizer : defaults.equalizer;
  return domain::SampleEditSettings(base.trimStart, base.trimEnd, base.fadeIn, base.fadeOut, base.gain, base.reverse,
                                    base.pitchCents, base.normalized, effects, base.timePermille, equalizer,
                                    static_cast<std::uint8_t>(base.engine));
}

std::uint64_t startShiftFrames(std::uint32_t rate, const domain::SampleEditSettings& edit) {
  const std::uint64_t shift = edit.effects.shiftMilliseconds;
  // Rounds twice, first to frames and then after the stretch: 10 ms at 48000 Hz is 480 frames, and
  // at 1500 permille 720.
  return ((static_cast<std::uint64_t>(rate) * shift + 500) / 1000 * edit.timePermille + 500) / 1000;
}

std::uint16_t exportOutputChannels(std::uint16_t inputChannels, const domain::PadPlaybackSettings& pad,
                                   bool includeBalance) {
  if (inputChannels != 1 && inputChannels != 2)
    throw std::invalid_argument("WAV export supports mono or stereo audio.");
  // A mono sound needs a second channel as soon as its two sides differ in level.
  return includeBalance && pad.balancePercent() != 0 ? 2 : inputChannels;
}

engine::DecodedAudio renderExportPadSettings(const engine::DecodedAudio& rendered,
                                             const domain::PadPlaybackSettings& pad, bool includeEnvelope,
                                             bool includeBalance, float masterGain, std::uint64_t pcmBudget,
                                             platform::CancelFlag cancel, std::uint64_t startFrames) {
  platform::throwIfCancelled(cancel, cancelledMessage);
  if (!std::isfinite(masterGain) || masterGain < 0.0f || masterGain > 1.0f)
    throw std::invalid_argument("WAV export requires a captured Master level between zero and one.");
  const std::uint16_t inputChannels = rendered.channelCount();
  const std::uint16_t channels = exportOutputChannels(inputChannels, pad, includeBalance);
  const std::uint64_t budget = std::min(pcmBudget, wavExportPcmCap);
  const std::uint64_t inputBytes = static_cast<std::uint64_t>(rendered.samples().size()) * 4;
  if (inputBytes > budget)
    throw std::length_error("The edited sound exceeds the WAV export PCM budget.");
  // With no start offset, no attack and full sustain the envelope is 1 throughout, whatever the
  // decay, so decay is not tested here.
  const bool envelopeWork =
      includeEnvelope && (startFrames != 0 || pad.attackMilliseconds() != 0 || pad.sustainPercent() != 100);
  const bool balanceWork = includeBalance && pad.balancePercent() != 0;
  if (!envelopeWork && !balanceWork && masterGain == 1.0f)
    return rendered;
  const std::uint64_t frames = rendered.frameCount();
  // Input and output are held at once, so both must fit. Dividing avoids an overflowing product:
  // 1000 mono frames going to stereo need 4000 + 8000 bytes, and a budget of 12000 just fits.
  if ((budget - inputBytes) / (static_cast<std::uint64_t>(channels) * 4) < frames)
    throw std::length_error("Rendering pad settings exceeds the WAV export PCM budget.");
  const std::uint64_t outputBytes = frames * channels * 4;
  const std::uint64_t reserve = engine::AudioProcessingMemory::reservationBytes(outputBytes);
  const std::uint64_t reserveInput = engine::AudioProcessingMemory::reservationBytes(inputBytes);
  // A sum that would wrap is replaced by the largest value, so that it cannot pass as a small
  // request.
  engine::AudioProcessingMemory::Scoped memory(reserve > ~0ULL - reserveInput ? ~0ULL : reserve + reserveInput,
                                               "Rendering exported pad settings");
  platform::throwIfCancelled(cancel, cancelledMessage);

  std::uint64_t attack = 0, decay = 0, start = 0;
  double sustain = 1.0;
  if (includeEnvelope) {
    attack = envelopeFrames(pad.attackMilliseconds(), rendered.sampleRate());
    decay = envelopeFrames(pad.decayMilliseconds(), rendered.sampleRate());
    sustain = pad.sustainPercent() / 100.0;
    start = startFrames;
  }
  // Balance only lowers the opposite side: 30 gives 0.7 left and 1.0 right.
  float gains[2] = {1.0f, 1.0f};
  if (includeBalance) {
    const int b = pad.balancePercent();
    if (b > 0)
      gains[0] = static_cast<float>(100 - b) / 100.0f;
    else if (b < 0)
      gains[1] = static_cast<float>(b + 100) / 100.0f;
  }
  // Gain of one frame: silence before the start, then attack, decay and sustain counted from the
  // start. At full sustain the decay is skipped.
  const auto envelope = [&](std::uint64_t i) {
    if (i < start)
      return 0.0;
    const std::uint64_t k = i - start;
    if (sustain == 1.0 || k < attack) {
      // The curve rises fast and flattens, reaching 1 on the last attack frame: an attack of 5
      // frames gives 0, 0.4375, 0.75, 0.9375, 1.
      if (attack > 1 && k < attack - 1) {
        const double f = static_cast<double>(k) / static_cast<double>(attack - 1);
        return (2.0 - f) * f;
      }
      return 1.0;
    }
    const std::uint64_t m = k - attack;
    if (decay > 1 && m < decay - 1) {
      // Returned directly, because the formula below could miss 1 by a rounding error.
      if (m == 0)
        return 1.0;
      // Falls quickly, then eases into the sustain level: 5 frames down to 0.5 give 1, 0.78125,
      // 0.625, 0.53125, 0.5.
      const double f = 1.0 - static_cast<double>(m) / static_cast<double>(decay - 1);
      return f * f * (1.0 - sustain) + sustain;
    }
    return sustain;
  };

  try {
    std::vector<float> output(frames * channels);
    const auto input = rendered.samples();
    for (std::uint64_t i = 0; i < frames; ++i) {
      // Checked once per 2048 frames, which keeps cancelling prompt without a test on every frame.
      if (i % 2048 == 0)
        platform::throwIfCancelled(cancel, cancelledMessage);
      const double e = envelope(i);
      for (std::uint16_t j = 0; j < channels; ++j) {
        // A mono input feeds every output channel from its single sample.
        const double x = input[i * inputChannels + (inputChannels == 1 ? 0 : j)];
        const float y = static_cast<float>(x * e * static_cast<double>(gains[j])) * masterGain;
        // Negative zero compares equal to zero, so this stores it as plain zero, for example when
        // a negative sample is silenced by the envelope.
        output[i * channels + j] = y == 0.0f ? 0.0f : y;
      }
    }
    platform::throwIfCancelled(cancel, cancelledMessage);
    return engine::DecodedAudio(rendered.sampleRate(), channels, std::move(output));
  } catch (const std::bad_alloc&) {
    engine::throwAudioAllocationFailure();
  }
}

} // namespace sorvane
