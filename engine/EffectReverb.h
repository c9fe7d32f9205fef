#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sorvane::engine {

// The sample effects' reverb: four allpass diffusers per input side, then
// eight modulated, damped delay lines mixed back through a sign matrix, so
// that each line decays 60 dB over the decay time. Allocates when built;
// real-time safe after.
class EffectReverb {
public:
  EffectReverb(std::uint32_t sampleRate, double dampingCoefficient, double decaySeconds);

  // One frame in, one stereo frame out.
  void process(double left, double right, double& outLeft, double& outRight) noexcept;

  static constexpr int lineCount = 8;
  std::uint64_t lineFrames(int line) const noexcept { return lines_[line].frames; }
  double lineGain(int line) const noexcept { return lines_[line].gain; }

private:
  struct Allpass {
    std::vector<double> buffer;
    std::size_t pos = 0;
  };
  struct Line {
    std::vector<double> buffer;
    std::size_t pos = 0;
    std::uint64_t frames = 0;
    double depth = 0;
    double gain = 0;
    double damped = 0;
    double cosine = 1, sine = 0;
    double rotateCos = 1, rotateSin = 0;
  };

  static double diffuse(std::array<Allpass, 4>& stages, double x) noexcept;

  std::array<Allpass, 4> leftDiffusers_;
  std::array<Allpass, 4> rightDiffusers_;
  std::array<Line, lineCount> lines_;
  double damping_ = 0;
  std::uint32_t untilRenormalise_ = 4096;
};

} // namespace sorvane::engine
