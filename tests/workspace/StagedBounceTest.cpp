/*
 * Renders sounds with their edits into WAV files that are staged first and appear at the
 * destination when publish is called. StagedBounce handles one file and StagedBounceBatch a folder
 * of pads, and both hand back a sample that already carries its final path. Publishing works once;
 * destroying the object removes its private staging folder, whether it was published or not. The
 * tests read published files back with a separate WAV parser.
 */
#include "workspace/StagedBounce.h"

#include "tests/support/TempFolder.h"
#include "tests/workspace/IndependentWavReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace sorvane {
namespace {

// The sine runs over the interleaved samples and not over frames, so two channels of one frame
// hold slightly different values. The peak of 0.5 leaves headroom.
engine::DecodedAudio tone(std::uint32_t rate, std::uint16_t channels, std::uint64_t frames) {
  std::vector<float> samples(frames * channels);
  for (std::uint64_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(0.5 * std::sin(0.02 * static_cast<double>(i)));
  return engine::DecodedAudio(rate, channels, std::move(samples));
}

juce::File fileOf(const std::filesystem::path& p) {
  return juce::File(juce::String(p.string()));
}

// Searches all levels and stops at the first entry whose name has the staging prefix. The folder
// itself must exist, since the iterator throws otherwise.
bool privateFoldersIn(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.path().filename().string().starts_with(".sorvane-"))
      return true;
  return false;
}

constexpr std::uint64_t limit = 1ULL << 30;
const std::uint32_t version = 28;

class StagedBounceTest : public test::TempFolderTest {};

TEST_F(StagedBounceTest, BounceStagesAVerifiedFloatWavAndPublishesOnce) {
  const auto audio = tone(48000, 2, 7000);
  domain::SampleEditSettings edit;
  edit.gain = -6000;
  auto bounce = StagedBounce::create(audio, edit, fileOf(temp / "b.wav"), limit, version, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(temp / "b.wav"));
  const auto& sample = bounce->stagedFile();
  // The staged sample names the destination before anything exists there, so a caller can put it
  // into a kit first and publish afterwards.
  EXPECT_EQ(sample.file.getFullPathName().toStdString(), (temp / "b.wav").string());
  EXPECT_EQ(sample.source.originalPath().path(), (temp / "b.wav").string());
  EXPECT_EQ(sample.name, "b.wav");
  ASSERT_TRUE(sample.audio);
  EXPECT_EQ(sample.audio->frameCount(), 7000u);
  // A gain of -6000 means -6 dB, in thousandths of a decibel: 10^(-6/20) = 10^-0.3, or about
  // 0.501.
  EXPECT_NEAR(sample.audio->sampleAt(100, 0), audio.sampleAt(100, 0) * std::pow(10.0, -0.3), 1e-4);
  bounce->publish();
  const auto bytes = test::readFile(temp / "b.wav");
  // The size bound reckons with at most 128 bytes beside the samples.
  EXPECT_LE(bytes.size() - 14000 * 4, 128u);
  const auto wav = test::parseWav(bytes);
  // Float audio may be tagged directly as IEEE float, 3, or through the extensible format, 0xFFFE;
  // both are valid.
  EXPECT_EQ(wav.format == 3 || wav.format == 0xFFFE, true);
  EXPECT_EQ(wav.bits, 32);
  EXPECT_EQ(wav.samples.size(), 14000u);
  EXPECT_THROW(bounce->publish(), std::logic_error);
  // The staging folder lives as long as the object does, so the object has to go before the search
  // below.
  bounce.reset();
  EXPECT_FALSE(privateFoldersIn(temp.path()));
}

TEST_F(StagedBounceTest, RefusalsComeBeforeRendering) {
  const auto audio = tone(44100, 1, 100);
  temp.write("exists.wav", "x");
  // The exact text matters here, which EXPECT_THROW cannot check. FAIL catches a call that returns
  // normally, and an exception of another type leaves the handler and fails the test.
  try {
    StagedBounce::create(audio, {}, fileOf(temp / "exists.wav"), limit, version, std::nullopt);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "That export destination already exists. Choose a new name; export never replaces an "
                           "existing file or folder.");
  }
  EXPECT_THROW(StagedBounce::create(audio, {}, fileOf(temp / "b.aiff"), limit, version, std::nullopt),
               std::runtime_error);
  EXPECT_THROW(StagedBounce::create(tone(4000, 1, 100), {}, fileOf(temp / "c.wav"), limit, version, std::nullopt),
               std::length_error);
  auto unpublished = StagedBounce::create(audio, {}, fileOf(temp / "d.wav"), limit, version, std::nullopt);
  unpublished.reset();
  EXPECT_FALSE(std::filesystem::exists(temp / "d.wav"));
  EXPECT_FALSE(privateFoldersIn(temp.path()));
}

TEST(BounceWavSize, TheFourGibibyteFileBoundIsCheckedBeforeWriting) {
  // The largest source a bounce takes renders to exactly 4 GiB of floats,
  // which with its header no longer fits the file cap of the re-import.
  EXPECT_THROW(requireBounceFitsWav(1073741824ULL), std::length_error);
  // The bound counts samples over all channels: (4294967296 - 128) / 4 = 1073741792 samples take
  // 4294967168 bytes, and 128 more for the header make exactly 4 GiB. One further sample no longer
  // fits.
  EXPECT_THROW(requireBounceFitsWav((4294967296ULL - 128) / 4 + 1), std::length_error);
  EXPECT_NO_THROW(requireBounceFitsWav((4294967296ULL - 128) / 4));
}

TEST_F(StagedBounceTest, BatchNamesPadsAndPointsAtTheFinalFolder) {
  auto batch = StagedBounceBatch::create(fileOf(temp / "bounced"));
  // Pad numbers count from zero while file names count from one: pad 0 becomes pad-001.wav and pad
  // 127 becomes pad-128.wav. Pad 128 is therefore out of range.
  const auto first = batch->stageForPad(0, tone(44100, 1, 500), {}, limit, version, std::nullopt);
  const auto last = batch->stageForPad(127, tone(44100, 2, 800), {}, limit, version, std::nullopt);
  EXPECT_EQ(first.file.getFullPathName().toStdString(), (temp / "bounced" / "pad-001.wav").string());
  EXPECT_EQ(last.source.originalPath().path(), (temp / "bounced" / "pad-128.wav").string());
  EXPECT_FALSE(std::filesystem::exists(temp / "bounced"));
  EXPECT_THROW(batch->stageForPad(128, tone(44100, 1, 10), {}, limit, version, std::nullopt), std::invalid_argument);
  batch->publish();
  EXPECT_EQ(test::parseWav(test::readFile(temp / "bounced" / "pad-001.wav")).samples.size(), 500u);
  EXPECT_EQ(test::parseWav(test::readFile(temp / "bounced" / "pad-128.wav")).samples.size(), 1600u);
  // Counting the entries shows that neither the refused pad 128 nor any staging leftover reached
  // the published folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(temp / "bounced"))
    ++entries;
  EXPECT_EQ(entries, 2u);
  EXPECT_THROW(batch->publish(), std::logic_error);
  batch.reset();

  // An unpublished batch takes its pads with it.
  auto dropped = StagedBounceBatch::create(fileOf(temp / "dropped"));
  dropped->stageForPad(3, tone(44100, 1, 100), {}, limit, version, std::nullopt);
  dropped.reset();
  EXPECT_FALSE(privateFoldersIn(temp.path()));
  EXPECT_FALSE(std::filesystem::exists(temp / "dropped"));
}

} // namespace
} // namespace sorvane
