#pragma once

#include "kit/Sha256Digest.h"
#include "kit/SourceMusicAnnotations.h"
#include "kit/TypedId.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sorvane::domain {

// Facts of the decoded audio of one file.
class AudioFingerprint {
public:
  AudioFingerprint(std::string algorithmId, std::uint32_t algorithmVersion, const Sha256Digest& digest,
                   std::uint32_t sampleRate, std::uint16_t channelCount, std::uint64_t frameCount);

  const std::string& algorithmId() const { return algorithmId_; }
  std::uint32_t algorithmVersion() const { return algorithmVersion_; }
  const Sha256Digest& digest() const { return digest_; }
  std::uint32_t sampleRate() const { return sampleRate_; }
  std::uint16_t channelCount() const { return channelCount_; }
  std::uint64_t frameCount() const { return frameCount_; }

  friend bool operator==(const AudioFingerprint&, const AudioFingerprint&) = default;

private:
  std::string algorithmId_;
  std::uint32_t algorithmVersion_;
  Sha256Digest digest_;
  std::uint32_t sampleRate_;
  std::uint16_t channelCount_;
  std::uint64_t frameCount_;
};

// The bytes of one file and the audio they decode to.
class SourceIdentity {
public:
  SourceIdentity(const Sha256Digest& sha256, std::uint64_t byteLength, AudioFingerprint fingerprint);

  const Sha256Digest& sha256() const { return sha256_; }
  std::uint64_t byteLength() const { return byteLength_; }
  const AudioFingerprint& fingerprint() const { return fingerprint_; }

  // The same file: equal SHA-256 and byte length, whatever the fingerprints say.
  bool sameBytes(const SourceIdentity& other) const {
    return sha256_ == other.sha256_ && byteLength_ == other.byteLength_;
  }

  friend bool operator==(const SourceIdentity&, const SourceIdentity&) = default;

private:
  Sha256Digest sha256_;
  std::uint64_t byteLength_;
  AudioFingerprint fingerprint_;
};

enum class RelativeSampleBase : std::uint8_t { projectFolder = 0, reserved = 1 };

// A portable path relative to a base folder: forward slashes, not rooted, no
// empty, "." or ".." segments.
class RelativeSamplePath {
public:
  RelativeSamplePath(RelativeSampleBase base, std::string path);

  RelativeSampleBase base() const { return base_; }
  const std::string& path() const { return path_; }

  friend bool operator==(const RelativeSamplePath&, const RelativeSamplePath&) = default;

private:
  RelativeSampleBase base_;
  std::string path_;
};

enum class SamplePathSyntax : std::uint8_t { foreign = 0, native = 1 };

// Where a file was found. Foreign paths are kept and compared, never opened.
class OriginalSamplePath {
public:
  OriginalSamplePath(std::string path, SamplePathSyntax syntax, std::optional<RelativeSamplePath> relative);

  const std::string& path() const { return path_; }
  SamplePathSyntax syntax() const { return syntax_; }
  const std::optional<RelativeSamplePath>& relative() const { return relative_; }

  friend bool operator==(const OriginalSamplePath&, const OriginalSamplePath&) = default;

private:
  std::string path_;
  SamplePathSyntax syntax_;
  std::optional<RelativeSamplePath> relative_;
};

// A file offered in place of a missing sample.
class RelinkCandidate {
public:
  RelinkCandidate(OriginalSamplePath path, SourceIdentity identity)
      : path_(std::move(path)), identity_(std::move(identity)) {}

  const OriginalSamplePath& path() const { return path_; }
  const SourceIdentity& identity() const { return identity_; }

private:
  OriginalSamplePath path_;
  SourceIdentity identity_;
};

// The saved decoded copy of a sample whose decoder must be reproduced exactly.
class PortablePcmRendition {
public:
  static constexpr std::uint32_t supportedRecordVersion = 1;
  static constexpr std::string_view supportedContainerId = "sorvane.pcm-f32le";
  static constexpr std::uint32_t supportedContainerVersion = 1;
  static constexpr std::uint64_t headerBytes = 32;

  PortablePcmRendition(std::uint32_t recordVersion, std::string containerId, std::uint32_t containerVersion,
                       std::string decoderContractId, std::uint32_t decoderContractVersion,
                       SourceIdentity parentIdentity, SourceIdentity pcmIdentity, OriginalSamplePath pcmPath);

  std::uint32_t recordVersion() const { return recordVersion_; }
  const std::string& containerId() const { return containerId_; }
  std::uint32_t containerVersion() const { return containerVersion_; }
  const std::string& decoderContractId() const { return decoderContractId_; }
  std::uint32_t decoderContractVersion() const { return decoderContractVersion_; }
  const SourceIdentity& parentIdentity() const { return parentIdentity_; }
  const SourceIdentity& pcmIdentity() const { return pcmIdentity_; }
  const OriginalSamplePath& pcmPath() const { return pcmPath_; }

  // Built again through the constructor with every other field copied.
  PortablePcmRendition withPcmPath(OriginalSamplePath path) const;

  friend bool operator==(const PortablePcmRendition&, const PortablePcmRendition&) = default;

private:
  std::uint32_t recordVersion_;
  std::string containerId_;
  std::uint32_t containerVersion_;
  std::string decoderContractId_;
  std::uint32_t decoderContractVersion_;
  SourceIdentity parentIdentity_;
  SourceIdentity pcmIdentity_;
  OriginalSamplePath pcmPath_;
};

// One sample file of a kit: its identity, where it was found, and optional
// shared metadata (a portable PCM rendition and the confirmed tempo and key).
class SampleSource {
public:
  struct Metadata {
    std::optional<PortablePcmRendition> portablePcm;
    SourceMusicAnnotations annotations;
  };

  SampleSource(SampleId id, SourceIdentity identity, OriginalSamplePath originalPath,
               std::optional<PortablePcmRendition> portablePcm, const SourceMusicAnnotations& annotations);

  const SampleId& id() const { return id_; }
  const SourceIdentity& identity() const { return identity_; }
  const OriginalSamplePath& originalPath() const { return originalPath_; }
  std::optional<PortablePcmRendition> portablePcm() const;
  SourceMusicAnnotations annotations() const { return metadata_ ? metadata_->annotations : SourceMusicAnnotations{}; }
  // Null when there is no rendition and the annotations are the default.
  const std::shared_ptr<const Metadata>& metadata() const { return metadata_; }

  // The metadata is shared with this source, not copied.
  SampleSource withOriginalPath(OriginalSamplePath path) const;
  SampleSource withAnnotations(const SourceMusicAnnotations& annotations) const;
  SampleSource withPortablePcm(PortablePcmRendition rendition) const;

  friend bool operator==(const SampleSource& a, const SampleSource& b);

private:
  SampleId id_;
  SourceIdentity identity_;
  OriginalSamplePath originalPath_;
  std::shared_ptr<const Metadata> metadata_;
};

} // namespace sorvane::domain
