/*
 * Checks PadPlaybackEditor from its owner's side: which callbacks it makes, in what order, and how
 * it reacts to their answers. A FakeOwner records begins, previews, commits, ends and clears; a
 * test loads state with setValues, performs a gesture, then compares the records with what the
 * controls show. Continuous gestures begin once, preview while moving and commit at the end,
 * whereas typed text and button clicks commit directly. The later tests cover layout at small
 * sizes, gain controls borrowed from outside, and painted snapshots.
 */
#include "workspace/view/PadPlaybackEditor.h"

#include "app/ui/AppearancePalette.h"
#include "app/ui/ParameterLabel.h"
#include "app/ui/SampleParameterControl.h"
#include "kit/PadPlaybackSettingsFactory.h"
#include "tests/app/GuiFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace sorvane::prototype {
namespace {

using Settings = domain::PadPlaybackSettings;
using Field = domain::PlaybackField;

// The parameter order puts the values the tests vary most first and differs from the factory's
// order, so check both when adding an argument. The defaults are also the reset state: with them
// and no sample gain, the Reset button is disabled. Voices, choke, attack and release are cast to
// unsigned, so they must not be negative; only balance may be.
Settings make(int mode = 0, int attack = 0, int balance = 0, int voices = 16, int choke = 0, int release = 5) {
  return domain::makePadPlaybackSettings(static_cast<std::uint64_t>(voices), static_cast<std::uint64_t>(choke),
                                         static_cast<std::uint8_t>(mode), static_cast<std::uint64_t>(release), balance,
                                         static_cast<std::uint64_t>(attack), 0, 100);
}

// Press point and current point are the same and the moved flag is false, so these events describe
// clicks, never drags. The counter keeps event times increasing.
juce::MouseEvent eventAt(juce::Component& component, juce::Point<float> at, int clicks = 1,
                         juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier) {
  static juce::int64 ms = juce::Time::currentTimeMillis();
  const juce::Time time(++ms);
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                          &component, &component, time, at, time, clicks, false);
}

// The owner's side: what the editor asked, and how it answers.
struct FakeOwner {
  PadPlaybackEditor editor;
  bool beginAnswer = true;
  bool commitAnswer = true;
  int begins = 0, ends = 0, clears = 0;
  std::vector<std::pair<Settings, Field>> commits;
  std::vector<Settings> previews;
  // Runs in the middle of a commit, before the owner's answer is returned, so a test can call back
  // into the editor at that moment. Left empty, it is skipped.
  std::function<void()> insideCommit;

  FakeOwner() {
    editor.onBeginEdit = [this] {
      ++begins;
      return beginAnswer;
    };
    editor.onCommit = [this](Settings s) {
      // The edited field is not passed to the callback, so it is read from the editor while the
      // commit is still in progress.
      commits.emplace_back(s, editor.activeParameter());
      if (insideCommit)
        insideCommit();
      return commitAnswer;
    };
    editor.onPreview = [this](Settings s) { previews.push_back(s); };
    editor.onEndEdit = [this] { ++ends; };
    editor.onClearSelection = [this] { ++clears; };
    editor.setSize(492, 168);
    editor.setVisible(true);
  }
  // Sums the calls of all five callbacks, so a test can state that nothing at all reached the
  // owner, or only one call.
  int callbacks() const { return begins + ends + clears + static_cast<int>(commits.size() + previews.size()); }
};

class PadPlaybackEditorTest : public test::GuiTest {};

TEST_F(PadPlaybackEditorTest, AMixedAttackShowsMixedUntilADragCommitsIt) {
  FakeOwner owner;
  auto& e = owner.editor;
  // The fourth argument is a bit mask of parameters that differ between the selected pads, and the
  // fifth is the number of pads. Bit 1 stands for attack and matches knob index 1. The last
  // argument says whether a sample gain is set.
  e.setValues(4, make(0, 0), true, 1u << 1, 3, false);
  auto& attack = e.knob(1);
  EXPECT_EQ(e.valueField(1).getText(), "Mixed");
  EXPECT_NEAR(attack.getAlpha(), 0.45f, 0.01f);
  EXPECT_NEAR(e.valueField(1).getAlpha(), 0.45f, 0.01f);
  EXPECT_FALSE(e.knobLabel(1).isEnabled());
  {
    // The guard starts a slider drag when built and ends it when the block closes. Inside the
    // block only previews may arrive; the commit is expected once the closing brace has run.
    juce::Slider::ScopedDragNotification drag(attack);
    attack.setValue(250.0, juce::sendNotificationSync);
    EXPECT_EQ(e.valueField(1).getText(), "250 ms") << "the dragged value, not Mixed";
    EXPECT_FLOAT_EQ(attack.getAlpha(), 1.0f);
    ASSERT_FALSE(owner.previews.empty());
    EXPECT_EQ(owner.previews.back().attackMilliseconds(), 250);
    EXPECT_TRUE(owner.commits.empty());
  }
  ASSERT_EQ(owner.commits.size(), 1u);
  EXPECT_EQ(owner.commits[0].second, Field::attack);
  EXPECT_EQ(owner.commits[0].first.attackMilliseconds(), 250);
  EXPECT_EQ(e.valueField(1).getText(), "250 ms");
  EXPECT_FLOAT_EQ(attack.getAlpha(), 1.0f);
  // The whole drag asks the owner for permission a single time, however many values it passes
  // through.
  EXPECT_EQ(owner.begins, 1);
}

TEST_F(PadPlaybackEditorTest, ADiscreteStepOnAMixedKnobCommitsEvenWithoutAMove) {
  struct Step {
    const char* name;
    std::function<void(PadPlaybackEditor::ParameterControl&)> run;
    // True when the step changes the primary pad's value. The others leave attack at 0, and that
    // is the value their commit must carry.
    bool moves = false;
  };
  const std::vector<Step> steps{
      {"double-click",
       [](auto& k) {
         k.mouseDoubleClick(eventAt(k, {10, 10}, 2));
       }},
      {"Alt-click",
       [](auto& k) {
         // Press and release are both sent, so the test does not depend on which of the two
         // performs the reset.
         const auto mods = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
         k.mouseDown(eventAt(k, {10, 10}, 1, mods));
         k.mouseUp(eventAt(k, {10, 10}, 1, mods));
       }},
      {"arrow key", [](auto& k) { k.keyPressed(juce::KeyPress(juce::KeyPress::downKey)); }},
      {"wheel step",
       [](auto& k) {
         juce::MouseWheelDetails wheel{};
         // The base wheel does nothing at the end of the range, so it moves up.
         wheel.deltaY = 0.1f;
         wheel.isSmooth = false;
         k.mouseWheelMove(eventAt(k, {10, 10}, 1, {}), wheel);
         // A wheel has no release event, so the gesture ends after a quiet period. Waiting three
         // times that period makes sure the commit has arrived before it is counted.
         test::pumpMessages(ui::ParameterSlider::wheelGestureEndMs * 3);
       },
       true},
  };
  for (const auto& step : steps) {
    FakeOwner owner;
    // Attack at its minimum: the resets and the down arrow leave the primary
    // pad's value where it is.
    owner.editor.setValues(0, make(0, 0), true, 1u << 1, 3, false);
    step.run(owner.editor.knob(1));
    // A value that stays at 0 still has to be committed here: the mask says the three pads
    // disagree on attack, so writing 0 to them is a real change even though the knob does not
    // move.
    ASSERT_EQ(owner.commits.size(), 1u) << step.name;
    EXPECT_EQ(owner.commits[0].second, Field::attack) << step.name;
    if (!step.moves) {
      EXPECT_EQ(owner.commits[0].first.attackMilliseconds(), 0) << step.name;
    }
  }
  // Alt with Shift is no reset; arrows with a modifier are not handled.
  FakeOwner owner;
  // An attack of 40 with no mixed bits means an unwanted reset or key step would show up as a
  // changed value or a commit.
  owner.editor.setValues(0, make(0, 40), true, 0, 1, false);
  auto& k = owner.editor.knob(1);
  const auto shiftAlt = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier |
                                           juce::ModifierKeys::shiftModifier);
  k.mouseDown(eventAt(k, {10, 10}, 1, shiftAlt));
  k.mouseUp(eventAt(k, {10, 10}, 1, shiftAlt));
  // Returning false lets JUCE offer the key to other components, so a shortcut with Shift is not
  // swallowed by the knob.
  EXPECT_FALSE(k.keyPressed(juce::KeyPress(juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0)));
  EXPECT_TRUE(owner.commits.empty());
  EXPECT_EQ(owner.editor.liveValues().attackMilliseconds(), 40);
}

TEST_F(PadPlaybackEditorTest, ResetAndModeButtonsCommitOnlyWhatWouldChange) {
  {
    FakeOwner owner;
    owner.editor.setValues(0, make(), true, 0, 1, false);
    EXPECT_FALSE(owner.editor.resetButton().isEnabled());
    // triggerClick only posts a message, so the message loop must run before the result is
    // checked. Without the pump, the expectation of zero callbacks would pass for the wrong
    // reason.
    owner.editor.resetButton().triggerClick();
    test::pumpMessages(50);
    EXPECT_EQ(owner.callbacks(), 0);
    owner.editor.modeButton(0).triggerClick(); // already One-shot
    test::pumpMessages(50);
    EXPECT_EQ(owner.callbacks(), 0);
  }
  {
    FakeOwner owner;
    // The settings equal the defaults, so the sample gain flag alone is what enables Reset.
    owner.editor.setValues(0, make(), true, 0, 1, true); // a sample gain
    EXPECT_TRUE(owner.editor.resetButton().isEnabled());
    owner.editor.resetButton().triggerClick();
    test::pumpMessages(50);
    ASSERT_EQ(owner.commits.size(), 1u);
    EXPECT_EQ(owner.commits[0].second, Field::all);
    // The fake owner accepts the commit, and the editor then drops its own gain flag without
    // waiting for another setValues.
    EXPECT_FALSE(owner.editor.resetButton().isEnabled()) << "the gain is gone once accepted";
  }
  {
    FakeOwner owner;
    // Bit 7 marks the mode as mixed. No button is lit although the primary pad is in Hold, and
    // clicking Hold must still commit, because the other pad may be in another mode.
    owner.editor.setValues(0, make(1), true, 1u << 7, 2, false); // modes mixed
    for (int m = 0; m < 3; ++m)
      EXPECT_FALSE(owner.editor.modeButton(m).getToggleState());
    owner.editor.modeButton(1).triggerClick();
    test::pumpMessages(50);
    ASSERT_EQ(owner.commits.size(), 1u);
    EXPECT_EQ(owner.commits[0].second, Field::mode);
    EXPECT_EQ(owner.commits[0].first.mode(), domain::PadPlaybackMode::hold);
    EXPECT_TRUE(owner.editor.modeButton(1).getToggleState());
  }
}

TEST_F(PadPlaybackEditorTest, OneShotAndHoldRulesForReleaseAndVoices) {
  struct Case {
    int mode;
    std::uint64_t pads;
    bool releaseOn, voicesOn;
    const char* voices;
    const char* releaseTip;
  };
  // The stored voice limit is 8 in each case. A single pad in mode 1 or 2 shows 1 and locks the
  // field, while a single One-shot pad shows 8. With several pads selected, both fields are open
  // and the stored 8 is shown whatever the primary pad's mode, since the others may use it.
  for (const auto& c :
       {Case{0, 1, false, true, "8", "Release is used in Hold mode."},
        Case{1, 1, true, false, "1",
             "Fade out after a pad or MIDI note is released. Double-click or Alt/Option-click to reset."},
        Case{2, 1, false, false, "1", "Release is used in Hold mode."},
        Case{1, 2, true, true, "8",
             "Saved Hold release for every selected pad. Used when a pad plays in Hold mode. Double-click or "
             "Alt/Option-click to reset."},
        Case{0, 3, true, true, "8",
             "Saved Hold release for every selected pad. Used when a pad plays in Hold mode. Double-click or "
             "Alt/Option-click to reset."}}) {
    FakeOwner owner;
    auto& e = owner.editor;
    e.setValues(0, make(c.mode, 0, 0, 8), true, 0, c.pads, false);
    EXPECT_EQ(e.knob(4).isEnabled(), c.releaseOn) << c.mode << "/" << c.pads;
    EXPECT_EQ(e.valueField(4).isEnabled(), c.releaseOn);
    EXPECT_EQ(e.knobLabel(4).isEnabled(), c.releaseOn);
    EXPECT_EQ(e.knob(4).getTooltip(), c.releaseTip);
    EXPECT_EQ(e.voicesField().isEnabled(), c.voicesOn) << c.mode << "/" << c.pads;
    EXPECT_EQ(e.voicesField().getText(), c.voices);
  }
}

TEST_F(PadPlaybackEditorTest, TypedBalanceValuesCommitOrAreDiscarded) {
  FakeOwner owner;
  auto& e = owner.editor;
  e.setValues(0, make(0, 0, 20), true, 0, 1, false);
  auto& field = e.valueField(0);
  EXPECT_EQ(field.getText(), "20% R");
  struct Case {
    const char* typed;
    const char* shown;
    std::optional<int> committed;
  };
  // The cases share one editor and run in order, each starting from what the last one left. The
  // accepted 0 leaves Centre behind, and that is what the three refused texts fall back to. 101 is
  // refused rather than clamped to 100.
  for (const auto& c :
       {Case{"+50", "50% R", 50}, Case{"-100", "100% L", -100}, Case{"0", "Centre", 0},
        Case{"101", "Centre", std::nullopt}, Case{"5-", "Centre", std::nullopt}, Case{"", "Centre", std::nullopt}}) {
    // Commits pile up across the cases, so each one is judged by growth from this count: one more
    // when accepted, none when refused.
    const auto before = owner.commits.size();
    field.setText(c.typed, false);
    field.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_EQ(field.getText(), c.shown) << c.typed;
    if (c.committed) {
      ASSERT_EQ(owner.commits.size(), before + 1) << c.typed;
      EXPECT_EQ(owner.commits.back().first.balancePercent(), *c.committed);
      EXPECT_EQ(owner.commits.back().second, Field::balance);
    } else {
      EXPECT_EQ(owner.commits.size(), before) << c.typed;
    }
  }
}

TEST_F(PadPlaybackEditorTest, TypedCountsFollowTheirTextRules) {
  FakeOwner owner;
  auto& e = owner.editor;
  e.setValues(0, make(0, 0, 0, 16, 3), true, 0, 2, false);
  EXPECT_EQ(e.chokeField().getText(), "3");
  struct Case {
    bool voices;
    const char* typed;
    std::optional<int> committed;
    const char* shown;
  };
  // Choke group 0 is written as a dash, and a typed 0 is refused instead of being read as no
  // group. The order matters here too: 3 survives two refusals, becomes 0 through the dash, then
  // 7. For voices, 0 and 300 leave 16 in place and 32 is accepted.
  for (const auto& c : {Case{false, "0", std::nullopt, "3"}, Case{false, "11", std::nullopt, "3"},
                        Case{false, "-", 0, "-"}, Case{false, "7", 7, "7"}, Case{true, "300", std::nullopt, "16"},
                        Case{true, "0", std::nullopt, "16"}, Case{true, "32", 32, "32"}}) {
    auto& field = c.voices ? e.voicesField() : e.chokeField();
    const auto before = owner.commits.size();
    field.setText(c.typed, false);
    field.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_EQ(field.getText(), c.shown) << c.typed;
    if (c.committed) {
      ASSERT_EQ(owner.commits.size(), before + 1) << c.typed;
      const auto& s = owner.commits.back().first;
      // The same table serves both fields, so the committed value must be read from the setting
      // that matches the field typed into.
      EXPECT_EQ(c.voices ? s.voiceLimit() : s.chokeGroup(), *c.committed);
      EXPECT_EQ(owner.commits.back().second, c.voices ? Field::voices : Field::choke);
    } else {
      EXPECT_EQ(owner.commits.size(), before) << c.typed;
    }
  }
}

TEST_F(PadPlaybackEditorTest, ARefusedBeginKeepsSnappingBack) {
  FakeOwner owner;
  owner.beginAnswer = false;
  auto& e = owner.editor;
  e.setValues(0, make(0, 40), true, 0, 1, false);
  auto& attack = e.knob(1);
  {
    juce::Slider::ScopedDragNotification drag(attack);
    // The notification is synchronous, so the knob is already back at 40 when setValue returns.
    // Several values are tried because a refusal has to hold for the rest of the drag, not just
    // for its first move.
    for (const double v : {100.0, 300.0, 900.0}) {
      attack.setValue(v, juce::sendNotificationSync);
      EXPECT_EQ(attack.getValue(), 40.0) << v;
    }
  }
  EXPECT_EQ(owner.begins, 1);
  // A refused begin opens no edit, so no preview, commit or matching end may follow it.
  EXPECT_EQ(owner.callbacks(), 1) << "nothing but the one refused begin";
}

TEST_F(PadPlaybackEditorTest, SetValuesFromInsideACommitWins) {
  FakeOwner owner;
  auto& e = owner.editor;
  e.setValues(0, make(0, 40), true, 0, 1, false);
  // The owner loads another pad while the commit of 90 ms is still being answered. When the
  // callback then returns true, the editor must not put its own 90 over the newer 700.
  owner.insideCommit = [&] { e.setValues(1, make(1, 700), true, 0, 1, false); };
  {
    juce::Slider::ScopedDragNotification drag(e.knob(1));
    e.knob(1).setValue(90.0, juce::sendNotificationSync);
  }
  ASSERT_EQ(owner.commits.size(), 1u);
  EXPECT_EQ(e.liveValues(), make(1, 700));
  EXPECT_EQ(e.knob(1).getValue(), 700.0);
  EXPECT_EQ(e.valueField(1).getText(), "700 ms");
  EXPECT_TRUE(e.modeButton(1).getToggleState());
}

TEST_F(PadPlaybackEditorTest, LeavingThePageDuringADragEndsItOnce) {
  FakeOwner owner;
  auto& e = owner.editor;
  e.setValues(0, make(0, 40), true, 0, 1, false);
  auto& attack = e.knob(1);
  {
    juce::Slider::ScopedDragNotification drag(attack);
    attack.setValue(300.0, juce::sendNotificationSync);
    // Hiding the editor in mid-drag cancels the edit: the owner hears one end, and the previewed
    // 300 falls back to 40. The slider's own drag is still open at this point.
    e.setEditorVisible(false);
    EXPECT_EQ(owner.ends, 1);
    EXPECT_EQ(e.liveValues().attackMilliseconds(), 40);
    e.setEditorVisible(true);
    attack.setValue(600.0, juce::sendNotificationSync);
    EXPECT_EQ(attack.getValue(), 40.0) << "the rest of the drag changes nothing";
  }
  // The block has closed and the slider has ended its drag, but that edit was already over, so
  // there is neither a second end nor a commit.
  EXPECT_EQ(owner.ends, 1);
  EXPECT_TRUE(owner.commits.empty());
}

TEST_F(PadPlaybackEditorTest, TheSelectionButtonTakesTheTitlesPlace) {
  FakeOwner owner;
  auto& e = owner.editor;
  e.setValues(0, make(), true, 0, 1, false);
  EXPECT_TRUE(e.title().isVisible());
  EXPECT_FALSE(e.selectionButton().isVisible());
  // The pad count alone makes the switch: with 1 the title shows, with 3 the button takes over its
  // exact bounds.
  e.setValues(0, make(), true, 0, 3, false);
  EXPECT_FALSE(e.title().isVisible());
  EXPECT_TRUE(e.selectionButton().isVisible());
  EXPECT_EQ(e.selectionButton().getButtonText(), "Edit 3 Pads");
  EXPECT_EQ(e.selectionButton().getBounds(), e.title().getBounds());
  e.selectionButton().triggerClick();
  test::pumpMessages(50);
  EXPECT_EQ(owner.clears, 1);
}

TEST_F(PadPlaybackEditorTest, ANarrowEditorNeverHasNegativeSizesAndMonoShrinksFirst) {
  // No callbacks are connected, as only layout is exercised. The sizes include zero and widths too
  // small for the fixed parts, where plain subtraction would go below zero.
  PadPlaybackEditor e;
  for (const int width : {0, 10, 60, 120, 200, 255, 300, 492}) {
    for (const int height : {0, 20, 80, 168}) {
      e.setSize(width, height);
      for (auto* child : e.getChildren())
        EXPECT_TRUE(child->getWidth() >= 0 && child->getHeight() >= 0)
            << width << "x" << height << " " << child->getName();
      EXPECT_GE(e.envelopeArea().getWidth(), 0);
      EXPECT_GE(e.envelopeArea().getHeight(), 0);
    }
  }
  // 200 px leave 148 for the modes after the reset button.
  e.setSize(200, 168);
  // The first two buttons keep 80 and 60 pixels, leaving 8 of the 148 for the third. At full width
  // the third gets 64.
  EXPECT_EQ(e.modeButton(0).getWidth(), 80);
  EXPECT_EQ(e.modeButton(1).getWidth(), 60);
  EXPECT_EQ(e.modeButton(2).getWidth(), 8);
  e.setSize(492, 168);
  EXPECT_EQ(e.modeButton(2).getWidth(), 64);

  // Lent gain controls take the first column while they exist.
  auto label = std::make_unique<juce::Label>();
  auto control = std::make_unique<juce::Slider>();
  auto field = std::make_unique<juce::TextEditor>();
  const auto balanceAlone = e.knob(0).getX();
  // The editor is handed plain pointers while the unique_ptrs here keep ownership. It therefore
  // has to notice when a control is destroyed, which the reset below puts to the test.
  e.attachGainControls(label.get(), control.get(), field.get());
  EXPECT_GT(e.knob(0).getX(), balanceAlone);
  EXPECT_EQ(field->getTooltip(), "Sample gain from -96 to +24 dB. Click to type. Return applies, Escape cancels.");
  control.reset();
  // Layout is run by hand after the control is gone, and the balance knob must return to the
  // position it had before the loan.
  e.resized();
  EXPECT_EQ(e.knob(0).getX(), balanceAlone);
}

TEST_F(PadPlaybackEditorTest, TheLentGainColumnIsPaintedUntilItsKnobGoes) {
  FakeOwner owner;
  auto& e = owner.editor;
  auto label = std::make_unique<ui::ParameterLabel>();
  label->setText("Gain", juce::dontSendNotification);
  auto control = std::make_unique<ui::SampleParameterControl>();
  control->setSliderStyle(juce::Slider::RotaryVerticalDrag);
  control->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
  control->setRange(-96.0, 24.0);
  auto field = std::make_unique<ui::SampleParameterField>();
  field->setText("0", false);
  e.attachGainControls(label.get(), control.get(), field.get());
  e.setValues(0, make(), true, 0, 1, false);
  // Placing the editor on the desktop gives it a native window, and the pump lets pending messages
  // run before painting. It is taken off again at the end of the test, before the borrowed
  // controls are destroyed.
  e.addToDesktop(0);
  test::pumpMessages(50);

  const auto background = ui::appearanceColour(juce::Colour(0xff1d212a), ui::Appearance::Dark);
  // Pixels of a column that differ from the strip's background.
  const auto inked = [&](const juce::Image& image, juce::Rectangle<int> area) {
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
      for (int x = area.getX(); x < area.getRight(); ++x)
        count += test::near(image.getPixelAt(x, y), background, 6) ? 0 : 1;
    return count;
  };
  // The bounds are copied now because the control no longer exists when the second image is
  // compared with them.
  const auto column = control->getBounds();
  const auto balanceWithGain = e.knob(0).getBounds();
  EXPECT_LT(column.getRight(), balanceWithGain.getX());
  auto image = test::paintComponent(e);
  test::writeSnapshot("pad-playback-editor-gain-column", image);
  EXPECT_GT(inked(image, column), 200) << "the gain knob";

  // Only the knob is destroyed; its label and field live on. The editor has to treat the whole
  // column as gone and give the two leftovers empty bounds.
  control.reset();
  e.resized();
  image = test::paintComponent(e);
  test::writeSnapshot("pad-playback-editor-gain-column-gone", image);
  EXPECT_TRUE(e.knob(0).getBounds().intersects(column)) << "balance takes the first column";
  EXPECT_TRUE(test::near(image.getPixelAt(3, e.getHeight() / 2), background));
  // The label and field that are left no longer take a place of their own.
  EXPECT_TRUE(label->getBounds().isEmpty());
  EXPECT_TRUE(field->getBounds().isEmpty());
  e.removeFromDesktop();
}

TEST_F(PadPlaybackEditorTest, SnapshotsOfOneAndThreePadsInDarkAndRetro) {
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Retro}) {
    // The appearance is shared state, so it is set before the editor is built and painted, and the
    // expected colours are mapped with the same value.
    ui::setAppearance(appearance);
    for (const bool many : {false, true}) {
      FakeOwner owner;
      auto& e = owner.editor;
      e.addToDesktop(0);
      // Bits 1 and 5 mark attack and voices as mixed for the three-pad case. With one pad the
      // stored 16 voices still read as 1, because a single pad in Hold has its voice count fixed.
      e.setValues(0, make(1, 30, -40, 16, 2, 120), true, many ? static_cast<std::uint8_t>((1u << 1) | (1u << 5)) : 0,
                  many ? 3 : 1, false);
      test::pumpMessages(50);
      const auto image = test::paintComponent(e);
      test::writeSnapshot(std::string("pad-playback-editor-") + (many ? "three-pads-" : "one-pad-") +
                              test::appearanceName(appearance),
                          image);
      EXPECT_TRUE(test::near(image.getPixelAt(3, e.getHeight() / 2),
                             ui::appearanceColour(juce::Colour(0xff1d212a), appearance)))
          << "background";
      const auto panel = e.envelopeArea();
      // Sampled 6 pixels in and 1 pixel down from the panel's corner, so the pixel shows the
      // panel's fill near its top edge.
      EXPECT_TRUE(test::near(image.getPixelAt(panel.getX() + 6, panel.getY() + 1),
                             ui::appearanceColour(juce::Colour(0xff171b23), appearance)))
          << "envelope panel";
      EXPECT_EQ(e.valueField(1).getText(), many ? "Mixed" : "30 ms");
      EXPECT_EQ(e.voicesField().getText(), many ? "Mixed" : "1");
      e.removeFromDesktop();
    }
  }
}

} // namespace
} // namespace sorvane::prototype
