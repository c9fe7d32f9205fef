/*
 * Checks how a tempo, pitch or engine change made on the sampler page reaches the pads, the undo
 * history and the view. The fixture stands in for the view: hooks read and write its fields, while
 * the session under test holds the kit, the sampler source and the tempo. A change goes in through
 * apply, or waits in a queue that drainQueue empties, and pad edits appear after a background
 * preparation, so tests pump until the session is idle. Previews go to liveElastic instead and
 * leave the kit alone until a change is applied.
 */
#include "tests/support/KitBuilders.h"
#include "tests/workspace/session/SessionFixture.h"

namespace sorvane::test {
namespace {

using prototype::SamplerTempoOptions;
using workspace_state::SamplerSourceSnapshot;

// A session whose sampler view shows the sound of pad 0. Pad 1 plays that
// sound alone with a pitch of its own, pad 2 plays another sound and pad 3
// plays the view's sound twice.
class SamplerParametersTest : public SessionTest {
protected:
  // The state is adopted and the source replaced before the hooks go in, because capture reads the
  // session's source as well as the view's and dereferences both.
  void SetUp() override {
    SessionTest::SetUp();
    startOutput();
    auto state = stateWithSounds(*session->state(), {{0, {}}, {2, {}}});
    const auto& shown = *state->samples[0];
    domain::SampleEditSettings ownPitch;
    ownPitch.pitchCents = 200;
    // A pad gets both a kit layer, which carries the edit, and an entry in samples, which carries
    // the loaded sound.
    state->kit.addLayer(1, domain::Layer(testId<domain::LayerId>(9101), shown.source.id(), ownPitch));
    state->samples[1] = shown;
    // Two seeds give the layers ids of their own although both name the same source, so pad 3 has
    // two layers and must stay out of every change below.
    for (std::uint32_t seed : {9102u, 9103u})
      state->kit.addLayer(3, domain::Layer(testId<domain::LayerId>(seed), shown.source.id(), {}));
    state->samples[3] = shown;
    adopt(state);
    view = shown;
    session->samplerSources().replaceSource(shown);
    session->samplerStatus().setHandler(
        [this](const juce::String& text, bool alert) { statuses.emplace_back(text, alert); });

    prototype::workspace::SamplerParameterPart::Hooks hooks;
    hooks.viewSource = [this] { return view; };
    // The tempo comes from samplerSources and not from viewTempo, so a tempo that has reached only
    // the view does not show in a capture. Pitch and engine come from the fixture's fields. An
    // empty view gives no snapshot.
    hooks.capture = [this]() -> std::optional<SamplerSourceSnapshot> {
      if (!view)
        return std::nullopt;
      SamplerSourceSnapshot snapshot{*session->samplerSources().source(), *view, view->audio};
      snapshot.sourceBpm = session->samplerSources().tempo().sourceBpm;
      snapshot.targetBpm = session->samplerSources().tempo().targetBpm;
      snapshot.pitchCents = viewPitch;
      snapshot.engine = viewEngine;
      return snapshot;
    };
    // A refusal leaves viewTempo as it was, and previewTempo is expected to pass the refusal on to
    // its caller.
    hooks.applyTimeStretch = [this](const SamplerTempoOptions& options) {
      if (!viewAccepts)
        return false;
      viewTempo = options;
      return true;
    };
    hooks.setEngine = [this](domain::StretchEngine engine) { viewEngine = engine; };
    hooks.applyPitch = [this](int cents) { viewPitch = cents; };
    hooks.viewTempo = [this] { return viewTempo; };
    session->samplerParameters().setHooks(std::move(hooks));
    // Starts from the hooks already installed, so those not assigned here stay in place.
    auto processing = session->samplerOperations().hooks();
    processing.pitch = [this] { return viewPitch; };
    processing.engine = [this] { return viewEngine; };
    processing.viewSourceAudio = [this] { return view ? view->audio : nullptr; };
    processing.viewPlayback = [this] { return view ? view->audio : nullptr; };
    processing.tempoOptions = [this](const SamplerTempoOptions& options, std::optional<bool>) { viewTempo = options; };
    session->samplerOperations().setHooks(std::move(processing));
  }

  // Held preparations are let go before the base class tears the session down. The hooks capture
  // this fixture, so they are taken out while both it and the session still exist.
  void TearDown() override {
    holdPreparations = false;
    session->samplerParameters().setHooks({});
    session->samplerOperations().setHooks({});
    SessionTest::TearDown();
  }

  // Reads the session's current state on every call. The reference points into that state, so use
  // the value at once and do not keep it across a change.
  const domain::SampleEditSettings& edit(int pad, std::size_t layer = 0) const {
    return session->state()->kit.pad(static_cast<std::size_t>(pad)).layers().at(layer).edit();
  }

  // Matches the whole text of any status since the last clear, whatever its alert flag.
  bool sawStatus(const juce::String& text) const {
    return std::any_of(statuses.begin(), statuses.end(), [&](const auto& s) { return s.first == text; });
  }

  // What the view shows. It may differ from the session's own sampler source, and one test relies
  // on that.
  std::optional<prototype::LoadedSample> view;
  SamplerTempoOptions viewTempo;
  int viewPitch = 0;
  domain::StretchEngine viewEngine = domain::StretchEngine::Orlith;
  // The answer applyTimeStretch gives; false plays a view that refuses the tempo.
  bool viewAccepts = true;
  std::vector<std::pair<juce::String, bool>> statuses;
};

TEST_F(SamplerParametersTest, AnAppliedChangeWritesThePadsThatPlayOnlyTheSource) {
  struct Case {
    int pitch;
    int pad0Pitch, pad1Pitch;
  };
  // The sampler pitch left alone keeps each pad's own; a new one is written.
  for (const auto& c : {Case{0, 0, 200}, Case{300, 300, 300}}) {
    SCOPED_TRACE(c.pitch);
    const auto before = session->state();
    // Taken before apply, so it holds pitch 0 in both rounds. Comparing with it tells a pitch left
    // alone (0) from a new one (300).
    const auto baseline = session->samplerParameters().hooks().capture();
    session->samplerParameters().apply({120.0, 90.0, false}, c.pitch, baseline, false, domain::StretchEngine::Orlith);
    ASSERT_TRUE(pumpUntil([&] { return idle() && session->state() != before; }));
    // The length factor is source tempo over target tempo in thousandths: 120 / 90 = 1.333, stored
    // as 1333. Pads 2 and 3 stay at 1000, their unchanged length.
    EXPECT_EQ(edit(0).timePermille, 1333);
    EXPECT_EQ(edit(1).timePermille, 1333);
    EXPECT_EQ(edit(0).pitchCents, c.pad0Pitch);
    EXPECT_EQ(edit(1).pitchCents, c.pad1Pitch);
    EXPECT_EQ(edit(2).timePermille, 1000);
    EXPECT_EQ(edit(3, 0).timePermille, 1000);
    EXPECT_EQ(edit(3, 1).timePermille, 1000);

    const auto& entry = session->undoHistory().entries().undo.back();
    EXPECT_EQ(entry.label, "change sampler pitch/time");
    EXPECT_EQ(entry.state, before);
    // The step carries the page from before the change to restore and the page after it as the
    // expected one, next to the kit state.
    ASSERT_TRUE(entry.samplerSnapshotToRestore && entry.samplerSnapshotExpected);
    EXPECT_EQ(entry.samplerSnapshotToRestore->targetBpm, 120.0);
    EXPECT_EQ(entry.samplerSnapshotExpected->targetBpm, 90.0);
    EXPECT_EQ(entry.samplerSnapshotExpected->pitchCents, c.pitch);
    // Published: the sampler's tempo is the change's, and the operation ended.
    EXPECT_EQ(session->samplerSources().tempo().targetBpm, 90.0);
    EXPECT_FALSE(session->samplerOperations().processedSource() || session->samplerParameters().pendingChange());
    EXPECT_TRUE(sawStatus("Source ready."));
    // Back to the default 120, or the second round would capture 90 as the tempo to restore. The
    // statuses are cleared so that its "Source ready." has to be a new one.
    session->samplerSources().setTempo({});
    statuses.clear();
  }
}

TEST_F(SamplerParametersTest, WithoutPadsOfTheSourceTheChangeIsOneStepWithoutPreparation) {
  // The view now shows a source that no pad plays.
  auto other = *view;
  // samplerSources still holds the sound of pads 0 and 1, so the state stays the same only if the
  // pads are looked up by the view's source.
  other.source = testSource(9200, 4800);
  view = other;
  const auto before = session->state();
  const auto undoCount = session->undoHistory().entries().undo.size();
  session->samplerParameters().apply({100.0, 125.0, false}, 0, session->samplerParameters().hooks().capture(), false,
                                     domain::StretchEngine::Orlith);
  // Nothing is pumped before these checks: the undo step and the new tempo must be there when
  // apply returns.
  EXPECT_FALSE(session->preparations().inFlight());
  EXPECT_EQ(session->state(), before);
  ASSERT_EQ(session->undoHistory().entries().undo.size(), undoCount + 1);
  const auto& entry = session->undoHistory().entries().undo.back();
  EXPECT_EQ(entry.label, "change sampler pitch/time");
  ASSERT_TRUE(entry.samplerSnapshotToRestore && entry.samplerSnapshotExpected);
  EXPECT_EQ(entry.samplerSnapshotToRestore->targetBpm, 120.0);
  EXPECT_EQ(entry.samplerSnapshotExpected->sourceBpm, 100.0);
  EXPECT_EQ(entry.samplerSnapshotExpected->targetBpm, 125.0);
  EXPECT_EQ(session->samplerSources().tempo().targetBpm, 125.0);

  // Undo hands the page from before the change back to the view.
  std::optional<SamplerSourceSnapshot> restored;
  session->samplerSnapshots().setRestore(
      [&](const SamplerSourceSnapshot& snapshot, const auto&) { restored = snapshot; });
  session->undoHistory().undo();
  ASSERT_TRUE(pumpUntil([&] { return idle() && restored.has_value(); }));
  EXPECT_EQ(restored->targetBpm, 120.0);
  EXPECT_EQ(session->undoHistory().entries().undo.size(), undoCount);
  // The callback writes to a local of this test, so it is removed before that local goes away.
  session->samplerSnapshots().setRestore(nullptr);

  // A queued change made for another source is dropped when applied.
  prototype::workspace::SamplerParameterPart::QueuedChange stale{
      {100.0, 80.0, false}, 0, session->samplerParameters().hooks().capture(), false, domain::StretchEngine::Orlith};
  // The baseline now names pad 0's sound while the view shows the other source. That mismatch
  // makes drainQueue drop the change, and the undo count proves it was not applied.
  stale.baseline->viewSource = *session->state()->samples[0];
  session->samplerParameters().queueChange(std::move(stale));
  session->samplerParameters().drainQueue();
  EXPECT_TRUE(session->samplerParameters().queued().empty());
  EXPECT_EQ(session->undoHistory().entries().undo.size(), undoCount);
}

TEST_F(SamplerParametersTest, ChangesWhileBusyWaitAndHostFollowingOnesGoWhenFollowingStops) {
  // With an operation in progress processSource queues its request. The entry for 90 stays on its
  // own, while 110 overwrites 100 in the entry that follows the host.
  session->samplerOperations().setInProgress(true); // a sampler job runs
  session->samplerOperations().processSource(0, {120.0, 90.0, false}, false, true, false);
  session->samplerOperations().processSource(0, {120.0, 100.0, true}, false, true, false);
  session->samplerOperations().processSource(0, {120.0, 110.0, true}, false, true, false);
  // The host's stream updates its one entry in place.
  ASSERT_EQ(session->samplerParameters().queued().size(), 2u);
  EXPECT_EQ(session->samplerParameters().queued().back().tempo.targetBpm, 110.0);
  // Draining during the job removes the host-following entry but keeps the plain one waiting, and
  // no pad changes yet.
  EXPECT_TRUE(session->samplerParameters().drainQueue());
  EXPECT_EQ(session->samplerParameters().queued().size(), 1u); // the view does not follow the host
  EXPECT_EQ(edit(0).timePermille, 1000);

  const auto before = session->state();
  // Once the job has ended, the same call applies the remaining change, and 120 / 90 gives 1333
  // again.
  session->samplerOperations().setInProgress(false);
  session->samplerParameters().drainQueue();
  EXPECT_TRUE(session->samplerParameters().queued().empty());
  ASSERT_TRUE(pumpUntil([&] { return idle() && session->state() != before; }));
  EXPECT_EQ(edit(0).timePermille, 1333);

  // Cancel empties the queue even while nothing runs.
  session->samplerParameters().queueChange({});
  session->samplerOperations().cancel();
  EXPECT_TRUE(session->samplerParameters().queued().empty());
}

TEST_F(SamplerParametersTest, ARefusedPreparationRevertsThePageWithAnAlert) {
  holdPreparationsOf(*session);
  holdPreparations = true;
  // Another change holds the pipeline.
  ASSERT_TRUE(session->preparationFlow().request({}, 2, stateWithSounds(*session->state(), {{5, {}}}),
                                                 workspace_state::Change::padPlayback, "pad playback"));
  // Must come before viewPitch is set. The remembered baseline then holds pitch 0, which the
  // revert puts back; in the other order it would hold 500.
  session->samplerParameters().remember();
  viewPitch = 500;
  session->samplerParameters().apply({120.0, 90.0, false}, 500, session->samplerParameters().baseline(), false,
                                     domain::StretchEngine::Orlith);
  EXPECT_TRUE(sawStatus("Could not apply sampler parameters. Try again."));
  EXPECT_TRUE(statuses.back().second);
  EXPECT_EQ(viewPitch, 0); // back to the baseline
  EXPECT_FALSE(session->samplerOperations().processedSource() || session->samplerParameters().pendingChange() ||
               session->samplerParameters().baseline());
  holdPreparations = false;
  // Lets the released pad 5 request finish before the fixture is torn down.
  ASSERT_TRUE(pumpUntil([&] { return idle(); }));
}

TEST_F(SamplerParametersTest, PreviewsFollowLiveAndARevertDuringAPendingChangeKeepsItsStarts) {
  // Out-of-range tempos and a refusing view change nothing.
  EXPECT_FALSE(session->samplerParameters().previewTempo({19.99, 120.0, false}));
  // Every ordered comparison with NaN is false, so a check that only looks for values below or
  // above the limits would let it through.
  EXPECT_FALSE(session->samplerParameters().previewTempo({std::numeric_limits<double>::quiet_NaN(), 120.0, false}));
  viewAccepts = false;
  EXPECT_FALSE(session->samplerParameters().previewTempo({120.0, 60.0, false}));
  // A refused preview must not leave a baseline behind, or a later revert would return to a page
  // nobody left.
  EXPECT_FALSE(session->samplerParameters().baseline());
  viewAccepts = true;

  ASSERT_TRUE(session->samplerParameters().previewTempo({120.0, 60.0, false}));
  // Pads 0 and 1 get live requests: 120 / 60 doubles the length to 2000. Pad 1 keeps its 200 cents
  // because the sampler's pitch has not moved.
  ASSERT_TRUE(session->liveElastic().request(0) && session->liveElastic().request(1));
  EXPECT_EQ(session->liveElastic().request(0)->timePermille, 2000);
  EXPECT_EQ(session->liveElastic().request(1)->cents, 200); // its own pitch
  EXPECT_FALSE(session->liveElastic().request(2) || session->liveElastic().request(3));
  session->samplerParameters().revert(true);
  EXPECT_FALSE(session->liveElastic().request(0));

  // A change waits for its preparation while a further preview is dropped.
  holdPreparationsOf(*session);
  holdPreparations = true;
  session->samplerParameters().apply({120.0, 90.0, false}, 0, session->samplerParameters().hooks().capture(), false,
                                     domain::StretchEngine::Orlith);
  // The preparation is held, so the change stays pending and the previews below run on top of it.
  ASSERT_TRUE(session->samplerParameters().pendingChange() && session->samplerOperations().processedSource());
  ASSERT_TRUE(session->samplerParameters().previewTempo({120.0, 60.0, false}));
  // The baseline takes the pending 90 and not the 120 from before the change, since a revert must
  // not undo what is about to be published.
  EXPECT_EQ(session->samplerParameters().baseline()->targetBpm, 90.0); // what will be in force
  session->samplerParameters().revert(true);
  // With no change pending, the earlier revert removed the live request. Here it stays, set back
  // from 2000 to the pending change's 1333.
  ASSERT_TRUE(session->liveElastic().request(0));
  EXPECT_EQ(session->liveElastic().request(0)->timePermille, 1333);
  EXPECT_EQ(viewTempo.targetBpm, 90.0);
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([&] { return idle() && !session->samplerOperations().processedSource(); }));
  EXPECT_EQ(edit(0).timePermille, 1333);
}

} // namespace
} // namespace sorvane::test
