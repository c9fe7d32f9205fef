/*
 * Exercises the mixing of four stems, both through the reader that sums blocks and through the
 * whole path that writes a WAV and returns its audio. Each stem is a PCM file filled with raw
 * floats, and the tests keep the original samples so that they can recompute the expected sum. A
 * bit mask chooses the stems, with bit i standing for stem i. The tests also pin down which inputs
 * are refused, that cancelling leaves no file, and that the peaks arrive in a single call.
 */
#include "sampler/SamplerStemMix.h"
#include "tests/support/ExpectThrow.h"

#include "sampler/SourceWavPublication.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <unistd.h>

namespace sorvane::prototype {
namespace {

namespace fs = std::filesystem;
using sorvane::test::TempFolderTest;
using sorvane::test::throwsExactly;

constexpr std::uint64_t noBudgetLimit = ~0ull;

juce::File fileOf(const fs::path& path) {
  return juce::File(path.string());
}

// Writes the samples straight to the file's descriptor, 4 bytes per float, and derives the frame
// count from the interleaved size. The size should therefore be a multiple of channels; 1998
// samples in 2 channels make 999 frames.
std::shared_ptr<PreviewPcmFile> stemOf(const std::vector<float>& interleaved, std::uint16_t channels,
                                       std::uint32_t rate = 44100) {
  auto pcm = std::make_shared<PreviewPcmFile>(rate, channels, interleaved.size() / channels);
  EXPECT_EQ(::write(pcm->fd(), interleaved.data(), interleaved.size() * 4),
            static_cast<ssize_t>(interleaved.size() * 4));
  return pcm;
}

// Four stereo stems of distinct noise.
struct StemSet {
  explicit StemSet(std::size_t frames) {
    for (std::size_t i = 0; i < 4; ++i) {
      samples[i] = test::noise(frames, 11 + i, 0.5f, 2);
      stems[i] = stemOf(samples[i], 2);
    }
  }
  // Kept beside the files so that a test can work out the expected mix without reading the stems
  // back.
  std::array<std::vector<float>, 4> samples;
  StemMixReader::Stems stems;
};

using SamplerStemMixTest = TempFolderTest;

TEST_F(SamplerStemMixTest, MixesExactlyTheChosenStemsWithoutGainOrClipping) {
  const StemSet set(20000);
  const std::atomic<bool> cancel{false};
  // The masks stand for no stem, stem 0, stems 1 and 2, and all four. Mask 0 must still produce
  // 20000 frames, all silent.
  for (int mask : {0, 1, 6, 15}) {
    SCOPED_TRACE(mask);
    const auto destination = temp / ("mix-" + std::to_string(mask) + ".wav");
    const auto mix = mixSamplerStems(set.stems, mask, fileOf(destination), cancel, noBudgetLimit, 100.0, {});
    ASSERT_TRUE(mix.audio);
    EXPECT_EQ(mix.audio->sampleRate(), 44100u);
    EXPECT_EQ(mix.audio->channelCount(), 2u);
    ASSERT_EQ(mix.audio->frameCount(), 20000u);
    EXPECT_EQ(mix.file, fileOf(destination));
    ASSERT_TRUE(mix.tempo);
    EXPECT_DOUBLE_EQ(*mix.tempo, 100.0);
    const auto got = mix.audio->samples();
    // The step is odd, so the interleaved index alternates between the two channels.
    for (std::size_t s = 0; s < got.size(); s += 997) {
      double expected = 0;
      bool first = true;
      for (int i = 0; i < 4; ++i)
        if (mask & (1 << i)) {
          // Each partial sum is narrowed to float before the next stem is added, in ascending stem
          // order. Float addition depends on order and rounding, so one double sum narrowed at the
          // end could miss the exact equality checked below.
          expected = first ? set.samples[i][s] : static_cast<float>(expected + set.samples[i][s]);
          first = false;
        }
      ASSERT_EQ(got[s], static_cast<float>(expected)) << s;
    }
  }

  // Two full-scale stems reach 2.0; sums beyond the float range stop at its edge.
  for (float level : {1.0f, 3.0e38f}) {
    SCOPED_TRACE(level);
    StemMixReader::Stems loud;
    for (auto& stem : loud)
      stem = stemOf(std::vector<float>(100, level), 1);
    StemMixReader reader(loud, 3, cancel, {});
    std::vector<float> out(100);
    float* planes[] = {out.data()};
    reader.read(planes, 0, 100);
    // Mask 3 adds two equal stems. 3.0e38 twice is 6.0e38, above the largest float of about
    // 3.4e38, so the result must be that largest float and not infinity.
    const float expected = level == 1.0f ? 2.0f : std::numeric_limits<float>::max();
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [&](float v) { return v == expected; }));
  }
  // Mask 5 picks stems 0 and 2, and the 2.0 must also survive the full path through the WAV file.
  const auto full = mixSamplerStems(
      [] {
        StemMixReader::Stems loud;
        for (auto& stem : loud)
          stem = stemOf(std::vector<float>(50, 1.0f), 1);
        return loud;
      }(),
      5, fileOf(temp / "loud.wav"), cancel, noBudgetLimit, std::nullopt, {});
  EXPECT_EQ(full.audio->samples()[49], 2.0f);
}

TEST_F(SamplerStemMixTest, RefusesBadMasksStemsAndBudgetsBeforeWriting) {
  const std::atomic<bool> cancel{false};
  const auto mix = [&](const StemMixReader::Stems& stems, int mask, std::uint64_t budget = noBudgetLimit) {
    mixSamplerStems(stems, mask, fileOf(temp / "mix.wav"), cancel, budget, std::nullopt, {});
  };
  const StemSet set(1000);
  // 16 is the first value with a bit beyond the four stems. The empty stems would fail too, so the
  // message shows which check runs first.
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { mix({}, 16); }, "Choose a valid stem combination."))
      << "the mask is checked before any stem";

  const std::string mismatched = "The verified stems have missing or mismatched audio. Render them again.";
  auto missing = set.stems;
  missing[3].reset();
  auto shorter = set.stems;
  shorter[2] = stemOf(std::vector<float>(1998), 2);
  auto mono = set.stems;
  mono[1] = stemOf(std::vector<float>(1000), 1);
  auto otherRate = set.stems;
  otherRate[3] = stemOf(set.samples[3], 2, 48000);
  // Mask 1 selects only stem 0, while the faulty stem is 1, 2 or 3 in each of these sets.
  for (const auto& stems : {missing, shorter, mono, otherRate})
    EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { mix(stems, 1); }, mismatched))
        << "an unselected stem still has to match";

  auto cut = set.stems;
  // Copying the set shares the stem files, so a fresh one is made before truncating. Cutting the
  // shared file would break the budget cases below.
  cut[2] = stemOf(set.samples[2], 2);
  // One missing byte leaves the declared rate, channels and frames matching, so only a check of
  // the real file size can notice it.
  ASSERT_EQ(::ftruncate(cut[2]->fd(), static_cast<off_t>(cut[2]->byteSize() - 1)), 0);
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { mix(cut, 1); }, "The verified stem audio is missing or incomplete. Render stems again."));

  const std::string overBudget =
      "The stem mix exceeds the available audio memory budget. Clear undo history or use a shorter source.";
  // The mix needs 1000 frames * 2 channels * 4 bytes = 8000 bytes. A budget of 7999 is refused and
  // exactly 8000 is accepted.
  EXPECT_TRUE(throwsExactly<std::length_error>([&] { mix(set.stems, 1, 1000 * 2 * 4 - 1); }, overBudget));
  EXPECT_NO_THROW(mix(set.stems, 1, 1000 * 2 * 4));
  // The successful mix has to go first, or the check for a leftover file after the cancelled run
  // would find it.
  fs::remove(temp / "mix.wav");

  const std::atomic<bool> stopped{true};
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { mixSamplerStems(set.stems, 1, fileOf(temp / "mix.wav"), stopped, noBudgetLimit, std::nullopt, {}); },
      "Stem mixing cancelled."));
  EXPECT_FALSE(fs::exists(temp / "mix.wav"));
}

TEST_F(SamplerStemMixTest, CancellingMidwayLeavesNoFileAndNeverCallsThePeaks) {
  const StemSet set(30000);
  std::atomic<bool> cancel{false};
  bool peaksCalled = false;
  // Between the writer's check and the reader's.
  StemMixReader reader(set.stems, 15, cancel, [&](std::vector<StemMixReader::Peak>) { peaksCalled = true; });
  std::vector<float> out(2 * 8192);
  // The reader fills one plane per channel, so the second plane starts 8192 floats into the shared
  // buffer.
  float* planes[] = {out.data(), out.data() + 8192};
  reader.read(planes, 0, 8192);
  cancel = true;
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { reader.read(planes, 8192, 8192); }, "Stem mixing cancelled."));

  // At the writer's own check before a block.
  cancel = false;
  // The flag stays false for this reader, so only the writer's callback can stop the run. The
  // different message proves which side stopped it.
  StemMixReader second(set.stems, 15, cancel, [&](std::vector<StemMixReader::Peak>) { peaksCalled = true; });
  int checks = 0;
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] {
        // The first two checks pass and the third cancels.
        writeStemMixWav(
            fileOf(temp / "mix.wav"), 44100, 2, 30000, second, [&] { return ++checks > 2; }, std::nullopt);
      },
      "Source publication cancelled."));
  EXPECT_FALSE(fs::exists(temp / "mix.wav"));
  // Counting every entry also catches a temporary file or folder left under another name.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), {}), 0);
  EXPECT_FALSE(peaksCalled);
}

TEST_F(SamplerStemMixTest, GathersOnePeakPerFrameOrAtMost8192) {
  const std::atomic<bool> cancel{false};
  for (std::size_t frames : {std::size_t{100}, std::size_t{20000}}) {
    SCOPED_TRACE(frames);
    const StemSet set(frames);
    std::vector<StemMixReader::Peak> peaks;
    int calls = 0;
    const auto mix = mixSamplerStems(set.stems, 9, fileOf(temp / ("peaks-" + std::to_string(frames) + ".wav")), cancel,
                                     noBudgetLimit, std::nullopt, [&](std::vector<StemMixReader::Peak> p) {
                                       peaks = std::move(p);
                                       ++calls;
                                     });
    EXPECT_EQ(calls, 1);
    const std::size_t n = std::min<std::size_t>(frames, 8192);
    ASSERT_EQ(peaks.size(), n);
    const auto samples = mix.audio->samples();
    for (std::size_t k = 0; k < n; ++k) {
      // The slices are contiguous and differ by at most one frame. For 20000 frames in 8192
      // slices, slice 0 covers frames 0 to 1 and slice 2 covers frames 4 to 6.
      const std::size_t begin = k * frames / n, end = (k + 1) * frames / n;
      // The factor 2 turns frames into interleaved stereo samples, so one peak spans both
      // channels.
      const auto [low, high] = std::minmax_element(samples.begin() + 2 * begin, samples.begin() + 2 * end);
      ASSERT_EQ(peaks[k].min, *low) << k;
      ASSERT_EQ(peaks[k].max, *high) << k;
    }
  }
}

} // namespace
} // namespace sorvane::prototype
