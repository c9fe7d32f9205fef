/*
 * Checks that a project can be collected into a new folder with its own copies of the sounds, and
 * that the folder then opens without the original files. The tests write small WAV and MP3 files,
 * import them as sources and place each on its own pad of a kit. One test moves the result and
 * restores it, one makes the job fail, be cancelled or lose a race, and one covers the naming
 * rules that the copies follow.
 */
#include "decoding/ProjectCollection.h"
#include "tests/support/ExpectThrow.h"

#include "decoding/ProjectSampleRestore.h"
#include "decoding/SampleImport.h"
#include "kit/JuceFilePath.h"
#include "kit/ProjectFile.h"
#include "tests/support/KitBuilders.h"
#include "tests/support/Mp3Fixture.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace sorvane::prototype {
namespace {

using sorvane::domain::fileOf;

namespace fs = std::filesystem;
using sorvane::test::TempFolder;
using sorvane::test::throwsExactly;
constexpr std::uint64_t budget = 1ull << 32;

// The values stay between -30000 and 29999 and so fit 16 bits. The same count with another step
// gives a file of equal length with other content: step 7 starts -30000, -29993 and step 11 starts
// -30000, -29989.
std::vector<std::int32_t> ramp(std::size_t count, int step) {
  std::vector<std::int32_t> values(count);
  for (std::size_t i = 0; i < count; ++i)
    values[i] = static_cast<std::int32_t>((i * step) % 60000) - 30000;
  return values;
}

// Importing for Commit gives the MP3 a stored PCM rendition, which the first test relies on.
domain::SampleSource importedSource(const fs::path& file) {
  return importSampleSource(fileOf(file), budget, budget, {}, {}, SampleLoadPurpose::Commit).source;
}

// Source n of the list lands on pad n, so the tests can use one index for the list, the kit's
// sources and the restored results.
state::ProjectState projectWith(const std::vector<domain::SampleSource>& sources) {
  domain::Kit kit(test::testId<domain::KitId>(1), "Collect", test::testPadIds());
  std::uint32_t seed = 1;
  std::size_t pad = 0;
  for (const auto& source : sources)
    kit.importLayer(pad++, domain::Layer(test::testId<domain::LayerId>(seed++), source.id(), {}), source);
  return state::ProjectState{std::move(kit), std::nullopt, engine::RendererIdentity::current(), {0, 0}};
}

// A set, because a directory is listed in no particular order.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Three different sounds share a name apart from case, a fourth file repeats the bytes of the
// first, and the MP3 brings a rendition along. Together they cover numbering, sharing and the
// second folder.
TEST(ProjectCollection, TheCollectedFolderReopensElsewhereWithItsOwnCopies) {
  TempFolder temp;
  const auto a = temp.write("a/Kick.wav", test::wavFile(1, 48000, 16, ramp(2000, 7)));
  const auto b = temp.write("b/Kick.wav", test::wavFile(1, 48000, 16, ramp(2000, 11)));
  const auto c = temp.write("c/kick.WAV", test::wavFile(1, 48000, 16, ramp(2000, 13)));
  const auto same = temp.write("c/same bytes.wav", test::readFile(a));
  const auto mp3 =
      temp.write("d/Loop.mp3", test::encodeMp3(temp.path(), test::sine(4800, 48000, 400, 0.3f, 1), 1, 48000));
  const auto project =
      projectWith({importedSource(a), importedSource(b), importedSource(c), importedSource(same), importedSource(mp3)});
  // Without a rendition here the checks on the Renditions folder would have nothing to find, so
  // the test stops at once.
  ASSERT_TRUE(project.kit.sources()[4].portablePcm());

  const auto collected = collectProject(fileOf(temp / "Collected"), project, juce::File(), {});
  EXPECT_EQ(collected, fileOf(temp / "Collected/Project.sorvane"));
  EXPECT_EQ(namesIn(temp / "Collected"), (std::set<std::string>{"Project.sorvane", "Samples", "Renditions"}));
  // Five samples give four files. The third keeps its lower-case spelling but still counts as a
  // clash, and its ending becomes .wav although the original had .WAV.
  EXPECT_EQ(namesIn(temp / "Collected/Samples"),
            (std::set<std::string>{"Kick.wav", "Kick (2).wav", "kick (3).wav", "Loop.mp3"}))
      << "one file for the same bytes, clashing names numbered";
  EXPECT_EQ(namesIn(temp / "Collected/Renditions"),
            (std::set<std::string>{"Loop.sorvane-pcm", "Loop.sorvane-pcm.decoder.json"}));
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  for (const auto& entry : fs::directory_iterator(temp.path()))
    EXPECT_NE(entry.path().filename().string().rfind(".sorvane-collect-", 0), 0u) << "no temporary folder is left";
  EXPECT_EQ(project.kit.sources()[0].originalPath().path(), a.string()) << "the project given in is unchanged";

  // Moved elsewhere without the original files, the collected project opens.
  fs::create_directories(temp / "elsewhere");
  fs::rename(temp / "Collected", temp / "elsewhere/Moved");
  for (const char* folder : {"a", "b", "c", "d"})
    fs::remove_all(temp / folder);
  // Takes away the recorded original of the MP3 with the folder two levels above it, so that it
  // cannot serve the reopened project. Were that path still d/Loop.mp3, this would be the temp
  // folder itself with the moved project inside, so the recorded path has to lie elsewhere.
  fs::remove_all(fs::path(project.kit.sources()[4].originalPath().path()).parent_path().parent_path());
  const auto moved = fileOf(temp / "elsewhere/Moved/Project.sorvane");
  const auto reopened = state::loadProjectFile(moved);
  const auto results = restoreProjectSamples(reopened.kit, moved, budget, {});
  for (std::size_t pad = 0; pad < 5; ++pad) {
    ASSERT_TRUE(results[pad]) << pad;
    // The restored file must lie under the moved folder; a path that only happened to open from
    // somewhere else would not do.
    EXPECT_EQ(results[pad]->file.getFullPathName().toStdString().rfind((temp / "elsewhere/Moved").string(), 0), 0u);
  }
  EXPECT_EQ(results[0]->file, results[3]->file);
}

TEST(ProjectCollection, FailuresAndCancelsLeaveNothingBehind) {
  TempFolder temp;
  const auto kick = temp.write("Kick.wav", test::wavFile(1, 48000, 16, ramp(20000, 7)));
  const auto project = projectWith({importedSource(kick)});
  // Counts the work folders of unfinished jobs, which are made beside the destination and known by
  // their prefix.
  const auto leftovers = [&] {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(temp.path()))
      count += entry.path().filename().string().rfind(".sorvane-collect-", 0) == 0 ? 1 : 0;
    return count;
  };

  // Even an empty folder counts as taken.
  fs::create_directory(temp / "Taken");
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { collectProject(fileOf(temp / "Taken"), project, juce::File(), {}); },
                                        "Collect needs a new folder; the chosen destination already exists"));
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { collectProject(fileOf(temp / "missing/Out"), project, juce::File(), {}); },
      "The parent folder for Collect does not exist"));

  // The callback says stop at call number allowed + 1: with 0 at the first question, with 8 at the
  // ninth. The job must therefore ask at least nine times for this small project, or the last
  // round would finish without a failure.
  for (int allowed : {0, 1, 2, 3, 5, 8}) {
    SCOPED_TRACE(allowed);
    int seen = 0;
    const auto failure = test::failureOf(
        [&] { collectProject(fileOf(temp / "Out"), project, juce::File(), [&] { return ++seen > allowed; }); });
    EXPECT_FALSE(failure.empty());
    // A cancelled job must leave neither the destination nor its work folder, whatever step it had
    // reached. The next round also needs the name to be free.
    EXPECT_FALSE(fs::exists(temp / "Out"));
    EXPECT_EQ(leftovers(), 0u);
  }

  // Someone creates the destination while the job runs.
  int calls = 0;
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] {
        // The folder appears at the third question, after the job has begun, and the callback
        // never asks to stop. A look at the destination before the work is thus not enough; the
        // final step must refuse it as well.
        collectProject(fileOf(temp / "Race"), project, juce::File(), [&] {
          if (++calls == 3)
            fs::create_directory(temp / "Race");
          return false;
        });
      },
      "Collect needs a new folder; the chosen destination already exists"));
  // The folder belongs to someone else now, so the job may neither fill it nor replace it.
  EXPECT_TRUE(fs::is_empty(temp / "Race"));
  EXPECT_EQ(leftovers(), 0u);

  // Changed bytes are never collected.
  temp.write("Kick.wav", test::wavFile(1, 48000, 16, ramp(20000, 9)));
  // The new file has the length of the old one and differs only in its samples, so comparing sizes
  // would not notice.
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { collectProject(fileOf(temp / "Changed"), project, juce::File(), {}); },
      "Could not collect a sample: The sample file does not match the saved source bytes"));
  EXPECT_FALSE(fs::exists(temp / "Changed"));
  EXPECT_EQ(leftovers(), 0u);

  // A copy that does not have the expected length is refused.
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { copySoundFileVerified(fileOf(kick), fileOf(temp / "copy.wav"), fs::file_size(kick) + 1, {}, 1u << 30); },
      "Could not open the sound files for collection"));
}

TEST(ProjectCollection, NamesAreSafeAndExtensionsComeFromTheContent) {
  // Windows device names get an underscore, also when more text follows the first dot, as in
  // con.backup. COM0 is not changed, while LPT with a superscript one is treated like LPT1.
  // Characters not allowed in names become underscores, outer dots and spaces go, and a stem with
  // nothing left becomes Sample.
  const std::pair<const char*, const char*> stems[] = {
      {"/x/con.backup.wav", "_con.backup"},
      {"/x/COM1.wav", "_COM1"},
      {"/x/COM0.wav", "COM0"},
      {"/x/  ..  .wav", "Sample"},
      {"/x/a:b*c?.wav", "a_b_c_"},
      {"/x/ .Kick. .wav", "Kick"},
      {"/x/lpt\xc2\xb9.wav", "_lpt\xc2\xb9"},
  };
  for (const auto& [file, stem] : stems)
    EXPECT_EQ(sanitizeFileStem(juce::File(juce::String::fromUTF8(file))), stem) << file;
  EXPECT_EQ(sanitizeFileStem(juce::File("/x/" + std::string(250, 'k') + ".wav")).size(), 200u);

  TempFolder temp;
  const auto wav = temp.write("take.bin", test::wavFile(1, 48000, 16, ramp(100, 3)));
  EXPECT_EQ(collectedSoundExtension(fileOf(wav), fileOf(wav)), ".wav");
  // An ID3 tag can stand before MP3 or AAC data, so these bytes alone do not settle the ending.
  // The name of the original decides, in lower case.
  std::vector<std::uint8_t> id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const auto tagged = temp.write("tagged.bin", id3);
  EXPECT_EQ(collectedSoundExtension(fileOf(tagged), juce::File("/x/beat.AAC")), ".aac");
  EXPECT_EQ(collectedSoundExtension(fileOf(tagged), juce::File("/x/beat.mp3")), ".mp3");
  // Content that is not recognised also falls back to the original's name: .OGA is accepted as
  // .oga, but .bin names no known container and is refused.
  const auto unknown = temp.write("unknown.bin", std::string(40, 'z'));
  EXPECT_EQ(collectedSoundExtension(fileOf(unknown), juce::File("/x/odd.OGA")), ".oga");
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { collectedSoundExtension(fileOf(unknown), fileOf(unknown)); },
                                                "The collected sound file has an unsupported container"));

  // Holds the names given out so far and is shared by the three calls, so their order matters: the
  // last one clashes, apart from case, with the Kick (2).wav from the first. The number is added
  // to the whole stem, which gives kick (2) (2).wav and not a count up to 3.
  std::set<std::string> used;
  temp.write("folder/Kick.wav", "x");
  EXPECT_EQ(uniqueCollectedName(fileOf(temp / "folder"), juce::File("/a/Kick.wav"), ".wav", used), "Kick (2).wav");
  EXPECT_EQ(uniqueCollectedName(fileOf(temp / "folder"), juce::File("/b/KICK.wav"), ".wav", used), "KICK.wav");
  EXPECT_EQ(uniqueCollectedName(fileOf(temp / "folder"), juce::File("/b/kick (2).wav"), ".wav", used),
            "kick (2) (2).wav");
}

} // namespace
} // namespace sorvane::prototype
