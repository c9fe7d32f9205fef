/*
 * Exercises importing audio files into memory and onto disk: which formats get a portable PCM
 * copy, who owns its folder, which files are refused, and how cancelling and stem retention
 * behave. Most tests write a fixture into a TempFolder, import it and compare samples, identities
 * and folder contents. The load purpose steers the outcome: Preview makes no copy, Prepare ties
 * the copy's folder to an uncommitted lease, and Commit keeps it. Committed folders outlive the
 * objects that made them, so counts under the import root are compared before and after, not with
 * fixed numbers.
 */
#include "decoding/SampleImport.h"
#include "tests/support/ExpectThrow.h"

#include "decoding/PortablePcm.h"
#include "decoding/SampleLoaders.h"
#include "decoding/SamplerStemStorage.h"
#include "decoding/StemSourceRetention.h"
#include "tests/support/CafAiffcWriter.h"
#include "tests/support/FlacFixture.h"
#include "tests/support/Mp3Fixture.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"
#include "tests/support/codecs/CodecFixtures.h"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>

namespace sorvane::prototype {
namespace {

namespace fs = std::filesystem;
using sorvane::test::readFile;
using sorvane::test::TempFolder;
using sorvane::test::throwsExactly;
using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t gib4 = 4294967296ull;
const std::string hexName = "00112233445566778899aabbccddeeff";

// Fixes the decoded-audio budget at 4 GiB and lets a caller narrow only the file-size budget.
// Tests of the decoded budget call importSampleSource themselves.
ImportedSample importFile(const fs::path& path, SampleLoadPurpose purpose,
                          const std::shared_ptr<const engine::DecodedAudio>& expected = {},
                          const std::function<bool()>& cancel = {}, std::uint64_t fileBudget = gib4) {
  return importSampleSource(juce::File(path.string()), gib4, fileBudget, expected, cancel, purpose);
}

// Spreads values over the range from -range to +range by stepping 7919 and wrapping. With 16 bits
// the range is 32767 and the modulus 65535: index 0 gives -32767, and index 9 gives 71271 % 65535
// - 32767 = -27031. The lowest 16-bit value, -32768, does not occur. The product is taken in 64
// bits so that long ramps do not overflow, and bits has to stay below 32 for the shift.
std::vector<std::int32_t> ramp(std::size_t count, int bits) {
  std::vector<std::int32_t> values(count);
  const std::int32_t range = (1 << (bits - 1)) - 1;
  for (std::size_t i = 0; i < count; ++i)
    values[i] = static_cast<std::int32_t>((static_cast<std::int64_t>(i) * 7919) % (2 * range + 1) - range);
  return values;
}

// Takes interleaved values, so the frame count in the common chunk is the value count divided by
// the channels: 4000 values in 2 channels make 2000 frames. The samples are written big-endian,
// uncompressed.
Bytes aiffcFile(const std::vector<std::int32_t>& values, std::uint16_t channels, std::uint32_t rate) {
  const auto body = test::pcmBytes(values, 16, true);
  return test::aiffCFile({test::aiffCVersionChunk(),
                          test::aiffCCommonChunk(channels, static_cast<std::uint32_t>(values.size() / channels), 16,
                                                 test::extended80(rate), "NONE"),
                          test::aiffCSoundChunk(body)});
}

// A missing folder counts as empty, because the import root may not exist until the first import
// creates something there.
std::size_t entriesIn(const fs::path& folder) {
  std::error_code error;
  return fs::exists(folder, error) ? static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {})) : 0;
}

fs::path importedRoot() {
  return importedAudioFolder().getFullPathName().toStdString();
}

// Compares bytes, not float values, so 0.0 and -0.0 count as different and equal NaN patterns
// count as the same. The sizes are compared first, which keeps memcmp inside both spans.
bool sameBits(std::span<const float> a, std::span<const float> b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

struct Rendered {
  const char* what;
  Bytes bytes;
  const char* name;
};

// Both fixtures carry the same short stereo sine at 48 kHz, so the test below can run identical
// checks on two compressed formats. The file names matter, since the import keeps the original
// under its own name.
std::vector<Rendered> compressedFixtures(const TempFolder& temp) {
  const auto signal = test::sine(9600, 48000, 440, 0.4f, 2);
  return {{"Ogg Opus", test::encodeOggOpus(signal, 2), "take.opus"},
          {"MP3", test::encodeMp3(temp.path(), signal, 2, 48000), "take.mp3"}};
}

TEST(SampleImport, CompressedImportsKeepARenditionWhoseLeaseFollowsThePurpose) {
  TempFolder temp;
  for (const auto& fixture : compressedFixtures(temp)) {
    SCOPED_TRACE(fixture.what);
    const auto path = temp.write(fixture.name, fixture.bytes);

    auto prepared = importFile(path, SampleLoadPurpose::Prepare);
    ASSERT_TRUE(prepared.provenance.requiresAuthoritativePcm);
    const auto rendition = prepared.source.portablePcm();
    ASSERT_TRUE(rendition);
    ASSERT_TRUE(prepared.pcmLease);
    // Prepare leaves the lease uncommitted: the folder exists for now, but it goes when the lease
    // does.
    EXPECT_FALSE(prepared.pcmLease->committed.load());
    // Copied out as a plain path, because prepared is overwritten further down and the folder
    // still has to be looked up afterwards.
    const fs::path folder = prepared.pcmLease->folder.getFullPathName().toStdString();
    EXPECT_EQ(folder.parent_path(), importedRoot());
    EXPECT_EQ(readFile(folder / "Original" / fixture.name), fixture.bytes);
    EXPECT_EQ(prepared.file.getFullPathName().toStdString(), (folder / "Original" / fixture.name).string());
    EXPECT_EQ(rendition->decoderContractId(), prepared.provenance.observedContract);
    const auto sidecar = readFile(folder / "Audio.srvnpcm.decoder.json");
    EXPECT_EQ(std::string(sidecar.begin(), sidecar.end()), prepared.provenance.json);

    // Reads the written copy back through its own restore path, which shows that the file on disk,
    // and not just its description, matches the audio held in memory.
    const auto restored = restorePortablePcmAudio(prepared.renditionFile, *rendition, gib4, {});
    EXPECT_TRUE(sameBits(restored->samples(), prepared.audio->samples())) << "the rendition is the decoded audio";

    // The assignment destroys the Prepare result together with its lease. Preview makes no folder
    // of its own, so whatever is still there would be the old one.
    prepared = importFile(path, SampleLoadPurpose::Preview);
    EXPECT_FALSE(fs::exists(folder)) << "dropping the uncommitted lease removes the folder";
    EXPECT_FALSE(prepared.source.portablePcm());
    EXPECT_FALSE(prepared.pcmLease);

    auto committed = importFile(path, SampleLoadPurpose::Commit);
    ASSERT_TRUE(committed.pcmLease);
    EXPECT_TRUE(committed.pcmLease->committed.load());
    const fs::path kept = committed.pcmLease->folder.getFullPathName().toStdString();
    // The same overwrite as above, but the lease being dropped is a committed one, so its folder
    // has to survive.
    committed = importFile(path, SampleLoadPurpose::Restore);
    EXPECT_TRUE(fs::exists(kept / "Audio.srvnpcm"));
    EXPECT_FALSE(committed.source.portablePcm()) << "Restore never writes a rendition";
  }
}

TEST(SampleImport, PlainPcmContainersAndFlacNeverNeedARendition) {
  TempFolder temp;
  const auto values = ramp(4000, 16);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* backend;
    bool rendition;
  };
  // All four files hold the same 4000 values as 2000 stereo frames. Only the AIFF-C file is
  // expected to get a copy, which makes the folder count rise by one for it and stay put for the
  // others. A null backend means the name is not checked.
  const Case cases[] = {
      {"a.wav", test::wavFile(2, 44100, 16, values), "juce.wav", false},
      {"a.aiff", test::aiffFile(2, 44100, 16, values), "juce.aiff", false},
      {"a.flac", test::encodeFlac(values, 2, 16, 44100), "libflac", false},
      {"a.aifc", aiffcFile(values, 2, 44100), nullptr, true},
  };
  // The first case, the WAV, sets the reference, and each later container is compared with it.
  std::optional<domain::AudioFingerprint> fingerprint;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = entriesIn(importedRoot());
    const auto sample = importFile(temp.write(c.name, c.bytes), SampleLoadPurpose::Commit);
    if (c.backend) {
      EXPECT_EQ(sample.provenance.backend, c.backend);
    }
    EXPECT_EQ(sample.source.portablePcm().has_value(), c.rendition);
    EXPECT_EQ(entriesIn(importedRoot()), before + (c.rendition ? 1 : 0));
    EXPECT_EQ(sample.audio->frameCount(), 2000u);
    EXPECT_EQ(sample.name, "a");
    // The same samples in any container give the same fingerprint.
    if (!fingerprint)
      fingerprint = sample.source.identity().fingerprint();
    EXPECT_EQ(sample.source.identity().fingerprint(), *fingerprint);
  }
}

TEST(SampleImport, RefusesWhatIsNotOneReadableFileWithinItsBudgets) {
  TempFolder temp;
  const auto wav = test::wavFile(1, 48000, 16, ramp(1000, 16));
  const auto good = temp.write("good.wav", wav);
  temp.write("empty.wav", Bytes{});
  fs::create_symlink(good, temp / "link.wav");
  fs::create_directory(temp / "folder.wav");
  {
    // The inner block closes the stream, so the valid header is on disk before the file is
    // stretched.
    std::ofstream sparse(temp / "huge.wav", std::ios::binary);
    sparse.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  }
  // Stretches the file to one byte past 4 GiB without writing that much data. Because it starts
  // with a valid WAV, the refusal has to come from the size and not from the contents.
  fs::resize_file(temp / "huge.wav", gib4 + 1);

  const std::string regular = "Choose a regular audio file";
  const std::string fileBudget = "The sample exceeds the available file-size budget (up to 4 GiB)";
  struct Case {
    const char* name;
    std::uint64_t budget;
    std::string message;
    bool lengthError;
  };
  // The link points at a file that imports well, so it is refused for being a link. The huge file
  // is given a budget of 8 GiB and still fails, which shows that 4 GiB caps whatever the caller
  // grants. The last case offers one byte less than the file needs.
  const Case cases[] = {
      {"missing.wav", gib4, regular, false},    {"link.wav", gib4, regular, false},
      {"folder.wav", gib4, regular, false},     {"empty.wav", gib4, "The sample file is empty or unreadable", false},
      {"huge.wav", gib4 * 2, fileBudget, true}, {"good.wav", wav.size() - 1, fileBudget, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool lengthError = false;
    EXPECT_EQ(
        test::failureOf([&] { importFile(temp / c.name, SampleLoadPurpose::Commit, {}, {}, c.budget); }, &lengthError),
        c.message);
    EXPECT_EQ(lengthError, c.lengthError);
  }
  // The file-size budget is inclusive: a file of exactly that many bytes passes.
  EXPECT_NO_THROW(importFile(good, SampleLoadPurpose::Commit, {}, {}, wav.size()));
  // The decoded budget counts audio in memory, not file bytes. 1000 mono frames at 4 bytes per
  // float need 4000 bytes, so 1999 is refused here and exactly 4000 is enough below.
  EXPECT_TRUE(throwsExactly<std::length_error>(
      [&] { importSampleSource(juce::File(good.string()), 1999, gib4, {}, {}, SampleLoadPurpose::Commit); },
      "The sample exceeds the available decoded audio memory budget"));
  EXPECT_NO_THROW(importSampleSource(juce::File(good.string()), 4000, gib4, {}, {}, SampleLoadPurpose::Commit));
  // The disk loader takes no budget from its caller, but it applies the same 4 GiB limit with a
  // message of its own.
  EXPECT_TRUE(throwsExactly<std::length_error>(
      [&] { loadSampleFileToDisk(juce::File((temp / "huge.wav").string()), {}, SampleLoadPurpose::Preview); },
      "Choose a sample file no larger than 4 GiB"));
}

TEST(SampleImport, ExpectedAudioIsReusedForPcmContainersAndRefusedForOthers) {
  TempFolder temp;
  const auto values = ramp(3000, 16);
  const auto wav = temp.write("bounce.wav", test::wavFile(1, 48000, 16, values));
  const auto first = importFile(wav, SampleLoadPurpose::Preview);
  // Passing the audio already held lets the import check the file against it and hand back the
  // same object. The source is a new one all the same: its identity matches while its id differs.
  const auto again = importFile(wav, SampleLoadPurpose::Preview, first.audio);
  EXPECT_EQ(again.audio.get(), first.audio.get()) << "no second copy is held";
  EXPECT_EQ(again.source.identity(), first.source.identity());
  EXPECT_NE(again.source.id(), first.source.id());

  // The FLAC file holds the very same samples, so the refusal depends on the container and not on
  // a mismatch in the audio.
  const auto flac = temp.write("bounce.flac", test::encodeFlac(values, 1, 16, 48000));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { importFile(flac, SampleLoadPurpose::Preview, first.audio); },
                                                   "PCM verification reuse requires WAV or AIFF."));
}

TEST(SampleImport, CancellingStopsTheImportAndLeavesNoRenditionFolder) {
  TempFolder temp;
  const auto path = temp.write("take.opus", test::encodeOggOpus(test::sine(48000, 48000, 220, 0.3f, 2), 2));
  // Sweeps the cancellation point through the whole import. With allowed at 0 the first check
  // cancels, at 1 the second, and so on, until allowed reaches the number of checks and the import
  // finishes.
  for (int allowed = 0;; ++allowed) {
    SCOPED_TRACE(allowed);
    int calls = 0;
    const auto before = entriesIn(importedRoot());
    // The result is discarded inside the lambda. On the last, successful pass that drops the
    // uncommitted lease, so the folder count has to be unchanged then too.
    const auto failure =
        test::failureOf([&] { importFile(path, SampleLoadPurpose::Prepare, {}, [&] { return ++calls > allowed; }); });
    EXPECT_EQ(entriesIn(importedRoot()), before);
    if (failure.empty())
      break;
    // Two messages are accepted, because the check that trips may belong to the decoding or to the
    // writing of the PCM copy.
    ASSERT_TRUE(failure == "Sample loading cancelled." || failure == "Portable PCM operation cancelled") << failure;
    // Bounds the loop, so that an import that keeps reporting failure ends the test instead of
    // hanging it.
    if (allowed > 2000)
      FAIL() << "never finished";
  }
}

TEST(SampleImport, TheDiskLoaderGivesTheSameIdentityAndSamplesAsTheImport) {
  TempFolder temp;
  const auto values = ramp(20000, 24);
  const Rendered fixtures[] = {
      {"WAV", test::wavFile(2, 44100, 24, values), "a.wav"},
      {"FLAC", test::encodeFlac(values, 2, 24, 44100), "a.flac"},
      {"Opus", test::encodeOggOpus(test::noise(12000, 5, 0.3f, 2), 2), "a.opus"},
  };
  for (const auto& fixture : fixtures) {
    SCOPED_TRACE(fixture.what);
    const auto path = temp.write(fixture.name, fixture.bytes);
    const auto imported = importFile(path, SampleLoadPurpose::Preview);
    // Not const, because the result is moved away at the end to end its life early.
    auto streamed = loadSampleFileToDisk(juce::File(path.string()), {}, SampleLoadPurpose::Preview);
    EXPECT_EQ(streamed.source.identity(), imported.source.identity());
    EXPECT_NE(streamed.source.id(), imported.source.id());
    EXPECT_FALSE(streamed.source.portablePcm());
    EXPECT_EQ(streamed.provenance.backend, imported.provenance.backend);
    EXPECT_EQ(streamed.name, "a");
    ASSERT_TRUE(streamed.pcm);
    EXPECT_EQ(streamed.pcm->frames(), imported.audio->frameCount());
    const auto bytes = readFile(streamed.pcm->path());
    // The file is headerless: 4 bytes for each sample of each channel and nothing else. This check
    // also keeps the memcmp below within both buffers.
    ASSERT_EQ(bytes.size(), streamed.pcm->frames() * streamed.pcm->channels() * 4);
    EXPECT_EQ(std::memcmp(bytes.data(), imported.audio->samples().data(), bytes.size()), 0);
    // The path is copied before the move. The inner block then destroys the moved result, and the
    // PCM file has to go with it.
    const auto pcmPath = streamed.pcm->path();
    { auto dropped = std::move(streamed); }
    EXPECT_FALSE(fs::exists(pcmPath));
  }
}

TEST(SampleImport, PreviewAudioStaysInMemoryOnlyWhileItAndItsConversionFit) {
  TempFolder temp;
  const auto path = temp.write("short.wav", test::wavFile(1, 48000, 16, ramp(48000, 16)));
  const juce::File file(path.string());
  // One second of mono floats takes 192000 bytes. Converted to 96 kHz it takes another 384000, so
  // both together need 576000, three times audioBytes. Twice audioBytes would hold the converted
  // copy alone, but not beside the original.
  const std::uint64_t audioBytes = 48000 * 4;
  const auto same = loadSamplePreviewAudio(file, 48000, audioBytes, {});
  ASSERT_TRUE(same) << "at the output rate no conversion room is demanded";
  EXPECT_EQ(same->audio->frameCount(), 48000u);
  EXPECT_FALSE(loadSamplePreviewAudio(file, 96000, audioBytes * 2, {})) << "no room for the converted copy";
  EXPECT_TRUE(loadSamplePreviewAudio(file, 96000, audioBytes * 3, {}));
  EXPECT_FALSE(loadSamplePreviewAudio(file, 48000, audioBytes - 1, {}));

  // The size test comes before any decoding: a file of garbage one byte past
  // 64 MiB is simply left to streaming, one of exactly 64 MiB is decoded.
  const auto floats = (67108864 - 44) / 4;
  const auto exact = temp.write("exact.wav", test::wavFloatFile(1, 48000, std::vector<float>(floats, 0.25f)));
  ASSERT_EQ(fs::file_size(exact), 67108864u);
  const auto preview = loadSamplePreviewAudio(juce::File(exact.string()), 48000, gib4, {});
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->audio->frameCount(), static_cast<std::uint64_t>(floats));
  // Only the size changes, by a single byte, and the budget is still ample, so the empty result
  // comes from the file-size limit.
  fs::resize_file(exact, 67108865);
  EXPECT_FALSE(loadSamplePreviewAudio(juce::File(exact.string()), 48000, gib4, {}));
}

// Builds a managed stem folder as the storage code expects it: a 32-digit hex name under Stem
// Audio, a lease marker, a source file at the top and one stem below.
class StemSourceTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder = temp / "renders/Stem Audio" / hexName;
    fs::create_directories(folder / "stems");
    // Creating the lease writes the marker that makes the folder leasable. The lease itself is a
    // temporary that ends with this statement, so the tests start with the folder free.
    ASSERT_TRUE(
        SamplerStemStorage::openLease(juce::File(folder.string()), SamplerStemStorage::Kind::audio, false, true));
    wav = test::wavFile(1, 48000, 16, ramp(2000, 16));
    temp.write("renders/Stem Audio/" + hexName + "/source.wav", wav);
    temp.write("renders/Stem Audio/" + hexName + "/stems/drums.wav", wav);
  }
  fs::path marker() const { return folder / stemRetentionMarkerName; }

  TempFolder temp;
  fs::path folder;
  Bytes wav;
};

TEST_F(StemSourceTest, ManagedStemSourcesAreMarkedRetainedExceptForPreviews) {
  // Previews come first, while no marker exists yet; after a Restore or Commit their lack of
  // effect could not be seen.
  importFile(folder / "source.wav", SampleLoadPurpose::Preview);
  loadSampleFileToDisk(juce::File((folder / "stems/drums.wav").string()), {}, SampleLoadPurpose::Preview);
  EXPECT_FALSE(fs::exists(marker()));

  loadSampleFileToDisk(juce::File((folder / "stems/drums.wav").string()), {}, SampleLoadPurpose::Restore);
  const auto text = readFile(marker());
  EXPECT_EQ(std::string(text.begin(), text.end()), "Sorvane stem audio retained as a project source v1\n");
  EXPECT_EQ(text.size(), 51u);

  // A second import leaves the marker as it is.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(5);
  // Setting the time back makes a rewrite visible even if it would put the same text in place.
  fs::last_write_time(marker(), old);
  importFile(folder / "source.wav", SampleLoadPurpose::Commit);
  EXPECT_EQ(fs::last_write_time(marker()), old);
}

TEST_F(StemSourceTest, OnlyExactNamesInALeasableFolderAreManaged) {
  temp.write("renders/Stem Audio/" + hexName + "/Source.wav", wav);
  temp.write("renders/Stem Audio/" + hexName + "/stems/Drums.wav", wav);
  temp.write("renders/Stem Audio/" + hexName + "/drums.wav", wav);
  // The first two names differ from managed ones only in case, and the third is a stem name
  // outside the stems folder. Each still imports as an ordinary file, just without a lease or a
  // retention marker.
  for (const char* name : {"Source.wav", "stems/Drums.wav", "drums.wav"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(openStemSourceLease(juce::File((folder / name).string())));
    importFile(folder / name, SampleLoadPurpose::Commit);
    EXPECT_FALSE(fs::exists(marker()));
  }
  const auto upper = temp / "renders/Stem Audio/00112233445566778899AABBCCDDEEFF";
  fs::create_directories(upper);
  temp.write("renders/Stem Audio/00112233445566778899AABBCCDDEEFF/source.wav", wav);
  EXPECT_FALSE(openStemSourceLease(juce::File((upper / "source.wav").string())));
  // The control case: the same call succeeds for the exact name. Its lease is dropped at once,
  // which the exclusive lease below depends on.
  EXPECT_TRUE(openStemSourceLease(juce::File((folder / "source.wav").string())));

  // A managed source whose folder retention holds cannot be imported.
  auto retention =
      SamplerStemStorage::openLease(juce::File(folder.string()), SamplerStemStorage::Kind::audio, true, false);
  ASSERT_TRUE(retention);
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { importFile(folder / "source.wav", SampleLoadPurpose::Commit); },
                                        "Could not retain this managed stem source. Please try importing it again."));
  EXPECT_NO_THROW(importFile(folder / "source.wav", SampleLoadPurpose::Preview)) << "previews take no lease";
}

} // namespace
} // namespace sorvane::prototype
