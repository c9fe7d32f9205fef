/*
 * Pins the construction rules and value semantics of sample sources and the parts they are built
 * from: fingerprint, byte identity, relative and original paths, and the portable PCM rendition.
 * Constructors throw on the first rule broken, and the exact message tells which check ran, so
 * many cases break several rules at once to fix the order of the checks. The later tests cover the
 * `with...` methods, which return changed copies, and the metadata object that copies share and
 * that exists only while there is a rendition or an annotation to hold.
 */
#include "kit/SampleSource.h"

#include "tests/support/ExpectThrow.h"
#include "tests/support/KitBuilders.h"

#include <gtest/gtest.h>

#include <limits>

namespace sorvane::domain {
namespace {

using test::testDigest;
using test::testFingerprint;
using test::testId;
using test::testIdentity;
using test::testPath;
using test::testRendition;
using test::testSource;
using test::throwsExactly;

SourceMusicAnnotations confirmedTempo(double bpm) {
  SourceMusicAnnotations a;
  a.tempoState = AnnotationState::confirmed;
  a.confirmedBpm = bpm;
  return a;
}

TEST(AudioFingerprint, ChecksItsFieldsInOrder) {
  const auto digest = testDigest(1);
  // Apart from the length case below, the fingerprint calls form a ladder: one repairs the
  // argument the previous one was blamed for and leaves the later ones at zero. Reordering the
  // checks in the constructor would therefore produce a different message here.
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { AudioFingerprint("", 0, digest, 0, 0, 0); },
                                                   "Audio-fingerprint algorithm must contain non-empty, valid UTF-8"));
  // The other arguments are valid, so only the size can be at fault. Too long a name throws
  // `std::length_error`, unlike the empty name, which is an `std::invalid_argument`.
  EXPECT_TRUE(throwsExactly<std::length_error>([&] { AudioFingerprint(std::string(65537, 'a'), 1, digest, 1, 1, 1); },
                                               "Audio-fingerprint algorithm exceeds the bounded string size"));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { AudioFingerprint("f", 0, digest, 0, 0, 0); },
                                                   "Audio-fingerprint algorithm version must be positive"));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { AudioFingerprint("f", 1, digest, 0, 0, 0); },
                                                   "Audio-fingerprint sample rate must be positive"));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { AudioFingerprint("f", 1, digest, 1, 0, 0); },
                                                   "Audio-fingerprint channel count must be positive"));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { AudioFingerprint("f", 1, digest, 1, 1, 0); },
                                                   "Audio-fingerprint frame count must be positive"));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { SourceIdentity(digest, 0, testFingerprint(1)); },
                                                   "Sample byte length must be positive"));
}

TEST(SourceIdentity, SameBytesIgnoresTheFingerprintEqualityDoesNot) {
  // `a` and `b` share digest and length and differ in fingerprint. `c` has the digest of `a` but
  // 101 bytes instead of 100, which shows that the length counts towards `sameBytes` even when the
  // digests agree.
  const SourceIdentity a(testDigest(1), 100, testFingerprint(10, 2, 0xaa));
  const SourceIdentity b(testDigest(1), 100, testFingerprint(10, 2, 0xbb));
  const SourceIdentity c(testDigest(1), 101, testFingerprint(10, 2, 0xaa));
  EXPECT_TRUE(a.sameBytes(b));
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a.sameBytes(c));
}

TEST(RelativeSamplePath, PortablePathRule) {
  const char* slashes = "Portable relative sample paths must use non-rooted forward-slash syntax";
  const char* segments = "Portable relative sample paths must not contain empty, dot, or parent segments";
  // A null message marks a path that must be accepted. Dots are refused only when they make up a
  // whole segment, so `.b` and `c..` pass while `.` and `..` do not. A trailing slash is reported
  // as a syntax error, not as an empty segment.
  const std::pair<std::string, const char*> cases[] = {
      {"Samples/kick.wav", nullptr},
      {"kick.wav", nullptr},
      {"a/.b/c..", nullptr},
      {"/Samples/kick.wav", slashes},
      {"Samples/", slashes},
      {"a\\b", slashes},
      {"C:kick.wav", slashes},
      {"a//b", segments},
      {"./a", segments},
      {"a/./b", segments},
      {"a/../b", segments},
      {"..", segments},
  };
  for (const auto& [path, message] : cases) {
    if (!message)
      EXPECT_NO_THROW(RelativeSamplePath(RelativeSampleBase::projectFolder, path)) << path;
    else
      EXPECT_TRUE(throwsExactly<std::invalid_argument>(
          [&] { RelativeSamplePath(RelativeSampleBase::projectFolder, path); }, message))
          << path;
  }
  // The `reserved` base is a valid value and constructs normally; only values outside the
  // enumeration are refused.
  EXPECT_NO_THROW(RelativeSamplePath(RelativeSampleBase::reserved, "kept"));
  // The path `/` is itself invalid, so getting the base message proves that the base is checked
  // before the text.
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([] { RelativeSamplePath(static_cast<RelativeSampleBase>(2), "/"); },
                                                   "Relative sample path has an unsupported base"));
  EXPECT_TRUE(
      throwsExactly<std::invalid_argument>([] { RelativeSamplePath(RelativeSampleBase::projectFolder, ""); },
                                           "Portable relative sample path must contain non-empty, valid UTF-8"));
}

TEST(OriginalSamplePath, ChecksTextThenSyntax) {
  EXPECT_NO_THROW(OriginalSamplePath("C:\\Samples\\kick.wav", SamplePathSyntax::foreign, std::nullopt));
  // Both arguments are bad, and the text is the one reported. The next case has usable text, which
  // lets the syntax check be reached.
  EXPECT_TRUE(throwsExactly<std::invalid_argument>(
      [] { OriginalSamplePath("", static_cast<SamplePathSyntax>(9), std::nullopt); },
      "Original sample path must contain non-empty, valid UTF-8"));
  // The syntax value has to be range-checked because a cast can put any number into the
  // enumeration.
  EXPECT_TRUE(throwsExactly<std::invalid_argument>(
      [] { OriginalSamplePath("/a", static_cast<SamplePathSyntax>(2), std::nullopt); },
      "Original sample path has an unsupported syntax"));
}

TEST(PortablePcmRendition, ChecksInOrder) {
  const SourceIdentity parent = testIdentity(1);                          // 1 frame, 2 channels
  // The canonical length is frames x channels x 4 bytes per sample, plus 32 bytes. One stereo
  // frame gives 1 x 2 x 4 + 32 = 40.
  const SourceIdentity pcm(testDigest(0x77), 40, parent.fingerprint());   // 1 x 2 x 4 + 32
  // Two frames would need 2 x 2 x 4 + 32 = 48 bytes, so this identity breaks the length rule as
  // well as the fingerprint rule. The fingerprint message below shows which is tested first.
  const SourceIdentity shorter(testDigest(0x77), 40, testFingerprint(2)); // frames differ only
  const SourceIdentity wrongLength(testDigest(0x77), 41, parent.fingerprint());
  // Parent and path stay fixed, so a case differs only in the record version, container, decoder
  // contract and PCM identity it passes.
  const auto make = [&](std::uint32_t record, std::string container, std::uint32_t containerVersion,
                        std::string contract, std::uint32_t contractVersion, const SourceIdentity& pcmIdentity) {
    return PortablePcmRendition(record, std::move(container), containerVersion, std::move(contract), contractVersion,
                                parent, pcmIdentity, testPath("/r/Audio.srvnpcm"));
  };
  EXPECT_NO_THROW(make(1, "sorvane.pcm-f32le", 1, "d", 1, pcm));
  const char* contract = "Portable PCM rendition requires an unsupported contract";
  // Record version, container name and container version fail with one shared message. The empty
  // contract, version 0 and wrong identity passed along with them must not be reported first.
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { make(2, "sorvane.pcm-f32le", 1, "", 0, shorter); }, contract));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { make(1, "sorvane.pcm-f32be", 1, "", 0, shorter); }, contract));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { make(1, "sorvane.pcm-f32le", 2, "", 0, shorter); }, contract));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { make(1, "sorvane.pcm-f32le", 1, "", 0, shorter); },
                                                   "PCM decoder contract ID must contain non-empty, valid UTF-8"));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { make(1, "sorvane.pcm-f32le", 1, "d", 0, shorter); },
                                                   "PCM decoder contract version must be positive"));
  EXPECT_TRUE(
      throwsExactly<std::invalid_argument>([&] { make(1, "sorvane.pcm-f32le", 1, "d", 1, shorter); },
                                           "Portable PCM rendition must preserve the exact parent audio fingerprint"));
  // Here the fingerprint matches the parent and 41 bytes is one too many, leaving the length as
  // the only fault.
  EXPECT_TRUE(
      throwsExactly<std::invalid_argument>([&] { make(1, "sorvane.pcm-f32le", 1, "d", 1, wrongLength); },
                                           "Portable PCM rendition byte length must match its canonical dimensions"));
}

TEST(PortablePcmRendition, RefusesDimensionsBeyondSixtyFourBits) {
  // A quarter of the 64-bit maximum is 2^62 - 1 frames. Both identities use the same fingerprint,
  // so the fingerprint check passes and the length check is reached.
  const auto huge = testFingerprint(std::numeric_limits<std::uint64_t>::max() / 4, 2);
  const SourceIdentity parent(testDigest(1), 1, huge);
  // frames x 2 x 4 wraps to a small number; it must not be taken for a match.
  const std::uint64_t wrapped = (std::numeric_limits<std::uint64_t>::max() / 4) * 8 + 32;
  // The multiplication by 8 wraps to 2^64 - 8, and adding 32 wraps again to 24. An unchecked
  // calculation in the constructor would also arrive at 24 and accept this rendition.
  const SourceIdentity pcm(testDigest(2), wrapped, huge);
  EXPECT_TRUE(throwsExactly<std::invalid_argument>(
      [&] { PortablePcmRendition(1, "sorvane.pcm-f32le", 1, "d", 1, parent, pcm, testPath()); },
      "Portable PCM rendition byte length must match its canonical dimensions"));
}

TEST(PortablePcmRendition, WithPcmPathKeepsEverythingElse) {
  const auto rendition = testRendition(testIdentity(10));
  const auto moved = rendition.withPcmPath(testPath("/elsewhere/Audio.srvnpcm", "Audio/Audio.srvnpcm"));
  EXPECT_EQ(moved.pcmPath().path(), "/elsewhere/Audio.srvnpcm");
  EXPECT_EQ(moved.pcmPath().relative()->path(), "Audio/Audio.srvnpcm");
  EXPECT_EQ(moved.pcmIdentity(), rendition.pcmIdentity());
  EXPECT_EQ(moved.decoderContractId(), rendition.decoderContractId());
  // The path is part of a rendition's equality, so a moved rendition differs from the old one
  // although its PCM identity is the same.
  EXPECT_FALSE(moved == rendition);
}

TEST(SampleSource, MetadataExistsOnlyForARenditionOrAnnotations) {
  const SampleSource plain = testSource(1);
  // With neither a rendition nor annotations there is no metadata object. `annotations()` still
  // works and returns the default value, so callers need no null check for it.
  EXPECT_EQ(plain.metadata(), nullptr);
  EXPECT_FALSE(plain.portablePcm());
  EXPECT_EQ(plain.annotations(), SourceMusicAnnotations{});

  // Marking the tempo as unknown differs from leaving it unmarked: it carries no BPM, yet it needs
  // metadata and makes the source unequal to the plain one.
  SourceMusicAnnotations unknownTempo;
  unknownTempo.tempoState = AnnotationState::unknown;
  const SampleSource marked = plain.withAnnotations(unknownTempo);
  ASSERT_NE(marked.metadata(), nullptr);
  EXPECT_EQ(marked.annotations(), unknownTempo);
  EXPECT_FALSE(marked == plain);
  // Setting default annotations removes the metadata again instead of keeping an empty object, so
  // the result equals a source that was never marked.
  EXPECT_TRUE(marked.withAnnotations({}) == plain);
  EXPECT_EQ(marked.withAnnotations({}).metadata(), nullptr);

  // Copies and path changes share the one metadata object.
  const SampleSource moved = marked.withOriginalPath(testPath("/moved.wav"));
  // This compares pointers, not contents: a path change must reuse the same object. The sources
  // are still unequal, because the path is compared too.
  EXPECT_EQ(moved.metadata(), marked.metadata());
  EXPECT_EQ(moved.originalPath().path(), "/moved.wav");
  EXPECT_FALSE(moved == marked);
}

TEST(SampleSource, AnnotationsAreCheckedBeforeTheRendition) {
  const SourceIdentity identity = testIdentity(48000);
  // This rendition belongs to a file with another identity and is wrong for the source in both
  // refusals below. The first also passes 300.5 BPM, above the limit of 300, and must be blamed on
  // the annotation; with default annotations the rendition is blamed.
  const auto otherFile = testRendition(testIdentity(48000, 0x12));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>(
      [&] { SampleSource(testId<SampleId>(1), identity, testPath(), otherFile, confirmedTempo(300.5)); },
      "Invalid confirmed source tempo or key annotation"));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>(
      [&] { SampleSource(testId<SampleId>(1), identity, testPath(), otherFile, {}); },
      "Portable PCM rendition does not match its parent source identity"));
  // 300 is the inclusive upper limit, and the rendition now has the right parent.
  EXPECT_NO_THROW(
      SampleSource(testId<SampleId>(1), identity, testPath(), testRendition(identity), confirmedTempo(300)));
  // `withAnnotations` must apply the same check as the constructor, or an infinite tempo could
  // enter through the copying route.
  EXPECT_TRUE(throwsExactly<std::invalid_argument>(
      [&] { testSource(1).withAnnotations(confirmedTempo(std::numeric_limits<double>::infinity())); },
      "Invalid confirmed source tempo or key annotation"));
}

TEST(SampleSource, WithPortablePcmRefusesARenditionOfAnotherFingerprint) {
  const SampleSource source = testSource(1, 100);
  // Same bytes, another decoded fingerprint.
  const SourceIdentity sameBytes(source.identity().sha256(), source.identity().byteLength(),
                                 testFingerprint(100, 2, 0x01));
  // Equal digest and length are not enough: a rendition is tied to the parent's full identity,
  // including how the file was decoded.
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { source.withPortablePcm(testRendition(sameBytes)); },
                                                   "Portable PCM rendition does not match its parent source identity"));
  const SampleSource withPcm = source.withPortablePcm(testRendition(source.identity()));
  EXPECT_EQ(withPcm.portablePcm(), testRendition(source.identity()));
  EXPECT_FALSE(withPcm == source);
}

TEST(SampleSource, EqualityComparesRenditionsAndAnnotationsAcrossDistinctMetadata) {
  const SampleSource source = testSource(1, 100);
  const auto rendition = testRendition(source.identity());
  const SampleSource a = source.withPortablePcm(rendition);
  const SampleSource b = source.withPortablePcm(rendition); // separate metadata object, same content
  // The pointers must differ first; otherwise the equality below could pass by comparing addresses
  // alone.
  EXPECT_NE(a.metadata(), b.metadata());
  EXPECT_TRUE(a == b);
  // A difference inside the metadata must be found: only the path of the PCM file has changed.
  EXPECT_FALSE(a == source.withPortablePcm(rendition.withPcmPath(testPath("/other.srvnpcm"))));
  // The rendition is accepted by source 2, so both have the same file identity, and the ID alone
  // is enough to make them unequal.
  EXPECT_FALSE(a == testSource(2, 100).withPortablePcm(rendition));
  EXPECT_FALSE(source == source.withOriginalPath(testPath("/samples/kick.wav", "kick.wav")));
}

} // namespace
} // namespace sorvane::domain
