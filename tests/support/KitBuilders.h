/*
 * Builds kit-model values from small seeds and fill bytes, with defaults for whatever a test
 * doesn't care about. The builders stack: digests go into fingerprints, fingerprints into
 * identities, and identities with paths into sources and renditions, while seeded identifiers tie
 * layers to samples. Nothing is random, so the same arguments give the same contents each time,
 * and a test must vary a seed or fill to get values that differ.
 */
#pragma once

// Small, valid kit-model values for tests. Header-only, so only the test
// programs that include it need the kit library.

#include "kit/Kit.h"
#include "kit/SampleSource.h"
#include "kit/TypedId.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::test {

// A distinct, never-nil identifier per seed: the seed's bytes followed by a marker.
template <typename Id> Id testId(std::uint32_t seed) {
  // Seed 1000 is 0x3e8, so the bytes start 00 00 03 e8 and end in 5a, with zeros between. The last
  // byte keeps seed 0 from giving an all-zero identifier. Different identifier types built from
  // one seed hold the same bytes.
  typename Id::Bytes bytes{};
  bytes[0] = static_cast<std::uint8_t>(seed >> 24);
  bytes[1] = static_cast<std::uint8_t>(seed >> 16);
  bytes[2] = static_cast<std::uint8_t>(seed >> 8);
  bytes[3] = static_cast<std::uint8_t>(seed);
  bytes[15] = 0x5a;
  return Id(bytes);
}

inline domain::Sha256Digest testDigest(std::uint8_t fill) {
  domain::Sha256Digest digest{};
  digest.fill(fill);
  return digest;
}

inline domain::AudioFingerprint testFingerprint(std::uint64_t frames, std::uint16_t channels = 2,
                                                std::uint8_t digestFill = 0xaa,
                                                std::string algorithm = "sorvane.ieee754-f32le-interleaved") {
  return domain::AudioFingerprint(std::move(algorithm), 1, testDigest(digestFill), 48000, channels, frames);
}

inline domain::SourceIdentity testIdentity(std::uint64_t frames, std::uint8_t fileFill = 0x11,
                                           std::uint8_t digestFill = 0xaa) {
  // The size grows with the frame count: 48000 frames give 49000. Changing only fileFill gives a
  // different file digest with the same audio fingerprint.
  return domain::SourceIdentity(testDigest(fileFill), 1000 + frames, testFingerprint(frames, 2, digestFill));
}

inline domain::OriginalSamplePath testPath(std::string path = "/samples/kick.wav",
                                           std::optional<std::string> relative = std::nullopt) {
  std::optional<domain::RelativeSamplePath> rel;
  // Without a relative path the optional stays empty; a given one is taken as relative to the
  // project folder.
  if (relative)
    rel.emplace(domain::RelativeSamplePath(domain::RelativeSampleBase::projectFolder, *relative));
  return domain::OriginalSamplePath(std::move(path), domain::SamplePathSyntax::native, std::move(rel));
}

// A rendition whose PCM file has the canonical size of the parent's audio.
inline domain::PortablePcmRendition testRendition(const domain::SourceIdentity& parent,
                                                  std::string pcmPath = "/renditions/Audio.srvnpcm") {
  const auto& fp = parent.fingerprint();
  // Four bytes per sample plus 32: 48000 stereo frames give 384032. The parent's fingerprint is
  // reused, so both identities describe the same audio under different file digests, unless the
  // parent was made with fill 0x77.
  domain::SourceIdentity pcm(testDigest(0x77), fp.frameCount() * fp.channelCount() * 4 + 32, fp);
  return domain::PortablePcmRendition(1, "sorvane.pcm-f32le", 1, "sorvane.decoder-contract", 1, parent, pcm,
                                      testPath(std::move(pcmPath)));
}

inline domain::SampleSource testSource(std::uint32_t seed, std::uint64_t frames = 48000,
                                       std::optional<domain::PortablePcmRendition> rendition = std::nullopt,
                                       const domain::SourceMusicAnnotations& annotations = {}) {
  // The seed reaches the SampleId alone: two sources with different seeds but equal frame counts
  // share identity and path.
  return domain::SampleSource(testId<domain::SampleId>(seed), testIdentity(frames), testPath(), std::move(rendition),
                              annotations);
}

// Gives 128 identifiers, by default from seeds 1000 to 1127. Bases less than 128 apart produce
// overlapping sets.
inline std::vector<domain::PadId> testPadIds(std::uint32_t base = 1000) {
  std::vector<domain::PadId> ids;
  for (std::uint32_t i = 0; i < 128; ++i)
    ids.push_back(testId<domain::PadId>(base + i));
  return ids;
}

inline domain::Kit testKit(std::string name = "Test kit") {
  // The kit and pad identifiers are fixed, so two test kits differ in nothing but their name.
  return domain::Kit(testId<domain::KitId>(1), std::move(name), testPadIds());
}

inline domain::Layer testLayer(std::uint32_t seed, std::uint32_t sampleSeed,
                               const domain::SampleEditSettings& edit = {}) {
  // For the layer to refer to a source from testSource, sampleSeed must equal that source's seed.
  return domain::Layer(testId<domain::LayerId>(seed), testId<domain::SampleId>(sampleSeed), edit);
}

} // namespace sorvane::test
