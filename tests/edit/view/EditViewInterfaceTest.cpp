/*
 * Calls the edit view the way its host does and checks the state it is left in: a new or refreshed
 * sound, a rendered preview, audio availability, page switches, playheads, play modes and tempo.
 * The fixture supplies the view, the load, field, knob and focus helpers, and an owner that
 * records applies, live changes, cancels and audition calls. Assertions read the view's own
 * members next to the owner's records, so a change inside the view can fail a test even when the
 * owner sees nothing different. The effects page tests share the set-up and reach a panel that
 * stays null until showEffects makes it.
 */
#include "edit/view/SampleEffectsPanel.h"
#include "tests/edit/view/EditViewFixture.h"

#include "kit/PadPlaybackSettingsFactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace sorvane::test {
namespace {

using prototype::EditView;
using prototype::SampleEffectsPanel;
using namespace prototype; // the numeric field indices

// A hand-made preview: 100 equal peak pairs and one second of audio, 48000 frames at 48000 per
// second. Nothing but the settings varies, so they alone decide whether the view keeps it. Callers
// hold on to the shared pointer and compare by identity.
std::shared_ptr<const EditView::RenderedPreview> previewFor(const domain::SampleEditSettings& settings) {
  auto preview = std::make_shared<EditView::RenderedPreview>();
  preview->peaks.assign(100, {-0.5, 0.5});
  preview->frames = 48000;
  preview->sampleRate = 48000;
  preview->settings = settings;
  return preview;
}

// The mode is the one value that varies, so going from one call to another is a pure mode change.
// Mode 0 serves as the one-shot and mode 1 as hold in the tests below.
domain::PadPlaybackSettings playMode(std::uint8_t mode) {
  return domain::makePadPlaybackSettings(16, 0, mode, 5, 0, 0, 0, 100);
}

class EditViewInterfaceTest : public EditViewTest {
protected:
  void SetUp() override {
    // The base set-up comes first: the view has to be there before it can be given a size. The
    // size matters to tests that read a laid-out child, such as the loading label's bounds.
    EditViewTest::SetUp();
    view->setBounds(0, 0, 1060, 560);
  }
  // A refresh of the same pad with the applied settings.
  void refreshSamePad() { view->setSound(view->sound, view->appliedSettings, "07 Kick", nullptr, false, true); }
};

// A trim end of 48001 lies one frame beyond a source of 48000. Sound, title and applied settings
// must all still be the old ones after the throw, so setSound has to check the settings before it
// stores any argument.
TEST_F(EditViewInterfaceTest, SettingsThatDoNotFitTheSoundThrowBeforeAnythingChanges) {
  load(48000);
  const auto shown = view->sound;
  domain::SampleEditSettings beyond;
  beyond.trimEnd = 48001;
  try {
    view->setSound(makeSound(48000), beyond, "02 Snare");
    // FAIL returns from the test body, so the checks after the try block run only when the
    // exception came.
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Sample edit trim range is outside the verified source");
  }
  EXPECT_EQ(view->sound, shown);
  // The middle dot is written as raw UTF-8 bytes, hence CharPointer_UTF8: a juce::String made
  // straight from a char pointer expects plain ASCII.
  EXPECT_EQ(view->titleLabel.getText(), juce::String(juce::CharPointer_UTF8("07 \xc2\xb7 Kick")));
  EXPECT_EQ(view->appliedSettings, domain::SampleEditSettings{});
}

// Both setSound calls pass the same sound, settings and title. The fifth argument alone differs
// and tells a pad change from a refresh, so the view cannot work it out by comparing the sound.
TEST_F(EditViewInterfaceTest, ARefreshOfTheSamePadKeepsPendingChangesAndAPadChangeDiscardsThem) {
  load(48000);
  // A knob change under way and a typed, unapplied gain.
  ASSERT_TRUE(view->beginKnobGesture(FadeIn));
  // The synchronous notification runs the knob's handlers inside this call, so the working
  // settings have changed by the next line. Trim and fade knobs count in frames: 2400 is stored as
  // it is.
  knob(FadeIn).setValue(2400, juce::sendNotificationSync);
  ASSERT_EQ(view->workingSettings.fadeIn, 2400u);
  // With false the editor announces no text change; the 5 just sits in the field as unapplied
  // input.
  field(Gain).setText("5", false);
  view->startEditedAudition();
  ASSERT_TRUE(view->editedAuditionRunning);

  refreshSamePad();
  EXPECT_EQ(view->workingSettings.fadeIn, 2400u);
  EXPECT_TRUE(view->knobGesture.active);
  EXPECT_EQ(field(Gain).getText(), "5");
  EXPECT_TRUE(view->editedAuditionRunning);

  const auto generation = view->soundGeneration;
  view->setSound(view->sound, view->appliedSettings, "07 Kick", nullptr, true, true);
  // The generation must grow although the sound object is the same one: chooseEngine turns down an
  // answer that carries an older generation.
  EXPECT_GT(view->soundGeneration, generation);
  EXPECT_EQ(view->workingSettings.fadeIn, 0u);
  EXPECT_FALSE(view->knobGesture.active);
  EXPECT_EQ(field(Gain).getText(), "0");
  EXPECT_FALSE(view->editedAuditionRunning);
  // Exactly one stop: the refresh left the audition running, and the pad change ended it.
  EXPECT_EQ(owner.stopEdited, 1);
}

// The null fourth argument of setSound brings no new preview. The old one then stays if the new
// settings differ from its own but leave its length alone, as gain and reverb do. A trim start of
// 100 changes which frames are rendered, so that preview goes, and so does one whose settings
// match exactly.
TEST_F(EditViewInterfaceTest, AnEmptyPreviewKeepsOnlyOneOfTheSameShape) {
  struct Case {
    const char* what;
    std::function<void(domain::SampleEditSettings&)> change;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"exactly its settings", [](auto&) {}, false},
      {"another gain", [](auto& s) { s.gain = -3000; }, true},
      {"other effects", [](auto& s) { s.effects.reverbPercent = 40; }, true},
      {"another trim", [](auto& s) { s.trimStart = 100; }, false},
  };
  for (const auto& c : cases) {
    // A fresh load per case puts the default settings back, so the changes of earlier cases do not
    // add up.
    load(48000);
    const auto preview = previewFor(view->appliedSettings);
    view->setRenderedPreview(preview);
    // Without this check the cases that expect a dropped preview would also pass if the view had
    // never taken it.
    ASSERT_EQ(view->renderedPreview, preview);
    auto next = view->appliedSettings;
    c.change(next);
    view->setSound(view->sound, next, "07 Kick", nullptr, false, true);
    EXPECT_EQ(view->renderedPreview == preview, c.kept) << c.what;
  }
  // A pad change drops it whatever its shape.
  load(48000);
  view->setRenderedPreview(previewFor(view->appliedSettings));
  auto gain = view->appliedSettings;
  // A gain change alone would have kept the preview, as in the table above, so the drop below is
  // down to the pad change.
  gain.gain = 1000;
  view->setSound(view->sound, gain, "08 Hat", nullptr, true, true);
  EXPECT_EQ(view->renderedPreview, nullptr);
}

// The rate is shown in kilohertz without trailing zeros: 48000 gives 48 and 22050 gives 22.05. The
// label's text holds the rate alone; the channels appear in the tooltip, the description and
// channelCount. A null sound empties the line and hides it.
TEST_F(EditViewInterfaceTest, TheFormatLineNamesTheRateAndChannels) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    const char* text;
    const char* tooltip;
    const char* description;
  };
  for (const auto& c : {Case{44100, 2, "44.1 kHz", "44.1 kHz \xc2\xb7 Stereo", "Two audio channels"},
                        Case{48000, 1, "48 kHz", "48 kHz \xc2\xb7 Mono", "One audio channel"},
                        Case{22050, 1, "22.05 kHz", "22.05 kHz \xc2\xb7 Mono", "One audio channel"}}) {
    load(4800, {}, c.rate, c.channels);
    EXPECT_EQ(view->audioFormatLabel.getText(), c.text);
    EXPECT_EQ(view->audioFormatLabel.getTooltip(), juce::String(juce::CharPointer_UTF8(c.tooltip)));
    EXPECT_EQ(view->audioFormatLabel.getDescription(), c.description);
    EXPECT_EQ(view->audioFormatLabel.channelCount, c.channels);
    EXPECT_TRUE(view->audioFormatLabel.isVisible());
  }
  view->setSound(nullptr, {}, "03 Empty pad");
  EXPECT_EQ(view->audioFormatLabel.getText(), "");
  EXPECT_EQ(view->audioFormatLabel.getTooltip(), "");
  EXPECT_FALSE(view->audioFormatLabel.isVisible());
}

TEST_F(EditViewInterfaceTest, ANewSoundCentresItsTrimInAViewTwiceItsLength) {
  struct Case {
    std::uint64_t start, end, viewStart, viewEnd;
  };
  // Trim 100 to 300 is 200 long, so the view is 400 long around frame 200: 0 to 400. Trim 600 to
  // 900 would give 450 to 1050, which is shifted back by 50 to end at the sound's 1000 frames.
  // Twice 800 exceeds the sound, so the whole of it is shown.
  for (const auto& c : {Case{100, 300, 0, 400}, Case{600, 900, 400, 1000}, Case{0, 800, 0, 1000}}) {
    domain::SampleEditSettings settings;
    settings.trimStart = c.start;
    settings.trimEnd = c.end;
    load(1000, settings);
    EXPECT_EQ(view->viewStart, c.viewStart) << c.start << " to " << c.end;
    EXPECT_EQ(view->viewEnd, c.viewEnd) << c.start << " to " << c.end;
  }
  // The same sound on a showing page keeps the user's view when its trim
  // changes; hidden, the view follows the trim.
  view->setSourceView(200, 300);
  auto moved = view->appliedSettings;
  moved.trimStart = 100;
  moved.trimEnd = 300;
  view->setSound(view->sound, moved, "07 Kick", nullptr, false, true);
  // Following the trim would have given 0 to 400, so 200 to 300 shows that the user's view was
  // kept.
  EXPECT_EQ(view->viewStart, 200u);
  EXPECT_EQ(view->viewEnd, 300u);
  // The arguments that follow have the same flags as before; the component's own visibility makes
  // the difference. The trim 600 to 900 then gives the same view as in the table above.
  view->setVisible(false);
  moved.trimStart = 600;
  moved.trimEnd = 900;
  view->setSound(view->sound, moved, "07 Kick", nullptr, false, true);
  EXPECT_EQ(view->viewStart, 400u);
  EXPECT_EQ(view->viewEnd, 1000u);
}

TEST_F(EditViewInterfaceTest, TitlesAndTheLoadingName) {
  // Before a sound is loaded a title is ignored and the prompt stays. With a sound, an empty title
  // falls back to a general name instead of leaving the label blank.
  view->setSoundTitle("07 Kick");
  EXPECT_EQ(view->titleLabel.getText(), "Select a sound");
  load(4800);
  view->setSoundTitle({});
  EXPECT_EQ(view->titleLabel.getText(), "Selected sound");
  EXPECT_EQ(view->titleLabel.getTooltip(), "Selected sound");
  view->setSoundTitle("12 Snare");
  EXPECT_EQ(view->titleLabel.getText(), "12 Snare");

  view->setLoadingName("Kick");
  EXPECT_EQ(view->loadingLabel.getText(), "Loading Kick...");
  EXPECT_TRUE(view->loadingLabel.isVisible());
  EXPECT_FALSE(view->loadingLabel.getBounds().isEmpty());
  // The same name again lays nothing out.
  view->loadingLabel.setBounds(1, 2, 3, 4);
  view->setLoadingName("Kick");
  // The odd rectangle is a marker: a new layout would have overwritten it.
  EXPECT_EQ(view->loadingLabel.getBounds(), juce::Rectangle<int>(1, 2, 3, 4));
  view->setLoadingName({});
  EXPECT_FALSE(view->loadingLabel.isVisible());
  EXPECT_EQ(view->loadingLabel.getText(), "");
}

// What counts is the parsed value against the applied one, not the text. At 48 frames per
// millisecond the trim start of 4800 shows as 100, so typing 100 is not pending while 99 is. A
// gain of 2000 is 2 dB. Text that cannot be parsed counts as pending.
TEST_F(EditViewInterfaceTest, PendingEntryIsTypedTextThatIsNotApplied) {
  EXPECT_FALSE(view->hasPendingNumericEntry());
  domain::SampleEditSettings settings;
  settings.gain = 2000;
  settings.trimStart = 4800;
  load(48000, settings);
  EXPECT_FALSE(view->hasPendingNumericEntry()) << "every field shows the applied values";
  struct Case {
    int index;
    const char* text;
    bool pending;
  };
  for (const auto& c : {Case{Gain, "abc", true}, Case{Gain, "3", true}, Case{Gain, "2", false},
                        Case{TrimStart, "100", false}, Case{TrimStart, "99", true}, Case{StartShift, "5", true}}) {
    // Puts the shown values back, so text typed in one case cannot count in the next.
    view->refreshFields(false, 0);
    field(c.index).setText(c.text, false);
    EXPECT_EQ(view->hasPendingNumericEntry(), c.pending) << c.index << " " << c.text;
    EXPECT_FALSE(view->statusLabel.isVisible()) << "the question shows no message";
  }
}

TEST_F(EditViewInterfaceTest, TheCurrentEditParsesTheFocusedFieldAndClearsNormalizedOnAGainChange) {
  domain::SampleEditSettings settings;
  settings.gain = 3000;
  settings.normalized = true;
  load(48000, settings);
  // The focus is a precondition here, since currentEditSettings parses the text of the focused
  // field.
  ASSERT_TRUE(focus(Gain));
  field(Gain).setText("1", false);
  auto current = view->currentEditSettings();
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->gain, 1000);
  // The normalized mark holds only while the gain is the one stored with it. Typing 1 against a
  // stored 3000 clears it in the returned copy, and typing 3 brings it back because nothing has
  // been applied in between.
  EXPECT_FALSE(current->normalized);
  field(Gain).setText("3", false);
  EXPECT_TRUE(view->currentEditSettings()->normalized);
  field(Gain).setText("loud", false);
  // Unlike hasPendingNumericEntry, this call reports its failure: an empty result comes with the
  // field's message.
  EXPECT_FALSE(view->currentEditSettings().has_value());
  EXPECT_EQ(view->statusLabel.getText(), "Enter a gain between -96 and +24 dB.");

  // The action gets the typed edit, and editing stays suspended until the
  // caller resumes; the field has the focus again after.
  field(Gain).setText("-2", false);
  std::vector<domain::SampleEditSettings> handed;
  view->applyFocusedEntry([&](domain::SampleEditSettings s) { handed.push_back(s); });
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].gain, -2000);
  EXPECT_TRUE(view->editingSuspended);
  // A second suspension is refused, so whoever suspended first is also the one to resume.
  EXPECT_FALSE(view->suspendEditing()) << "no nesting";
  view->applyFocusedEntry([&](domain::SampleEditSettings s) { handed.push_back(s); });
  EXPECT_EQ(handed.size(), 1u) << "nothing while suspended";
  view->resumeEditing(true, nullptr);
  EXPECT_FALSE(view->editingSuspended);
  EXPECT_TRUE(field(Gain).hasKeyboardFocus(false));
  EXPECT_EQ(field(Gain).getText(), "-2") << "still typed, not applied";
  // The edit went to the action as its argument, not through the owner's apply callback, and
  // resuming does not commit the field either.
  EXPECT_TRUE(owner.applies.empty());

  view->setSoundAvailable(false, false);
  EXPECT_FALSE(view->currentEditSettings().has_value()) << "no edit while waiting for audio";
}

TEST_F(EditViewInterfaceTest, AvailabilityKeepsTypedTextOrAbortsAnInteraction) {
  load(48000);
  ASSERT_TRUE(focus(FadeOut));
  field(FadeOut).setText("20", false);
  // Losing the audio disables the field and so takes its focus. Leaving a field normally commits
  // its text, so that commit has to be held back here or a half-typed value would be applied.
  view->setSoundAvailable(false, true);
  EXPECT_EQ(field(FadeOut).getText(), "20");
  EXPECT_TRUE(owner.applies.empty()) << "losing the focus meanwhile commits nothing";
  EXPECT_EQ(view->statusLabel.getText(), "Waiting for audio.");
  view->setSoundAvailable(true, true);
  EXPECT_EQ(field(FadeOut).getText(), "20");
  EXPECT_TRUE(field(FadeOut).hasKeyboardFocus(false));

  // Unavailable during a knob gesture: the gesture and its change go.
  view->refreshFields(false, 0);
  ASSERT_TRUE(view->beginKnobGesture(Gain));
  knob(Gain).setValue(6.0, juce::sendNotificationSync);
  ASSERT_EQ(view->workingSettings.gain, 6000);
  // Typed text survives this call, a drag does not: the working gain drops from 6000 to the
  // applied 0 and no edit reaches the owner.
  view->setSoundAvailable(false, true);
  EXPECT_FALSE(view->knobGesture.active);
  EXPECT_EQ(view->workingSettings.gain, 0);
  EXPECT_TRUE(owner.applies.empty());
}

TEST_F(EditViewInterfaceTest, HidingThePageEndsInteractionsAndShowingItGivesTheFocusBack) {
  load(48000);
  ASSERT_TRUE(focus(StartShift));
  field(StartShift).setText("40", false);
  view->startEditedAudition();
  view->setPageActive(false, false);
  EXPECT_FALSE(view->isVisible());
  EXPECT_TRUE(view->pageInactive);
  EXPECT_FALSE(view->editedAuditionRunning);
  // The index of the focused field is remembered on hiding; showing the page again uses it to give
  // the focus back.
  EXPECT_EQ(view->inactiveFocus, std::optional<std::size_t>(StartShift));
  view->setPageActive(true, true);
  EXPECT_TRUE(view->isVisible());
  EXPECT_FALSE(view->pageInactive);
  // Keyboard focus arrives through the message loop, so the test pumps until it is there, for two
  // seconds at most.
  pumpMessagesUntil([&] { return field(StartShift).hasKeyboardFocus(false); }, 2000);
  EXPECT_TRUE(field(StartShift).hasKeyboardFocus(false));

  // A knob gesture does not survive the switch.
  view->refreshFields(false, 0);
  ASSERT_TRUE(view->beginKnobGesture(Stretch));
  knob(Stretch).setValue(150.0, juce::sendNotificationSync);
  view->setPageActive(false, false);
  EXPECT_FALSE(view->knobGesture.active);
  EXPECT_EQ(view->workingSettings.timePermille, 1000);
  // A lower bound, so that further cancels from the first hide do not fail the test.
  EXPECT_GE(owner.cancels, 1) << "the live change is cancelled";
}

TEST_F(EditViewInterfaceTest, PlayheadsAreClampedEmptiedAndRepaintedOnlyWhenMoved) {
  view->setPlayhead(0.5, 0.5);
  EXPECT_FALSE(view->editedPlaying) << "nothing plays without a sound";
  load(48000);
  view->setPlayhead(std::nan(""), 2.0);
  EXPECT_FALSE(view->editedPlaying);
  ASSERT_TRUE(view->sourcePlaying);
  EXPECT_EQ(view->sourcePosition, 1.0);
  EXPECT_TRUE(view->originalButton.getToggleState());
  EXPECT_FALSE(view->editedButton.getToggleState());
  // The same positions again return at once.
  view->originalButton.setToggleState(false, juce::dontSendNotification);
  view->setPlayhead(std::nan(""), 2.0);
  // The toggle was switched off by hand just before; a full update would have switched it on
  // again.
  EXPECT_FALSE(view->originalButton.getToggleState());
  view->setPlayhead(-1.0, 0.3);
  EXPECT_TRUE(view->editedPlaying);
  EXPECT_EQ(view->editedPosition, 0.0f);
  EXPECT_TRUE(view->editedButton.getToggleState());
  EXPECT_FALSE(view->originalButton.getToggleState()) << "the edited sound plays too";
}

TEST_F(EditViewInterfaceTest, HoldModeKeepsTheEditedAuditionUntilTheNextClick) {
  load(48000);
  view->setPadPlaybackSettings(playMode(0));
  // In one-shot mode a single call both starts and releases the sound, which is why both counters
  // stand at 1.
  view->toggleEditedAudition();
  EXPECT_EQ(owner.playEdited, 1);
  EXPECT_EQ(owner.stopEdited, 1) << "a one-shot is released at once";
  EXPECT_FALSE(view->editedAuditionRunning);

  // startEditedAudition, unlike the toggle, leaves the audition running in one-shot mode too,
  // which gives the mode change something to stop.
  view->startEditedAudition();
  view->setPadPlaybackSettings(playMode(1));
  EXPECT_FALSE(view->editedAuditionRunning) << "a mode change stops it";
  EXPECT_EQ(owner.stopEdited, 2);
  EXPECT_TRUE(view->editedButton.getTooltip().startsWith("Hear the complete pad sound. Hold the mouse"));

  // In hold mode the clicks alternate: this one starts and leaves the stop count at 2, the next
  // one stops and raises it to 3.
  view->toggleEditedAudition();
  EXPECT_TRUE(view->editedAuditionRunning);
  EXPECT_EQ(owner.stopEdited, 2);
  view->toggleEditedAudition();
  EXPECT_FALSE(view->editedAuditionRunning);
  EXPECT_EQ(owner.stopEdited, 3);
  view->setPadPlaybackSettings(playMode(0));
  EXPECT_EQ(view->editedButton.getTooltip(),
            "Hear the complete pad sound, including sample edits, effects, envelope and balance.");
}

TEST_F(EditViewInterfaceTest, TheTempoButtonNamesTheSharedTempo) {
  // An empty name reads as "target" in the tooltip, and a whole tempo is shown without decimals.
  view->setSharedPlaybackTempo(120.0, {});
  EXPECT_EQ(view->tempoButton.getButtonText(), "120 BPM");
  EXPECT_EQ(view->tempoButton.getTooltip(), "Shared playback target tempo (120 BPM). Open BPM settings to change the "
                                            "target tempo or tempo following.");
  view->setSharedPlaybackTempo(97.5, "Loop");
  EXPECT_EQ(view->tempoButton.getButtonText(), "97.5 BPM");
  EXPECT_EQ(view->tempoButton.getTooltip(), "Shared playback Loop tempo (97.5 BPM). Open BPM settings to change the "
                                            "target tempo or tempo following.");
  EXPECT_FALSE(view->effectTempo.has_value()) << "the effects follow their own tempo";
}

TEST_F(EditViewInterfaceTest, AuditionsAreOfferedOnlyWhileTheWorkspaceIsIdle) {
  load(48000);
  view->setSourceActionsEnabled(false);
  EXPECT_FALSE(view->originalButton.isEnabled());
  EXPECT_FALSE(view->editedButton.isEnabled());
  // A refresh sets the buttons' enabled state again, so it has to take the workspace's flag into
  // account and not just the sound.
  view->refreshFields(false, 0);
  EXPECT_FALSE(view->editedButton.isEnabled()) << "a refresh keeps them off";
  view->setSourceActionsEnabled(true);
  EXPECT_TRUE(view->originalButton.isEnabled());
  EXPECT_TRUE(view->editedButton.isEnabled());
  view->setSound(nullptr, {}, "02 Empty pad");
  // Off and on again without a sound: switching the actions on must still check that there is
  // something to play.
  view->setSourceActionsEnabled(false);
  view->setSourceActionsEnabled(true);
  EXPECT_FALSE(view->editedButton.isEnabled()) << "never without a sound";
}

class EditViewEffectsPageTest : public EditViewInterfaceTest {
protected:
  // Valid once showEffects has made the panel; before that the pointer is null and must not be
  // dereferenced.
  SampleEffectsPanel& panel() { return *view->effectsPanel; }
};

TEST_F(EditViewEffectsPageTest, TheEffectsPageAppliesOneEditPerPanelCommit) {
  domain::SampleEditSettings settings;
  settings.effects.shiftMilliseconds = 120;
  load(48000, settings);
  ASSERT_EQ(view->effectsPanel, nullptr);
  // Set while there is no panel yet, so the view has to store the tempo and pass it on when it
  // makes one.
  view->setEffectTempo(90.0);
  ASSERT_TRUE(view->showEffects());
  ASSERT_NE(view->effectsPanel, nullptr);
  EXPECT_TRUE(view->panelViewport.isVisible());
  EXPECT_EQ(view->panelViewport.getViewedComponent(), view->effectsPanel.get());
  EXPECT_EQ(panel().tempo(), std::optional<double>(90.0));
  EXPECT_TRUE(panel().isEnabled());
  EXPECT_EQ(panel().getDescription(), juce::String(juce::CharPointer_UTF8("Effects for 07 \xc2\xb7 Kick")));
  EXPECT_FALSE(field(Gain).isVisible());

  // A drag previews on the pads and ends in one applied edit.
  auto& time = panel().knobs[SampleEffectsPanel::DelayTime];
  // The gesture callbacks are called directly in place of a mouse drag; the value change between
  // them is what sends the live change.
  time.onGestureStart();
  time.setValue(300, juce::sendNotificationSync);
  ASSERT_EQ(owner.liveChanges.size(), 1u);
  EXPECT_EQ(owner.liveChanges[0].settings.effects.delayMilliseconds, 300);
  EXPECT_FALSE(owner.liveChanges[0].origin.has_value()) << "one pad names no source";
  EXPECT_TRUE(view->livePreviewPending);
  time.onGestureEnd();
  ASSERT_EQ(owner.applies.size(), 1u);
  EXPECT_EQ(owner.applies[0].settings.effects.delayMilliseconds, 300);
  // The shift is stored among the effects but edited on the edit page, so the panel's commit must
  // carry it along unchanged.
  EXPECT_EQ(owner.applies[0].settings.effects.shiftMilliseconds, 120);
  EXPECT_EQ(view->appliedSettings.effects.delayMilliseconds, 300);

  // Reset effects with several pads names its source; the shift stays.
  view->setMultiSelection(true);
  EXPECT_TRUE(panel().multiSelection);
  panel().resetButton.triggerClick();
  // triggerClick posts its click, so nothing has happened until messages are pumped.
  pumpMessages(20);
  ASSERT_EQ(owner.applies.size(), 2u);
  EXPECT_EQ(owner.applies[1].origin, std::optional<int>(24));
  EXPECT_EQ(owner.applies[1].settings.effects.shiftMilliseconds, 120);
  EXPECT_EQ(owner.applies[1].settings.effects.delayMilliseconds, 250);

  // The tempo reaches the panel only when it differs.
  view->setEffectTempo(std::nullopt);
  EXPECT_FALSE(panel().tempo().has_value());
  ASSERT_TRUE(view->showEditPage());
  EXPECT_FALSE(view->panelViewport.isVisible());
  EXPECT_TRUE(field(Gain).isVisible());
}

TEST_F(EditViewEffectsPageTest, APageSwitchCommitsTypedInputOrIsRefused) {
  load(48000);
  ASSERT_TRUE(focus(Gain));
  field(Gain).setText("oops", false);
  // showEffects commits the focused field first. Text that does not parse leaves the page and its
  // tab as they were, while -4 is applied as one edit of -4000 before the page changes.
  EXPECT_FALSE(view->showEffects());
  EXPECT_FALSE(view->effectsShown);
  EXPECT_TRUE(view->editTab.getToggleState());
  field(Gain).setText("-4", false);
  ASSERT_TRUE(view->showEffects());
  ASSERT_EQ(owner.applies.size(), 1u);
  EXPECT_EQ(owner.applies[0].settings.gain, -4000);
  EXPECT_TRUE(view->effectsTab.getToggleState());
}

TEST_F(EditViewEffectsPageTest, ThePanelTakesTheViewportWidthAndItsHeightFromIt) {
  view->setMultiSelection(true);
  load(48000);
  ASSERT_TRUE(view->showEffects());
  EXPECT_TRUE(panel().multiSelection) << "made later, it still learns of the selection";
  // Read from the viewport rather than written as a number, because the look and feel may set it.
  const int scrollBar = view->panelViewport.getScrollBarThickness();
  struct Case {
    int panelWidth, height;
  };
  // The layout changes at a panel width of 680: one pixel less needs a height of 732 instead of
  // 442.
  for (const auto& c : {Case{679, 732}, Case{680, 442}}) {
    // The view's margins are 10 pixels on each side.
    view->setSize(c.panelWidth + scrollBar + 20, 700);
    EXPECT_EQ(panel().getWidth(), c.panelWidth);
    EXPECT_EQ(panel().getHeight(), c.height);
  }
  // Hiding the page hands the panel the working effects, forced.
  panel().settings.reverbPercent = 99;
  view->setPageActive(false, false);
  // The 99 was written straight into the panel, so the view's working effects still held 0 and
  // replaced it.
  EXPECT_EQ(panel().settings.reverbPercent, 0);
}

} // namespace
} // namespace sorvane::test
