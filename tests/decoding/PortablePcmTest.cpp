/*
 * Follows a portable PCM rendition from creation to restoring. createPortablePcm writes a folder
 * with a copy of the original, the samples and, if given, the decoder's provenance, then points
 * the ImportedSample at them; restoring and verifying check the samples file against the rendition
 * record in the sample's source. Fixture supplies an import to create from, while handMade writes
 * a file and a matching record directly. New folders go into the shared imported-audio folder and
 * belong to a lease until it is committed, so the failure tests compare the number of entries
 * there before and after.
 */
#include "decoding/PortablePcm.h"
#include "tests/support/ExpectThrow.h"

#include "decoding/CheckedInput.h"
#include "decoding/SampleSnapshot.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "platform/Random.h"
#include "platform/Sha256.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

namespace sorvane::prototype {
namespace {

namespace fs = std::filesystem;
using sorvane::test::readFile;
using sorvane::test::TempFolder;
using sorvane::test::throwsExactly;
using Bytes = std::vector<std::uint8_t>;

const std::string damage = "The portable PCM rendition is missing, damaged or does not match its saved evidence";
const std::string cancelled = "Portable PCM operation cancelled";
const std::string dimensions = "The portable PCM dimensions exceed the supported audio limits";
const std::string contract = "sorvane.test-decoder-f32";

domain::Sha256Digest digestOf(std::span<const std::uint8_t> bytes) {
  const auto digest = platform::Sha256::of(bytes);
  domain::Sha256Digest out;
  std::copy(digest.begin(), digest.end(), out.begin());
  return out;
}

std::string provenanceJson(const std::string& observed = contract, int schema = 1) {
  return "{\"schema\":" + std::to_string(schema) + ",\"observed_contract\":\"" + observed + "\"}";
}

// Counts direct children. A folder that doesn't exist yet counts as empty, because the first
// creation may be what makes it.
std::size_t entriesIn(const fs::path& folder) {
  std::error_code error;
  if (!fs::exists(folder, error))
    return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

fs::path importedRoot() {
  return fs::path(importedAudioFolder().getFullPathName().toStdString());
}

// An import result as the pipeline hands it over: a file on disk, its bytes'
// identity and the decoded audio's fingerprint.
struct Fixture {
  // temp, original and path must stay declared before sample: its initializer calls makeSample,
  // which writes to all three, and members are initialized in declaration order.
  TempFolder temp;
  Bytes original;
  fs::path path;
  ImportedSample sample{makeSample({0.25f, -0.5f, -0.0f, 0.75f}, 48000, 1)};

  // Replaces original and path as well as returning a sample, so after a second call the fixture's
  // bytes match the newest sample. The result has to be assigned to sample for the two to agree.
  ImportedSample makeSample(std::vector<float> samples, std::uint32_t rate, std::uint16_t channels,
                            const std::string& name = "take.mp3") {
    // The length follows the sample count: the default four samples give 1004 bytes.
    original = Bytes(1000 + samples.size());
    // A plain byte pattern, not MP3 data. The decoded audio is supplied separately, so the
    // original needs no more than a known length and digest.
    for (std::size_t i = 0; i < original.size(); ++i)
      original[i] = static_cast<std::uint8_t>(i * 7 + 3);
    path = temp.write(name, original);
    auto audio = std::make_shared<const engine::DecodedAudio>(rate, channels, std::move(samples));
    domain::AudioFingerprint fingerprint(std::string(fingerprintAlgorithmId), 1, fingerprintDigest(*audio, {}), rate,
                                         channels, audio->frameCount());
    // Ties the digest and length of the original file to the fingerprint of the audio decoded from
    // it.
    domain::SourceIdentity identity(digestOf(original), original.size(), fingerprint);
    domain::SampleSource source(domain::SampleId(platform::randomUuidBytes()), identity,
                                domain::OriginalSamplePath(path.string(), domain::SamplePathSyntax::native, {}), {},
                                {});
    ImportedSample result{source, audio, {}, {}, {}, {}, {}, {}};
    result.name = "take";
    result.file = juce::File(path.string());
    return result;
  }
};

TEST(PortablePcm, CreatesTheFolderWithVerifiedCopyRenditionAndSidecar) {
  Fixture f;
  std::vector<float> samples(48000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = std::sin(static_cast<float>(i) * 0.01f) * 0.5f;
  samples[7] = -0.0f;
  f.sample = f.makeSample(samples, 44100, 1);
  // Kept because creation replaces the sample's source with one that names the copy and the
  // rendition.
  const auto before = f.sample.source;

  createPortablePcm(f.sample, contract, {}, provenanceJson(), f.original);

  const auto rendition = f.sample.source.portablePcm();
  ASSERT_TRUE(rendition);
  const fs::path pcm = f.sample.renditionFile.getFullPathName().toStdString();
  const fs::path folder = pcm.parent_path();
  EXPECT_EQ(folder.parent_path(), importedRoot());
  EXPECT_EQ(folder.filename().string().size(), 32u);
  EXPECT_EQ(folder.filename().string().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(pcm.filename(), "Audio.srvnpcm");

  const Bytes bytes = readFile(pcm);
  // A 32-byte header and 48000 samples of 4 bytes. This is an assertion because the lines below
  // index into the bytes.
  ASSERT_EQ(bytes.size(), 192032u);
  EXPECT_EQ(std::memcmp(bytes.data(), "SRVNPCM\0", 8), 0);
  // Puts the bytes together lowest first, whatever the host's own order: 44100 is 0xAC44 and is
  // stored as 44 AC 00 00.
  auto u32 = [&](std::size_t at) { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24; };
  EXPECT_EQ(u32(8), 1u);
  EXPECT_EQ(u32(12), 44100u);
  EXPECT_EQ(bytes[16] | bytes[17] << 8, 1);
  EXPECT_EQ(bytes[18] | bytes[19] << 8, 0);
  EXPECT_EQ(u32(20), 48000u);
  EXPECT_EQ(u32(24), 0u);
  EXPECT_EQ(u32(28), 0u);
  // Sample i starts at 32 + 4 * i, so sample 7 is at offset 60.
  EXPECT_EQ(u32(32 + 7 * 4), 0u) << "negative zero is stored as +0";
  EXPECT_EQ(u32(32 + 1 * 4), std::bit_cast<std::uint32_t>(samples[1]));

  // The copy of the original replaces the file and the original path.
  const fs::path copy = folder / "Original" / "take.mp3";
  EXPECT_EQ(readFile(copy), f.original);
  EXPECT_EQ(f.sample.file.getFullPathName().toStdString(), copy.string());
  EXPECT_EQ(f.sample.source.originalPath().path(), copy.string());
  EXPECT_EQ(f.sample.source.originalPath().syntax(), domain::SamplePathSyntax::native);
  EXPECT_FALSE(f.sample.source.originalPath().relative());
  // The copy has the same content as the original, so the id and the identity stay while the path
  // changes.
  EXPECT_EQ(f.sample.source.id(), before.id());
  EXPECT_EQ(f.sample.source.identity(), before.identity());

  EXPECT_EQ(rendition->decoderContractId(), contract);
  EXPECT_EQ(rendition->parentIdentity(), before.identity());
  EXPECT_EQ(rendition->pcmIdentity().byteLength(), 192032u);
  // The digest covers the whole rendition file, header included, unlike the fingerprint, which
  // stays that of the imported audio.
  EXPECT_EQ(rendition->pcmIdentity().sha256(), digestOf(bytes));
  EXPECT_EQ(rendition->pcmIdentity().fingerprint(), before.identity().fingerprint());
  EXPECT_EQ(rendition->pcmPath().path(), pcm.string());

  const Bytes sidecar = readFile(pcm.string() + ".decoder.json");
  EXPECT_EQ(std::string(sidecar.begin(), sidecar.end()), provenanceJson());

  // The lease comes back uncommitted; whoever keeps the sample has to commit it, or the folder
  // goes with the last reference.
  ASSERT_TRUE(f.sample.pcmLease);
  EXPECT_FALSE(f.sample.pcmLease->committed.load());
}

TEST(PortablePcm, AnUncommittedLeaseDeletesItsFolderAndACommittedOneKeepsIt) {
  for (const bool commit : {false, true}) {
    Fixture f;
    createPortablePcm(f.sample, contract, {}, {}, {});
    const fs::path folder = f.sample.renditionFile.getParentDirectory().getFullPathName().toStdString();
    EXPECT_FALSE(fs::exists(folder / "Audio.srvnpcm.decoder.json")) << "no provenance, no sidecar";
    // A second reference to the lease, so that dropping the sample's own doesn't yet release it.
    auto holder = f.sample.pcmLease;
    if (commit)
      holder->commit();
    // Replaces the sample with one that has no lease. The folder must survive this, and its fate
    // is decided when holder, the last reference, is reset.
    f.sample = ImportedSample{f.sample.source, {}, {}, {}, {}, {}, {}, {}};
    EXPECT_TRUE(fs::exists(folder));
    holder.reset();
    EXPECT_EQ(fs::exists(folder), commit);
  }
}

TEST(PortablePcm, RestoresTheSamplesBitForBitAndVerifiesWithoutMaterialising) {
  Fixture f;
  auto samples = test::noise(3000, 17, 0.8f, 2);
  samples[10] = -0.0f;
  // The smallest positive float would turn into zero if any step flushed denormals.
  samples[11] = std::numeric_limits<float>::denorm_min();
  f.sample = f.makeSample(samples, 96000, 2);
  createPortablePcm(f.sample, contract, {}, {}, {});
  const auto rendition = *f.sample.source.portablePcm();
  const auto held = engine::AudioProcessingMemory::reservedBytes();

  const auto audio = restorePortablePcmAudio(f.sample.renditionFile, rendition, 1u << 30, {});
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->sampleRate(), 96000u);
  EXPECT_EQ(audio->channelCount(), 2u);
  ASSERT_EQ(audio->samples().size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Both zeros compare equal to 0.0f, so -0 is expected as the all-zero pattern; other samples
    // must keep their exact bits.
    const auto expected = samples[i] == 0.0f ? 0u : std::bit_cast<std::uint32_t>(samples[i]);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(audio->samples()[i]), expected) << i;
  }
  // audio is still alive here, so the reservation covers the work of restoring and not the samples
  // handed back.
  EXPECT_EQ(engine::AudioProcessingMemory::reservedBytes(), held) << "the reservation goes with the call";

  // With false the file is checked but no audio is returned, and a budget of 0 is no obstacle.
  EXPECT_FALSE(restorePortablePcm(f.sample.renditionFile, rendition, false, 0, {}));
  // The length without the 32-byte header: 3000 * 2 * 4 = 24000 bytes. The budget counts these
  // alone, so 23999 fails and 24000 is enough.
  const auto s = rendition.pcmIdentity().byteLength() - 32;
  EXPECT_TRUE(
      throwsExactly<std::length_error>([&] { restorePortablePcmAudio(f.sample.renditionFile, rendition, s - 1, {}); },
                                       "The portable PCM exceeds the available sample memory budget"));
  EXPECT_TRUE(restorePortablePcmAudio(f.sample.renditionFile, rendition, s, {}));
  EXPECT_NO_THROW(verifyPortablePcm(f.sample.renditionFile, rendition, {}));
}

// A rendition file built by hand, with its rendition record made to match
// whatever the samples are, so only the sample checks can refuse it.
struct HandMade {
  Bytes bytes;
  std::optional<domain::PortablePcmRendition> rendition;
};

// Takes raw bit patterns because NaN and -0 must reach the file unchanged. Each call writes to the
// same path in temp, so an earlier file there is replaced and its record no longer fits.
HandMade handMade(const TempFolder& temp, const std::vector<std::uint32_t>& patterns, std::uint16_t channels = 1) {
  const auto frames = patterns.size() / channels;
  // The header is built from the dimensions, so a fingerprint with an empty digest serves until
  // the real one is known.
  domain::AudioFingerprint placeholder(std::string(fingerprintAlgorithmId), 1, {}, 48000, channels, frames);
  HandMade made;
  made.bytes = portablePcmHeader(placeholder, false);
  Bytes samples(patterns.size() * 4);
  std::memcpy(samples.data(), patterns.data(), samples.size());
  made.bytes.insert(made.bytes.end(), samples.begin(), samples.end());
  // The fingerprint's digest is taken over a second form of the header followed by the samples,
  // not over the bytes of the file. Both digests have to be right, or the file would be refused
  // before its samples matter.
  Bytes canonical = portablePcmHeader(placeholder, true);
  canonical.insert(canonical.end(), samples.begin(), samples.end());
  domain::AudioFingerprint fingerprint(std::string(fingerprintAlgorithmId), 1, digestOf(canonical), 48000, channels,
                                       frames);
  const auto path = temp.write("hand/Audio.srvnpcm", made.bytes);
  // The parent is made up, with an arbitrary length of 99 and no file behind it; verifying a
  // rendition doesn't need the original.
  domain::SourceIdentity parent(digestOf(samples), 99, fingerprint);
  made.rendition.emplace(1, "sorvane.pcm-f32le", 1, contract, 1, parent,
                         domain::SourceIdentity(digestOf(made.bytes), made.bytes.size(), fingerprint),
                         domain::OriginalSamplePath(path.string(), domain::SamplePathSyntax::native, {}));
  return made;
}

TEST(PortablePcm, RefusesRenditionsWhoseSamplesOrBytesAreNotWhatWasSaved) {
  TempFolder temp;
  // The patterns are 0.5, 0, -0.5 and 0.25, making a file of 32 + 16 = 48 bytes. It must verify
  // first, or the refusals below would prove nothing.
  const auto good = handMade(temp, {0x3f000000u, 0x00000000u, 0xbf000000u, 0x3e800000u});
  const juce::File file((temp / "hand/Audio.srvnpcm").string());
  ASSERT_NO_THROW(verifyPortablePcm(file, *good.rendition, {}));

  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
  };
  // Offset 40 falls in the third sample (32 + 2 * 4) and offset 12 in the sample rate. Each change
  // goes into a fresh copy of the good bytes while the record stays the same.
  const Case changes[] = {
      {"one byte longer", [](Bytes& b) { b.push_back(0); }},    {"one byte shorter", [](Bytes& b) { b.pop_back(); }},
      {"a flipped sample bit", [](Bytes& b) { b[40] ^= 1; }},   {"a changed header", [](Bytes& b) { b[12] ^= 1; }},
      {"a changed reserved byte", [](Bytes& b) { b[30] = 1; }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    auto bytes = good.bytes;
    c.change(bytes);
    temp.write("hand/Audio.srvnpcm", bytes);
    EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { verifyPortablePcm(file, *good.rendition, {}); }, damage));
  }
  fs::remove(temp / "hand/Audio.srvnpcm");
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { verifyPortablePcm(file, *good.rendition, {}); }, damage));

  // Digests that match cannot make a forbidden sample acceptable.
  for (const std::uint32_t bad : {0x80000000u, 0x7fc00000u, 0x7f800000u, 0xff800000u}) {
    // The four patterns are -0, a quiet NaN and both infinities. handMade writes the file anew
    // with each one after a valid 0.5.
    SCOPED_TRACE(bad);
    const auto made = handMade(temp, {0x3f000000u, bad});
    EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { restorePortablePcmAudio(file, *made.rendition, 1u << 20, {}); },
                                                  damage));
  }
}

TEST(PortablePcm, RefusesDimensionsOutsideTheSupportedLimits) {
  struct Case {
    std::string algorithm;
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint64_t frames;
    bool valid;
  };
  const std::string ours(fingerprintAlgorithmId);
  // Rates from 8000 to 192000 are accepted. The size limit counts samples over all channels, 2^30
  // of them or 4 GiB: 1073741824 mono frames or 536870912 stereo ones, and one frame more is
  // refused. No audio that large is needed, since the function takes just a fingerprint.
  const Case cases[] = {
      {ours, 8000, 1, 1, true},
      {ours, 192000, 2, 1, true},
      {ours, 7999, 1, 1, false},
      {ours, 192001, 1, 1, false},
      {ours, 48000, 3, 1, false},
      {ours, 48000, 1, 1073741824, true},
      {ours, 48000, 1, 1073741825, false},
      {ours, 48000, 2, 536870912, true},
      {ours, 48000, 2, 536870913, false},
      {"sorvane.ieee754-f32le-interleavedX", 48000, 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.algorithm << " " << c.rate << " " << c.channels << " " << c.frames);
    domain::AudioFingerprint fingerprint(c.algorithm, 1, {}, c.rate, c.channels, c.frames);
    if (c.valid)
      EXPECT_EQ(portablePcmSampleBytes(fingerprint), c.frames * c.channels * 4);
    else
      EXPECT_TRUE(throwsExactly<std::length_error>([&] { portablePcmSampleBytes(fingerprint); }, dimensions));
  }
  EXPECT_TRUE(throwsExactly<std::length_error>(
      [&] { portablePcmSampleBytes(domain::AudioFingerprint(ours, 2, {}, 48000, 1, 1)); }, dimensions));
}

TEST(PortablePcm, FailedCreationsLeaveNoFolderAndNoChangedSample) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> prepare;
    std::string json;
    std::string message;
    bool lengthError;
  };
  // The first text is one byte over 65536 and isn't valid JSON either; the length error is
  // expected, so the bound must be checked before the content.
  const Case cases[] = {
      {"provenance too long", {}, std::string(65537, ' '), "Decoder provenance exceeds its storage bound", true},
      {"another decoder's provenance", {}, provenanceJson("sorvane.other-f32"), damage, false},
      {"provenance schema 2", {}, provenanceJson(contract, 2), damage, false},
      {"a source that already has a rendition",
       [](Fixture& f) {
         // Committing keeps the folder when the lease is reset. It is counted before the second
         // attempt, which has to fail without adding another.
         createPortablePcm(f.sample, contract, {}, {}, {});
         f.sample.pcmLease->commit();
         f.sample.pcmLease.reset();
       },
       {},
       damage,
       false},
      {"audio whose frame count differs from its fingerprint",
       [](Fixture& f) {
         f.sample.audio = std::make_shared<const engine::DecodedAudio>(48000, 1, std::vector(5, 0.1f));
       },
       {},
       damage,
       false},
      {"original bytes of the wrong length", [](Fixture& f) { f.original.pop_back(); }, {}, damage, false},
      {"an original that changed on disk",
       [](Fixture& f) {
         // With no bytes in memory, creation has to take the original from disk. The replacement
         // has the same 1004 bytes in length, so the digest is what gives it away.
         f.original.clear();
         f.temp.write("take.mp3", std::string(1004, 'x'));
       },
       {},
       damage,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    // Rows that need no preparation hold an empty function, and calling that would throw.
    if (c.prepare)
      c.prepare(f);
    // Taken after prepare, which may itself add a folder.
    const auto before = entriesIn(importedRoot());
    const auto source = f.sample.source;
    bool lengthError = false;
    EXPECT_EQ(test::failureOf([&] { createPortablePcm(f.sample, contract, {}, c.json, f.original); }, &lengthError),
              c.message);
    EXPECT_EQ(lengthError, c.lengthError);
    EXPECT_EQ(entriesIn(importedRoot()), before);
    // A failed creation must leave the source as it was, so it can't point the sample at files
    // that are then removed.
    EXPECT_EQ(f.sample.source, source);
  }
}

TEST(PortablePcm, CancellingAtAnyCheckpointLeavesNoFolder) {
  // Enough chunks that cancellation lands in the copy, the write and the
  // read-back as the allowance grows.
  Fixture f;
  f.sample = f.makeSample(test::noise(200000, 3, 0.5f, 1), 48000, 1);
  // Each pass lets one more poll succeed, moving the cancellation one checkpoint further, until a
  // creation gets through.
  for (int allowed = 0;; ++allowed) {
    SCOPED_TRACE(allowed);
    // Creation changes its sample, so each pass works on a copy.
    ImportedSample sample = f.sample;
    int calls = 0;
    const std::function<bool()> cancel = [&] { return ++calls > allowed; };
    const auto before = entriesIn(importedRoot());
    const auto failure = test::failureOf([&] { createPortablePcm(sample, contract, cancel, {}, f.original); });
    if (failure.empty()) {
      // allowed now equals the number of polls in a full creation, which shows that there are more
      // than ten checkpoints.
      EXPECT_GT(allowed, 10);
      break;
    }
    // Must be an assertion: with another kind of failure at each pass the loop would never end.
    ASSERT_EQ(failure, cancelled);
    EXPECT_EQ(entriesIn(importedRoot()), before);
  }
}

TEST(PortablePcm, CopiesASidecarOnlyOntoARenditionThatHasNone) {
  Fixture f;
  createPortablePcm(f.sample, contract, {}, provenanceJson(), {});
  const auto rendition = *f.sample.source.portablePcm();
  const juce::File destination((f.temp / "collected/Audio.srvnpcm").string());
  // Just the folder is made. No rendition file is put there, and copying the sidecar must work
  // without one.
  destination.getParentDirectory().createDirectory();

  copyDecoderProvenanceSidecar(f.sample.renditionFile, destination, rendition, {});
  EXPECT_EQ(readFile((f.temp / "collected/Audio.srvnpcm.decoder.json")),
            readFile(f.sample.renditionFile.getFullPathName().toStdString() + ".decoder.json"));
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { copyDecoderProvenanceSidecar(f.sample.renditionFile, destination, rendition, {}); }, damage));

  // No sidecar at the source: nothing to copy.
  const juce::File bare((f.temp / "bare/Audio.srvnpcm").string());
  // destination already has a sidecar, yet this succeeds, so a source without one has to be
  // noticed before the conflict is.
  EXPECT_NO_THROW(copyDecoderProvenanceSidecar(bare, destination, rendition, {}));

  // A sidecar of another decoder or beyond the bound is refused.
  f.temp.write("other/Audio.srvnpcm.decoder.json", provenanceJson("sorvane.other-f32"));
  f.temp.write("long/Audio.srvnpcm.decoder.json", std::string(65537, ' '));
  // A destination without a sidecar, so the refusals below come from the source's content and not
  // from an existing file.
  const juce::File fresh((f.temp / "fresh/Audio.srvnpcm").string());
  fresh.getParentDirectory().createDirectory();
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] {
        copyDecoderProvenanceSidecar(juce::File((f.temp / "other/Audio.srvnpcm").string()), fresh, rendition, {});
      },
      damage));
  EXPECT_TRUE(throwsExactly<std::length_error>(
      [&] { copyDecoderProvenanceSidecar(juce::File((f.temp / "long/Audio.srvnpcm").string()), fresh, rendition, {}); },
      "Decoder provenance exceeds its storage bound"));
  EXPECT_FALSE(fs::exists(f.temp / "fresh/Audio.srvnpcm.decoder.json"));
}

} // namespace
} // namespace sorvane::prototype
