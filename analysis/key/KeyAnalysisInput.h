#pragma once

#include "analysis/MusicDetectionWindows.h"
#include "decoding/memory/AudioProcessingMemory.h"

#include <atomic>
#include <memory>
#include <optional>

namespace sorvane::engine::key_detail {

// A 48, 96 or 192 kHz range of at most 36 seconds rendered at 44100 Hz for
// the analysis, with the reservation that pays for it. A stereo source whose
// channels carry one signal is rendered with the first channel on both.
// Cancellation is silent: the object then holds no converted audio.
class KeyAnalysisInput {
public:
  KeyAnalysisInput(const DecodedAudio& source, DetectionRange range, const std::atomic<bool>* cancel);
  ~KeyAnalysisInput();
  KeyAnalysisInput(const KeyAnalysisInput&) = delete;
  KeyAnalysisInput& operator=(const KeyAnalysisInput&) = delete;

  const DetectionWindows& windows() const noexcept { return windows_; }
  const DecodedAudio* converted() const noexcept { return converted_ ? &*converted_ : nullptr; }
  bool holdsReservation() const noexcept { return reserved_; }

private:
  const DecodedAudio& source_;
  DetectionWindows windows_;
  AudioProcessingMemory::Reservation reservation_;
  bool reserved_ = false;
  std::optional<DecodedAudio> converted_;
};

// Whether key detection converts this range instead of analysing it natively.
bool takesConversionPath(const DecodedAudio& source, DetectionRange range);

} // namespace sorvane::engine::key_detail
