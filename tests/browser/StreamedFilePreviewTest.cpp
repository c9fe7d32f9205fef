/*
 * Plays sound files straight from disk and compares each rendered sample with a ramp computed from
 * its frame number. Playback tests prime the preview first, then call renderBlock until it
 * delivers a frame, checking hasFailed on each retry. Creation has three outcomes that the tests
 * keep apart: a preview, a null pointer that leaves the file to another path, and an exception
 * with an exact message.
 */
#include "browser/StreamedFilePreview.h"
#include "engine/StreamedMixPreview.h"

#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sorvane::prototype {
namespace {

namespace fs = std::filesystem;
using test::throwsExactly;

// 16-bit stereo WAV whose left sample is the frame number modulo 32768.
fs::path writeWav(const test::TempFolder& folder, const std::string& name, std::uint64_t frames,
                  std::uint32_t rate = 48000) {
  // Samples are interleaved: frame f takes slots 2f and 2f + 1.
  std::vector<std::int32_t> values(frames * 2);
  for (std::uint64_t f = 0; f < frames; ++f) {
    values[2 * f] = static_cast<std::int32_t>(f % 32768);
    // The right channel mirrors the left, so swapped or duplicated channels show up as a wrong
    // sign. The magnitude stays at or below 32767, so both signs fit 16 bits.
    values[2 * f + 1] = -static_cast<std::int32_t>(f % 32768);
  }
  return folder.write(name, test::wavFile(2, rate, 16, values));
}

// Dividing by a power of two is exact in float, which lets the tests compare with ASSERT_EQ
// instead of a tolerance. Frame 40000 wraps to 7232 and gives 0.220703125.
float leftOf(std::uint64_t frame) {
  return static_cast<float>(frame % 32768) / 32768.0f;
}

// With the default budget of 0, even a file of 48000 frames is streamed and not handed back for
// decoding.
std::shared_ptr<StreamingPreview> stream(const fs::path& path, std::uint32_t rate = 48000, std::uint64_t budget = 0,
                                         bool tempoMatch = false) {
  return createStreamedFilePreview(juce::File(path.string()), rate, budget, tempoMatch, {});
}

TEST(StreamedFilePreview, StreamsTheFileFromDisk) {
  test::TempFolder folder;
  const auto path = writeWav(folder, "long.wav", 100000);
  auto preview = stream(path);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->frameCount(), 100000u);
  EXPECT_EQ(preview->sourceFrameCount(), 100000u);
  preview->prime({}, 5000);
  float l = 0, r = 0;
  // 70000 frames cross the ramp's wrap at 32768 and 65536 and still end before the file does.
  for (std::uint64_t f = 0; f < 70000; ++f) {
    // A false return means no frame is ready yet, so the same frame is asked for again. Without
    // the failure check, a failed preview would keep this loop spinning forever.
    while (!preview->renderBlock(l, r))
      ASSERT_FALSE(preview->hasFailed());
    ASSERT_EQ(l, leftOf(f)) << f;
    ASSERT_EQ(r, -leftOf(f)) << f;
  }
}

// Converted to another rate, the file gives the very samples a temporary
// PCM file of the same audio gives: the reader's overlapping windows are
// served right.
TEST(StreamedFilePreview, ConvertsLikeTheSameAudioFromAPcmFile) {
  test::TempFolder folder;
  const std::uint64_t frames = 150000;
  const auto path = writeWav(folder, "long.wav", frames, 44100);
  auto pcm = std::make_shared<PreviewPcmFile>(44100, 2, frames);
  std::vector<float> samples(frames * 2);
  for (std::uint64_t f = 0; f < frames; ++f) {
    samples[2 * f] = leftOf(f);
    samples[2 * f + 1] = -leftOf(f);
  }
  // The PCM file holds raw interleaved floats from offset 0, here 150000 * 2 * 4 = 1,200,000
  // bytes. Checking the count makes a short write fail here and not later as a sample mismatch.
  ASSERT_EQ(::pwrite(pcm->fd(), samples.data(), samples.size() * 4, 0), static_cast<ssize_t>(samples.size() * 4));
  auto fromFile = stream(path, 48000);
  auto fromPcm = createStreamedMixPreview({pcm}, 48000, 1, nullptr);
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(fromFile->frameCount(), fromPcm->frameCount());
  // Both previews must start from the same output frame, so each is moved before it is primed.
  for (auto* preview : {fromFile.get(), fromPcm.get()}) {
    preview->seek(20000);
    preview->prime({}, 5000);
  }
  // 150000 frames at 44100 Hz become about 163265 at 48000 Hz, so reading 120000 from frame 20000
  // stops short of the end.
  for (std::uint64_t f = 0; f < 120000; ++f) {
    float a = 0, b = 0, c = 0, d = 0;
    while (!fromFile->renderBlock(a, b))
      ASSERT_FALSE(fromFile->hasFailed());
    while (!fromPcm->renderBlock(c, d))
      ASSERT_FALSE(fromPcm->hasFailed());
    ASSERT_EQ(a, c) << f;
    ASSERT_EQ(b, d) << f;
  }
}

TEST(StreamedFilePreview, AOneMinuteFileThatFitsTheBudgetIsDecodedInstead) {
  test::TempFolder folder;
  const auto path = writeWav(folder, "minute.wav", 2'880'000);
  // A decoded stereo frame takes two floats, 8 bytes, so 33554432 / 8 = 4,194,304 frames. The null
  // result tells the caller to decode the file.
  EXPECT_FALSE(stream(path, 48000, 33554432)) << "4,194,304 frames fit 32 MiB";
  EXPECT_TRUE(stream(path, 48000, 0));
  // At another rate the converted copy must fit too: 2,880,000 + 2,646,000 > 4,194,304.
  EXPECT_TRUE(stream(path, 44100, 33554432));
}

TEST(StreamedFilePreview, AStatedTempoDecidesWhenTempoMatching) {
  test::TempFolder folder;
  const auto path = writeWav(folder, "loop 124 BPM.wav", 48000);
  auto preview = stream(path, 48000, 0, false);
  ASSERT_TRUE(preview);
  // The audio carries no tempo tag; 124 comes from the file name.
  EXPECT_EQ(preview->tempo(), std::optional<double>(124.0));
  // The same file is now declined, because tempo matching is on and its tempo is known. The next
  // check drops the tempo from the name and gets a stream again.
  EXPECT_FALSE(stream(path, 48000, 0, true));
  EXPECT_TRUE(stream(writeWav(folder, "loop.wav", 48000), 48000, 0, true));
}

TEST(StreamedFilePreview, RefusesWhatIsNotARegularAudioFile) {
  test::TempFolder folder;
  const auto path = writeWav(folder, "real.wav", 48000);
  // The link points to a valid WAV, so the refusal is due to the link itself and not to its
  // contents.
  fs::create_symlink(path, folder / "link.wav");
  fs::create_directory(folder / "folder.wav");
  const std::string regular = "Choose a regular audio file.";
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { stream(folder / "link.wav"); }, regular));
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { stream(folder / "folder.wav"); }, regular));
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { stream(folder / "missing.wav"); }, regular));
  // Refused without waiting for a writer.
  ASSERT_EQ(::mkfifo((folder / "pipe.wav").c_str(), 0600), 0);
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { stream(folder / "pipe.wav"); }, regular));
  const std::string dimensions = "Unsupported preview dimensions.";
  // An empty file is a regular file, so it passes that check and is refused for its dimensions
  // instead.
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { stream(folder.write("empty.wav", "")); }, dimensions));
  // The file is valid here; the requested output rate alone causes the refusal.
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { stream(path, 7999); }, dimensions));
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { stream(path, 192001); }, dimensions));
  // Bytes no reader knows: the caller previews it another way.
  EXPECT_FALSE(stream(folder.write("notes.wav", std::string(4000, 'x'))));
}

TEST(StreamedFilePreview, AFileChangedDuringPlaybackFailsThePreview) {
  test::TempFolder folder;
  const auto path = writeWav(folder, "long.wav", 200000);
  auto preview = stream(path);
  ASSERT_TRUE(preview);
  preview->prime({}, 5000);
  // One more stereo frame adds 4 bytes. The first 200000 frames are identical, so the samples
  // already playing cannot reveal the change.
  writeWav(folder, "long.wav", 200001);
  // Playing on makes the worker read again, which finds the change.
  float l = 0, r = 0;
  // The deadline turns a change that goes unnoticed into a test failure instead of an endless
  // loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!preview->hasFailed()) {
    preview->renderBlock(l, r);
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
  }
  // Failure is lasting: rendering gives silence, not the last sample, and priming again throws.
  EXPECT_FALSE(preview->renderBlock(l, r));
  EXPECT_EQ(l, 0.0f);
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { preview->prime({}, 5000); },
                                                "Could not prepare streamed preview audio."));
}

} // namespace
} // namespace sorvane::prototype
