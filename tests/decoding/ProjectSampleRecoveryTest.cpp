/*
 * Checks how a project whose sound files were moved or renamed finds them again among files the
 * user chooses. Each test imports sounds, builds a project state with one source per pad and then
 * renames or removes files before it asks for recovery. Matching goes by content and never by
 * name, and the result is a new state with new paths. The limit on chosen files and the pair that
 * a rendition sample needs are covered too.
 */
#include "decoding/ProjectSampleRecovery.h"
#include "tests/support/ExpectThrow.h"

#include "decoding/SampleImport.h"
#include "kit/JuceFilePath.h"
#include "tests/support/KitBuilders.h"
#include "tests/support/Mp3Fixture.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sorvane::prototype {
namespace {

using sorvane::domain::fileOf;

namespace fs = std::filesystem;
using sorvane::test::TempFolder;
using sorvane::test::throwsExactly;
constexpr std::uint64_t budget = 1ull << 32;

// Wraps at 60000 to stay within 16 bits. With step 7919 the value at index 8 is 63352, which wraps
// to 3352 and becomes -26648.
std::vector<std::int32_t> ramp(std::size_t count, int step) {
  std::vector<std::int32_t> values(count);
  for (std::size_t i = 0; i < count; ++i)
    values[i] = static_cast<std::int32_t>((i * step) % 60000) - 30000;
  return values;
}

domain::SampleSource importedSource(const fs::path& file, SampleLoadPurpose purpose = SampleLoadPurpose::Commit) {
  return importSampleSource(fileOf(file), budget, budget, {}, {}, purpose).source;
}

state::ProjectState projectWith(const std::vector<domain::SampleSource>& sources) {
  domain::Kit kit(test::testId<domain::KitId>(1), "Recover", test::testPadIds());
  std::uint32_t seed = 1;
  std::size_t pad = 0;
  for (const auto& source : sources)
    kit.importLayer(pad++, domain::Layer(test::testId<domain::LayerId>(seed++), source.id(), {}), source);
  return state::ProjectState{std::move(kit), std::nullopt, engine::RendererIdentity::current(), {0, 0}};
}

// Goes through the sample id of the pad's first layer and not through the order of the sources, so
// the pad must have a layer. The reference points into the given state, which has to outlive it.
const domain::SampleSource& sourceAt(const state::ProjectState& state, std::size_t pad) {
  const auto id = state.kit.pad(pad).layers()[0].sampleId();
  return *state.kit.findSource(id);
}

TEST(ProjectSampleRecovery, RelinksRenamedFilesByTheirBytesAlone) {
  TempFolder temp;
  const auto kickBytes = test::wavFile(1, 48000, 16, ramp(3000, 7919));
  const auto snare = temp.write("snare.wav", test::wavFile(1, 48000, 16, ramp(2000, 31)));
  const auto kick = temp.write("kick.wav", kickBytes);
  const auto twin = temp.write("kick copy.wav", kickBytes);
  const auto project = projectWith({importedSource(kick), importedSource(snare), importedSource(twin)});

  // As many frames in the same format as the kick, hence the same file size; only the content
  // tells them apart.
  const auto sameSizeOther = temp.write("decoy.wav", test::wavFile(1, 48000, 16, ramp(3000, 13)));
  fs::rename(kick, temp / "renamed.wav");
  fs::remove(twin);
  // The missing file and the decoy come before the right one, so the search has to go on after a
  // choice that cannot be used.
  const std::vector<juce::File> chosen{fileOf(temp / "missing.wav"), fileOf(sameSizeOther),
                                       fileOf(temp / "renamed.wav")};
  const auto recovered = recoverProjectSamples(project, juce::File(), chosen, budget, {});

  EXPECT_EQ(sourceAt(recovered, 0).originalPath().path(), (temp / "renamed.wav").string());
  EXPECT_EQ(sourceAt(recovered, 2).originalPath().path(), (temp / "renamed.wav").string())
      << "one file serves both samples with its bytes";
  EXPECT_EQ(sourceAt(recovered, 1).originalPath().path(), snare.string()) << "a sample in place stays there";
  EXPECT_FALSE(sourceAt(recovered, 1).originalPath().relative());
  // Only the path changes. The id stays, so the layers that refer to the sample still find it.
  EXPECT_EQ(sourceAt(recovered, 0).id(), sourceAt(project, 0).id());
  EXPECT_EQ(sourceAt(project, 0).originalPath().path(), kick.string()) << "the given state is never changed";

  // The same size with other bytes is no match.
  const std::vector<juce::File> decoyOnly{fileOf(sameSizeOther)};
  // Now the third choice is gone as well. The kick and its twin both fail, which makes the 2 in
  // the message, while the snare is still in its place. The message names the first of the two.
  fs::rename(temp / "renamed.wav", temp / "gone.wav");
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { recoverProjectSamples(project, juce::File(), decoyOnly, budget, {}); },
      "Could not recover 2 retained sound file(s). No matching source bytes and decoded audio were found for " +
          sourceAt(project, 0).id().toString() + ". Choose the exact original files."));
  // A cancel must be reported as such, although the chosen files could not have repaired the
  // project either.
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { recoverProjectSamples(project, juce::File(), chosen, budget, [] { return true; }); },
      "Project audio operation cancelled"));
}

TEST(ProjectSampleRecovery, RefusesMoreThan256FilesBeforeReadingAny) {
  TempFolder temp;
  const auto project = projectWith({importedSource(temp.write("a.wav", test::wavFile(1, 48000, 16, ramp(100, 3))))});
  // The same path 256 times: entries are counted, not distinct files. None of them exists, but the
  // project's own sample is still in place, so recovery has nothing to look for and succeeds.
  std::vector<juce::File> chosen(256, fileOf(temp / "nothing-here.wav"));
  EXPECT_NO_THROW(recoverProjectSamples(project, juce::File(), chosen, budget, {}));
  chosen.push_back(fileOf(temp / "nothing-here.wav"));
  // One entry more is refused for the count alone, with a length error where failed matches give a
  // runtime error.
  EXPECT_TRUE(throwsExactly<std::length_error>(
      [&] { recoverProjectSamples(project, juce::File(), chosen, budget, {}); },
      "Choose no more than 256 files (originals and PCM renditions) for one recovery attempt"));
}

TEST(ProjectSampleRecovery, ARenditionSampleNeedsBothItsOriginalAndItsRendition) {
  TempFolder temp;
  const auto mp3 =
      temp.write("take.mp3", test::encodeMp3(temp.path(), test::sine(4800, 48000, 500, 0.3f, 1), 1, 48000));
  const auto source = importedSource(mp3);
  ASSERT_TRUE(source.portablePcm());
  const auto project = projectWith({source});
  // Both paths are taken from the source, since they need not be the file that was imported.
  // Renaming both leaves neither recorded location valid.
  const fs::path original = source.originalPath().path();
  const fs::path pcm = source.portablePcm()->pcmPath().path();
  fs::rename(original, temp / "moved original.mp3");
  fs::rename(pcm, temp / "moved.srvnpcm");

  const std::string pairMessage = "The saved portable PCM rendition is missing or changed. Locate the original and "
                                  "its PCM rendition; re-decoding cannot repair this identity.";
  // The original has the right bytes, but decoding it again may not replace the saved rendition,
  // so it is not enough by itself.
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { recoverProjectSamples(project, juce::File(), {fileOf(temp / "moved original.mp3")}, budget, {}); },
      pairMessage));
  // The rendition is given first and the original second, so the two must be told apart by content
  // and not by their order.
  const auto recovered = recoverProjectSamples(
      project, juce::File(), {fileOf(temp / "moved.srvnpcm"), fileOf(temp / "moved original.mp3")}, budget, {});
  EXPECT_EQ(sourceAt(recovered, 0).originalPath().path(), (temp / "moved original.mp3").string());
  EXPECT_EQ(sourceAt(recovered, 0).portablePcm()->pcmPath().path(), (temp / "moved.srvnpcm").string());

  // Without its rendition a sound whose decoder needs one is never matched.
  const auto plain =
      projectWith({importedSource(mp3.parent_path() / "moved original.mp3", SampleLoadPurpose::Preview)});
  // The source was imported for Preview and has no rendition. The rename makes its recorded path
  // invalid, and even the file with its exact bytes is then no match.
  fs::rename(temp / "moved original.mp3", temp / "again.mp3");
  EXPECT_THROW(recoverProjectSamples(plain, juce::File(), {fileOf(temp / "again.mp3")}, budget, {}),
               std::runtime_error);
}

} // namespace
} // namespace sorvane::prototype
