#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorvane::engine {

// The sample effects' reverb: four allpass diffusers per input side, then
// eight modulated, damped delay lines mixed back through a sign matrix, so
// that each line decays 60 dB over the decay time. Allocates when built;
// real-time safe after.
class EffectReverb {
public:
  static constexpr int lineCount = 8;

  EffectReverb(std::uint32_t sampleRate, double dampingCoefficient, double decaySeconds);

  // `count` frames in, `count` stereo frames out.
  void process(const double* left, const double* right, double* outLeft, double* outRight, std::size_t count) noexcept;

  std::uint64_t lineFrames(int line) const noexcept { return frames_[line]; }
  double lineGain(int line) const noexcept { return gain_.v[line]; }

  // The eight lines side by side, one value per line.
  struct alignas(64) Lines {
    double v[lineCount];
  };

private:
  struct Allpass {
    std::size_t offset = 0; // into diffusion_
    std::size_t size = 0;
    std::size_t pos = 0;
  };

  double diffuse(std::array<Allpass, 4>& stages, double x) noexcept;

  std::vector<double> diffusion_;
  std::array<Allpass, 4> leftDiffusers_;
  std::array<Allpass, 4> rightDiffusers_;

  std::vector<double> lineBuffer_;
  std::array<std::size_t, lineCount> lineOffset_{};
  std::array<std::size_t, lineCount> lineSize_{};
  std::array<std::size_t, lineCount> linePos_{};
  std::array<std::uint64_t, lineCount> frames_{};
  Lines framesAsDouble_{}, depth_{}, gain_{}, damped_{}, cosine_{}, sine_{}, rotateCos_{}, rotateSin_{};
  double damping_ = 0;
  std::uint32_t untilRenormalise_ = 4096;
};

} // namespace sorvane::engine
