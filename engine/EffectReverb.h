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
  double lineGain(int line) const noexcept { return net_.gain.v[line]; }

  // The eight lines side by side, one value per line.
  struct alignas(64) Lines {
    double v[lineCount];
  };
  struct Allpass {
    std::size_t offset = 0; // into the diffusion buffer
    std::size_t size = 0;
    std::size_t pos = 0;
  };
  // Everything one frame touches, in one place for the frame loop.
  struct Network {
    double* diffusion = nullptr;
    Allpass diffusers[2][4]{};
    double* lines = nullptr;
    std::size_t offset[lineCount]{};
    std::size_t size[lineCount]{};
    std::size_t pos[lineCount]{};
    Lines frames{}, depth{}, gain{}, damped{}, cosine{}, sine{}, rotateCos{}, rotateSin{};
    double damping = 0;
    std::uint32_t untilRenormalise = 4096;
  };

private:
  std::vector<double> diffusion_;
  std::vector<double> lineBuffer_;
  std::array<std::uint64_t, lineCount> frames_{};
  Network net_;
};

} // namespace sorvane::engine
