#pragma once

#include "decoding/DecodedAudio.h"
#include "engine/ElasticPlayback.h"
#include "kit/SampleEditSettings.h"
#include "platform/Cancellation.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace sorvane::engine {

// The frames of a sound as a pad plays it, one at a time: read straight from
// the input, or through elastic playback when pitch or Time change it, with
// the fades and gain applied. The bounce stores them; the waveform preview
// folds them into columns.
class LivePitchTimeFrames {
public:
  // Sets up elastic playback (preparing the range for Orlith) when pitch or
  // Time are in effect.
  LivePitchTimeFrames(const DecodedAudio& input, std::uint64_t start, std::uint64_t frames, bool reverse,
                      const domain::SampleEditSettings& edit, std::uint64_t outputFrames,
                      const std::atomic<bool>* cancel);
  ~LivePitchTimeFrames();

  // Output frame i (called for i = 0, 1, ... in order), kept in the float
  // range; right equals left for a mono input.
  void frame(std::uint64_t i, float& left, float& right) noexcept;

  // Every 2048 frames and at the end: the cancellation, then (at the end)
  // the elastic engine's failure.
  bool cancelled() const noexcept { return platform::isCancelled(cancel_); }
  void finish() const;

private:
  const DecodedAudio& input_;
  std::uint64_t start_;
  std::uint64_t frames_;
  bool reverse_;
  std::uint64_t outputFrames_;
  std::uint64_t fadeIn_;
  std::uint64_t fadeOut_;
  double gain_;
  const std::atomic<bool>* cancel_;
  std::shared_ptr<const orlith::PreparedSource> prepared_;
  std::unique_ptr<ElasticPlayback> elastic_;
};

} // namespace sorvane::engine
