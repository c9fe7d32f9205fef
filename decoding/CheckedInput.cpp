/*
 * Reads files under the rule that their length must not change between opening and the end, and
 * builds copying, hashing and identity checks on that. Most failures end in one damage error,
 * while cancellation and lack of disk space have their own. For a tempo, the source is copied to a
 * private temporary file, the copy is hashed against the expected identity, and the tags are then
 * read from that same copy.
 */
#include "decoding/CheckedInput.h"

#include "decoding/ImportPhaseScope.h"
#include "decoding/SampleSnapshot.h"
#include "decoding/TempoMetadata.h"
#include "platform/Cancellation.h"
#include "platform/FreeSpace.h"

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace sorvane::prototype {
namespace {

constexpr std::size_t chunkBytes = 65536;

} // namespace

void throwPortablePcmDamage() {
  throw std::runtime_error("The portable PCM rendition is missing, damaged or does not match its saved evidence");
}

CheckedInput::CheckedInput(const juce::File& file, const std::function<bool()>& shouldCancel)
    : RegularFileStream(file), shouldCancel_(shouldCancel) {
  if (!openedOk())
    throwPortablePcmDamage();
  const juce::int64 total = juce::FileInputStream::getTotalLength();
  if (total < 0)
    throwPortablePcmDamage();
  // The length seen at opening is what later reads are held to.
  expectedLength_ = static_cast<std::uint64_t>(total);
}

CheckedInput::~CheckedInput() = default;

// Returns all the bytes asked for, or all that remain, and throws on a short read. With a length
// of 100000 and a position of 65536, a request for 65536 is cut to 34464.
int CheckedInput::read(void* destination, int count) {
  platform::throwIfCancelled(shouldCancel_, portablePcmCancelledMessage);
  if (count <= 0)
    return 0;
  const juce::int64 position = getPosition();
  if (position < 0 || static_cast<std::uint64_t>(position) > expectedLength_)
    throwPortablePcmDamage();
  const auto remaining = expectedLength_ - static_cast<std::uint64_t>(position);
  const int wanted = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), remaining));
  int got = 0;
  if (wanted > 0) {
    got = juce::FileInputStream::read(destination, wanted);
    if (got != wanted || getStatus().failed())
      throwPortablePcmDamage();
  }
  // At the end the file's length is looked up again, so one that grew or shrank since opening is
  // refused. This also runs when nothing was left to read.
  if (static_cast<std::uint64_t>(getPosition()) == expectedLength_ &&
      juce::FileInputStream::getTotalLength() != static_cast<juce::int64>(expectedLength_))
    throwPortablePcmDamage();
  return got;
}

void copyToVerificationFile(std::optional<platform::PrivateTempFile>& copy, const juce::File& source,
                            std::uint64_t expectedLength, const std::function<bool()>& shouldCancel) {
  copy.reset();
  // The outer try makes the result all or nothing: on an exception, cancellation included, copy is
  // emptied before the error goes on.
  try {
    try {
      copy.emplace(".sorvane-pcm");
    } catch (const std::system_error&) {
      throwPortablePcmDamage();
    }
    CheckedInput input(source, shouldCancel);
    if (input.expectedLength() != expectedLength)
      throwPortablePcmDamage();
    // Unknown free space counts as too little here: the copy is optional
    // evidence work and must not fill a disk we cannot measure.
    const auto free = platform::freeBytes(copy->path().parent_path());
    if (!free || *free < expectedLength + verificationDiskMargin)
      throw std::length_error("Not enough temporary disk space to verify portable PCM");
    std::vector<std::uint8_t> buffer(chunkBytes);
    for (std::uint64_t done = 0; done < expectedLength;) {
      const auto piece = static_cast<int>(std::min<std::uint64_t>(chunkBytes, expectedLength - done));
      if (input.read(buffer.data(), piece) != piece || !copy->writeAll(buffer.data(), static_cast<std::size_t>(piece)))
        throwPortablePcmDamage();
      done += static_cast<std::uint64_t>(piece);
    }
    // Asking for one byte past the end must yield 0, and it triggers read's length check. For an
    // expected length of 0 it is the only read made.
    std::uint8_t extra = 0;
    if (input.read(&extra, 1) != 0 || !input.isExhausted())
      throwPortablePcmDamage();
    platform::throwIfCancelled(shouldCancel, portablePcmCancelledMessage);
  } catch (...) {
    copy.reset();
    throw;
  }
}

domain::Sha256Digest streamSha256(CheckedInput& input) {
  // Rewinding makes the digest cover the whole file wherever the caller left the position.
  if (!input.setPosition(0))
    throwPortablePcmDamage();
  const juce::int64 total = input.getTotalLength();
  Sha256Stream hash;
  std::vector<std::uint8_t> buffer(chunkBytes);
  while (!input.isExhausted()) {
    platform::throwIfCancelled(input.shouldCancel(), portablePcmCancelledMessage);
    const auto position = static_cast<std::uint64_t>(input.getPosition());
    // The condition keeps the unsigned subtraction from wrapping once the position reaches the
    // expected length. A wanted of 0 then gives a got of 0, which throws below, so the loop can't
    // spin.
    const auto wanted = static_cast<int>(
        std::min<std::uint64_t>(chunkBytes, input.expectedLength() > position ? input.expectedLength() - position : 0));
    const int got = input.read(buffer.data(), wanted);
    if (got == 0 || got != wanted || input.getStatus().failed())
      throwPortablePcmDamage();
    hash.add({buffer.data(), static_cast<std::size_t>(got)});
  }
  if (input.getPosition() != total || input.getTotalLength() != total || input.getStatus().failed())
    throwPortablePcmDamage();
  return hash.finish();
}

SourceBytesKey fileBytesKey(const juce::File& file, const std::function<bool()>& shouldCancel) {
  platform::throwIfCancelled(shouldCancel, portablePcmCancelledMessage);
  CheckedInput input(file, shouldCancel);
  // Empty and oversized files are refused before any hashing is done.
  if (input.expectedLength() == 0 || input.expectedLength() > largestKeyedFile)
    throwPortablePcmDamage();
  return {streamSha256(input), input.expectedLength()};
}

void verifyFileIdentity(const juce::File& file, const domain::SourceIdentity& identity,
                        const std::function<bool()>& shouldCancel) {
  ImportPhaseScope timing(ImportPhaseScope::originalVerify);
  platform::throwIfCancelled(shouldCancel, portablePcmCancelledMessage);
  if (identity.byteLength() > largestSampleFile)
    throwPortablePcmDamage();
  CheckedInput input(file, shouldCancel);
  // A differing length settles the matter without reading the file.
  if (input.expectedLength() != identity.byteLength())
    throwPortablePcmDamage();
  if (streamSha256(input) != identity.sha256())
    throwPortablePcmDamage();
  if (static_cast<std::uint64_t>(input.getPosition()) != identity.byteLength())
    throwPortablePcmDamage();
  // A cancellation that arrives as hashing ends still wins over a successful verification.
  platform::throwIfCancelled(shouldCancel, portablePcmCancelledMessage);
}

std::optional<double> verifiedFileTempo(const juce::File& file, const domain::SourceIdentity& identity,
                                        const std::function<bool()>& shouldCancel) {
  platform::throwIfCancelled(shouldCancel, portablePcmCancelledMessage);
  const std::uint64_t length = identity.byteLength();
  if (length < 1 || length > largestSampleFile)
    throwPortablePcmDamage();
  std::optional<platform::PrivateTempFile> copy;
  copyToVerificationFile(copy, file, length, shouldCancel);
  // The copy is verified, not the source, so a source that changes after copying can't affect what
  // is parsed below.
  verifyFileIdentity(juce::File(copy->path().string()), identity, shouldCancel);
  std::optional<double> tempo;
  {
    // Mapped through the descriptor we wrote, never re-opened by name.
    const MappedImage mapping(copy->fd(), length);
    if (mapping.data() == nullptr || mapping.size() != length)
      throwPortablePcmDamage();
    tempo = readTempoMetadata({mapping.data(), static_cast<std::size_t>(length)});
  }
  // The name comes from the source file, since the copy has a temporary one. With no tempo in
  // either place the result stays empty, which is not an error.
  if (!tempo)
    tempo = tempoFromText(file.getFileNameWithoutExtension().toStdString());
  platform::throwIfCancelled(shouldCancel, portablePcmCancelledMessage);
  return tempo;
}

} // namespace sorvane::prototype
