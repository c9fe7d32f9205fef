/*
 * Turns the sampler's source into the Original or a stem mix at a chosen tempo, and follows a
 * request from its checks through the background job to the commit. The fixture names the source,
 * installs stems and can put an earlier mix into the view or on a pad. A request that passes the
 * checks marks the sampler busy at once, and its result arrives later through the message loop, so
 * tests wait for idle before reading statuses, selection, history or undo. Two tests raise the
 * job's cancel flag, one to hold back its result and one to hand the commit outcomes of their own.
 */
#include "decoding/SampleImport.h"
#include "sampler/SamplerStemMix.h"
#include "sampler/StemMixLabel.h"
#include "tests/stems/cache/StemCacheFixture.h"
#include "tests/support/KitBuilders.h"
#include "tests/workspace/session/SessionTestSupport.h"
#include "tests/workspace/session/StemSessionFixture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>

namespace sorvane::test {
namespace {

using prototype::SamplerTempoOptions;

// The sampler shows its source, 4800 frames at 48 kHz, with verified stems
// and the Original applied; the view plays whatever `shown` holds.
class SourceProcessingTest : public StemSessionTest {
protected:
  void SetUp() override {
    StemSessionTest::SetUp();
    loadSource();
    // Renders take their names from this one, as in "(Stems muted) - Song", so it must be set
    // before a run starts.
    auto named = *session->samplerSources().source();
    named.displayName = "Song";
    session->samplerSources().replaceSource(named);
    prototype::workspace::SamplerParameterPart::Hooks hooks;
    // Looks at `shown` on each call, so a test can change what the view plays without setting the
    // hooks again.
    hooks.viewSource = [this] { return shown ? shown : session->samplerSources().source(); };
    session->samplerParameters().setHooks(std::move(hooks));
    session->samplerSources().setTempo({120.0, 120.0, false});
  }
  // The hooks refer to this fixture or to a test's locals. They are removed here too, because a
  // failed assertion can leave a test before it removes them itself.
  void TearDown() override {
    session->samplerOperations().setSourceProcessingStageHook(nullptr);
    session->samplerParameters().setHooks({});
    StemSessionTest::TearDown();
  }

  // With `decoded` false the files stay but the audio is left out, so the job has to read the
  // stems from disk.
  void installStems(bool decoded = true) {
    prototype::workspace::SamplerStemSet set;
    makeStems(set);
    auto& stems = session->samplerStems();
    const auto files = set.files;
    if (!decoded)
      set.pcm = {};
    stems.restore(set, true);
    // Applies the selection already in force, so installing stems does not choose a mix.
    stems.applyMix(stems.selection(), files);
  }

  // The view plays the mix of `selection`, as an earlier processing left it.
  void showMix(int selection) {
    // Makes its own full set, so the mix does not depend on the installed stems still holding
    // their audio.
    prototype::workspace::SamplerStemSet full;
    makeStems(full);
    const std::atomic<bool> cancel{false};
    shown = prototype::mixSamplerStems(full.pcm, prototype::stemMaskOfSelection(selection), fileOf(temp / "shown.wav"),
                                       cancel, std::uint64_t{1} << 30, std::nullopt, {});
    // Passes the current mix back in, so just the selection changes.
    session->samplerStems().applyMix(selection, session->samplerStems().mix());
  }

  // Pad `pad` plays what the view shows, alone.
  void padPlaysView(int pad) {
    auto state = std::make_shared<workspace_state::State>(*session->state());
    // Asks the same hook as the sampler does, so the pad gets the mix when one is shown and the
    // source otherwise.
    const auto view = *session->samplerParameters().hooks().viewSource();
    state->kit.importLayer(static_cast<std::size_t>(pad),
                           domain::Layer(testId<domain::LayerId>(9400u + static_cast<std::uint32_t>(pad)),
                                         view.source.id(), domain::SampleEditSettings{}),
                           view.source);
    // The layer in the kit and the loaded sample of the pad are kept apart, and both must name the
    // same source.
    state->samples[static_cast<std::size_t>(pad)] = view;
    adopt(state);
  }

  // Equal source and target tempos, the default, leave the speed alone. Tests that need a
  // conversion pass a different target.
  void process(int selection, SamplerTempoOptions tempo = {120.0, 120.0, false}) {
    session->samplerOperations().processSource(selection, tempo, true, true, false);
  }

  // Runs the message loop until every message posted so far has run.
  void drainMessages() {
    // JUCE runs posted messages in order, so once this one has run, those posted before it have
    // run as well.
    bool done = false;
    juce::MessageManager::callAsync([&done] { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }, 20000));
  }

  std::optional<prototype::LoadedSample> shown;
};

TEST_F(SourceProcessingTest, TemposOutsideTheRangeAlertAndTheEndsOfTheRangeStart) {
  installStems();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double source, target;
    const char* progress;
  };
  // A null `progress` marks a pair that must be refused. The ends, 20 and 300, are accepted. With
  // 120 to 120 there is nothing to convert, so the run reports that it saves the mix.
  const Case cases[] = {
      {19.99, 120.0, nullptr},
      {nan, 120.0, nullptr},
      {120.0, 300.01, nullptr},
      {20.0, 300.0, "Preparing source at 300.0 BPM..."},
      {120.0, 128.0, "Preparing source at 128.0 BPM..."},
      {120.0, 120.0, "Saving stem mix..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " to " << c.target);
    statuses.clear();
    progress.clear();
    process(1, {c.source, c.target, false});
    if (c.progress == nullptr) {
      // A refusal comes before any work starts, so there is nothing to wait for.
      EXPECT_FALSE(session->samplerOperations().busy());
      ASSERT_EQ(statuses.size(), 1u);
      EXPECT_EQ(statuses[0].text, "Choose source and target tempos between 20 and 300 BPM.");
      EXPECT_TRUE(statuses[0].alert);
      continue;
    }
    EXPECT_TRUE(session->samplerOperations().busy());
    EXPECT_TRUE(sawProgress(c.progress));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(lastStatus(), "Source ready.");
    // Back to the Original for the next case.
    process(0);
    ASSERT_TRUE(waitUntilIdle());
    // Each case has to start from the Original, or the next request for mix 1 would ask for what
    // is already applied.
    EXPECT_EQ(session->samplerStems().selection(), 0);
  }
}

TEST_F(SourceProcessingTest, SelectionsOutsideTheCodesOrWithoutStemsAreSilentAndAMutedMixIsMade) {
  // 16 is a valid code, as shown further down, but without stems there is nothing to mix.
  for (const int selection : {3, 16}) {
    process(selection);
    EXPECT_FALSE(session->samplerOperations().busy()) << selection;
  }
  installStems();
  // With stems present these are still refused, so the code itself is checked as well. None of the
  // refusals reports a status.
  for (const int selection : {5, 15, 32, -1}) {
    process(selection);
    EXPECT_FALSE(session->samplerOperations().busy()) << selection;
  }
  EXPECT_TRUE(statuses.empty());

  const auto undoCount = session->undoHistory().entries().undo.size();
  // The muted mix is a real render with a file, a history entry and an undo step, not a special
  // case of having no stems.
  process(16);
  EXPECT_TRUE(session->samplerOperations().busy());
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(lastStatus(), "Source ready.");
  EXPECT_EQ(session->samplerStems().selection(), 16);
  ASSERT_FALSE(session->samplerOperations().sourceHistory().empty());
  const auto& rendered = session->samplerOperations().sourceHistory().back().rendered;
  EXPECT_EQ(rendered.displayName, "(Stems muted) - Song");
  EXPECT_EQ(rendered.file.getFileName(), "(Stems muted) - Song.wav");
  EXPECT_TRUE(rendered.file.isAChildOf(renderRoot));
  // No pad played the source: one step, published at once.
  ASSERT_EQ(session->undoHistory().entries().undo.size(), undoCount + 1);
  EXPECT_EQ(session->undoHistory().entries().undo.back().label, "process sampler source");
}

TEST_F(SourceProcessingTest, RequestsWhileBusyQueueOrRestoreTheAppliedSelection) {
  installStems();
  // A pad change runs: the newest request waits.
  session->samplerOperations().setInProgress(true);
  process(1);
  // The queue holds one request, so selection 2 replaces selection 1.
  process(2);
  EXPECT_TRUE(session->samplerOperations().sourceProcessingQueued());
  EXPECT_EQ(session->samplerOperations().queuedSourceProcessing().selection, 2);
  EXPECT_EQ(lastStatus(), "Source processing queued until the current pad changes are ready.");
  EXPECT_FALSE(statuses.back().alert);
  EXPECT_FALSE(session->samplerOperations().busy());
  // Both flags are cleared by hand, so the next part starts with nothing running and nothing
  // queued.
  session->samplerOperations().setInProgress(false);
  session->samplerOperations().setSourceProcessingQueued(false);

  // A stem render runs; asking for the applied selection again restores it.
  process(1);
  ASSERT_TRUE(session->samplerStems().renderMode());
  // Taken while the render runs. The higher number afterwards makes that render's result out of
  // date, so it can't replace the restored selection.
  const auto generation = session->samplerStems().requestGeneration();
  process(0);
  EXPECT_GT(session->samplerStems().requestGeneration(), generation);
  EXPECT_EQ(lastStatus(), "Source selection restored.");
  EXPECT_FALSE(session->samplerOperations().busy() || session->samplerStems().renderMode() ||
               session->samplerOperations().inProgress());
  // Gives a late message of the abandoned render its chance to arrive before the selection and
  // status are checked again.
  drainMessages();
  EXPECT_EQ(session->samplerStems().selection(), 0);
  EXPECT_EQ(lastStatus(), "Source selection restored.");
}

TEST_F(SourceProcessingTest, TheOriginalTakesThePadsBackFromAMixAndTheMixTakesThemFromTheOriginal) {
  installStems();
  showMix(1);
  padPlaysView(4);
  // Noted before the run, so the pad can be shown to have left the mix.
  const auto mixId = shown->source.id();
  process(0, {120.0, 60.0, false});
  ASSERT_TRUE(waitUntilIdle());
  // The pad has to be prepared again for its new source, so the session must settle as well as the
  // sampler.
  ASSERT_TRUE(pumpUntil([this] { return idle(); }, 20000));
  EXPECT_TRUE(sawProgress("Updating assigned cue pads..."));
  EXPECT_EQ(lastStatus(), "Source ready.");
  const auto& layer = session->state()->kit.pad(4).layers().front();
  EXPECT_NE(layer.sampleId(), mixId);
  EXPECT_EQ(layer.sampleId(), session->samplerSources().source()->source.id());
  // Going from 120 to 60 BPM doubles the length: 1000 * 120 / 60 = 2000 permille. The pad keeps
  // the source and stretches it by its edit.
  EXPECT_EQ(layer.edit().timePermille, 2000);
  EXPECT_EQ(session->undoHistory().entries().undo.back().label, "process sampler source");
  EXPECT_EQ(session->samplerStems().selection(), 0);
}

TEST_F(SourceProcessingTest, ACachedRenderIsReusedUnlessItsFileChanged) {
  installStems();
  // An earlier mix of vocals, its audio no longer held.
  prototype::workspace::SamplerStemSet full;
  makeStems(full);
  const std::atomic<bool> cancel{false};
  auto earlier = prototype::mixSamplerStems(full.pcm, 1, fileOf(temp / "earlier.wav"), cancel, std::uint64_t{1} << 30,
                                            std::nullopt, {});
  earlier.displayName = "(Vocals) - Song";
  // Without held audio the render can be reused only by reading its file again.
  earlier.audio.reset();
  auto history = session->samplerOperations().sourceHistory();
  // The entry matches on the source audio, the published stems and selection 1, which are those of
  // the request below.
  history.push_back(
      {session->samplerSources().source()->audio, session->samplerStems().published(), 1, earlier, {}, {}});
  session->samplerOperations().setSourceHistory(history);

  process(1, {120.0, 100.0, false});
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(lastStatus(), "Source ready.");
  ASSERT_FALSE(session->samplerOperations().sourceHistory().empty());
  // The same file shows that the mix was not made again, although the new target tempo differs.
  EXPECT_EQ(session->samplerOperations().sourceHistory().back().rendered.file, earlier.file);

  // Once more, now that the file holds other audio.
  process(0, {120.0, 100.0, false});
  ASSERT_TRUE(waitUntilIdle());
  // The path still holds a readable WAV, so finding the file does not prove that it is the earlier
  // mix.
  writeWav(earlier.file.getFullPathName().toStdString(), 44100, 2, 4410, 9);
  // Replaces the whole history, so the changed file is the one entry that can match.
  session->samplerOperations().setSourceHistory(
      {{session->samplerSources().source()->audio, session->samplerStems().published(), 1, earlier, {}, {}}});
  process(1, {120.0, 100.0, false});
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(lastStatus(),
            "Could not process source: The cached sampler render changed on disk. Load the source again.");
  EXPECT_TRUE(statuses.back().alert);
  EXPECT_EQ(session->samplerStems().selection(), 0);
}

TEST_F(SourceProcessingTest, ACancelAtAnyStagePostsNothing) {
  struct Case {
    const char* stage;
    bool decoded;
    SamplerTempoOptions tempo;
  };
  // Each case is set up to reach its stage: "stems" needs stems that must still be decoded,
  // "preview" equal tempos, and the others run at 120 to 100.
  const Case cases[] = {
      {"stems", false, {120.0, 100.0, false}}, {"preview", true, {120.0, 120.0, false}},
      {"mix", true, {120.0, 100.0, false}},    {"conversion", true, {120.0, 100.0, false}},
      {"pads", true, {120.0, 100.0, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    installStems(c.decoded);
    std::mutex mutex;
    std::condition_variable wake;
    bool reached = false, released = false;
    const std::string stage = c.stage;
    // Each copy of the hook holds this token, so its use count tells how many copies are left.
    auto token = std::make_shared<int>(0);
    // Holds the job at the wanted stage until the test lets it go. It waits outside the test's
    // thread, which keeps pumping messages meanwhile.
    session->samplerOperations().setSourceProcessingStageHook([&, stage, token](const char* at) {
      if (stage != at)
        return;
      std::unique_lock lock(mutex);
      reached = true;
      wake.notify_all();
      // The time limit lets the job end even if the test fails before it sets `released`.
      wake.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    });
    statuses.clear();
    const auto source = session->samplerSources().source()->audio;
    process(1, c.tempo);
    ASSERT_TRUE(session->samplerOperations().busy());
    ASSERT_TRUE(pumpUntil(
        [&] {
          std::lock_guard lock(mutex);
          return reached;
        },
        20000));
    // Raised while the job is held, so the job meets the cancel right after this stage and not at
    // some earlier one.
    session->samplerOperations().jobCancelFlag()->store(true);
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    wake.notify_all();
    // Drops the sampler's own copy of the hook, leaving those of the job and the test's token.
    session->samplerOperations().setSourceProcessingStageHook(nullptr);
    // The job has gone once it no longer holds its copy of the hook.
    ASSERT_TRUE(pumpUntil([&] { return token.use_count() == 1; }, 20000));
    // Done after the job has gone, so whatever it might have posted is in the queue by now.
    drainMessages();
    EXPECT_TRUE(statuses.empty());
    // The flag stops the job but does not end the operation. The sampler stays busy until `cancel`
    // is called.
    EXPECT_TRUE(session->samplerOperations().busy());
    EXPECT_EQ(session->samplerStems().selection(), 0);
    EXPECT_EQ(session->samplerSources().source()->audio, source);
    session->samplerOperations().cancel();
    EXPECT_FALSE(session->samplerOperations().busy());
  }
}

TEST_F(SourceProcessingTest, TheCommitDropsAnOldGenerationAndRefusesAnotherKitOrOutput) {
  installStems();
  process(1, {120.0, 100.0, false});
  const auto generation = session->samplerStems().requestGeneration();
  // Keeps the real job from delivering, so the outcomes made below are the ones the commit sees.
  session->samplerOperations().jobCancelFlag()->store(true);
  prototype::workspace::SourceProcessingOutcome stale;
  stale.generation = generation - 1;
  session->samplerOperations().commitProcessedSource(stale);
  // An outcome of an older generation belongs to a replaced request. It must not end the current
  // one or report anything.
  EXPECT_TRUE(session->samplerOperations().busy());
  EXPECT_TRUE(statuses.empty());

  struct Case {
    const char* name;
    bool otherKit;
  };
  for (const auto& c : {Case{"kit", true}, Case{"output", false}}) {
    SCOPED_TRACE(c.name);
    // The first case uses the run started above. Its refusal ends that run, so the second needs a
    // new one.
    if (!session->samplerOperations().busy()) {
      process(1, {120.0, 100.0, false});
      session->samplerOperations().jobCancelFlag()->store(true);
    }
    prototype::workspace::SourceProcessingOutcome moved;
    // Must be the current generation, or the outcome would be dropped silently before kit and
    // output are compared.
    moved.generation = session->samplerStems().requestGeneration();
    // One thing is wrong at a time: another kit with the right output, or the right kit with an
    // output generation one too high.
    moved.captured = c.otherKit ? stateWithSounds(*session->state(), {{7, {}}}) : session->state();
    moved.outputEpoch = session->engineOutputGeneration() + (c.otherKit ? 0 : 1);
    session->samplerOperations().commitProcessedSource(moved);
    EXPECT_FALSE(session->samplerOperations().busy());
    EXPECT_EQ(lastStatus(), "The project or output changed. Apply the source processing again.");
    EXPECT_TRUE(statuses.back().alert);
  }
  drainMessages();
  EXPECT_EQ(session->samplerStems().selection(), 0);
}

} // namespace
} // namespace sorvane::test
