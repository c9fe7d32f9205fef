#pragma once

#include "stems/canonical/CanonicalCallbacks.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace demucs::canonical {

// Integer or float PCM WAV of one or two channels, read in 65,536-frame
// blocks through two caches, so a resampling window across a block border
// does not reload. The file stays open for the whole conversion and must not
// change under it.
class WavReader {
public:
  static constexpr std::uint64_t kBlockFrames = 65536;

  WavReader(const std::filesystem::path& path, const Callbacks& callbacks);

  std::uint64_t frames() const noexcept { return frames_; }
  std::uint32_t rate() const noexcept { return rate_; }
  std::uint16_t channels() const noexcept { return channels_; }
  std::uint16_t bits() const noexcept { return bits_; }
  bool isFloat() const noexcept { return isFloat_; }
  std::uint64_t blocksRead() const noexcept { return blocksRead_; }
  std::uint64_t framesDecoded() const noexcept { return framesDecoded_; }

  // The index is clamped to the source, which repeats its ends.
  std::array<float, 2> frameAt(std::int64_t index);
  // Interleaved stereo of the cached block holding the clamped index, with
  // the first frame and count of that block: lets a caller walk a block
  // without a lookup per frame.
  const float* blockAt(std::int64_t index, std::uint64_t& blockStart, std::uint64_t& blockFrames);

  // "input changed during conversion" when size or last-write time moved.
  void checkUnchanged() const;

private:
  struct Cache {
    std::int64_t start = -1;
    std::uint64_t count = 0;
    std::vector<float> samples;
  };

  Cache& load(std::uint64_t index);
  void decode(const unsigned char* bytes, std::uint64_t count, float* out) const;

  std::filesystem::path path_;
  Callbacks callbacks_;
  std::ifstream in_;
  std::uintmax_t fileSize_ = 0;
  std::filesystem::file_time_type lastWrite_{};
  std::uint64_t dataOffset_ = 0;
  std::uint64_t frames_ = 0;
  std::uint32_t rate_ = 0;
  std::uint16_t channels_ = 0;
  std::uint16_t bits_ = 0;
  std::uint16_t blockAlign_ = 0;
  bool isFloat_ = false;
  Cache caches_[2];
  int lastUsed_ = 1;
  std::vector<unsigned char> raw_;
  std::uint64_t blocksRead_ = 0;
  std::uint64_t framesDecoded_ = 0;
};

std::unique_ptr<WavReader> readWav(const std::filesystem::path& path, const Callbacks& callbacks);

// A WAV source for reference inputs and stem checks.
class PcmSource {
public:
  explicit PcmSource(std::unique_ptr<WavReader> reader, Callbacks callbacks);

  std::uint64_t frames() const noexcept { return reader_->frames(); }
  std::uint32_t rate() const noexcept { return reader_->rate(); }
  std::uint16_t channels() const noexcept { return reader_->channels(); }
  std::uint16_t bits() const noexcept { return reader_->bits(); }
  bool isFloat() const noexcept { return reader_->isFloat(); }

  // Fills 2 * count interleaved floats; "PCM read range invalid" for a range
  // outside the source.
  void readFrames(std::uint64_t start, std::uint64_t count, float* destination);

private:
  std::unique_ptr<WavReader> reader_;
  Callbacks callbacks_;
};

std::unique_ptr<PcmSource> openPcmSource(const std::filesystem::path& path, const Callbacks& callbacks);

} // namespace demucs::canonical
