/*
 * Checks the sampler's processing operations around a render: the estimate text, the choice of
 * stem preset, cancelling, and the retry offer after a failure. The first two tests call static
 * functions; the others drive a session whose status, progress and preset reports are collected by
 * the stem fixture. Two flags, busy and inProgress, mark a running operation, and the tests set
 * them by hand instead of starting a render.
 */
#include "tests/support/KitBuilders.h"
#include "tests/workspace/session/SessionTestSupport.h"
#include "tests/workspace/session/StemSessionFixture.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

using prototype::workspace::SamplerOperationPart;
using Preset = stems::DemucsPreset;

constexpr const char* cancelledText = "Processing cancelled. The source and cue pads are unchanged.";

TEST(StemRenderEstimate, ShowsSecondsBelowAMinuteAndWholeMinutesFromOne) {
  struct Case {
    double seconds;
    Preset preset;
    const char* text;
  };
  // The extended rows fit 3 + 1.2 x seconds: 46.6 gives 58.92, shown as 59 sec, and 48 gives 60.6,
  // taken as 61 s. Minutes round up, so 61 s already reads as 2 min. A length of zero gives no
  // text.
  const Case cases[] = {
      {90.0, Preset::normal, "Normal: about 35 sec to render."},             // 3 + 0.35 x 90 = 34.5
      {90.0, Preset::extended, "High takes longer. About 2 min to render."}, // 111 s
      {47.5, Preset::extended, "High takes longer. About 1 min to render."}, // exactly 60 s
      {46.6, Preset::extended, "High takes longer. About 59 sec to render."},
      {48.0, Preset::extended, "High takes longer. About 2 min to render."}, // 60.6 s: 61
      {0.0, Preset::normal, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SamplerOperationPart::stemRenderEstimateText(c.seconds, c.preset), c.text) << c.seconds;
}

TEST(StemMixSelection, SingleStemsAreTheirCodesAndEveryOtherMaskIsAMix) {
  // The single bits 1, 2, 4 and 8 map to codes 1 to 4. Other masks from 0 to 15 become 16 plus the
  // mask, so 5 gives 21 and the empty mask 16. Anything outside that range has no code.
  const std::pair<int, std::optional<int>> cases[] = {
      {1, 1}, {2, 2}, {4, 3}, {8, 4}, {5, 21}, {0, 16}, {15, 31}, {3, 19}, {16, std::nullopt}, {-1, std::nullopt}};
  for (const auto& [mask, code] : cases)
    EXPECT_EQ(SamplerOperationPart::stemSelectionOfMask(mask), code) << mask;
}

class SamplerProcessingTest : public StemSessionTest {
protected:
  void SetUp() override {
    StemSessionTest::SetUp();
    // 90 seconds at 8 kHz, mono: what the estimate reads.
    auto audio = std::make_shared<const engine::DecodedAudio>(8000, 1, std::vector<float>(720000, 0.0f));
    session->samplerSources().replaceSource(
        prototype::LoadedSample{testSource(7, 720000), std::move(audio), "song", {}, std::nullopt, {}, nullptr, {}});
  }
  // The marker tells "nothing was reported" from a report with empty text, which the tests expect
  // when an estimate is cleared.
  juce::String lastProgressText() const { return progress.empty() ? juce::String("<none>") : progress.back().text; }
};

TEST_F(SamplerProcessingTest, ChoosingAPresetShowsItsEstimateUnlessItsStemsAreInstalled) {
  session->samplerOperations().chooseStemPreset(Preset::extended);
  EXPECT_EQ(lastProgressText(), "High takes longer. About 2 min to render.");
  EXPECT_EQ(presetsShown.back(), std::make_pair(1, false));
  EXPECT_FALSE(session->samplerStems().madeWith()) << "no stems, nothing to record";

  // From here the stems belong to the extended preset. Choosing normal would need a render, so its
  // estimate shows; going back to extended needs none, so the text is cleared and the flag turns
  // true.
  session->samplerStems().install({}, Preset::extended);
  session->samplerOperations().chooseStemPreset(Preset::normal);
  EXPECT_EQ(lastProgressText(), "Normal: about 35 sec to render.");
  session->samplerOperations().chooseStemPreset(Preset::extended);
  EXPECT_EQ(lastProgressText(), "");
  EXPECT_EQ(presetsShown.back(), std::make_pair(1, true));
}

TEST_F(SamplerProcessingTest, TheFirstChangeAfterUnrecordedStemsRecordsTheEarlierPreset) {
  // Brings stems back without a record of the preset that made them. The preset in force before
  // the first change is then taken as their maker.
  session->samplerStems().restore({}, true);
  ASSERT_EQ(session->samplerStems().preset(), Preset::normal);
  // The returned flag is shared with the lookup, so the test can see the preset change raise it.
  const auto lookup = session->samplerStems().beginLookup();
  session->samplerOperations().chooseStemPreset(Preset::extended);
  EXPECT_EQ(session->samplerStems().madeWith(), Preset::normal);
  EXPECT_EQ(session->samplerStems().preset(), Preset::extended);
  EXPECT_TRUE(lookup->load()) << "a lookup for the old preset stops";
  EXPECT_FALSE(session->samplerStems().lookupRunning());
  // Normal is now on record as the preset of these stems, so returning to it shows no estimate.
  session->samplerOperations().chooseStemPreset(Preset::normal);
  EXPECT_EQ(lastProgressText(), "");
}

TEST_F(SamplerProcessingTest, PresetChangesAndRetriesWaitForTheRunningOperation) {
  int retries = 0;
  session->samplerOperations().setRetryAction([&] { ++retries; });
  // Each flag is raised alone, so a guard that looked at just one of them would fail a round.
  for (const auto& [busy, inProgress] : {std::pair{true, false}, std::pair{false, true}}) {
    session->samplerOperations().setBusy(busy);
    session->samplerOperations().setInProgress(inProgress);
    const auto shown = presetsShown.size();
    session->samplerOperations().chooseStemPreset(Preset::extended);
    session->samplerOperations().retry();
    EXPECT_EQ(session->samplerStems().preset(), Preset::normal);
    EXPECT_EQ(presetsShown.size(), shown);
    EXPECT_EQ(retries, 0);
  }
  session->samplerOperations().setBusy(false);
  session->samplerOperations().setInProgress(false);
  // The retry action outlived the refused calls and runs once now that both flags are down.
  session->samplerOperations().retry();
  EXPECT_EQ(retries, 1);
}

TEST_F(SamplerProcessingTest, CancelIsSilentWhileIdleAndOtherwiseSaysNothingChanged) {
  session->samplerOperations().setSourceProcessingQueued(true);
  // An idle cancel clears the queued mark but must leave the stem request generation alone;
  // cancelling a running operation advances it by one.
  const auto generation = session->samplerStems().requestGeneration();
  session->samplerOperations().cancel();
  EXPECT_FALSE(session->samplerOperations().sourceProcessingQueued());
  EXPECT_TRUE(statuses.empty());
  EXPECT_EQ(session->samplerStems().requestGeneration(), generation);

  // The test keeps its own pointer because cancel makes the session drop its copy after raising
  // the flag.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  session->samplerOperations().setBusy(true);
  session->samplerOperations().setInProgress(true);
  session->samplerOperations().setJobCancel(cancel);
  session->samplerOperations().cancel();
  EXPECT_TRUE(cancel->load());
  EXPECT_EQ(session->samplerStems().requestGeneration(), generation + 1);
  EXPECT_FALSE(session->samplerOperations().busy() || session->samplerOperations().inProgress());
  EXPECT_EQ(session->samplerOperations().jobCancelFlag(), nullptr);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().text, cancelledText);
  EXPECT_FALSE(statuses.back().alert);
  EXPECT_FALSE(progress.back().running);
}

TEST_F(SamplerProcessingTest, CancelDropsAProcessedSourceWaitingForItsPadUpdate) {
  holdPreparations = true;
  ASSERT_TRUE(session->preparationFlow().request({}, 0, stateWithSounds(*session->state(), {{0, {}}}),
                                                 workspace_state::Change::padPlayback, "update cue pads"));
  // Waits until the preparation has really started, so that cancel meets one in flight.
  ASSERT_TRUE(pumpUntil([] { return startedPreparations.load() > 0; }));
  const auto preparation = session->preparations().generation();
  session->samplerOperations().setProcessedSource(
      prototype::workspace::ProcessedSamplerSource{*session->samplerSources().source()});
  session->samplerOperations().setBusy(true);
  session->samplerOperations().setInProgress(true);
  session->samplerOperations().cancel();
  EXPECT_GT(session->preparations().generation(), preparation);
  EXPECT_FALSE(session->preparations().inFlight());
  EXPECT_FALSE(session->samplerOperations().processedSource());
  EXPECT_EQ(lastStatus(), cancelledText);
  // Released only after the cancel. The preparation can then still deliver its result, which must
  // not load pad 0.
  holdPreparations = false;
  // Long enough for the released preparation to come back.
  pumpUntil([] { return false; }, 500);
  EXPECT_FALSE(session->state()->padLoaded(0)) << "the pad update was dropped";
}

TEST_F(SamplerProcessingTest, OnlyAnEndingWithAnAlertKeepsTheRetryOffer) {
  int retries = 0;
  session->samplerOperations().setRetryAction([&] { ++retries; });
  session->samplerOperations().setBusy(true);
  session->samplerOperations().setInProgress(true);
  session->samplerOperations().end("Could not prepare stems: disk full", true);
  EXPECT_EQ(retryableFailure, "Could not prepare stems: disk full");
  ASSERT_TRUE(session->samplerOperations().retryOffered());
  EXPECT_TRUE(statuses.back().alert);

  session->samplerOperations().discardFailed();
  EXPECT_FALSE(session->samplerOperations().retryOffered());
  EXPECT_EQ(lastProgressText(), "");

  // discardFailed has withdrawn the offer, so an action is set again; otherwise the next check
  // would pass with nothing to withdraw.
  session->samplerOperations().setRetryAction([&] { ++retries; });
  session->samplerOperations().end("Source ready.", false);
  EXPECT_FALSE(session->samplerOperations().retryOffered());
  // Neither ending an operation nor discarding a failure runs the action; that is left to retry.
  EXPECT_EQ(retries, 0);
}

} // namespace
} // namespace sorvane::test
