#pragma once

#include "decoding/DecodedAudio.h"
#include "engine/stretch/Stretcher.h"

#include <cstdint>

namespace sorvane::engine {

// The Signalsmith engine's voice: plays a range straight from the source
// while the parameters are neutral, and through the stretcher (on mid and
// side) once they leave unity, switching over after the stretcher's output
// latency with a short crossfade. Allocates only in its constructor.
class SignalsmithVoice {
public:
  static constexpr unsigned blockFrames = 64;

  // The rate must already be checked (8 to 192 kHz).
  explicit SignalsmithVoice(std::uint32_t outputRate);
  SignalsmithVoice(const SignalsmithVoice&) = delete;
  SignalsmithVoice& operator=(const SignalsmithVoice&) = delete;

  // Bytes the voice and its stretcher allocate at a rate.
  static std::uint64_t memoryBytes(std::uint32_t outputRate);

  // A start that fails its checks leaves the voice finished.
  void start(const DecodedAudio& source, std::uint64_t startFrame, std::uint64_t frameCount, bool reverse,
             double semitones, double timeRatio, double startPosition) noexcept;
  bool renderFrame(float& left, float& right) noexcept;
  void setParameters(double semitones, double timeRatio) noexcept;

  double position() const noexcept { return position_; }
  std::uint64_t pendingFrames() const noexcept { return remaining_; }
  bool finished() const noexcept { return finished_ && blockRead_ == blockCount_; }
  // False when the rates differ or the other is priming its switch.
  bool copyStateFrom(const SignalsmithVoice& other) noexcept;

  bool direct() const noexcept { return direct_; }
  bool priming() const noexcept { return primed_; }
  unsigned crossfadeLength() const noexcept { return crossfadeLength_; }
  const stretch::Stretcher& stretcher() const noexcept { return stretcher_; }

  // Range-bounded linear interpolation over the played range, in playing
  // direction; fades to zero past its last frame.
  float read(double p, unsigned channel) const noexcept;
  // Both channels of a stereo source at p, as read gives them.
  void readStereo(double p, float& left, float& right) const noexcept;

private:
  // Lazily indexed mid/side views of the source, from a base position.
  struct ChannelInput {
    const SignalsmithVoice* voice;
    double base;
    unsigned channel;
    float operator[](int i) const noexcept;
  };
  struct MidSideInput {
    ChannelInput channels[2];
    const ChannelInput& operator[](unsigned c) const noexcept { return channels[c]; }
    // Mid and side of frame i from one read of left and right.
    void frame(int i, float& mid, float& side) const noexcept;
  };
  MidSideInput inputAt(double base) const noexcept { return {{{this, base, 0}, {this, base, 1}}}; }
  struct BlockOutput {
    float* channels[2];
    float* operator[](unsigned c) const noexcept { return channels[c]; }
  };

  void resetState() noexcept;
  void prime() noexcept;
  void refillBlock() noexcept;
  void computeRemaining() noexcept;
  double transposeFor(double semitones) const noexcept;

  stretch::Stretcher stretcher_;
  std::uint32_t outputRate_;
  const float* samples_ = nullptr;
  std::uint64_t sampleCount_ = 0;
  std::uint16_t channels_ = 0;
  std::uint64_t rangeStart_ = 0, rangeLength_ = 0;
  std::uint64_t framesOut_ = 0, remaining_ = 0;
  double position_ = 0.0, inputPosition_ = 0.0, inputCarry_ = 0.0;
  double rateRatio_ = 1.0;
  double semitones_ = 0.0, targetSemitones_ = 0.0;
  double timeRatio_ = 1.0, targetTimeRatio_ = 1.0;
  std::uint32_t glideSteps_ = 0;
  bool reverse_ = false, finished_ = true, direct_ = true, primed_ = false;
  std::uint32_t primeFramesLeft_ = 0;
  double primePosition_ = 0.0;
  std::uint32_t crossfadeLeft_ = 0, crossfadeLength_ = 0;
  float blockOut_[2][blockFrames] = {};
  double blockPositions_[blockFrames] = {};
  std::uint32_t blockRead_ = 0, blockCount_ = 0;
};

} // namespace sorvane::engine
