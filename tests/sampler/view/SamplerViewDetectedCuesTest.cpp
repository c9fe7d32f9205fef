/*
 * Drives the sampler view's detected cues through planning, editing, auditioning and committing to
 * pads. The detect() helper plants hand-made candidates as if a detection had just ended; the view
 * joins them with padDestination into assignedStarts and assignedPads, and applyDetectedCues()
 * turns that plan into one commit. A plan holds the range-start cue plus the strongest candidates,
 * as many cues as there are destination pads, handed out in time order. Destinations therefore
 * have to be set before detect(), or the plan recomputed with assignDetectedCues(). One test takes
 * its candidates from the real analyzer, and another feeds malformed selections that must leave
 * the plan untouched.
 */
#include "tests/sampler/view/SamplerPlayFixture.h"

#include "analysis/frontends/TransientChopAnalyzer.h"
#include "app/ui/PadKeyBindings.h"
#include "tests/support/Signals.h"

#include <thread>

#include <set>

namespace sorvane::test::play {
namespace {

using prototype::DetectedCueList;
using prototype::PadSet;
using prototype::TriggerOwner;

class SamplerViewDetectedCuesTest : public SamplerPlayTest {
protected:
  void SetUp() override {
    SamplerPlayTest::SetUp();
    install();
  }
  void TearDown() override {
    // Closes whatever window a test left open before the base fixture takes its own state down.
    // Tests that opened none, or whose window has already closed, pass through here as well.
    view->closeDetectionWindow(true);
    SamplerPlayTest::TearDown();
  }
  // A taken-over detection of the whole source: the range-start cue and
  // candidates whose strength is given, ids at their starts + 10.
  void detect(const std::vector<std::pair<std::uint64_t, double>>& found) {
    // Only start and strength vary between tests. The id is derived from the start, so an expected
    // id such as 40010 names the candidate that began at frame 40000, even after an edit has moved
    // its start.
    std::vector<DetectedCueList::Candidate> candidates;
    for (const auto& [start, strength] : found)
      candidates.push_back({start + 10, start, strength, start});
    // The range is read from the view at this moment, so a test that wants a partial range has to
    // set chosenCueRange before it calls detect().
    const auto [a, b] = view->cueDetectionRange();
    view->detections = DetectedCueList::takeOver(a, b, candidates, view->cueEdits);
    // No detection run ends here that could mark the results valid, so the flag is set by hand
    // before the plan is computed from them.
    view->detectedCuesValid = true;
    view->assignDetectedCues();
    view->updateControls();
  }
  void openWindow() {
    // A plain dialog is enough, because these tests only need detectionWindow to refer to a live
    // component. The view is the one that closes it again, either at the end of
    // applyDetectedCues() or from TearDown().
    auto* window = new juce::DialogWindow("Auto-detect cues", juce::Colours::black, true, false);
    window->setSize(200, 100);
    view->detectionWindow = window;
  }
  void destinations(std::initializer_list<int> pads) {
    // Replaces the choice in all banks instead of adding to it, and leaves the current plan as it
    // is. Pads are numbered straight through banks of sixteen, so pad 20 is slot 4 of the second
    // bank.
    view->padDestination.fill(false);
    for (const int p : pads)
      view->padDestination[static_cast<std::size_t>(p)] = true;
  }
};

TEST_F(SamplerViewDetectedCuesTest, DestinationChangesReassignTheDetectedCues) {
  destinations({0, 1, 2});
  // Three pads leave room for two candidates beside the range-start cue. The strongest are 40000
  // (0.9) and 60000 (0.7), so 20000 (0.5) and 80000 (0.2) wait for further pads. The plan is then
  // ordered by time, not by strength.
  detect({{40000, 0.9}, {20000, 0.5}, {60000, 0.7}, {80000, 0.2}});
  EXPECT_EQ(view->assignedStarts, (std::vector<std::uint64_t>{0, 40000, 60000}));
  EXPECT_EQ(view->assignedPads, (std::vector<int>{0, 1, 2}));

  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<std::uint64_t> starts;
    std::vector<int> pads;
  };
  // The steps build on each other, so their order matters. Pad 5 makes four destinations and
  // admits 20000, which shifts the later cues up by one pad; pad 20 makes five and admits 80000.
  // Clearing the second bank drops 80000 again, the weakest, and clearing the first leaves no
  // destination and so not even the range-start cue.
  const std::vector<Step> steps{
      {"a destination pad's click adds it",
       [this] {
         // The toggle is set silently and onClick called by hand, so the handler runs exactly
         // once, with the new state already in place.
         view->detectionCuePads[5].setToggleState(true, juce::dontSendNotification);
         view->detectionCuePads[5].onClick();
       },
       {0, 20000, 40000, 60000},
       {0, 1, 2, 5}},
      {"a pad in another bank takes the latest cue",
       [this] {
         // Button 4 stands for pad 4 of whichever bank is shown, so with bank 1 shown it chooses
         // pad 16 + 4 = 20.
         view->showDestinationBank(1);
         view->detectionCuePads[4].setToggleState(true, juce::dontSendNotification);
         view->detectionCuePads[4].onClick();
       },
       {0, 20000, 40000, 60000, 80000},
       {0, 1, 2, 5, 20}},
      {"None clears only the shown bank",
       [this] { view->destinationNoneButton.triggerClick(); },
       {0, 20000, 40000, 60000},
       {0, 1, 2, 5}},
      {"None on the first bank leaves nothing",
       [this] {
         view->showDestinationBank(0);
         view->destinationNoneButton.triggerClick();
       },
       {},
       {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    // triggerClick() only posts the click in JUCE, so the plan of the None steps is not there
    // until the message loop has run.
    pumpMessages(10);
    EXPECT_EQ(view->assignedStarts, step.starts);
    EXPECT_EQ(view->assignedPads, step.pads);
  }
  EXPECT_FALSE(view->selectedCueId.has_value()) << "an empty cue list clears the selection";
}

TEST_F(SamplerViewDetectedCuesTest, AssignCuesCommitsThePlanInTimeOrderWithRangeEnds) {
  // The kit before assigning: pad 7 has a cue that the plan replaces, while pad 9 is no
  // destination and has to come through unchanged.
  view->cues = {{7, 100, 900, 0, domain::StretchEngine::Signalsmith},
                {9, 70000, 0, 0, domain::StretchEngine::Signalsmith}};
  struct Case {
    const char* name;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
    std::vector<Cue> expected;
  };
  const auto cue = [](int pad, std::uint64_t start, std::uint64_t end) {
    return Cue{pad, start, end, 0, domain::StretchEngine::Signalsmith};
  };
  const std::vector<Case> cases{
      // Without a range the cues get no end, and the replaced cue's old end
      // is below its new start.
      {"whole source", std::nullopt, {cue(3, 0, 0), cue(7, 30000, 0), cue(8, 50000, 0), cue(9, 70000, 0)}},
      // With one, each ends at the next planned cue, the last at the kit
      // cue that stays on pad 9.
      {"range",
       std::pair<std::uint64_t, std::uint64_t>{10000, 90000},
       {cue(3, 10000, 30000), cue(7, 30000, 50000), cue(8, 50000, 70000), cue(9, 70000, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The kit is saved here and put back at the end of the loop body, so that both cases start
    // from the same two cues.
    const auto kept = view->cues;
    view->chosenCueRange = c.range;
    openWindow();
    destinations({3, 7, 8});
    // The second strength differs between the cases but stays above the 0.05 of 60000. Either way
    // the three pads get the range start, 30000 and 50000, and only the ends and the first start
    // differ.
    detect({{30000, 0.9}, {50000, c.range ? 0.8 : 0.1}, {60000, 0.05}});
    const int before = commits;
    view->applyDetectedCues();
    pumpMessages(10);
    EXPECT_EQ(commits, before + 1);
    // The comparison is made by pad, so it does not depend on the order in which kept and new cues
    // were committed.
    auto sorted = committed;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Cue& x, const Cue& y) { return x.pad < y.pad; });
    EXPECT_EQ(sorted, c.expected);
    EXPECT_EQ(view->selectedPad, 3);
    EXPECT_EQ(view->detectionWindow.getComponent(), nullptr) << "the window closes";
    view->cues = kept;
  }
  // Nothing is assigned while a detection runs, or without a plan.
  openWindow();
  destinations({3});
  detect({{30000, 0.9}});
  // The plan for pad 3 exists at this point, so the running flag alone has to hold the commit
  // back. Afterwards the flag is cleared and the destinations emptied, which leaves the missing
  // plan as the only reason.
  view->cueDetectionRunning = true;
  const int before = commits;
  view->applyDetectedCues();
  view->cueDetectionRunning = false;
  destinations({});
  view->assignDetectedCues();
  view->applyDetectedCues();
  EXPECT_EQ(commits, before);
}

TEST_F(SamplerViewDetectedCuesTest, EditsNeedValidResultsAndMovesStayBetweenNeighbours) {
  destinations({0, 1, 2, 3});
  detect({{20000, 0.9}, {40000, 0.8}, {60000, 0.7}, {80000, 0.6}});
  // Four pads take the range start and three candidates, which leaves 80000 (0.6) in reserve for
  // the exclusion further down.
  ASSERT_EQ(view->assignedStarts, (std::vector<std::uint64_t>{0, 20000, 40000, 60000}));
  view->selectDetectedCue(2, true);
  // With a request pending the shown cues are about to be replaced, so neither the exclusion nor
  // the move may change them.
  view->cueDetectionRequested = true;
  view->excludeSelectedCue();
  view->moveSelectedCueStart(5);
  EXPECT_EQ(view->assignedStarts, (std::vector<std::uint64_t>{0, 20000, 40000, 60000})) << "a pending request";
  view->cueDetectionRequested = false;

  // Frame 5 lies before the previous cue at 20000, so the move stops one frame behind it, at
  // 20001. Starts stay strictly increasing that way, and the cue keeps its id 40010 although its
  // start is now another.
  view->moveSelectedCueStart(5);
  EXPECT_EQ(view->assignedStarts, (std::vector<std::uint64_t>{0, 20000, 20001, 60000}));
  EXPECT_EQ(view->selectedCueId, std::optional<std::uint64_t>(40010));
  // Excluding frees one pad, and 80000 moves up into the plan. The selection stays at index 2,
  // where 60000 now stands.
  view->excludeSelectedCue();
  EXPECT_EQ(view->assignedStarts, (std::vector<std::uint64_t>{0, 20000, 60000, 80000})) << "the next strongest";
  EXPECT_EQ(view->selectedCueId, std::optional<std::uint64_t>(60010)) << "the cue after the excluded one";
  view->selectAdjacentDetectedCue(+1);
  view->selectAdjacentDetectedCue(+1);
  EXPECT_EQ(view->selectedCueId, std::optional<std::uint64_t>(80010)) << "clamped at the last cue";
  // A full reset drops the edits and the cues together, unlike resetCueEdits(), which leaves the
  // cues on show.
  view->resetCueDetection();
  EXPECT_TRUE(view->cueEdits.empty());
  EXPECT_TRUE(view->detectedCues.empty());
  EXPECT_FALSE(view->detectedCuesValid);
}

// A MIDI hit while the window is open plays the cue planned for the hit
// pad itself, in any bank; a hit on a pad without a planned cue plays the
// cue of its slot in the shown bank. Either audition is the MIDI hit's, so
// the engine's reset of triggered auditions ends it.
TEST_F(SamplerViewDetectedCuesTest, AMidiHitPlaysThePlannedCueOfItsPadBeforeItsSlot) {
  // Two destinations in two banks: the range-start cue, id 0, goes to pad 4, and 20000, id 20010,
  // to pad 20. Both pads are slot 4 of their bank, so a lookup by slot alone would confuse them.
  destinations({4, 20});
  detect({{20000, 0.9}});
  ASSERT_EQ(view->assignedPads, (std::vector<int>{4, 20}));
  openWindow();
  view->destinationBankOffset = 0;
  struct Case {
    const char* name;
    int pad;
    std::uint64_t auditioned;
  };
  const Case cases[]{{"a hit on the planned pad of another bank", 20, 20010},
                     {"a hit on an unplanned pad plays its slot", 36, 20010},
                     {"a hit on the planned pad of the shown bank", 4, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view->stopDetectedCueAudition();
    // Pad 36 has no cue and is slot 4 of the third bank. With the second bank shown, that slot
    // means pad 16 + 4 = 20, hence cue 20010. The other two hits are made with the first bank
    // shown, where pad 20 must still find its own cue and not that of pad 4.
    view->destinationBankOffset = c.pad == 36 ? 16 : 0;
    ASSERT_TRUE(view->auditionTriggeredPads(PadSet::of(static_cast<std::size_t>(c.pad)), {TriggerOwner::midi, 7}));
    EXPECT_EQ(view->auditionedCueId, std::optional<std::uint64_t>(c.auditioned));
    EXPECT_EQ(view->detectionAuditionKind, 1);
    // Ends the audition as the engine's reset would, which works only if the view has recorded it
    // as belonging to the MIDI hit.
    view->endTriggeredAudition();
    EXPECT_FALSE(view->cueAuditionActive);
  }
  EXPECT_FALSE(view->auditionTriggeredPads(PadSet::of(40), {TriggerOwner::gui, 3})) << "only MIDI hits";
}

TEST_F(SamplerViewDetectedCuesTest, DestinationPadsAndSelectionPlayTheirCues) {
  destinations({0, 1, 2});
  detect({{20000, 0.9}, {40000, 0.8}});
  // Without the window open a destination pad plays nothing.
  EXPECT_FALSE(view->auditionDestinationPadCue(1, {TriggerOwner::gui, 2}));
  openWindow();
  EXPECT_FALSE(view->auditionDestinationPadCue(5, {TriggerOwner::gui, 6})) << "a pad without a planned cue";

  view->selectDetectedCue(0, false);
  // Token 2 in the later call is pad 1's slot counted from one, while 17 lies beyond the sixteen
  // slots. Both play the cue of the pad they name, but only the slot number moves the selection,
  // so selecting cue 0 first makes the difference visible.
  ASSERT_TRUE(view->auditionDestinationPadCue(2, {TriggerOwner::gui, 17}));
  EXPECT_EQ(view->auditionedCueId, std::optional<std::uint64_t>(40010));
  EXPECT_EQ(view->selectedCueId, std::optional<std::uint64_t>(0)) << "an Alt press keeps the selection";
  ASSERT_TRUE(view->auditionDestinationPadCue(1, {TriggerOwner::gui, 2}));
  EXPECT_EQ(view->selectedCueId, std::optional<std::uint64_t>(20010)) << "a pad key selects its cue";
  EXPECT_TRUE(view->sourcePlaying);
  renderFrames(512);

  // Selecting another cue stops one held by a key ...
  view->selectDetectedCue(2, false);
  EXPECT_FALSE(view->cueAuditionActive);
  EXPECT_FALSE(view->sourcePlaying);
  // ... and moves one started by the play button to the new cue.
  view->toggleSelectedCueAudition();
  ASSERT_TRUE(view->cueAuditionActive);
  renderFrames(512);
  view->selectDetectedCue(0, false);
  EXPECT_TRUE(view->cueAuditionActive);
  EXPECT_EQ(view->auditionedCueId, std::optional<std::uint64_t>(0));
  // A planned cue ends where the next one starts, so index 0 ends at 20000.
  EXPECT_EQ(view->cueAssignmentEnd(0), 20000u);
  view->toggleSelectedCueAudition();
  EXPECT_FALSE(view->cueAuditionActive) << "the play button stops it again";
}

} // namespace
} // namespace sorvane::test::play

namespace sorvane::test::play {
namespace {

TEST_F(SamplerViewDetectedCuesTest, PadKeysTriggerOncePerHoldAndAreFoldedToUpperCase) {
  // A custom layout bound in lower case, as X11 reports letters.
  auto& state = ui::padKeyBindingsState();
  // The bindings are shared state outside this test, so the guard restores them even when a failed
  // ASSERT leaves early. The reference has to be declared before the copy, since members are
  // initialised in that order and the copy reads through it.
  struct Restore {
    ui::PadKeyBindings& bindings;
    ui::PadKeyBindings saved = bindings;
    ~Restore() { bindings = saved; }
  } restore{state.bindings};
  state.bindings.preset = ui::PadKeyLayout::Custom;
  const char* letters = "qwertyuiasdfghjk";
  for (std::size_t i = 0; i < 16; ++i)
    state.bindings.keys[i] = letters[i];
  std::set<int> down;
  // Replaces the query for the keyboard's state, so the test decides through this set which keys
  // count as still down. It starts empty, so every key pressed below counts as released at the
  // next poll.
  view->keyIsDown = [&down](int code) { return down.count(code) > 0; };
  destinations({0, 1, 2});
  detect({{20000, 0.9}, {40000, 0.8}});

  const auto ctrl = juce::ModifierKeys(juce::ModifierKeys::ctrlModifier);
  const auto alt = juce::ModifierKeys(juce::ModifierKeys::altModifier);
  struct Press {
    const char* name;
    int code;
    juce::ModifierKeys mods;
    bool handled, plays;
  };
  const auto run = [this](const std::vector<Press>& presses) {
    for (const auto& p : presses) {
      SCOPED_TRACE(p.name);
      // Stopping first makes cueAuditionActive tell whether this very press started something. It
      // does not free the slot, so the repeats further down stay silent.
      view->stopDetectedCueAudition();
      EXPECT_EQ(view->handleDetectionPadKey(juce::KeyPress(p.code, p.mods, 0)), p.handled);
      EXPECT_EQ(view->cueAuditionActive, p.plays);
    }
  };
  run({{"no window", 'W', {}, false, false}});
  openWindow();
  // A key in this list is consumed without playing, so E, which is bound to slot 2, is reported as
  // handled while unbound Z is passed on.
  view->ignoredKeys = {'E'};
  run({
      {"Ctrl", 'W', ctrl, false, false},
      {"Alt", 'W', alt, false, false},
      {"an unbound key", 'Z', {}, false, false},
      {"a key held before the window opened", 'E', {}, true, false},
      {"the upper-case press of a lower-case binding", 'W', {}, true, true},
      {"its auto-repeat", 'W', {}, true, false},
      {"a second key for the same slot", 'w', {}, true, false},
  });
  EXPECT_EQ(view->selectedCueId, std::optional<std::uint64_t>(20010)) << "pad 2's cue was selected";

  // Once let go, the key plays again; the ignored key is forgotten.
  EXPECT_TRUE(view->releaseDetectionPadKeys());
  EXPECT_TRUE(view->ignoredKeys.empty());
  // The key is down under its lower-case code but pressed as upper-case Q. The poll has to match
  // both forms, or the slot would be freed while the key is still held.
  down.insert('q');
  run({{"pad 1", 'Q', {}, true, true}});
  EXPECT_EQ(view->auditionedCueId, std::optional<std::uint64_t>(0));
  EXPECT_EQ(view->cueAuditionTrigger.kind, 2);
  EXPECT_EQ(view->cueAuditionTrigger.token, 1u) << "the slot's number";
  view->handleDetectionPadKey(juce::KeyPress('Q', {}, 0));
  EXPECT_FALSE(view->releaseDetectionPadKeys()) << "a key still down stays held";

  // A text editor with the focus keeps its keys.
  juce::TextEditor editor;
  editor.setBounds(0, 0, 100, 20);
  view->addAndMakeVisible(editor);
  ASSERT_TRUE(bringToForeground(*view));
  // Focus may not be granted at the first attempt, so it is asked for again on every round until
  // the editor really has it.
  ASSERT_TRUE(pumpMessagesUntil([&editor] {
    editor.grabKeyboardFocus();
    return editor.hasKeyboardFocus(true);
  }));
  // E was released from the ignored list above, so the editor's focus is the only thing that keeps
  // it from playing here, as the next run confirms.
  run({{"a text editor", 'E', {}, false, false}});
  editor.giveAwayKeyboardFocus();
  run({{"the same key without it", 'E', {}, true, true}});
  // A trigger without a token plays nothing and throws nothing.
  EXPECT_FALSE(view->auditionDestinationPadCue(1, {TriggerOwner::gui, 0}));
}

} // namespace
} // namespace sorvane::test::play

namespace sorvane::test::play {
namespace {

TEST_F(SamplerViewDetectedCuesTest, AFailingSelectionIsRefusedWholeAndTheShownCuesStay) {
  destinations({0, 1});
  detect({{20000, 0.9}});
  const auto shown = view->assignedStarts;
  const auto whole = view->cueDetectionRange();
  ASSERT_EQ(whole, (std::pair<std::uint64_t, std::uint64_t>{0, sourceFrames}));
  // Each cue begins with its peak and then its attack, and the starts are passed as a separate
  // list. The two lists have to be equally long, with strictly increasing starts inside the range
  // and the range's end excluded.
  const auto selection = [](std::vector<engine::DetectedCue> cues, std::vector<std::uint64_t> starts) {
    engine::CueSelection s;
    s.cues = std::move(cues);
    s.boundaries = std::move(starts);
    return s;
  };
  struct Case {
    const char* name;
    engine::CueSelection selection;
    bool taken;
  };
  // The accepted selection has to come last, because it replaces the cues that the refused ones
  // are compared against. It also shows that a start may sit on the range start although a peak
  // may not; it then merges with the range-start cue and gives one start, not two.
  const std::vector<Case> cases{
      {"a start count that differs", selection({{5000, 4990, 0.5, 0.5}}, {}), false},
      {"a start without a candidate", selection({}, {0}), false},
      {"a peak at the range start", selection({{0, 0, 0.5, 0.5}}, {0}), false},
      {"a start that does not increase", selection({{5000, 4990, 0.5, 0.5}, {9000, 8990, 0.5, 0.5}}, {4990, 4990}),
       false},
      {"a start outside the range", selection({{5000, 4990, 0.5, 0.5}}, {sourceFrames}), false},
      {"an attack after its peak", selection({{5000, 5001, 0.5, 0.5}}, {4990}), false},
      {"a non-finite strength", selection({{5000, 4990, std::numeric_limits<double>::infinity(), 0.5}}, {4990}), false},
      {"a start equal to the range start", selection({{5000, 0, 0.5, 0.5}}, {0}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(view->takeOverCueSelection(c.selection), c.taken);
    if (!c.taken) {
      EXPECT_EQ(view->statusLabel.getText(), SamplerView::invalidDetectionText);
      EXPECT_EQ(view->assignedStarts, shown) << "the shown cues stay";
    } else {
      // Acceptance also clears the message that the refusal before it left in the label.
      EXPECT_EQ(view->statusLabel.getText(), "");
      EXPECT_EQ(view->assignedStarts, (std::vector<std::uint64_t>{0})) << "one start at the range start";
    }
  }
}

TEST_F(SamplerViewDetectedCuesTest, TwelveClicksThroughTheRealAnalysisAssignTheFirstFourInTimeOrder) {
  // Twelve clicks fall at 0, 9000 and so on up to 99000, well inside the 120000 frames. The first
  // four are three times as loud as the rest, so strength alone decides which are kept when pads
  // are scarce.
  constexpr std::size_t frames = 120000, spacing = 9000;
  std::vector<std::size_t> loud, soft, all;
  for (std::size_t i = 0; i < 12; ++i) {
    (i < 4 ? loud : soft).push_back(i * spacing);
    all.push_back(i * spacing);
  }
  auto mono = clicks(frames, loud, 0.9f);
  const auto quiet = clicks(frames, soft, 0.3f);
  const auto bed = noise(frames, 11, 0.001f);
  std::vector<float> samples(frames * 2);
  for (std::size_t f = 0; f < frames; ++f)
    samples[2 * f] = samples[2 * f + 1] = mono[f] + quiet[f] + bed[f];
  const auto audio = std::make_shared<const engine::DecodedAudio>(48000, 2, std::move(samples));
  view->setSource(sampleOf(audio), audio, false, nullptr, {});

  prototype::TransientChopAnalyzer analyzer(jobs);
  analyzer.requestCues(audio, {}, {});
  std::optional<prototype::TransientChopAnalyzer::Result> result;
  // The analysis runs on another thread and is polled, for 10000 waits of 2 ms at most, so a hang
  // fails the test after some twenty seconds instead of blocking it.
  for (int i = 0; i < 10000 && !result; ++i) {
    result = analyzer.takeResult();
    if (!result)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->status, 0) << result->message;
  ASSERT_TRUE(result->selection.has_value());

  // With all pads chosen no click is left out. The one at frame 0 coincides with the range-start
  // cue, so twelve starts are expected and not thirteen.
  view->padDestination.fill(true);
  ASSERT_TRUE(view->takeOverCueSelection(*result->selection));
  ASSERT_EQ(view->assignedStarts.size(), all.size());
  // One millisecond at 48000 frames per second. The difference below is always the larger frame
  // minus the smaller, since unsigned values would wrap around otherwise.
  constexpr std::uint64_t millisecond = 48;
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    const auto start = view->assignedStarts[i];
    EXPECT_LE(start > all[i] ? start - all[i] : all[i] - start, millisecond);
  }

  // Four pads take the range start and the three strongest clicks, 9000, 18000 and 27000. Only the
  // plan is recomputed; the selection taken over above is kept.
  destinations({0, 1, 2, 3});
  view->assignDetectedCues();
  view->applyDetectedCues();
  ASSERT_EQ(committed.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(committed[i].pad, static_cast<int>(i));
    const auto start = committed[i].startFrame;
    EXPECT_LE(start > all[i] ? start - all[i] : all[i] - start, millisecond);
  }
}

} // namespace
} // namespace sorvane::test::play

namespace sorvane::test::play {
namespace {

TEST_F(SamplerViewDetectedCuesTest, DestinationsStartAtTheFirstBankWithAFreePad) {
  struct Case {
    const char* name;
    int mainBank;
    std::vector<int> loaded, cued, selected;
    int bank;
    std::vector<int> pads;
  };
  // The upper bound is excluded, as in range(32, 48) for the sixteen pads of the third bank.
  const auto range = [](int from, int to, std::vector<int> except = {}) {
    std::vector<int> pads;
    for (int p = from; p < to; ++p)
      if (std::find(except.begin(), except.end(), p) == except.end())
        pads.push_back(p);
    return pads;
  };
  // A pad counts as taken when it has a sample or a cue, as pads 1 and 2 and pad 3 show in the
  // first case. A selection wins over that, even for loaded pad 1, but does not hold the view in a
  // full bank: pad 40 is selected, yet the fourth bank opens.
  const std::vector<Case> cases{
      {"the main bank's free pads", 0, {1, 2}, {3}, {}, 0, range(0, 16, {1, 2, 3})},
      {"its selected pads win", 0, {1}, {}, {1, 5}, 0, {1, 5}},
      {"a full bank passes to the next", 2, range(32, 48), {}, {40}, 3, range(48, 64)},
      {"from bank 8 it wraps to bank 1", 7, range(112, 128), {}, {}, 0, range(0, 16)},
      {"no free pad keeps the main bank and chooses none", 1, range(0, 128), {}, {}, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view->showBankOfPad(c.mainBank * 16);
    std::bitset<SamplerView::padCount> loaded, selection;
    for (const int p : c.loaded)
      loaded.set(static_cast<std::size_t>(p));
    for (const int p : c.selected)
      selection.set(static_cast<std::size_t>(p));
    view->setLoadedPads(loaded);
    view->padSelection = selection;
    // Cues of the previous case would count as taken pads, so they go first.
    view->cues.clear();
    for (const int p : c.cued)
      view->cues.push_back({p, 100, 0, 0, domain::StretchEngine::Signalsmith});
    // Starts with all pads chosen, so that leftovers show up in the comparison if the old choice
    // is not cleared.
    view->padDestination.fill(true);
    view->initialiseDetectionDestinations();
    std::vector<int> chosen;
    for (int p = 0; p < SamplerView::padCount; ++p)
      if (view->padDestination[static_cast<std::size_t>(p)])
        chosen.push_back(p);
    EXPECT_EQ(view->destinationBankOffset, c.bank * 16);
    EXPECT_EQ(chosen, c.pads);
  }
}

} // namespace
} // namespace sorvane::test::play
