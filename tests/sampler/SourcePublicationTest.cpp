/*
 * Tests publishing audio as a new WAV source, either a whole transformed sound or a range cut from
 * an existing source. Each test works in its own temporary folder and counts the folder's entries
 * to show that nothing but the published file remains. Published files are loaded again and
 * compared byte for byte with the samples that went in. The cancel callback doubles as a probe: it
 * measures reserved memory during a call and stops the work at each checkpoint in turn.
 */
#include "sampler/SourceWavPublication.h"
#include "tests/support/ExpectThrow.h"

#include "decoding/SampleImport.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "kit/JuceFilePath.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace sorvane {
namespace {

using sorvane::domain::fileOf;

namespace fs = std::filesystem;
using sorvane::test::TempFolderTest;
using sorvane::test::throwsExactly;

std::size_t entriesIn(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

std::shared_ptr<const engine::DecodedAudio> stereoAudio(std::size_t frames) {
  return std::make_shared<const engine::DecodedAudio>(48000, 2, test::noise(frames, 7, 0.8f, 2));
}

using SourcePublicationTest = TempFolderTest;

TEST_F(SourcePublicationTest, ATransformedSourceKeepsItsAudioObjectAndNamesItself) {
  const auto audio = stereoAudio(20000);
  const auto destination = temp / "Processed.wav";
  // The padding around the name is there to be trimmed. The empty callback means that nothing can
  // cancel this call.
  const auto result = publishTransformedSource(audio, "  Bright take \n", fileOf(destination), {}, 96.5);

  EXPECT_EQ(result.audio.get(), audio.get()) << "the re-imported samples are dropped";
  EXPECT_EQ(result.displayName, "Bright take");
  EXPECT_EQ(result.file, fileOf(destination));
  EXPECT_EQ(result.source.originalPath().path(), destination.string());
  ASSERT_TRUE(result.tempo);
  EXPECT_DOUBLE_EQ(*result.tempo, 96.5);
  EXPECT_FALSE(result.pcmLease) << "a float WAV needs no portable rendition";
  EXPECT_EQ(entriesIn(temp.path()), 1u) << "only the published file is left";

  // What is on disk is what a later load sees: the very same samples.
  const auto again = prototype::importSampleSource(fileOf(destination), 1ull << 32, 1ull << 32, {}, {},
                                                   prototype::SampleLoadPurpose::Preview);
  // The identity is compared as well as the samples, so a source returned by publishing must match
  // one loaded later from the same file.
  EXPECT_EQ(again.source.identity(), result.source.identity());
  ASSERT_EQ(again.audio->samples().size(), audio->samples().size());
  EXPECT_EQ(std::memcmp(again.audio->samples().data(), audio->samples().data(), audio->samples().size() * 4), 0);

  // A name of only whitespace is empty once trimmed, and the file name without its extension takes
  // its place.
  const auto unnamed = publishTransformedSource(audio, " \t ", fileOf(temp / "Fallback.wav"), {}, std::nullopt);
  EXPECT_EQ(unnamed.displayName, "Fallback");
  EXPECT_FALSE(unnamed.tempo);

  EXPECT_TRUE(throwsExactly<std::invalid_argument>(
      [&] { publishTransformedSource(nullptr, "x", fileOf(temp / "none.wav"), {}, std::nullopt); },
      "A transformed source must contain audio"));
}

TEST_F(SourcePublicationTest, ASourceRangeIsPublishedWithTheSourcesNameWhileItsBytesAreReserved) {
  const auto audio = stereoAudio(30000);
  auto source = publishTransformedSource(audio, "Drum loop", fileOf(temp / "Loop.wav"), {}, 120.0);

  std::uint64_t reservedWhileWriting = 0;
  const auto watch = [&] {
    // The cancel callback runs inside the publishing call, which lets it see the reservation while
    // it is held. It keeps the highest value and returns false so that the work goes on.
    reservedWhileWriting = std::max(reservedWhileWriting, engine::AudioProcessingMemory::reservedBytes());
    return false;
  };
  const auto destination = temp / "Trim.WAV";
  const auto trimmed = publishSourceRange(source, 1000, 25000, fileOf(destination), watch, 140.0);

  EXPECT_EQ(trimmed.displayName, "Drum loop");
  EXPECT_EQ(trimmed.file, fileOf(destination));
  EXPECT_EQ(trimmed.source.originalPath().path(), destination.string());
  EXPECT_NE(trimmed.source.id(), source.source.id());
  ASSERT_TRUE(trimmed.tempo);
  EXPECT_DOUBLE_EQ(*trimmed.tempo, 140.0);
  ASSERT_EQ(trimmed.audio->frameCount(), 24000u);
  // Frame 1000 starts at interleaved sample 2000, and the 24000 stereo frames hold 48000 floats of
  // 4 bytes.
  EXPECT_EQ(std::memcmp(trimmed.audio->samples().data(), audio->samples().data() + 2000, 48000 * 4), 0);
  // The range takes 2 channels * 24000 frames * 4 bytes = 192000 bytes.
  EXPECT_GE(reservedWhileWriting, 2u * 24000 * 4);
  EXPECT_EQ(engine::AudioProcessingMemory::reservedBytes(), 0u) << "the reservation goes with the call";

  const std::string outside = "Choose a non-empty selection inside the source waveform.";
  // These are an empty range, a reversed one, and one that ends a single frame past the 30000
  // available.
  for (auto [start, end] : {std::pair<std::uint64_t, std::uint64_t>{10, 10}, {20, 10}, {0, 30001}}) {
    SCOPED_TRACE(testing::Message() << start << ".." << end);
    EXPECT_TRUE(throwsExactly<std::invalid_argument>(
        [&] { publishSourceRange(source, start, end, fileOf(temp / "bad.wav"), {}, std::nullopt); }, outside));
  }
  // A source without audio gets the same refusal even for a range that was valid before.
  source.audio.reset();
  EXPECT_TRUE(throwsExactly<std::invalid_argument>(
      [&] { publishSourceRange(source, 0, 10, fileOf(temp / "bad.wav"), {}, std::nullopt); }, outside));
  EXPECT_FALSE(fs::exists(temp / "bad.wav"));
}

TEST_F(SourcePublicationTest, RefusalsAndCancellationsLeaveNoFile) {
  const auto audio = stereoAudio(20000);
  temp.write("Taken.wav", "theirs");
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { publishTransformedSource(audio, "", fileOf(temp / "Taken.wav"), {}, std::nullopt); },
      "That export destination already exists. Choose a new name; export never replaces an existing file or folder."));
  // The bytes are read back to prove that the refused export did not touch the existing file.
  EXPECT_EQ(test::readFile(temp / "Taken.wav"), (std::vector<std::uint8_t>{'t', 'h', 'e', 'i', 'r', 's'}));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>(
      [&] { publishTransformedSource(audio, "", fileOf(temp / "Take.aiff"), {}, std::nullopt); },
      "Choose a .wav source filename."));

  // At every checkpoint: the block loop, the read-back and just before the move.
  int checkpoints = 0;
  // This run only counts: the counter never drops below zero, so the callback never cancels. The
  // total then bounds the loop below.
  publishTransformedSource(
      audio, "", fileOf(temp / "Counted.wav"), [&] { return ++checkpoints < 0; }, std::nullopt);
  // Removed so that the entry count in the loop stays at 1, which is Taken.wav.
  fs::remove(temp / "Counted.wav");
  ASSERT_GT(checkpoints, 4);
  for (int allowed = 0; allowed < checkpoints; ++allowed) {
    SCOPED_TRACE(allowed);
    int seen = 0;
    const auto failure = test::failureOf([&] {
      // The callback lets allowed checks pass and cancels on the next one. With allowed at 0 the
      // very first check stops the call, and the last round stops at the final checkpoint.
      publishTransformedSource(
          audio, "", fileOf(temp / "Cancelled.wav"), [&] { return ++seen > allowed; }, std::nullopt);
    });
    // The stop can land in different stages, and the stage decides which of the two messages
    // arrives.
    EXPECT_TRUE(failure == "Source publication cancelled." || failure == "Sample loading cancelled.") << failure;
    EXPECT_FALSE(fs::exists(temp / "Cancelled.wav"));
    EXPECT_EQ(entriesIn(temp.path()), 1u);
  }

  // The writers never read past the audio they were given.
  EXPECT_THROW(writeSourceRangeWav(fileOf(temp / "Past.wav"), 48000, 2, 100, *audio, 19950, {}, std::nullopt),
               std::invalid_argument);
  // The frame count fits, but the writer is told one channel while the audio has two. The call
  // before it asks for frames 19950 to 20050 of 20000.
  EXPECT_THROW(writeDecodedSourceWav(fileOf(temp / "Past.wav"), 48000, 1, 20000, *audio, audio, {}, std::nullopt),
               std::invalid_argument);
  EXPECT_FALSE(fs::exists(temp / "Past.wav"));
}

} // namespace
} // namespace sorvane
