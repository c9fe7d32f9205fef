#pragma once

// Shared by the Orlith benchmarks: a music-like test source and a tiny WAV
// writer, so the peer tool reads exactly the samples we process.

#include "bench/support/BenchSignals.h"
#include "bench/support/BenchSupport.h"
#include "engine/orlith/SourceAnalysis.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvane::bench::orlith_bench {

constexpr double sampleRate = 48000.0;
constexpr unsigned channels = 2;

// Seconds of audio: the 3 minutes, or a few seconds in brief mode.
inline double sourceSeconds() {
  return briefMode() ? 4.0 : 180.0;
}

// Interleaved stereo: a bass line, a chord pad, hi-hats and kick/snare hits
// at 120 bpm, deterministic on every machine.
inline std::vector<float> musicSource(double seconds) {
  const std::size_t frames = static_cast<std::size_t>(seconds * sampleRate);
  std::vector<float> out(frames * channels);
  std::uint64_t state = 0x5eed;
  const double beat = 0.5 * sampleRate;
  const double chord[3] = {261.63, 329.63, 392.0};
  const double bassNotes[4] = {65.41, 73.42, 87.31, 98.0};
  const double twoPi = 2.0 * std::numbers::pi;
  for (std::size_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / sampleRate;
    const std::size_t beatIndex = static_cast<std::size_t>(static_cast<double>(f) / beat);
    const double sinceBeat = (static_cast<double>(f) - static_cast<double>(beatIndex) * beat) / sampleRate;
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double noise = static_cast<double>(state >> 11) / 9007199254740992.0 * 2.0 - 1.0;
    const double bass = 0.25 * std::sin(twoPi * bassNotes[(beatIndex / 4) % 4] * t) * std::exp(-sinceBeat * 3.0);
    double pad = 0.0;
    for (double c : chord)
      pad += 0.06 * std::sin(twoPi * c * t + 0.3 * std::sin(twoPi * 0.2 * t));
    const double kick = beatIndex % 2 == 0 ? 0.6 * std::sin(twoPi * 55.0 * sinceBeat) * std::exp(-sinceBeat * 25.0)
                                           : 0.3 * noise * std::exp(-sinceBeat * 30.0);
    const double halfBeat = std::fmod(sinceBeat, 0.25);
    const double hat = 0.08 * noise * std::exp(-halfBeat * 200.0);
    const double left = bass + pad + kick + hat * 0.7;
    const double right = bass + pad * 0.8 + kick + hat;
    out[f * 2] = static_cast<float>(left);
    out[f * 2 + 1] = static_cast<float>(right);
  }
  return out;
}

// 32-bit float WAV.
inline void writeWav(const std::filesystem::path& path, const std::vector<float>& interleaved) {
  sorvane::bench::writeFloatWav(path, interleaved, static_cast<std::uint32_t>(sampleRate),
                                static_cast<std::uint16_t>(channels));
}

inline orlith::SourceView viewOf(const std::vector<float>& interleaved) {
  return orlith::SourceView::interleaved(interleaved.data(), channels, interleaved.size() / channels, sampleRate);
}

// The peer on the same input and work, timed in this run; in seconds.
inline std::optional<double> timeRubberband(const std::vector<float>& interleaved, double semitones, double timeRatio) {
  const auto input = scratchFolder() / "orlith-input.wav";
  const auto output = scratchFolder() / "orlith-rubberband.wav";
  if (!std::filesystem::exists(input))
    writeWav(input, interleaved);
  return timeCommand({"rubberband", "--fine", "-q", "-t", std::to_string(timeRatio), "-p", std::to_string(semitones),
                      input.string(), output.string()});
}

} // namespace sorvane::bench::orlith_bench
