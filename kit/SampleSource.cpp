/*
 * Builds the value types that describe a sample file: its audio fingerprint, its byte identity,
 * the paths it was found at and an optional decoded copy. Each constructor here checks its own
 * arguments and throws std::invalid_argument, so the larger types can rely on the parts they
 * receive. SampleSource ties the parts together and requires a rendition to name the source's own
 * identity as its parent. Its with... methods leave the source unchanged and return a new one. The
 * rendition and annotations sit in one shared, constant block that copies may hold in common.
 */
#include "kit/SampleSource.h"

#include "kit/BoundedText.h"

#include <limits>
#include <stdexcept>
#include <string_view>

namespace sorvane::domain {

namespace {

// Walks the path segment by segment. For "kits/a.wav" the first slash is at 4, giving "kits"; the
// search restarts at 5, finds no slash and takes "a.wav" as the last segment.
void validatePortablePath(std::string_view path) {
  validateBoundedText(path, "Portable relative sample path");
  // front() and back() need a non-empty string. Refusing the colon keeps out drive prefixes such
  // as "C:", and refusing the backslash leaves one separator for the loop below to split on.
  if (path.front() == '/' || path.back() == '/' || path.find_first_of("\\:") != std::string_view::npos)
    throw std::invalid_argument("Portable relative sample paths must use non-rooted forward-slash syntax");
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string_view segment = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    // Two slashes in a row give an empty segment: in "a//b" the second search starts and ends at
    // 2. Refusing ".." keeps the path from climbing out of its base folder.
    if (segment.empty() || segment == "." || segment == "..")
      throw std::invalid_argument("Portable relative sample paths must not contain empty, dot, or parent segments");
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
}

} // namespace

AudioFingerprint::AudioFingerprint(std::string algorithmId, std::uint32_t algorithmVersion, const Sha256Digest& digest,
                                   std::uint32_t sampleRate, std::uint16_t channelCount, std::uint64_t frameCount)
    : algorithmId_(std::move(algorithmId)), algorithmVersion_(algorithmVersion), digest_(digest),
      sampleRate_(sampleRate), channelCount_(channelCount), frameCount_(frameCount) {
  // The checks read the members because the string parameter has already been moved from. The
  // non-zero channel count is also what lets PortablePcmRendition divide by it.
  validateBoundedText(algorithmId_, "Audio-fingerprint algorithm");
  if (algorithmVersion_ == 0)
    throw std::invalid_argument("Audio-fingerprint algorithm version must be positive");
  if (sampleRate_ == 0)
    throw std::invalid_argument("Audio-fingerprint sample rate must be positive");
  if (channelCount_ == 0)
    throw std::invalid_argument("Audio-fingerprint channel count must be positive");
  if (frameCount_ == 0)
    throw std::invalid_argument("Audio-fingerprint frame count must be positive");
}

SourceIdentity::SourceIdentity(const Sha256Digest& sha256, std::uint64_t byteLength, AudioFingerprint fingerprint)
    : sha256_(sha256), byteLength_(byteLength), fingerprint_(std::move(fingerprint)) {
  if (byteLength_ == 0)
    throw std::invalid_argument("Sample byte length must be positive");
}

RelativeSamplePath::RelativeSamplePath(RelativeSampleBase base, std::string path)
    : base_(base), path_(std::move(path)) {
  // An enum class can hold a number that none of its names stands for, for example after a cast
  // from stored data, so the value is checked here.
  if (base_ != RelativeSampleBase::projectFolder && base_ != RelativeSampleBase::reserved)
    throw std::invalid_argument("Relative sample path has an unsupported base");
  validatePortablePath(path_);
}

OriginalSamplePath::OriginalSamplePath(std::string path, SamplePathSyntax syntax,
                                       std::optional<RelativeSamplePath> relative)
    : path_(std::move(path)), syntax_(syntax), relative_(std::move(relative)) {
  validateBoundedText(path_, "Original sample path");
  if (syntax_ != SamplePathSyntax::foreign && syntax_ != SamplePathSyntax::native)
    throw std::invalid_argument("Original sample path has an unsupported syntax");
}

PortablePcmRendition::PortablePcmRendition(std::uint32_t recordVersion, std::string containerId,
                                           std::uint32_t containerVersion, std::string decoderContractId,
                                           std::uint32_t decoderContractVersion, SourceIdentity parentIdentity,
                                           SourceIdentity pcmIdentity, OriginalSamplePath pcmPath)
    : recordVersion_(recordVersion), containerId_(std::move(containerId)), containerVersion_(containerVersion),
      decoderContractId_(std::move(decoderContractId)), decoderContractVersion_(decoderContractVersion),
      parentIdentity_(std::move(parentIdentity)), pcmIdentity_(std::move(pcmIdentity)), pcmPath_(std::move(pcmPath)) {
  // The record version, container ID and container version must match exactly; a newer version is
  // refused just like an older one.
  if (recordVersion_ != supportedRecordVersion || containerId_ != supportedContainerId ||
      containerVersion_ != supportedContainerVersion)
    throw std::invalid_argument("Portable PCM rendition requires an unsupported contract");
  validateBoundedText(decoderContractId_, "PCM decoder contract ID");
  if (decoderContractVersion_ == 0)
    throw std::invalid_argument("PCM decoder contract version must be positive");
  const AudioFingerprint& fingerprint = pcmIdentity_.fingerprint();
  // All fingerprint fields must agree, including the digest, rate, channels and frames. The
  // SHA-256 and byte length of the two files may differ, since the containers do.
  if (!(fingerprint == parentIdentity_.fingerprint()))
    throw std::invalid_argument("Portable PCM rendition must preserve the exact parent audio fingerprint");

  // frames x channels x 4 + 32, refused when it does not fit in 64 bits.
  constexpr std::uint64_t maximum = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t frames = fingerprint.frameCount();
  const std::uint64_t channels = fingerprint.channelCount();
  // Dividing the limit avoids the overflow that multiplying first could cause. The channel count
  // is at least 1 by the fingerprint's own check, so the division is defined.
  const bool fits = frames <= (maximum - headerBytes) / 4 / channels;
  // The product is computed only when it fits, as || stops at the first true operand. For 1000
  // frames of 2 channels the length must be 1000 x 2 x 4 + 32 = 8032 bytes.
  if (!fits || frames * channels * 4 + headerBytes != pcmIdentity_.byteLength())
    throw std::invalid_argument("Portable PCM rendition byte length must match its canonical dimensions");
}

PortablePcmRendition PortablePcmRendition::withPcmPath(OriginalSamplePath path) const {
  return PortablePcmRendition(recordVersion_, containerId_, containerVersion_, decoderContractId_,
                              decoderContractVersion_, parentIdentity_, pcmIdentity_, std::move(path));
}

SampleSource::SampleSource(SampleId id, SourceIdentity identity, OriginalSamplePath originalPath,
                           std::optional<PortablePcmRendition> portablePcm, const SourceMusicAnnotations& annotations)
    : id_(id), identity_(std::move(identity)), originalPath_(std::move(originalPath)) {
  if (!annotations.isValid())
    throw std::invalid_argument("Invalid confirmed source tempo or key annotation");
  // Compares the whole identity, fingerprint included, which is stricter than sameBytes().
  if (portablePcm && !(portablePcm->parentIdentity() == identity_))
    throw std::invalid_argument("Portable PCM rendition does not match its parent source identity");
  // The block is created only when it has something to hold; a null pointer stands for no
  // rendition and default annotations, and the accessors read it that way.
  if (portablePcm || !(annotations == SourceMusicAnnotations{}))
    metadata_ = std::make_shared<const Metadata>(Metadata{std::move(portablePcm), annotations});
}

std::optional<PortablePcmRendition> SampleSource::portablePcm() const {
  if (metadata_)
    return metadata_->portablePcm;
  return std::nullopt;
}

// The path takes no part in the constructor's checks, so a plain copy with the path replaced is
// enough and keeps the same metadata block.
SampleSource SampleSource::withOriginalPath(OriginalSamplePath path) const {
  SampleSource copy = *this;
  copy.originalPath_ = std::move(path);
  return copy;
}

// Goes through the constructor, which builds a new metadata block, so other sources sharing the
// old one see no change. Default annotations on a source without a rendition bring the pointer
// back to null.
SampleSource SampleSource::withAnnotations(const SourceMusicAnnotations& annotations) const {
  if (!annotations.isValid())
    throw std::invalid_argument("Invalid confirmed source tempo or key annotation");
  return SampleSource(id_, identity_, originalPath_, portablePcm(), annotations);
}

// Keeps the current annotations and replaces any earlier rendition. The constructor throws if the
// new one has another parent identity.
SampleSource SampleSource::withPortablePcm(PortablePcmRendition rendition) const {
  return SampleSource(id_, identity_, originalPath_, std::move(rendition), this->annotations());
}

bool operator==(const SampleSource& a, const SampleSource& b) {
  if (!(a.id_ == b.id_) || !(a.identity_ == b.identity_) || !(a.originalPath_ == b.originalPath_))
    return false;
  // The same block, or null on both sides, means equal metadata without comparing contents.
  // Sources built separately hold different blocks, so these are then compared by value.
  if (a.metadata_ == b.metadata_)
    return true;
  return a.annotations() == b.annotations() && a.portablePcm() == b.portablePcm();
}

} // namespace sorvane::domain
