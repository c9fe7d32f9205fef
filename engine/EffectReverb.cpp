#include "engine/EffectReverb.h"

#include <cmath>
#include <numbers>

namespace sorvane::engine {
namespace {

constexpr double invSqrt8 = 0.3535533905932738;
constexpr double invSqrt7 = 0.37796447300922725;

// Times in tenths of a millisecond.
constexpr std::array<std::uint32_t, 4> leftDiffusionTenths{31, 47, 73, 109};
constexpr std::array<std::uint32_t, 4> rightDiffusionTenths{37, 53, 67, 101};
constexpr std::array<std::uint32_t, 8> lineTenths{191, 233, 293, 347, 419, 503, 601, 719};
constexpr std::array<double, 8> modulationHertz{0.23, 0.41, 0.57, 0.31, 0.83, 0.67, 1.07, 0.49};
constexpr std::array<double, 8> depthMilliseconds{0.41, 0.33, 0.52, 0.37, 0.47, 0.29, 0.55, 0.39};
constexpr std::array<double, 8> inputSign{+1, +1, -1, +1, +1, -1, -1, -1};
constexpr int mix[8][8] = {
    {0, 1, 1, 1, 1, 1, 1, 1},     {-1, 0, -1, -1, 1, -1, 1, 1}, {-1, 1, 0, -1, -1, 1, -1, 1},
    {-1, 1, 1, 0, -1, -1, 1, -1}, {-1, -1, 1, 1, 0, -1, -1, 1}, {-1, 1, -1, 1, 1, 0, -1, -1},
    {-1, -1, 1, -1, 1, 1, 0, -1}, {-1, -1, -1, 1, -1, 1, 1, 0},
};

std::uint64_t tenthsToFrames(std::uint32_t rate, std::uint32_t tenths) {
  return (static_cast<std::uint64_t>(rate) * tenths + 5000) / 10000;
}

} // namespace

EffectReverb::EffectReverb(std::uint32_t sampleRate, double dampingCoefficient, double decaySeconds)
    : damping_(dampingCoefficient) {
  for (int s = 0; s < 4; ++s) {
    leftDiffusers_[s].buffer.assign(std::max<std::uint64_t>(1, tenthsToFrames(sampleRate, leftDiffusionTenths[s])),
                                    0.0);
    rightDiffusers_[s].buffer.assign(std::max<std::uint64_t>(1, tenthsToFrames(sampleRate, rightDiffusionTenths[s])),
                                     0.0);
  }
  const double rate = sampleRate;
  for (int i = 0; i < lineCount; ++i) {
    Line& line = lines_[i];
    line.frames = tenthsToFrames(sampleRate, lineTenths[i]);
    line.depth = rate * depthMilliseconds[i] / 1000.0;
    line.buffer.assign(line.frames + static_cast<std::uint64_t>(std::ceil(line.depth)) + 3, 0.0);
    line.gain = std::pow(10.0, -3.0 * static_cast<double>(line.frames) / (rate * decaySeconds));
    const double start = i * std::numbers::pi / 4.0;
    line.cosine = std::cos(start);
    line.sine = std::sin(start);
    const double step = 2.0 * std::numbers::pi * modulationHertz[i] / rate;
    line.rotateCos = std::cos(step);
    line.rotateSin = std::sin(step);
  }
}

double EffectReverb::diffuse(std::array<Allpass, 4>& stages, double x) noexcept {
  for (Allpass& stage : stages) {
    double& slot = stage.buffer[stage.pos];
    const double y = slot - 0.5 * x;
    slot = x + 0.5 * y;
    stage.pos = stage.pos + 1 == stage.buffer.size() ? 0 : stage.pos + 1;
    x = y;
  }
  return x;
}

void EffectReverb::process(double left, double right, double& outLeft, double& outRight) noexcept {
  const double diffusedLeft = diffuse(leftDiffusers_, left);
  const double diffusedRight = diffuse(rightDiffusers_, right);

  double z[lineCount];
  for (int i = 0; i < lineCount; ++i) {
    Line& line = lines_[i];
    const double delay = static_cast<double>(line.frames) + line.depth * line.sine;
    const double whole = std::floor(delay);
    const double fraction = delay - whole;
    const std::size_t size = line.buffer.size();
    // The slot about to be written holds the oldest frame; one back is 1 frame ago.
    std::size_t newer = line.pos + size - static_cast<std::size_t>(whole);
    if (newer >= size)
      newer -= size;
    const std::size_t older = newer == 0 ? size - 1 : newer - 1;
    const double read = line.buffer[newer] * (1.0 - fraction) + line.buffer[older] * fraction;
    line.damped = (read - line.damped) * damping_ + line.damped;
    z[i] = line.damped;
  }
  outLeft = (z[0] - z[1] - z[2] + z[3] + z[4] - z[5] - z[6] + z[7]) * invSqrt8;
  outRight = (z[0] - z[1] + z[2] - z[3] - z[4] + z[5] - z[6] + z[7]) * invSqrt8;

  double decayed[lineCount];
  for (int j = 0; j < lineCount; ++j)
    decayed[j] = lines_[j].gain * z[j];
  for (int i = 0; i < lineCount; ++i) {
    double sum = 0.0;
    for (int j = 0; j < lineCount; ++j) {
      if (mix[i][j] > 0)
        sum += decayed[j];
      else if (mix[i][j] < 0)
        sum -= decayed[j];
    }
    Line& line = lines_[i];
    const double input = (i % 2 == 0 ? diffusedLeft : diffusedRight) * inputSign[i] * invSqrt8;
    line.buffer[line.pos] = input + sum * invSqrt7;
    line.pos = line.pos + 1 == line.buffer.size() ? 0 : line.pos + 1;

    const double c = line.cosine * line.rotateCos - line.sine * line.rotateSin;
    const double s = line.sine * line.rotateCos + line.cosine * line.rotateSin;
    line.cosine = c;
    line.sine = s;
  }
  if (--untilRenormalise_ == 0) {
    untilRenormalise_ = 4096;
    for (Line& line : lines_) {
      const double length = std::sqrt(line.cosine * line.cosine + line.sine * line.sine);
      line.cosine /= length;
      line.sine /= length;
    }
  }
}

} // namespace sorvane::engine
