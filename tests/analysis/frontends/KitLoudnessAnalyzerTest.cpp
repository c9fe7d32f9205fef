/*
 * Exercises loudness matching for a kit through its request, poll and take cycle, plus the static
 * check that prices a set of inputs. A request that fails its checks leaves a result with status 1
 * ready at once, so those tests call takeResult directly. An accepted request becomes a job on the
 * pool, and its result has to be polled for. Tests that need a job to stay queued first block the
 * pool's single worker with a gate, and open it once the queued state has been checked.
 */
#include "analysis/frontends/KitLoudnessAnalyzer.h"

#include "tests/analysis/frontends/FrontEndFixtures.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <memory>

namespace sorvane::prototype {
namespace {

using engine::DecodedAudio;
using Input = KitLoudnessAnalyzer::Input;
using test::pollUntil;

std::shared_ptr<const DecodedAudio> noiseAudio(std::uint64_t seed, float amplitude, double seconds = 1.0) {
  const auto frames = static_cast<std::size_t>(seconds * 48000);
  return std::make_shared<DecodedAudio>(48000, 2, sorvane::test::noise(frames, seed, amplitude, 2));
}

// Ids differ only in the last byte, so two sounds get distinct layers exactly when their n
// differs.
domain::LayerId layer(std::uint8_t n) {
  domain::LayerId::Bytes bytes{};
  bytes[0] = 0x40;
  bytes[15] = n;
  return domain::LayerId(bytes);
}

// The layer number is index + 1, so indices 0 to 127 give 1 to 128, which fits the byte and is
// never 0.
Input inputFor(std::size_t index, std::shared_ptr<const DecodedAudio> source, domain::SampleEditSettings edit = {}) {
  return {domain::PadAddress::fromIndex(index),
          layer(static_cast<std::uint8_t>(index + 1)),
          std::move(source),
          edit,
          1,
          {}};
}

engine::LoudnessMatchOptions ceiling(double db) {
  engine::LoudnessMatchOptions options;
  options.samplePeakCeilingDb = db;
  return options;
}

TEST(KitLoudnessAnalyzerTest, MoreThan128SoundsAreRefusedWithoutAJob) {
  auto pool = test::onePool();
  KitLoudnessAnalyzer analyzer(pool, KitLoudnessAnalyzer::mixerSourceBudget);
  const auto audio = noiseAudio(1, 0.1f, 0.1);
  std::vector<Input> inputs;
  // The modulo keeps the pad index within 0 to 127. The 129th input therefore reuses index 0, and
  // it is the count alone that the expected message reports.
  for (std::size_t i = 0; i < 129; ++i)
    inputs.push_back(inputFor(i % 128, audio));
  analyzer.request(inputs, ceiling(-1));
  EXPECT_FALSE(analyzer.pending());
  const auto result = analyzer.takeResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 1);
  EXPECT_EQ(result->message, "Loudness matching accepts at most 128 sounds.");
  // Nothing queued and nothing running shows that the refusal came before any submission to the
  // pool.
  EXPECT_EQ(pool.statistics().queued + pool.statistics().running, 0u);
}

TEST(KitLoudnessAnalyzerTest, ASharedSourceIsChargedOnce) {
  const auto a = noiseAudio(1, 0.1f);
  const auto b = noiseAudio(2, 0.1f);
  const std::uint64_t oneSource = a->sampleBytes() + a->peakBytes();
  // Both inputs point at the same audio, and the budget equals the sample bytes of one source. The
  // call passes, so the budget counts a shared source once, admits an exact fit and leaves out the
  // peaks. The returned charge does include the peaks, plus a fixed 1 MiB.
  const std::uint64_t shared = KitLoudnessAnalyzer::checkInputs({inputFor(0, a), inputFor(1, a)}, a->sampleBytes(), 2);
  EXPECT_EQ(shared, (std::uint64_t{1} << 20) + oneSource);
  // A budget of 8 GiB keeps the limit out of play, so only the sum for two distinct sources is
  // tested.
  EXPECT_EQ(KitLoudnessAnalyzer::checkInputs({inputFor(0, a), inputFor(1, b)}, 1ull << 33, 2),
            (std::uint64_t{1} << 20) + 2 * oneSource);
  try {
    KitLoudnessAnalyzer::checkInputs({inputFor(0, a), inputFor(1, b)}, a->sampleBytes(), 2);
    FAIL() << "two sources in the budget of one";
  } catch (const std::length_error& error) {
    EXPECT_STREQ(error.what(), "Loudness matching exceeds the available source PCM memory budget.");
  }
}

TEST(KitLoudnessAnalyzerTest, AnInputWithoutAudioOrAtAnOddRateFailsItsCheck) {
  const auto slow = std::make_shared<const DecodedAudio>(4000, 1, std::vector<float>(4000, 0.0f));
  struct Case {
    std::shared_ptr<const DecodedAudio> source;
    const char* text;
  };
  // Each case gets its own pool and analyzer, so a result left by the first case cannot satisfy
  // the second.
  for (const auto& c : {Case{nullptr, "A sound has no decoded audio for loudness matching."},
                        Case{slow, "Loudness matching requires a native rate from 8 to 192 kHz."}}) {
    auto pool = test::onePool();
    KitLoudnessAnalyzer analyzer(pool, KitLoudnessAnalyzer::mixerSourceBudget);
    analyzer.request({inputFor(0, c.source)}, ceiling(-1));
    const auto result = analyzer.takeResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 1);
    EXPECT_EQ(result->message, c.text);
  }
}

TEST(KitLoudnessAnalyzerTest, APoolWithRoomForOneWorkerRunsThePlanOnOne) {
  domain::SampleEditSettings pitched;
  pitched.pitchCents = 300;
  const std::vector<Input> inputs{inputFor(0, noiseAudio(1, 0.1f), pitched), inputFor(1, noiseAudio(2, 0.2f), pitched)};
  const auto one = KitLoudnessAnalyzer::checkInputs(inputs, KitLoudnessAnalyzer::mixerSourceBudget, 1);
  const auto two = KitLoudnessAnalyzer::checkInputs(inputs, KitLoudnessAnalyzer::mixerSourceBudget, 2);
  // Guards the setup: if a second worker cost nothing extra, the budget below would admit two
  // workers and the test would prove nothing.
  ASSERT_LT(one, two);
  // The pool offers two workers but only the memory that one needs, so memory is what forces the
  // plan down to one.
  auto pool = BackgroundJobs::create({2, 8, one});
  KitLoudnessAnalyzer analyzer(pool, KitLoudnessAnalyzer::mixerSourceBudget);
  analyzer.request(inputs, ceiling(-1));
  ASSERT_TRUE(analyzer.pending());
  EXPECT_EQ(analyzer.workers(), 1u);
  const auto result = pollUntil([&] { return analyzer.takeResult(); });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 0) << result->message;
  EXPECT_EQ(result->pads.size(), 2u);
}

TEST(KitLoudnessAnalyzerTest, TakingTheResultWhileQueuedGivesNothingAndKeepsItPending) {
  auto pool = test::onePool();
  const auto other = pool.makeOwner();
  test::Gate gate;
  // Returns only once the blocking job is running, so the request below is sure to stay queued.
  // The job holds the gate by reference, so the gate must be opened before it goes out of scope.
  test::occupyWorker(pool, other, gate);
  KitLoudnessAnalyzer analyzer(pool, KitLoudnessAnalyzer::mixerSourceBudget);
  analyzer.request({inputFor(0, noiseAudio(1, 0.1f))}, ceiling(-1));
  EXPECT_FALSE(analyzer.takeResult());
  EXPECT_TRUE(analyzer.pending());
  gate.open();
  const auto result = pollUntil([&] { return analyzer.takeResult(); });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 0);
  EXPECT_FALSE(analyzer.pending());
}

TEST(KitLoudnessAnalyzerTest, AReplacedOrCancelledJobGivesNothingAndOnlyTheNewestResultArrives) {
  auto pool = test::onePool();
  const auto other = pool.makeOwner();
  test::Gate gate;
  test::occupyWorker(pool, other, gate);
  KitLoudnessAnalyzer analyzer(pool, KitLoudnessAnalyzer::mixerSourceBudget);
  // Loud enough that the ceiling, not the target, sets the gain.
  const std::vector<Input> inputs{inputFor(0, noiseAudio(1, 0.9f))};
  analyzer.request(inputs, ceiling(-1));
  // The worker is still held, so this replaces a request that has not started.
  analyzer.request(inputs, ceiling(-12));
  gate.open();
  const auto result = pollUntil([&] { return analyzer.takeResult(); });
  ASSERT_TRUE(result);
  ASSERT_EQ(result->pads.size(), 1u);
  // A ceiling of -12 dB is a peak of about 0.251, while the replaced request would have allowed
  // about 0.891. The peak thus tells which request produced the result; 1e-6 absorbs rounding.
  EXPECT_LE(result->pads[0].matchedSamplePeak, std::pow(10.0, -12.0 / 20.0) + 1e-6);
  // A result is handed out once, and the replaced request does not deliver one later.
  EXPECT_FALSE(analyzer.takeResult());

  test::Gate again;
  test::occupyWorker(pool, other, again);
  analyzer.request(inputs, ceiling(-1));
  ASSERT_TRUE(analyzer.pending());
  // The shutdown has to come before the gate opens. In the other order the freed worker could run
  // the queued job and produce a real result.
  pool.shutdown(0);
  again.open();
  EXPECT_FALSE(analyzer.takeResult());
  // A cancelled job must also end the pending state, or a caller that polls while pending would
  // never stop.
  EXPECT_FALSE(analyzer.pending());
}

} // namespace
} // namespace sorvane::prototype
