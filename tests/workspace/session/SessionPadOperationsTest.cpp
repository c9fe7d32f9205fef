/*
 * Drives the session's pad operations: arranging, clearing, recolouring, renaming, bouncing and
 * dragging pads. A test puts sounds on pads with load(), calls an operation, waits in settle() for
 * the preparation behind it, and then compares the kit, the sample slots, the newest undo label
 * and the last error text. Appearance and rename changes need no such wait, because they are in
 * the state when the call returns. Calls count pads from 0 but labels and messages count from 1,
 * so a copy from 0 to 2 is recorded as "copy pad 1 to pad 3".
 */
#include "tests/workspace/session/SessionFixture.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

using Session = prototype::workspace::Session;

// Looks the pad up in the state current at the call. An operation may install another state, so
// call this again afterwards instead of keeping the reference.
const domain::Pad& padOf(const Session& session, int pad) {
  return session.state()->kit.pad(static_cast<std::size_t>(pad));
}

// Needs a pad with at least one layer: front() on an empty list is undefined, so check that the
// pad is loaded before asking for its edit.
const domain::SampleEditSettings& editOf(const Session& session, int pad) {
  return padOf(session, pad).layers().front().edit();
}

// A 1000-frame trim start and a 20 ms fade-in at 48 kHz.
domain::SampleEditSettings trimmed(std::uint64_t start = 1000) {
  domain::SampleEditSettings edit;
  edit.trimStart = start;
  edit.fadeIn = 960;
  return edit;
}

// Starts each test with a running output, because operations such as clearPad() refuse to work
// without one.
class PadOperationsTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    startOutput();
  }
  // Loaded pads, then the given edits on their first layers.
  void load(const std::map<int, TestSound>& sounds, const std::map<int, domain::SampleEditSettings>& edits = {}) {
    // Work on a copy, so the session's own state stays as it is until adopt() at the end.
    auto base = *session->state();
    // Both halves of a pad are emptied first, its kit entry and its sample slot, so a pad loaded
    // twice in one test starts from nothing. Pads not named in sounds keep what they hold.
    for (const auto& entry : sounds) {
      base.kit.clearPad(static_cast<std::size_t>(entry.first));
      base.samples[static_cast<std::size_t>(entry.first)].reset();
    }
    auto state = stateWithSounds(base, sounds);
    // Edits come after the sounds because setLayerEdit() is addressed by layer ID, and the layer
    // exists only once its sound is in place. A pad named in edits must therefore be loaded too.
    for (const auto& [pad, edit] : edits)
      state->kit.setLayerEdit(state->kit.pad(static_cast<std::size_t>(pad)).layers().front().id(), edit);
    adopt(state);
  }
  // Callers assert the result, so a preparation that does not finish ends the test here instead of
  // letting it compare a state that is still changing.
  bool settle() {
    return pumpUntil([this] { return idle(); });
  }
  // The newest undo step is at the back of the list. An empty history gives an empty string, so a
  // comparison fails cleanly rather than reading back() of an empty list.
  juce::String lastLabel() const {
    return session->undoHistory().entries().undo.empty() ? juce::String()
                                                         : session->undoHistory().entries().undo.back().label;
  }
};

TEST_F(PadOperationsTest, EveryCopyGetsItsOwnLayerAndSharesTheSample) {
  load({{0, {48000, 4800, "Kick"}}});
  // The third argument chooses between copy (true) and swap (false), as the undo labels in this
  // test and the next show.
  ASSERT_TRUE(session->padOperations().arrangePads(0, 1, true, {}, false));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(session->padOperations().arrangePads(0, 2, true, {}, false));
  ASSERT_TRUE(settle());
  EXPECT_EQ(lastLabel(), "copy pad 1 to pad 3");

  const auto& source = padOf(*session, 0).layers().front();
  const auto& first = padOf(*session, 1).layers().front();
  const auto& second = padOf(*session, 2).layers().front();
  // A layer ID names one layer on one pad and must be new for each copy, while the sample ID is
  // shared, so three pads refer to one sample source.
  EXPECT_NE(first.id(), source.id());
  EXPECT_NE(second.id(), first.id());
  EXPECT_EQ(first.sampleId(), source.sampleId());
  EXPECT_EQ(second.sampleId(), source.sampleId());
  EXPECT_EQ(padOf(*session, 2).name(), "Kick");
  EXPECT_TRUE(session->state()->padLoaded(2));
  // The pad IDs stay with their pads.
  EXPECT_NE(padOf(*session, 2).id(), padOf(*session, 0).id());
}

TEST_F(PadOperationsTest, SwappingWithAnEmptyPadMovesTheSoundAndItsName) {
  load({{4, {48000, 4800, "Snare"}}});
  // Taken by value before the swap, since the swap empties slot 4 and the name has to be compared
  // with slot 9 afterwards.
  const auto displayName = session->state()->samples[4]->displayName;
  ASSERT_TRUE(session->padOperations().arrangePads(4, 9, false, {}, false));
  ASSERT_TRUE(settle());
  EXPECT_EQ(lastLabel(), "swap pad 5 with pad 10");
  EXPECT_TRUE(padOf(*session, 4).layers().empty());
  EXPECT_FALSE(session->state()->padLoaded(4));
  EXPECT_EQ(padOf(*session, 9).name(), "Snare");
  ASSERT_TRUE(session->state()->padLoaded(9));
  EXPECT_EQ(session->state()->samples[9]->displayName, displayName);
}

// A preparation rebuilds every pad's layers from its loaded sound, so an
// activated kit holds one layer per loaded pad and none on the others.
TEST_F(PadOperationsTest, TheArrangeRuleRefusesWhatCannotMove) {
  // The refused pairs are, in order: a pad onto itself, an empty source onto an empty pad, an
  // empty source onto a loaded pad, a destination one past the last pad (127), and a negative
  // source. An empty destination alone is no obstacle, as the last check shows.
  load({{0, {}}, {1, {}}});
  struct Case {
    int source, destination;
  };
  for (const auto& [source, destination] : std::vector<Case>{{0, 0}, {5, 6}, {5, 0}, {0, 128}, {-1, 0}}) {
    SCOPED_TRACE(testing::Message() << source << " -> " << destination);
    // Cleared for each pair, otherwise the message left by the previous pair would satisfy the
    // check below.
    reports.lastError.clear();
    // The query and the operation have to agree on each pair, so a caller can ask first and rely
    // on the answer.
    EXPECT_FALSE(session->padOperations().canArrangePads(source, destination));
    EXPECT_FALSE(session->padOperations().arrangePads(source, destination, true, {}, false));
    EXPECT_EQ(reports.lastError, "Choose a loaded source and a different destination pad.");
  }
  EXPECT_TRUE(session->padOperations().canArrangePads(0, 1)); // onto a loaded pad
  EXPECT_TRUE(session->padOperations().canArrangePads(0, 3)); // onto an empty pad
}

TEST_F(PadOperationsTest, ClearingAPadNeedsASoundAndTheOutput) {
  load({{3, {}}});
  EXPECT_FALSE(session->padOperations().clearPad(4)); // empty: silent
  EXPECT_TRUE(reports.lastError.isEmpty());
  ASSERT_TRUE(session->padOperations().clearPad(3));
  ASSERT_TRUE(settle());
  EXPECT_EQ(lastLabel(), "clear pad 4");
  // Clearing goes further than removing the layer: the pad has to equal a default one.
  EXPECT_TRUE(padOf(*session, 3).isDefault());
  EXPECT_FALSE(session->state()->padLoaded(3));

  // Loaded again because the pad was just cleared. Without a sound the next refusal would be the
  // silent one for an empty pad, not the one for a stopped output.
  load({{3, {}}});
  session->engineAudio().audioDeviceStopped();
  EXPECT_FALSE(session->padOperations().clearPad(3));
  EXPECT_EQ(reports.lastError, "Wait for the audio output before clearing a pad.");
}

TEST_F(PadOperationsTest, AppearanceAndRenameAreDirectUndoSteps) {
  load({{0, {}}});
  // The count is taken after load(), so only steps added by the calls below can alter it.
  const auto steps = session->undoHistory().entries().undo.size();
  EXPECT_FALSE(session->padOperations().changePadAppearance(0, padOf(*session, 0).appearance())); // unchanged colour
  EXPECT_EQ(session->undoHistory().entries().undo.size(), steps);

  ASSERT_TRUE(session->padOperations().changePadAppearance(0, {3, 12}));
  EXPECT_EQ(lastLabel(), "change appearance on pad 1");
  EXPECT_EQ(padOf(*session, 0).appearance(), (domain::PadAppearance{3, 12}));
  EXPECT_FALSE(session->preparations().inFlight());

  // Blanks and tabs around the name are trimmed, and the result goes to both the kit's pad name
  // and the sample's display name, which must stay equal.
  ASSERT_TRUE(session->padOperations().renamePadSample(0, "  Deep kick \t"));
  EXPECT_EQ(lastLabel(), "rename sample on pad 1");
  EXPECT_EQ(padOf(*session, 0).name(), "Deep kick");
  EXPECT_EQ(session->state()->samples[0]->displayName, "Deep kick");
  EXPECT_FALSE(session->padOperations().renamePadSample(0, "Deep kick")); // same name
  // Nothing is left after trimming, so this is refused like an unchanged name.
  EXPECT_FALSE(session->padOperations().renamePadSample(0, "   "));

  // Character 7 is a control character in the middle of the name, where trimming cannot remove it.
  // That refusal is reported with a text, and neither the history nor the old name may change.
  const auto before = session->undoHistory().entries().undo.size();
  EXPECT_FALSE(
      session->padOperations().renamePadSample(0, juce::String("Bad") + juce::String::charToString(7) + "name"));
  EXPECT_THAT(reports.lastError.toStdString(), testing::StartsWith("Could not rename sample: "));
  EXPECT_EQ(session->undoHistory().entries().undo.size(), before);
  EXPECT_EQ(padOf(*session, 0).name(), "Deep kick");

  ASSERT_TRUE(session->padOperations().resetAllPadColours());
  for (std::size_t pad = 0; pad < 128; ++pad)
    EXPECT_EQ(session->state()->kit.pad(pad).appearance().colour, 9);
  // All 128 pads, empty ones included, already have the colour, so a second reset has nothing to
  // change and returns false.
  EXPECT_FALSE(session->padOperations().resetAllPadColours());
}

TEST_F(PadOperationsTest, BouncingSelectedPadsDropsEmptyPadsAndRefusesHalfLoadedOnes) {
  load({{0, {}}, {2, {}}});
  // createTempFile() only picks an unused name in the temporary directory; it creates nothing
  // itself.
  const auto folder = juce::File::createTempFile("bounced");
  std::bitset<128> pads;
  pads.set(0).set(1).set(2);
  // Held so that the status text can be read while the bounce is still pending; it is released
  // again before settle(), which could not succeed otherwise.
  holdPreparations = true;
  // The selection is an in-out argument: bits 0, 1 and 2 go in, and bits 0 and 2 come back because
  // pad index 1 is empty.
  ASSERT_TRUE(session->padOperations().bounceSelectedPads(folder, pads));
  EXPECT_EQ(pads.count(), 2u); // pad 2 had nothing
  EXPECT_FALSE(pads.test(1));
  EXPECT_TRUE(reports.status.contains("bounce 2 selected pads"));
  holdPreparations = false;
  ASSERT_TRUE(settle());

  // The only selected pad is empty, so dropping empty pads leaves no selection and the bounce is
  // refused.
  std::bitset<128> empty;
  empty.set(40);
  EXPECT_FALSE(session->padOperations().bounceSelectedPads(folder, empty));
  EXPECT_EQ(reports.lastError, "Select at least one loaded pad before bouncing.");

  folder.deleteRecursively();
}

TEST_F(PadOperationsTest, AMoveEmptiesTheSourceAndACopyKeepsIt) {
  load({{2, {}}});
  session->setCurrentPad(2);
  // A transfer has two steps: the capture records the source and the Edit settings at the start of
  // the drag, and the commit names the destination, copy or move, and the answer about edits. The
  // answer is nullopt here because an empty destination raises no question.
  auto drag = session->padOperations().capturePadDrag(2, editOf(*session, 2));
  ASSERT_TRUE(session->padOperations().commitPadTransfer(drag, 6, false, std::nullopt));
  ASSERT_TRUE(settle());
  EXPECT_EQ(lastLabel(), "move pad 3 to pad 7");
  EXPECT_TRUE(padOf(*session, 2).isDefault());
  EXPECT_TRUE(session->state()->padLoaded(6));
  EXPECT_EQ(session->selectedPad(), 6); // the current pad moved with its sound

  // The ID is copied out, so it can be compared after the next transfer has installed another
  // state.
  const auto layer = padOf(*session, 6).layers().front().id();
  // A fresh capture is needed, since the first one was taken with pad index 2 selected and the
  // move has changed both kit and selection.
  drag = session->padOperations().capturePadDrag(6, editOf(*session, 6));
  ASSERT_TRUE(session->padOperations().commitPadTransfer(drag, 2, true, std::nullopt));
  ASSERT_TRUE(settle());
  EXPECT_EQ(lastLabel(), "copy pad 7 to pad 3");
  EXPECT_EQ(padOf(*session, 6).layers().front().id(), layer);
  EXPECT_NE(padOf(*session, 2).layers().front().id(), layer);
}

TEST_F(PadOperationsTest, OnlyADestinationWithItsOwnEditsAsks) {
  // Three kinds of destination: pad index 1 is loaded with default edits, 2 is loaded with a trim,
  // and 5 stays empty.
  load({{0, {}}, {1, {}}, {2, {}}}, {{2, trimmed()}});
  session->setCurrentPad(0);
  const auto drag = session->padOperations().capturePadDrag(0, editOf(*session, 0));
  EXPECT_FALSE(session->padOperations().padTransferAsks(drag, 1)); // default edits
  EXPECT_FALSE(session->padOperations().padTransferAsks(drag, 5)); // empty
  EXPECT_TRUE(session->padOperations().padTransferAsks(drag, 2));
  // On the current pad the Edit view's entry is what counts.
  session->setCurrentPad(2);
  // The kit still stores the trim on pad index 2, yet this drag carries default settings for the
  // current pad, so the destination that asked above no longer does.
  auto fromEdit = session->padOperations().capturePadDrag(0, domain::SampleEditSettings{});
  EXPECT_FALSE(session->padOperations().padTransferAsks(fromEdit, 2));
}

TEST_F(PadOperationsTest, AStaleDragIsRefusedWithItsText) {
  load({{0, {}}});
  const auto drag = session->padOperations().capturePadDrag(0, editOf(*session, 0));
  // Changing the selection between capture and commit is enough to make the drag stale, even
  // though neither the source nor the destination was touched.
  session->setCurrentPad(5);
  EXPECT_FALSE(session->padOperations().commitPadTransfer(drag, 3, false, std::nullopt));
  EXPECT_EQ(reports.lastError,
            "The kit, selected pad or audio output changed while moving the pad. Please drag it again.");
}

// The drag's Edit settings are stored before the transfer; they must not
// be applied to the selected pad a second time by the preparation.
TEST_F(PadOperationsTest, TheTransferKeepsTheEditsItChose) {
  // A row without a policy is one where no question is expected. The current pad matters because
  // the drag carries that pad's settings, which need not be the source's.
  struct Case {
    const char* name;
    int source;
    int current;
    std::optional<domain::SampleReplacementEditPolicy> policy;
    domain::SampleEditSettings expected;
  };
  const auto keep = domain::SampleReplacementEditPolicy::keepEdit;
  const auto reset = domain::SampleReplacementEditPolicy::resetEdit;
  const std::vector<Case> cases{
      // The source's trim and fade travel onto the current (default) pad.
      {"onto the current pad", 0, 1, std::nullopt, trimmed()},
      // Reset edits on the current pad leaves the defaults.
      {"reset on the current pad", 0, 1, reset, {}},
      // Keep edits from the current pad keeps the destination's own.
      {"keep from the current pad", 0, 0, keep, trimmed(2000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<int, domain::SampleEditSettings> edits{{0, trimmed()}};
    // Only a destination with edits of its own raises the question. Its trim starts at 2000, not
    // 1000, so the result tells whose edits survived: keep must give 2000, and a transfer without
    // a question 1000.
    if (c.policy)
      edits[1] = trimmed(2000);
    // Both pads are loaded anew for each row, because the move in the previous row emptied the
    // source.
    load({{0, {}}, {1, {}}}, edits);
    session->setCurrentPad(c.current);
    // The settings come from the current pad, not from c.source. In the first row these are the
    // defaults of pad index 1, and the source's trim must still arrive.
    const auto drag = session->padOperations().capturePadDrag(c.source, editOf(*session, c.current));
    EXPECT_EQ(session->padOperations().padTransferAsks(drag, 1), c.policy.has_value());
    ASSERT_TRUE(session->padOperations().commitPadTransfer(drag, 1, false, c.policy)) << reports.lastError;
    ASSERT_TRUE(settle());
    EXPECT_TRUE(reports.lastError.isEmpty()) << reports.lastError;
    EXPECT_EQ(lastLabel(), "move pad 1 to pad 2");
    EXPECT_EQ(editOf(*session, 1), c.expected);
    reports.lastError.clear();
  }
}

} // namespace
} // namespace sorvane::test
