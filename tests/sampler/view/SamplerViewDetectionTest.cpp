/*
 * Runs the view's automatic cue detection from opening its window to closing it: when a run
 * starts, what happens to its outcome, and which state survives. Options and ranges raise a
 * request, tickCueDetection() turns a due request into a run, and applyCueDetectionResult() takes
 * over, discards or reports the outcome. Some tests let the real analysis finish through
 * finishDetection(); others hand in prepared results to control the exact moment. The flags
 * cueDetectionRequested, cueDetectionRunning and cueDetectionRerun and the counter
 * detectionGeneration tell them which of these steps has happened.
 */
#include "tests/sampler/view/SamplerPlayFixture.h"

#include "sampler/view/DetectionPanel.h"
#include "sampler/view/DetectionWindow.h"
#include "tests/support/Signals.h"

#include <thread>

namespace sorvane::test::play {
namespace {

using prototype::TransientChopAnalyzer;

// Clicks every 12,000 frames from frame 6,000 over a faint bed: the real
// analysis finds each of them.
std::shared_ptr<const engine::DecodedAudio> clickAudio(std::vector<std::size_t>& at) {
  // The list is emptied and refilled with eight frames, 6000 to 90000. The length has to agree
  // with the fixture's sourceFrames, because cases below use {0, sourceFrames} for the whole of
  // this audio.
  constexpr std::size_t frames = 96000;
  at.clear();
  for (std::size_t f = 6000; f < frames; f += 12000)
    at.push_back(f);
  const auto mono = clicks(frames, at, 0.8f);
  const auto bed = noise(frames, 5, 0.001f);
  // Interleaved stereo with the same signal in both channels, so frame f sits at samples 2f and 2f
  // + 1.
  std::vector<float> samples(frames * 2);
  for (std::size_t f = 0; f < frames; ++f)
    samples[2 * f] = samples[2 * f + 1] = mono[f] + bed[f];
  return std::make_shared<const engine::DecodedAudio>(48000, 2, std::move(samples));
}

class SamplerViewDetectionTest : public SamplerPlayTest {
protected:
  void SetUp() override {
    SamplerPlayTest::SetUp();
    view->setStretchEngine(domain::StretchEngine::Signalsmith);
    const auto audio = clickAudio(clickFrames);
    view->setSource(sampleOf(audio), audio, false, nullptr, {});
    // Records each report of the window opening or closing in order, so tests can check that every
    // opening is matched by a closing and that raising the window reports nothing.
    view->setDetectionWindowOpen = [this](bool open) { windowCalls.push_back(open); };
  }
  void TearDown() override {
    // The window is deleted through the message loop after it is dismissed, so messages are pumped
    // before the base fixture takes its state down.
    view->closeDetectionWindow(true);
    pumpMessages(20);
    SamplerPlayTest::TearDown();
  }

  // Ticks the view's detection duties until the running detection ends.
  bool finishDetection() {
    // Ticks by hand and waits for both flags, because a pending request is a run still to come
    // even when nothing is running. It gives up with false after 5000 waits of 2 ms, about ten
    // seconds.
    for (int i = 0; i < 5000; ++i) {
      view->tickCueDetection();
      if (!view->cueDetectionRunning && !view->cueDetectionRequested)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Opens the window and lets the posted start run.
  void open() {
    // Showing the window only posts the start of the detection, hence the wait for the running
    // flag. The helper returns void because GoogleTest's ASSERT macros need that.
    view->showDetectionOptions();
    ASSERT_NE(view->detectionWindow.getComponent(), nullptr);
    ASSERT_TRUE(pumpMessagesUntil([this] { return view->cueDetectionRunning; }));
  }
  static engine::CueSelection selectionAt(const std::vector<std::uint64_t>& starts) {
    // Builds a selection that passes the view's checks as long as the starts given increase. Each
    // peak lies 20 frames after its start and becomes the cue's id, so the cue at 20000 is found
    // under id 20020.
    engine::CueSelection s;
    for (const auto start : starts) {
      s.cues.push_back({start + 20, start, 0.5, 0.5});
      s.boundaries.push_back(start);
    }
    s.candidateCount = starts.size();
    return s;
  }
  // Wraps the selection as a finished run, with status and message left at their defaults.
  static TransientChopAnalyzer::Result ready(const std::vector<std::uint64_t>& starts) {
    TransientChopAnalyzer::Result r;
    r.selection = selectionAt(starts);
    return r;
  }

  std::vector<std::size_t> clickFrames;
  std::vector<bool> windowCalls;
};

TEST_F(SamplerViewDetectionTest, TheMainSelectionIsDetectedAloneAndNoneOrTheWholeSourceDetectsEverything) {
  struct Case {
    const char* name;
    SamplerView::RangeSelection selection;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> chosen;
    std::vector<std::uint64_t> clicks; // the clicks expected after the range-start cue
  };
  // A selection over the whole source is stored as no range at all, so it has to give the same
  // cues as the first case. With 20000 to 60000 only the clicks at 30000, 42000 and 54000 remain,
  // behind a range-start cue that is now at 20000.
  const std::vector<Case> cases{
      {"no selection", {}, std::nullopt, {6000, 18000, 30000, 42000, 54000, 66000, 78000, 90000}},
      {"a selection",
       {20000, 60000, true},
       std::pair<std::uint64_t, std::uint64_t>{20000, 60000},
       {30000, 42000, 54000}},
      {"the whole source",
       {0, sourceFrames, true},
       std::nullopt,
       {6000, 18000, 30000, 42000, 54000, 66000, 78000, 90000}},
  };
  view->padDestination.fill(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view->rangeSelection = c.selection;
    open();
    EXPECT_EQ(view->chosenCueRange, c.chosen);
    ASSERT_TRUE(finishDetection());
    ASSERT_TRUE(view->detectedCuesValid) << view->statusLabel.getText();
    const auto first = c.chosen ? c.chosen->first : 0;
    // One more than the clicks, because none of them lies on the range start and that cue is
    // always there.
    ASSERT_EQ(view->assignedStarts.size(), c.clicks.size() + 1);
    EXPECT_EQ(view->assignedStarts.front(), first) << "the range-start cue";
    for (std::size_t i = 0; i < c.clicks.size(); ++i) {
      const auto start = view->assignedStarts[i + 1];
      EXPECT_LE(start > c.clicks[i] ? start - c.clicks[i] : c.clicks[i] - start, 48u) << i;
    }
    view->closeDetectionWindow(true);
    pumpMessages(10);
  }
  // One opening and one closing for each of the three cases, with no extra report in between.
  EXPECT_EQ(windowCalls, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(SamplerViewDetectionTest, SliderChangesStartOneDetectionAfterTheLastAndTheOldCuesStayUntilItEnds) {
  open();
  ASSERT_TRUE(finishDetection());
  const auto shown = view->assignedStarts;
  ASSERT_GT(shown.size(), 1u);

  // Five moves 100 ms apart on the injected clock. The analysis is cached,
  // so a started run may end within the same tick: a start shows as the
  // request being taken.
  struct Step {
    double at;
    double sensitivity;
    bool started;
  };
  // Each change starts the wait afresh. The one at 0 alone would have been due by 350, yet nothing
  // has started at 400; the last change at 400 makes 750 the first due moment, 350 ms later, and
  // 749 is still too early. A sensitivity of -1 moves only the clock.
  const std::vector<Step> steps{{0, 60, false},   {100, 65, false}, {200, 70, false}, {300, 75, false},
                                {400, 80, false}, {749, -1, false}, {750, -1, true}};
  const double base = clockMs;
  int starts = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at);
    clockMs = base + s.at;
    if (s.sensitivity >= 0)
      view->sensitivitySlider.setValue(s.sensitivity, juce::sendNotificationSync);
    // This holds at 750 as well, since only the tick takes the request. Comparing before and after
    // the tick therefore shows in which step the run began.
    ASSERT_TRUE(view->cueDetectionRequested);
    EXPECT_FALSE(view->freshDetectionWaiting) << "no overlay for an option change";
    view->tickCueDetection();
    const bool started = !view->cueDetectionRequested;
    starts += started ? 1 : 0;
    EXPECT_EQ(started, s.started);
    if (!started) {
      EXPECT_EQ(view->assignedStarts, shown) << "the shown cues stay";
    }
  }
  // Five changes lead to a single run, and it uses the last value, 80% stored as 0.8.
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(view->sensitivityLabel.getText(), "Sensitivity 80%");
  EXPECT_DOUBLE_EQ(view->cueDetectionOptions.sensitivity, 0.8);
  ASSERT_TRUE(finishDetection());
  EXPECT_TRUE(view->detectedCuesValid);

  // An unchanged value requests nothing.
  view->sensitivitySlider.setValue(80, juce::sendNotificationSync);
  // The start option is already on, so setting it again changes nothing, just like the repeated 80
  // above.
  view->attackStartToggle.setToggleState(true, juce::sendNotificationSync);
  EXPECT_FALSE(view->cueDetectionRequested);
  view->gapSlider.setValue(120, juce::sendNotificationSync);
  EXPECT_TRUE(view->cueDetectionRequested);
  EXPECT_EQ(view->gapLabel.getText(), "Spacing 120 ms");
  EXPECT_EQ(view->cueDetectionOptions.minimumGapMs, 120u);
}

TEST_F(SamplerViewDetectionTest, AnOptionChangeMidRunDiscardsThatResultAndRunsAgain) {
  open();
  view->padDestination.fill(true);
  // During a run a change marks it for repetition instead of stopping it, so the running flag
  // stays set and the outcome still has to arrive.
  view->adaptiveToggle.setToggleState(false, juce::sendNotificationSync);
  EXPECT_TRUE(view->cueDetectionRerun);
  EXPECT_TRUE(view->cueDetectionRunning);
  const auto generation = view->detectionGeneration;

  // The first run's result is never shown: a new run starts at once.
  view->applyCueDetectionResult(ready({5000}));
  EXPECT_TRUE(view->cueDetectionRunning);
  EXPECT_FALSE(view->cueDetectionRerun);
  EXPECT_TRUE(view->assignedStarts.empty());
  EXPECT_GT(view->detectionGeneration, generation);
  EXPECT_FALSE(view->cueDetectionOptions.judgeLocally);

  // The second one is taken over.
  view->applyCueDetectionResult(ready({5000}));
  EXPECT_FALSE(view->cueDetectionRunning);
  EXPECT_EQ(view->assignedStarts, (std::vector<std::uint64_t>{0, 5000}));

  // A late outcome of a stopped run is dropped.
  view->applyCueDetectionResult(ready({7000}));
  EXPECT_EQ(view->assignedStarts, (std::vector<std::uint64_t>{0, 5000}));
}

TEST_F(SamplerViewDetectionTest, OutcomesWithoutCuesKeepTheShownOnesAndErrorsSayWhy) {
  view->padDestination.fill(true);
  const auto error = [](const char* text, int status) {
    TransientChopAnalyzer::Result r;
    r.message = text;
    r.status = status;
    return r;
  };
  // It carries a usable start at 9000, so the case fails if the view looks at the cues before the
  // cancelled flag.
  TransientChopAnalyzer::Result cancelled = ready({9000});
  cancelled.selection->cancelled = true;
  struct Case {
    const char* name;
    TransientChopAnalyzer::Result outcome;
    bool rerun;
    juce::String status;
    bool running;
  };
  // Errors reach the user with a prefix, whereas a missing or cancelled selection ends the run
  // silently. An error also uses up a pending rerun, since repeating it at once could fail the
  // same way over and over. The last entry has starts that do not increase, so it is refused with
  // the view's own text.
  const std::vector<Case> cases{
      {"an error", error("The analysis failed.", 1), false, "Could not detect cues: The analysis failed.", false},
      {"a refusal", error("Transient analysis could not be scheduled.", 2), false,
       "Could not detect cues: Transient analysis could not be scheduled.", false},
      {"an error with a rerun pending is not rerun", error("Out of memory.", 1), true,
       "Could not detect cues: Out of memory.", false},
      {"no selection", TransientChopAnalyzer::Result{}, false, "", false},
      {"a cancelled selection", cancelled, false, "", false},
      {"a refused selection", ready({3000, 3000}), false, SamplerView::invalidDetectionText, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Message and alert of the previous case are removed first, or a silent case would find the
    // old text.
    view->showStatus({}, false);
    view->errorPopup.dismiss(false);
    // A first run puts a cue at 4000 on show, and the second one then gets the outcome under test,
    // so there is always something to lose.
    view->startCueDetection();
    view->applyCueDetectionResult(ready({4000}));
    ASSERT_EQ(view->assignedStarts, (std::vector<std::uint64_t>{0, 4000}));
    view->startCueDetection();
    view->cueDetectionRerun = c.rerun;
    view->applyCueDetectionResult(c.outcome);
    EXPECT_EQ(view->statusLabel.getText(), c.status);
    if (c.status.isNotEmpty()) {
      EXPECT_EQ(view->errorPopup.shownDetails(), c.status) << "as an alert";
    }
    EXPECT_EQ(view->cueDetectionRunning, c.running);
    EXPECT_EQ(view->assignedStarts, (std::vector<std::uint64_t>{0, 4000})) << "the shown cues stay";
    // Shown and valid are separate: starting the second run made the cues outdated, and without a
    // new result they stay visible but do not count as valid again.
    EXPECT_FALSE(view->detectedCuesValid);
  }
  // The last case leaves its alert open, so it is dismissed before the test ends.
  view->errorPopup.dismiss(false);
}

TEST_F(SamplerViewDetectionTest, ResetCuesMidRunForgetsOnlyTheEdits) {
  view->padDestination.fill(true);
  open();
  view->applyCueDetectionResult(ready({4000, 8000, 12000}));
  ASSERT_TRUE(view->detectedCuesValid);
  // Index 0 is the range-start cue, so index 2 is the one at 8000. Twelve thousand takes its place
  // in the plan after the exclusion.
  view->selectDetectedCue(2, false);
  view->excludeSelectedCue();
  ASSERT_EQ(view->assignedStarts, (std::vector<std::uint64_t>{0, 4000, 12000}));
  ASSERT_FALSE(view->cueEdits.empty());

  // The slider makes the request, and the direct call starts the run at once instead of waiting
  // out the delay after a change.
  view->gapSlider.setValue(70, juce::sendNotificationSync);
  view->startCueDetection();
  ASSERT_TRUE(view->cueDetectionRunning);
  const auto generation = view->detectionGeneration;
  view->resetCuesButton.triggerClick();
  pumpMessagesUntil([this] { return view->cueEdits.empty(); });
  EXPECT_TRUE(view->cueEdits.empty());
  EXPECT_TRUE(view->cueDetectionRunning) << "the run goes on";
  // An unchanged generation proves that the run was neither stopped nor replaced. Edits are
  // applied when its result is taken over, so clearing them in the meantime is enough to bring
  // 8000 back.
  EXPECT_EQ(view->detectionGeneration, generation);
  view->applyCueDetectionResult(ready({4000, 8000, 12000}));
  EXPECT_EQ(view->assignedStarts, (std::vector<std::uint64_t>{0, 4000, 8000, 12000})) << "shown without the edit";

  // While idle it asks for a detection that keeps the shown cues.
  view->selectDetectedCue(1, false);
  view->excludeSelectedCue();
  view->resetCueEdits();
  EXPECT_TRUE(view->cueDetectionRequested);
  EXPECT_FALSE(view->freshDetectionWaiting);
  EXPECT_EQ(view->assignedStarts.size(), 3u) << "kept until the new result";
}

TEST_F(SamplerViewDetectionTest, ReopeningTheForemostWindowOnlyRaisesIt) {
  open();
  auto* window = view->detectionWindow.getComponent();
  ASSERT_EQ(juce::Component::getCurrentlyModalComponent(), window);
  // The same window pointer alone would not rule out a restarted detection, so the generation is
  // compared too, and the list of reports has to hold the first opening only.
  const auto generation = view->detectionGeneration;
  view->showDetectionOptions();
  EXPECT_EQ(view->detectionWindow.getComponent(), window);
  EXPECT_EQ(view->detectionGeneration, generation);
  EXPECT_TRUE(view->cueDetectionRunning);
  EXPECT_EQ(windowCalls, std::vector<bool>{true});
  EXPECT_EQ(window->getContentComponent(), view->detectionPanel.get());
  EXPECT_EQ(window->getName(), "Auto-detect cues");
  EXPECT_TRUE(window->isAlwaysOnTop());
  EXPECT_EQ(view->detectionPanel->getWidth(), 960);
  EXPECT_EQ(view->detectionPanel->getHeight(), 720);
}

TEST_F(SamplerViewDetectionTest, ClosingDiscardsTheDetectionAndReopeningTakesTheMainSelectionWithTheOldOptions) {
  struct Case {
    const char* name;
    std::function<void(SamplerView::DetectionWindow&)> close;
  };
  const std::vector<Case> cases{
      {"Cancel", [this](SamplerView::DetectionWindow&) { view->detectionCancelButton.triggerClick(); }},
      {"the close button", [](SamplerView::DetectionWindow& w) { w.closeButtonPressed(); }},
      {"Escape", [](SamplerView::DetectionWindow& w) { w.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)); }},
  };
  view->padDestination.fill(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case also ends with a second opening and closing, whose reports must not run into the
    // next one.
    windowCalls.clear();
    view->rangeSelection = {10000, 50000, true};
    open();
    // Leaves something of every kind behind before closing: cues, an edit that excludes 20000, and
    // a changed option.
    view->applyCueDetectionResult(ready({20000, 30000}));
    view->selectDetectedCue(1, false);
    view->excludeSelectedCue();
    view->sensitivitySlider.setValue(30, juce::sendNotificationSync);
    ASSERT_FALSE(view->cueEdits.empty());

    auto* window = dynamic_cast<SamplerView::DetectionWindow*>(view->detectionWindow.getComponent());
    ASSERT_NE(window, nullptr);
    // The safe pointer turns null when JUCE deletes the component, so the test can watch for the
    // deletion without touching the window after it was closed.
    juce::Component::SafePointer<juce::Component> gone(window);
    c.close(*window);
    EXPECT_TRUE(pumpMessagesUntil([&gone] { return gone == nullptr; })) << "deleted once dismissed";
    EXPECT_FALSE(view->detectionWindowOpen);
    EXPECT_EQ(windowCalls, (std::vector<bool>{true, false}));
    EXPECT_TRUE(view->cueEdits.empty());
    EXPECT_TRUE(view->detections.empty());
    EXPECT_TRUE(view->assignedStarts.empty());
    EXPECT_FALSE(view->chosenCueRange.has_value());
    EXPECT_FALSE(view->cueDetectionRunning || view->cueDetectionRequested);

    // Another range than before shows that the current main selection is read on reopening. The
    // options are the one thing kept, so the sensitivity is still 0.3.
    view->rangeSelection = {60000, 90000, true};
    // Called without open(), because waiting for the run to start would miss the state in which
    // the fresh detection is still waiting.
    view->showDetectionOptions();
    EXPECT_EQ(view->chosenCueRange, (std::pair<std::uint64_t, std::uint64_t>{60000, 90000}));
    EXPECT_DOUBLE_EQ(view->cueDetectionOptions.sensitivity, 0.3);
    EXPECT_EQ(view->sensitivitySlider.getValue(), 30);
    EXPECT_TRUE(view->freshDetectionWaiting);
    view->closeDetectionWindow(true);
    pumpMessages(10);
    // Back to 50, so that moving to 30 is a real change in the next case too; the slider sends
    // nothing for an equal value.
    view->sensitivitySlider.setValue(50, juce::sendNotificationSync);
  }
}

TEST_F(SamplerViewDetectionTest, RangesAreNormalisedAndAnEqualRangeWithValidCuesDetectsNothingNew) {
  open();
  struct Case {
    const char* name;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> asked, stored;
  };
  // A stored range is ordered, lies within the source and is never empty: 50000 to 20000 is
  // swapped, 200000 is cut to the source's end, and an empty range past the end becomes the last
  // frame. The whole source has to stay last, because the check after the loop asks for that same
  // range again.
  const std::vector<Case> cases{
      {"reversed", std::pair<std::uint64_t, std::uint64_t>{50000, 20000},
       std::pair<std::uint64_t, std::uint64_t>{20000, 50000}},
      {"beyond the end", std::pair<std::uint64_t, std::uint64_t>{90000, 200000},
       std::pair<std::uint64_t, std::uint64_t>{90000, sourceFrames}},
      {"empty at the end", std::pair<std::uint64_t, std::uint64_t>{sourceFrames + 5, sourceFrames + 5},
       std::pair<std::uint64_t, std::uint64_t>{sourceFrames - 1, sourceFrames}},
      {"the whole source", std::pair<std::uint64_t, std::uint64_t>{0, sourceFrames}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view->setCueDetectionRange(c.asked);
    EXPECT_EQ(view->chosenCueRange, c.stored);
    EXPECT_TRUE(view->freshDetectionWaiting);
  }
  view->startCueDetection();
  // A run that finds nothing is still a valid result, with the range-start cue alone. That is what
  // lets the equal range below be answered without a new run.
  view->applyCueDetectionResult(ready({}));
  ASSERT_TRUE(view->detectedCuesValid);
  const auto generation = view->detectionGeneration;
  view->setCueDetectionRange(std::nullopt);
  EXPECT_EQ(view->detectionGeneration, generation) << "nothing new to detect";
  EXPECT_FALSE(view->cueDetectionRequested);
}

TEST_F(SamplerViewDetectionTest, TwelveClicksThroughTheViewsOwnDetectionAssignTheFirstFourInTimeOrder) {
  constexpr std::size_t frames = 120000, spacing = 9000;
  // The first four clicks are three times as loud as the others, so with four pads they are the
  // ones to be assigned.
  std::vector<std::size_t> loud, soft, all;
  for (std::size_t i = 0; i < 12; ++i) {
    (i < 4 ? loud : soft).push_back(i * spacing);
    all.push_back(i * spacing);
  }
  const auto strong = clicks(frames, loud, 0.9f);
  const auto quiet = clicks(frames, soft, 0.3f);
  const auto bed = noise(frames, 11, 0.001f);
  std::vector<float> samples(frames * 2);
  for (std::size_t f = 0; f < frames; ++f)
    samples[2 * f] = samples[2 * f + 1] = strong[f] + quiet[f] + bed[f];
  const auto audio = std::make_shared<const engine::DecodedAudio>(48000, 2, std::move(samples));
  view->setSource(sampleOf(audio), audio, false, nullptr, {});

  open();
  // The pads are chosen after opening but before finishDetection() collects the result, so the
  // first plan is already limited to these four.
  view->padDestination.fill(false);
  for (int p = 0; p < 4; ++p)
    view->padDestination[static_cast<std::size_t>(p)] = true;
  ASSERT_TRUE(finishDetection());
  ASSERT_TRUE(view->detectedCuesValid) << view->statusLabel.getText();
  // All twelve are kept here although only four have a pad: the destinations limit the plan, not
  // what was detected.
  ASSERT_EQ(view->detections.size(), 12u) << "the range-start cue is the click at frame 0";
  // Uses the button instead of calling applyDetectedCues(), so the way from the click to the
  // commit and the closing of the window is covered too.
  view->assignCuesButton.triggerClick();
  ASSERT_TRUE(pumpMessagesUntil([this] { return commits > 0; }));
  ASSERT_EQ(committed.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(committed[i].pad, static_cast<int>(i));
    const auto start = committed[i].startFrame;
    EXPECT_LE(start > all[i] ? start - all[i] : all[i] - start, 48u);
  }
  EXPECT_TRUE(pumpMessagesUntil([this] { return view->detectionWindow == nullptr; })) << "assigning closes";
}

TEST_F(SamplerViewDetectionTest, PadKeysInTheWindowPlayTheirDestinationButNotWhileTheErrorPopupHasTheFocus) {
  view->padDestination.fill(true);
  open();
  view->applyCueDetectionResult(ready({20000, 40000}));
  ASSERT_TRUE(view->detectedCuesValid);
  auto* window = dynamic_cast<SamplerView::DetectionWindow*>(view->detectionWindow.getComponent());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(bringToForeground(*window));
  const auto keys = ui::padKeyBindingsForLayout(ui::padKeyBindingsState().bindings);
  // The key of the second slot, taken from the layout in use instead of a fixed letter. With all
  // pads chosen it belongs to the second cue, at 20000.
  const juce::KeyPress second(keys[1]);

  // Through the window, as the panel forwards them too.
  EXPECT_TRUE(window->keyPressed(second));
  EXPECT_TRUE(view->cueAuditionActive);
  EXPECT_EQ(view->selectedCueId, std::optional<std::uint64_t>(20020));
  // Held keys are stored in upper case, so press and release match whichever case the platform
  // reports.
  EXPECT_EQ(view->heldDetectionKeys[1], juce::CharacterFunctions::toUpperCase(static_cast<juce::juce_wchar>(keys[1])));
  EXPECT_TRUE(window->keyStateChanged(false)) << "released: the slot is free";

  // Silence first, with slot 1 already free, so if the next press does not play, the popup's focus
  // is the reason.
  view->stopDetectedCueAudition();
  view->showStatus("Something went wrong.", true);
  ASSERT_TRUE(pumpMessagesUntil([this] { return view->errorPopup.hasKeyboardFocus(true); }));
  EXPECT_FALSE(view->handleDetectionPadKey(second));
  EXPECT_FALSE(view->cueAuditionActive);
  view->errorPopup.dismiss(true);
}

} // namespace
} // namespace sorvane::test::play
