/*
 * Reads a recording once, hashing the bytes as they arrive, and keeps an image that later readers
 * see through one pointer. snapshotRecording sends each piece through readExactly and
 * Sha256Stream, then stores it in a vector or in a temporary file that MappedImage maps
 * afterwards. Cancellation is tested before each piece, and expectEndOfFile confirms that the
 * input ends where the given length says. fingerprintDigest uses the same hasher on decoded audio,
 * where the descriptor must go in before the samples. Failures leave as exceptions, so a caller
 * gets a complete snapshot or digest or none.
 */
#include "decoding/SampleSnapshot.h"

#include "decoding/ImportPhaseScope.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "platform/Cancellation.h"
#include "platform/FreeSpace.h"

#include <bit>
#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <utility>

namespace sorvane::prototype {
namespace {

static_assert(std::endian::native == std::endian::little, "samples are hashed as little-endian patterns");

constexpr const char* unreadable = "The sample changed or could not be read completely";
constexpr std::size_t readPiece = 65536;
// Counted in samples, so the staging array takes 16 KiB of stack.
constexpr std::size_t canonicalStaging = 4096;
// Also counted in samples: a fingerprint tests for cancellation once per 64 KiB of audio.
constexpr std::size_t fingerprintPiece = 16384;

// Being noreturn lets finish() end in a catch block without returning a digest.
[[noreturn]] void hashFailure() {
  throw std::runtime_error("Cannot compute component SHA256");
}
[[noreturn]] void changed() {
  throw std::runtime_error(unreadable);
}

constexpr const char* cancelledMessage = "Sample loading cancelled.";

// Writes the lowest byte first: 44100 (0xAC44) in 4 bytes becomes 44 AC 00 00.
void putLe(std::uint8_t* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A short read means the file is now smaller than the length taken earlier. The count must fit an
// int; the callers here pass at most 65536.
void readExactly(juce::FileInputStream& input, std::uint8_t* into, std::size_t count) {
  if (input.read(into, static_cast<int>(count)) != static_cast<int>(count))
    changed();
}

// Asks for one byte beyond the expected length. A file that grew during the read delivers it and
// is refused, which readExactly alone would not notice.
void expectEndOfFile(juce::FileInputStream& input) {
  std::uint8_t extra = 0;
  if (input.read(&extra, 1) != 0 || !input.isExhausted() || !input.getStatus().wasOk())
    changed();
}

} // namespace

Sha256Stream::Sha256Stream() {
  try {
    // Built in the body rather than by the member's initialiser, so an exception from the hasher's
    // constructor is turned into the common message too.
    hasher_.emplace();
  } catch (...) {
    hashFailure();
  }
}

void Sha256Stream::add(std::span<const std::uint8_t> bytes) {
  try {
    // SHA-256 does not depend on how its input is cut, so splitting a long span leaves the digest
    // unchanged. An empty span never reaches the hasher.
    while (!bytes.empty()) {
      const auto piece = bytes.first(std::min(bytes.size(), maximumCall));
      hasher_->update(piece);
      bytes = bytes.subspan(piece.size());
    }
  } catch (...) {
    hashFailure();
  }
}

void Sha256Stream::addCanonicalSamples(std::span<const float> samples) {
  // Negative zero is rare in decoded audio: the run before one is hashed in
  // place, and only a block that starts with one is copied and mended.
  std::array<std::uint32_t, canonicalStaging> staging;
  while (!samples.empty()) {
    const std::size_t count = std::min(samples.size(), maximumCall / 4);
    const auto* bits = reinterpret_cast<const std::uint32_t*>(samples.data());
    // Compares bit patterns because -0.0f == 0.0f is true for floats. For {1.0, -0.0, 0.5} the
    // first round finds clean = 1 and hashes 1.0 in place; the second finds clean = 0 and stages
    // the other two samples.
    const std::size_t clean = static_cast<std::size_t>(std::find(bits, bits + count, 0x80000000u) - bits);
    if (clean > 0) {
      add({reinterpret_cast<const std::uint8_t*>(samples.data()), clean * 4});
      samples = samples.subspan(clean);
      continue;
    }
    const std::size_t staged = std::min(samples.size(), staging.size());
    std::memcpy(staging.data(), samples.data(), staged * 4);
    // Mends every negative zero in the staged block, not just the first, so a stretch with many of
    // them is copied once instead of being cut at each one. The caller's samples stay untouched.
    for (std::size_t i = 0; i < staged; ++i) {
      if (staging[i] == 0x80000000u)
        staging[i] = 0;
    }
    add({reinterpret_cast<const std::uint8_t*>(staging.data()), staged * 4});
    samples = samples.subspan(staged);
  }
}

domain::Sha256Digest Sha256Stream::finish() {
  try {
    const auto digest = hasher_->finish();
    domain::Sha256Digest out;
    std::copy(digest.begin(), digest.end(), out.begin());
    return out;
  } catch (...) {
    hashFailure();
  }
}

std::array<std::uint8_t, 30> canonicalPcmDescriptor(std::uint32_t sampleRate, std::uint16_t channels,
                                                    std::uint64_t frames) {
  std::array<std::uint8_t, 30> descriptor{};
  std::memcpy(descriptor.data(), "SORVANE-PCM", 11); // the twelfth byte stays zero
  // The fields are packed without padding: 12 + 4 + 4 + 2 + 8 = 30 bytes, with the frame count at
  // the unaligned offset 22. A changed width or order would change every fingerprint.
  putLe(descriptor.data() + 12, 1, 4);
  putLe(descriptor.data() + 16, sampleRate, 4);
  putLe(descriptor.data() + 20, channels, 2);
  putLe(descriptor.data() + 22, frames, 8);
  return descriptor;
}

MappedImage::MappedImage(int fd, std::uint64_t size) {
  // mmap refuses a length of zero, so an empty file leaves the object empty, just as a failed
  // mapping does. Callers have to test data().
  if (size == 0)
    return;
  void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED)
    return;
  data_ = static_cast<const std::uint8_t*>(mapped);
  size_ = size;
}

MappedImage::~MappedImage() {
  unmap();
}

void MappedImage::unmap() noexcept {
  if (data_ != nullptr)
    ::munmap(const_cast<std::uint8_t*>(data_), static_cast<std::size_t>(size_));
  // Clearing both fields makes a second call harmless, as when an assignment unmaps and the
  // destructor runs later.
  data_ = nullptr;
  size_ = 0;
}

// Emptying the source leaves its destructor nothing to unmap. The address itself does not change,
// so a pointer into the mapping survives the move.
MappedImage::MappedImage(MappedImage&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedImage& MappedImage::operator=(MappedImage&& other) noexcept {
  // Without this test, a self-assignment would unmap the very pages it is about to take over.
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

// The result can be moved but not copied, since MappedImage forbids copying. Its data pointer
// stays valid across a move because both the vector's buffer and the mapping keep their address.
RecordingSnapshot snapshotRecording(juce::FileInputStream& input, juce::int64 length,
                                    const std::function<bool()>& shouldCancel, bool forceDisk) {
  ImportPhaseScope timing(ImportPhaseScope::sourceSnapshot);
  if (length <= 0)
    changed();
  const auto total = static_cast<std::uint64_t>(length);
  RecordingSnapshot snapshot;
  Sha256Stream hash;

  // The limit is inclusive: a file of exactly 64 MiB still goes to memory unless the disk is
  // forced.
  if (!forceDisk && total <= memorySnapshotLimit) {
    engine::AudioProcessingMemory::check(engine::AudioProcessingMemory::reservationBytes(total), "Reading this sample");
    // Grown piece by piece inside the reserved capacity, so each piece is
    // zeroed, read and hashed while it is still in the cache.
    snapshot.bytes.reserve(static_cast<std::size_t>(total));
    for (std::uint64_t done = 0; done < total;) {
      platform::throwIfCancelled(shouldCancel, cancelledMessage);
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(readPiece, total - done));
      snapshot.bytes.resize(static_cast<std::size_t>(done) + piece);
      readExactly(input, snapshot.bytes.data() + done, piece);
      hash.add({snapshot.bytes.data() + done, piece});
      done += piece;
    }
    expectEndOfFile(input);
    snapshot.data = snapshot.bytes.data();
  } else {
    std::filesystem::path folder;
    try {
      folder = platform::privateTempFolder();
    } catch (const std::system_error&) {
      changed();
    }
    // A 100 MiB recording needs 116 MiB free, the margin included. When the free space cannot be
    // determined the copy goes ahead, and a full disk then shows up as a failed write.
    if (const auto free = platform::freeBytes(folder); free && *free < total + temporaryDiskMargin)
      throw std::length_error("Not enough temporary disk space to snapshot this recording.");
    try {
      snapshot.temporaryFile.emplace();
    } catch (const std::system_error&) {
      changed();
    }
    auto& file = *snapshot.temporaryFile;
    std::vector<std::uint8_t> buffer(readPiece);
    for (std::uint64_t done = 0; done < total;) {
      platform::throwIfCancelled(shouldCancel, cancelledMessage);
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(readPiece, total - done));
      readExactly(input, buffer.data(), piece);
      hash.add({buffer.data(), piece});
      if (!file.writeAll(buffer.data(), piece))
        throw std::runtime_error("Could not snapshot the recording. Check the free space on your temporary disk.");
      done += piece;
    }
    // The size is confirmed before mapping because touching a mapped page beyond the end of a file
    // raises SIGBUS instead of reporting an error.
    struct stat written {};
    if (::fstat(file.fd(), &written) != 0 || static_cast<std::uint64_t>(written.st_size) != total)
      changed();
    snapshot.mapping = MappedImage(file.fd(), total);
    if (snapshot.mapping.data() == nullptr || snapshot.mapping.size() != total)
      changed();
    expectEndOfFile(input);
    snapshot.data = snapshot.mapping.data();
  }
  snapshot.size = total;
  snapshot.sha256 = hash.finish();
  return snapshot;
}

// Cutting the samples into pieces only sets how often cancellation is tested; the digest is the
// same for any piece size. Audio without samples still yields the digest of its descriptor.
domain::Sha256Digest fingerprintDigest(const engine::DecodedAudio& audio, const std::function<bool()>& shouldCancel) {
  ImportPhaseScope timing(ImportPhaseScope::pcmFingerprint);
  Sha256Stream hash;
  const auto descriptor = canonicalPcmDescriptor(audio.sampleRate(), audio.channelCount(), audio.frameCount());
  hash.add(descriptor);
  auto samples = audio.samples();
  while (!samples.empty()) {
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    const auto piece = samples.first(std::min(samples.size(), fingerprintPiece));
    hash.addCanonicalSamples(piece);
    samples = samples.subspan(piece.size());
  }
  return hash.finish();
}

} // namespace sorvane::prototype
