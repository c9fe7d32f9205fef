#pragma once

#include "decoding/RegularFileStream.h"
#include "decoding/SourceBytesKey.h"
#include "kit/SampleSource.h"
#include "platform/PrivateTemp.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace sorvane::prototype {

// The damage failure of files that must prove their bytes.
[[noreturn]] void throwPortablePcmDamage();
// What a cancelled portable PCM operation throws (platform::throwIfCancelled).
inline constexpr const char* portablePcmCancelledMessage = "Portable PCM operation cancelled";

// A file input stream that fixes the file's length when it opens, accepts
// only regular files (opened without waiting), checks for cancellation before
// every read and fails when the file grows or shrinks underneath it.
class CheckedInput : public RegularFileStream {
public:
  // `shouldCancel` is held by reference and must outlive the stream.
  CheckedInput(const juce::File& file, const std::function<bool()>& shouldCancel);
  ~CheckedInput() override;

  int read(void* destination, int count) override;

  std::uint64_t expectedLength() const noexcept { return expectedLength_; }
  const std::function<bool()>& shouldCancel() const noexcept { return shouldCancel_; }

private:
  const std::function<bool()>& shouldCancel_;
  std::uint64_t expectedLength_ = 0;
};

inline constexpr std::uint64_t verificationDiskMargin = 16777216;
inline constexpr std::uint64_t largestSampleFile = 4294967296ull;
inline constexpr std::uint64_t largestKeyedFile = 4294967328ull; // a rendition: 4 GiB of samples and its header

// Copies `source`, which must be `expectedLength` bytes long, into a new
// private temporary file (suffix ".sorvane-pcm") held in `copy`. On failure
// the copy is gone again.
void copyToVerificationFile(std::optional<platform::PrivateTempFile>& copy, const juce::File& source,
                            std::uint64_t expectedLength, const std::function<bool()>& shouldCancel);

// SHA-256 of the whole file, read from position 0.
domain::Sha256Digest streamSha256(CheckedInput& input);

// The SHA-256 and length of a file of 1 byte to 4 GiB + 32.
SourceBytesKey fileBytesKey(const juce::File& file, const std::function<bool()>& shouldCancel);

// Proves that the file holds exactly the identity's bytes; otherwise the
// damage failure.
void verifyFileIdentity(const juce::File& file, const domain::SourceIdentity& identity,
                        const std::function<bool()>& shouldCancel);

// The tempo suggestion of a file proven to hold the identity's bytes: from
// its tempo metadata, read on a verified private copy, else from its name
// without the extension; may be empty.
std::optional<double> verifiedFileTempo(const juce::File& file, const domain::SourceIdentity& identity,
                                        const std::function<bool()>& shouldCancel);

} // namespace sorvane::prototype
