#pragma once

#include "decoding/DecodedAudio.h"
#include "engine/orlith/Stream.h"

#include <cstdint>

namespace sorvane::engine {

// The Orlith engine's voice: a stream, and for anything but neutral playback
// a short output ring filled ahead, so that a voice moving to its release can
// stop rendering and still play out what the ring holds.
class OrlithVoice {
public:
  static constexpr std::uint32_t ringSize = 576; // 3 ms at 192 kHz

  // Throws what the stream throws for a bad rate.
  explicit OrlithVoice(std::uint32_t outputRate);
  OrlithVoice(const OrlithVoice&) = delete;
  OrlithVoice& operator=(const OrlithVoice&) = delete;

  // The prepared source must be made from this very audio (the whole source
  // or exactly the range); anything else leaves the voice finished.
  void start(const DecodedAudio& source, std::uint64_t startFrame, std::uint64_t frameCount, bool reverse,
             double semitones, double timeRatio, double startPosition, const orlith::PreparedSource* prepared) noexcept;
  bool renderFrame(float& left, float& right) noexcept;
  void setParameters(double semitones, double timeRatio) noexcept;
  void drain() noexcept;

  double position() const noexcept;
  std::uint64_t pendingFrames() const noexcept { return ringCount_ + stream_.remainingFrames(); }
  bool finished() const noexcept;
  bool failed() const noexcept { return stream_.failed(); }
  bool copyStateFrom(const OrlithVoice& other) noexcept;

  std::int32_t prefillFrames() const noexcept { return prefillFrames_; }
  bool ringActive() const noexcept { return ringActive_; }
  std::uint64_t ringCount() const noexcept { return ringCount_; }

private:
  struct Entry {
    float left = 0.0f, right = 0.0f;
    double position = 0.0;
  };
  void renderIntoRing() noexcept;

  orlith::Stream stream_;
  Entry ring_[ringSize] = {};
  std::uint32_t outputRate_;
  std::int32_t prefillFrames_;
  std::uint64_t ringRead_ = 0, ringCount_ = 0;
  double lastPosition_ = 0.0;
  bool ringActive_ = false, drained_ = false;
};

} // namespace sorvane::engine
