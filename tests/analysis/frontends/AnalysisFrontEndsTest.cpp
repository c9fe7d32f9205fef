/*
 * Checks how the analyzers pass work to a background pool and hand results back. A request submits
 * a job, and the test polls the matching take method until a result appears, which is then given
 * once. A newer request, a cancel or a refusal by the pool decides what that poll returns. Some
 * tests run the real engines on short click audio and compare with a direct call; others put in
 * engines that wait at gates, so a job is surely still running when it is cancelled or its
 * analyzer is destroyed.
 */
#include "analysis/frontends/MusicAnalyzer.h"
#include "analysis/frontends/TransientChopAnalyzer.h"

#include "tests/analysis/frontends/FrontEndFixtures.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace sorvane::prototype {
namespace {

using engine::DecodedAudio;
using test::Gate;
using test::pollUntil;
using namespace std::chrono_literals;

// Clicks at 0.1 s and then every 0.25 s, 16 in the default 4 s and 2 in half a second. The spacing
// lies between the 50 ms and 1000 ms gaps used below, so these two gaps select different cues.
std::shared_ptr<const DecodedAudio> hits(double seconds = 4.0) {
  const std::size_t frames = static_cast<std::size_t>(seconds * 48000);
  std::vector<std::size_t> at;
  for (std::size_t f = 4800; f < frames; f += 12000)
    at.push_back(f);
  auto samples = sorvane::test::clicks(frames, at, 0.9f);
  const auto bed = sorvane::test::noise(frames, 7, 0.001f);
  // A faint noise bed, so the stretches between clicks are not digital silence.
  for (std::size_t i = 0; i < frames; ++i)
    samples[i] += bed[i];
  return std::make_shared<DecodedAudio>(48000, 1, std::move(samples));
}

engine::CueSelectionOptions gap(std::uint32_t ms) {
  engine::CueSelectionOptions options;
  options.minimumGapMs = ms;
  return options;
}

// Runs the same two stages directly on the test's thread, with the default edit, as the reference
// for the background result.
engine::CueSelection expected(const DecodedAudio& audio, const engine::CueSelectionOptions& options) {
  const auto analysis = engine::analyzeSpectralCues(audio, {}, nullptr);
  return engine::selectCues(analysis, audio.sampleRate(), options, nullptr);
}

TEST(TransientChopAnalyzerTest, ASecondRequestDropsTheLateFirstResult) {
  auto pool = test::onePool();
  const auto audio = hits();
  TransientChopAnalyzer analyzer(pool);
  analyzer.requestCues(audio, {}, gap(1000));
  // Follows at once, without a poll in between, so the first request has no chance to be
  // collected.
  analyzer.requestCues(audio, {}, gap(50));
  const auto result = pollUntil([&] { return analyzer.takeResult(); });
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 0) << result->message;
  ASSERT_TRUE(result->selection);
  EXPECT_EQ(result->selection->boundaries, expected(*audio, gap(50)).boundaries);
  // Shows that the two gaps really give different cues; without that the line above could pass
  // with the first result.
  EXPECT_NE(result->selection->boundaries, expected(*audio, gap(1000)).boundaries);
  // Gives a late first result time to turn up before checking that none does.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(analyzer.takeResult());
}

TEST(TransientChopAnalyzerTest, TheSameAudioAndEditReuseTheSpectralAnalysisButACopyAnalysesAgain) {
  auto pool = test::onePool();
  const auto audio = hits();
  TransientChopAnalyzer analyzer(pool);
  domain::SampleEditSettings trimmed;
  trimmed.trimStart = 100;
  struct Case {
    const char* what;
    std::shared_ptr<const DecodedAudio> audio;
    domain::SampleEditSettings edit;
    engine::CueSelectionOptions options;
    // The running total after this case, not the count for the case alone, so the order of the
    // rows matters.
    std::uint64_t analyses;
  };
  // The copy has equal samples in another object and is still analysed again, so reuse goes by the
  // object and not by its contents.
  const Case cases[] = {
      {"first request", audio, {}, gap(50), 1},
      {"other options only", audio, {}, gap(200), 1},
      {"another edit", audio, trimmed, gap(200), 2},
      {"an equal edit again", audio, trimmed, gap(50), 2},
      {"a copy of the audio", std::make_shared<const DecodedAudio>(*audio), trimmed, gap(50), 3},
  };
  for (const auto& c : cases) {
    analyzer.requestCues(c.audio, c.edit, c.options);
    // Waits for each result before the next request, so a finished analysis is there to be reused.
    const auto result = pollUntil([&] { return analyzer.takeResult(); });
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->status, 0) << c.what << ": " << result->message;
    EXPECT_EQ(analyzer.spectralAnalyses(), c.analyses) << c.what;
  }
  analyzer.reset();
  // The counter itself goes on from 3 across the reset.
  analyzer.requestCues(audio, trimmed, gap(50));
  ASSERT_TRUE(pollUntil([&] { return analyzer.takeResult(); }));
  EXPECT_EQ(analyzer.spectralAnalyses(), 4u) << "reset drops the cache";
}

TEST(TransientChopAnalyzerTest, BadOptionsAndMissingAudioFailBeforeAnyAnalysis) {
  auto pool = test::onePool();
  TransientChopAnalyzer analyzer(pool);
  engine::CueSelectionOptions bad;
  bad.sensitivity = 2.0;
  struct Case {
    std::shared_ptr<const DecodedAudio> audio;
    engine::CueSelectionOptions options;
    bool withMessage;
  };
  for (const auto& c : {Case{hits(), bad, false}, Case{nullptr, {}, true}}) {
    analyzer.requestCues(c.audio, {}, c.options);
    const auto result = pollUntil([&] { return analyzer.takeResult(); });
    ASSERT_TRUE(result);
    // Status 1 marks a request that failed on its input; a refusal by the pool gives status 2 in
    // the test below.
    EXPECT_EQ(result->status, 1);
    EXPECT_FALSE(result->selection);
    EXPECT_FALSE(result->message.empty());
    if (c.withMessage) {
      EXPECT_EQ(result->message, "Choose a sample before detecting transients.");
    }
  }
  // Neither request got as far as the spectral stage.
  EXPECT_EQ(analyzer.spectralAnalyses(), 0u);
}

TEST(AnalysisFrontEndsTest, RefusalsArriveOnTheNextPollWithTheirText) {
  using Error = BackgroundJobs::SubmitError;
  struct Case {
    const char* what;
    BackgroundJobs::Config config;
    bool shutDown;
    Error error;
    const char* transientText;
    const char* musicText;
  };
  // Each row makes the pool refuse for one reason: it is shut down, its queue has no room, or its
  // budget is 1024 bytes, far below the 4 MiB that a cue request asks for even without audio.
  const Case cases[] = {
      {"closing",
       {1, 8, std::uint64_t{1} << 30},
       true,
       Error::Closing,
       "Transient analysis could not start because the sample workspace is closing.",
       "The sample workspace is closing."},
      {"queue full",
       {1, 0, std::uint64_t{1} << 30},
       false,
       Error::QueueFull,
       "Transient analysis could not start because the background analysis queue is full. Try again shortly.",
       "Analysis is busy. Try again shortly."},
      {"over budget",
       {1, 8, 1024},
       false,
       Error::OverBudget,
       "Transient analysis exceeds the available background analysis memory budget.",
       "There is not enough analysis memory for this recording."},
  };
  const auto audio = hits(0.5);
  for (const auto& c : cases) {
    auto pool = BackgroundJobs::create(c.config);
    if (c.shutDown)
      pool.shutdown(1000);
    TransientChopAnalyzer cues(pool);
    cues.requestCues(audio, {}, {});
    // Taken without polling: a refusal must be ready as soon as the request returns, since no job
    // will ever deliver it.
    const auto refused = cues.takeResult();
    ASSERT_TRUE(refused) << c.what;
    EXPECT_EQ(refused->status, 2) << c.what;
    EXPECT_EQ(refused->refusal, static_cast<int>(c.error)) << c.what;
    EXPECT_EQ(refused->message, c.transientText) << c.what;
    EXPECT_FALSE(cues.takeResult()) << c.what;

    MusicAnalyzer music(pool);
    music.requestKey(audio);
    music.requestTempo(audio);
    // Both slots report their own refusal, and taking them empties the slots for the request that
    // follows.
    for (const auto& taken : {music.takeKeyResult().has_value(), music.takeTempoResult().has_value()})
      EXPECT_TRUE(taken) << c.what;
    // Asks again after a refusal, which shows that the slot is still usable.
    music.requestKey(audio);
    const auto key = music.takeKeyResult();
    ASSERT_TRUE(key) << c.what;
    EXPECT_FALSE(key->detection) << c.what;
    EXPECT_EQ(key->refusal, static_cast<int>(c.error)) << c.what;
    EXPECT_EQ(key->message, c.musicText) << c.what;
  }
}

TEST(MusicAnalyzerTest, TheTempoEstimateGrowsOnlyBeyondThirtySixSeconds) {
  static constexpr std::uint32_t rate = 8000;
  const auto at = [](std::size_t frames) {
    return std::make_shared<const DecodedAudio>(rate, 1, std::vector<float>(frames, 0.0f));
  };
  // 288000 frames are exactly 36 s; the other audio has one frame more.
  const auto exact = at(36 * rate);
  const auto longer = at(36 * rate + 1);
  // The audio's own buffers count towards the job, on top of the working memory.
  const auto bytes = [](const DecodedAudio& a) { return a.sampleBytes() + a.peakBytes(); };
  EXPECT_EQ(MusicAnalyzer::tempoMemoryEstimate(exact.get()), (std::uint64_t{64} << 20) + bytes(*exact));
  // 129 times 512 KiB is 64.5 MiB, so a single frame over the limit already costs a further half
  // MiB.
  EXPECT_EQ(MusicAnalyzer::tempoMemoryEstimate(longer.get()), 129 * (std::uint64_t{512} << 10) + bytes(*longer));
  EXPECT_EQ(MusicAnalyzer::tempoMemoryEstimate(nullptr), std::uint64_t{64} << 20);
  EXPECT_EQ(MusicAnalyzer::keyMemoryEstimate(exact.get()), (std::uint64_t{128} << 20) + bytes(*exact));
  EXPECT_EQ(TransientChopAnalyzer::memoryEstimate(nullptr), std::uint64_t{4} << 20);
}

// Stand-in engines that wait at their gates, so a test sees a job running.
struct GatedEngines {
  Gate key;
  Gate tempo;
  MusicAnalyzer::Engines engines() {
    MusicAnalyzer::Engines e;
    // The cancel flag is ignored on purpose, so a cancelled job keeps running until its gate
    // opens. The lambda keeps `this`, so the gates must outlive every job that uses them.
    e.key = [this](const DecodedAudio&, const std::atomic<bool>*) {
      key.wait();
      engine::KeyDetection detection;
      detection.hasKey = true;
      return detection;
    };
    e.tempo = [this](const DecodedAudio&, const std::atomic<bool>*) {
      tempo.wait();
      engine::TempoDetection detection;
      detection.setTempo(120.0);
      return detection;
    };
    return e;
  }
};

TEST(MusicAnalyzerTest, APollWhileTheJobRunsGivesNothingAndAFinishedResultIsGivenOnce) {
  auto pool = BackgroundJobs::create({2, 8, std::uint64_t{1} << 30});
  GatedEngines gated;
  // Declared after the gates and so destroyed before them.
  MusicAnalyzer analyzer(pool, gated.engines());
  analyzer.requestTempo(hits(0.5));
  std::this_thread::sleep_for(20ms);
  // The gate is still closed, so no result can exist, however slow or fast the machine is.
  EXPECT_FALSE(analyzer.takeTempoResult());
  gated.tempo.open();
  const auto result = pollUntil([&] { return analyzer.takeTempoResult(); });
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->detection);
  EXPECT_DOUBLE_EQ(result->detection->bpm, 120.0);
  EXPECT_FALSE(analyzer.takeTempoResult());
  gated.key.open();
}

TEST(MusicAnalyzerTest, TheKeyAndTempoSlotsCancelIndependently) {
  // Two workers, because both jobs wait at their gates at the same time; with one, the second
  // would not start until the first was let go.
  auto pool = BackgroundJobs::create({2, 8, std::uint64_t{1} << 30});
  for (const bool cancelKey : {true, false}) {
    GatedEngines gated;
    MusicAnalyzer analyzer(pool, gated.engines());
    analyzer.requestKey(hits(0.5));
    analyzer.requestTempo(hits(0.5));
    std::this_thread::sleep_for(20ms);
    cancelKey ? analyzer.cancelKey() : analyzer.cancelTempo();
    // Both gates open, so the cancelled job finishes as well and its result has to be dropped.
    gated.key.open();
    gated.tempo.open();
    if (cancelKey) {
      EXPECT_TRUE(pollUntil([&] { return analyzer.takeTempoResult(); }));
      // Checked only after the other slot has delivered.
      EXPECT_FALSE(analyzer.takeKeyResult());
    } else {
      EXPECT_TRUE(pollUntil([&] { return analyzer.takeKeyResult(); }));
      EXPECT_FALSE(analyzer.takeTempoResult());
    }
  }
}

TEST(MusicAnalyzerTest, AJobThatIgnoresItsCancelHoldsTheDestructorFiveSecondsAtMostAndLogsOnce) {
  auto pool = BackgroundJobs::create({2, 8, std::uint64_t{1} << 30});
  test::LogLines log;
  GatedEngines gated;
  {
    // Held by pointer so that the destructor can be run and timed on its own.
    auto analyzer = std::make_unique<MusicAnalyzer>(pool, gated.engines());
    analyzer->requestKey(hits(0.5));
    analyzer->requestTempo(hits(0.5));
    std::this_thread::sleep_for(20ms);
    const auto start = std::chrono::steady_clock::now();
    // Both gates are closed and the engines ignore the cancel, so the destructor has to wait its
    // full time. The upper bound shows one shared limit of 5 s, not 5 s for each job.
    analyzer.reset();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 4900ms);
    EXPECT_LT(waited, 5500ms);
  }
  // The jobs outlive their analyzer and hold both workers until the gates open.
  gated.key.open();
  gated.tempo.open();
  // One line for the analyzer, although two jobs were left running.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"MusicAnalyzer: background work failed to drain within 5 seconds."});
}

} // namespace
} // namespace sorvane::prototype
