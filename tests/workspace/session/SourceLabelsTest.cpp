/*
 * Confirms tempo and key labels for the sampler's source and checks where they end up: in the kit,
 * on the cue pads, on the sampler page and in the undo step that ties them together. The fixture
 * puts one imported loop on pads 0 and 1, makes the same loop the sampler source and records the
 * pages that undo and redo hand back. Tests build labels, confirm them against a made-up page,
 * then compare the kit's labels, the number of undo steps and the two snapshots in the newest
 * step. Cue assignments, undo and redo finish later, so their results are read after pumping until
 * the session is idle.
 */
#include "kit/SampleSourceLabels.h"
#include "tests/support/KitBuilders.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/session/SessionFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace sorvane::test {
namespace {

using domain::AnnotationState;
using domain::SourceMusicAnnotations;
using workspace_state::SamplerSourceSnapshot;

// State and tempo are set independently, so a test can also build pairs that must be refused, such
// as unknown with 120. The key half keeps its defaults, which matters because labels are compared
// as a whole.
SourceMusicAnnotations tempoLabel(AnnotationState state, double bpm) {
  SourceMusicAnnotations labels;
  labels.tempoState = state;
  labels.confirmedBpm = bpm;
  return labels;
}

// The tempo half keeps its defaults. Tonic 11 with mode 1 is the B minor of the cases below.
SourceMusicAnnotations keyLabel(AnnotationState state, std::uint8_t tonic, std::uint8_t mode) {
  SourceMusicAnnotations labels;
  labels.keyState = state;
  labels.keyTonic = tonic;
  labels.keyMode = mode;
  return labels;
}

class SourceLabelsTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    startOutput();
    // Keeps the newest text and drops the flag that comes with it. An empty `status` at the end of
    // a test means that nothing with text was reported last.
    session->samplerStatus().setHandler([this](const juce::String& text, bool) { status = text; });
    loop.emplace(importedTestLoop(juce::File((temp / "loop.wav").string()), 96000));
    // One request fills both pads, the second from 48000 on, so a confirmation has two pads to
    // relabel.
    session->cueAssignment().request(
        *loop, {{0, 0, 0, 0, domain::StretchEngine::Orlith}, {1, 48000, 0, 0, domain::StretchEngine::Orlith}});
    // Both conditions are needed: the assignment must be over and the session idle, or the first
    // confirmation of a test would be refused.
    ASSERT_TRUE(pumpUntil([this] { return idle() && !session->cueAssignment().inFlight(); }));
    // The sampler takes the very loop the pads were cut from, so kit, pads and page share one
    // source ID.
    session->samplerSources().replaceSource(*loop);
    // Stands in for the page. It copies both snapshots, so a test can read them after the call
    // that delivered them.
    session->samplerSnapshots().setRestore(
        [this](const SamplerSourceSnapshot& snapshot, const std::optional<SamplerSourceSnapshot>& expected) {
          restored = snapshot;
          restoredExpected = expected;
        });
  }

  // The page shows the loop even while the session holds no source.
  SamplerSourceSnapshot page(double sourceBpm = 120.0) const {
    // Without the fallback to `loop`, the case that clears the sampler source would dereference an
    // empty optional here, before the confirmation could refuse.
    const auto& shown = session->samplerSources().source() ? *session->samplerSources().source() : *loop;
    return {shown, shown, loop->audio, sourceBpm, 120.0, false, 0, domain::StretchEngine::Orlith};
  }
  // Builds the page anew for each call, so it carries the labels the sampler source has at that
  // moment.
  bool confirm(const SourceMusicAnnotations& labels, double sourceBpm = 120.0) {
    return session->sourceLabels().confirm(labels, page(sourceBpm));
  }
  // Looks the source up by the loop's ID, so it still answers while the sampler shows nothing or
  // the kit's source has moved to another file.
  SourceMusicAnnotations kitLabels() const { return session->state()->kit.source(loop->source.id()).annotations(); }
  std::size_t steps() const { return session->undoHistory().entries().undo.size(); }

  TempFolder temp;
  // A copy from before any confirmation. Its labels stay empty, and tests use it to bring back the
  // unlabelled source.
  std::optional<prototype::LoadedSample> loop;
  juce::String status;
  // `restored` is the page to show, `restoredExpected` the page the step expects to replace.
  // Undoing a change from 120 to 128 delivers 120 in the first and 128 in the second.
  std::optional<SamplerSourceSnapshot> restored, restoredExpected;
};

TEST_F(SourceLabelsTest, OnlyValidLabelsAreStored) {
  // NaN compares false with both limits, so a check for "below 20 or above 300" would let it
  // through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    SourceMusicAnnotations labels;
    bool stored;
  };
  // Both ends of the range count as valid: 20 and 300 are stored, 19.9 and 300.1 are not. A state
  // without a value must come with zeros, so unknown with 120 or no key with tonic 3 is refused.
  const Case cases[] = {
      {"19.9 BPM", tempoLabel(AnnotationState::confirmed, 19.9), false},
      {"300.1 BPM", tempoLabel(AnnotationState::confirmed, 300.1), false},
      {"not a number", tempoLabel(AnnotationState::confirmed, nan), false},
      {"20 BPM", tempoLabel(AnnotationState::confirmed, 20.0), true},
      {"300 BPM", tempoLabel(AnnotationState::confirmed, 300.0), true},
      {"Unknown with a tempo", tempoLabel(AnnotationState::unknown, 120.0), false},
      {"no key with a tonic", keyLabel(AnnotationState::none, 3, 0), false},
      {"no key but minor", keyLabel(AnnotationState::none, 0, 1), false},
      {"B minor", keyLabel(AnnotationState::confirmed, 11, 1), true},
      {"key Unknown", keyLabel(AnnotationState::unknown, 0, 0), true},
  };
  // The cases share one session, and repeating the stored labels would record nothing. Stored
  // cases that follow one another must therefore differ.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = steps();
    EXPECT_EQ(confirm(c.labels), c.stored);
    EXPECT_EQ(steps(), before + (c.stored ? 1 : 0));
    if (c.stored) {
      // Compares the whole set. After 300 BPM is stored, B minor leaves no tempo behind, so a
      // confirmation replaces labels and does not merge them.
      EXPECT_EQ(kitLabels(), c.labels);
    }
  }
}

TEST_F(SourceLabelsTest, AConfirmationIsOneUndoStepOverKitCuePadsAndSamplerPage) {
  const auto labels = tempoLabel(AnnotationState::confirmed, 128.0);
  // Counted before the confirmation, to show that four relabelled places make a single document
  // change.
  const auto changes = session->document().changes();
  ASSERT_TRUE(confirm(labels));
  EXPECT_EQ(session->undoHistory().entries().undo.back().label, "confirm source tempo/key");
  EXPECT_EQ(kitLabels(), labels);
  for (const int pad : {0, 1})
    EXPECT_EQ(session->state()->padCueSources[static_cast<std::size_t>(pad)]->source.annotations(), labels) << pad;
  EXPECT_EQ(session->samplerSources().source()->source.annotations(), labels);
  EXPECT_EQ(session->document().changes(), changes + 1);
  // Refers into the undo list, so it is read in full before the undo below takes the step away.
  const auto& entry = session->undoHistory().entries().undo.back();
  ASSERT_TRUE(entry.samplerSnapshotToRestore && entry.samplerSnapshotExpected);
  EXPECT_EQ(entry.samplerSnapshotToRestore->workspaceSource.source.annotations(), SourceMusicAnnotations{});
  EXPECT_EQ(entry.samplerSnapshotExpected->viewSource.source.annotations(), labels);
  // The page passed in said 120. The 128 shows that the confirmation works out the later page from
  // the label.
  EXPECT_EQ(entry.samplerSnapshotExpected->sourceBpm, 128.0);

  // The same labels again record nothing.
  EXPECT_FALSE(confirm(labels));
  EXPECT_EQ(session->undoHistory().entries().undo.back().label, "confirm source tempo/key");

  // Undo takes the labels out of the kit and brings the page back as it was.
  const auto stepsBefore = steps();
  // The kit's labels and the page come back later, hence the pump before the checks.
  session->undoHistory().undo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(steps(), stepsBefore - 1);
  EXPECT_EQ(kitLabels(), SourceMusicAnnotations{});
  ASSERT_TRUE(restored && restoredExpected);
  EXPECT_EQ(restored->sourceBpm, 120.0);
  EXPECT_EQ(restored->viewSource.source.annotations(), SourceMusicAnnotations{});
  EXPECT_EQ(restoredExpected->sourceBpm, 128.0);

  // Redo brings the labelled page back.
  restored.reset();
  // `restored` was emptied first, so a value found afterwards comes from the redo and not from the
  // undo.
  session->undoHistory().redo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(kitLabels(), labels);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->sourceBpm, 128.0);
}

// Checks how the later page gets its tempo. A confirmed label wins, and unknown gives none. With
// no label the file's own tempo counts if it lies in range: 96 is used, 12 is not.
TEST_F(SourceLabelsTest, TheSnapshotsSourceTempoFollowsTheTempoLabel) {
  struct Case {
    const char* name;
    std::optional<double> fileTempo;
    SourceMusicAnnotations labels;
    double pageBpm;
    std::optional<double> expected;
  };
  // The page tempo differs from the expected one in each case, so a value merely carried over from
  // the page would fail. Neighbouring cases also differ in their labels, because an unchanged set
  // is refused.
  const Case cases[] = {
      {"confirmed", 96.0, tempoLabel(AnnotationState::confirmed, 128.0), 120.0, 128.0},
      {"Unknown", 96.0, tempoLabel(AnnotationState::unknown, 0.0), 128.0, std::nullopt},
      {"back to the file's", 96.0, SourceMusicAnnotations{}, 128.0, 96.0},
      {"a file tempo out of range", 12.0, tempoLabel(AnnotationState::confirmed, 90.0), 100.0, 90.0},
      {"not set, the file's out of range", 12.0, SourceMusicAnnotations{}, 90.0, std::nullopt},
      {"confirmed without a file tempo", std::nullopt, tempoLabel(AnnotationState::confirmed, 100.0), 90.0, 100.0},
      {"back to not set without a file tempo", std::nullopt, SourceMusicAnnotations{}, 100.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the current source and not from `loop`, so the labels of the previous case stay
    // on it and just the file tempo changes.
    auto withTempo = *session->samplerSources().source();
    withTempo.tempo = c.fileTempo;
    session->samplerSources().replaceSource(withTempo);
    ASSERT_TRUE(confirm(c.labels, c.pageBpm));
    const auto& after = *session->undoHistory().entries().undo.back().samplerSnapshotExpected;
    EXPECT_EQ(after.sourceBpm, c.expected);
    // The tempo controls it brings back show that tempo, or Unknown.
    EXPECT_EQ(after.sourceBpmKnown, c.expected.has_value());
    // The view's tempo is a plain number with no empty state. Without a tempo, the known flag is
    // what tells the controls.
    if (c.expected) {
      EXPECT_EQ(after.viewSourceBpm, *c.expected);
    }
  }
}

TEST_F(SourceLabelsTest, UnknownClearsThePagesTempoThroughUndoAndRedo) {
  auto withTempo = *session->samplerSources().source();
  withTempo.tempo = 96.0;
  session->samplerSources().replaceSource(withTempo);
  // File and page both say 96, so an empty tempo afterwards can come from the label alone.
  ASSERT_TRUE(confirm(tempoLabel(AnnotationState::unknown, 0.0), 96.0));
  session->undoHistory().undo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }, 30000));
  ASSERT_TRUE(restored && restoredExpected);
  EXPECT_EQ(restored->sourceBpm, std::optional<double>(96.0));
  EXPECT_FALSE(restoredExpected->sourceBpm.has_value());
  EXPECT_EQ(kitLabels(), SourceMusicAnnotations{});

  restored.reset();
  session->undoHistory().redo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }, 30000));
  ASSERT_TRUE(restored);
  EXPECT_FALSE(restored->sourceBpm.has_value());
  EXPECT_FALSE(restored->sourceBpmKnown);
  // Unknown is a label in its own right: redo brings back that state, not the empty set that undo
  // left.
  EXPECT_EQ(kitLabels(), tempoLabel(AnnotationState::unknown, 0.0));
}

// Sets up one obstacle at a time, expects a refusal and clears it again. Refused confirmations are
// dropped and not queued.
TEST_F(SourceLabelsTest, ConfirmationsWaitForEverySamplerOperation) {
  const auto labels = tempoLabel(AnnotationState::confirmed, 100.0);
  struct Case {
    const char* name;
    std::function<void()> block, unblock;
  };
  const std::vector<Case> cases = {
      {"a cue assignment waiting",
       [this] {
         // The waiting request has no cues. That it waits is enough to refuse a confirmation.
         session->cueAssignment().setWaiting(
             prototype::workspace::SamplerCueAssignmentPart::Request{*loop, {}, session->state()->kit.id()});
       },
       [this] { session->cueAssignment().setWaiting(std::nullopt); }},
      {"a sampler operation", [this] { session->samplerOperations().setBusy(true); },
       [this] { session->samplerOperations().setBusy(false); }},
      {"a source load", [this] { session->samplerSources().beginLoad(); },
       [this] { session->samplerSources().endLoad(); }},
      {"a live pitch/time preview", [this] { session->sourceLabels().setLivePreviewCheck([] { return true; }); },
       [this] { session->sourceLabels().setLivePreviewCheck(nullptr); }},
      {"a confirmation dialog", [this] { session->document().setConfirmationOpen(true); },
       [this] { session->document().setConfirmationOpen(false); }},
      {"no sampler source", [this] { session->samplerSources().clear(); },
       [this] { session->samplerSources().replaceSource(*loop); }},
      {"a pitch/time change waiting for its preparation", [this] { session->samplerParameters().setBaseline(page()); },
       [this] { session->samplerParameters().setBaseline(std::nullopt); }},
      {"a kit preparation",
       [this] {
         // Set before the request, so that the preparation stays pending while the confirmation is
         // tried. Pad index 5 is the "pad 6" of the label.
         holdPreparations = true;
         EXPECT_TRUE(session->preparationFlow().request({}, 5, stateWithSounds(*session->state(), {{5, {}}}),
                                                        workspace_state::Change::padPlayback, "load pad 6"));
       },
       [this] {
         // Letting go is not enough. The preparation must also finish, or it would still block the
         // confirmation at the end.
         holdPreparations = false;
         EXPECT_TRUE(pumpUntil([this] { return idle(); }));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.block();
    EXPECT_FALSE(confirm(labels));
    EXPECT_EQ(kitLabels(), SourceMusicAnnotations{});
    c.unblock();
  }
  // Without a page there is nothing to snapshot, so this is refused even with the way clear.
  EXPECT_FALSE(session->sourceLabels().confirm(labels, std::nullopt));
  // Succeeds only if each obstacle was cleared and no refused attempt was applied later, since the
  // same labels a second time would return false.
  EXPECT_TRUE(confirm(labels));
}

TEST_F(SourceLabelsTest, RendersThatAreCopiesOfTheFileFollowItsLabels) {
  const auto other = importedTestLoop(juce::File((temp / "other.wav").string()), 4800, 48000.0, 5);
  // The first render is the loop itself, the second another file. The remaining fields stay empty
  // because the labels follow the rendered sample.
  session->samplerOperations().setSourceHistory({{{}, {}, 0, *loop, {}, {}}, {{}, {}, 0, other, {}, {}}});
  const auto labels = tempoLabel(AnnotationState::confirmed, 100.0);
  ASSERT_TRUE(confirm(labels));
  // Held as a reference, so the check after `adoptSource` sees the history as it is then.
  const auto& history = session->samplerOperations().sourceHistory();
  EXPECT_EQ(history[0].rendered.source.annotations(), labels);
  EXPECT_EQ(history[1].rendered.source.annotations(), SourceMusicAnnotations{});

  // A page that undo brings back carries the labels it had.
  session->samplerSnapshots().adoptSource(
      {*loop, *loop, loop->audio, 120.0, 120.0, false, 0, domain::StretchEngine::Orlith});
  // `loop` still has its empty labels, so adopting it clears them from the render as well as from
  // the sampler source.
  EXPECT_EQ(history[0].rendered.source.annotations(), SourceMusicAnnotations{});
  EXPECT_EQ(session->samplerSources().source()->source.annotations(), SourceMusicAnnotations{});
}

TEST_F(SourceLabelsTest, AnIdThatNowNamesAnotherFileKeepsItsLabels) {
  // The kit's source of this ID was moved to another file meanwhile.
  auto next = std::make_shared<workspace_state::State>(*session->state());
  // The kit keeps the ID but now names another file, while the sampler still shows the old one. A
  // match by ID alone would label the wrong file.
  next->kit.relocateSource(loop->source, (temp / "moved.wav").string(), std::nullopt);
  adopt(next);
  // Hides the member function of the same name, which is why the count is spelled out again below.
  const auto steps = session->undoHistory().entries().undo.size();
  EXPECT_FALSE(confirm(tempoLabel(AnnotationState::confirmed, 100.0)));
  EXPECT_EQ(session->undoHistory().entries().undo.size(), steps);
  EXPECT_EQ(kitLabels(), SourceMusicAnnotations{});
  EXPECT_EQ(status, "");
}

// A fresh copy is matched by its bytes and takes labels when the kit's sources of those bytes
// agree. A source whose ID the kit knows takes that source's labels directly.
TEST_F(SourceLabelsTest, ANewCopyTakesTheKitsLabelsOnlyWhenTheyAgree) {
  const auto labelled = tempoLabel(AnnotationState::confirmed, 140.0);
  const auto other = keyLabel(AnnotationState::confirmed, 2, 0);
  std::uint32_t seed = 9000;
  // Same identity and path but a new ID each time, so the kit can recognise the copy by its
  // content and not by its ID.
  const auto copyOf = [&](const SourceMusicAnnotations& labels) {
    return domain::SampleSource(testId<domain::SampleId>(++seed), loop->source.identity(), loop->source.originalPath(),
                                std::nullopt, labels);
  };
  // Changes a copy of the state and adopts it whole, leaving the state the session holds untouched
  // until then.
  const auto addToKit = [&](const SourceMusicAnnotations& labels) {
    auto next = std::make_shared<workspace_state::State>(*session->state());
    next->kit.addSource(copyOf(labels));
    adopt(next);
  };
  const auto adopted = [&] {
    auto fresh = copyOf({});
    session->sourceLabels().adoptKitLabels(fresh);
    return fresh.annotations();
  };

  // The kit's one source of these bytes has no labels yet.
  EXPECT_EQ(adopted(), SourceMusicAnnotations{});
  ASSERT_TRUE(confirm(labelled));
  addToKit(labelled);
  EXPECT_EQ(adopted(), labelled);
  // Two sources now say 140 BPM and one names a key instead. The majority does not win: one
  // disagreement leaves the copy without labels.
  addToKit(other);
  EXPECT_EQ(adopted(), SourceMusicAnnotations{});

  // A source the kit knows by its ID takes the kit's labels.
  auto same = loop->source;
  // The ID settles it although the other sources still disagree. `same` starts with empty labels,
  // so the result comes from the kit.
  session->sourceLabels().adoptKitLabels(same);
  EXPECT_EQ(same.annotations(), labelled);
}

} // namespace
} // namespace sorvane::test
