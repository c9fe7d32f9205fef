/*
 * Drives edits on a selection of pads through a live session and checks the resulting values, undo
 * labels and reported texts. `load` builds a known kit and makes it current, then `started` runs
 * one edit and waits until the session is idle, so what is read afterwards is the installed state.
 * A refused or unchanging edit starts no preparation, which is how the tests tell it from an
 * accepted one. Colours take effect without a preparation and answer with a bool. Pads are indexed
 * from 0 here but counted from 1 in messages.
 */
#include "kit/PadPlaybackSettingsFactory.h"
#include "tests/workspace/session/SessionFixture.h"

#include <gmock/gmock.h>

#include <climits>

namespace sorvane::test {
namespace {

using Session = prototype::workspace::Session;
using Pads = std::bitset<Session::padCount>;

// One bit per pad, so order and duplicates in the list make no difference. An index outside the
// bitset, including a negative one after the cast, makes `set` throw.
Pads padsOf(std::initializer_list<int> pads) {
  Pads set;
  for (int pad : pads)
    set.set(static_cast<std::size_t>(pad));
  return set;
}

// Only the mode, attack and voice limit vary; the balance, the fifth argument, stays 0. The
// assertions on `mode()` further down show the numbering: 0 is one-shot, 1 is hold and 2 is mono.
domain::PadPlaybackSettings playback(int mode, int attack = 0, int voices = 16) {
  return domain::makePadPlaybackSettings(static_cast<std::uint64_t>(voices), 0, static_cast<std::uint8_t>(mode), 5, 0,
                                         static_cast<std::uint64_t>(attack), 0, 100);
}

class SelectedPadEditsTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    startOutput();
  }
  // Loaded pads with their first layers' edits and their playback.
  void load(const std::map<int, TestSound>& sounds, const std::map<int, domain::SampleEditSettings>& edits = {},
            const std::map<int, domain::PadPlaybackSettings>& playbacks = {}) {
    // Starts from a copy of the current state, so pads that `sounds` does not name keep what they
    // hold.
    auto base = *session->state();
    for (const auto& entry : sounds) {
      // Layers and sample both go first, so a pad loaded again starts without the edits of the
      // previous load. The fade test relies on this when it loads pad 2 once per case.
      base.kit.clearPad(static_cast<std::size_t>(entry.first));
      base.samples[static_cast<std::size_t>(entry.first)].reset();
    }
    auto state = stateWithSounds(base, sounds);
    // An edit belongs to a layer, so this has to follow `stateWithSounds`. `front()` needs a layer
    // to exist, so `edits` may name only pads that hold a sound.
    for (const auto& [pad, edit] : edits)
      state->kit.setLayerEdit(state->kit.pad(static_cast<std::size_t>(pad)).layers().front().id(), edit);
    for (const auto& [pad, settings] : playbacks)
      state->kit.setPadPlayback(static_cast<std::size_t>(pad), settings);
    adopt(state);
  }
  // The reference points into the state that is current at the call. Fetch it again after an edit
  // instead of keeping it across one.
  const domain::SampleEditSettings& editOf(int pad) const {
    return session->state()->kit.pad(static_cast<std::size_t>(pad)).layers().front().edit();
  }
  const domain::PadPlaybackSettings& playbackOf(int pad) const {
    return session->state()->kit.pad(static_cast<std::size_t>(pad)).playback();
  }
  // The newest undo step is at the back. With no steps the result is an empty string, so a label
  // check fails cleanly instead of calling `back()` on an empty list.
  juce::String lastLabel() const {
    return session->undoHistory().entries().undo.empty() ? juce::String()
                                                         : session->undoHistory().entries().undo.back().label;
  }
  bool settle() {
    return pumpUntil([this] { return idle(); });
  }
  // Runs one edit; true when it started a preparation (then settled).
  bool started(const std::function<void()>& edit) {
    const auto before = session->preparations().generation();
    edit();
    // Compared before the message loop is pumped, so a preparation that the heartbeat starts while
    // settling is not credited to the edit.
    const bool began = session->preparations().generation() != before;
    EXPECT_TRUE(settle());
    return began;
  }
};

// Gains are in thousandths of a decibel. Pad 0 starts at -92000, so a step of -6000 would give
// -98000, below the -96000 limit. Pad 1 could take that step from 0, but one pad out of range
// keeps the whole selection unchanged.
TEST_F(SelectedPadEditsTest, GainStepsAreCheckedInSixtyFourBitsAndRefuseTheWholeSet) {
  domain::SampleEditSettings low;
  low.gain = -92000;
  load({{0, {}}, {1, {}}}, {{0, low}});
  struct Case {
    std::int32_t step;
    const char* error;
  };
  // The two extreme steps test the width of the sum: -92000 plus INT32_MIN is -2147575648, which
  // no longer fits in 32 bits.
  for (const auto& c : {Case{-6000, "Pad 1 would exceed the -96 to +24 dB sample gain range. No selected sounds were "
                                    "changed."},
                        Case{INT32_MAX, "Pad 1 would exceed the -96 to +24 dB sample gain range. No selected sounds "
                                        "were changed."},
                        Case{INT32_MIN, "Pad 1 would exceed the -96 to +24 dB sample gain range. No selected sounds "
                                        "were changed."}}) {
    // The last error stays until it is cleared, and all three cases expect the same text, so a
    // leftover would let a silent refusal pass.
    reports.lastError.clear();
    EXPECT_FALSE(started([&] {
      session->selectedPadEdits().applySelectedSoundEdit(padsOf({0, 1}), 0, c.step);
    })) << c.step;
    EXPECT_EQ(reports.lastError, c.error) << c.step;
    EXPECT_EQ(editOf(0).gain, -92000);
    EXPECT_EQ(editOf(1).gain, 0);
  }
  ASSERT_TRUE(started([&] { session->selectedPadEdits().applySelectedSoundEdit(padsOf({0, 1}), 0, 3000); }));
  EXPECT_EQ(editOf(0).gain, -89000);
  EXPECT_EQ(editOf(1).gain, 3000);
  EXPECT_EQ(lastLabel(), "adjust selected sample gains");
  // One undo step for both pads.
  session->undoHistory().undo();
  ASSERT_TRUE(settle());
  EXPECT_EQ(editOf(0).gain, -92000);
  EXPECT_EQ(editOf(1).gain, 0);
}

// 10 ms at 48 kHz is 480 frames. A sound of 480 frames is refused because the fade must be shorter
// than the sound, while 481 is enough. At 44.1 kHz, 1 ms is 44.1 frames and rounds to 44.
TEST_F(SelectedPadEditsTest, FadeLengthsRoundToFramesAndMustStayShorterThanTheSound) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t frames;
    int kind, ms;
    std::optional<std::uint64_t> expected; // none: refused
  };
  for (const auto& c : {Case{48000, 480, 3, 10, std::nullopt}, Case{48000, 481, 3, 10, 480},
                        Case{44100, 44100, 4, 1, 44}, Case{48000, 48000, 3, 0, 0}}) {
    load({{2, {c.rate, c.frames, ""}}});
    reports.lastError.clear();
    const bool began = started([&] { session->selectedPadEdits().applySelectedSoundEdit(padsOf({2}), c.kind, c.ms); });
    const auto& edit = editOf(2);
    // Kind 3 sets the fade-in and kind 4 the fade-out.
    const auto length = c.kind == 3 ? edit.fadeIn : edit.fadeOut;
    if (!c.expected) {
      EXPECT_FALSE(began);
      EXPECT_EQ(reports.lastError, "Pad 3 is too short for a 10 ms fade. No selected sounds were changed.");
      EXPECT_EQ(length, 0u);
    } else if (*c.expected == 0) {
      EXPECT_FALSE(began) << "already off";
      EXPECT_EQ(reports.status, "Selected sound edits are unchanged.");
    } else {
      EXPECT_TRUE(began);
      EXPECT_EQ(length, *c.expected) << c.rate << " Hz, " << c.ms << " ms";
    }
  }
}

TEST_F(SelectedPadEditsTest, EffectAmountsClearTheirBypassAndResetsKeepWhatTheyMust) {
  domain::SampleEditSettings edit;
  // The delay starts bypassed, so that giving it an amount has a bypass to clear.
  edit.effects.delayBypassed = true;
  edit.gain = 2000;
  edit.reverse = true;
  edit.fadeIn = 100;
  edit.trimStart = 50;
  edit.equalizer.outputGain = 1500;
  load({{0, {}}}, {{0, edit}});

  // Kind 8 sets the delay percentage. Besides clearing the bypass it turns extended tails on.
  ASSERT_TRUE(started([&] { session->selectedPadEdits().applySelectedSoundEdit(padsOf({0}), 8, 50); }));
  EXPECT_EQ(editOf(0).effects.delayPercent, 50);
  EXPECT_FALSE(editOf(0).effects.delayBypassed);
  EXPECT_TRUE(editOf(0).effects.extendedTails);
  EXPECT_EQ(lastLabel(), "change selected effects");

  // Kind 12 resets direction, fades and trim. Gain, effects and equalizer survive, including the
  // delay amount set just above.
  ASSERT_TRUE(started([&] { session->selectedPadEdits().applySelectedSoundEdit(padsOf({0}), 12, 0); }));
  EXPECT_EQ(lastLabel(), "reset selected sample edits");
  EXPECT_EQ(editOf(0).gain, 2000);
  EXPECT_EQ(editOf(0).effects.delayPercent, 50);
  EXPECT_EQ(editOf(0).equalizer.outputGain, 1500);
  EXPECT_FALSE(editOf(0).reverse);
  EXPECT_EQ(editOf(0).fadeIn, 0u);
  EXPECT_EQ(editOf(0).trimStart, 0u);

  // Values outside a kind's list are refused with the kind's text.
  reports.lastError.clear();
  EXPECT_FALSE(started([&] { session->selectedPadEdits().applySelectedSoundEdit(padsOf({0}), 3, 7); }));
  EXPECT_EQ(reports.lastError, "Choose a gain adjustment, direction or fade for the selected sounds.");
}

TEST_F(SelectedPadEditsTest, PlaybackKindsFollowTheOnePadRuleAndResetClearsTheGain) {
  domain::SampleEditSettings loud;
  loud.gain = 3000;
  loud.normalized = true;
  load({{0, {}}, {1, {}}, {2, {}}}, {{2, loud}}, {{0, playback(2)}, {1, playback(1)}});

  // Pad 0 is mono. On its own it keeps its limit of 16 and the edit counts as unchanged, but
  // selected together with the hold pad below, both take the limit of 4.
  EXPECT_FALSE(started([&] { session->selectedPadEdits().applySelectedPadPlayback(padsOf({0}), 0, 4); }));
  EXPECT_EQ(reports.status, "Selected pad playback settings are unchanged.");
  EXPECT_EQ(playbackOf(0).voiceLimit(), 16);

  ASSERT_TRUE(started([&] { session->selectedPadEdits().applySelectedPadPlayback(padsOf({0, 1}), 0, 4); }));
  EXPECT_EQ(playbackOf(0).voiceLimit(), 4);
  EXPECT_EQ(playbackOf(1).voiceLimit(), 4);
  EXPECT_EQ(lastLabel(), "set selected pad voice limits");

  // Default playback but a +3 dB gain: reset is a change.
  ASSERT_TRUE(started([&] { session->selectedPadEdits().applySelectedPadPlayback(padsOf({2}), 8, 0); }));
  EXPECT_EQ(lastLabel(), "reset selected pad playback");
  EXPECT_EQ(editOf(2).gain, 0);
  EXPECT_FALSE(editOf(2).normalized);

  struct Refused {
    int kind;
    std::int64_t value;
  };
  // Kind 8 is accepted with value 0 above, so the last case is refused for its value alone. All
  // five share one error text, hence the clearing before each.
  for (const auto& r : {Refused{1, 11}, Refused{0, 0}, Refused{4, -101}, Refused{9, 0}, Refused{8, 1}}) {
    reports.lastError.clear();
    EXPECT_FALSE(started([&] { session->selectedPadEdits().applySelectedPadPlayback(padsOf({0}), r.kind, r.value); }))
        << r.kind;
    EXPECT_EQ(reports.lastError,
              "Choose a mode, envelope setting, balance, voice limit or choke group for the selected pads.");
  }
}

TEST_F(SelectedPadEditsTest, ClearAndNormaliseSayWhenThereIsNothingToDo) {
  load({{3, {}}});
  // The flag chooses the action: true clears the pads, false normalizes them.
  EXPECT_FALSE(started([&] { session->selectedPadEdits().clearOrNormalizeSelectedPads(padsOf({5, 6}), true); }));
  EXPECT_EQ(reports.status, "Selected pads are already empty.");
  reports.lastError.clear();
  EXPECT_FALSE(started([&] { session->selectedPadEdits().clearOrNormalizeSelectedPads(padsOf({5, 6}), false); }));
  EXPECT_EQ(reports.status, "Select a loaded pad to normalize.");
  EXPECT_TRUE(reports.lastError.isEmpty()) << "plain, not an error";

  // A stale output generation is refused before anything is looked at.
  const auto stale = session->engineOutputGeneration() + 5;
  EXPECT_FALSE(started([&] { session->selectedPadEdits().clearOrNormalizeSelectedPads(padsOf({3}), true, stale); }));
  EXPECT_EQ(reports.lastError, "The audio output changed before editing selected pads. Please choose again.");
  EXPECT_TRUE(session->state()->padLoaded(3));

  // An empty pad in the selection does not block the clear: pad 5 holds nothing, yet pad 3 is
  // cleared and one undo brings it back.
  ASSERT_TRUE(started([&] { session->selectedPadEdits().clearOrNormalizeSelectedPads(padsOf({3, 5}), true); }));
  EXPECT_EQ(lastLabel(), "clear selected pads");
  EXPECT_FALSE(session->state()->padLoaded(3));
  session->undoHistory().undo();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(session->state()->padLoaded(3));
}

TEST_F(SelectedPadEditsTest, ColoursAreOneDirectUndoStepAndTheSameColourRecordsNothing) {
  // Counted first, because only the first of the three calls below may add a step. The other two
  // return false, one for the same colour and one for colour 10.
  const auto before = session->undoHistory().entries().undo.size();
  ASSERT_TRUE(session->selectedPadEdits().setSelectedPadColour(padsOf({0, 1, 2}), 4));
  EXPECT_EQ(lastLabel(), "change color on 3 pads");
  EXPECT_EQ(session->state()->kit.pad(1).appearance().colour, 4);
  EXPECT_FALSE(session->selectedPadEdits().setSelectedPadColour(padsOf({0, 1, 2}), 4));
  EXPECT_FALSE(session->selectedPadEdits().setSelectedPadColour(padsOf({0}), 10));
  EXPECT_EQ(session->undoHistory().entries().undo.size(), before + 1);
  ASSERT_TRUE(session->padOperations().resetAllPadColours());
  // The label counts all 128 pads, although this test coloured only three.
  EXPECT_EQ(lastLabel(), "change color on 128 pads");
}

TEST_F(SelectedPadEditsTest, ThePlaybackViewShowsTheRepresentativePadAndTheMixedFields) {
  // Pads 4 and 8 are alike; pad 9 differs from them in mode and attack, which accounts for the two
  // bits set in `mixed` whenever it is selected with one of them.
  load({{4, {}}, {8, {}}, {9, {}}}, {}, {{4, playback(0, 0)}, {8, playback(0, 0)}, {9, playback(1, 10)}});
  struct Case {
    Pads selection;
    int current;
    int pad;
    std::uint8_t mixed;
  };
  // The current pad represents the selection when it belongs to it. In the first case pad 1 is
  // current but not selected, so the view falls back to pad 4.
  for (const auto& c : {Case{padsOf({4, 8}), 1, 4, 0}, Case{padsOf({4, 8, 9}), 8, 8, (1u << 1) | (1u << 7)},
                        Case{padsOf({9, 4}), 9, 9, (1u << 1) | (1u << 7)}}) {
    session->setCurrentPad(c.current);
    session->padSelection().assign(c.selection, true);
    const auto view = session->selectedPadEdits().padPlaybackView();
    EXPECT_EQ(view.pad, c.pad);
    EXPECT_EQ(view.mixed, c.mixed) << c.pad;
    EXPECT_EQ(view.count, c.selection.count());
  }
  // With selection mode off, the view describes the current pad alone and counts 1.
  session->padSelection().assign({}, false);
  session->setCurrentPad(9);
  EXPECT_EQ(session->selectedPadEdits().padPlaybackView().settings, playback(1, 10));
  EXPECT_EQ(session->selectedPadEdits().padPlaybackView().count, 1u);
}

TEST_F(SelectedPadEditsTest, TheEditorsCommitAppliesOnlyItsFieldToEveryPad) {
  load({{0, {}}, {1, {}}}, {}, {{0, playback(1, 20)}, {1, playback(0, 40)}});
  session->padSelection().assign(padsOf({0, 1}), true);
  // Balance 50 named: the attacks and modes stay each pad's own.
  const auto values = domain::makePadPlaybackSettings(16, 0, 0, 5, 50, 0, 0, 100);
  ASSERT_TRUE(started([&] {
    session->selectedPadEdits().commitSelectedPadPlayback(padsOf({0, 1}), values, 0, std::nullopt,
                                                          session->choiceGeneration());
  }));
  EXPECT_EQ(lastLabel(), "change playback on selected pads");
  EXPECT_EQ(playbackOf(0).balancePercent(), 50);
  EXPECT_EQ(playbackOf(1).balancePercent(), 50);
  EXPECT_EQ(playbackOf(0).attackMilliseconds(), 20);
  EXPECT_EQ(playbackOf(1).mode(), domain::PadPlaybackMode::oneShot);
  EXPECT_EQ(playbackOf(0).mode(), domain::PadPlaybackMode::hold);
  EXPECT_FALSE(started([&] {
    session->selectedPadEdits().commitSelectedPadPlayback(padsOf({0, 1}), values, 0, std::nullopt,
                                                          session->choiceGeneration());
  })) << "no change";
  // A gesture begun on an output that has since restarted commits nothing.
  const auto left = domain::makePadPlaybackSettings(16, 0, 0, 5, -50, 0, 0, 100);
  EXPECT_FALSE(started([&] {
    session->selectedPadEdits().commitSelectedPadPlayback(padsOf({0, 1}), left, 0, std::nullopt,
                                                          session->choiceGeneration() + 2);
  }));
  EXPECT_EQ(playbackOf(0).balancePercent(), 50);

  // One pad outside selection mode: the pad's playback and its edit.
  session->padSelection().assign({}, false);
  domain::SampleEditSettings edit;
  edit.gain = -1000;
  ASSERT_TRUE(session->selectedPadEdits().changePadPlayback(0, playback(2), edit));
  ASSERT_TRUE(settle());
  EXPECT_EQ(lastLabel(), "change playback on pad 1");
  EXPECT_EQ(playbackOf(0).mode(), domain::PadPlaybackMode::mono);
  EXPECT_EQ(editOf(0).gain, -1000);
  // The same playback and edit again: with neither differing, the call returns false and starts
  // nothing.
  EXPECT_FALSE(session->selectedPadEdits().changePadPlayback(0, playback(2), edit));
  EXPECT_EQ(reports.status, "Pad playback settings are unchanged.");
}

} // namespace
} // namespace sorvane::test
