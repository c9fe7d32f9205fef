/*
 * Checks what happens when a finished render, waiting in the session as the processed source, is
 * published to the sampler. Each test fills such a record through rendered, adjusts the record,
 * the view or the kit, and calls publishSource. The hooks count and store what the view is asked
 * to do, and the session's sources, stems, history and status messages are compared with the
 * record. Publishing also ends the running operation and uses up the record.
 */
#include "tests/stems/cache/StemCacheFixture.h"
#include "tests/workspace/session/SessionTestSupport.h"
#include "tests/workspace/session/StemSessionFixture.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

using prototype::workspace::ProcessedSamplerSource;
using prototype::workspace::SamplerStemSet;

// What the view was asked to show by a publication.
struct ViewCalls {
  int installs = 0;
  // Counts how often a view that already plays the render was handed an Orlith analysis.
  int orlithGiven = 0;
  // Empty until the view is asked to set engine and pitch; a later call replaces the earlier
  // values.
  std::optional<std::pair<domain::StretchEngine, int>> enginePitch;
  // Calls in the order they came. An empty flag means the caller gave none and the view keeps its
  // own.
  std::vector<std::pair<prototype::SamplerTempoOptions, std::optional<bool>>> tempo;
  juce::String installedNotice;
  domain::SourceMusicAnnotations installedLabels;
};

class SamplerPublicationTest : public StemSessionTest {
protected:
  void SetUp() override {
    StemSessionTest::SetUp();
    // The source has to be there first, since rendered copies it from the session.
    loadSource();
    auto hooks = session->samplerOperations().hooks();
    hooks.viewPlayback = [this] { return viewPlayback; };
    hooks.viewSourceAudio = [this] { return viewSource; };
    hooks.viewOrlith = [this] { return viewOrlith; };
    hooks.giveOrlith = [this](const auto&, auto) { ++calls.orlithGiven; };
    hooks.installSource = [this](const prototype::LoadedSample& source, auto, auto, const juce::String& notice) {
      ++calls.installs;
      calls.installedNotice = notice;
      calls.installedLabels = source.source.annotations();
    };
    hooks.enginePitch = [this](domain::StretchEngine engine, int cents) { calls.enginePitch.emplace(engine, cents); };
    hooks.tempoOptions = [this](const prototype::SamplerTempoOptions& options, std::optional<bool> flag) {
      calls.tempo.emplace_back(options, flag);
    };
    // Always Orlith, whatever engine a record names. This is what makes a record's Orlith notice
    // matter to the view.
    hooks.engine = [] { return domain::StretchEngine::Orlith; };
    session->samplerOperations().setHooks(std::move(hooks));
  }

  // A render of the source (its audio a new buffer) waiting to be published.
  ProcessedSamplerSource& rendered(int selection) {
    // The copy keeps the source's identity and takes a new buffer of 9600 / 2 = 4800 frames. The
    // same buffer serves as the record's source audio and its playback. The returned reference
    // points to the record the session holds, so it must not be used after publishSource.
    auto source = *session->samplerSources().source();
    source.audio = std::make_shared<const engine::DecodedAudio>(48000, 2, std::vector<float>(9600, 0.25f));
    auto& record = session->samplerOperations().setProcessedSource(ProcessedSamplerSource{source, source.audio});
    record.selection = selection;
    record.tempo = {100.0, 120.0, false};
    // Tempo, pitch and engine differ from the view's, so a test can tell whose settings were used.
    record.tempoOptionsFlag = true;
    record.pitch = 300;
    record.engine = domain::StretchEngine::Signalsmith;
    record.orlith = std::make_shared<const orlith::PreparedSource>();
    record.orlithNotice = "The Orlith analysis failed.";
    // Publishing closes an operation, so one has to look as if it were running.
    session->samplerOperations().setBusy(true);
    session->samplerOperations().setInProgress(true);
    return record;
  }

  std::shared_ptr<const engine::DecodedAudio> viewPlayback, viewSource;
  std::shared_ptr<const orlith::PreparedSource> viewOrlith;
  ViewCalls calls;
};

TEST_F(SamplerPublicationTest, TheRecordsSettingsBecomeTheViewsAndTheRenderJoinsTheHistory) {
  SamplerStemSet stems;
  const auto files = makeStems(stems);
  auto& record = rendered(21);
  record.stems = files;
  // Copied out before publishing, because the record is gone afterwards. It also keeps the buffer
  // alive for the weak pointer check below.
  const auto audio = record.source.audio;
  session->samplerOperations().publishSource();

  EXPECT_EQ(calls.installs, 1);
  EXPECT_EQ(calls.installedNotice, "The Orlith analysis failed.");
  ASSERT_TRUE(calls.enginePitch);
  EXPECT_EQ(*calls.enginePitch, std::make_pair(domain::StretchEngine::Signalsmith, 300));
  // With the record's flag, then again with the view's own as the operation ends.
  ASSERT_EQ(calls.tempo.size(), 2u);
  EXPECT_EQ(calls.tempo[0].first.sourceBpm, 100.0);
  EXPECT_EQ(calls.tempo[0].second, std::optional<bool>(true));
  EXPECT_EQ(calls.tempo[1].second, std::nullopt);
  EXPECT_EQ(session->samplerSources().tempo().sourceBpm, 100.0);
  EXPECT_EQ(session->samplerStems().selection(), 21);
  EXPECT_EQ(session->samplerStems().mix().files, files.files);
  EXPECT_FALSE(session->samplerOperations().busy() || session->samplerOperations().inProgress());
  EXPECT_FALSE(session->samplerOperations().processedSource());
  EXPECT_FALSE(session->samplerParameters().baseline());
  // The Orlith notice shows as an alert, since the view's engine is Orlith.
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[statuses.size() - 2].text, "Source ready.");
  EXPECT_FALSE(statuses[statuses.size() - 2].alert);
  EXPECT_EQ(statuses.back().text, "The Orlith analysis failed.");
  EXPECT_TRUE(statuses.back().alert);

  ASSERT_EQ(session->samplerOperations().sourceHistory().size(), 1u);
  // The entry refers to both buffers through weak pointers and leaves its own audio empty, so a
  // long history does not hold on to old renders.
  const auto& entry = session->samplerOperations().sourceHistory()[0];
  EXPECT_EQ(entry.sourceAudio.lock(), session->samplerSources().source()->audio);
  EXPECT_EQ(entry.selection, 21);
  EXPECT_EQ(entry.renderedAudio.lock(), audio);
  EXPECT_EQ(entry.rendered.audio, nullptr) << "the history keeps no audio alive";

  // The same render again replaces its entry instead of adding one.
  rendered(21).stems = files;
  session->samplerOperations().publishSource();
  EXPECT_EQ(session->samplerOperations().sourceHistory().size(), 1u) << "one entry for each source, stems and choice";
}

TEST_F(SamplerPublicationTest, TheRenderTakesTheTempoTheKitConfirmedForItsSourceMeanwhile) {
  domain::SourceMusicAnnotations labels;
  labels.tempoState = domain::AnnotationState::confirmed;
  labels.confirmedBpm = 96.0;
  // The render began before the tempo was confirmed in the kit.
  rendered(0);
  // The changed kit is a copy that the session adopts. The waiting record still has the old
  // labels, so the installed ones can only come from the kit.
  auto next = std::make_shared<workspace_state::State>(*session->state());
  next->kit.addSource(session->samplerSources().source()->source.withAnnotations(labels));
  adopt(next);
  session->samplerOperations().publishSource();
  ASSERT_EQ(calls.installs, 1);
  EXPECT_EQ(calls.installedLabels, labels);
}

TEST_F(SamplerPublicationTest, ALivePreviewOfOtherParametersKeepsWhatTheViewPlays) {
  const auto& shown = *session->samplerSources().source();
  const workspace_state::SamplerSourceSnapshot baseline{shown, shown, shown.audio, 120.0,
                                                        120.0, false, 0,           domain::StretchEngine::Orlith};
  // A baseline that is set marks a live preview: the view may sound different from it and must be
  // able to return to it.
  session->samplerParameters().setBaseline(baseline);
  std::vector<int> pitchesApplied;
  auto hooks = session->samplerParameters().hooks();
  hooks.applyPitch = [&](int cents) { pitchesApplied.push_back(cents); };
  session->samplerParameters().setHooks(std::move(hooks));
  // Made for 300 cents with Signalsmith; the view previews 0 with Orlith.
  rendered(0);
  session->samplerOperations().publishSource();
  ASSERT_TRUE(calls.enginePitch);
  // The render is installed with the previewed engine and pitch, not with the record's Signalsmith
  // and 300.
  EXPECT_EQ(*calls.enginePitch, std::make_pair(domain::StretchEngine::Orlith, 0));
  EXPECT_EQ(pitchesApplied, std::vector<int>{0});
  ASSERT_TRUE(session->samplerParameters().baseline()) << "the preview still returns to its baseline";
  EXPECT_EQ(session->samplerParameters().baseline()->viewPlayback, shown.audio);
}

// With an analysis of its own the view keeps it; without one it is handed
// the record's. Either way the record's notice is dropped.
TEST_F(SamplerPublicationTest, ARecordTheViewAlreadyPlaysKeepsTheViewsOrlithAnalysisAndDropsItsNotice) {
  for (const bool viewHasOrlith : {true, false}) {
    SCOPED_TRACE(viewHasOrlith);
    // Both rounds share one fixture, so the counts and messages of the first must not reach the
    // second.
    calls = {};
    statuses.clear();
    auto& record = rendered(0);
    // The view is given the record's own buffers. Publishing then finds nothing to install and
    // only has to settle the analysis.
    viewSource = record.source.audio;
    viewPlayback = record.playback;
    viewOrlith = viewHasOrlith ? std::make_shared<const orlith::PreparedSource>() : nullptr;
    session->samplerOperations().publishSource();
    EXPECT_EQ(calls.installs, 0);
    EXPECT_EQ(calls.orlithGiven, viewHasOrlith ? 0 : 1);
    EXPECT_EQ(lastStatus(), "Source ready.");
    for (const auto& status : statuses)
      EXPECT_FALSE(status.alert) << status.text;
  }
}

TEST_F(SamplerPublicationTest, ANewUnprocessedSourceBringsItsStemsAndRecordsThemInTheBackground) {
  SamplerStemSet stems;
  makeStems(stems);
  auto& record = rendered(0);
  // Holds the unprocessed source with its stems. The sampler is emptied below, so publishing has
  // to take both from here.
  record.previous.emplace(
      ProcessedSamplerSource::RetainedSource{*session->samplerSources().source(), stems, true, "test/processing"});
  const auto previousAudio = session->samplerSources().source()->audio;
  session->samplerSources().clear();
  // Set so that the check further down can show that publishing removes an old playback buffer.
  session->samplerSources().setPlayback(previousAudio);
  session->samplerOperations().publishSource();
  ASSERT_TRUE(session->samplerSources().source());
  EXPECT_EQ(session->samplerSources().source()->audio, previousAudio);
  EXPECT_EQ(session->samplerStems().published().files, stems.files.files);
  EXPECT_EQ(session->samplerStems().live().pcm, stems.pcm);
  EXPECT_TRUE(session->samplerStems().available());
  EXPECT_EQ(session->samplerSources().playback(), nullptr);
  // The receipt goes two levels above a stem file. It is written in the background and may appear
  // after publishSource has returned, hence the wait.
  const auto folder = stems.files.files[0].getParentDirectory().getParentDirectory();
  EXPECT_TRUE(pumpUntil([&] { return folder.getChildFile("cache-receipt.json").existsAsFile(); }));
}

} // namespace
} // namespace sorvane::test
