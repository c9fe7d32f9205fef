/*
 * Plays streamed mix previews and checks their samples, fades, seeks, errors and behaviour beside
 * a late or failing worker. The sources are temporary PCM files filled with a constant or with
 * each frame's own number, so an output sample tells which stem or frame it came from. A test that
 * listens creates a preview, primes it so that audio is ready, then pulls frames one by one,
 * waiting between tries where the worker may be behind. Holding the worker just before it copies a
 * block turns races between a seek and the worker into repeatable steps.
 */
#include "engine/StreamingPreview.h"
#include "engine/StreamedMixPreview.h"

#include "tests/support/ExpectThrow.h"
#include "tests/support/RealtimeWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sorvane::prototype {
namespace {

using PcmPointer = std::shared_ptr<const PreviewPcmFile>;

// A temporary PCM file whose sample at (frame, channel) is value(frame, channel).
PcmPointer pcmFile(std::uint32_t rate, std::uint16_t channels, std::uint64_t frames,
                   const std::function<float(std::uint64_t, unsigned)>& value) {
  auto file = std::make_shared<PreviewPcmFile>(rate, channels, frames);
  std::vector<float> block;
  // Works in blocks of 8192 frames with a shorter last one: 10000 frames are written as 8192 and
  // then 1808. Zero frames write nothing.
  for (std::uint64_t first = 0; first < frames; first += 8192) {
    const std::uint64_t n = std::min<std::uint64_t>(8192, frames - first);
    block.resize(n * channels);
    for (std::uint64_t f = 0; f < n; ++f)
      for (unsigned c = 0; c < channels; ++c)
        block[f * channels + c] = value(first + f, c);
    const auto bytes = static_cast<ssize_t>(block.size() * 4);
    // The samples are interleaved four-byte floats at absolute offsets, so the second block of a
    // stereo file starts at byte 8192 * 2 * 4 = 65536. The check is an EXPECT because an ASSERT
    // returns without a value, which does not compile in a function that returns a pointer.
    EXPECT_EQ(::pwrite(file->fd(), block.data(), block.size() * 4, static_cast<off_t>(first * channels * 4)), bytes);
  }
  return file;
}

PcmPointer constant(float value, std::uint64_t frames = 48000, std::uint32_t rate = 48000) {
  return pcmFile(rate, 1, frames, [value](std::uint64_t, unsigned) { return value; });
}

// Each frame's own number, so a rendered frame tells where it came from.
float frameValue(std::uint64_t frame) {
  // Exact comparison needs a distinct float for each frame. At 480000 frames, the longest file
  // here, the value is about 0.48, where floats lie about 3e-8 apart, far closer than the 1e-6
  // between frames.
  return static_cast<float>(frame) * 1e-6f;
}

PcmPointer numbered(std::uint64_t frames, std::uint16_t channels = 1) {
  // The second channel sits 0.5 higher, so swapped or merged channels show up as well as wrong
  // frames.
  return pcmFile(48000, channels, frames, [](std::uint64_t f, unsigned c) { return frameValue(f) + (c ? 0.5f : 0); });
}

std::shared_ptr<const engine::DecodedAudio> decoded(float value, std::uint64_t frames, std::uint32_t rate = 48000) {
  return std::make_shared<engine::DecodedAudio>(rate, 1, std::vector<float>(frames, value));
}

void prime(StreamingPreview& preview) {
  // The empty function means there is no cancel test, and 5000 is the timeout in milliseconds. A
  // failed worker or a timeout throws from here and so ends the calling test.
  preview.prime({}, 5000);
}

// renderBlock until it gives a frame (the worker may be catching up).
bool nextFrame(StreamingPreview& preview, float& left, float& right, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // renderBlock also gives false at the end of the sound, where this loop would wait out the whole
  // timeout, so ask only for frames that exist. A failed worker ends the wait early.
  while (!preview.renderBlock(left, right)) {
    if (preview.hasFailed() || std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void waitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    // ASSERT_LT needs a function returning void, and its failure leaves this helper but not the
    // test that called it.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(StreamingPreview, AStemRampsInLinearlyOver240FramesAt48kHz) {
  auto preview = createStreamedMixPreview({constant(0.25f), constant(0.5f)}, 48000, 1, decoded(1.0f, 48000));
  prime(*preview);
  float l = 0, r = 0;
  ASSERT_TRUE(preview->renderBlock(l, r));
  // The sources chosen at creation play at full level from the first frame, without a fade. A mono
  // stem goes to both sides.
  EXPECT_EQ(l, 0.25f);
  EXPECT_EQ(r, 0.25f);

  // The sources are bits: 1 is the first stem, 2 the second and 16 the Original, so 3 means both
  // stems.
  ASSERT_TRUE(preview->setAudibleSources(3));
  for (int k = 1; k <= 240; ++k) {
    ASSERT_TRUE(nextFrame(*preview, l, r));
    // The first frame after the switch has already moved by 1/240. Halfway, at k = 120, the sum is
    // 0.25 + 0.25 = 0.5.
    EXPECT_NEAR(l, 0.25f + 0.5f * k / 240.0f, 1e-6) << k;
  }
  EXPECT_EQ(l, 0.75f) << "the last step lands on the target";
  ASSERT_TRUE(nextFrame(*preview, l, r));
  EXPECT_EQ(l, 0.75f);

  // The Original alone: both stems out, the Original in, over the same frames.
  ASSERT_TRUE(preview->setAudibleSources(16));
  EXPECT_EQ(preview->audibleSources(), 16u);
  for (int k = 1; k <= 240; ++k) {
    ASSERT_TRUE(nextFrame(*preview, l, r));
    const float g = k / 240.0f;
    // The two sides cross linearly: at k = 120 this is 0.375 + 0.5 = 0.875.
    EXPECT_NEAR(l, 0.75f * (1 - g) + 1.0f * g, 1e-5) << k;
  }
  EXPECT_EQ(l, 1.0f);
}

TEST(StreamingPreview, AudibleSourcesKeepToWhatThereIs) {
  auto preview = createStreamedMixPreview({constant(0.25f), constant(0.5f)}, 48000, 1, nullptr);
  // Without an Original, 16 leaves nothing to play, so the call is refused and the old choice
  // stays.
  EXPECT_FALSE(preview->setAudibleSources(16));
  EXPECT_EQ(preview->audibleSources(), 1u);
  // 31 asks for 1 + 2 + 4 + 8 + 16. Bits without a source are dropped, which leaves 1 + 2 = 3, and
  // creation trims its mask in the same way.
  EXPECT_TRUE(preview->setAudibleSources(31));
  EXPECT_EQ(preview->audibleSources(), 3u);
  EXPECT_EQ(createStreamedMixPreview({constant(0.25f), constant(0.5f)}, 48000, 31, nullptr)->audibleSources(), 3u);
}

TEST(StreamingPreview, RefusesBadSourcesAndOriginals) {
  using test::throwsExactly;
  const auto a = constant(0.1f);
  const std::string needs = "A streamed preview needs one to four verified sources and a supported output rate.";
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { createStreamedMixPreview({}, 48000, 1, nullptr); }, needs));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>(
      [&] {
        createStreamedMixPreview({a, a, a, a, a}, 48000, 1, nullptr);
      },
      needs));
  EXPECT_TRUE(
      throwsExactly<std::invalid_argument>([&] { createStreamedMixPreview({nullptr}, 48000, 1, nullptr); }, needs));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { createStreamedMixPreview({a}, 7999, 1, nullptr); }, needs));
  const std::string matching = "Streamed mix sources must have matching audio dimensions.";
  // The first three differ from the first source in a single property: one frame fewer, another
  // rate, a second channel. A null source in second place is reported as a mismatch, while a null
  // first one gives the message above.
  for (const auto& other : {constant(0.1f, 47999), constant(0.1f, 48000, 44100), numbered(48000, 2), PcmPointer{}})
    EXPECT_TRUE(throwsExactly<std::invalid_argument>(
        [&] {
          createStreamedMixPreview({a, other}, 48000, 1, nullptr);
        },
        matching));

  // 44.1 kHz stems at 48 kHz: the Original may be off by ceil(48000 / 44100) + 1 = 3 frames.
  const auto slow = constant(0.1f, 44100, 44100);
  const std::string aligned = "The Original preview must have the stem output rate and aligned duration.";
  // 44100 frames at 44.1 kHz become 48000 output frames, so 48003 and 47997 are the last lengths
  // accepted and 48004 is one too many.
  EXPECT_NO_THROW(createStreamedMixPreview({slow}, 48000, 1, decoded(1, 48003)));
  EXPECT_NO_THROW(createStreamedMixPreview({slow}, 48000, 1, decoded(1, 47997)));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>(
      [&] { createStreamedMixPreview({slow}, 48000, 1, decoded(1, 48004)); }, aligned));
  // The Original must have the output rate. Matching the rate of the stem file does not help.
  EXPECT_TRUE(throwsExactly<std::invalid_argument>(
      [&] { createStreamedMixPreview({slow}, 48000, 1, decoded(1, 48000, 44100)); }, aligned));
  // Asking for a missing Original alone throws at creation, whereas setAudibleSources answers the
  // same request with false.
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { createStreamedMixPreview({a}, 48000, 16, nullptr); },
                                                   "The Original preview was not supplied."));
  EXPECT_TRUE(
      throwsExactly<std::invalid_argument>([&] { createStreamedMixPreview({a}, 48000, 1, nullptr)->prime({}, 0); },
                                           "Preview priming timeout must be positive."));
}

TEST(StreamingPreview, SeekingBeyondTheEndPlaysTheLastFrame) {
  auto preview = createStreamedMixPreview({numbered(10000)}, 48000, 1, nullptr);
  EXPECT_EQ(preview->frameCount(), 10000u);
  EXPECT_EQ(preview->sourceFrameCount(), 10000u);
  EXPECT_EQ(preview->sampleRate(), 48000u);
  EXPECT_FALSE(preview->tempo());
  preview->seek(1'000'000);
  // The position moves at once and is limited to the last frame, 10000 - 1 = 9999, before the
  // worker has prepared anything there.
  EXPECT_EQ(preview->playPosition(), 9999u);
  prime(*preview);
  float l = 0, r = 0;
  ASSERT_TRUE(preview->renderBlock(l, r));
  EXPECT_EQ(l, frameValue(9999));
  EXPECT_EQ(preview->playPosition(), 10000u);
  // Ended: silence, and the position stays at the end.
  EXPECT_FALSE(preview->renderBlock(l, r));
  EXPECT_EQ(l, 0.0f);
  EXPECT_EQ(preview->playPosition(), 10000u);
}

TEST(StreamingPreview, ASeekWhileTheRingIsFullDiscardsTheOldBlocks) {
  // 480000 frames are far more than the 16 blocks of 4096 (65536 frames) the ring can hold, so the
  // ring fills well before the file ends.
  auto preview = createStreamedMixPreview({numbered(480000, 2)}, 48000, 1, nullptr);
  prime(*preview);
  float l = 0, r = 0;
  ASSERT_TRUE(preview->renderBlock(l, r));
  EXPECT_EQ(l, frameValue(0));
  EXPECT_EQ(r, frameValue(0) + 0.5f);
  // Let the worker fill all 16 blocks.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The target lies far beyond anything queued so far, so a leftover block would show a wrong
  // frame number.
  preview->seek(300000);
  EXPECT_EQ(preview->playPosition(), 300000u);
  prime(*preview);
  // 5000 frames are more than one block, so at least one join between blocks after the seek is
  // checked too.
  for (std::uint64_t f = 300000; f < 300000 + 5000; ++f) {
    ASSERT_TRUE(nextFrame(*preview, l, r));
    ASSERT_EQ(l, frameValue(f)) << f;
  }
  EXPECT_EQ(preview->playPosition(), 305000u);
}

// The worker tested for a seek, then a seek came before it copied its block:
// that block belongs to the older position and must never play as current.
TEST(StreamingPreview, ABlockConvertedBeforeASeekIsNeverPlayedAfterIt) {
  auto preview = createStreamedMixPreview({numbered(480000)}, 48000, 1, nullptr);
  prime(*preview);
  // The hold comes before the seek, so the worker cannot deliver blocks for 100000 before the
  // second seek arrives.
  preview->holdWorkersBeforeCopy(true);
  preview->seek(100000);
  float l = 0, r = 0;
  // The reader drops the stale blocks, so the worker gets room and stops
  // right before its copy of frames from 100000.
  waitUntil([&] {
    preview->renderBlock(l, r);
    return preview->workersHeldBeforeCopy();
  });
  // The worker now stands with a block converted for 100000 in hand, and this seek makes that
  // block stale.
  preview->seek(200000);
  preview->holdWorkersBeforeCopy(false);
  // Leaving the hold is not yet the copy. The short sleep gives the stale block time to arrive,
  // since reading earlier could pass without having met it.
  waitUntil([&] { return !preview->workersHeldBeforeCopy(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(nextFrame(*preview, l, r));
  EXPECT_EQ(l, frameValue(200000));
  EXPECT_EQ(preview->playPosition(), 200001u);
  // Runs through three blocks, 12288 frames, in case the stale block turns up behind the first
  // good one.
  for (std::uint64_t f = 200001; f < 200000 + 3 * 4096; ++f) {
    ASSERT_TRUE(nextFrame(*preview, l, r));
    ASSERT_EQ(l, frameValue(f)) << f;
  }
}

TEST(StreamingPreview, ALateWorkerGivesSilenceWithoutSkipping) {
  auto preview = createStreamedMixPreview({numbered(480000)}, 48000, 1, nullptr);
  prime(*preview);
  preview->holdWorkersBeforeCopy(true);
  float l = 0, r = 0;
  std::uint64_t frame = 0;
  // Play everything the ring holds; the held worker adds nothing.
  while (preview->renderBlock(l, r)) {
    ASSERT_EQ(l, frameValue(frame));
    ++frame;
  }
  // The worker hands over whole blocks, so what was queued is a multiple of 4096: at least the
  // block that priming waited for, at most the full ring of 65536 frames.
  EXPECT_EQ(frame % 4096, 0u);
  EXPECT_GE(frame, 4096u);
  EXPECT_LE(frame, 16u * 4096);
  EXPECT_EQ(l, 0.0f);
  EXPECT_EQ(r, 0.0f);
  EXPECT_EQ(preview->playPosition(), frame);
  for (int i = 0; i < 100; ++i)
    EXPECT_FALSE(preview->renderBlock(l, r));
  EXPECT_EQ(preview->playPosition(), frame) << "a late worker pauses the preview";
  EXPECT_FALSE(preview->hasFailed());

  preview->holdWorkersBeforeCopy(false);
  ASSERT_TRUE(nextFrame(*preview, l, r));
  EXPECT_EQ(l, frameValue(frame)) << "playing resumes where it stopped";
}

TEST(StreamingPreview, RenderLooksAheadWithoutConsuming) {
  auto preview = createStreamedMixPreview({numbered(48000), numbered(48000)}, 48000, 3, nullptr);
  prime(*preview);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The -1 marks places that render has not written. With two values per frame, index 2 * 144 is
  // the first one behind the 144 frames given.
  std::vector<float> ahead(2 * 1000, -1.0f);
  // The look-ahead stops at 144 frames however large the buffer is, and a smaller buffer is filled
  // completely.
  EXPECT_EQ(preview->render(ahead), 144u);
  EXPECT_EQ(ahead[2 * 144], -1.0f);
  EXPECT_EQ(preview->playPosition(), 0u);
  std::vector<float> small(2 * 10);
  EXPECT_EQ(preview->render(small), 10u);
  for (std::size_t i = 0; i < 144; ++i) {
    float l = 0, r = 0;
    ASSERT_TRUE(preview->renderBlock(l, r));
    EXPECT_EQ(l, ahead[2 * i]) << i;
    EXPECT_EQ(r, ahead[2 * i + 1]) << i;
    EXPECT_EQ(l, frameValue(i) + frameValue(i));
  }
  EXPECT_EQ(preview->playPosition(), 144u);
}

TEST(StreamingPreview, AShorterOriginalRepeatsItsLastFrame) {
  std::vector<float> ramp(1000);
  for (std::size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = static_cast<float>(i);
  auto original = std::make_shared<engine::DecodedAudio>(48000, 1, ramp);
  // The stem has 1001 frames and the Original 1000, a difference the duration check accepts.
  // Source 16 alone makes the output the Original's own samples.
  auto preview = createStreamedMixPreview({constant(0.0f, 1001)}, 48000, 16, original);
  prime(*preview);
  float l = 0, r = 0;
  for (int f = 0; f < 1001; ++f) {
    ASSERT_TRUE(nextFrame(*preview, l, r));
    // Frame 1000 has no sample of its own and gives 999 again.
    EXPECT_EQ(l, static_cast<float>(std::min(f, 999))) << f;
  }
}

TEST(StreamingPreview, ConvertsToTheOutputRate) {
  // One period is exactly 100 source frames, and both channels carry the same tone, so left and
  // right must come out equal.
  const auto tone = pcmFile(44100, 2, 44100, [](std::uint64_t f, unsigned) {
    return 0.5f * static_cast<float>(std::sin(2 * 3.141592653589793 * 441.0 * static_cast<double>(f) / 44100));
  });
  auto preview = createStreamedMixPreview({tone}, 48000, 1, nullptr);
  EXPECT_EQ(preview->frameCount(), 48000u);
  EXPECT_EQ(preview->sourceFrameCount(), 44100u);
  prime(*preview);
  double energy = 0;
  float l = 0, r = 0;
  for (int f = 0; f < 48000; ++f) {
    ASSERT_TRUE(nextFrame(*preview, l, r)) << f;
    EXPECT_EQ(l, r);
    // Leaves out 1000 frames at each end, where the conversion meets the edges of the sound, so
    // 46000 frames are averaged.
    if (f >= 1000 && f < 47000)
      energy += double(l) * l;
  }
  // A 0.5 sine keeps its power 0.125 through the conversion.
  EXPECT_NEAR(energy / 46000, 0.125, 0.002);
}

TEST(StreamingPreview, AMissingPcmFileFailsTheWorkerAndThePrime) {
  auto file = std::make_shared<PreviewPcmFile>(48000, 1, 1000); // never filled: too short
  auto preview = createStreamedMixPreview({file}, 48000, 1, nullptr);
  EXPECT_TRUE(
      test::throwsExactly<std::runtime_error>([&] { prime(*preview); }, "Could not prepare streamed preview audio."));
  EXPECT_TRUE(preview->hasFailed());
  // Starting at 1 shows that a failed preview writes silence instead of leaving the caller's
  // values in place.
  float l = 1, r = 1;
  EXPECT_FALSE(preview->renderBlock(l, r));
  EXPECT_EQ(l, 0.0f);
  std::vector<float> ahead(20);
  EXPECT_EQ(preview->render(ahead), 0u);
}

TEST(StreamingPreview, PrimingStopsWhenCancelledOrTooSlow) {
  auto preview = createStreamedMixPreview({numbered(48000)}, 48000, 1, nullptr);
  preview->holdWorkersBeforeCopy(true);
  // Blocks from position 0 may already be queued and would let prime succeed at once. The seek
  // makes them stale, and the held worker cannot replace them.
  preview->seek(10);
  EXPECT_TRUE(test::throwsExactly<std::runtime_error>([&] { preview->prime([] { return true; }, 5000); },
                                                      "Preview preparation cancelled."));
  EXPECT_TRUE(test::throwsExactly<std::runtime_error>([&] { preview->prime({}, 30); },
                                                      "Streamed preview preparation timed out."));
  preview->holdWorkersBeforeCopy(false);
  // Neither a cancelled nor a timed-out prime spoils the preview: once the worker runs, priming
  // works again.
  EXPECT_NO_THROW(prime(*preview));
}

TEST(StreamingPreview, RecordsTheFirstOutputOnceWhenTracked) {
  auto preview = createStreamedMixPreview({numbered(4800)}, 48000, 1, nullptr);
  // Before tracking is switched on a note is dropped, so the first one kept below is position 10,
  // and 11 does not replace it.
  preview->noteFirstOutput(1, 2, 3);
  EXPECT_FALSE(preview->firstOutput());
  preview->setFirstOutputTracking(true);
  preview->noteFirstOutput(10, 20, 64);
  preview->noteFirstOutput(11, 21, 64);
  const auto first = preview->firstOutput();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->position, 10u);
  EXPECT_EQ(first->frameInCallback, 20u);
  EXPECT_EQ(first->callbackFrames, 64u);
  EXPECT_GT(first->steadyNanoseconds, 0);
}

// What the audio thread calls, with the worker busy, late and seeking.
TEST(StreamingPreview, TheAudioThreadNeverAllocatesOrLocks) {
  if (!test::RealtimeWatch::available())
    GTEST_SKIP() << "allocation counting needs the default allocator";
  auto preview = createStreamedMixPreview({numbered(200000), numbered(200000)}, 48000, 3, decoded(0.5f, 200000));
  prime(*preview);
  preview->setFirstOutputTracking(true);
  std::vector<float> ahead(2 * 256);
  for (int callback = 0; callback < 200; ++callback) {
    // The worker is held for callbacks 50 to 119. The seek at the end of callback 59 makes the
    // queued blocks stale, so the audio calls also run with nothing to play.
    if (callback == 50)
      preview->holdWorkersBeforeCopy(true);
    if (callback == 120)
      preview->holdWorkersBeforeCopy(false);
    // Switching sources happens before the watched region opens, so it is not counted. The mask is
    // 1 at callbacks 0, 80 and 160, and 16 at 40 and 120.
    if (callback % 40 == 0) {
      ASSERT_TRUE(preview->setAudibleSources(callback % 80 ? 16 : 1));
    }
    test::RealtimeRegion region("the audio callback");
    float l, r;
    for (int frame = 0; frame < 256; ++frame)
      preview->renderBlock(l, r);
    preview->render(ahead);
    preview->noteFirstOutput(preview->playPosition(), 0, 256);
    (void)preview->hasFailed();
    // The largest target is 179 * 997 = 178463, inside the 200000 frames.
    if (callback % 30 == 29)
      preview->seek(static_cast<std::uint64_t>(callback) * 997);
  }
  EXPECT_TRUE(preview->firstOutput());
}

TEST(StreamingPreview, SeeksAndRendersFromAnotherThreadWhileWorkersRun) {
  // The 48 kHz stems are played at 44.1 kHz, so the worker converts while the other thread seeks.
  // Timing decides which frames come out, so the test checks just that nothing fails.
  auto preview = createStreamedMixPreview({numbered(200000), numbered(200000)}, 44100, 3, nullptr);
  prime(*preview);
  std::atomic<bool> done{false};
  std::thread audio([&] {
    float l, r;
    std::vector<float> ahead(2 * 256);
    for (int i = 0; i < 200000 && !done; ++i) {
      preview->renderBlock(l, r);
      if (i % 64 == 0)
        preview->render(ahead);
      if (i % 5000 == 0)
        preview->seek(static_cast<std::uint64_t>(i) * 7 % 150000);
    }
  });
  for (int i = 0; i < 20; ++i) {
    preview->setAudibleSources(i % 2 ? 1 : 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Stops the audio loop early if it is still running. The join must come before the preview goes
  // out of scope, because the thread uses it by reference.
  done = true;
  audio.join();
  EXPECT_FALSE(preview->hasFailed());
}

} // namespace
} // namespace sorvane::prototype
