/*
 * Tests the WAV writer and the publishing of a range from a stem file. A published range must
 * decode to the same samples, while bad names, tempos, sizes and ranges are refused with their
 * exact messages. Cancel callbacks serve two purposes here: stopping the work at chosen
 * checkpoints, and creating a rival file in the middle of a call. After each of these the folder
 * is counted to show that no partial file or working folder stays behind.
 */
#include "sampler/SourceWavPublication.h"
#include "tests/support/ExpectThrow.h"

#include "decoding/SampleImport.h"
#include "kit/JuceFilePath.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <unistd.h>

namespace sorvane {
namespace {

using sorvane::domain::fileOf;

namespace fs = std::filesystem;
using sorvane::test::TempFolderTest;
using sorvane::test::throwsExactly;

std::size_t entriesIn(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

// Fills the PCM file with raw interleaved floats at 44100 Hz. The size check reports a short write
// here, before it can surface as a confusing failure later.
std::shared_ptr<prototype::PreviewPcmFile> stemOf(const std::vector<float>& interleaved, std::uint16_t channels) {
  auto pcm = std::make_shared<prototype::PreviewPcmFile>(44100, channels, interleaved.size() / channels);
  EXPECT_EQ(::write(pcm->fd(), interleaved.data(), interleaved.size() * 4),
            static_cast<ssize_t>(interleaved.size() * 4));
  return pcm;
}

// Only plane 0 is filled, so this suits mono files. The two-channel calls below end at the size
// test or the first cancel check, before any block is needed.
const SourceBlockFill silence = [](std::uint64_t, std::uint64_t frames, float* const* planes) {
  std::fill(planes[0], planes[0] + frames, 0.0f);
};

using SourceWavPublicationTest = TempFolderTest;

TEST_F(SourceWavPublicationTest, PublishesAStemRangeThatDecodesToTheSameSamples) {
  std::vector<float> samples(2 * 20000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = std::sin(static_cast<float>(i) * 0.001f) * 0.7f;
  const auto stem = stemOf(samples, 2);
  const auto destination = temp / "Take.WAV";
  // Frames 1000 to 19000 make 18000 stereo frames, which is 36000 samples starting at sample 2000.
  // The upper-case extension must be accepted and left out of the name.
  const auto result = publishStemRange(*stem, 1000, 19000, fileOf(destination), {});

  EXPECT_EQ(entriesIn(temp.path()), 1u) << "only the published file is left";
  EXPECT_EQ(result.file, fileOf(destination));
  EXPECT_EQ(result.name, "Take");
  EXPECT_EQ(result.source.originalPath().path(), destination.string());
  EXPECT_EQ(result.pcm->frames(), 18000u);
  EXPECT_EQ(result.pcm->channels(), 2u);
  const auto again = prototype::importSampleSource(fileOf(destination), 1ull << 32, 1ull << 32, {}, {},
                                                   prototype::SampleLoadPurpose::Preview);
  EXPECT_EQ(again.source.identity(), result.source.identity());
  ASSERT_EQ(again.audio->samples().size(), 36000u);
  EXPECT_EQ(std::memcmp(again.audio->samples().data(), samples.data() + 2000, 36000 * 4), 0);
  EXPECT_FALSE(again.tempo) << "stems are written without tempo";
}

TEST_F(SourceWavPublicationTest, RefusesBadNamesTemposSizesAndExistingDestinations) {
  const auto write = [&](const fs::path& destination, std::uint16_t channels, std::uint64_t frames,
                         std::optional<double> tempo, const std::function<bool()>& cancel = {}) {
    writeSourceWavFile(fileOf(destination), 48000, channels, frames, silence, cancel, tempo);
  };
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { write(temp / "a.aiff", 1, 10, {}); },
                                                   "Choose a .wav source filename."));
  // The upper bound is inclusive: 1000.5 fails here, while 1000.0 is accepted further down. NaN
  // needs its own case because its ordered comparisons are all false.
  for (double bad : {1000.5, 0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { write(temp / "a.wav", 1, 10, bad); },
                                                     "Source BPM must be positive and no greater than 1000."));
  }
  const std::string tooLong = "The rendered source exceeds the WAV audio size limit.";
  const std::string cancelled = "Source publication cancelled.";
  const auto stop = [] { return true; };
  // 1073740800 mono frames and 536870400 stereo frames both make 4294963200 bytes of audio, 4096
  // below 2^32. That is the first refused size, and one frame less passes in either layout.
  EXPECT_TRUE(throwsExactly<std::length_error>([&] { write(temp / "a.wav", 1, 1073740800, {}); }, tooLong));
  EXPECT_TRUE(throwsExactly<std::length_error>([&] { write(temp / "a.wav", 2, 536870400, {}); }, tooLong));
  // Zero channels would make zero bytes and slip under a plain size limit, yet it is refused with
  // the same error.
  EXPECT_TRUE(throwsExactly<std::length_error>([&] { write(temp / "a.wav", 0, 1, {}); }, tooLong));
  // At the limit the size test passes; the first cancel checkpoint stops it.
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { write(temp / "a.wav", 1, 1073740799, {}, stop); }, cancelled));
  // Cancelling at once lets the size limit be tested without writing about 4 GB.
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { write(temp / "a.wav", 2, 536870399, {}, stop); }, cancelled));
  EXPECT_EQ(entriesIn(temp.path()), 0u);

  temp.write("taken.wav", "x");
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { write(temp / "taken.wav", 1, 10, {}); },
      "That export destination already exists. Choose a new name; export never replaces an existing file or folder."));
  // The helper drops the returned result, so the finished file is never moved to its destination.
  // The count of 1 below is taken.wav.
  EXPECT_NO_THROW(write(temp / "tempo.wav", 1, 10, 1000.0));
  EXPECT_EQ(entriesIn(temp.path()), 1u) << "an unpublished file goes with its folder";
}

TEST_F(SourceWavPublicationTest, AFileThatAppearsMeanwhileKeepsItsNameAndACancelLeavesNothing) {
  const auto stem = stemOf(std::vector<float>(30000, 0.25f), 1);
  const auto destination = temp / "Race.wav";
  int calls = 0;
  const auto intruder = [&] {
    // The rival file appears at the second cancel check, once publishing is under way. The error
    // is then the one from the final move and not the early refusal of an existing destination.
    if (++calls == 2)
      temp.write("Race.wav", "theirs");
    return false;
  };
  try {
    publishStemRange(*stem, 0, 30000, fileOf(destination), intruder);
    ADD_FAILURE() << "published over another file";
  } catch (const std::system_error& error) {
    // Only the start of the text is compared, because a system_error appends the system's own
    // description to it.
    EXPECT_EQ(std::string(error.what()).rfind("Could not publish the new export", 0), 0u) << error.what();
  }
  EXPECT_EQ(test::readFile(destination), (std::vector<std::uint8_t>{'t', 'h', 'e', 'i', 'r', 's'}));
  EXPECT_EQ(entriesIn(temp.path()), 1u);

  // Cancelled in the block loop, in the read-back or just before the move.
  for (int allowed : {0, 2, 4, 6, 12}) {
    SCOPED_TRACE(allowed);
    int seen = 0;
    const auto failure = test::failureOf(
        [&] { publishStemRange(*stem, 0, 30000, fileOf(temp / "Cancelled.wav"), [&] { return ++seen > allowed; }); });
    EXPECT_TRUE(failure == "Source publication cancelled." || failure == "Sample loading cancelled.") << failure;
    EXPECT_FALSE(fs::exists(temp / "Cancelled.wav"));
    // The one remaining entry is Race.wav from the first half of the test.
    EXPECT_EQ(entriesIn(temp.path()), 1u);
  }

  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { publishStemRange(*stem, 10, 10, fileOf(temp / "b.wav"), {}); },
                                                   "Choose a non-empty selection inside the verified stem."));
  EXPECT_TRUE(
      throwsExactly<std::invalid_argument>([&] { publishStemRange(*stem, 0, 30001, fileOf(temp / "b.wav"), {}); },
                                           "Choose a non-empty selection inside the verified stem."));
  // 4000 bytes still hold 1000 mono frames, more than the 100 requested. The refusal shows that
  // the whole stem is checked and not just the range. This comes last because it ruins the stem
  // for the other cases.
  ASSERT_EQ(::ftruncate(stem->fd(), 4000), 0);
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { publishStemRange(*stem, 0, 100, fileOf(temp / "b.wav"), {}); },
                                        "The verified stem audio is missing or incomplete. Render stems again."));
}

} // namespace
} // namespace sorvane
