#include "engine/EffectReverb.h"

#include <cmath>
#include <cstring>
#include <numbers>

// Vectors cross no call boundary here, so GCC's note about their calling
// convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace sorvane::engine {
namespace {

// The eight lines are worked as one vector where the loader can pick a
// wider form; every lane does the same operations in the same order, so the
// forms agree bit for bit (no fused multiply-add).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__)
#define SORVANE_REVERB_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define SORVANE_REVERB_CLONES
#endif

typedef double Lanes __attribute__((vector_size(64)));

constexpr double invSqrt8 = 0.3535533905932738;
constexpr double invSqrt7 = 0.37796447300922725;

// Times in tenths of a millisecond.
constexpr std::array<std::uint32_t, 4> leftDiffusionTenths{31, 47, 73, 109};
constexpr std::array<std::uint32_t, 4> rightDiffusionTenths{37, 53, 67, 101};
constexpr std::array<std::uint32_t, 8> lineTenths{191, 233, 293, 347, 419, 503, 601, 719};
constexpr std::array<double, 8> modulationHertz{0.23, 0.41, 0.57, 0.31, 0.83, 0.67, 1.07, 0.49};
constexpr std::array<double, 8> depthMilliseconds{0.41, 0.33, 0.52, 0.37, 0.47, 0.29, 0.55, 0.39};
// The input's sign on each line, already divided by sqrt 8.
constexpr EffectReverb::Lines inputGain{
    {invSqrt8, invSqrt8, -invSqrt8, invSqrt8, invSqrt8, -invSqrt8, -invSqrt8, -invSqrt8}};
// Column j of the feedback matrix: what line j adds to each line.
constexpr int mix[8][8] = {
    {0, 1, 1, 1, 1, 1, 1, 1},     {-1, 0, -1, -1, 1, -1, 1, 1}, {-1, 1, 0, -1, -1, 1, -1, 1},
    {-1, 1, 1, 0, -1, -1, 1, -1}, {-1, -1, 1, 1, 0, -1, -1, 1}, {-1, 1, -1, 1, 1, 0, -1, -1},
    {-1, -1, 1, -1, 1, 1, 0, -1}, {-1, -1, -1, 1, -1, 1, 1, 0},
};

std::uint64_t tenthsToFrames(std::uint32_t rate, std::uint32_t tenths) {
  return (static_cast<std::uint64_t>(rate) * tenths + 5000) / 10000;
}

inline __attribute__((always_inline)) Lanes load(const EffectReverb::Lines& l) noexcept {
  Lanes v;
  std::memcpy(&v, l.v, sizeof v);
  return v;
}

inline __attribute__((always_inline)) void store(EffectReverb::Lines& l, Lanes v) noexcept {
  std::memcpy(l.v, &v, sizeof v);
}

struct MixColumns {
  EffectReverb::Lines column[8];
};

constexpr MixColumns mixColumns() {
  MixColumns c{};
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i)
      c.column[j].v[i] = mix[i][j];
  return c;
}
constexpr MixColumns columns = mixColumns();

// Runs `count` frames: diffusion, then per frame read, damp, mix, write and
// turn the modulation. The whole loop is one function per instruction set,
// so the eight-line state stays in registers between frames.
SORVANE_REVERB_CLONES void runNetwork(EffectReverb::Network& net, const double* left, const double* right,
                                      double* outLeft, double* outRight, std::size_t count) noexcept {
  for (std::size_t f = 0; f < count; ++f) {
    double diffusedLeft = left[f], diffusedRight = right[f];
    for (int side = 0; side < 2; ++side) {
      double x = side == 0 ? diffusedLeft : diffusedRight;
      for (int s = 0; s < 4; ++s) {
        EffectReverb::Allpass& stage = net.diffusers[side][s];
        double& slot = net.diffusion[stage.offset + stage.pos];
        const double y = slot - 0.5 * x;
        slot = x + 0.5 * y;
        stage.pos = stage.pos + 1 == stage.size ? 0 : stage.pos + 1;
        x = y;
      }
      (side == 0 ? diffusedLeft : diffusedRight) = x;
    }

    EffectReverb::Lines delay, newer, older;
    store(delay, load(net.frames) + load(net.depth) * load(net.sine));
    for (int i = 0; i < 8; ++i) {
      // The delay is at least one frame, so truncation is the floor.
      const auto whole = static_cast<std::size_t>(delay.v[i]);
      const std::size_t size = net.size[i];
      const double* buffer = net.lines + net.offset[i];
      // The slot about to be written holds the oldest frame; one back is 1 frame ago.
      std::size_t n = net.pos[i] + size - whole;
      if (n >= size)
        n -= size;
      const std::size_t o = n == 0 ? size - 1 : n - 1;
      delay.v[i] -= static_cast<double>(whole);
      newer.v[i] = buffer[n];
      older.v[i] = buffer[o];
    }
    const Lanes fraction = load(delay);
    const Lanes read = load(newer) * (1.0 - fraction) + load(older) * fraction;
    const Lanes z = (read - load(net.damped)) * net.damping + load(net.damped);
    store(net.damped, z);
    const double* d0 = net.damped.v;
    outLeft[f] = (d0[0] - d0[1] - d0[2] + d0[3] + d0[4] - d0[5] - d0[6] + d0[7]) * invSqrt8;
    outRight[f] = (d0[0] - d0[1] + d0[2] - d0[3] - d0[4] + d0[5] - d0[6] + d0[7]) * invSqrt8;

    EffectReverb::Lines decayed;
    store(decayed, load(net.gain) * z);
    Lanes mixed = load(columns.column[0]) * decayed.v[0];
    for (int j = 1; j < 8; ++j)
      mixed += load(columns.column[j]) * decayed.v[j];
    const Lanes diffused = Lanes{diffusedLeft, diffusedRight, diffusedLeft, diffusedRight,
                                 diffusedLeft, diffusedRight, diffusedLeft, diffusedRight};
    EffectReverb::Lines written;
    store(written, diffused * load(inputGain) + mixed * invSqrt7);
    for (int i = 0; i < 8; ++i) {
      net.lines[net.offset[i] + net.pos[i]] = written.v[i];
      net.pos[i] = net.pos[i] + 1 == net.size[i] ? 0 : net.pos[i] + 1;
    }

    const Lanes c = load(net.cosine), s = load(net.sine);
    store(net.cosine, c * load(net.rotateCos) - s * load(net.rotateSin));
    store(net.sine, s * load(net.rotateCos) + c * load(net.rotateSin));
    if (--net.untilRenormalise == 0) {
      net.untilRenormalise = 4096;
      for (int i = 0; i < 8; ++i) {
        const double length = std::sqrt(net.cosine.v[i] * net.cosine.v[i] + net.sine.v[i] * net.sine.v[i]);
        net.cosine.v[i] /= length;
        net.sine.v[i] /= length;
      }
    }
  }
}

} // namespace

EffectReverb::EffectReverb(std::uint32_t sampleRate, double dampingCoefficient, double decaySeconds) {
  net_.damping = dampingCoefficient;
  std::size_t total = 0;
  for (int side = 0; side < 2; ++side)
    for (int s = 0; s < 4; ++s) {
      Allpass& stage = net_.diffusers[side][s];
      stage.size = std::max<std::uint64_t>(
          1, tenthsToFrames(sampleRate, side == 0 ? leftDiffusionTenths[s] : rightDiffusionTenths[s]));
      stage.offset = total;
      total += stage.size;
    }
  diffusion_.assign(total, 0.0);
  net_.diffusion = diffusion_.data();

  const double rate = sampleRate;
  total = 0;
  for (int i = 0; i < lineCount; ++i) {
    frames_[i] = tenthsToFrames(sampleRate, lineTenths[i]);
    net_.frames.v[i] = static_cast<double>(frames_[i]);
    net_.depth.v[i] = rate * depthMilliseconds[i] / 1000.0;
    net_.size[i] = frames_[i] + static_cast<std::uint64_t>(std::ceil(net_.depth.v[i])) + 3;
    net_.offset[i] = total;
    total += net_.size[i];
    net_.gain.v[i] = std::pow(10.0, -3.0 * static_cast<double>(frames_[i]) / (rate * decaySeconds));
    const double start = i * std::numbers::pi / 4.0;
    net_.cosine.v[i] = std::cos(start);
    net_.sine.v[i] = std::sin(start);
    const double step = 2.0 * std::numbers::pi * modulationHertz[i] / rate;
    net_.rotateCos.v[i] = std::cos(step);
    net_.rotateSin.v[i] = std::sin(step);
  }
  lineBuffer_.assign(total, 0.0);
  net_.lines = lineBuffer_.data();
}

void EffectReverb::process(const double* left, const double* right, double* outLeft, double* outRight,
                           std::size_t count) noexcept {
  runNetwork(net_, left, right, outLeft, outRight, count);
}

} // namespace sorvane::engine
