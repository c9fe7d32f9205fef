/*
 * Drives the sample effects panel through its real controls and checks what it reports. A recorder
 * takes the panel's three callbacks: previews while a knob is dragged, one change when an edit is
 * committed, and an end signal when previews are dropped without a commit. The fixture imitates
 * gestures by calling the knobs' start and end hooks around value changes, and the tests also read
 * the panel's own members for ranges, dimming and layout. Later tests paint the panel and compare
 * pixels. Button clicks pass through the message loop, so messages must be pumped before their
 * results are read.
 */
#include "edit/view/SampleEffectsPanel.h"
#include "tests/edit/view/EditViewFixture.h"

#include "app/ui/AppearanceState.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

using prototype::SampleEffectsPanel;

// Records what leaves the panel, with the edit source it names meanwhile.
struct PanelRecorder {
  // The source has to be read inside the callback, because the panel clears it again once the edit
  // has been reported.
  struct Report {
    domain::SampleEffectSettings settings;
    std::optional<int> source;
  };
  std::vector<Report> changes, previews;
  int previewEnds = 0;

  // The callbacks keep plain pointers to both objects, so the recorder must outlive the panel; the
  // fixture declares it first for that reason among others.
  void bind(SampleEffectsPanel& panel) {
    auto* p = &panel;
    panel.onSettingsChanged = [this, p](domain::SampleEffectSettings s) { changes.push_back({s, p->editSource()}); };
    panel.onSettingsPreview = [this, p](domain::SampleEffectSettings s) { previews.push_back({s, p->editSource()}); };
    panel.onPreviewEnded = [this] { ++previewEnds; };
  }
};

class SampleEffectsPanelTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    // Installed before the panel is built, so that its controls find this look and feel from the
    // start.
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    panel = std::make_unique<SampleEffectsPanel>();
    recorder.bind(*panel);
  }
  void TearDown() override {
    // The panel goes first, while the look and feel it draws with is still installed. Passing
    // nullptr then brings back JUCE's own default before the member is destroyed.
    panel.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    GuiTest::TearDown();
  }

  ui::SampleParameterControl& knob(int index) { return panel->knobs[static_cast<std::size_t>(index)]; }

  // A drag of knob `index` through `values`, as the slider reports it.
  void drag(int index, std::initializer_list<double> values) {
    // Values set between the two hooks count as one gesture. Synchronous notification makes the
    // panel handle each value before the next is set, so none are merged.
    knob(index).onGestureStart();
    for (const double v : values)
      knob(index).setValue(v, juce::sendNotificationSync);
    knob(index).onGestureEnd();
  }

  // A double-click: a reset gesture to the knob's default.
  void doubleClick(int index) {
    auto& k = knob(index);
    // The flag covers the whole gesture, from before its start until after its end, so both hooks
    // run with it set.
    k.resetInProgress = true;
    k.onGestureStart();
    k.setValue(k.getDoubleClickReturnValue(), juce::sendNotificationSync);
    k.onGestureEnd();
    k.resetInProgress = false;
  }

  // Members are destroyed in reverse order, so this one has to stay above the panel that uses it.
  ui::SorvaneLookAndFeel lookAndFeel;
  PanelRecorder recorder;
  std::unique_ptr<SampleEffectsPanel> panel;
};

TEST_F(SampleEffectsPanelTest, ADelayTimeDragPreviewsEachValueAndCommitsOnceWithItsSource) {
  drag(SampleEffectsPanel::DelayTime, {300, 320, 340});
  // Three values give three previews and a single change. The commit itself closes the preview,
  // which is why no end signal is expected below.
  ASSERT_EQ(recorder.previews.size(), 3u);
  for (const auto& preview : recorder.previews)
    EXPECT_EQ(preview.source, 13);
  EXPECT_EQ(recorder.previews.back().settings.delayMilliseconds, 340);
  ASSERT_EQ(recorder.changes.size(), 1u);
  EXPECT_EQ(recorder.changes[0].source, 13);
  EXPECT_EQ(recorder.changes[0].settings.delayMilliseconds, 340);
  // The drag did not touch this field itself; the panel switches it on when a delay timing control
  // is edited.
  EXPECT_TRUE(recorder.changes[0].settings.extendedTails);
  EXPECT_EQ(recorder.previewEnds, 0);
  EXPECT_FALSE(panel->editSource().has_value());

  // A drag that changes nothing reports nothing.
  drag(SampleEffectsPanel::DelayTime, {});
  // The count is still 1 from the first drag, since a gesture without a value has nothing to
  // commit and no preview to end.
  EXPECT_EQ(recorder.changes.size(), 1u);
  EXPECT_EQ(recorder.previewEnds, 0);

  // A drag that comes back to the committed value ends its previews.
  drag(SampleEffectsPanel::Reverb, {20, 0});
  EXPECT_EQ(recorder.changes.size(), 1u);
  EXPECT_EQ(recorder.previewEnds, 1);
}

TEST_F(SampleEffectsPanelTest, KnobValuesRoundIntoTheirFields) {
  struct Case {
    int knob;
    double value;
    // The wide return type lets fields of different integer types share one table.
    std::function<std::int64_t(const domain::SampleEffectSettings&)> field;
    std::int64_t expected;
  };
  // The output knob works in dB and its field in thousandths, so -3.5 becomes -3500. The other
  // knobs store the number they show.
  const std::vector<Case> cases = {
      {SampleEffectsPanel::Reverb, 40, [](const auto& s) { return s.reverbPercent; }, 40},
      {SampleEffectsPanel::Cutoff, 1234, [](const auto& s) { return s.lowPassHertz; }, 1234},
      {SampleEffectsPanel::Output, -3.5, [](const auto& s) { return s.outputGain; }, -3500},
      {SampleEffectsPanel::Output, 12, [](const auto& s) { return s.outputGain; }, 12000},
      {SampleEffectsPanel::ReverbDecay, 2500, [](const auto& s) { return s.reverbDecayMilliseconds; }, 2500},
      {SampleEffectsPanel::Resonance, 70, [](const auto& s) { return s.lowPassResonancePercent; }, 70},
      {SampleEffectsPanel::EchoTone, 80, [](const auto& s) { return s.echoTonePercent; }, 80},
  };
  for (const auto& c : cases) {
    // A typed value (no drag) commits at once.
    knob(c.knob).setValue(c.value, juce::sendNotificationSync);
    ASSERT_FALSE(recorder.changes.empty()) << c.knob;
    // Changes pile up over the cases, so only the newest one belongs to this knob.
    EXPECT_EQ(c.field(recorder.changes.back().settings), c.expected) << c.knob;
    // A knob's source is its index plus a fixed base; Reverb, for example, reports 9 and DelayTime
    // 13.
    EXPECT_EQ(recorder.changes.back().source, SampleEffectsPanel::firstKnobSource + c.knob);
  }
  // Previews belong to gestures, and no gesture hook was called here.
  EXPECT_TRUE(recorder.previews.empty());
}

TEST_F(SampleEffectsPanelTest, ExtendedTailsFollowOnlyTheDelayAndEchoTimingControls) {
  struct Case {
    const char* what;
    std::function<void()> touch;
    bool tails;
  };
  // Amount, feedback, time and sync controls of the delay and echo switch the tails on. Tone,
  // ping-pong and bypass leave them as they were.
  const std::vector<Case> cases = {
      {"delay amount", [&] { drag(SampleEffectsPanel::DelayAmount, {30}); }, true},
      {"echo feedback", [&] { drag(SampleEffectsPanel::EchoFeedback, {60}); }, true},
      {"echo time", [&] { drag(SampleEffectsPanel::EchoTime, {500}); }, true},
      {"delay sync box", [&] { panel->timing[0].mode.setSelectedId(2, juce::sendNotificationSync); }, true},
      {"echo feel box", [&] { panel->timing[1].feel.setSelectedId(3, juce::sendNotificationSync); }, true},
      {"echo tone", [&] { drag(SampleEffectsPanel::EchoTone, {70}); }, false},
      {"reverb", [&] { drag(SampleEffectsPanel::Reverb, {70}); }, false},
      {"ping-pong", [&] { panel->pingPongButton.triggerClick(); }, false},
      {"delay bypass", [&] { panel->bypassButtons[4].triggerClick(); }, false},
  };
  for (const auto& c : cases) {
    // Going back to default settings turns the tails off again, so one case cannot pass on the
    // result of the one before.
    panel->setSettings({}, true, "Kick", true);
    c.touch();
    pumpMessages(20); // button clicks arrive asynchronously
    ASSERT_FALSE(recorder.changes.empty()) << c.what;
    EXPECT_EQ(recorder.changes.back().settings.extendedTails, c.tails) << c.what;
    // Emptied so that the check above proves a report from the next case and not a leftover.
    recorder.changes.clear();
  }
}

TEST_F(SampleEffectsPanelTest, ResetKeepsTheStartShiftAndClearsTheTails) {
  domain::SampleEffectSettings settings;
  settings.shiftMilliseconds = 120;
  settings.reverbPercent = 60;
  settings.delaySync = true;
  settings.extendedTails = true;
  settings.outputGain = -6000;
  panel->setSettings(settings, true, "Kick", false);
  panel->resetButton.triggerClick();
  pumpMessages(20);
  ASSERT_EQ(recorder.changes.size(), 1u);
  // The expected result is a default object with only the shift carried over, so any other field
  // that survives the reset fails the comparison.
  domain::SampleEffectSettings expected;
  expected.shiftMilliseconds = 120;
  EXPECT_EQ(recorder.changes[0].settings, expected);
  // A reset names a source of its own, unlike the toggles.
  EXPECT_EQ(recorder.changes[0].source, 24);
  EXPECT_EQ(panel->settings, expected);
}

TEST_F(SampleEffectsPanelTest, SyncWidensTheTimeRangeAndShowsTheTempoTime) {
  struct Case {
    std::optional<double> tempo;
    int division, feel;
    double shown;
  };
  // Division d is a whole note halved d times, and a whole note lasts 240000 / tempo ms. At 120
  // that is 2000, so division 3 gives 250; feel 1 multiplies by 1.5 to 375, and feel 2 by 2/3 to
  // 167 after rounding. Tempo 10 would give 24000 and is held at the knob's maximum of 18000. A
  // missing, negative or NaN tempo counts as 120.
  const std::vector<Case> cases = {
      {std::nullopt, 3, 0, 250},
      {120.0, 3, 1, 375},
      {120.0, 3, 2, 167},
      // The display keeps any positive tempo; only a useless one falls back.
      {10.0, 0, 0, 18000},
      {-5.0, 0, 0, 2000},
      {std::nan(""), 2, 0, 500},
  };
  auto& time = knob(SampleEffectsPanel::DelayTime);
  for (const auto& c : cases) {
    domain::SampleEffectSettings settings;
    // The free time is stored next to the sync settings and must survive them; it is looked for
    // again after the loop.
    settings.delayMilliseconds = 640;
    settings.delaySync = true;
    settings.delayDivision = static_cast<std::uint8_t>(c.division);
    settings.delayFeel = static_cast<std::uint8_t>(c.feel);
    panel->setTempo(c.tempo);
    panel->setSettings(settings, true, "Loop", true);
    // The time now follows from tempo, division and feel, so the knob only displays it.
    EXPECT_FALSE(time.isEnabled());
    EXPECT_EQ(time.getMaximum(), 18000.0);
    EXPECT_EQ(time.getValue(), c.shown) << c.division << "/" << c.feel;
    EXPECT_TRUE(panel->timing[0].division.isEnabled());
    // JUCE combo boxes keep id 0 for "nothing selected", so item ids are the stored index plus
    // one.
    EXPECT_EQ(panel->timing[0].division.getSelectedId(), c.division + 1);
  }
  // "Free" again shows the stored free time in the narrow range.
  panel->timing[0].mode.setSelectedId(1, juce::sendNotificationSync);
  EXPECT_TRUE(time.isEnabled());
  EXPECT_EQ(time.getMaximum(), 2000.0);
  EXPECT_EQ(time.getValue(), 640.0);
  EXPECT_FALSE(panel->timing[0].division.isEnabled());
  EXPECT_FALSE(panel->timing[0].feel.isEnabled());
  ASSERT_FALSE(recorder.changes.empty());
  EXPECT_FALSE(recorder.changes.back().settings.delaySync);
}

TEST_F(SampleEffectsPanelTest, AnUnchangedValueIsReportedOnlyForSeveralPads) {
  // A double-click on a knob at its default.
  doubleClick(SampleEffectsPanel::Reverb);
  EXPECT_TRUE(recorder.changes.empty());
  // Typing the value already shown takes a separate hook, because a JUCE slider sends no
  // notification when its value stays the same.
  knob(SampleEffectsPanel::Reverb).onUnchangedTextEntry();
  EXPECT_TRUE(recorder.changes.empty());

  // With several pads selected, the shown value need not be the value of each pad, so confirming
  // it is an edit in its own right and must be reported.
  panel->setMultiSelection(true);
  doubleClick(SampleEffectsPanel::Reverb);
  ASSERT_EQ(recorder.changes.size(), 1u);
  EXPECT_EQ(recorder.changes[0].source, 9);
  knob(SampleEffectsPanel::Output).onUnchangedTextEntry();
  ASSERT_EQ(recorder.changes.size(), 2u);
  EXPECT_EQ(recorder.changes[1].source, 22);
  // Toggles name no source.
  panel->warmButton.setToggleState(true, juce::sendNotificationSync);
  ASSERT_EQ(recorder.changes.size(), 3u);
  EXPECT_FALSE(recorder.changes[2].source.has_value());
  EXPECT_TRUE(recorder.changes[2].settings.warmDrive);
}

TEST_F(SampleEffectsPanelTest, AnOutsideUpdateDuringADragEndsItsPreviewAndIgnoresTheRest) {
  auto& reverb = knob(SampleEffectsPanel::Reverb);
  reverb.onGestureStart();
  reverb.setValue(30, juce::sendNotificationSync);
  ASSERT_EQ(recorder.previews.size(), 1u);
  domain::SampleEffectSettings outside;
  outside.drivePercent = 15;
  // The new settings arrive between the start and the end of the gesture. The pending preview no
  // longer fits them, so it is ended at once, and the flag checked below stays set until the mouse
  // would be released.
  panel->setSettings(outside, true, "Snare", false);
  EXPECT_EQ(recorder.previewEnds, 1);
  EXPECT_TRUE(panel->suppressValueChanges);
  // The rest of the drag changes nothing and its end commits nothing.
  reverb.setValue(50, juce::sendNotificationSync);
  // The new settings hold 0 for reverb, and the knob is put back to that instead of following the
  // drag to 50.
  EXPECT_EQ(reverb.getValue(), 0.0);
  reverb.onGestureEnd();
  // Ending the gesture lifts the block. If it stayed set, later edits of the panel would be
  // ignored too.
  EXPECT_FALSE(panel->suppressValueChanges);
  EXPECT_TRUE(recorder.changes.empty());
  EXPECT_EQ(recorder.previews.size(), 1u);
  EXPECT_EQ(panel->settings, outside);
  EXPECT_EQ(panel->getDescription(), "Effects for Snare");
  // An empty name is enough to show the prompt, even with the panel enabled.
  panel->setSettings(outside, true, {}, false);
  EXPECT_EQ(panel->getDescription(), "Select a loaded sound");
}

TEST_F(SampleEffectsPanelTest, ADisabledPanelPutsItsControlsBack) {
  domain::SampleEffectSettings settings;
  settings.reverbBypassed = true;
  panel->setSettings(settings, false, "Kick", false);
  knob(SampleEffectsPanel::Drive).setValue(40, juce::sendNotificationSync);
  // The knob accepts the value first and the panel then restores the stored one, so the controls
  // cannot drift from the settings while the panel is disabled.
  EXPECT_EQ(knob(SampleEffectsPanel::Drive).getValue(), 0.0);
  panel->bypassButtons[0].setToggleState(true, juce::sendNotificationSync);
  panel->bypassButtons[0].onClick();
  EXPECT_FALSE(panel->bypassButtons[0].getToggleState());
  EXPECT_TRUE(recorder.changes.empty());
  // Dimming: the reverb section by its own bypass, all but the toggles by
  // the global one.
  EXPECT_NEAR(knob(SampleEffectsPanel::ReverbTone).getAlpha(), 0.45f, 0.01f);
  EXPECT_NEAR(knob(SampleEffectsPanel::Drive).getAlpha(), 1.0f, 0.01f);
  settings.bypassed = true;
  panel->setSettings(settings, true, "Kick", false);
  // The reverb section is now bypassed both by itself and globally. It still has to show 0.45, not
  // 0.45 * 0.45, so the two dimmings must not multiply.
  for (int i = 0; i < SampleEffectsPanel::knobCount; ++i)
    EXPECT_NEAR(knob(i).getAlpha(), 0.45f, 0.01f) << i;
  EXPECT_NEAR(panel->slopeBox.getAlpha(), 0.45f, 0.01f);
  // Toggles keep full opacity under the global bypass.
  EXPECT_NEAR(panel->warmButton.getAlpha(), 1.0f, 0.01f);
}

TEST_F(SampleEffectsPanelTest, NarrowPanelsStackTheSectionsAndWideOnesShareRows) {
  using S = SampleEffectsPanel;
  panel->setSize(600, 732);
  auto s = panel->sectionBounds;
  // Below a 40 px top strip, the narrow layout gives reverb a full row, low-pass and drive share
  // the next, and delay and echo follow one above the other, 8 px apart.
  EXPECT_EQ(s[S::ReverbSection], juce::Rectangle<int>(0, 40, 600, 128));
  EXPECT_EQ(s[S::LowPassSection].getY(), s[S::DriveSection].getY());
  EXPECT_GT(s[S::LowPassSection].getY(), s[S::ReverbSection].getBottom());
  EXPECT_EQ(s[S::DelaySection].getWidth(), 600);
  EXPECT_EQ(s[S::DelaySection].getHeight(), 172);
  EXPECT_EQ(s[S::EchoSection].getY(), s[S::DelaySection].getBottom() + 8);
  EXPECT_EQ(s[S::EchoSection].getWidth(), 600);
  EXPECT_LE(panel->knobs[S::Output].getBottom(), 732);

  panel->setSize(680, 442);
  s = panel->sectionBounds;
  // At 680 px the first three sections fit one row and delay and echo share the second, which is
  // why a height of 442 is enough.
  EXPECT_EQ(s[S::ReverbSection], juce::Rectangle<int>(0, 40, 332, 156));
  EXPECT_EQ(s[S::LowPassSection].getY(), 40);
  EXPECT_EQ(s[S::DriveSection].getY(), 40);
  EXPECT_EQ(s[S::DriveSection].getRight(), 680);
  EXPECT_EQ(s[S::DelaySection].getY(), s[S::EchoSection].getY());
  EXPECT_EQ(s[S::DelaySection].getHeight(), 198);
  EXPECT_EQ(s[S::EchoSection].getRight(), 680);
  EXPECT_LE(panel->knobs[S::Output].getBottom(), 442);

  // Nothing takes a negative size, however small the panel.
  for (const auto size : {juce::Point<int>(0, 0), juce::Point<int>(30, 20), juce::Point<int>(700, 60)}) {
    panel->setSize(size.x, size.y);
    for (auto* child : panel->getChildren())
      EXPECT_TRUE(child->getWidth() >= 0 && child->getHeight() >= 0) << child->getTitle();
  }
}

// DRIVE has no heading: an accent bar on its top edge and the knob's own
// label in the header band, the knob below it with Warm at its right.
TEST_F(SampleEffectsPanelTest, DriveShowsAnAccentBarAndItsLabelInTheHeaderBand) {
  using S = SampleEffectsPanel;
  // Both colours go through the current appearance, as painted ones do, so the comparison does not
  // depend on the colour scheme in use.
  const auto accent = ui::currentAppearanceColour(juce::Colour(0xffdf987f));
  const auto fill = ui::currentAppearanceColour(juce::Colour(0xff222832));
  // One width for each layout, stacked and shared rows.
  for (const auto size : {juce::Point<int>(420, 732), juce::Point<int>(680, 442)}) {
    panel->setSize(size.x, size.y);
    SCOPED_TRACE(size.x);
    const auto image = paintComponent(*panel);
    writeSnapshot("effects-panel-drive-" + std::to_string(size.x), image);
    const auto drive = panel->sectionBounds[S::DriveSection];
    const int centre = drive.getCentreX();
    // The 20 x 2 bar, one pixel below the top edge, and the fill beside it.
    EXPECT_TRUE(near(image.getPixelAt(centre, drive.getY() + 2), accent, 8));
    // The bar reaches 10 px to each side of the centre and covers rows 1 and 2: 8 px to the left
    // is inside it, 14 px to the right and row 5 are outside.
    EXPECT_TRUE(near(image.getPixelAt(centre - 8, drive.getY() + 1), accent, 8));
    EXPECT_TRUE(near(image.getPixelAt(centre + 14, drive.getY() + 2), fill, 8));
    EXPECT_TRUE(near(image.getPixelAt(centre, drive.getY() + 5), fill, 8));
    // No accent-coloured heading text where REVERB and LOW-PASS have theirs.
    int accentInk = 0;
    // The scan covers the 24 px header band and leaves out the right 70 px, where the bypass
    // button sits. The wide tolerance of 40 also catches the blended edges of text.
    for (int y = drive.getY() + 8; y < drive.getY() + 32; ++y)
      for (int x = drive.getX() + 10; x < drive.getRight() - 70; ++x)
        accentInk += near(image.getPixelAt(x, y), accent, 40) ? 1 : 0;
    EXPECT_EQ(accentInk, 0);
    EXPECT_EQ(panel->labels[S::Drive].getText(), "Drive");
    // 8 px margins on both sides and 58 px for the bypass button come off the section's width. At
    // 420 px the section is 206 wide, so 206 - 16 - 58 = 132 remain for the label.
    const auto band = juce::Rectangle<int>(drive.getX() + 8, drive.getY() + 8, drive.getWidth() - 16 - 58, 24);
    EXPECT_EQ(panel->labels[S::Drive].getBounds(), band);
    EXPECT_EQ(panel->bypassButtons[3].getBounds(), band.withX(band.getRight()).withWidth(58));
  }

  // A 420-pixel panel: label 222,184 (132 x 24), knob centred below the band.
  panel->setSize(420, 732);
  EXPECT_EQ(panel->labels[S::Drive].getBounds(), juce::Rectangle<int>(222, 184, 132, 24));
  // Knob and Warm button are centred as a pair: 88 + 6 + 70 = 164 px in a section from 214 to 420
  // starts at x = 235 and puts the button at 329.
  EXPECT_EQ(panel->knobs[S::Drive].getBounds(), juce::Rectangle<int>(235, 231, 88, 70));
  EXPECT_EQ(panel->warmButton.getBounds(), juce::Rectangle<int>(329, 252, 70, 28));
  // Wide panels leave a label's height free, so the knob lines up with REVERB's.
  panel->setSize(680, 442);
  EXPECT_EQ(panel->knobs[S::Drive].getY(), panel->knobs[S::Reverb].getY());
  // The button is centred on the knob's height: (70 - 28) / 2 = 21.
  EXPECT_EQ(panel->warmButton.getY(), panel->knobs[S::Drive].getY() + 21);
}

TEST_F(SampleEffectsPanelTest, TheWarmValveGlowsOnlyWhenOn) {
  // The button is painted on its own, without the panel, so its pixels depend on its toggle state
  // alone.
  ui::WarmValveButton button;
  button.setSize(70, 28);
  const auto off = paintComponent(button);
  button.setToggleState(true, juce::dontSendNotification);
  const auto on = paintComponent(button);
  writeSnapshot("effects-warm-valve-off", off);
  writeSnapshot("effects-warm-valve-on", on);
  // The background's two fills, at a corner inside the outline.
  EXPECT_TRUE(near(on.getPixelAt(4, 14), juce::Colour(0xff3c3025), 6));
  EXPECT_TRUE(near(off.getPixelAt(4, 14), juce::Colour(0xff1a2029), 6));
  // The glow brightens the bulb's middle.
  const auto bulb = [](const juce::Image& image) { return image.getPixelAt(15, 17).getBrightness(); };
  // Brightness runs from 0 to 1. The margin of 0.1 asks for a visible glow, more than the change
  // of background alone should be taken for.
  EXPECT_GT(bulb(on), bulb(off) + 0.1f);
}

} // namespace
} // namespace sorvane::test
