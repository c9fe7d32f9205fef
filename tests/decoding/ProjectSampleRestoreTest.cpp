/*
 * Checks how saved samples are turned back into audio when a project opens. The tests import
 * sounds, build a kit, then move, change or delete files before they restore, so that each way to
 * find a sample is tried: beside the project, through the rendition, in an extra list or among the
 * factory sounds. Bytes that differ from the saved identity must be refused with the exact
 * message. The last tests cover refreshed evidence, which may shorten a sound under existing
 * edits, and the shortening of long texts.
 */
#include "decoding/ProjectSampleRestore.h"
#include "tests/support/ExpectThrow.h"

#include "decoding/FactoryKits.h"
#include "decoding/PortablePcm.h"
#include "decoding/SampleImport.h"
#include "kit/JuceFilePath.h"
#include "tests/support/KitBuilders.h"
#include "tests/support/Mp3Fixture.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace sorvane::prototype {
namespace {

using sorvane::domain::fileOf;

namespace fs = std::filesystem;
using sorvane::test::TempFolder;
using sorvane::test::throwsExactly;
constexpr std::uint64_t budget = 1ull << 32;
const std::string cancelled = "Project audio operation cancelled";

std::vector<std::int32_t> ramp(std::size_t count) {
  std::vector<std::int32_t> values(count);
  for (std::size_t i = 0; i < count; ++i)
    values[i] = static_cast<std::int32_t>((i * 7919) % 60000) - 30000;
  return values;
}

// Keeps the recorded absolute path and, if one is given, adds a second path counted from the
// project folder. Without it the absolute path is the only recorded place of the file.
domain::SampleSource importedSource(const fs::path& file, std::optional<std::string> relative,
                                    SampleLoadPurpose purpose = SampleLoadPurpose::Commit) {
  auto sample = importSampleSource(fileOf(file), budget, budget, {}, {}, purpose);
  std::optional<domain::RelativeSamplePath> rel;
  if (relative)
    rel.emplace(domain::RelativeSampleBase::projectFolder, *relative);
  return sample.source.withOriginalPath(
      domain::OriginalSamplePath(sample.source.originalPath().path(), domain::SamplePathSyntax::native, rel));
}

// The list may name one source for several pads. The first use imports the source with its layer,
// and later uses add only a layer that refers to it, so the kit holds the source once.
domain::Kit kitWith(const std::vector<std::pair<std::size_t, domain::SampleSource>>& pads) {
  domain::Kit kit(test::testId<domain::KitId>(1), "Restore", test::testPadIds());
  std::uint32_t layer = 1;
  for (const auto& [pad, source] : pads) {
    domain::Layer l(test::testId<domain::LayerId>(layer++), source.id(), {});
    if (kit.findSource(source.id()) == kit.sources().end())
      kit.importLayer(pad, std::move(l), source);
    else
      kit.addLayer(pad, std::move(l));
  }
  return kit;
}

TEST(ProjectSampleRestore, AMovedProjectFindsItsSamplesBesideItAndThroughRenditions) {
  TempFolder temp;
  const auto wav = temp.write("Project/samples/kick.wav", test::wavFile(2, 44100, 16, ramp(8000)));
  const auto mp3 = temp.write("Project/samples/loop.mp3",
                              test::encodeMp3(temp.path(), test::sine(9600, 48000, 330, 0.4f, 2), 2, 48000));
  const auto kick = importedSource(wav, "samples/kick.wav");
  const auto loop = importedSource(mp3, "samples/loop.mp3");
  ASSERT_TRUE(loop.portablePcm()) << "the MP3 is kept as its rendition";
  // Two pads share the kick, which lets the checks below tell work per sample from work per pad.
  auto kit = kitWith({{0, kick}, {3, kick}, {7, loop}});
  kit.setPadName(3, "Second Kick");

  // From here on the absolute path of the kick is stale, and only the one relative to the project
  // file leads to it.
  fs::rename(temp / "Project", temp / "Moved");
  const auto project = fileOf(temp / "Moved/Song.sorvane");
  const auto results = restoreProjectSamples(kit, project, budget, {});
  for (std::size_t pad = 0; pad < 128; ++pad)
    EXPECT_EQ(results[pad].has_value(), pad == 0 || pad == 3 || pad == 7) << pad;
  EXPECT_EQ(results[0]->file, fileOf(temp / "Moved/samples/kick.wav"));
  // Compares addresses, not content: both pads must hold the same decoded audio.
  EXPECT_EQ(results[0]->audio.get(), results[3]->audio.get()) << "one decode per sample";
  // A pad without a name of its own shows the stem of the file; a name that was set wins.
  EXPECT_EQ(results[0]->name, "kick");
  EXPECT_EQ(results[3]->name, "Second Kick");
  EXPECT_EQ(results[0]->source.id(), kick.id());
  EXPECT_EQ(results[0]->source.originalPath(), kick.originalPath()) << "the saved location is kept";

  const auto& restoredLoop = *results[7];
  EXPECT_EQ(restoredLoop.renditionFile.getFullPathName().toStdString(), loop.portablePcm()->pcmPath().path());
  EXPECT_EQ(restoredLoop.source, loop);
  // Decodes the original anew, to show that the stored rendition gives the same audio bit for bit.
  // The comparison counts 4 bytes per sample, and the sizes are asserted first because memcmp
  // would otherwise read past the shorter buffer.
  const auto fresh =
      importSampleSource(fileOf(loop.originalPath().path()), budget, budget, {}, {}, SampleLoadPurpose::Preview);
  ASSERT_EQ(restoredLoop.audio->samples().size(), fresh.audio->samples().size());
  EXPECT_EQ(std::memcmp(restoredLoop.audio->samples().data(), fresh.audio->samples().data(),
                        fresh.audio->samples().size() * 4),
            0);
  EXPECT_FALSE(applyRestoredSources(kit, results)) << "nothing changed";

  // The budget is charged once per sample.
  const std::uint64_t exact = 4 * (results[0]->audio->samples().size() + restoredLoop.audio->samples().size());
  EXPECT_NO_THROW(restoreProjectSamples(kit, project, exact, {}));
  // One byte less: whichever sample comes second no longer fits; the
  // refusal is a length error (its text is the last place's reason).
  bool lengthError = false;
  // The helper returns the message and sets the flag when the exception was a length error, so the
  // test can check the type without fixing the text.
  EXPECT_FALSE(test::failureOf([&] { restoreProjectSamples(kit, project, exact - 1, {}); }, &lengthError).empty());
  EXPECT_TRUE(lengthError);
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { restoreProjectSamples(kit, project, budget, [] { return true; }); }, cancelled));
}

TEST(ProjectSampleRestore, ChangedOrMissingBytesAreNeverUsed) {
  TempFolder temp;
  const auto wav = temp.write("kick.wav", test::wavFile(1, 48000, 16, ramp(3000)));
  const auto kick = importedSource(wav, std::nullopt);
  // One sample more than was imported, so the length alone shows the change.
  temp.write("kick.wav", test::wavFile(1, 48000, 16, ramp(3001)));
  const auto kit = kitWith({{5, kick}});
  const std::string message = "Could not restore sample at " + wav.string() + " (" + kick.id().toString() +
                              "): The sample file does not match the saved source bytes";
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { restoreProjectSamples(kit, juce::File(), budget, {}); }, message));
  // Other bytes of the same length fail their digest.
  auto values = ramp(3000);
  // One step in one of 3000 samples, from 28500 to 28501. The length stays the same, so only the
  // digest can notice it.
  values[1500] += 1;
  temp.write("kick.wav", test::wavFile(1, 48000, 16, values));
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { restoreProjectSamples(kit, juce::File(), budget, {}); }, message));
  // A 3 GiB file in its place is refused by its length, before anything reads
  // it (which would call it damaged).
  fs::resize_file(wav, 3ull << 30);
  // Must be the same message as for a wrong digest. A message about damage would show that the
  // decoder had been given the file before its length was compared.
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { restoreProjectSamples(kit, juce::File(), budget, {}); }, message));
  fs::remove(wav);
  // A file that is gone gets its own reason, so the user can tell it from one that was changed.
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { restoreProjectSample(kick, juce::File(), budget, {}); },
                                        "Could not restore sample at " + wav.string() + " (" + kick.id().toString() +
                                            "): The recorded sample location is missing or is not a regular file"));

  // The same bytes as a factory sound come back from the program's copy.
  const auto& sound = sharedFactoryCatalogue()[7];
  // Puts the factory sound in an ordinary file under another name, and the file is deleted after
  // the import. Only its bytes can lead back to the program's own copy.
  const auto factoryFile = temp.write("shaker.wav", sound.bytes);
  const auto shaker = importedSource(factoryFile, std::nullopt);
  fs::remove(factoryFile);
  const auto restored = restoreProjectSample(shaker, juce::File(), budget, {});
  EXPECT_EQ(restored.source.id(), shaker.id());
  // The audio comes from another file, but the source keeps the location that was saved, so
  // restoring does not rewrite the project.
  EXPECT_EQ(restored.source.originalPath(), shaker.originalPath());
  EXPECT_TRUE(fileHasExactBytes(restored.file, sound));
}

TEST(ProjectSampleRestore, ARenditionSourceNeedsItsOriginalAndAnIntactRendition) {
  TempFolder temp;
  // An MP3 in spite of the variable's name, chosen because importing one for Commit stores a
  // rendition.
  const auto opus =
      temp.write("take.mp3", test::encodeMp3(temp.path(), test::sine(4800, 48000, 500, 0.3f, 1), 1, 48000));
  const auto source = importedSource(opus, std::nullopt);
  const auto rendition = *source.portablePcm();
  const fs::path original = source.originalPath().path();
  const fs::path pcm = rendition.pcmPath().path();

  // With nothing moved the pair is simply the two recorded paths, the original first and the
  // rendition second.
  EXPECT_EQ(locateRenditionPair(source, juce::File(), {}, {}), std::make_pair(fileOf(original), fileOf(pcm)));
  // The rendition is still intact here, yet it may not be used without the original.
  fs::rename(original, temp / "away.mp3");
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { restoreProjectSample(source, juce::File(), budget, {}); },
      "The portable sample requires its unchanged original file. Locate the original and its PCM rendition."));
  // An extra file the user points at can stand in for the original.
  EXPECT_EQ(locateVerifiedOriginal(source, juce::File(), {fileOf(temp / "missing.mp3"), fileOf(temp / "away.mp3")}, {}),
            fileOf(temp / "away.mp3"));
  // Puts the original back, so the failures that follow can come only from the rendition.
  fs::rename(temp / "away.mp3", original);

  auto bytes = test::readFile(pcm);
  // A single flipped bit is enough, and the size does not change. The damaged copy is written
  // under another name and then renamed over the rendition, so the recorded path still leads to a
  // file.
  bytes[40] ^= 1;
  fs::permissions(pcm, fs::perms::owner_all);
  temp.write("damaged.srvnpcm", bytes);
  fs::rename(temp / "damaged.srvnpcm", pcm);
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { restoreProjectSample(source, juce::File(), budget, {}); },
      "The saved portable PCM rendition is missing or changed. Locate both the original and its PCM rendition."));
  // Locating the pair fails as well, with wording of its own, so the two messages have to be kept
  // apart.
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { locateRenditionPair(source, juce::File(), {}, {}); },
      "The saved portable PCM rendition is missing or changed. Locate the original and its PCM rendition; "
      "re-decoding cannot repair this identity."));
}

TEST(ProjectSampleRestore, EvidenceRefreshKeepsTheBytesAndClampsEditsToAShorterSound) {
  auto kit = kitWith({{0, test::testSource(1, 1000)}});
  domain::SampleEditSettings edit;
  edit.trimStart = 200;
  edit.trimEnd = 950;
  // The kept part runs from 200 to 950 and is 750 frames long, so this fade fits until the sound
  // gets shorter.
  edit.fadeOut = 700;
  kit.setLayerEdit(kit.pad(0).layers()[0].id(), edit);
  const auto before = kit;

  const auto old = kit.source(test::testId<domain::SampleId>(1));
  // Has the digest and byte length of the old identity and differs only in the fingerprint of the
  // decoded audio, now 900 frames. This is the case of the same file decoded to another length.
  const domain::SourceIdentity shorter(old.identity().sha256(), old.identity().byteLength(),
                                       test::testFingerprint(900, 2, 0xbb));
  const domain::SampleSource refreshed(old.id(), shorter, test::testPath("/elsewhere/kick.wav"), std::nullopt, {});
  kit.refreshSourceEvidence(refreshed);
  EXPECT_EQ(kit.source(old.id()).identity(), shorter);
  EXPECT_EQ(kit.source(old.id()).originalPath().path(), "/elsewhere/kick.wav");
  const auto& clamped = kit.pad(0).layers()[0].edit();
  EXPECT_EQ(clamped.trimStart, 200u);
  // The end moves from 950 to the new length of 900, while the start at 200 still fits. The kept
  // part is now 700 frames, and the fade of 700 is cut to 699, one less than that part.
  EXPECT_EQ(clamped.trimEnd, 900u);
  EXPECT_EQ(clamped.fadeOut, 699u);
  EXPECT_TRUE(kitSourcesDiffer(before, kit));
  EXPECT_FALSE(kitSourcesDiffer(kit, kit));

  // This identity stands for other source bytes. The matching id does not help: a refresh may
  // replace the evidence about a file, but not the file.
  const domain::SampleSource other(old.id(), test::testIdentity(900, 0x22), test::testPath(), std::nullopt, {});
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { kit.refreshSourceEvidence(other); },
                                                   "Refreshed sample evidence must retain the original source bytes"));

  // An empty kit restores to nothing without touching the disk.
  const auto empty = restoreProjectSamples(kitWith({}), juce::File("/nowhere/project.sorvane"), 0, {});
  // The project folder does not exist and the budget is 0, so a kit without samples must need
  // neither.
  for (const auto& result : empty)
    EXPECT_FALSE(result);
}

TEST(ProjectSampleRestore, LongTextsAreShortenedInTheMiddle) {
  std::string path(600, 'a');
  // Letters in a running cycle, so that a cut one place too early or too late gives a different
  // text.
  for (std::size_t i = 0; i < path.size(); ++i)
    path[i] = static_cast<char>('a' + i % 26);
  const auto shown = elideMiddle(path, 200);
  // The dots take 3 of the 200 places. Of the remaining 197 the front gets 98 and the end 99.
  EXPECT_EQ(shown, path.substr(0, 98) + "..." + path.substr(600 - 99));
  EXPECT_EQ(elideMiddle("short", 200), "short");
  // Eight characters in 16 bytes. A limit of 7 leaves four beside the dots, two on either side;
  // counting bytes could split a character in half.
  const std::string wide = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"; // eight é
  EXPECT_EQ(elideMiddle(wide, 7), "\xc3\xa9\xc3\xa9...\xc3\xa9\xc3\xa9") << "counted in code points";
}

} // namespace
} // namespace sorvane::prototype
