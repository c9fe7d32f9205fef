#include "engine/EffectDrive.h"

#include "engine/OversamplingKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

// Vectors cross no call boundary here (see SORVANE_DRIVE_INLINE), so GCC's
// note about their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace sorvane::engine {
namespace {

// The filters run eight outputs side by side, each output summing its terms
// in the same order, so every instruction set gives the same bits. Where the
// loader can pick, AVX-512 and AVX2 forms are built from the same source
// (no fused multiply-add).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__) && !defined(__SANITIZE_THREAD__)
#define SORVANE_DRIVE_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define SORVANE_DRIVE_CLONES
#endif

// Lane helpers are always inlined, so each form keeps its own registers
// (a call would pass the vectors by another convention).
#define SORVANE_DRIVE_INLINE inline __attribute__((always_inline))

typedef double Lanes __attribute__((vector_size(64)));
typedef std::int64_t IntLanes __attribute__((vector_size(64)));
constexpr std::size_t laneCount = 8;
constexpr std::size_t tile = 4 * laneCount;

SORVANE_DRIVE_INLINE Lanes load(const double* p) noexcept {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

SORVANE_DRIVE_INLINE void store(double* p, Lanes v) noexcept {
  std::memcpy(p, &v, sizeof v);
}

// tanh lane by lane: the sign of x times expm1(2|x|) / (expm1(2|x|) + 2),
// with |x| capped at 20 (tanh is 1 in double beyond 19.1) and expm1 from a
// range reduction by ln 2 and its Taylor polynomial to the 13th power.
template <typename V, typename I> SORVANE_DRIVE_INLINE V tanhLanes(V x) noexcept {
  const V a0 = x < 0 ? -x : x;
  const V a = a0 < 20.0 ? a0 : V{} + 20.0;
  const V y = a + a;
  const double shifter = 6755399441055744.0; // 1.5 x 2^52: adding it rounds to an integer
  const V shifted = y * 1.4426950408889634 + shifter;
  const V k = shifted - shifter;
  const V r = (y - k * 0.6931471803691238) - k * 1.9082149292705877e-10;
  V p = V{} + 1.6059043836821613e-10; // 1/13!
  p = p * r + 2.08767569878681e-09;   // 1/12!
  p = p * r + 2.505210838544172e-08;  // 1/11!
  p = p * r + 2.755731922398589e-07;  // 1/10!
  p = p * r + 2.7557319223985893e-06; // 1/9!
  p = p * r + 2.48015873015873e-05;   // 1/8!
  p = p * r + 0.0001984126984126984;  // 1/7!
  p = p * r + 0.001388888888888889;   // 1/6!
  p = p * r + 0.008333333333333333;   // 1/5!
  p = p * r + 0.041666666666666664;   // 1/4!
  p = p * r + 0.16666666666666666;    // 1/3!
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r; // expm1(r)
  I bits;
  std::memcpy(&bits, &shifted, sizeof bits);
  const I kInt = bits - static_cast<std::int64_t>(0x4338000000000000);
  const I scaleBits = (kInt << 52) + static_cast<std::int64_t>(0x3ff0000000000000);
  V scale;
  std::memcpy(&scale, &scaleBits, sizeof scale);
  const V em1 = scale * p + (scale - 1.0);
  const V t = em1 / (em1 + 2.0);
  // The sign of x, negative zero included.
  I tBits, xBits;
  std::memcpy(&tBits, &t, sizeof tBits);
  std::memcpy(&xBits, &x, sizeof xBits);
  tBits |= xBits & static_cast<std::int64_t>(0x8000000000000000);
  V signedT;
  std::memcpy(&signedT, &tBits, sizeof signedT);
  return signedT;
}

// out[k] = (sum over t of in[k - t] x taps[t]) x scale x gain for k in
// [0, count), t ascending; `in` has `tapCount - 1` samples of history before
// it, and count is a multiple of the tile.
SORVANE_DRIVE_CLONES void interpolate(const double* in, const double* taps, std::size_t tapCount, double scale,
                                      double gain, double* out, std::size_t count) noexcept {
  for (std::size_t k = 0; k < count; k += tile) {
    Lanes s0{}, s1{}, s2{}, s3{};
    const double* base = in + k;
    for (std::size_t t = 0; t < tapCount; ++t) {
      const Lanes h = Lanes{} + taps[t];
      const double* x = base - t;
      s0 += load(x) * h;
      s1 += load(x + laneCount) * h;
      s2 += load(x + 2 * laneCount) * h;
      s3 += load(x + 3 * laneCount) * h;
    }
    store(out + k, s0 * scale * gain);
    store(out + k + laneCount, s1 * scale * gain);
    store(out + k + 2 * laneCount, s2 * scale * gain);
    store(out + k + 3 * laneCount, s3 * scale * gain);
  }
}

SORVANE_DRIVE_CLONES void shapeStandard(double* values, std::size_t count, double post) noexcept {
  for (std::size_t k = 0; k < count; k += laneCount)
    store(values + k, tanhLanes<Lanes, IntLanes>(load(values + k)) * post);
}

// Oversampled frame 4k - i, as a run of `count` inputs from k = 0: frame
// 4q + m is phase m of input q.
SORVANE_DRIVE_INLINE const double* frameBack(const double* const phase[4], std::size_t k, std::size_t i) noexcept {
  const std::size_t b = i % 4;
  return b == 0 ? phase[0] + k - i / 4 : phase[4 - b] + k - i / 4 - 1;
}

// d[k] = sum over i = 0..256 of over[4k - i] x h[i], with the symmetric
// kernel folded: h[i] (over[4k - i] + over[4k - 256 + i]) for i below 128,
// ascending, then the centre tap. Decimating from frame 4k (not the newest,
// 4k + 3) lines the wet path up with the 64-sample dry one.
SORVANE_DRIVE_CLONES void decimate(const double* const phase[4], const double* h, double* out,
                                   std::size_t count) noexcept {
  for (std::size_t k = 0; k < count; k += tile) {
    Lanes s0{}, s1{}, s2{}, s3{};
    for (std::size_t i = 0; i < 128; ++i) {
      const double* x = frameBack(phase, k, i);
      const double* y = frameBack(phase, k, 256 - i);
      const Lanes t = Lanes{} + h[i];
      s0 += (load(x) + load(y)) * t;
      s1 += (load(x + laneCount) + load(y + laneCount)) * t;
      s2 += (load(x + 2 * laneCount) + load(y + 2 * laneCount)) * t;
      s3 += (load(x + 3 * laneCount) + load(y + 3 * laneCount)) * t;
    }
    const double* x = frameBack(phase, k, 128);
    const Lanes t = Lanes{} + h[128];
    store(out + k, s0 + load(x) * t);
    store(out + k + laneCount, s1 + load(x + laneCount) * t);
    store(out + k + 2 * laneCount, s2 + load(x + 2 * laneCount) * t);
    store(out + k + 3 * laneCount, s3 + load(x + 3 * laneCount) * t);
  }
}

// The kernel split into its four interpolation phases: h[m + 4j].
struct PhaseTaps {
  double taps[4][65]{};
  std::size_t count[4]{};
};

const PhaseTaps& phaseTaps() {
  static const PhaseTaps table = [] {
    PhaseTaps t;
    const auto& h = oversamplingKernel();
    for (std::size_t m = 0; m < 4; ++m)
      for (std::size_t j = 0; m + 4 * j <= 256; ++j) {
        t.taps[m][j] = h[m + 4 * j];
        t.count[m] = j + 1;
      }
    return t;
  }();
  return table;
}

} // namespace

double driveTanh(double x) noexcept {
  return tanhLanes<double, std::int64_t>(x);
}

EffectDrive::EffectDrive(std::uint32_t amountPercent, bool warm, double sampleRate) {
  const double amount = amountPercent / 100.0;
  mix_ = amount;
  preGain_ = std::pow(16.0, amount);
  warm_ = warm;
  if (warm) {
    postGain_ = 1.0 / std::atan(preGain_);
    const double corner = std::min(0.42 * sampleRate, 18000.0 - 100.0 * amountPercent);
    warmCoefficient_ = 1.0 - std::exp(-2.0 * std::numbers::pi * corner / (4.0 * sampleRate));
  } else {
    // Keep the RMS of a -12 dBFS sine.
    double dryPower = 0.0, shapedPower = 0.0;
    for (int i = 0; i < 128; ++i) {
      const double s = 0.25 * std::sin(2.0 * std::numbers::pi * i / 128.0);
      const double t = driveTanh(preGain_ * s);
      dryPower += s * s;
      shapedPower += t * t;
    }
    postGain_ = std::sqrt(dryPower / shapedPower);
  }
  // Built here, not on first use inside a block.
  phaseTaps();
}

void EffectDrive::process(const double* ahead, double* out, std::size_t count) noexcept {
  double* const x = input_ + inputHistory;
  std::copy(ahead, ahead + count, x);
  const std::size_t padded = (count + tile - 1) / tile * tile;

  const PhaseTaps& taps = phaseTaps();
  for (std::size_t m = 0; m < 4; ++m)
    interpolate(x, taps.taps[m], taps.count[m], 4.0, preGain_, phase_[m] + phaseHistory, padded);

  if (warm_) {
    // The smoothing runs through the oversampled frames in time order.
    for (std::size_t k = 0; k < count; ++k)
      for (auto& phase : phase_) {
        double& v = phase[phaseHistory + k];
        const double y = std::atan(v) * postGain_;
        warmState_ = (y - warmState_) * warmCoefficient_ + warmState_;
        v = warmState_;
      }
  } else {
    for (auto& phase : phase_)
      shapeStandard(phase + phaseHistory, padded, postGain_);
  }

  const double* phases[4] = {phase_[0] + phaseHistory, phase_[1] + phaseHistory, phase_[2] + phaseHistory,
                             phase_[3] + phaseHistory};
  decimate(phases, oversamplingKernel().data(), wet_, padded);

  // The dry path is the input 64 samples back: the history's first sample.
  for (std::size_t k = 0; k < count; ++k)
    out[k] = (1.0 - mix_) * input_[k] + mix_ * wet_[k];

  std::memmove(input_, input_ + count, inputHistory * sizeof(double));
  for (auto& phase : phase_)
    std::memmove(phase, phase + count, phaseHistory * sizeof(double));
}

} // namespace sorvane::engine
