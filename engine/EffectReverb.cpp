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

struct LineState {
  double* buffer;
  const std::size_t* offset;
  const std::size_t* size;
  std::size_t* pos;
};

// One frame of the network after diffusion: read, damp, mix, write, turn
// the modulation.
SORVANE_REVERB_CLONES void networkFrame(double diffusedLeft, double diffusedRight, const LineState& lines,
                                        const EffectReverb::Lines& frames, const EffectReverb::Lines& depth,
                                        const EffectReverb::Lines& gain, double damping, EffectReverb::Lines& damped,
                                        EffectReverb::Lines& cosine, EffectReverb::Lines& sine,
                                        const EffectReverb::Lines& rotateCos, const EffectReverb::Lines& rotateSin,
                                        double& outLeft, double& outRight) noexcept {
  EffectReverb::Lines delay, newer, older;
  store(delay, load(frames) + load(depth) * load(sine));
  for (int i = 0; i < 8; ++i) {
    // The delay is at least one frame, so truncation is the floor.
    const auto whole = static_cast<std::size_t>(delay.v[i]);
    const std::size_t size = lines.size[i];
    const double* buffer = lines.buffer + lines.offset[i];
    // The slot about to be written holds the oldest frame; one back is 1 frame ago.
    std::size_t n = lines.pos[i] + size - whole;
    if (n >= size)
      n -= size;
    const std::size_t o = n == 0 ? size - 1 : n - 1;
    delay.v[i] -= static_cast<double>(whole);
    newer.v[i] = buffer[n];
    older.v[i] = buffer[o];
  }
  const Lanes fraction = load(delay);
  const Lanes read = load(newer) * (1.0 - fraction) + load(older) * fraction;
  const Lanes z = (read - load(damped)) * damping + load(damped);
  store(damped, z);
  const double* d0 = damped.v;
  outLeft = (d0[0] - d0[1] - d0[2] + d0[3] + d0[4] - d0[5] - d0[6] + d0[7]) * invSqrt8;
  outRight = (d0[0] - d0[1] + d0[2] - d0[3] - d0[4] + d0[5] - d0[6] + d0[7]) * invSqrt8;

  EffectReverb::Lines decayed;
  store(decayed, load(gain) * z);
  Lanes mixed = load(columns.column[0]) * decayed.v[0];
  for (int j = 1; j < 8; ++j)
    mixed += load(columns.column[j]) * decayed.v[j];
  const Lanes diffused = Lanes{diffusedLeft, diffusedRight, diffusedLeft, diffusedRight,
                               diffusedLeft, diffusedRight, diffusedLeft, diffusedRight};
  EffectReverb::Lines written;
  store(written, diffused * load(inputGain) + mixed * invSqrt7);
  for (int i = 0; i < 8; ++i) {
    lines.buffer[lines.offset[i] + lines.pos[i]] = written.v[i];
    lines.pos[i] = lines.pos[i] + 1 == lines.size[i] ? 0 : lines.pos[i] + 1;
  }

  const Lanes c = load(cosine), s = load(sine);
  store(cosine, c * load(rotateCos) - s * load(rotateSin));
  store(sine, s * load(rotateCos) + c * load(rotateSin));
}

} // namespace

EffectReverb::EffectReverb(std::uint32_t sampleRate, double dampingCoefficient, double decaySeconds)
    : damping_(dampingCoefficient) {
  std::size_t total = 0;
  for (int s = 0; s < 4; ++s) {
    leftDiffusers_[s].size = std::max<std::uint64_t>(1, tenthsToFrames(sampleRate, leftDiffusionTenths[s]));
    rightDiffusers_[s].size = std::max<std::uint64_t>(1, tenthsToFrames(sampleRate, rightDiffusionTenths[s]));
  }
  for (auto* stages : {&leftDiffusers_, &rightDiffusers_})
    for (Allpass& stage : *stages) {
      stage.offset = total;
      total += stage.size;
    }
  diffusion_.assign(total, 0.0);

  const double rate = sampleRate;
  total = 0;
  for (int i = 0; i < lineCount; ++i) {
    frames_[i] = tenthsToFrames(sampleRate, lineTenths[i]);
    framesAsDouble_.v[i] = static_cast<double>(frames_[i]);
    depth_.v[i] = rate * depthMilliseconds[i] / 1000.0;
    lineSize_[i] = frames_[i] + static_cast<std::uint64_t>(std::ceil(depth_.v[i])) + 3;
    lineOffset_[i] = total;
    total += lineSize_[i];
    gain_.v[i] = std::pow(10.0, -3.0 * static_cast<double>(frames_[i]) / (rate * decaySeconds));
    const double start = i * std::numbers::pi / 4.0;
    cosine_.v[i] = std::cos(start);
    sine_.v[i] = std::sin(start);
    const double step = 2.0 * std::numbers::pi * modulationHertz[i] / rate;
    rotateCos_.v[i] = std::cos(step);
    rotateSin_.v[i] = std::sin(step);
  }
  lineBuffer_.assign(total, 0.0);
}

double EffectReverb::diffuse(std::array<Allpass, 4>& stages, double x) noexcept {
  for (Allpass& stage : stages) {
    double& slot = diffusion_[stage.offset + stage.pos];
    const double y = slot - 0.5 * x;
    slot = x + 0.5 * y;
    stage.pos = stage.pos + 1 == stage.size ? 0 : stage.pos + 1;
    x = y;
  }
  return x;
}

void EffectReverb::process(const double* left, const double* right, double* outLeft, double* outRight,
                           std::size_t count) noexcept {
  const LineState lines{lineBuffer_.data(), lineOffset_.data(), lineSize_.data(), linePos_.data()};
  for (std::size_t k = 0; k < count; ++k) {
    const double diffusedLeft = diffuse(leftDiffusers_, left[k]);
    const double diffusedRight = diffuse(rightDiffusers_, right[k]);
    networkFrame(diffusedLeft, diffusedRight, lines, framesAsDouble_, depth_, gain_, damping_, damped_, cosine_, sine_,
                 rotateCos_, rotateSin_, outLeft[k], outRight[k]);
    if (--untilRenormalise_ == 0) {
      untilRenormalise_ = 4096;
      for (int i = 0; i < lineCount; ++i) {
        const double length = std::sqrt(cosine_.v[i] * cosine_.v[i] + sine_.v[i] * sine_.v[i]);
        cosine_.v[i] /= length;
        sine_.v[i] /= length;
      }
    }
  }
}

} // namespace sorvane::engine
