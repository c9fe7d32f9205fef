#pragma once

#include "platform/PrivateTemp.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <filesystem>

namespace sorvane::prototype {

// Decoded audio kept on disk instead of in memory: a private temporary file
// of exactly frames x channels little-endian 32-bit floats, interleaved, no
// header. Filled once by its producer through fd(), then shared by pointer
// to const and only read; the file is deleted with the object.
class PreviewPcmFile {
public:
  // std::invalid_argument "The preview has unsupported audio dimensions."
  // unless the rate is 8000 to 192000, channels 1 or 2 and frames at least 1
  // and at most (2^63 - 1) / channels / 4.
  PreviewPcmFile(std::uint32_t sampleRate, std::uint16_t channels, std::uint64_t frames);

  PreviewPcmFile(const PreviewPcmFile&) = delete;
  PreviewPcmFile& operator=(const PreviewPcmFile&) = delete;

  std::uint32_t sampleRate() const noexcept { return sampleRate_; }
  std::uint16_t channels() const noexcept { return channels_; }
  std::uint64_t frames() const noexcept { return frames_; }
  // frames x channels x 4: the length the finished file must have.
  std::uint64_t byteSize() const noexcept { return frames_ * channels_ * 4; }

  const std::filesystem::path& path() const noexcept { return temporary_.path(); }
  juce::File file() const;

  // The read-write descriptor the producer fills the file through.
  int fd() const noexcept { return temporary_.fd(); }

private:
  std::uint32_t sampleRate_;
  std::uint16_t channels_;
  std::uint64_t frames_;
  platform::PrivateTempFile temporary_;
};

} // namespace sorvane::prototype
