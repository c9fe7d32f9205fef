// Writes the 96 factory sounds (24-bit mono 48 kHz WAV files) and the table
// of their SHA-256 digests into the folder given on the command line. The
// sounds are synthesised here, from arithmetic alone (no library maths), so
// that every build makes the same bytes.
#include "decoding/FactoryKitTable.h"
#include "platform/Hex.h"
#include "platform/Sha256.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace sorvane::prototype::factory_table;

constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

// sin(2 pi turns) by range reduction and an odd polynomial: only +, - and *,
// which IEEE arithmetic rounds the same way everywhere.
double sineTurns(double turns) {
  double x = turns - std::floor(turns); // [0, 1)
  double sign = 1.0;
  if (x >= 0.5) {
    x -= 0.5;
    sign = -1.0;
  }
  if (x > 0.25)
    x = 0.5 - x; // [0, 0.25]
  const double y = 2.0 * pi * x;
  const double y2 = y * y;
  double term = y;
  double sum = y;
  for (int n = 1; n <= 7; ++n) {
    term *= -y2 / ((2.0 * n) * (2.0 * n + 1.0));
    sum += term;
  }
  return sign * sum;
}

// A smooth fall from 1 towards 0 with time constant tau (seconds).
double decay(double t, double tau) {
  const double a = 1.0 / (1.0 + t / tau);
  return a * a * a * a;
}

class Noise {
public:
  explicit Noise(std::uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
  double next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;
  }

private:
  std::uint32_t state_;
};

// One-pole low-pass and high-pass with a fixed coefficient.
struct OnePole {
  double a;
  double z = 0;
  double low(double x) { return z += a * (x - z); }
  double high(double x) { return x - low(x); }
};

double noteHz(int semitonesFromC4) {
  double f = 261.6255653005986;
  const double step = 1.0594630943592953;
  for (int i = 0; i < semitonesFromC4; ++i)
    f *= step;
  for (int i = 0; i > semitonesFromC4; --i)
    f /= step;
  return f;
}

struct Voice {
  int kit;
  double pitch;  // kit's pitch factor
  double length; // kit's length factor
  Noise noise;
};

std::vector<double> render(std::size_t pad, Voice& v) {
  const double k = v.kit;
  const double seconds[16] = {0.55, 0.32, 0.36, 0.14, 0.13, 0.62, 0.9, 0.28, 1.2, 1.4, 1.0, 0.22, 0.45, 1.4, 0.85, 1.3};
  const double duration = std::min(1.44, std::max(0.121, seconds[pad] * v.length));
  // An even frame count keeps the 24-bit data chunk even, so it needs no pad byte.
  const auto frames = static_cast<std::size_t>(duration * rate) / 2 * 2;
  std::vector<double> out(frames);
  double phase = 0;
  double phase2 = 0;
  OnePole lp{0.2};
  OnePole hp{0.6};
  std::vector<double> string;
  std::size_t stringAt = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double attack = std::min(1.0, t * 400.0);
    double s = 0;
    switch (pad) {
    case 0: { // kick: falling sine with a click
      const double f = (42.0 + 4 * k) * v.pitch + 110.0 * decay(t, 0.02);
      phase += f / rate;
      s = sineTurns(phase) * decay(t, 0.12 * v.length) + 0.3 * v.noise.next() * decay(t, 0.002);
      break;
    }
    case 1: { // snare: body and noise
      phase += (180.0 + 8 * k) * v.pitch / rate;
      s = 0.5 * sineTurns(phase) * decay(t, 0.03) + 0.6 * hp.high(v.noise.next()) * decay(t, 0.07 * v.length);
      break;
    }
    case 2: { // clap: three bursts then a tail
      const double burst = std::fmod(t, 0.011);
      const double gate = t < 0.033 ? decay(burst, 0.003) : decay(t - 0.033, 0.06 * v.length);
      s = lp.low(hp.high(v.noise.next())) * 2.0 * gate;
      break;
    }
    case 3: { // rim: short tone and click
      phase += (1650.0 + 60 * k) * v.pitch / rate;
      s = 0.7 * sineTurns(phase) * decay(t, 0.008) + 0.3 * v.noise.next() * decay(t, 0.002);
      break;
    }
    case 4:
    case 5: { // hats: bright noise, short or open
      const double tau = pad == 4 ? 0.012 : 0.09;
      s = hp.high(hp.high(v.noise.next())) * decay(t, tau * v.length);
      break;
    }
    case 6:
    case 14: { // vocal: a sung vowel (harmonics with a formant bump and vibrato)
      const int note = pad == 6 ? ((v.kit == 2 || v.kit == 5) ? 7 : 0) : 3;
      const double f = noteHz(note + (v.kit == 4 ? 12 : 0)) * (1.0 + 0.006 * sineTurns(5.5 * t));
      phase += f / rate;
      for (int h = 1; h <= 8; ++h) {
        const double formant = 1.0 / (1.0 + std::fabs(h * f - (700.0 + 80 * k)) / 300.0);
        s += formant * sineTurns(phase * h) / h;
      }
      s *= std::min(1.0, t * 20.0) * decay(t, 0.5 * v.length);
      break;
    }
    case 7: { // shaker: grains
      const double grain = std::fmod(t, 0.07);
      s = hp.high(v.noise.next()) * decay(grain, 0.012) * decay(t, 0.15);
      break;
    }
    case 8: { // bass: C2 with a closing filter
      phase += noteHz(-24) * v.pitch / rate;
      const double saw = 2.0 * (phase - std::floor(phase)) - 1.0;
      lp.a = 0.02 + 0.2 * decay(t, 0.08 + 0.02 * k);
      s = (0.6 * lp.low(saw) + 0.5 * sineTurns(phase)) * decay(t, 0.6 * v.length);
      break;
    }
    case 9:
    case 15: { // chord: C minor with a ninth, piano-like partials; fx plays it backwards
      const int notes[5] = {0, 3, 7, 10, 14};
      const double tt = pad == 15 ? duration - t : t;
      for (int n = 0; n < (v.kit == 3 ? 4 : 5); ++n) {
        const double f = noteHz(notes[n] - 12);
        s += (sineTurns(f * tt) + 0.3 * sineTurns(2 * f * tt) + 0.1 * sineTurns(3 * f * tt)) / 5.0;
      }
      s *= decay(tt, 0.5 * v.length) * std::min(1.0, tt * 300.0);
      break;
    }
    case 10: { // instrument: a plucked string
      if (string.empty()) {
        string.resize(static_cast<std::size_t>(rate / (noteHz(0) * v.pitch)));
        for (auto& x : string)
          x = v.noise.next();
      }
      const std::size_t next = (stringAt + 1) % string.size();
      const double value = string[stringAt];
      string[stringAt] = (0.4985 + 0.0002 * k) * (value + string[next]);
      stringAt = next;
      s = value;
      break;
    }
    case 11: { // percussion: a pitched knock
      phase += (780.0 + 90 * k) * v.pitch / rate;
      s = sineTurns(phase) * decay(t, 0.03);
      break;
    }
    case 12: { // cowbell: two square tones through a band
      phase += 540.0 * v.pitch / rate;
      phase2 += 800.0 * v.pitch / rate;
      const double sq =
          (phase - std::floor(phase) < 0.5 ? 1.0 : -1.0) + (phase2 - std::floor(phase2) < 0.5 ? 1.0 : -1.0);
      s = lp.low(hp.high(sq)) * decay(t, 0.08 * v.length);
      break;
    }
    case 13: { // crash: long bright noise
      s = hp.high(v.noise.next()) * decay(t, 0.35 * v.length) * std::min(1.0, t * 2000.0);
      break;
    }
    }
    out[i] = s * attack;
  }
  return out;
}

std::vector<std::uint8_t> wavFile(const std::vector<double>& signal) {
  double peak = 0;
  for (double s : signal)
    peak = std::max(peak, std::fabs(s));
  // Every sound peaks at -12 dBFS, so that a chord of pads keeps headroom
  // through the master.
  const double gain = peak > 0 ? 0.251188643150958 / peak : 0;
  const auto dataBytes = static_cast<std::uint32_t>(signal.size() * 3);
  std::vector<std::uint8_t> out;
  auto put = [&](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  auto tag = [&](const char* text) {
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<std::uint8_t>(text[i]));
  };
  tag("RIFF");
  put(36 + dataBytes, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(48000, 4);
  put(48000 * 3, 4);
  put(3, 2);
  put(24, 2);
  tag("data");
  put(dataBytes, 4);
  // The last few milliseconds fade out, so no sound ends on a click.
  const std::size_t fade = std::min<std::size_t>(signal.size(), 240);
  for (std::size_t i = 0; i < signal.size(); ++i) {
    double value = signal[i] * gain;
    const std::size_t left = signal.size() - i;
    if (left < fade)
      value *= static_cast<double>(left) / fade;
    const double scaled = std::max(-8388608.0, std::min(8388607.0, value * 8388607.0));
    const auto sample = static_cast<std::int32_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    put(static_cast<std::uint32_t>(sample), 3);
  }
  return out;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  std::string table = "// Generated by FactorySoundGenerator; do not edit.\n"
                      "#include \"decoding/FactorySoundIdentities.h\"\n\n"
                      "namespace sorvane::prototype::factory_table {\n\n"
                      "const std::array<SoundIdentity, 96> soundIdentities{{\n";
  for (std::size_t kit = 0; kit < kits.size(); ++kit) {
    for (std::size_t pad = 0; pad < 16; ++pad) {
      Voice voice{static_cast<int>(kit), 1.0 + 0.03 * (static_cast<double>(kit) - 2.5),
                  0.8 + 0.08 * static_cast<double>((kit * 7 + pad) % 6),
                  Noise(static_cast<std::uint32_t>(kit * 16 + pad + 1))};
      const auto bytes = wavFile(render(pad, voice));
      char number[3];
      std::snprintf(number, sizeof number, "%02zu", pad + 1);
      const std::string name = std::string(kits[kit].slug) + "-" + number + "-" + std::string(soundWords[pad]) + ".wav";
      {
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out)
          return 1;
      }
      const auto digest = sorvane::platform::Sha256::of(bytes);
      table += "    {\"" + name + "\", \"" + sorvane::platform::toLowerHex(digest) + "\"},\n";
    }
  }
  table += "}};\n\n} // namespace sorvane::prototype::factory_table\n";
  std::ofstream out(folder / "FactorySoundIdentities.cpp", std::ios::binary | std::ios::trunc);
  out << table;
  return out ? 0 : 1;
}
