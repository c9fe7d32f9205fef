/*
 * Drives the pitch and stretch controls of a sampler view through typed text, synthetic mouse
 * events and direct calls, then checks the resulting values, texts and requests. Several tests
 * replace a view callback with a recorder; some recorders hand the value back to the view, so the
 * test sees both what was asked for and what the view made of it. The processRequests counter runs
 * on within a test, so steps that prepare a state are followed by a reset before the measured
 * action. Some cases share one view and depend on the state being put back between them.
 */
#include "tests/sampler/view/SamplerPlayFixture.h"
#include "tests/sampler/view/SamplerWaveformFixture.h"

namespace sorvane::test::play {
namespace {

class SamplerViewPitchTest : public SamplerPlayTest {
protected:
  // The override replaces the base's SetUp, so that one has to be called by hand, and before
  // install.
  void SetUp() override {
    SamplerPlayTest::SetUp();
    install();
  }
  // Sets the text silently and then commits it by hand, so the commit is an explicit step. The
  // flag is true for the cents field and false for the semitone field.
  void type(ui::SampleParameterField& field, const juce::String& text) {
    field.setText(text, juce::dontSendNotification);
    view->commitPitchField(&field == &view->finePitchField);
  }
  // A drag on the semitone number, which drives the hidden semitone knob.
  void dragSemitones(std::initializer_list<float> offsets) {
    // Offsets are measured from the press point, not from the previous step: -60, -120, -180 is
    // one upward drag of 180 pixels. An empty list gives a press and a release with no movement.
    auto& field = view->semitoneField;
    const juce::Point<float> press(field.getWidth() / 2.0f, field.getHeight() / 2.0f);
    field.mouseDown(eventAt(field, press, leftButton, press));
    for (const float dy : offsets)
      field.mouseDrag(eventAt(field, press.translated(0, dy), leftButton, press));
    // The release is reported back at the press point. The pitch must keep the value of the last
    // drag step all the same.
    field.mouseUp(eventAt(field, press, {}, press));
  }
};

TEST_F(SamplerViewPitchTest, TypedPitchesAreLimitedRoundedOrRefused) {
  struct Case {
    const char* semitones;
    const char* cents;
    int pitch;
    const char* status;
  };
  // The pitch is 100 times the semitones plus the cents: 24 and 99 give 2499, -1 and -50 give
  // -150. A semitone entry of 30 is limited to 24, which gives 2400, and 2.5 becomes 3, which
  // gives 300. Refused text leaves the pitch at the 0 it was reset to and shows the entry text of
  // the field that refused it.
  const std::vector<Case> cases{
      {"24", "99", 2499, ""},
      {"-24", "-99", -2499, ""},
      {"30", "0", 2400, ""},
      {"0", "+7", 7, ""},
      {"-1", "-50", -150, ""},
      {"2.5", "0", 300, ""}, // halves go away from zero
      {"-2.5", "0", -300, ""},
      {"0", "12a", 0, SamplerView::centsEntryText},
      {"1e1", "0", 0, SamplerView::semitoneEntryText},
      {"", "0", 0, SamplerView::semitoneEntryText},
  };
  for (const auto& c : cases) {
    // Pitch and status go back to neutral so that a refused row cannot show what the row before it
    // left. The counter is cleared last, after these calls.
    view->applyPitch(0, false);
    view->showStatus({}, false);
    processRequests = 0;
    type(view->semitoneField, c.semitones);
    // In the rows with a bad semitone text the cents are valid, so accepting them must not wipe
    // the message the first field has just set.
    type(view->finePitchField, c.cents);
    EXPECT_EQ(view->pitchCents, c.pitch) << c.semitones << " " << c.cents;
    EXPECT_EQ(view->statusLabel.getText(), juce::String(c.status)) << c.semitones << " " << c.cents;
    if (c.status[0] == 0) {
      // Integer division cuts towards zero and the remainder keeps the sign, so -150 is shown as
      // -1 and -50.
      EXPECT_EQ(view->semitoneField.getText(), juce::String(view->pitchCents / 100)) << c.semitones;
      EXPECT_EQ(view->finePitchField.getText(), juce::String(view->pitchCents % 100)) << c.cents;
    }
    // A typed value is a whole gesture: each accepted one asks for processing.
    EXPECT_GE(processRequests, c.status[0] == 0 ? 1 : 0) << c.semitones;
  }
}

TEST_F(SamplerViewPitchTest, ASemitoneDragIsLiveAtEveryStepAndProcessesOnceAtTheEnd) {
  std::vector<int> heard;
  // The recorder also passes the cents on to applyPitch, so the view's pitch can be compared with
  // the last value heard.
  view->applyPitchShift = [&](int cents) {
    heard.push_back(cents);
    view->applyPitch(cents, false);
  };
  dragSemitones({-60.0f, -120.0f, -180.0f});
  // Three moves need to give two values at least, and the order check below accepts equal
  // neighbours, so a step that does not change the semitone does no harm.
  ASSERT_GE(heard.size(), 2u) << "every step of the drag is heard";
  EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
  EXPECT_EQ(view->pitchCents, heard.back());
  EXPECT_GT(view->pitchCents, 0);
  // The three moves together may ask for one processing run. The counter is not cleared
  // beforehand, so it has to stand at 0 after SetUp.
  EXPECT_EQ(processRequests, 1);
  EXPECT_EQ(view->semitoneField.getText(), juce::String(view->pitchCents / 100));

  // A press that never moves the value asks for nothing.
  heard.clear();
  processRequests = 0;
  const int before = view->pitchCents;
  dragSemitones({});
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(processRequests, 0);
  EXPECT_EQ(view->pitchCents, before);
}

TEST_F(SamplerViewPitchTest, ADoubleClickOnTheCentsKnobDuringAWheelGestureResetsItWithOneRequest) {
  type(view->finePitchField, "5");
  ASSERT_EQ(view->pitchCents, 5);
  // Typing the 5 cents has already asked for processing, which must not count here.
  processRequests = 0;
  auto& knob = view->finePitchControl;
  const juce::Point<float> centre(knob.getWidth() / 2.0f, knob.getHeight() / 2.0f);
  juce::MouseWheelDetails wheel{};
  wheel.deltaY = 0.25f;
  knob.mouseWheelMove(eventAt(knob, centre, {}, centre), wheel);
  // Without an open wheel gesture the double click would stand alone, and the single request at
  // the end would say nothing about the two being joined.
  ASSERT_GT(knob.pendingGestureEndDelay(), 0) << "the wheel gesture is still open";
  EXPECT_EQ(processRequests, 0);
  // Both clicks are played out with press and release, so their own gesture starts and ends run
  // while the end of the wheel gesture is still due.
  knob.mouseDown(eventAt(knob, centre, leftButton, centre));
  knob.mouseUp(eventAt(knob, centre, {}, centre));
  knob.mouseDown(eventAt(knob, centre, leftButton, centre, 2));
  knob.mouseDoubleClick(eventAt(knob, centre, leftButton, centre, 2));
  knob.mouseUp(eventAt(knob, centre, {}, centre, 2));
  ASSERT_TRUE(pumpMessagesUntil([&] { return knob.pendingGestureEndDelay() == 0; }, 2000));
  // Waits one more full gesture delay, so that a second, late end would have asked for processing
  // before the count is read.
  pumpMessages(ui::ParameterSlider::wheelGestureEndMs + 50);
  EXPECT_EQ(view->pitchCents, 0);
  EXPECT_EQ(processRequests, 1);
}

TEST_F(SamplerViewPitchTest, HidingDuringADragRestoresThePitchAndCancelsTheProcessing) {
  type(view->finePitchField, "10");
  processRequests = 0;
  auto& field = view->semitoneField;
  const juce::Point<float> press(field.getWidth() / 2.0f, field.getHeight() / 2.0f);
  field.mouseDown(eventAt(field, press, leftButton, press));
  field.mouseDrag(eventAt(field, press.translated(0, -120), leftButton, press));
  ASSERT_NE(view->pitchCents, 10) << "the drag is heard";
  // The button is still down here. Hiding has to end the drag by itself, go back to the 10 cents
  // from before the press and cancel once.
  view->setVisible(false);
  EXPECT_EQ(view->pitchCents, 10);
  EXPECT_EQ(cancelRequests, 1);
  // The release arrives after the view is hidden. It must neither bring the dragged pitch back nor
  // ask for processing.
  field.mouseUp(eventAt(field, press.translated(0, -120), {}, press));
  EXPECT_EQ(view->pitchCents, 10);
  EXPECT_EQ(processRequests, 0);
  // 10 cents are less than a semitone, and 10 / 100 is 0.
  EXPECT_EQ(view->semitoneField.getText(), "0");
}

TEST_F(SamplerViewPitchTest, OrlithWithoutItsPreparationKeepsTheEngine) {
  // With an empty notice the refusal shows the view's general text; otherwise it shows the notice
  // itself.
  for (const juce::String& notice : {juce::String(), juce::String("Orlith is still analysing this source.")}) {
    view->orlithMessage = notice;
    EXPECT_FALSE(view->setStretchEngine(domain::StretchEngine::Orlith));
    EXPECT_EQ(view->stretchEngine, domain::StretchEngine::Signalsmith);
    EXPECT_EQ(view->statusLabel.getText(), notice.isEmpty() ? SamplerView::orlithUnpreparedText : notice);
  }
  // The tooltip must still name the engine in use after the two refusals.
  EXPECT_EQ(view->pitchCaption.getTooltip(), "Pitch and time engine: Signalsmith. Click Pitch to choose.");
  // Forced, it is taken anyway.
  EXPECT_TRUE(view->setStretchEngine(domain::StretchEngine::Orlith, true));
  EXPECT_EQ(view->pitchCaption.getTooltip(), "Pitch and time engine: Orlith. Click Pitch to choose.");
}

TEST_F(SamplerViewPitchTest, TheStretchKnobSetsTheTargetTempoAndRatio) {
  std::vector<prototype::SamplerTempoOptions> applied;
  view->applyTempoOptions = [&](prototype::SamplerTempoOptions options) {
    applied.push_back(options);
    view->applyTimeStretch(options, false);
  };
  struct Case {
    double sourceBpm, knob, target, ratio;
  };
  // The target is the source tempo times 100 over the knob, and the ratio is source over target:
  // 120 at 150 gives 80 and 1.5. For 250 at 50 the target would be 500; it is limited to 300, and
  // 250 / 300 is kept as 0.833, so the knob moves to 83.3. The row with 100 comes after that one
  // on purpose of the notification: a slider set to the value it already has sends none.
  for (const auto& c : std::vector<Case>{{120, 150, 80, 1.5}, {250, 50, 300, 0.833}, {120, 100, 120, 1.0}}) {
    applied.clear();
    view->sourceBpm = c.sourceBpm;
    view->stretchControl.setValue(c.knob, juce::sendNotificationSync);
    ASSERT_EQ(applied.size(), 1u) << c.knob;
    EXPECT_DOUBLE_EQ(applied[0].targetBpm, c.target) << c.knob;
    EXPECT_DOUBLE_EQ(view->targetBpm, c.target) << c.knob;
    EXPECT_DOUBLE_EQ(view->playbackTimeRatio, c.ratio) << c.knob;
    EXPECT_DOUBLE_EQ(view->stretchControl.getValue(), std::clamp(c.ratio * 100.0, 50.0, 200.0)) << c.knob;
  }
  // Following the host's tempo, the knob snaps back.
  applied.clear();
  // The last row left the knob at 100 with a ratio of 1.0, and that is where it has to return. The
  // 180 must not reach the callback.
  view->followHostTempo = true;
  view->stretchControl.setValue(180.0, juce::sendNotificationSync);
  EXPECT_TRUE(applied.empty());
  EXPECT_DOUBLE_EQ(view->stretchControl.getValue(), 100.0);
}

// The stretch knob's target is the view's own until the kit has sent its
// tempo; from then on the kit keeps the shown target, and the knob only
// asks for the stretch. A stretch the engine refuses puts back what it
// changed, and only that.
TEST_F(SamplerViewPitchTest, TheStretchKnobAndARefusedStretchLeaveTheKitsTargetAlone) {
  std::vector<prototype::SamplerTempoOptions> applied;
  view->applyTempoOptions = [&](prototype::SamplerTempoOptions options) {
    applied.push_back(options);
    view->applyTimeStretch(options, false);
  };
  struct Case {
    const char* name;
    bool kitTempo;
    double shownTarget;
  };
  const Case knobCases[]{{"before the kit's tempo", false, 80.0}, {"after the kit's tempo of 100", true, 100.0}};
  for (const auto& c : knobCases) {
    SCOPED_TRACE(c.name);
    // Puts back what the previous case changed, including the flag that decides who owns the
    // target.
    view->kitTempoReceived = false;
    view->sourceBpm = view->targetBpm = view->ownTargetBpm = 120.0;
    view->playbackTimeRatio = 1.0;
    // Brings the knob back from the 150 of the previous case. Left there, setting 150 again would
    // be no change and the callback would stay silent.
    view->syncStretchKnob();
    if (c.kitTempo)
      view->setHostTempo(100.0, 100.0, false, {});
    applied.clear();
    view->stretchControl.setValue(150.0, juce::sendNotificationSync);
    ASSERT_EQ(applied.size(), 1u);
    // Both cases ask for 80, as the request follows from the source tempo alone: 120 * 100 / 150.
    // What differs is the target shown afterwards, 80 or the kit's 100.
    EXPECT_DOUBLE_EQ(applied[0].targetBpm, 80.0);
    EXPECT_DOUBLE_EQ(view->playbackTimeRatio, 1.5);
    EXPECT_DOUBLE_EQ(view->targetBpm, c.shownTarget);
    EXPECT_DOUBLE_EQ(view->ownTargetBpm, c.shownTarget);
    EXPECT_DOUBLE_EQ(view->targetTempoControl.getValue(), c.shownTarget);
  }

  // The processed playback runs and Orlith has no preparation: the engine
  // cannot take a new timing.
  const Case refusedCases[]{{"before the kit's tempo", false, 120.0}, {"after the kit's tempo of 100", true, 100.0}};
  for (const auto& c : refusedCases) {
    SCOPED_TRACE(c.name);
    view->stopSourcePlayback();
    view->kitTempoReceived = false;
    view->stretchEngine = domain::StretchEngine::Signalsmith;
    view->playbackTimeRatio = 1.0;
    // The timing in force before the refused request, with source and target both 120. The first
    // case expects its target back.
    view->playbackTempoOptions = {120.0, 120.0, false};
    view->sourceBpm = 120.0;
    if (c.kitTempo)
      view->setHostTempo(100.0, 100.0, false, {});
    // Playback starts while Signalsmith is still selected, and the prepared audio is set after
    // that. The refusal tested here needs both in place.
    view->togglePlayAndAssign();
    ASSERT_TRUE(view->sourcePlaying);
    view->setPreparedPlayback(constantPreview(sourceFrames));
    ASSERT_NE(view->preparedPlayback, nullptr);
    // Written straight to the field, because setStretchEngine refuses Orlith without its
    // preparation unless it is forced.
    view->stretchEngine = domain::StretchEngine::Orlith;
    // The user's own target meanwhile.
    view->targetBpm = view->ownTargetBpm = 90.0;
    if (c.kitTempo)
      view->targetBpm = 100.0;
    // 120 to 90 would be a ratio of about 1.333, so the unchanged 1.0 shows that nothing was taken
    // over. The target then goes from 90 back to 120 in the first case, while in the second the
    // kit's 100 stays.
    EXPECT_FALSE(view->applyTimeStretch({120.0, 90.0, false}, false));
    EXPECT_EQ(view->statusLabel.getText(), SamplerView::stretchFailedText);
    EXPECT_DOUBLE_EQ(view->playbackTimeRatio, 1.0);
    EXPECT_DOUBLE_EQ(view->targetBpm, c.shownTarget);
    if (!c.kitTempo) {
      EXPECT_DOUBLE_EQ(view->ownTargetBpm, 120.0);
      EXPECT_DOUBLE_EQ(view->targetTempoControl.getValue(), 120.0);
    }
  }
  // The last case leaves the source playing, so it is stopped before the fixture is torn down.
  view->stopSourcePlayback();
}

TEST_F(SamplerViewPitchTest, TheStretchTextShowsOneDecimalWithoutATrailingZero) {
  const std::vector<std::pair<double, const char*>> cases{{100.0, "100 %"}, {150.5, "150.5 %"}, {50.0, "50 %"}};
  for (const auto& [value, text] : cases)
    EXPECT_EQ(view->stretchControl.getTextFromValue(value), text);
  // A typed number needs no percent sign.
  EXPECT_DOUBLE_EQ(view->stretchControl.getValueFromText("120"), 120.0);
}

TEST_F(SamplerViewPitchTest, TheEngineMenuOffersBothEnginesAndItsResultIsCheckedFirst) {
  std::vector<domain::StretchEngine> chosen;
  // This recorder does not pass the choice on, so the engine remains Signalsmith for the result
  // checks further down.
  view->changeStretchEngine = [&](domain::StretchEngine engine) { chosen.push_back(engine); };
  view->setBounds(0, 0, 1060, 800);
  view->pitchCaption.setBounds(20, 20, 80, 16);
  // The menu closes at once if the focus goes to another test's window.
  bool open = false;
  // An attempt waits for the menu and then looks again 200 ms later, since it may have closed in
  // the meantime.
  for (int attempt = 0; attempt < 5 && !open; ++attempt) {
    bringToForeground(*view);
    view->showStretchEngineMenu();
    pumpMessagesUntil([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }, 3000);
    pumpMessages(200);
    open = juce::Component::getCurrentlyModalComponent() != nullptr;
  }
  // Skips just when another process holds the foreground. If this process has it and there is
  // still no menu, the assertion below fails the test.
  if (!open && !juce::Process::isForegroundProcess())
    GTEST_SKIP() << "another process kept the keyboard focus";
  ASSERT_TRUE(open);
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Retro}) {
    ui::setAppearance(appearance);
    pumpMessages(50);
    // Reopened when the focus went elsewhere in between.
    for (int attempt = 0; attempt < 5 && juce::Component::getCurrentlyModalComponent() == nullptr; ++attempt) {
      bringToForeground(*view);
      view->showStretchEngineMenu();
      pumpMessagesUntil([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }, 3000);
      pumpMessages(50);
    }
    auto* shown = juce::Component::getCurrentlyModalComponent();
    if (shown == nullptr && !juce::Process::isForegroundProcess())
      GTEST_SKIP() << "another process kept the keyboard focus";
    ASSERT_NE(shown, nullptr);
    auto image = juce::Image(juce::Image::ARGB, shown->getWidth(), shown->getHeight(), true);
    {
      // The image starts out transparent, so any alpha found later comes from this painting. The
      // inner scope ends the graphics context before the pixels are read.
      juce::Graphics g(image);
      shown->paintEntireComponent(g, true);
    }
    EXPECT_GE(shown->getWidth(), 140);
    // The menu's body is drawn, not left transparent.
    EXPECT_GT(image.getPixelAt(shown->getWidth() / 2, 4).getAlpha(), 0);
    writeSnapshot(std::string("sampler-engine-menu-") + appearanceName(appearance), image);
  }
  juce::PopupMenu::dismissAllActiveMenus();
  // Lets the messages of the dismissal run, so that a choice made by it would be recorded before
  // the check.
  pumpMessages(100);
  EXPECT_TRUE(chosen.empty()) << "a dismissed menu chooses nothing";

  // A result counts if it carries the current source generation and names another engine. Result 1
  // is Orlith and is passed on; 2 is the engine already in use; 0 is what a dismissed menu
  // returns, and 3 matches no engine. The same 1 with generation + 1 belongs to another source and
  // is dropped.
  const auto generation = view->sourceGeneration;
  struct Case {
    int result;
    std::uint64_t generation;
    bool chooses;
  };
  // The engine is Signalsmith: Orlith is a change, Signalsmith none.
  for (const auto& c : std::vector<Case>{{1, generation, true},
                                         {2, generation, false},
                                         {0, generation, false},
                                         {3, generation, false},
                                         {1, generation + 1, false}}) {
    chosen.clear();
    view->stretchEngineChosen(c.result, c.generation);
    EXPECT_EQ(chosen.size(), c.chooses ? 1u : 0u) << c.result;
  }
  view->pitchCaption.setEnabled(false);
  chosen.clear();
  // The very call that was accepted in the first row, so the disabled caption is the one thing
  // that can stop it.
  view->stretchEngineChosen(1, generation);
  EXPECT_TRUE(chosen.empty()) << "a disabled caption takes no result";
}

TEST_F(SamplerViewPitchTest, ThePitchControlsShowZeroAndSevenSemitonesTwentyFiveCents) {
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Retro}) {
    ui::setAppearance(appearance);
    // 725 cents split into 7 semitones and 25 cents.
    for (const int pitch : {0, 725}) {
      view->applyPitch(pitch, false);
      EXPECT_EQ(view->semitoneField.getText(), juce::String(pitch / 100));
      EXPECT_EQ(view->finePitchField.getText(), juce::String(pitch % 100));
      EXPECT_EQ(view->finePitchControl.getValue(), pitch % 100);
      const auto area = view->pitchCaption.getBounds()
                            .getUnion(view->finePitchField.getBounds())
                            .getUnion(view->semitoneField.getBounds())
                            .getUnion(view->semitoneUnitLabel.getBounds())
                            .expanded(4);
      const auto image = view->createComponentSnapshot(area, true);
      writeSnapshot("sampler-pitch-" + std::to_string(pitch) + "-" + appearanceName(appearance), image);
      // The segment number differs between 0 and 7: count its lit pixels.
      const auto number = view->semitoneField.getBounds().translated(-area.getX(), -area.getY());
      int bright = 0;
      for (int y = number.getY(); y < number.getBottom(); ++y)
        for (int x = number.getX(); x < number.getRight(); ++x)
          bright += image.getPixelAt(x, y).getPerceivedBrightness() > 0.45f ? 1 : 0;
      // A low floor that both digits must pass: it shows that a number is drawn, not which one.
      EXPECT_GT(bright, 10) << pitch;
    }
  }
}

} // namespace
} // namespace sorvane::test::play
