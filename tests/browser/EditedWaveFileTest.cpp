// An 8-bit drum sample as a sample editor leaves it: an odd data chunk
// without its pad byte, then "smpl", "LIST" and "xtra" chunks, and a RIFF
// size 44 bytes short of the file. The pad loader plays it; the browser's
// preview and waveform read the very samples the pad loader reads, and its
// metadata gives the pad loader's dimensions.
#include "browser/BrowserScan.h"
#include "browser/BrowserWaveformAnalysis.h"
#include "browser/FileBrowserMetadata.h"
#include "browser/PreviewReader.h"
#include "browser/SamplePreviewLoader.h"
#include "browser/StreamedFilePreview.h"
#include "decoding/LocalFileStamp.h"
#include "decoding/RegularFileStream.h"
#include "decoding/SampleImport.h"

#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace sorvane::prototype {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t rate = 22050;
// Odd on purpose: one byte per frame makes a data chunk of 2425 bytes, which would normally be
// followed by a pad byte.
constexpr std::size_t frames = 2425;

// Builds the file in memory. The chunk order matters, because the chunks after data start at an
// odd offset and a reader that assumes a pad byte would miss them by one.
Bytes editedWave() {
  std::vector<std::int32_t> values(frames);
  // 97 is odd, so each run of 256 frames takes every value from -128 to 127 once: -128, -31, 66,
  // -93 and so on. Neighbours always differ, so a read shifted by one frame cannot match.
  for (std::size_t i = 0; i < frames; ++i)
    values[i] = static_cast<std::int32_t>((i * 97) % 256) - 128;
  // The 6 is the size of the text that follows, "snare" and its terminating zero.
  Bytes list{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 6, 0, 0, 0, 's', 'n', 'a', 'r', 'e', 0};
  test::ChunkFileBuilder b(test::ChunkFileBuilder::Kind::wave);
  b.chunk("fmt ", test::waveFormatBody(1, 1, rate, 8))
      .chunk("data", test::pcmBytes(values, 8, false), false)
      .chunk("smpl", Bytes(36, 0))
      .chunk("LIST", list)
      .chunk("xtra", Bytes(16, 1));
  // Taken once all chunks are in. A RIFF size leaves out the first 8 bytes, and the further 44 put
  // the declared end 6 bytes into the LIST chunk, well after the audio data.
  const auto length = b.bytes().size();
  return b.declaredSize(static_cast<std::uint32_t>(length - 8 - 44)).bytes();
}

class EditedWaveFile : public test::TempFolderTest {
protected:
  // Writes the file and decodes it through the pad loader's import, whose samples are the
  // reference for the other readers. A failed assertion here keeps the test body from running, so
  // the tests can index padSamples up to frames without checking its size.
  void SetUp() override {
    file = juce::File(temp.write("8bit-snare.wav", editedWave()).string());
    const auto imported = importSampleSource(file, 1u << 30, 1u << 30, {}, {}, SampleLoadPurpose::Preview);
    ASSERT_EQ(imported.audio->channelCount(), 1u);
    ASSERT_EQ(imported.audio->sampleRate(), rate);
    const auto samples = imported.audio->samples();
    // Copied out because the imported audio lives only as long as this function.
    padSamples.assign(samples.begin(), samples.end());
    ASSERT_EQ(padSamples.size(), frames);
  }

  juce::File file;
  std::vector<float> padSamples;
};

TEST_F(EditedWaveFile, ThePreviewReaderReadsThePadLoadersSamples) {
  const auto reader = preview_reader::openReader(openRegularFile(file), {}, {});
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->lengthInSamples, static_cast<juce::int64>(frames));
  juce::AudioBuffer<float> buffer(1, static_cast<int>(frames));
  // Reads the whole file in one call into the buffer's only channel. The comparison below is
  // exact, so both paths must convert 8-bit values to float in the same way.
  ASSERT_TRUE(reader->read(&buffer, 0, static_cast<int>(frames), 0, true, false));
  for (std::size_t i = 0; i < frames; ++i)
    ASSERT_EQ(buffer.getSample(0, static_cast<int>(i)), padSamples[i]) << "frame " << i;
}

TEST_F(EditedWaveFile, TheStreamedPreviewPlaysThePadLoadersSamples) {
  // Asks for the file's own rate, so that each rendered frame can be compared with one source
  // frame.
  const auto preview = createStreamedFilePreview(file, rate, 0, false, {});
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->frameCount(), frames);
  preview->prime({}, 5000);
  for (std::size_t i = 0; i < frames; ++i) {
    float left = 0, right = 0;
    // False means that no frame is ready yet, so the same index is tried again. The check inside
    // ends the loop if the stream fails.
    while (!preview->renderBlock(left, right))
      ASSERT_FALSE(preview->hasFailed());
    ASSERT_EQ(left, padSamples[i]) << "frame " << i;
    // The mono sample must come out on both sides unchanged.
    ASSERT_EQ(right, padSamples[i]) << "frame " << i;
  }
}

TEST_F(EditedWaveFile, TheBrowsersPreviewHoldsThePadLoadersSamples) {
  // Declared before the loader and so destroyed after it, which keeps the shared scheduler alive
  // for as long as the loader exists.
  BrowserWaveformScheduler::ModuleLifetime lease;
  SamplePreviewLoader loader;
  loader.request(file, rate, 1, false);
  std::optional<SamplePreviewLoader::Result> result;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The loader works in the background, so the result is polled for up to 60 seconds. On a timeout
  // it stays empty and the next assertion fails.
  while (!(result = loader.takeResult()) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->message.isEmpty()) << result->message;
  ASSERT_TRUE(result->audio);
  ASSERT_EQ(result->audio->sampleRate(), rate);
  const auto samples = result->audio->samples();
  // Compares length and every sample at once, with no tolerance.
  EXPECT_EQ(std::vector<float>(samples.begin(), samples.end()), padSamples);
}

TEST_F(EditedWaveFile, TheBrowsersMetadataSizesIt) {
  // Reads the dimensions directly first, so a failure here can be told from one in the batch
  // below.
  file_browser_metadata::FileInput input(file);
  ASSERT_TRUE(input.opened());
  const auto dimensions = file_browser_metadata::readAudioDimensions(input);
  EXPECT_TRUE(dimensions.valid);
  EXPECT_EQ(dimensions.frames, frames);
  EXPECT_EQ(dimensions.sampleRate, rate);
  EXPECT_EQ(dimensions.channels, 1u);

  // A browser row read as the metadata job reads it keeps its stamp with
  // those dimensions.
  BrowserScanMailbox mailbox;
  mailbox.wantedFiles = {file};
  // Runs on the test's own thread, so the row is there on return. The batch gets the mailbox's
  // current generation and a file that the mailbox lists as wanted.
  file_browser_metadata::readMetadataBatch(mailbox, mailbox.generation.load(), {file});
  ASSERT_EQ(mailbox.metadataResults.size(), 1u);
  const auto& row = mailbox.metadataResults.front();
  EXPECT_TRUE(row.stamp);
  EXPECT_EQ(row.frames, frames);
  EXPECT_EQ(row.sampleRate, rate);
  EXPECT_EQ(row.channels, 1u);
}

// The preview's waveform goes into the shared cache under the file's
// identity, where browser rows and later previews find it.
TEST_F(EditedWaveFile, ThePreviewsWaveformIsCachedAsVerified) {
  BrowserWaveformScheduler::ModuleLifetime lease;
  SamplePreviewLoader loader;
  loader.request(file, rate, 1, false);
  std::optional<SamplePreviewLoader::Result> result;
  std::optional<SamplePreviewLoader::Waveform> waveform;
  // One deadline covers both waits: the waveform gets what the audio result left of the 60
  // seconds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(result = loader.takeResult()) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->message.isEmpty()) << result->message;
  // The waveform is handed over separately from the audio, so having the result does not mean that
  // it is ready.
  while (!(waveform = loader.takeWaveform()) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(waveform);
  ASSERT_TRUE(waveform->waveform);
  EXPECT_EQ(waveform->waveform->frames, frames);
  // Looked up with the key the waveform came with, so the test fails if it was stored under
  // another one.
  const auto cached = loader.waveformCache()->find(waveform->waveform->key, true);
  ASSERT_TRUE(cached);
  EXPECT_TRUE(BrowserWaveformAnalysis::hasIdentity(cached->key));
  EXPECT_EQ(cached->frames, frames);
}

// One point per frame: each point spans zero and its frame's sample.
TEST_F(EditedWaveFile, TheWaveformFollowsThePadLoadersSamples) {
  BrowserWaveformAnalysis::Request request;
  request.source = file;
  const auto key = LocalFileStamp::capture(file, rate, 0);
  ASSERT_TRUE(key);
  request.key = *key;
  // Asks for as many points as there are frames, 2425, so no point merges several samples.
  request.key.extra2 = static_cast<std::uint32_t>(frames);
  // Called directly and not through the scheduler, so this test needs no lease.
  const auto outcome = BrowserWaveformAnalysis::scan(request, {}, {}, {});
  ASSERT_EQ(outcome.status, BrowserWaveformAnalysis::Outcome::Status::ready) << outcome.message;
  const auto& peaks = outcome.result->peaks;
  ASSERT_EQ(peaks.size(), frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // Frame 0 holds the negative value -128, so its min is the sample and its max is 0. Frame 2
    // holds 66, so its min is 0 and its max is the sample.
    ASSERT_EQ(peaks[i].min, std::min(0.0f, padSamples[i])) << "frame " << i;
    ASSERT_EQ(peaks[i].max, std::max(0.0f, padSamples[i])) << "frame " << i;
  }
}

} // namespace
} // namespace sorvane::prototype
