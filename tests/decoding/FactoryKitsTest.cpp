/*
 * Checks the built-in drum sounds from their raw bytes up to loaded kits. The catalogue is one
 * flat list, 16 sounds to a kit, and each sound carries the SHA-256 that also names its folder on
 * disk. Loading a kit extracts its sounds to that folder, or reuses the files already there, and
 * places them on the first 16 pads. The later tests cover foreign files in the way and recognising
 * a sound by its content. The files go to temporary folders.
 */
#include "decoding/FactoryKits.h"
#include "tests/support/ExpectThrow.h"

#include "decoding/SampleImport.h"
#include "kit/DefaultPadAppearance.h"
#include "kit/JuceFilePath.h"
#include "platform/Sha256.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace sorvane::prototype {
namespace {

using sorvane::domain::fileOf;

namespace fs = std::filesystem;
using sorvane::test::readFile;
using sorvane::test::TempFolder;
using sorvane::test::throwsExactly;
using Bytes = std::vector<std::uint8_t>;
// 4 GiB, far more than any sound here needs, so the limit plays no part in the results.
constexpr std::uint64_t budget = 1ull << 32;

// Maps each regular file to its last write time. Comparing two such maps shows files that were
// added or removed, and also ones rewritten in place if their time changed.
std::map<fs::path, fs::file_time_type> filesUnder(const fs::path& folder) {
  std::map<fs::path, fs::file_time_type> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[entry.path()] = entry.last_write_time();
  return files;
}

// Reads a little-endian number of up to 4 bytes, starting from the highest byte: 80 BB 00 00 gives
// 0xBB80, which is 48000. The caller makes sure that the bytes exist.
std::uint32_t le(std::span<const std::uint8_t> bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = value << 8 | bytes[at + i];
  return value;
}

// A sound's index is kit * 16 + slot, with both counted from 0, while file names number the slots
// from 1: kit 5, slot 15 ends in "16-fx".
TEST(FactoryKits, TheCatalogueHoldsNinetySixCanonicalSoundsWithTheirDigests) {
  const auto& catalogue = sharedFactoryCatalogue();
  // Stops the test on a wrong size, because fixed indexes are read below.
  ASSERT_EQ(catalogue.size(), 96u) << "no retired sounds";
  ASSERT_EQ(factoryKits().size(), 6u);
  EXPECT_EQ(factoryKits()[5].name, "Drum & Bass");
  EXPECT_EQ(factorySoundFileName(1, 0), "boom-bap-01-kick.wav");
  EXPECT_EQ(factorySoundFileName(5, 15), "drum-and-bass-16-fx.wav");
  EXPECT_EQ(catalogue[16 + 0].displayName, "Round Kick");
  EXPECT_EQ(catalogue[16 * 2 + 10].icon, 12) << "Lo-fi's instrument is a guitar";
  EXPECT_EQ(catalogue[16 * 1 + 10].icon, 8);
  EXPECT_EQ(catalogue[16 * 3 + 4].icon, 3);

  std::set<std::string> digests;
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const auto& sound = catalogue[i];
    SCOPED_TRACE(sound.fileName);
    EXPECT_EQ(sound.fileName, factorySoundFileName(i / 16, i % 16));
    const auto bytes = sound.bytes;
    // After the 44-byte header, 3 bytes a frame at 48000 Hz make these bounds 0.12 and 1.45
    // seconds. The lower bound also keeps the header reads below inside the data.
    ASSERT_GE(bytes.size(), 17324u);
    ASSERT_LE(bytes.size(), 208844u);
    EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 8, "WAVEfmt ", 8), 0);
    // The header must be the plain 44-byte form: a 16-byte format chunk, PCM, mono, 48000 Hz, 24
    // bits, then the data chunk directly after it.
    EXPECT_EQ(le(bytes, 16, 4), 16u);
    EXPECT_EQ(le(bytes, 20, 2), 1u);
    EXPECT_EQ(le(bytes, 22, 2), 1u);
    EXPECT_EQ(le(bytes, 24, 4), 48000u);
    EXPECT_EQ(le(bytes, 34, 2), 24u);
    EXPECT_EQ(std::memcmp(bytes.data() + 36, "data", 4), 0);
    EXPECT_EQ(le(bytes, 40, 4), bytes.size() - 44);
    // The RIFF size leaves out its own first 8 bytes, and the data size leaves out the whole
    // header.
    EXPECT_EQ(le(bytes, 4, 4), bytes.size() - 8);
    const auto digest = platform::Sha256::of(bytes);
    domain::Sha256Digest copy;
    std::copy(digest.begin(), digest.end(), copy.begin());
    EXPECT_EQ(sound.sha256Hex, domain::sha256Hex(copy));
    digests.insert(sound.sha256Hex);
    // Every sound peaks at -12 dBFS: loud, with headroom for a chord.
    std::int32_t peak = 0;
    for (std::size_t at = 44; at + 3 <= bytes.size(); at += 3) {
      // Shifting left by 8 moves the 24-bit sign bit to the top, and the signed shift back spreads
      // it: FF FF FF becomes -1 instead of 16777215.
      std::int32_t value = static_cast<std::int32_t>(le(bytes, at, 3) << 8) >> 8;
      peak = std::max(peak, value < 0 ? -value : value);
    }
    // -12 dBFS is 10^(-12/20), about 0.2512 of the largest 24-bit value, or roughly 2107123. The
    // tolerance of 2 leaves room for rounding.
    EXPECT_NEAR(peak, 0.251188643150958 * 8388607.0, 2.0);
  }
  // A set drops duplicates, so two identical sounds would make it smaller than the catalogue.
  EXPECT_EQ(digests.size(), 96u) << "every sound is its own";
}

TEST(FactoryKits, EverySoundImports) {
  TempFolder temp;
  for (const auto& sound : sharedFactoryCatalogue()) {
    SCOPED_TRACE(sound.fileName);
    EXPECT_NO_THROW(loadFactorySound(sound, fileOf(temp / "factory"), budget));
  }
}

TEST(FactoryKits, LoadingAKitFillsBankOneAndReusesExtractedFiles) {
  TempFolder temp;
  const juce::File folder((temp / "factory").string());
  EXPECT_TRUE(
      throwsExactly<std::out_of_range>([&] { loadFactoryKitContent(6, folder, budget); }, "Unknown factory kit."));
  // The kit number is checked before the folder is created.
  EXPECT_FALSE(fs::exists(temp / "factory")) << "nothing is touched for an unknown kit";

  const auto content = loadFactoryKitContent(1, folder, budget);
  const auto& kit = content.state.kit;
  EXPECT_EQ(kit.name(), "Boom Bap");
  EXPECT_FALSE(content.state.controllerBinding);
  EXPECT_EQ(content.state.selectedPad, domain::PadAddress(0, 0));
  const auto& catalogue = sharedFactoryCatalogue();
  for (std::size_t pad = 0; pad < 128; ++pad) {
    SCOPED_TRACE(pad);
    const auto& p = kit.pad(pad);
    if (pad >= 16) {
      EXPECT_TRUE(p.isEmpty());
      EXPECT_FALSE(content.padSamples[pad]);
      EXPECT_EQ(p.playback(), domain::PadPlaybackSettings{});
      continue;
    }
    ASSERT_EQ(p.layers().size(), 1u);
    ASSERT_TRUE(content.padSamples[pad]);
    const auto& sample = *content.padSamples[pad];
    // Kit 1 starts at catalogue index 16, so pad 0 gets sound 16.
    const auto& sound = catalogue[16 + pad];
    EXPECT_EQ(sample.name.toStdString(), sound.displayName);
    EXPECT_EQ(p.layers()[0].sampleId(), sample.source.id());
    EXPECT_EQ(domain::sha256Hex(sample.source.identity().sha256()), sound.sha256Hex);
    EXPECT_EQ(p.appearance(), ui::defaultPadAppearanceForIcon(sound.icon));
    EXPECT_TRUE(p.name().empty());
    // Pad 8 plays one voice, pad 13 up to four and the others eight. In the next check pads 4 and
    // 5 share one choke group, pads 6 and 14 another, and 0 means none.
    EXPECT_EQ(p.playback().voiceLimit(), pad == 8 ? 1 : pad == 13 ? 4 : 8);
    EXPECT_EQ(p.playback().chokeGroup(), (pad == 4 || pad == 5) ? 1 : (pad == 6 || pad == 14) ? 2 : 0);
    EXPECT_EQ(p.playback().mode(), domain::PadPlaybackMode::oneShot);
    // Files lie in a folder named after the digest, so sounds with the same display name in
    // different kits don't collide.
    EXPECT_EQ(sample.file.getFullPathName().toStdString(),
              (temp / "factory" / sound.sha256Hex / (sound.displayName + ".wav")).string());
    EXPECT_FALSE(sample.source.portablePcm());
  }

  const auto before = filesUnder(temp / "factory");
  EXPECT_EQ(before.size(), 16u);
  const auto again = loadFactoryKitContent(1, folder, budget);
  EXPECT_EQ(filesUnder(temp / "factory"), before) << "the second load writes no file";
  // Each load makes a new kit with its own ID, even though the files are reused.
  EXPECT_NE(again.state.kit.id(), kit.id());
}

TEST(FactoryKits, AForeignFileUnderTheSoundsNameIsLeftAlone) {
  TempFolder temp;
  const auto& sound = sharedFactoryCatalogue()[3];
  const std::string foreign = "someone else's";
  // Puts other bytes exactly where the sound would be extracted, so the extraction has to pick
  // another name.
  const auto plain = temp.write("factory/" + sound.sha256Hex + "/" + sound.displayName + ".wav", foreign);
  const auto file = extractFactorySound(sound, fileOf(temp / "factory"));
  EXPECT_EQ(file.getFileName().toStdString(), sound.displayName + " - recovered 1.wav");
  EXPECT_TRUE(fileHasExactBytes(file, sound));
  EXPECT_EQ(readFile(plain), Bytes(foreign.begin(), foreign.end()));
  EXPECT_EQ(extractFactorySound(sound, fileOf(temp / "factory")), file) << "found again, not written again";
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(temp / "factory" / sound.sha256Hex))
    ++entries;
  // The two entries are the foreign file and the recovered one.
  EXPECT_EQ(entries, 2u) << "no staging folder is left";

  // A link to the right bytes is not the sound's file.
  fs::create_symlink(fs::path(file.getFullPathName().toStdString()), temp / "link.wav");
  EXPECT_FALSE(fileHasExactBytes(fileOf(temp / "link.wav"), sound));
}

TEST(FactoryKits, FactoryBytesAreRecognisedForRestoreAndIcons) {
  TempFolder temp;
  const auto& sound = sharedFactoryCatalogue()[16 * 4 + 12];
  // The name and folder have nothing to do with the factory, so only the content can identify the
  // sound.
  const auto copy = temp.write("elsewhere/bell.wav", sound.bytes);
  const auto imported = importSampleSource(fileOf(copy), budget, budget, {}, {}, SampleLoadPurpose::Commit).source;
  EXPECT_EQ(factorySoundIcon(imported), ui::defaultPadAppearanceForIcon(7));

  // The project's sample ID, path and annotations stay; the bytes come from
  // the program's copy once the file is gone.
  fs::remove(copy);
  const auto restored = restoreFactorySource(imported, budget, fileOf(temp / "factory"));
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->source.id(), imported.id());
  EXPECT_EQ(restored->source.originalPath(), imported.originalPath());
  EXPECT_EQ(restored->source.identity(), imported.identity());
  EXPECT_TRUE(fileHasExactBytes(restored->file, sound));

  Bytes changed(sound.bytes.begin(), sound.bytes.end());
  // Flips one bit beyond the header: the file is still a valid WAV of the same length and imports
  // normally, but its digest no longer matches a factory sound, so it gets neither an icon nor a
  // restore.
  changed[1000] ^= 1;
  const auto other =
      importSampleSource(fileOf(temp.write("other.wav", changed)), budget, budget, {}, {}, SampleLoadPurpose::Commit)
          .source;
  EXPECT_FALSE(factorySoundIcon(other));
  EXPECT_FALSE(restoreFactorySource(other, budget, fileOf(temp / "factory")));
}

} // namespace
} // namespace sorvane::prototype
