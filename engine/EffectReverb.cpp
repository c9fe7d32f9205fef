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
// forms agree bit for bit (no fused multiply-add). Not under
// ThreadSanitizer, whose instrumented picking code would run before its runtime.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__) && !defined(__SANITIZE_THREAD__)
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
  // The state lives in locals for the block: stores into the delay lines
  // could otherwise alias it and force reloads every frame.
  const Lanes frames = load(net.frames), depth = load(net.depth), gain = load(net.gain);
  const Lanes rotateCos = load(net.rotateCos), rotateSin = load(net.rotateSin), inGain = load(inputGain);
  const double damping = net.damping;
  Lanes damped = load(net.damped), cosine = load(net.cosine), sine = load(net.sine);
  std::size_t pos[8], size[8];
  double* line[8];
  for (int i = 0; i < 8; ++i) {
    pos[i] = net.pos[i];
    size[i] = net.size[i];
    line[i] = net.lines + net.offset[i];
  }
  EffectReverb::Allpass stages[2][4];
  std::memcpy(stages, net.diffusers, sizeof stages);
  double* const diffusion = net.diffusion;
  std::uint32_t untilRenormalise = net.untilRenormalise;

  for (std::size_t f = 0; f < count; ++f) {
    double diffusedLeft = left[f], diffusedRight = right[f];
    for (int side = 0; side < 2; ++side) {
      double x = side == 0 ? diffusedLeft : diffusedRight;
      for (int s = 0; s < 4; ++s) {
        EffectReverb::Allpass& stage = stages[side][s];
        double& slot = diffusion[stage.offset + stage.pos];
        const double y = slot - 0.5 * x;
        slot = x + 0.5 * y;
        stage.pos = stage.pos + 1 == stage.size ? 0 : stage.pos + 1;
        x = y;
      }
      (side == 0 ? diffusedLeft : diffusedRight) = x;
    }

    EffectReverb::Lines delay, newer, older;
    store(delay, frames + depth * sine);
    for (int i = 0; i < 8; ++i) {
      // The delay is at least one frame, so truncation is the floor.
      const auto whole = static_cast<std::size_t>(delay.v[i]);
      // The slot about to be written holds the oldest frame; one back is 1 frame ago.
      std::size_t n = pos[i] + size[i] - whole;
      if (n >= size[i])
        n -= size[i];
      const std::size_t o = n == 0 ? size[i] - 1 : n - 1;
      delay.v[i] -= static_cast<double>(whole);
      newer.v[i] = line[i][n];
      older.v[i] = line[i][o];
    }
    const Lanes fraction = load(delay);
    const Lanes read = load(newer) * (1.0 - fraction) + load(older) * fraction;
    damped = (read - damped) * damping + damped;
    const Lanes z = damped;
    outLeft[f] = (z[0] - z[1] - z[2] + z[3] + z[4] - z[5] - z[6] + z[7]) * invSqrt8;
    outRight[f] = (z[0] - z[1] + z[2] - z[3] - z[4] + z[5] - z[6] + z[7]) * invSqrt8;

    const Lanes decayed = gain * z;
    Lanes mixed = load(columns.column[0]) * decayed[0];
    for (int j = 1; j < 8; ++j)
      mixed += load(columns.column[j]) * decayed[j];
    const Lanes diffused = Lanes{diffusedLeft, diffusedRight, diffusedLeft, diffusedRight,
                                 diffusedLeft, diffusedRight, diffusedLeft, diffusedRight};
    const Lanes written = diffused * inGain + mixed * invSqrt7;
    for (int i = 0; i < 8; ++i) {
      line[i][pos[i]] = written[i];
      pos[i] = pos[i] + 1 == size[i] ? 0 : pos[i] + 1;
    }

    const Lanes c = cosine, s = sine;
    cosine = c * rotateCos - s * rotateSin;
    sine = s * rotateCos + c * rotateSin;
    if (--untilRenormalise == 0) {
      untilRenormalise = 4096;
      for (int i = 0; i < 8; ++i) {
        const double length = std::sqrt(cosine[i] * cosine[i] + sine[i] * sine[i]);
        cosine[i] /= length;
        sine[i] /= length;
      }
    }
  }

  store(net.damped, damped);
  store(net.cosine, cosine);
  store(net.sine, sine);
  for (int i = 0; i < 8; ++i)
    net.pos[i] = pos[i];
  std::memcpy(net.diffusers, stages, sizeof stages);
  net.untilRenormalise = untilRenormalise;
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
