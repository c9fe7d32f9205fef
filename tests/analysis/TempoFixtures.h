/*
 * Builds deterministic test audio in memory: the noise comes from generators with fixed or passed
 * seeds, so equal arguments give equal samples. Each builder turns seconds into a frame count,
 * fills a buffer of that size and hands it to one shared wrapper that makes the immutable audio
 * object. Buffers with several channels are interleaved, frame by frame. Beat positions are kept
 * as fractional frame numbers and cut to whole frames only when a sound is written. Nothing is
 * shared between calls, so builders can be called in any order.
 */
#pragma once

// Synthesised tempo fixtures: click and noise-burst trains, drum loops,
// tones, sweeps and chord changes, all deterministic.
#include "decoding/DecodedAudio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace sorvane::test::tempo {

using engine::DecodedAudio;

// Takes the buffer by value and moves it on, so a caller that passes std::move pays for no copy.
// The channel count is narrowed to 16 bits.
inline std::shared_ptr<const DecodedAudio> audioOf(std::uint32_t rate, unsigned channels, std::vector<float> samples) {
  return std::make_shared<const DecodedAudio>(rate, static_cast<std::uint16_t>(channels), std::move(samples));
}

// A copy of the samples, so no view outlives its audio.
inline std::vector<float> samplesOf(const std::shared_ptr<const DecodedAudio>& audio) {
  return {audio->samples().begin(), audio->samples().end()};
}

// Cuts the fraction off: 6 seconds at 44100 give 264600 frames, and a part of a frame at the end
// is dropped.
inline std::size_t framesOf(std::uint32_t rate, double seconds) {
  return static_cast<std::size_t>(seconds * rate);
}

// A short decaying burst (noise or a 2 kHz click) on every beat.
inline std::shared_ptr<const DecodedAudio> burstTrain(std::uint32_t rate, double bpm, double seconds, bool noise,
                                                      unsigned channels = 1, std::uint64_t seed = 1) {
  const std::size_t frames = framesOf(rate, seconds);
  std::vector<float> v(frames * channels, 0.0f);
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  // Stays fractional so rounding does not add up. At 96000 Hz and 174 BPM a beat is 33103.45
  // frames: the fourth burst starts at 99310, where a whole-number period would put it at 99309.
  const double period = 60.0 * rate / bpm;
  // After these 30 ms the envelope is down to exp(-4.5), about 1 % of its start, so the cut leaves
  // no audible edge of its own.
  const auto burst = static_cast<std::size_t>(0.03 * rate);
  for (double start = 0.0; start < static_cast<double>(frames); start += period) {
    const auto s = static_cast<std::size_t>(start);
    for (std::size_t i = 0; i < burst && s + i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      // One draw per frame serves all channels, so they carry the same signal and a seed gives the
      // same noise for any channel count.
      const double body = noise ? uniform(random) : std::sin(2.0 * std::numbers::pi * 2000.0 * t);
      const auto value = static_cast<float>(0.8 * std::exp(-t * 150.0) * body);
      for (unsigned c = 0; c < channels; ++c)
        v[(s + i) * channels + c] = value;
    }
  }
  return audioOf(rate, channels, std::move(v));
}

// Kick on beats 1 and 3, snare on 2 and 4, hats on every eighth, with a
// little velocity change; `swing` delays the off-beat eighths by that share
// of an eighth.
inline std::vector<float> drumSamples(std::uint32_t rate, double bpm, double seconds, double swing = 0.0,
                                      std::uint64_t seed = 7) {
  const std::size_t frames = framesOf(rate, seconds);
  std::vector<double> v(frames, 0.0);
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  // Half a beat in frames: 12000 at 48000 Hz and 120 BPM. Even steps are beats, odd steps the
  // off-beats between them.
  const double eighth = 30.0 * rate / bpm;
  std::size_t step = 0;
  for (double start = 0.0; start < static_cast<double>(frames); start += eighth, ++step) {
    // Only the hit moves, not `start`, so the delay never accumulates. With swing 0.2 at 44100 Hz
    // and 128 BPM an eighth is 10335.9 frames and each off-beat comes 2067 frames late.
    const double at = start + (step % 2 == 1 ? swing * eighth : 0.0);
    const auto s = static_cast<std::size_t>(at);
    // Depends on the step number alone and stays between 0.6 and 1.0.
    const double velocity = 0.8 + 0.2 * std::sin(static_cast<double>(step) * 1.7);
    const std::size_t beat = step / 2;
    const bool onBeat = step % 2 == 0;
    const auto length = static_cast<std::size_t>(0.25 * rate);
    for (std::size_t i = 0; i < length && s + i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      // The hat draws first and a snare takes a second draw for the same frame, so changing this
      // order changes all later noise. The kick's phase is the integral of a pitch that falls from
      // 110 Hz towards 50 Hz.
      double x = 0.15 * velocity * std::exp(-t * 80.0) * uniform(random); // hat
      if (onBeat && beat % 2 == 0)
        x += 0.9 * velocity * std::exp(-t * 18.0) *
             std::sin(2.0 * std::numbers::pi * (50.0 * t + 60.0 * (1.0 - std::exp(-t * 30.0)) / 30.0));
      if (onBeat && beat % 2 == 1)
        x += 0.5 * velocity * std::exp(-t * 25.0) * uniform(random);
      // Adds instead of assigning, because hits last 0.25 s and overlap the next eighth above 120
      // BPM.
      v[s + i] += x;
    }
  }
  std::vector<float> out(frames);
  // Clamping waits until all hits are summed, since a kick and hat together can reach 1.05.
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = static_cast<float>(std::clamp(v[i], -1.0, 1.0));
  return out;
}

inline std::shared_ptr<const DecodedAudio> drumLoop(std::uint32_t rate, double bpm, double seconds,
                                                    double swing = 0.0) {
  return audioOf(rate, 1, drumSamples(rate, bpm, seconds, swing));
}

inline std::shared_ptr<const DecodedAudio> tone(std::uint32_t rate, double seconds, std::vector<double> frequencies,
                                                double offset = 0.0, unsigned channels = 1) {
  const std::size_t frames = framesOf(rate, seconds);
  std::vector<float> v(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    double x = offset;
    // The first partial has amplitude 0.3 and phase 0, the second 0.15 and phase 0.3. Phase is
    // worked out from the frame number, not accumulated, so no error builds up over a long tone.
    for (std::size_t k = 0; k < frequencies.size(); ++k)
      x += 0.3 / static_cast<double>(k + 1) *
           std::sin(2.0 * std::numbers::pi * frequencies[k] * static_cast<double>(i) / rate + 0.3 * k);
    for (unsigned c = 0; c < channels; ++c)
      v[i * channels + c] = static_cast<float>(x);
  }
  return audioOf(rate, channels, std::move(v));
}

inline std::shared_ptr<const DecodedAudio> whiteNoise(std::uint32_t rate, double seconds, std::uint64_t seed = 3) {
  const std::size_t frames = framesOf(rate, seconds);
  std::vector<float> v(frames);
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> uniform(-0.5, 0.5);
  for (float& x : v)
    x = static_cast<float>(uniform(random));
  return audioOf(rate, 1, std::move(v));
}

// One drum hit at frame 0 with a long decay.
inline std::shared_ptr<const DecodedAudio> singleHit(std::uint32_t rate, double seconds) {
  const std::size_t frames = framesOf(rate, seconds);
  std::vector<float> v(frames);
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The noise fades by both exponentials, exp(-23t) in all, and leaves the 60 Hz body to ring
    // on.
    v[i] = static_cast<float>(std::exp(-t * 3.0) * (0.6 * std::sin(2.0 * std::numbers::pi * 60.0 * t) +
                                                    0.3 * std::exp(-t * 20.0) * uniform(random)));
  }
  return audioOf(rate, 1, std::move(v));
}

// An exponential sine sweep from `from` to `to` Hz over the whole length.
inline std::shared_ptr<const DecodedAudio> sweep(std::uint32_t rate, double seconds, double from, double to) {
  const std::size_t frames = framesOf(rate, seconds);
  std::vector<float> v(frames);
  // Both frequencies must be positive and must differ, since `k` is a divisor below. From 100 to
  // 1600 Hz in 4 s it is 0.693, so the pitch doubles every second.
  const double k = std::log(to / from) / seconds;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The phase is the integral of the rising frequency; multiplying that frequency by t instead
    // would sweep too far.
    v[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * from * (std::exp(k * t) - 1.0) / k));
  }
  return audioOf(rate, 1, std::move(v));
}

// Sustained triads that change on every beat, without attacks of their own.
inline std::shared_ptr<const DecodedAudio> chordChanges(std::uint32_t rate, double bpm, double seconds) {
  static const double chords[4][3] = {
      {261.63, 329.63, 392.00}, {220.00, 261.63, 329.63}, {174.61, 220.00, 261.63}, {196.00, 246.94, 293.66}};
  const std::size_t frames = framesOf(rate, seconds);
  std::vector<float> v(frames);
  const double period = 60.0 * rate / bpm;
  // All twelve phases advance on every frame, heard or not, so the outgoing chord carries on
  // without a jump while it fades.
  double phase[4][3] = {};
  const double fade = 0.03 * rate; // a crossfade, so a change is no attack
  for (std::size_t i = 0; i < frames; ++i) {
    const double position = static_cast<double>(i) / period;
    const auto beat = static_cast<std::size_t>(position);
    const std::size_t chord = beat % 4;
    // Adding 3 instead of subtracting 1 avoids going below zero: beat 5 plays chord 1 and fades
    // from chord 0.
    const std::size_t before = (beat + 3) % 4;
    const double into = (position - static_cast<double>(beat)) * period;
    // The first beat has no chord before it and starts at full level. Later the two weights add up
    // to 1, and at 44100 Hz the change takes 1323 frames.
    const double g = beat == 0 ? 1.0 : std::min(1.0, into / fade);
    double x = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t c = 0; c < 4; ++c)
        phase[c][k] += 2.0 * std::numbers::pi * chords[c][k] / rate;
      x += 0.2 * (g * std::sin(phase[chord][k]) + (1.0 - g) * std::sin(phase[before][k]));
    }
    v[i] = static_cast<float>(x);
  }
  return audioOf(rate, 1, std::move(v));
}

} // namespace sorvane::test::tempo
