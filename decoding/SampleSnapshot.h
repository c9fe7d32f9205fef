#pragma once

#include "decoding/DecodedAudio.h"
#include "kit/Sha256Digest.h"
#include "platform/PrivateTemp.h"
#include "platform/Sha256.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace sorvane::prototype {

// SHA-256 fed in calls of at most 1 MiB. Every failure of the hasher
// becomes "Cannot compute component SHA256".
class Sha256Stream {
public:
  static constexpr std::size_t maximumCall = 1048576;

  Sha256Stream();
  void add(std::span<const std::uint8_t> bytes);
  // The samples' 32-bit little-endian patterns, negative zero as positive.
  void addCanonicalSamples(std::span<const float> samples);
  domain::Sha256Digest finish();

private:
  std::optional<platform::Sha256> hasher_;
};

// "SORVANE-PCM\0", version 1, rate, channels and frames, little-endian: the
// 30 bytes hashed before the samples of a fingerprint.
std::array<std::uint8_t, 30> canonicalPcmDescriptor(std::uint32_t sampleRate, std::uint16_t channels,
                                                    std::uint64_t frames);

// A read-only mapping of a whole file, unmapped when it goes.
class MappedImage {
public:
  MappedImage() = default;
  // Maps `size` bytes of the descriptor; empty when that fails.
  MappedImage(int fd, std::uint64_t size);
  ~MappedImage();
  MappedImage(MappedImage&& other) noexcept;
  MappedImage& operator=(MappedImage&& other) noexcept;
  MappedImage(const MappedImage&) = delete;
  MappedImage& operator=(const MappedImage&) = delete;

  const std::uint8_t* data() const noexcept { return data_; }
  std::uint64_t size() const noexcept { return size_; }

private:
  void unmap() noexcept;

  const std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
};

// One consistent image of a sample file and its SHA-256, taken in one read.
// Up to 64 MiB in memory; larger (or when forced) copied to a private
// temporary file and mapped. The temporary file goes with the snapshot.
struct RecordingSnapshot {
  std::optional<platform::PrivateTempFile> temporaryFile;
  std::vector<std::uint8_t> bytes;
  MappedImage mapping;
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  domain::Sha256Digest sha256{};

  std::span<const std::uint8_t> image() const { return {data, static_cast<std::size_t>(size)}; }
};

inline constexpr std::uint64_t memorySnapshotLimit = 67108864;
inline constexpr std::uint64_t temporaryDiskMargin = 16777216;

// `input` is positioned at the start; `length` is the file's length (> 0).
RecordingSnapshot snapshotRecording(juce::FileInputStream& input, juce::int64 length,
                                    const std::function<bool()>& shouldCancel, bool forceDisk);

// SHA-256 over the canonical descriptor and the samples (negative zero
// hashed as positive zero): the digest of an AudioFingerprint.
domain::Sha256Digest fingerprintDigest(const engine::DecodedAudio& audio, const std::function<bool()>& shouldCancel);

} // namespace sorvane::prototype
