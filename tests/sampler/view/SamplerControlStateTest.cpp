/*
 * Puts a sampler view into one state after another and checks the texts, tooltips, colours and
 * enabled flags that its controls show. The tests write the view's fields or call its setters, and
 * updateControls derives the display from them: properties for plain buttons and labels, and
 * display records for pads, banks, stem tiles and quality badges. The rows of a table share one
 * view, so what a row leaves behind has to be cleared or set anew for the next. Times in the texts
 * are frames divided by 48,000.
 */
#include "tests/sampler/view/SamplerWaveformFixture.h"

#include "app/ui/PadKeyBindings.h"

#include <limits>

namespace sorvane::test {
namespace {

using prototype::SamplerView;
using Cue = SamplerView::Cue;

// Pads count from 0 here and from 1 in the texts, so cueAt(2, 1000) belongs to "To Pad 3". The
// rest of the cue keeps its defaults.
Cue cueAt(int pad, std::uint64_t start, std::uint64_t end = 0) {
  Cue cue;
  cue.pad = pad;
  cue.startFrame = start;
  cue.endFrame = end;
  return cue;
}

// The bytes c2 b7 are a middle dot in UTF-8. CharPointer_UTF8 tells juce::String so, as its plain
// char constructor expects ASCII.
const juce::String preparingSuffix = juce::String(juce::CharPointer_UTF8(" \xc2\xb7 Preparing"));

// ---- The main view, the transport and the waveform tools ----

TEST_F(SamplerWaveformTest, ControlsFollowTheSourceLoadingAndRangeStates) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::function<void()> check;
  };
  auto& v = *view;
  // The lambdas hold v by reference and run later, in the loop, so building the table changes
  // nothing in the view.
  const std::vector<Case> cases{
      {"no source", [&] { v.setCurrentSamplesAvailable(true); },
       [&] {
         EXPECT_EQ(v.playButton.getButtonText(), "Play & Assign");
         EXPECT_FALSE(v.playButton.isEnabled());
         EXPECT_TRUE(v.stopButton.isEnabled());
         EXPECT_TRUE(v.loadActionButton.isEnabled());
         EXPECT_TRUE(v.currentSamplesButton.isEnabled());
         EXPECT_TRUE(v.recentSamplesButton.isEnabled());
         // The fifth view button is left out, so its state without a source is not laid down here.
         for (auto& button : v.viewButtons)
           if (&button != &v.viewButtons[4]) {
             EXPECT_FALSE(button.isEnabled()) << button.getButtonText();
           }
         // Without a range these tools are hidden and not merely disabled.
         for (auto* tool : {&v.toPadButton, &v.trimButton, &v.zoomFitButton})
           EXPECT_FALSE(tool->isVisible()) << tool->getButtonText();
         EXPECT_FALSE(v.overwriteToggle.isEnabled());
         EXPECT_FALSE(v.detectActionButton.isEnabled());
         EXPECT_TRUE(v.sourceLabel.getText().isEmpty());
       }},
      {"no current samples", [&] { v.setCurrentSamplesAvailable(false); },
       [&] {
         EXPECT_FALSE(v.currentSamplesButton.isEnabled());
         EXPECT_TRUE(v.recentSamplesButton.isEnabled());
       }},
      {"loading, nothing decoded", [&] { v.beginSourceReplacement(3, "Drum loop"); },
       [&] {
         EXPECT_EQ(v.sourceLabel.getText(), "Drum loop" + preparingSuffix);
         EXPECT_EQ(v.sourceLabel.getTooltip(), v.sourceLabel.getText());
         EXPECT_EQ(v.playButton.getButtonText(), "Play preview");
         EXPECT_FALSE(v.playButton.isEnabled());
         // Stop goes off together with Play here, although it is on with no source at all. Both
         // come on once setLoadingPlayback has delivered a preview.
         EXPECT_FALSE(v.stopButton.isEnabled());
         EXPECT_TRUE(v.loadingIndicator.isVisible());
         EXPECT_FALSE(v.loadActionButton.isEnabled());
         EXPECT_TRUE(v.playButton.getTooltip().startsWith("Space plays or pauses."));
       }},
      {"loading, first frames",
       [&] {
         v.beginSourceReplacement(3, "Drum loop");
         // The 3 repeats the number given to beginSourceReplacement. Peaks for the first 4,800 of
         // 96,000 frames are enough to hide the loading indicator, but Play stays off until there
         // is a preview to play.
         v.setLoadingPeaks(3, std::vector<prototype::StreamingPreview::Peak>(64, {-0.5f, 0.5f}), 4800, 96000);
       },
       [&] {
         EXPECT_FALSE(v.loadingIndicator.isVisible());
         EXPECT_FALSE(v.playButton.isEnabled());
       }},
      {"loading, playable preview",
       [&] {
         v.beginSourceReplacement(3, "Drum loop");
         v.setLoadingPlayback(3, constantPreview(96000));
       },
       [&] {
         EXPECT_EQ(v.playButton.getButtonText(), "Play preview");
         EXPECT_TRUE(v.playButton.isEnabled());
         EXPECT_TRUE(v.stopButton.isEnabled());
         EXPECT_FALSE(v.loadingIndicator.isVisible());
       }},
      {"a source", [&] { install(96000); },
       [&] {
         EXPECT_EQ(v.sourceLabel.getText(), "Break");
         EXPECT_EQ(v.playButton.getButtonText(), "Play & Assign");
         EXPECT_EQ(v.playButton.getTitle(), "Play & Assign");
         EXPECT_TRUE(v.playButton.isEnabled());
         // The whole source is in view and there are no cues, so the three buttons after this one
         // are off. The zoomed row further down, with a cue and a partial view, has all four on.
         EXPECT_TRUE(v.viewButtons[0].isEnabled());
         EXPECT_FALSE(v.viewButtons[1].isEnabled());
         EXPECT_FALSE(v.viewButtons[2].isEnabled());
         EXPECT_FALSE(v.viewButtons[3].isEnabled());
         EXPECT_TRUE(v.overwriteToggle.isEnabled());
       }},
      {"playing",
       [&] {
         install(96000);
         // ASSERT_TRUE returns from this lambda only, so the row's check still runs after a failed
         // start.
         ASSERT_TRUE(v.startSourceRange(0, 96000, {}));
         // A block is rendered before the refresh, so that playback is under way when
         // updateControls reads it.
         rig.render(256);
         v.updateControls();
       },
       [&] {
         EXPECT_EQ(v.playButton.getButtonText(), "Pause");
         EXPECT_TRUE(v.playButton.getToggleState());
         EXPECT_EQ(v.playButton.kind, sampler_view_controls::TransportButton::pause);
       }},
      {"a range without a selected pad",
       [&] {
         install(96000);
         v.cues = {cueAt(2, 1000)};
         // The cue at 1,000 lies inside 500 to 9,000, so trimming is allowed. To Pad stays
         // disabled only because no pad is selected.
         v.rangeSelection = {500, 9000, true};
         v.updateControls();
       },
       [&] {
         EXPECT_TRUE(v.toPadButton.isVisible());
         EXPECT_EQ(v.toPadButton.getButtonText(), "To Pad");
         EXPECT_FALSE(v.toPadButton.isEnabled());
         EXPECT_TRUE(v.trimButton.isEnabled());
         EXPECT_TRUE(v.trimButton.getTooltip().startsWith("Trim the whole waveform"));
         EXPECT_TRUE(v.zoomFitButton.isEnabled());
       }},
      {"a range with a selected cued pad",
       [&] {
         install(96000);
         v.cues = {cueAt(2, 1000)};
         v.selectedPad = 2;
         v.rangeSelection = {500, 9000, true};
         v.updateControls();
       },
       [&] {
         EXPECT_EQ(v.toPadButton.getButtonText(), "To Pad 3");
         EXPECT_TRUE(v.toPadButton.isEnabled());
       }},
      {"a range that leaves out a cue start",
       [&] {
         install(96000);
         // The second cue starts at 50,000, outside the range, and that alone rules out trimming.
         // The button stays visible but disabled, with a different tooltip.
         v.cues = {cueAt(2, 1000), cueAt(9, 50000)};
         v.rangeSelection = {500, 9000, true};
         v.updateControls();
       },
       [&] {
         EXPECT_TRUE(v.trimButton.isVisible());
         EXPECT_FALSE(v.trimButton.isEnabled());
         EXPECT_TRUE(v.trimButton.getTooltip().startsWith("Select a smaller waveform range"));
       }},
      {"a range of the whole source",
       [&] {
         install(96000);
         v.rangeSelection = {0, 96000, true};
         v.updateControls();
       },
       [&] {
         // Trimming to the whole source would cut nothing, and the range already fills the view,
         // so zooming to it is off as well.
         EXPECT_FALSE(v.canTrimToSelection());
         EXPECT_FALSE(v.trimButton.isEnabled());
         EXPECT_FALSE(v.zoomFitButton.isEnabled());
       }},
      {"a range while busy",
       [&] {
         install(96000);
         v.rangeSelection = {500, 9000, true};
         v.setSourceBusy(true, false);
       },
       [&] {
         // The range itself could still be trimmed; being busy is what turns the button off. The
         // two conditions are separate.
         EXPECT_TRUE(v.canTrimToSelection());
         EXPECT_FALSE(v.trimButton.isEnabled());
         EXPECT_FALSE(v.loadActionButton.isEnabled());
       }},
      {"an operation running",
       [&] {
         install(96000);
         v.setOperationProgress(true, "Separating stems", false, 0.4);
       },
       [&] {
         EXPECT_TRUE(v.operationCancelButton.isVisible());
         EXPECT_TRUE(v.operationCancelButton.isEnabled());
         // The toggle is hidden while an operation runs, whereas Play stays in place and is only
         // disabled.
         EXPECT_FALSE(v.overwriteToggle.isVisible());
         EXPECT_FALSE(v.playButton.isEnabled());
       }},
      {"a zoomed view",
       [&] {
         install(96000);
         v.cues = {cueAt(0, 1000, 5000)};
         v.setViewRange(2000, 6000, false);
       },
       [&] {
         EXPECT_TRUE(v.viewButtons[0].isEnabled());
         EXPECT_TRUE(v.viewButtons[1].isEnabled());
         EXPECT_TRUE(v.viewButtons[2].isEnabled());
         EXPECT_TRUE(v.viewButtons[3].isEnabled());
       }},
      {"the cue span shown",
       [&] {
         install(96000);
         v.cues = {cueAt(0, 1000, 5000)};
         // The view matches the cue's span exactly, so the button has nothing left to show. In the
         // row before, 2,000 to 6,000 differs from the span and the button is on.
         v.setViewRange(1000, 5000, false);
       },
       [&] { EXPECT_FALSE(v.viewButtons[3].isEnabled()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The source of the row before is cleared first; the rows without a source depend on it.
    v.clearSource();
    c.setUp();
    // The check comes before the refresh below. Where a set-up ends in a setter such as
    // setViewRange or setSourceBusy, it therefore shows that the setter has refreshed the controls
    // itself.
    c.check();
    // The refresh is idempotent.
    const auto text = v.playButton.getButtonText();
    v.updateControls();
    EXPECT_EQ(v.playButton.getButtonText(), text);
  }
}

TEST_F(SamplerWaveformTest, DetectionControlsFollowTheChosenCues) {
  install(96000);
  auto& v = *view;
  // The fourth value is the pad, counted from 0, and the sixth marks an edited cue. The largest
  // double as strength marks the cue at the range's start, whose caption names no pad.
  v.detectedCues = {{11, 1000, 0.9, 0, false, false, 1000},
                    {12, 20000, 0.8, 1, false, true, 20000},
                    {13, 48000, std::numeric_limits<double>::max(), 2, false, false, 48000}};
  v.assignedPads = {0, 1, 2};
  v.detectedCuesValid = true;
  struct Case {
    const char* name;
    std::optional<std::uint64_t> selected;
    bool previous, next;
    const char* caption;
  };
  // 1,000 frames read as 0.021 s and 20,000 as 0.417 s. Previous and Next go off at their end of
  // the list, and both are off without a selection.
  const Case cases[] = {
      {"the first cue", 11, false, true, "Pad 1 \xc2\xb7 0.021 s"},
      {"a middle, edited cue", 12, true, true, "Pad 2 \xc2\xb7 0.417 s (edited)"},
      {"the last cue, the range start", 13, true, false, "Start \xc2\xb7 1.000 s"},
      {"no selection", std::nullopt, false, false, ""},
  };
  for (const auto& c : cases) {
    v.selectedCueId = c.selected;
    v.updateControls();
    EXPECT_EQ(v.previousCueButton.isEnabled(), c.previous) << c.name;
    EXPECT_EQ(v.nextCueButton.isEnabled(), c.next) << c.name;
    EXPECT_EQ(v.playCueButton.isEnabled(), c.selected.has_value()) << c.name;
    EXPECT_EQ(v.selectedCueCaption.getText(), juce::String(juce::CharPointer_UTF8(c.caption))) << c.name;
  }
  EXPECT_EQ(v.assignCuesButton.getButtonText(), "Assign 3 cues");
  EXPECT_TRUE(v.assignCuesButton.isEnabled());
  // A running detection blocks assigning, although the cues on show are still marked valid.
  v.cueDetectionRunning = true;
  v.updateControls();
  EXPECT_FALSE(v.assignCuesButton.isEnabled());
  v.cueDetectionRunning = false;
  // With a chosen range the caption of the cue at its start changes from Start to Selection start,
  // and the button for clearing the range appears.
  v.chosenCueRange = std::make_pair<std::uint64_t, std::uint64_t>(48000, 90000);
  v.selectedCueId = 13;
  // While a cue sounds, the button that played it stops it, so its title changes and it shows as
  // pressed.
  v.cueAuditionActive = true;
  v.updateControls();
  EXPECT_EQ(v.selectedCueCaption.getText(), juce::String(juce::CharPointer_UTF8("Selection start \xc2\xb7 1.000 s")));
  EXPECT_TRUE(v.clearSelectionButton.isVisible());
  EXPECT_EQ(v.playCueButton.getTitle(), "Stop cue preview");
  EXPECT_TRUE(v.playCueButton.getToggleState());
}

// ---- Cue pad and destination labels ----

class SamplerPadLabelTest : public SamplerWaveformTest {
protected:
  void TearDown() override {
    // The key bindings are shared state outside the view, so the custom set must not reach the
    // next test.
    ui::padKeyBindingsState().bindings = ui::defaultPadKeyBindings();
    SamplerWaveformTest::TearDown();
  }
  std::bitset<SamplerView::padCount> loaded;
};

TEST_F(SamplerPadLabelTest, CuePadsReadTheirStateAndKeys) {
  auto& v = *view;
  ui::PadKeyBindings keys;
  keys.preset = ui::PadKeyLayout::Custom;
  // Number pad keys, a letter and Enter are shown by name: Num 7, Q, Num * and Enter in the
  // descriptions below.
  keys.keys = {juce::KeyPress::numberPad7, 'q', juce::KeyPress::numberPadMultiply, juce::KeyPress::returnKey};
  // Pad 5 gets 'a' + 4, which reads as E, pad 6 gets F and pad 7 gets G.
  for (std::size_t i = 4; i < 16; ++i)
    keys.keys[i] = static_cast<int>('a' + i);
  ui::padKeyBindingsState().bindings = keys;

  struct Case {
    const char* name;
    std::function<void()> setUp;
    int slot;
    const char* status;
    const char* title;
    const char* description;
    bool enabled;
    float opacity;
  };
  // The description tells what a press would do in the given state. A loaded pad plays, but
  // captures once overwriteArmed is set; an empty pad takes the playhead, or the range when there
  // is one.
  const std::vector<Case> cases{
      {"a loaded pad without a cue",
       [&] {
         v.padLoaded[0] = true;
         v.padNames[0] = "Kick";
       },
       0, "Occupied", "Sampler pad 1, Occupied", "Play Kick. Keyboard: Num 7.", true, 1.0f},
      {"a loaded pad with Overwrite pads on",
       [&] {
         v.padLoaded[1] = true;
         v.padNames[1] = "Snare";
         v.overwriteArmed = true;
       },
       1, "Occupied", "Sampler pad 2, Occupied", "Capture the playing position on pad 2. Keyboard: Q.", true, 1.0f},
      {"an empty pad", [] {}, 2, "Capture cue", "Sampler pad 3, Capture cue",
       "Assign a cue at the current playhead. Keyboard: Num *.", true, 1.0f},
      {"an empty pad with a range",
       [&] {
         v.rangeSelection = {10, 900, true};
       },
       2, "Selection", "Sampler pad 3, Selection", "Assign the selected waveform range to this pad. Keyboard: Num *.",
       true, 1.0f},
      {"a cued pad, named after the source", [&] { v.cues = {cueAt(3, 24000)}; }, 3, "0.500 s",
       "Sampler pad 4, cue 0.500 s", "Play this cue pad with its edits; starts at 0.500 s. Keyboard: Enter.", true,
       1.0f},
      {"the temporary start cue", [&] { v.temporaryStartCue = cueAt(4, 0); }, 4, "Temporary start",
       "Sampler pad 5, Temporary start",
       "Temporary cue at the source start. Assign a different empty pad while playing to keep it. Keyboard: E.", true,
       0.45f},
      {"a preparing pad",
       [&] {
         // The status still reads Empty while a pad is preparing; the title and description are
         // what tell that it is loading.
         v.padPreparing[5] = true;
         v.padNames[5] = "Hat";
       },
       5, "Empty", "Sampler pad 6, loading Hat",
       "Preparing Hat. Press to audition when its audio is ready. Keyboard: F.", true, 1.0f},
      {"any pad while busy", [&] { v.setSourceBusy(true, false); }, 6, "Empty", "Sampler pad 7, Empty",
       "Load a source sample to assign a cue. Keyboard: G.", false, 1.0f},
      {"a preparing pad while busy",
       [&] {
         // No name is set here, hence the gap after "loading" in the title. Unlike the empty pad
         // in the row before, a preparing pad stays enabled while the source is busy.
         v.padPreparing[5] = true;
         v.setSourceBusy(true, false);
       },
       5, "Empty", "Sampler pad 6, loading ", "Preparing . Press to audition when its audio is ready. Keyboard: F.",
       true, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install(96000);
    // Flags, names, the Overwrite switch and the temporary cue are put back by hand. This has to
    // come after install and before the row's own set-up, which would otherwise be undone.
    v.padLoaded.fill(false);
    v.padPreparing.fill(false);
    v.padNames.fill({});
    v.overwriteArmed = false;
    v.temporaryStartCue.reset();
    c.setUp();
    v.updateControls();
    const auto& d = v.cuePadDisplay[static_cast<std::size_t>(c.slot)];
    EXPECT_EQ(d.padIndex, c.slot);
    EXPECT_EQ(d.statusText, c.status);
    EXPECT_EQ(d.title, c.title);
    EXPECT_EQ(d.description, c.description);
    EXPECT_EQ(d.enabled, c.enabled);
    EXPECT_FLOAT_EQ(d.opacity, c.opacity);
    // The explanation is in the description, so a pad has no tooltip in any of these states.
    EXPECT_TRUE(d.tooltip.isEmpty());
  }
  // By now the fourth pad has neither its cue from the earlier row nor a name, so it shows none.
  EXPECT_EQ(v.cuePadDisplay[3].nameText, "");

  // A cued pad without a name shows the source's.
  install(96000);
  v.padNames.fill({});
  v.cues = {cueAt(3, 24000)};
  v.updateControls();
  EXPECT_EQ(v.cuePadDisplay[3].nameText, "Break");
}

TEST_F(SamplerPadLabelTest, APreparingPadIsEnabledOnlyWhileTheOutputIsReady) {
  // Declared before the view that uses its audio, so it is destroyed after that view. Its output
  // is not ready, which makes the second view the counterpart to the fixture's.
  EngineRig silent(48000.0);
  ASSERT_FALSE(silent.audio.playbackReady());
  SamplerView unready(silent.audio, jobs);
  // Without its timer the view does not refresh behind the test's back.
  unready.stopTimer();
  for (auto* v : {view.get(), &unready}) {
    v->padPreparing[7] = true;
    v->updateControls();
    // The expected value comes from each view's own engine, so one loop covers both the ready and
    // the unready output.
    EXPECT_EQ(v->cuePadDisplay[7].enabled, v->audio.playbackReady());
    EXPECT_FALSE(v->cuePadDisplay[7].captureReady);
  }
  // No updateControls follows, so the call itself has to refresh the pads.
  view->setOutputSuspended(true);
  EXPECT_FALSE(view->cuePadDisplay[7].enabled);
}

TEST_F(SamplerPadLabelTest, CaptureArmsEmptyPadsOnlyWhileTheSourcePlays) {
  install(96000);
  auto& v = *view;
  // One pad each is loaded, preparing and cued; pad 0 stays empty as the one that should arm.
  v.padLoaded[1] = true;
  v.padPreparing[2] = true;
  v.cues = {cueAt(3, 1000)};
  v.updateControls();
  // The source is installed but not playing yet, so even the empty pads are not armed.
  for (const auto& d : v.cuePadDisplay)
    EXPECT_FALSE(d.armed);
  ASSERT_TRUE(v.startSourceRange(0, 96000, {}));
  rig.render(256);
  v.updateControls();
  EXPECT_TRUE(v.cuePadDisplay[0].armed);
  EXPECT_FALSE(v.cuePadDisplay[1].armed) << "loaded";
  EXPECT_FALSE(v.cuePadDisplay[2].armed) << "preparing";
  EXPECT_FALSE(v.cuePadDisplay[3].armed) << "cued";
  // Overwrite brings in the loaded and the cued pad. The preparing pad stays out in both modes,
  // and canAssignPad gives the same answer.
  v.overwriteArmed = true;
  v.updateControls();
  EXPECT_TRUE(v.cuePadDisplay[1].armed);
  EXPECT_TRUE(v.cuePadDisplay[3].armed);
  EXPECT_FALSE(v.cuePadDisplay[2].armed);
  EXPECT_TRUE(v.canAssignPad(1));
  EXPECT_FALSE(v.canAssignPad(2));
  // Eight banks of 16 pads make 128, so the last valid index is 127.
  EXPECT_FALSE(v.canAssignPad(128));
}

TEST_F(SamplerPadLabelTest, DestinationsSummariseTheChoice) {
  install(96000);
  auto& v = *view;
  struct Case {
    const char* name;
    std::vector<int> chosen, occupied;
    const char* summary;
    juce::uint32 colour;
  };
  // The second line counts pads that are both chosen and occupied: of 5 and 6 only 5 is chosen, so
  // it says 1. With a count of 0 the line is left out.
  const Case cases[] = {
      {"none chosen", {}, {}, "Select pads to continue", 0xfff0a83a},
      {"three chosen, none occupied", {0, 5, 20}, {}, "3 destination pads", 0xffaeb4c0},
      {"three chosen, one occupied", {0, 5, 20}, {5, 6}, "3 destination pads\n1 occupied pads selected", 0xffaeb4c0},
  };
  for (const auto& c : cases) {
    v.padDestination.fill(false);
    v.padLoaded.fill(false);
    for (const int pad : c.chosen)
      v.padDestination[static_cast<std::size_t>(pad)] = true;
    for (const int pad : c.occupied)
      v.padLoaded[static_cast<std::size_t>(pad)] = true;
    v.updateControls();
    EXPECT_EQ(v.destinationSummaryLabel.getText(), c.summary) << c.name;
    EXPECT_EQ(v.destinationSummaryLabel.findColour(juce::Label::textColourId), juce::Colour(c.colour)) << c.name;
  }
  // These checks read what the last row left. The first bank has pads 0 and 5 chosen and pads 5
  // and 6 loaded; pad 20 falls into the second, which holds indices 16 to 31.
  EXPECT_EQ(v.destinationBankStates[0].title, "Destination bank 1, pads 1 to 16, 2 of 16 pads loaded, 2 selected");
  EXPECT_EQ(v.destinationBankStates[1].tooltip, "Bank 2: pads 17 to 32. 0 of 16 pads loaded, 1 selected. Selections "
                                                "in other banks are kept. Use Left and Right to switch banks.");
  EXPECT_TRUE(v.destinationBankStates[0].toggled);
  EXPECT_EQ(v.destinationAllButton.getTitle(), "Select all pads 1 to 16 in this bank");

  // A planned cue names itself on its destination pad.
  v.detectedCues = {{11, 48000, 0.9, 5, false, false, 48000}};
  v.selectedCueId = 11;
  v.updateControls();
  const auto& planned = v.destinationPadDisplay[5];
  EXPECT_EQ(planned.title, "Destination pad 6, selected. Cue at 1.000 s. ");
  EXPECT_TRUE(planned.tooltip.startsWith("Cue at 1.000 s. Press "));
  EXPECT_TRUE(planned.tooltip.endsWith("This sound is replaced only if a cue is assigned here. Undo restores it."));
  EXPECT_TRUE(planned.selected);
  EXPECT_TRUE(planned.toggled);
  EXPECT_EQ(v.destinationPadDisplay[7].title, "Destination pad 8, unselected. ");
  EXPECT_EQ(v.destinationPadDisplay[7].tooltip,
            "Select this destination for a cue. Numbered waveform markers show the assignment.");
}

// ---- Tempo, pitch and stems ----

TEST_F(SamplerWaveformTest, TempoPitchAndStemControlsFollowTheirState) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::function<void()> check;
  };
  auto& v = *view;
  const std::vector<Case> cases{
      {"standalone", [] {},
       [&] {
         EXPECT_FALSE(v.followHostToggle.isVisible());
         EXPECT_TRUE(v.targetTempoControl.isEnabled());
         EXPECT_TRUE(v.stretchControl.isEnabled());
         EXPECT_TRUE(v.sourceTempoControl.showsUnknown);
         EXPECT_EQ(v.applyTempoButton.getButtonText(), "Done");
       }},
      {"following an external tempo",
       [&] {
         v.followHostTempo = true;
         // A tempo to follow takes the place of the target, which is then disabled. The next row
         // follows without having one, so the target can be set again while stretch stays off.
         v.externalTempoInEffect = 128.0;
         v.updateControls();
       },
       [&] {
         EXPECT_FALSE(v.targetTempoControl.isEnabled());
         EXPECT_FALSE(v.stretchControl.isEnabled());
       }},
      {"following without an external tempo",
       [&] {
         v.followHostTempo = true;
         v.updateControls();
       },
       [&] {
         EXPECT_TRUE(v.targetTempoControl.isEnabled());
         EXPECT_FALSE(v.stretchControl.isEnabled());
       }},
      {"a known source tempo",
       [&] {
         // There is something to apply only when the source tempo is known; until then the same
         // button just says Done.
         v.sourceBpmKnown = true;
         v.updateControls();
       },
       [&] {
         EXPECT_FALSE(v.sourceTempoControl.showsUnknown);
         EXPECT_EQ(v.applyTempoButton.getButtonText(), "Apply tempo");
         EXPECT_TRUE(v.applyTempoButton.getTooltip().startsWith("Apply the displayed source BPM"));
       }},
      {"no stems rendered", [] {},
       [&] {
         EXPECT_TRUE(v.stemTileStates[0].enabled);
         EXPECT_EQ(v.stemTileStates[0].title, "Original, on");
         // Tile 0 is the original and tiles 1 to 4 are the stems, which cannot be chosen before a
         // render.
         for (std::size_t s = 1; s < 5; ++s) {
           EXPECT_FALSE(v.stemTileStates[s].enabled) << s;
           EXPECT_TRUE(v.stemTileStates[s].title.endsWith(", not rendered")) << s;
           EXPECT_EQ(v.stemTileStates[s].tooltip, "Render stems first to include or mute individual parts.");
         }
         EXPECT_EQ(v.renderStemsButton.getButtonText(), "Render stems");
         EXPECT_TRUE(v.renderStemsButton.isEnabled());
         EXPECT_FALSE(v.resetMixButton.isVisible());
         EXPECT_EQ(v.processingStatusLabel.getText(), "Render stems to enable the individual parts.");
         EXPECT_TRUE(v.qualityBadgeStates[0].toggled);
         EXPECT_TRUE(v.qualityBadgeStates[1].enabled);
       }},
      {"stems rendered, a mix of two",
       [&] {
         v.stemsRendered = true;
         v.stemPresetAvailable = true;
         // -1 leaves the choice to the mask instead of a single tile. Tile s stands for bit s - 1,
         // so 0b0011 turns on tiles 1 and 2, while Bass, tile 3 with bit 2, is off.
         v.editedStemSolo = -1;
         v.editedStemMask = 0b0011;
         // Emptied by hand, so that updateControls has to write the hint for rendered stems.
         v.processingStatusLabel.setText({}, juce::dontSendNotification);
         v.updateControls();
       },
       [&] {
         EXPECT_EQ(v.stemTileStates[0].title, "Original, off");
         EXPECT_EQ(v.stemTileStates[1].title, "Vocals, on");
         EXPECT_EQ(v.stemTileStates[1].tooltip, "Mute Vocals in the mix. Apply mix to confirm.");
         EXPECT_EQ(v.stemTileStates[3].title, "Bass, off");
         EXPECT_EQ(v.stemTileStates[4].tooltip, "Include Instruments in the mix. Apply mix to confirm.");
         EXPECT_EQ(v.renderStemsButton.getButtonText(), "Apply mix");
         EXPECT_EQ(v.processingStatusLabel.getText(), "Choose the parts to include, then Apply mix.");
       }},
      {"a failed render",
       [&] {
         v.stemsRendered = true;
         v.setOperationFailure("The stem worker stopped. Try again.");
         v.updateControls();
       },
       [&] {
         // The render button becomes Retry, but can be pressed only when retryOperation is set, as
         // the next row shows. Tiles and badges are off, and Reset mix stays available.
         EXPECT_EQ(v.renderStemsButton.getButtonText(), "Retry");
         EXPECT_FALSE(v.renderStemsButton.isEnabled()) << "no retry callback";
         EXPECT_TRUE(v.resetMixButton.isVisible());
         EXPECT_TRUE(v.resetMixButton.isEnabled());
         for (const auto& badge : v.qualityBadgeStates)
           EXPECT_FALSE(badge.enabled);
         for (const auto& tile : v.stemTileStates)
           EXPECT_FALSE(tile.enabled);
         EXPECT_EQ(v.processingStatusLabel.getText(), "The stem worker stopped. Try again.");
         EXPECT_EQ(v.processingStatusLabel.findColour(juce::Label::textColourId), juce::Colour(0xffec8585));
       }},
      {"a failed render with a retry",
       [&] {
         // An empty function is enough, since what counts is that a callback is there. It is set
         // before the failure is reported.
         v.retryOperation = [] {};
         v.setOperationFailure("The stem worker stopped. Try again.");
         v.updateControls();
       },
       [&] { EXPECT_TRUE(v.renderStemsButton.isEnabled()); }},
      {"a progress text", [&] { v.setOperationProgress(true, "Separating stems: 40%", false, 0.4); },
       [&] {
         EXPECT_EQ(v.processingStatusLabel.getText(), "Separating stems: 40%");
         // The button shows a short fixed text and leaves the percentage to the label, which is in
         // its normal colour here and not in that of a failure.
         EXPECT_EQ(v.renderStemsButton.getButtonText(), "Separating...");
         EXPECT_EQ(v.processingStatusLabel.findColour(juce::Label::textColourId), juce::Colour(0xffaeb4c0));
       }},
      {"high quality",
       [&] {
         v.setStemPreset(1, false);
         v.updateControls();
       },
       [&] {
         EXPECT_TRUE(v.qualityBadgeStates[1].toggled);
         EXPECT_FALSE(v.qualityBadgeStates[0].toggled);
       }},
      {"a solo applied",
       [&] {
         v.soloStem(2);
         v.updateControls();
       },
       [&] { EXPECT_TRUE(v.stemsActionButton.emphasised); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    v.clearSource();
    // The fields that rows set directly go back to no retry, no external tempo, preset 0, the
    // original tile and all four stems, as 15 is 0b1111. This comes before install, so each row
    // starts from a view set up with these values.
    v.retryOperation = nullptr;
    v.externalTempoInEffect = 0.0;
    v.stemPreset = 0;
    v.editedStemSolo = 0;
    v.editedStemMask = 15;
    install(96000);
    c.setUp();
    c.check();
  }
  // The default hint waits until the progress text is gone.
  v.clearSource();
  install(96000);
  v.stemPreset = 1;
  v.setOperationProgress(true, "Separating stems: 40%", false, 0.4);
  // A refresh during the operation must leave the progress text alone.
  v.updateControls();
  EXPECT_EQ(v.processingStatusLabel.getText(), "Separating stems: 40%");
  // Ending the operation brings up the hint for preset 1 without a separate updateControls.
  v.setOperationProgress(false, {}, false, -1.0);
  EXPECT_EQ(v.processingStatusLabel.getText(), "High quality uses four specialist models and takes longer.");
}

TEST_F(SamplerWaveformTest, FollowDawTempoShowsOnlyInAHost) {
  // The engine is given the addresses of both locks, so they are declared first and outlive it.
  std::recursive_mutex hostMutex;
  juce::CriticalSection hostLock;
  EngineRig hostedRig(48000.0);
  hostedRig.audio.bindHostLocks(&hostMutex, &hostLock);
  // Binding the locks makes the engine count as hosted. The view is built only afterwards, and its
  // toggle shows without a further refresh.
  ASSERT_TRUE(hostedRig.audio.hosted());
  SamplerView hosted(hostedRig.audio, jobs);
  hosted.stopTimer();
  EXPECT_TRUE(hosted.followHostToggle.isVisible());
  EXPECT_TRUE(hosted.followHostToggle.isEnabled());
  hosted.setSourceBusy(true, false);
  EXPECT_FALSE(hosted.followHostToggle.isEnabled());
  EXPECT_FALSE(view->followHostToggle.isVisible());
}

} // namespace
} // namespace sorvane::test
