/*
 * Checks the edit page from the user's side: typed values, knobs, units, tabs, toggles and menus.
 * Input changes the working settings, a knob drag sends live changes on the way, and a commit
 * hands the owner the whole settings as one apply that can name the control it came from. The
 * fixture's owner records these calls, and each test compares them with the view's fields, labels
 * and settings. Clicks made with triggerClick are posted, so messages are pumped before their
 * effect is checked. Checks that need real keyboard focus are skipped where the display gives
 * none.
 */
#include "tests/edit/view/EditViewFixture.h"

#include "app/ui/AppearanceState.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

using prototype::EditView;
using namespace prototype;

// Nothing is loaded, so these are the values the view starts with. Every knob and field must be
// disabled, as there is no sound for an edit to apply to.
TEST_F(EditViewTest, AFreshViewShowsNoSoundAndTheEditPage) {
  EXPECT_EQ(view->titleLabel.getText(), "Select a sound");
  for (int i = 0; i < numericFieldCount; ++i) {
    EXPECT_FALSE(knob(i).isEnabled()) << i;
    EXPECT_FALSE(field(i).isEnabled()) << i;
  }
  EXPECT_TRUE(view->editTab.getToggleState());
  EXPECT_FALSE(view->equalizerTab.getToggleState());
  EXPECT_FALSE(view->effectsTab.getToggleState());
  EXPECT_EQ(view->tempoButton.getButtonText(), "120 BPM");
  EXPECT_EQ(view->tempoButton.getTooltip(), "Shared playback target tempo (120 BPM). Open BPM settings to change the "
                                            "target tempo or tempo following.");
  EXPECT_FALSE(view->audioFormatLabel.isVisible());
  EXPECT_FALSE(view->loadingLabel.isVisible());
  EXPECT_FALSE(view->collapseButton.isVisible());
  EXPECT_FALSE(view->statusLabel.isVisible());
  // Index and label cross here: Pitch is labelled Semitones, while FinePitch, the cents, carries
  // the label Pitch, which also opens the engine menu. Find a control by its index, not by its
  // text.
  EXPECT_EQ(view->parameterLabels[Pitch].getText(), "Semitones");
  EXPECT_EQ(view->parameterLabels[FinePitch].getText(), "Pitch");
  EXPECT_TRUE(view->parameterLabels[FinePitch].hasClickAction());
  EXPECT_TRUE(knob(Pitch).wheelStepsByInterval);
  EXPECT_TRUE(knob(FinePitch).wheelStepsByInterval);
  EXPECT_FALSE(knob(Stretch).wheelStepsByInterval);
  EXPECT_FLOAT_EQ(knob(Stretch).wheelScale, 0.5f);
  EXPECT_FLOAT_EQ(knob(Gain).wheelScale, 1.0f);
  EXPECT_EQ(view->resetButton.getButtonText(), "Reset edits");
  EXPECT_FALSE(view->resetButton.isEnabled());
  EXPECT_EQ(view->parameterLabels[FinePitch].getTooltip(), "Pitch and time engine: Orlith. Click Pitch to choose.");
}

// The cents knob is the small fine dial with its red pointer dot; the
// semitone knob beside it keeps the ordinary drawing.
TEST_F(EditViewTest, TheFineKnobDrawsTheFineDial) {
  load(48000);
  // Counts the pixels within 24 of the dot's red. The colour goes through currentAppearanceColour,
  // so the count follows the appearance in force instead of one fixed shade.
  const auto dotInk = [](const juce::Image& image) {
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
      for (int x = 0; x < image.getWidth(); ++x)
        count += near(image.getPixelAt(x, y), ui::currentAppearanceColour(juce::Colour(0xffff7565)), 24) ? 1 : 0;
    return count;
  };
  const auto fine = paintComponent(knob(FinePitch));
  const auto semitones = paintComponent(knob(Pitch));
  writeSnapshot("edit-fine-pitch-knob", fine);
  // A low threshold rather than an exact count, because antialiasing changes how many pixels come
  // close to the colour.
  EXPECT_GT(dotInk(fine), 3);
  EXPECT_EQ(dotInk(semitones), 0);
}

TEST_F(EditViewTest, KnobsResetToTheirDoubleClickValues) {
  load(48000);
  // One entry per field index; a new field needs an entry too, or the loop reads past the end.
  // 48000 is the source length in frames, since the trim knobs count frames even while the fields
  // show milliseconds. 100 is the duration in percent.
  const double expected[] = {0, 48000, 0, 0, 0, 100, 0, 0, 0};
  for (int i = 0; i < numericFieldCount; ++i) {
    EXPECT_TRUE(knob(i).isEnabled()) << i;
    EXPECT_DOUBLE_EQ(knob(i).getDoubleClickReturnValue(), expected[i]) << i;
  }
  EXPECT_EQ(view->audioFormatLabel.channelCount, 1);
  EXPECT_TRUE(view->audioFormatLabel.isVisible());
  EXPECT_EQ(view->audioFormatLabel.getText(), "48 kHz");
  load(48000, {}, 22050, 2);
  EXPECT_EQ(view->audioFormatLabel.getText(), "22.05 kHz");
  EXPECT_EQ(view->audioFormatLabel.getTooltip(), juce::String(juce::CharPointer_UTF8("22.05 kHz \xc2\xb7 Stereo")));
  EXPECT_EQ(view->audioFormatLabel.channelCount, 2);
}

TEST_F(EditViewTest, GainTextsParseClampOrFailWithTheGainMessage) {
  load(48000);
  struct Case {
    const char* text;
    std::optional<int> gain;
  };
  // Gain is stored in thousandths of a dB, so +5 gives 5000. One leading plus, surrounding blanks
  // and an exponent are accepted. Numbers outside the range are clamped, 30 to 24000 and -200 to
  // -96000, while text that is no number fails.
  const Case cases[] = {{"+5", 5000},  {"++5", std::nullopt}, {" 3 ", 3000},        {"1e1", 10000},
                        {"30", 24000}, {"-200", -96000},      {"abc", std::nullopt}};
  for (const auto& c : cases) {
    // Emptied per case, so the size and the last entry below belong to this text alone.
    owner.applies.clear();
    typeAndReturn(Gain, c.text);
    if (c.gain) {
      ASSERT_EQ(owner.applies.size(), 1u) << c.text;
      EXPECT_EQ(owner.applies.back().settings.gain, *c.gain) << c.text;
      EXPECT_EQ(owner.applies.back().origin, std::optional<int>(Gain)) << c.text;
      EXPECT_FALSE(view->statusLabel.isVisible()) << c.text;
    } else {
      EXPECT_TRUE(owner.applies.empty()) << c.text;
      EXPECT_EQ(view->statusLabel.getText(), "Enter a gain between -96 and +24 dB.") << c.text;
      EXPECT_TRUE(view->statusLabel.isVisible());
    }
    // Each case starts from 0 dB again.
    view->setSound(view->sound, {}, juce::CharPointer_UTF8("07 \xc2\xb7 Kick"));
  }
}

// 15000 per mille is 1500 percent, far outside the 50 to 200 that can be entered. Return on the
// unchanged text must not clamp it, or merely passing through the field would alter the sound. A
// changed entry is clamped: 300 becomes 2000.
TEST_F(EditViewTest, StoredTimeOutsideTheKnobRangeSurvivesAnUnchangedCommit) {
  domain::SampleEditSettings settings;
  settings.timePermille = 15000;
  load(48000, settings);
  EXPECT_EQ(field(Stretch).getText(), "1500");
  typeAndReturn(Stretch, "1500");
  EXPECT_TRUE(owner.applies.empty());
  EXPECT_EQ(view->workingSettings.timePermille, 15000);
  typeAndReturn(Stretch, "300");
  ASSERT_EQ(owner.applies.size(), 1u);
  EXPECT_EQ(owner.applies.back().settings.timePermille, 2000);
  // A Time change is previewed before it is applied.
  ASSERT_FALSE(owner.liveChanges.empty());
  EXPECT_EQ(owner.liveChanges.back().settings.timePermille, 2000);
}

TEST_F(EditViewTest, SemitonesAndCentsSplitThePitch) {
  load(48000);
  typeAndReturn(Pitch, "1");
  typeAndReturn(FinePitch, "-50");
  // The two fields add up: 1 semitone is 100 cents, minus 50 leaves 50.
  EXPECT_EQ(view->workingSettings.pitchCents, 50);
  // The fields keep the split as it was typed. Working it out again from 50 cents would show 0 and
  // 50.
  EXPECT_EQ(field(Pitch).getText(), "1");
  EXPECT_EQ(field(FinePitch).getText(), "-50");

  domain::SampleEditSettings settings;
  settings.pitchCents = -150;
  load(48000, settings);
  // A stored pitch is split towards zero, so both parts have the same sign: -150 gives -1 and -50,
  // not -2 and 50.
  EXPECT_EQ(field(Pitch).getText(), "-1");
  EXPECT_EQ(field(FinePitch).getText(), "-50");

  struct Case {
    const char* semitones;
    const char* cents;
    int pitch;
  };
  // The ends of the range: 24 semitones and 99 cents make 2499. An entry of 30 semitones is
  // clamped to 24 before the cents are added.
  for (const auto& c : {Case{"24", "99", 2499}, Case{"-24", "-99", -2499}, Case{"30", "0", 2400}}) {
    load(48000);
    typeAndReturn(Pitch, c.semitones);
    typeAndReturn(FinePitch, c.cents);
    EXPECT_EQ(view->workingSettings.pitchCents, c.pitch) << c.semitones << " " << c.cents;
  }
  typeAndReturn(FinePitch, "x");
  EXPECT_EQ(view->statusLabel.getText(), "Enter fine pitch between -99 and +99 cents.");
  // An empty field is refused like any other text without a number; it does not count as 0.
  typeAndReturn(Pitch, "");
  EXPECT_EQ(view->statusLabel.getText(), "Enter a pitch between -24 and +24 semitones.");
}

TEST_F(EditViewTest, TrimAndFadeValuesAreClampedToTheSound) {
  // Typed numbers are frames from here on, so the limits can be read off directly. The unit can be
  // set before there is a sound.
  ASSERT_TRUE(view->setTrimUnit(Frames));
  load(48000);
  typeAndReturn(TrimEnd, "90000");
  // 90000 is clamped to 48000, the source length. That equals the end an unset value stands for,
  // so the optional stays empty instead of storing a number.
  EXPECT_EQ(view->workingSettings.trimEnd, std::nullopt) << "the source length without a stored end stays unset";
  typeAndReturn(TrimEnd, "48000");
  EXPECT_EQ(view->workingSettings.trimEnd, std::nullopt);
  typeAndReturn(TrimEnd, "30000");
  EXPECT_EQ(view->workingSettings.trimEnd, std::optional<std::uint64_t>(30000));
  typeAndReturn(TrimEnd, "48000");
  EXPECT_EQ(view->workingSettings.trimEnd, std::optional<std::uint64_t>(48000)) << "a stored end stays stored";
  typeAndReturn(TrimStart, "60000");
  // The start stops one frame before the end, 48000 - 1, so that at least one frame remains.
  EXPECT_EQ(view->workingSettings.trimStart, 47999u);
  typeAndReturn(TrimStart, "1000");
  typeAndReturn(FadeIn, "999999");
  // With the start at 1000 the trimmed length is 47000, so the longest fade is 46999.
  EXPECT_EQ(view->workingSettings.fadeIn, 46999u) << "rendered length - 1";
  typeAndReturn(FadeOut, "1.5");
  EXPECT_EQ(view->statusLabel.getText(), "Enter a whole frame number.");

  // The smallest sound: the fade limit of length - 1 comes to 0, so both fades must end up at 0
  // and not wrap around below it.
  load(1);
  typeAndReturn(FadeIn, "10");
  typeAndReturn(FadeOut, "10");
  EXPECT_EQ(view->workingSettings.fadeIn, 0u);
  EXPECT_EQ(view->workingSettings.fadeOut, 0u);
}

// A field has two texts: a short one for display and an exact editText for typing. 72000 frames at
// 48 per millisecond are 1500 ms or 1.5 s, where both agree; one frame at 44100 is about 0.023 ms,
// which the short text rounds to 0.
TEST_F(EditViewTest, TrimFieldsShowTheUnitShortAndFocusedExact) {
  domain::SampleEditSettings settings;
  settings.trimStart = 72000;
  load(96000, settings);
  EXPECT_EQ(field(TrimStart).getText(), "1500");
  EXPECT_EQ(field(TrimStart).editText, "1500");
  ASSERT_TRUE(view->setTrimUnit(Seconds));
  EXPECT_EQ(field(TrimStart).getText(), "1.5");
  EXPECT_EQ(field(TrimStart).editText, "1.5");
  ASSERT_TRUE(view->setTrimUnit(Milliseconds));

  settings = {};
  settings.fadeIn = 1;
  load(44100, settings, 44100);
  EXPECT_EQ(field(FadeIn).getText(), "0");
  EXPECT_EQ(field(FadeIn).editText, "0.023");
  // Committing the untouched short text commits the exact value.
  typeAndReturn(FadeIn, field(FadeIn).getText());
  // Parsing the shown 0 would have set the fade to 0 frames. Untouched display text therefore has
  // to commit the exact value, which keeps the single frame.
  EXPECT_EQ(view->workingSettings.fadeIn, 1u);
  // Checked only if the display grants the focus; the rest of the test does without it.
  if (focus(FadeIn)) {
    EXPECT_EQ(field(FadeIn).getText(), "0.023");
  }
  typeAndReturn(FadeIn, "abc");
  EXPECT_EQ(view->statusLabel.getText(), "Enter a non-negative time in ms.");
}

TEST_F(EditViewTest, TheUnitSwitchKeepsUnappliedInput) {
  load(48000);
  field(TrimStart).setText("250", true);
  ASSERT_TRUE(view->setTrimUnit(Frames));
  // The typed 250 ms is converted, 250 * 48 = 12000, but not committed: the working trim start
  // stays 0 until Return is pressed.
  EXPECT_EQ(field(TrimStart).getText(), "12000");
  EXPECT_FALSE(field(TrimStart).hasDisplayText) << "still unapplied";
  EXPECT_TRUE(owner.applies.empty());
  EXPECT_EQ(view->workingSettings.trimStart, 0u);
  // Fields without typed input are simply shown again in the new unit.
  EXPECT_EQ(field(TrimEnd).getText(), "48000");
  typeAndReturn(TrimStart, field(TrimStart).getText());
  ASSERT_EQ(owner.applies.size(), 1u);
  EXPECT_EQ(owner.applies.back().settings.trimStart, 12000u);

  ASSERT_TRUE(view->setTrimUnit(Seconds));
  field(FadeIn).setText("0.", true);
  EXPECT_TRUE(view->setTrimUnit(Milliseconds)) << "a trailing point parses";
  // Neither text holds a number to convert, so switching would lose what the user has begun. The
  // switch is refused, and the unit buttons must go on showing the unit still in force.
  for (const char* refused : {"", "."}) {
    field(FadeIn).setText(refused, true);
    EXPECT_FALSE(view->setTrimUnit(Frames)) << refused;
    EXPECT_EQ(view->trimUnit, Milliseconds);
    EXPECT_EQ(view->statusLabel.getText(), "Complete the trim or fade value before changing its unit.");
    EXPECT_TRUE(view->unitButtons[Milliseconds].getToggleState());
    EXPECT_FALSE(view->unitButtons[Frames].getToggleState());
  }
  field(FadeIn).setText("1", true);
  EXPECT_TRUE(view->setTrimUnit(Frames));
  EXPECT_TRUE(view->statusLabel.getText().isEmpty());
  // 1 ms at 48000 frames per second; the switch that succeeds also clears the message left by the
  // refusals.
  EXPECT_EQ(field(FadeIn).getText(), "48");
}

TEST_F(EditViewTest, UnchangedCommitsApplyOnlyForSeveralPads) {
  load(48000);
  // Set by hand to stand for a live change that the pads are still playing.
  view->livePreviewPending = true;
  typeAndReturn(Gain, "0");
  EXPECT_TRUE(owner.applies.empty());
  EXPECT_EQ(owner.cancels, 1) << "one pad: the pending live change is cancelled";
  // The first commit used up the pending flag, so a second one has nothing to cancel.
  typeAndReturn(Gain, "0");
  EXPECT_EQ(owner.cancels, 1) << "nothing else";

  domain::SampleEditSettings normalized;
  normalized.gain = 2000;
  normalized.normalized = true;
  load(48000, normalized);
  view->setMultiSelection(true);
  view->normalizeToggle.setToggleState(true, juce::dontSendNotification);
  // The typed 2 equals the stored gain of 2000. With one pad that would apply nothing, but the
  // other selected pads may hold other values, so it has to go out.
  typeAndReturn(Gain, "2");
  ASSERT_EQ(owner.applies.size(), 1u) << "several pads: the value reaches every pad";
  EXPECT_FALSE(owner.applies.back().settings.normalized) << "the gain field clears Normalize";
  EXPECT_FALSE(view->normalizeToggle.getToggleState());
  // Left set, it would name the gain field as the source of later edits as well.
  EXPECT_EQ(view->commitOrigin, std::nullopt) << "the edit source lasts for the call only";

  view->setMultiSelection(false);
  load(48000, normalized);
  typeAndReturn(Gain, "3");
  ASSERT_EQ(owner.applies.size(), 2u);
  EXPECT_FALSE(owner.applies.back().settings.normalized) << "a new gain clears Normalize";
}

TEST_F(EditViewTest, EscapeDiscardsEvenWhileWaitingForAudio) {
  load(48000);
  view->setAudioReady(false);
  EXPECT_EQ(view->statusLabel.getText(), "Waiting for audio.");
  EXPECT_FALSE(field(Gain).isEnabled());
  // The field is disabled, so the text is set directly and Escape goes to the view itself.
  field(Gain).setText("7", true);
  EXPECT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
  EXPECT_EQ(field(Gain).getText(), "0");
  EXPECT_TRUE(owner.applies.empty());
  // Plain Escape alone is taken; with Shift the key is reported as unused and can travel on.
  EXPECT_FALSE(view->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));

  view->setAudioReady(true);
  EXPECT_TRUE(view->statusLabel.getText().isEmpty());
  // While editing is suspended the typed text belongs to whoever suspended it, so discarding is
  // refused and the 7 stays.
  view->editingSuspended = true;
  field(Gain).setText("7", true);
  EXPECT_FALSE(view->discardNumericInput());
  EXPECT_EQ(field(Gain).getText(), "7");
  view->editingSuspended = false;
  // During a drag the working settings are still changing, so discarding has to wait until the
  // gesture has ended.
  ASSERT_TRUE(view->beginKnobGesture(Gain));
  EXPECT_FALSE(view->discardNumericInput()) << "refused during a knob drag";
  view->endKnobGesture();
}

// Each value change in a gesture sends the whole settings as a live change; endKnobGesture then
// decides between one apply and a cancel. What it compares are the final settings with the applied
// ones, not the path between them.
TEST_F(EditViewTest, KnobGesturesPreviewThenApplyOrCancel) {
  load(48000);
  // A drag that ends where it began.
  ASSERT_TRUE(view->beginKnobGesture(Gain));
  knob(Gain).setValue(6.0, juce::sendNotificationSync);
  ASSERT_FALSE(owner.liveChanges.empty());
  EXPECT_EQ(owner.liveChanges.back().settings.gain, 6000);
  EXPECT_EQ(owner.liveChanges.back().origin, std::optional<int>(Gain));
  knob(Gain).setValue(0.0, juce::sendNotificationSync);
  EXPECT_FALSE(view->resetButton.isEnabled()) << "Reset edits waits for the gesture";
  // Changing and returning still counts as changed; the settings equal the
  // applied ones, so nothing is applied and the preview is dropped.
  view->endKnobGesture();
  EXPECT_TRUE(owner.applies.empty());
  EXPECT_EQ(owner.cancels, 1);
  EXPECT_TRUE(view->resetButton.isEnabled());

  // A drag without any value change.
  ASSERT_TRUE(view->beginKnobGesture(StartShift));
  view->endKnobGesture();
  EXPECT_TRUE(owner.applies.empty());
  EXPECT_EQ(view->workingSettings, view->appliedSettings);

  // A wheel or key change arrives without a drag start: one whole gesture.
  knob(StartShift).setValue(100.0, juce::sendNotificationSync);
  ASSERT_EQ(owner.applies.size(), 1u);
  EXPECT_EQ(owner.applies.back().settings.effects.shiftMilliseconds, 100u);
  EXPECT_EQ(owner.applies.back().origin, std::optional<int>(StartShift));
  // A gesture left open would keep Reset edits and the unit buttons disabled.
  EXPECT_FALSE(view->knobGesture.active);
}

TEST_F(EditViewTest, ADoubleClickResetAppliesOnlyAChange) {
  domain::SampleEditSettings settings;
  settings.timePermille = 1500;
  load(48000, settings);
  auto& time = knob(Stretch);
  const auto centre = time.getLocalBounds().getCentre().toFloat();
  // Builds the double click by hand, with a click count of 2, and gives it straight to the knob,
  // so the test depends on neither pointer position nor click timing.
  const auto click = [&] {
    const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), centre, {}, 1.0f, 0, 0, 0, 0, &time,
                                 &time, juce::Time::getCurrentTime(), centre, juce::Time::getCurrentTime(), 2, false);
    time.mouseDoubleClick(event);
  };
  click();
  pumpMessages(50);
  ASSERT_EQ(owner.applies.size(), 1u);
  // 1500 per mille goes back to 1000, which is 100 percent. It arrives as a single apply, so the
  // jump counts as one whole gesture.
  EXPECT_EQ(owner.applies.back().settings.timePermille, 1000);
  EXPECT_EQ(owner.applies.back().origin, std::optional<int>(Stretch));
  click();
  pumpMessages(50);
  EXPECT_EQ(owner.applies.size(), 1u) << "already at its reset value";
}

TEST_F(EditViewTest, StatusMessagesNameTheFieldAndGoAtTheNextCommit) {
  load(48000);
  struct Case {
    int index;
    const char* message;
  };
  // A lone minus sign parses in none of these fields, so one text brings out each message. The
  // trim message names the unit in force, here ms and further down s.
  const Case cases[] = {{Gain, "Enter a gain between -96 and +24 dB."},
                        {Stretch, "Enter a duration between 50 and 200 percent."},
                        {Pitch, "Enter a pitch between -24 and +24 semitones."},
                        {FinePitch, "Enter fine pitch between -99 and +99 cents."},
                        {StartShift, "Enter a start shift between 0 and 2000 milliseconds."},
                        {TrimStart, "Enter a non-negative time in ms."}};
  for (const auto& c : cases) {
    typeAndReturn(c.index, "-");
    EXPECT_EQ(view->statusLabel.getText(), c.message) << c.index;
    EXPECT_EQ(view->statusLabel.getTooltip(), c.message);
    EXPECT_TRUE(view->statusLabel.isVisible());
    // The refused text is replaced, so the field does not go on showing a value that was not
    // taken.
    EXPECT_NE(field(c.index).getText(), "-") << "the field shows the working value again";
  }
  // A commit that succeeds clears the message of the one before, whichever field that came from.
  typeAndReturn(Gain, "1");
  EXPECT_FALSE(view->statusLabel.isVisible());
  ASSERT_TRUE(view->setTrimUnit(Seconds));
  typeAndReturn(TrimEnd, "x");
  EXPECT_EQ(view->statusLabel.getText(), "Enter a non-negative time in s.");
}

TEST_F(EditViewTest, TheEngineChoiceNeedsAChangeAndTheSameSound) {
  load(48000);
  // Takes the menu's result and the generation at which the menu was opened. 1 is the engine in
  // use, and 0 is what a JUCE menu returns when it is dismissed, so both leave the settings alone.
  view->chooseEngine(1, view->soundGeneration);
  EXPECT_TRUE(owner.applies.empty()) << "Orlith is already ticked";
  view->chooseEngine(0, view->soundGeneration);
  EXPECT_TRUE(owner.applies.empty()) << "dismissed";
  const auto opened = view->soundGeneration;
  load(48000);
  // Loading raised the generation after the menu had opened, so the choice was meant for the
  // earlier sound and is ignored.
  view->chooseEngine(2, opened);
  EXPECT_TRUE(owner.applies.empty()) << "answered after the sound changed";
  view->chooseEngine(2, view->soundGeneration);
  ASSERT_EQ(owner.applies.size(), 1u);
  EXPECT_EQ(owner.applies.back().settings.engine, domain::StretchEngine::Signalsmith);
  EXPECT_EQ(view->parameterLabels[FinePitch].getTooltip(),
            "Pitch and time engine: Signalsmith. Click Pitch to choose.");
}

TEST_F(EditViewTest, TheEngineMenuIsDroppedWithTheView) {
  load(48000);
  view->toFront(false);
  // The menu is opened from this label, so the test first gives it time to appear on screen.
  pumpMessagesUntil([&] { return view->parameterLabels[FinePitch].isShowing(); }, 3000);
  view->showEngineMenu();
  const bool opened =
      pumpMessagesUntil([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 3000);
  EXPECT_TRUE(opened) << "the menu is open";
  // The view goes while its menu is still open. The menu's answer arrives later, when the menus
  // are dismissed and messages pumped, and must find that there is no view left to change.
  view.reset();
  juce::PopupMenu::dismissAllActiveMenus();
  pumpMessages(100);
  // There is no value to compare: getting here without a crash is the result.
  SUCCEED();
}

TEST_F(EditViewTest, ResetEditsKeepsTheGainAndSetsEngineOne) {
  domain::SampleEditSettings settings;
  settings.gain = 6000;
  settings.trimStart = 100;
  settings.trimEnd = 40000;
  settings.fadeIn = 50;
  settings.pitchCents = 300;
  settings.timePermille = 1200;
  settings.reverse = true;
  settings.engine = domain::StretchEngine::Signalsmith;
  settings.effects.shiftMilliseconds = 20;
  settings.equalizer.outputGain = 3000;
  load(48000, settings);
  view->resetButton.triggerClick();
  pumpMessages(50);
  ASSERT_EQ(owner.applies.size(), 1u);
  // Default settings plus the gain. Comparing the whole struct covers trim, fade, pitch, time,
  // reverse, engine, start shift and equalizer at once, and any member added later with its
  // default.
  domain::SampleEditSettings expected;
  expected.gain = 6000;
  EXPECT_EQ(owner.applies.back().settings, expected);
  EXPECT_EQ(owner.applies.back().origin, std::optional<int>(resetEditsOrigin));
  EXPECT_EQ(view->commitOrigin, std::nullopt);
}

TEST_F(EditViewTest, NormalizeAsksWhenOffAndAppliesZeroGainWhenOn) {
  load(48000);
  // Turning Normalize on asks the owner, since the view does not work out the gain itself. The
  // click has already flipped the toggle, so the view has to set it back until the result comes
  // in.
  view->normalizeToggle.triggerClick();
  pumpMessages(50);
  ASSERT_EQ(owner.normalizes.size(), 1u);
  EXPECT_FALSE(view->normalizeToggle.getToggleState()) << "off until the workspace reports the result";
  EXPECT_TRUE(owner.applies.empty());

  domain::SampleEditSettings normalized;
  normalized.gain = 4500;
  normalized.normalized = true;
  load(48000, normalized);
  EXPECT_TRUE(view->normalizeToggle.getToggleState());
  // Turning it off needs no answer: the view applies a gain of 0 at once and names the gain field
  // as the source.
  view->normalizeToggle.triggerClick();
  pumpMessages(50);
  ASSERT_EQ(owner.applies.size(), 1u);
  EXPECT_EQ(owner.applies.back().settings.gain, 0);
  EXPECT_FALSE(owner.applies.back().settings.normalized);
  EXPECT_EQ(owner.applies.back().origin, std::optional<int>(Gain));
  EXPECT_FALSE(view->normalizeToggle.getToggleState());
}

TEST_F(EditViewTest, ReverseIsRefusedByAnUnparsableField) {
  load(48000);
  if (!focus(Gain))
    GTEST_SKIP() << "the X server gave no keyboard focus";
  // A click as the button makes it, at once: pumping messages here would let
  // the bare X server move the focus away.
  const auto click = [&] {
    // The toggle flips before its handler runs, because the handler reads the new state and has to
    // put it back when it refuses.
    view->reverseToggle.setToggleState(!view->reverseToggle.getToggleState(), juce::dontSendNotification);
    view->reverseToggle.onClick();
  };
  field(Gain).setText("++1", true);
  click();
  EXPECT_FALSE(view->reverseToggle.getToggleState());
  EXPECT_TRUE(owner.applies.empty());
  EXPECT_EQ(view->statusLabel.getText(), "Enter a gain between -96 and +24 dB.");

  ASSERT_TRUE(field(Gain).hasKeyboardFocus(false));
  field(Gain).setText("2", true);
  click();
  // One apply carries both changes. Committing the gain first and the reverse after it would make
  // two.
  ASSERT_EQ(owner.applies.size(), 1u);
  EXPECT_TRUE(owner.applies.back().settings.reverse);
  EXPECT_EQ(owner.applies.back().settings.gain, 2000) << "the focused entry goes with it";
}

TEST_F(EditViewTest, TabsFollowThePageShown) {
  load(48000);
  view->parameterFields[4].setText("loud", false);
  view->parameterFields[4].grabKeyboardFocus();
  pumpMessagesUntil([&] { return view->parameterFields[4].hasKeyboardFocus(false); }, 2000);
  // Without the focus the text is not parsed on a page switch and nothing would refuse it, so
  // these checks run only when the field really has it.
  if (view->parameterFields[4].hasKeyboardFocus(false)) {
    view->equalizerTab.triggerClick();
    pumpMessages(50);
    EXPECT_TRUE(view->editTab.getToggleState());
    EXPECT_FALSE(view->equalizerTab.getToggleState()) << "a refused switch leaves the tabs as they were";
  }
  // Makes the field valid again, so the switch below is not held up by the text above.
  view->parameterFields[4].setText("0", false);
  view->equalizerTab.triggerClick();
  pumpMessages(50);
  EXPECT_FALSE(view->editTab.getToggleState());
  EXPECT_TRUE(view->equalizerTab.getToggleState());
  view->editTab.triggerClick();
  pumpMessages(50);
  EXPECT_TRUE(view->editTab.getToggleState());
  EXPECT_FALSE(view->equalizerTab.getToggleState());
}

TEST_F(EditViewTest, ViewButtonsOnlyNavigateTheEditPage) {
  domain::SampleEditSettings settings;
  settings.trimStart = 1000;
  settings.trimEnd = 5000;
  load(48000, settings);
  view->viewButtons[1].triggerClick();
  pumpMessages(50);
  // This button shows the trimmed part, frames 1000 to 5000.
  EXPECT_EQ(view->viewStart, 1000u);
  EXPECT_EQ(view->viewEnd, 5000u);
  EXPECT_TRUE(view->viewButtons[1].getToggleState());
  EXPECT_FALSE(view->viewButtons[0].getToggleState());
  // Sets the flag alone and makes no panel; that is enough for the view to take itself to be off
  // the edit page.
  view->effectsShown = true;
  view->viewButtons[0].triggerClick();
  pumpMessages(50);
  // The click reaches the view but must not move a waveform view that is not on show. The button's
  // own toggle is set back as well.
  EXPECT_EQ(view->viewStart, 1000u);
  EXPECT_FALSE(view->viewButtons[0].getToggleState()) << "still refreshed";
  EXPECT_FALSE(view->viewButtons[0].isEnabled());
}

TEST_F(EditViewTest, TypingTwoHundredFiftyMillisecondsAppliesTwelveThousandFrames) {
  load(48000);
  if (!focus(TrimStart))
    GTEST_SKIP() << "the X server gave no keyboard focus";
  auto& start = field(TrimStart);
  // Selecting everything first lets the inserted text replace the old value, as typing over it
  // would.
  start.selectAll();
  start.insertTextAtCaret("250");
  EXPECT_TRUE(view->hasPendingNumericEntry());
  start.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
  ASSERT_EQ(owner.applies.size(), 1u);
  // 250 ms at 48 frames per millisecond.
  EXPECT_EQ(owner.applies.back().settings.trimStart, 12000u);
  EXPECT_EQ(owner.applies.back().origin, std::optional<int>(TrimStart));
  EXPECT_FALSE(view->hasPendingNumericEntry());
}

TEST_F(EditViewTest, LeavingAFieldCommitsItUnlessEditingIsSuspended) {
  load(48000);
  if (!focus(Gain))
    GTEST_SKIP() << "the X server gave no keyboard focus";
  field(Gain).setText("4", true);
  // The focus goes away in both halves; the flag alone decides whether leaving the field commits
  // it.
  view->editingSuspended = true;
  view->resetButton.grabKeyboardFocus();
  pumpMessagesUntil([&] { return !field(Gain).hasKeyboardFocus(false); }, 2000);
  EXPECT_TRUE(owner.applies.empty()) << "the typed text stays pending";
  view->editingSuspended = false;
  ASSERT_TRUE(focus(Gain));
  field(Gain).setText("4", true);
  view->resetButton.grabKeyboardFocus();
  // The commit follows from the focus change, which arrives with the messages, so the test waits
  // for the apply itself.
  pumpMessagesUntil([&] { return !owner.applies.empty(); }, 2000);
  ASSERT_EQ(owner.applies.size(), 1u);
  EXPECT_EQ(owner.applies.back().settings.gain, 4000);
}

// The scope puts back the origin it found, here 3, instead of clearing it, so scopes can be
// nested.
TEST_F(EditViewTest, ScopedCommitOriginRestoresOnlyALiveView) {
  view->commitOrigin = 3;
  {
    ScopedCommitOrigin origin(*view, 25);
    EXPECT_EQ(view->commitOrigin, std::optional<int>(25));
  }
  EXPECT_EQ(view->commitOrigin, std::optional<int>(3));
  auto other = std::make_unique<EditView>();
  // Held by pointer so that the scope can end after its view. Its destructor has to notice that
  // the view has gone before it restores anything.
  auto scope = std::make_unique<ScopedCommitOrigin>(*other, 4);
  other.reset();
  scope.reset(); // must not touch the deleted view
}

} // namespace
} // namespace sorvane::test

namespace sorvane::test {
namespace {

TEST_F(EditViewTest, ClicksReachTheOwnerOnlyWithASound) {
  view->identityButton.triggerClick();
  view->originalButton.triggerClick();
  // A click that should do nothing offers no condition to wait for, so the test pumps for a fixed
  // time; the clicks that should arrive wait for their counter.
  pumpMessages(50);
  EXPECT_EQ(owner.identityClicks, 0);
  EXPECT_EQ(owner.playOriginal, 0);
  view->tempoButton.triggerClick();
  pumpMessagesUntil([&] { return owner.tempoClicks == 1; }, 2000);
  EXPECT_EQ(owner.tempoClicks, 1) << "the tempo settings open without a sound too";

  load(48000);
  view->identityButton.triggerClick();
  pumpMessagesUntil([&] { return owner.identityClicks == 1; }, 2000);
  EXPECT_EQ(owner.identityClicks, 1);
  view->setIdentityEditable(false);
  EXPECT_FALSE(view->identityButton.isEnabled());

  view->shownPlayback = domain::PadPlaybackSettings();
  view->startEditedAudition();
  ASSERT_TRUE(view->editedAuditionRunning);
  view->originalButton.triggerClick();
  pumpMessagesUntil([&] { return owner.playOriginal == 1; }, 2000);
  EXPECT_EQ(owner.playOriginal, 1);
  // Both auditions would otherwise sound together.
  EXPECT_EQ(owner.stopEdited, 1) << "the edited audition stops first";
  EXPECT_FALSE(view->editedAuditionRunning);
}

TEST_F(EditViewTest, TheUnitCannotChangeDuringAnInteraction) {
  load(48000);
  ASSERT_TRUE(view->beginKnobGesture(Gain));
  // A unit change rewrites the fields' texts, so it is refused while a drag is changing the values
  // behind them.
  EXPECT_FALSE(view->setTrimUnit(Frames));
  EXPECT_EQ(view->trimUnit, Milliseconds);
  EXPECT_FALSE(view->unitButtons[Frames].isEnabled());
  view->endKnobGesture();
  EXPECT_TRUE(view->unitButtons[Frames].isEnabled());
  EXPECT_TRUE(view->setTrimUnit(Frames));
  // The title is the accessible name, so a screen reader announces the unit along with the field.
  EXPECT_EQ(field(TrimStart).getTitle(), "Trim start | source frame");
  EXPECT_TRUE(view->setTrimUnit(Seconds));
  EXPECT_EQ(field(TrimStart).getTitle(), "Trim start | s");
  EXPECT_EQ(field(FadeOut).getTooltip(), "Fade duration after Time in s. Values align to the nearest sample frame. "
                                         "Press Return or leave the field to apply. Escape discards your input.");
}

} // namespace
} // namespace sorvane::test
