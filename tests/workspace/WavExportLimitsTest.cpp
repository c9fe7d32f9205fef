/*
 * Checks the arithmetic that bounds an export: byte sizes, budgets, resampling work and free disk
 * space, together with the progress report that carries cancellation. The cases sit right at a
 * limit and one step past it, including sums that would wrap in 64 bits. Error types and messages
 * are both compared, since a budget overrun, a bad format and a missing folder are reported
 * differently.
 */
#include "workspace/WavExportLimits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvane {
namespace {

// The error type is a parameter, so an exception of an unrelated type escapes and fails the test
// instead of being accepted for its text.
template <typename Error, typename F> std::string messageOf(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "no exception";
}

TEST(WavExportLimits, ClampCutsEveryFieldToItsCap) {
  const auto clamped = clampWavExportLimits({~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL});
  EXPECT_EQ(clamped.pcmBytes, 4294967296ULL);
  EXPECT_EQ(clamped.floatStagingBytes, 8ULL << 30);
  EXPECT_EQ(clamped.wavOutputBytes, 8ULL << 30);
  EXPECT_EQ(clamped.stagingDiskBytes, 16ULL << 30);
  EXPECT_EQ(clamped.resamplingWork, 160000000000ULL);
  // Limits below the caps pass through unchanged. The distinct numbers would also expose fields
  // that were mixed up.
  const auto small = clampWavExportLimits({1, 2, 3, 4, 5});
  EXPECT_EQ(small.pcmBytes, 1u);
  EXPECT_EQ(small.resamplingWork, 5u);
}

TEST(WavExportLimits, PcmBytesAndBudgetArithmetic) {
  // Samples are counted as 4-byte floats: 10 * 2 * 4 = 80 fills the budget exactly, and 11 frames
  // need 88. No frames, no budget or three channels end in the same error.
  EXPECT_EQ(exportPcmBytes(10, 2, 80), 80u);
  const std::string pcm = "The rendered or converted sound exceeds the per-sample PCM budget.";
  EXPECT_EQ(messageOf<std::length_error>([] { exportPcmBytes(11, 2, 80); }), pcm);
  EXPECT_EQ(messageOf<std::length_error>([] { exportPcmBytes(1, 1, 0); }), pcm);
  EXPECT_EQ(messageOf<std::length_error>([] { exportPcmBytes(0, 1, 100); }), pcm);
  EXPECT_EQ(messageOf<std::length_error>([] { exportPcmBytes(1, 3, 100); }), pcm);
  // The budget is capped at 4 GiB whatever the caller passes.
  EXPECT_EQ(exportPcmBytes(1ULL << 29, 2, ~0ULL), 4294967296ULL);
  EXPECT_THROW(exportPcmBytes((1ULL << 29) + 1, 2, ~0ULL), std::length_error);

  EXPECT_EQ(addWithinBudget(5, 5, 10, "m"), 10u);
  EXPECT_EQ(messageOf<std::length_error>([] { addWithinBudget(5, 6, 10, "over"); }), "over");
  EXPECT_EQ(messageOf<std::length_error>([] { addWithinBudget(11, 0, 10, "over"); }), "over");
  // The sum 1 + (2^64 - 1) wraps to 0 and would look well within budget, so the comparison has to
  // be made without trusting the sum.
  EXPECT_THROW(addWithinBudget(1, ~0ULL, ~0ULL, "wrap"), std::length_error);
}

TEST(WavExportLimits, StagedFileSizesAtTheirRiffBounds) {
  // Three 24-bit mono frames are 9 bytes plus one pad byte after a 44-byte header, making 54.
  // Three 16-bit stereo frames are 12 bytes and need no padding.
  EXPECT_EQ(integerWavFileBytes(3, 1, 24), 54u);
  EXPECT_EQ(integerWavFileBytes(3, 2, 16), 56u);
  // The bound applies to the RIFF size, which is the file less 8 bytes. 536870905 frames give
  // 4294967240 data bytes and a RIFF size of 4294967290, which fits in 32 bits; one more frame
  // gives 4294967298.
  EXPECT_EQ(stagedWavFileBytes(1073741811ULL / 2, 2, 32), 1073741811ULL / 2 * 8 + 58);
  EXPECT_EQ(messageOf<std::length_error>([] { stagedWavFileBytes(1073741811ULL / 2 + 1, 2, 32); }),
            "This export exceeds the supported RIFF WAV size.");
  EXPECT_EQ(messageOf<std::invalid_argument>([] { stagedWavFileBytes(0, 2, 32); }),
            "Float WAV requires nonempty mono or stereo audio.");
  EXPECT_EQ(messageOf<std::invalid_argument>([] { integerWavFileBytes(1, 1, 8); }),
            "Integer WAV requires 16 or 24 bits.");
  EXPECT_EQ(messageOf<std::invalid_argument>([] { stagedWavFileBytes(1, 1, 20); }),
            "Integer WAV requires 16 or 24 bits.");
  EXPECT_EQ(messageOf<std::invalid_argument>([] { integerWavFileBytes(1, 3, 16); }),
            "Integer WAV requires nonempty mono or stereo audio.");
  // 16-bit mono: the data limit keeps 36 + data within 32 bits.
  EXPECT_EQ(integerWavFileBytes(4294967258ULL / 2, 1, 16), 4294967258ULL + 44);
  // Two bytes more make 36 + 4294967260 = 4294967296, one above the largest 32-bit value.
  EXPECT_THROW(integerWavFileBytes(4294967260ULL / 2, 1, 16), std::length_error);
  // Here the data alone is too large: 715827883 frames of 6 bytes are 4294967298, which would wrap
  // to 2 in 32 bits.
  EXPECT_THROW(integerWavFileBytes(4294967295ULL / 6 + 1, 2, 24), std::length_error);
}

TEST(WavExportLimits, ResamplingWorkUsesTheKernelTaps) {
  IntegerWavExportLimits limits{~0ULL, 0, 0, 0, 71 * 1000};
  // 44.1 to 48 kHz needs 71 taps per output sample.
  EXPECT_NO_THROW(checkResamplingWork(1000, 1, 44100, 48000, limits));
  EXPECT_EQ(messageOf<std::length_error>([&] { checkResamplingWork(1001, 1, 44100, 48000, limits); }),
            "This export exceeds the bounded resampling work budget.");
  // Channels count towards the work: 501 * 2 * 71 = 71142 is over the 71000 allowed, although 501
  // frames of mono would fit.
  EXPECT_THROW(checkResamplingWork(501, 2, 44100, 48000, limits), std::length_error);
  // 48 to 44.1 kHz needs 77.
  limits.resamplingWork = 77 * 1000;
  EXPECT_NO_THROW(checkResamplingWork(1000, 1, 48000, 44100, limits));
  EXPECT_THROW(checkResamplingWork(1001, 1, 48000, 44100, limits), std::length_error);
  // Equal rates only check the PCM budget.
  limits.resamplingWork = 0;
  EXPECT_NO_THROW(checkResamplingWork(1000000, 2, 48000, 48000, limits));
  // Two mono frames need 8 bytes, so a budget of 7 refuses them even when no resampling takes
  // place.
  limits.pcmBytes = 7;
  EXPECT_THROW(checkResamplingWork(2, 1, 48000, 48000, limits), std::length_error);
}

TEST(WavExportLimits, DiskSpaceKeepsASixteenMebibyteReserve) {
  std::int64_t free = 0;
  IntegerWavExportHooks hooks;
  // The hook captures the variable by reference, so later assignments to it change the reported
  // free space without a new hook.
  hooks.freeSpace = [&](const std::filesystem::path&) { return free; };
  IntegerWavExportExecution execution;
  execution.hooks = &hooks;
  free = 1000 + 16777216;
  EXPECT_NO_THROW(checkWavExportDiskSpace("/", 1000, execution));
  free -= 1;
  EXPECT_EQ(messageOf<std::length_error>([&] { checkWavExportDiskSpace("/", 1000, execution); }),
            "Not enough disk space to stage and verify the WAV export.");
  // A negative answer is refused even when nothing is to be written; converted to unsigned, it
  // would pass as an enormous volume.
  free = -1;
  EXPECT_THROW(checkWavExportDiskSpace("/", 0, execution), std::length_error);
  free = INT64_MAX;
  // Adding the reserve to 2^64 - 1 wraps to 16777215, which would seem to fit easily.
  EXPECT_THROW(checkWavExportDiskSpace("/", ~0ULL, execution), std::length_error);
  // Without a hook the real volume answers; a small request fits.
  IntegerWavExportExecution plain;
  EXPECT_NO_THROW(checkWavExportDiskSpace(std::filesystem::temp_directory_path(), 1, plain));
  // A volume that cannot be examined is no full disk.
  EXPECT_EQ(messageOf<std::runtime_error>([&] {
              checkWavExportDiskSpace(std::filesystem::temp_directory_path() / "sorvane-no-such-folder" / "inner", 1,
                                      plain);
            }),
            "The export folder does not exist.");
}

TEST(WavExportLimits, ReportChecksCancellationAroundItsCallbacks) {
  std::atomic<bool> cancel{true};
  std::vector<int> calls;
  IntegerWavExportHooks hooks;
  hooks.observe = [&](int stage, const std::filesystem::path& file, std::uint64_t done) {
    // Folds stage and position into one number, so the order and content of the calls can be
    // compared as a list. The progress callback adds -1 instead.
    calls.push_back(stage * 100 + static_cast<int>(done));
    EXPECT_EQ(file, std::filesystem::path("a.wav"));
  };
  IntegerWavExportExecution execution;
  execution.cancelled = &cancel;
  execution.hooks = &hooks;
  execution.progress = [&](const IntegerWavExportProgress& p) {
    calls.push_back(-1);
    EXPECT_EQ(p.soundIndex, 2u);
    EXPECT_EQ(p.soundCount, 3u);
    EXPECT_EQ(p.total, 9u);
  };
  EXPECT_EQ(messageOf<std::runtime_error>([&] { execution.report(1, "a.wav", 2, 3, 4, 9); }), "WAV export cancelled.");
  // With the flag already set, the report throws before either callback has run.
  EXPECT_TRUE(calls.empty());

  cancel = false;
  execution.report(1, "a.wav", 2, 3, 4, 9);
  // Progress comes first, then the observer with stage 1 and position 4, hence 1 * 100 + 4 = 104.
  EXPECT_EQ(calls, (std::vector<int>{-1, 104}));

  // A callback that sets the flag makes the same report throw after it.
  execution.progress = [&](const IntegerWavExportProgress&) { cancel = true; };
  EXPECT_THROW(execution.report(1, "a.wav", 2, 3, 5, 9), std::runtime_error);
  // The observer still ran after the progress callback had set the flag, so cancellation is tested
  // before the first callback and after the last, not between them.
  EXPECT_EQ(calls.back(), 105);
}

} // namespace
} // namespace sorvane
