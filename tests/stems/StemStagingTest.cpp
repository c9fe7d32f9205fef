/*
 * Checks the steps that surround a stem engine run: naming the setup lock of an engine root,
 * moving finished stems and the readiness record into place, and comparing written stems with a
 * reference set or the prepared form. The tests work on small files in a temporary folder, so no
 * engine runs. A check that accepts its input simply returns, which is why some calls stand
 * without an expectation around them: an exception from them fails the test.
 */
#include "stems/staging/StemOutputChecks.h"
#include "stems/staging/StemPublication.h"
#include "stems/staging/StemSetupLock.h"

#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"

#include <gtest/gtest.h>

#include <system_error>

namespace sorvane::stems {
namespace {

namespace fs = std::filesystem;
using namespace sorvane::test;

// Turns the outcome of a call into text, so one comparison covers both the throw and its wording.
// A call that returns normally gives "no error", which matches none of the expected messages.
std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

class StemStagingTest : public TempFolderTest {};

TEST_F(StemStagingTest, OneEngineRootGivesOneLockName) {
  fs::create_directories(temp / "Engine/sub");
  fs::create_directory_symlink(temp / "Engine", temp / "link");
  const auto name = stemSetupLockName(temp / "Engine");
  EXPECT_EQ(name.rfind("SorvaneDemucsSetup-", 0), 0u);
  // The prefix is 19 characters long, so the rest is the hash: lowercase hex without leading
  // zeros.
  const auto hex = name.substr(19);
  EXPECT_FALSE(hex.empty());
  EXPECT_NE(hex[0], '0');
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  for (const auto& spelling : {temp / "Engine/", temp / "Engine/sub/..", temp / "link", temp / "./Engine"})
    EXPECT_EQ(stemSetupLockName(spelling), name) << spelling;
  // Names differing only in letter case are two folders here, with two locks.
  fs::create_directories(temp / "ENGINE");
  fs::create_directories(temp / "engine");
  EXPECT_NE(stemSetupLockName(temp / "ENGINE"), name);
  EXPECT_NE(stemSetupLockName(temp / "engine"), name);
  EXPECT_NE(stemSetupLockName(temp / "engine"), stemSetupLockName(temp / "ENGINE"));
  fs::create_directories(temp / "Other");
  EXPECT_NE(stemSetupLockName(temp / "Other"), name);
  EXPECT_EQ(errorOf([] { stemSetupLockName("relative/root"); }), "Stem paths must be absolute.");
}

// With a single code point the multiplier has no effect on the result, so 47 shows up directly as
// hex 2f. The path also shows that ".." is resolved before hashing.
TEST(StemSetupLockHash, IsTheBase101CodePointHash) {
  // The root folder "/" is one code point, 47.
  EXPECT_EQ(stemSetupLockName("/a/.."), "SorvaneDemucsSetup-2f");
}

TEST_F(StemStagingTest, PublishingStemsNeverReplacesAFolder) {
  fs::create_directories(temp / "staging");
  temp.write("staging/vocals.wav", std::string("new"));
  fs::create_directories(temp / "final");
  temp.write("final/vocals.wav", std::string("old"));
  try {
    publishStems(temp / "staging", temp / "final");
    ADD_FAILURE() << "replaced";
  } catch (const std::system_error& e) {
    // rfind with position 0 tests for a prefix; the text after it comes from the system error and
    // is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Could not publish the completed stems", 0), 0u) << e.what();
    EXPECT_EQ(e.code(), std::errc::file_exists);
  }
  EXPECT_EQ(readFile(temp / "staging/vocals.wav").size(), 3u);
  const auto kept = readFile(temp / "final/vocals.wav");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
  // Also an empty folder, which plain rename would replace.
  fs::remove_all(temp / "final");
  fs::create_directory(temp / "final");
  EXPECT_THROW(publishStems(temp / "staging", temp / "final"), std::system_error);
  fs::remove(temp / "final");
  publishStems(temp / "staging", temp / "final");
  EXPECT_FALSE(fs::exists(temp / "staging"));
  EXPECT_TRUE(fs::exists(temp / "final/vocals.wav"));
}

TEST_F(StemStagingTest, PublishingReadinessReplacesTheRecord) {
  temp.write("ready.json", std::string("old"));
  temp.write("ready.json.tmp", std::string("new record"));
  publishReadiness(temp / "ready.json.tmp", temp / "ready.json");
  // "new record" has 10 characters and "old" has 3, so the size alone tells which content
  // survived.
  EXPECT_EQ(readFile(temp / "ready.json").size(), 10u);
  EXPECT_FALSE(fs::exists(temp / "ready.json.tmp"));
  EXPECT_EQ(errorOf([&] {
              publishReadiness(temp / "missing", temp / "ready.json");
            }).rfind("Could not publish stem readiness", 0),
            0u);
}

class StemChecksTest : public TempFolderTest {
protected:
  // Writes a full set of identical constant stereo stems, optionally with one sample of one stem
  // shifted. Samples are interleaved, so index 7 is the right channel of frame 3, and a changed
  // stem needs at least 4 frames.
  void writeStems(const std::string& folder, std::size_t frames, const std::string& changedStem = {},
                  float change = 0.0f) {
    for (const char* stem : kCheckedStemFiles) {
      std::vector<float> samples(2 * frames, 0.125f);
      if (stem == changedStem)
        samples[7] += change;
      temp.write(folder + "/" + stem, wavFloatFile(2, 44100, samples));
    }
  }
};

TEST_F(StemChecksTest, ReferenceToleranceIsPerStem) {
  writeStems("reference", 1000);
  writeStems("match", 1000);
  verifyReferenceInference(temp / "reference", temp / "match", {});
  // 3.5e-6 exceeds the bass limit (3e-6) but not the drums limit (6e-6); one
  // sample in 2000 keeps the root mean square far below 3e-7.
  writeStems("bass", 1000, "bass.wav", 3.5e-6f);
  // The shift spread over 2000 samples gives a root mean square of 3.5e-6 / sqrt(2000), about
  // 7.8e-8, so only the peak limit can refuse this set.
  EXPECT_EQ(errorOf([&] { verifyReferenceInference(temp / "reference", temp / "bass", {}); }),
            "The stem engine failed its reference inference check. Repair or reinstall the dependencies.");
  writeStems("drums", 1000, "drums.wav", 3.5e-6f);
  verifyReferenceInference(temp / "reference", temp / "drums", {});
}

TEST_F(StemChecksTest, OutputsOutsideTheCanonicalFormFailTheFormatCheck) {
  writeStems("reference", 1000);
  writeStems("mono", 1000);
  // One channel with 1000 samples is still 1000 frames, so only the channel count differs from the
  // reference.
  temp.write("mono/drums.wav", wavFloatFile(1, 44100, std::vector<float>(1000, 0.125f)));
  writeStems("rate", 1000);
  // 2000 samples in two channels are again 1000 frames, which leaves the rate as the only
  // difference.
  temp.write("rate/bass.wav", wavFloatFile(2, 48000, std::vector<float>(2000, 0.125f)));
  writeStems("short", 999);
  for (const char* folder : {"mono", "rate", "short"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(errorOf([&] { verifyReferenceInference(temp / "reference", temp / folder, {}); }),
              "The stem engine failed its audio format check.");
  }
  EXPECT_EQ(errorOf([&] { verifyPreparationOutput(temp / "mono", 1000, {}); }),
            "The stem engine failed its preparation audio check.");
  verifyPreparationOutput(temp / "reference", 1000, {});
}

TEST_F(StemChecksTest, PreparationSizeIsCheckedBeforeAnyFileAndCancellationStops) {
  // The folder does not exist, so getting the size message proves that the frame count is judged
  // before a file is opened.
  for (std::uint64_t frames : {0ull, 1ull, 65537ull})
    EXPECT_EQ(errorOf([&] { verifyPreparationOutput(temp / "missing", frames, {}); }),
              "The stem preparation input has an invalid size.");
  writeStems("reference", 100);
  std::atomic<bool> cancel{true};
  std::atomic<bool> completed{false};
  EXPECT_THROW(verifyPreparationOutput(temp / "reference", 100, {&cancel, &completed}), Cancelled);
  EXPECT_THROW(verifyReferenceInference(temp / "reference", temp / "reference", {&cancel, &completed}), Cancelled);
  // Once the work is marked completed, a cancel flag that is still set no longer stops the check.
  completed = true;
  verifyPreparationOutput(temp / "reference", 100, {&cancel, &completed});
}

} // namespace
} // namespace sorvane::stems
