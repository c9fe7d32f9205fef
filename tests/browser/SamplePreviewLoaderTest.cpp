// The preview loader over real files and the shared waveform scheduler: a
// newer request supersedes, a changed file is reported, conversion sets the
// duration, tempo matching holds a long file in memory, and the prefetches
// report each outcome once.
#include "browser/SamplePreviewLoader.h"

#include "decoding/DecodedAudio.h"

#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace sorvane::prototype {
namespace {

using Loader = SamplePreviewLoader;

// Values climb in steps of 97 and wrap at 16000, so they stay from -8000 to 7999 and fit 16-bit
// samples: index 164 gives 7908 and index 165 wraps to -7995.
std::vector<std::int32_t> tone(std::size_t values) {
  std::vector<std::int32_t> out(values);
  for (std::size_t i = 0; i < values; ++i)
    out[i] = static_cast<std::int32_t>((i * 97) % 16000) - 8000;
  return out;
}

// Polls every 5 ms and gives up with an empty optional, so a result that never arrives fails an
// assertion instead of hanging the run. Only the presence of a value ends the wait, not its truth.
// Callers name T because it can't be deduced from a lambda.
template <typename T> std::optional<T> waitFor(const std::function<std::optional<T>()>& poll, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (auto value = poll())
      return value;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

class PreviewLoader : public test::TempFolderTest {
protected:
  // A fixture member outlives the test body, so it is still held when the loaders local to a test
  // are destroyed.
  BrowserWaveformScheduler::ModuleLifetime lease;

  // Stereo needs two values per frame, hence twice the frame count from tone.
  juce::File wav(const std::string& name, std::uint32_t rate, std::size_t frames) {
    return juce::File(temp.write(name, test::wavFile(2, rate, 16, tone(2 * frames))).string());
  }
  std::optional<Loader::Result> result(Loader& loader) {
    return waitFor<Loader::Result>([&] { return loader.takeResult(); });
  }
};

// The first file lasts 10 s and the second 0.1 s, so the first is likely still being decoded when
// request 2 arrives.
TEST_F(PreviewLoader, ANewerRequestSupersedesTheOneStillDecoding) {
  Loader loader;
  const auto first = wav("first.wav", 44100, 441000);
  const auto second = wav("second.wav", 44100, 4410);
  loader.request(first, 48000, 1, false);
  loader.request(second, 48000, 2, false);
  const auto taken = result(loader);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->id, 2u);
  EXPECT_EQ(taken->source, second);
  EXPECT_TRUE(taken->message.isEmpty()) << taken->message;
  // Nothing is left over from request 1, neither a late result nor a cancellation message.
  EXPECT_FALSE(loader.takeResult());
}

TEST_F(PreviewLoader, ConversionSetsTheDurationAndTheWaveformFollows) {
  Loader loader;
  // The odd 17 frames make the converted length fractional: 96017 * 44100 / 48000 is about
  // 88215.6, so the duration must come from the frame count the engine settles on.
  const auto file = wav("rate.wav", 48000, 48000 * 2 + 17);
  loader.request(file, 44100, 7, false);
  const auto taken = result(loader);
  ASSERT_TRUE(taken);
  ASSERT_TRUE(taken->message.isEmpty()) << taken->message;
  ASSERT_TRUE(taken->audio);
  const auto frames = engine::convertedFrameCount(48000 * 2 + 17, 48000, 44100);
  EXPECT_EQ(taken->audio->frameCount(), frames);
  EXPECT_DOUBLE_EQ(taken->duration, static_cast<double>(frames) / 44100.0);
  const auto waveform = waitFor<Loader::Waveform>([&] { return loader.takeWaveform(); });
  ASSERT_TRUE(waveform);
  EXPECT_EQ(waveform->requestId, 7u);
  EXPECT_EQ(waveform->waveform->frames, frames);
}

TEST_F(PreviewLoader, AFileChangedBeforeTheResultIsTakenIsReported) {
  Loader loader;
  const auto file = wav("changing.wav", 44100, 20000);
  loader.request(file, 44100, 3, false);
  // The waveform never comes before its preview's result.
  ASSERT_TRUE(waitFor<Loader::Waveform>([&] { return loader.takeWaveform(); }));
  // One byte is enough to change the file's size. The temporary stream closes at the end of the
  // statement, so the byte is written before the result is taken.
  std::ofstream(file.getFullPathName().toStdString(), std::ios::app | std::ios::binary) << "x";
  // No polling is needed here: the waveform has arrived, so the result is already waiting.
  const auto taken = loader.takeResult();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->message, "Preview source changed; select it again.");
  EXPECT_FALSE(taken->audio);
  EXPECT_EQ(taken->duration, 0.0);
}

// 7999 is one below the lowest accepted rate. The refusal arrives as an ordinary result with a
// message, not as an exception from request.
TEST_F(PreviewLoader, AnOutputRateBelow8kHzFails) {
  Loader loader;
  loader.request(wav("a.wav", 44100, 1000), 7999, 4, false);
  const auto taken = result(loader);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->message, "Preview needs an audio output rate from 8 to 192 kHz");
}

TEST_F(PreviewLoader, TempoMatchingHoldsALongFileWithATempoInMemory) {
  // 90 s of 48 kHz stereo decodes to more than 32 MiB of floats.
  const auto file = wav("Loop 120 BPM.wav", 48000, 48000 * 90);
  {
    // With tempo matching on, the 34,560,000 bytes (4,320,000 frames of two 4-byte floats) are
    // still held as audio. The tempo of 120 is given only in the file name.
    Loader loader;
    loader.request(file, 48000, 1, true);
    const auto taken = result(loader);
    ASSERT_TRUE(taken);
    ASSERT_TRUE(taken->message.isEmpty()) << taken->message;
    EXPECT_TRUE(taken->audio);
    EXPECT_TRUE(taken->elastic);
    EXPECT_FALSE(taken->stream);
    ASSERT_TRUE(taken->tempo);
    EXPECT_DOUBLE_EQ(*taken->tempo, 120.0);
  }
  // The same file without tempo matching is streamed instead, which shows that the flag and not
  // the length made the difference above.
  Loader loader;
  loader.request(file, 48000, 2, false);
  const auto taken = result(loader);
  ASSERT_TRUE(taken);
  ASSERT_TRUE(taken->message.isEmpty()) << taken->message;
  EXPECT_FALSE(taken->audio);
  EXPECT_TRUE(taken->stream);
}

class Prefetches : public PreviewLoader {
protected:
  BrowserWaveformKey keyOf(const juce::File& file, std::uint32_t rate = 44100) {
    auto key = LocalFileStamp::capture(file, rate, 0);
    EXPECT_TRUE(key);
    return *key;
  }
  // Each snapshot call hands over one report and removes it, so a second drain comes back empty
  // unless something new was reported.
  std::vector<Loader::PrefetchReport> drain(Loader& loader) {
    std::vector<Loader::PrefetchReport> reports;
    while (auto report = loader.prefetchSnapshot())
      reports.push_back(*report);
    return reports;
  }
};

TEST_F(Prefetches, StatusesIdsAndReports) {
  Loader loader;
  const auto a = wav("a.WAV", 44100, 44100);
  const auto b = wav("b.aiff.txt", 44100, 1000);
  // Status 3 refuses the file for its .txt ending although its content is a valid WAV. The
  // upper-case ending of the other file is accepted.
  EXPECT_EQ(loader.prefetch(keyOf(b), 1, 0).status, 3);
  auto changed = keyOf(a);
  // A size that no longer matches the file on disk makes the key stale, and it is refused the same
  // way.
  changed.size += 1;
  EXPECT_EQ(loader.prefetch(changed, 1, 0).status, 3);

  const auto first = loader.prefetch(keyOf(a), 1, 5);
  ASSERT_EQ(first.status, 0);
  // The two refusals above used up no id.
  EXPECT_EQ(first.id, 1u);
  // An equal key while it runs is the same prefetch.
  const auto again = loader.prefetch(keyOf(a), 1, 2);
  // The first prefetch may have finished in the meantime, so the id is compared only if this call
  // still reports a running one.
  if (again.status == 0) {
    EXPECT_EQ(again.id, 1u);
  }
  ASSERT_TRUE(waitFor<bool>([&]() -> std::optional<bool> {
    if (loader.prefetchSettled(1))
      return true;
    return std::nullopt;
  }));
  auto reports = drain(loader);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].id, 1u);
  EXPECT_EQ(reports[0].status, 2) << reports[0].message;
  EXPECT_EQ(reports[0].context, 1u);
  EXPECT_TRUE(drain(loader).empty());
  // Reported and cached: nothing starts.
  EXPECT_EQ(loader.prefetch(keyOf(a), 1, 0).status, 2);
  // An id that was never handed out counts as settled.
  EXPECT_TRUE(loader.prefetchSettled(99));
}

TEST_F(Prefetches, RefusalsUseNoIdAndANewContextCancelsTheRest) {
  Loader loader;
  std::vector<juce::File> files;
  for (int i = 0; i < 6; ++i)
    files.push_back(wav("f" + std::to_string(i) + ".wav", 44100, 44100));
  std::vector<Loader::PrefetchResult> results;
  {
    // Foreground work holds background analyses back, so the first four
    // stay queued and the fifth finds the background class full.
    auto activity = BackgroundJobs::beginForegroundActivity();
    for (int i = 0; i < 5; ++i)
      results.push_back(loader.prefetch(keyOf(files[i]), 1, static_cast<std::uint64_t>(i)));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(results[i].status, 0);
      EXPECT_EQ(results[i].id, static_cast<std::uint64_t>(i + 1));
    }
    // Status 1 means there is no room now, and id 0 marks that no prefetch was started.
    EXPECT_EQ(results[4].status, 1);
    EXPECT_EQ(results[4].id, 0u);
    loader.cancelPrefetch(4);
    // Another browsing context ends the first three too.
    loader.request(files[5], 44100, 50, false, 2);
  }
  // Cancelled prefetches are reported at once, so no wait is needed. Prefetch 4 was cancelled
  // first, yet the reports come in id order.
  auto reports = drain(loader);
  ASSERT_EQ(reports.size(), 4u);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].id, i + 1);
    EXPECT_EQ(reports[i].status, 5);
    EXPECT_TRUE(reports[i].message.isEmpty());
  }
  EXPECT_TRUE(drain(loader).empty());
  ASSERT_TRUE(result(loader));
  // Reported is not the same as settled: the cancelled work must have ended before a new prefetch
  // can count on finding room.
  for (std::uint64_t id = 1; id <= 4; ++id)
    ASSERT_TRUE(waitFor<bool>([&]() -> std::optional<bool> {
      if (loader.prefetchSettled(id))
        return true;
      return std::nullopt;
    }));
  // The file refused earlier is accepted now under the new context 2, and gets id 5 because the
  // refusal took none.
  const auto next = loader.prefetch(keyOf(files[4]), 2, 0);
  ASSERT_EQ(next.status, 0);
  EXPECT_EQ(next.id, 5u);
}

} // namespace
} // namespace sorvane::prototype
