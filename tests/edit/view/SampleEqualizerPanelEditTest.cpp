/*
 * Checks the panel's editing life cycle: gestures, commits, undo and redo, A/B comparison,
 * settings and sounds handed in from outside, and listening. An edit changes the working settings;
 * a commit makes them the committed ones, records the earlier state for undo and calls onCommit,
 * while cancelling goes back to the committed settings. Recorder counts the callbacks, so a test
 * can tell a state that merely changed from one that was reported. It is attached after loading,
 * and its counts start from there.
 */
#include "tests/app/GuiFixture.h"
#include "tests/edit/view/EqualizerPanelFixture.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

using Settings = domain::SampleEqualizerSettings;

Settings withGain(Settings settings, int band, std::int32_t gain) {
  settings.bands[static_cast<std::size_t>(band)].gain = gain;
  return settings;
}

// The callbacks capture this, so a Recorder has to stay where it was built, neither copied nor
// moved, for as long as the panel may call it. Attaching one replaces the panel's four handlers.
struct Recorder {
  explicit Recorder(prototype::SampleEqualizerPanel& panel) {
    panel.onCommit = [this](const Settings& s) {
      ++commits;
      lastCommit = s;
    };
    panel.onPreview = [this](const Settings&) { ++previews; };
    panel.onCancel = [this] { ++cancels; };
    panel.onStopListening = [this] { ++stops; };
  }
  int commits = 0, previews = 0, cancels = 0, stops = 0;
  Settings lastCommit;
};

class SampleEqualizerPanelEdit : public GuiTest {};

TEST_F(SampleEqualizerPanelEdit, CommitsRecordOneStepEachAndOnlyForChanges) {
  PanelUnderTest t;
  t.load(sixBands());
  Recorder r(t.panel);
  auto& panel = t.panel;

  panel.beginGesture();
  panel.commitEdit(); // nothing changed
  EXPECT_EQ(panel.undoDepth(), 0u);
  EXPECT_EQ(r.commits, 0);
  EXPECT_FALSE(panel.gestureRunning());

  // The passes commit gains of 10, 20 and so on up to 1010. The undo stack holds the state before
  // each commit and keeps 100 of them, so the loaded gain falls out and 100 undos lead back to 10,
  // not to the start.
  for (int i = 1; i <= 101; ++i)
    panel.applySettings(withGain(panel.workingSettings(), 1, i * 10), true);
  EXPECT_EQ(panel.undoDepth(), 100u); // the 101st drops the oldest
  EXPECT_EQ(r.commits, 101);
  EXPECT_EQ(r.lastCommit.bands[1].gain, 1010);

  for (int i = 0; i < 100; ++i)
    panel.undoEdit(false);
  EXPECT_EQ(panel.committed().bands[1].gain, 10); // the first commit's base is gone
  EXPECT_EQ(panel.redoDepth(), 100u);
  panel.undoEdit(false); // empty: nothing
  EXPECT_EQ(panel.committed().bands[1].gain, 10);

  panel.undoEdit(true);
  EXPECT_EQ(panel.committed().bands[1].gain, 20);
  panel.applySettings(withGain(panel.workingSettings(), 2, 700), true);
  EXPECT_EQ(panel.redoDepth(), 0u); // an edit after undo clears redo
}

TEST_F(SampleEqualizerPanelEdit, UndoOnAnEmptyStackCommitsARunningGesture) {
  PanelUnderTest t;
  t.load(sixBands());
  Recorder r(t.panel);
  t.panel.beginGesture();
  // A gesture is already open, so the knob's synchronous notification changes the working settings
  // without committing them.
  t.panel.knob(prototype::SampleEqualizerPanel::outputKnob).setValue(3.5, juce::sendNotificationSync);
  ASSERT_TRUE(t.panel.gestureRunning());
  t.panel.undoEdit(false);
  // The gesture became a step of its own, which this undo then took back.
  EXPECT_FALSE(t.panel.gestureRunning());
  EXPECT_EQ(t.panel.committed().outputGain, 0);
  EXPECT_EQ(t.panel.redoDepth(), 1u);
  // One commit for the gesture and one for the undo, since undoing is reported through onCommit
  // too.
  EXPECT_EQ(r.commits, 2);
  t.panel.undoEdit(true);
  EXPECT_EQ(t.panel.committed().outputGain, 3500);
}

TEST_F(SampleEqualizerPanelEdit, EscapeRestoresTheCommittedStateAndReportsOnlyChanges) {
  const struct {
    const char* what;
    bool change;
    int cancels;
  } cases[] = {{"a drag that moved a band", true, 1}, {"a drag that changed nothing", false, 0}};
  for (const auto& c : cases) {
    PanelUnderTest t;
    t.load(sixBands());
    Recorder r(t.panel);
    t.panel.beginGesture();
    if (c.change) {
      t.panel.knob(prototype::SampleEqualizerPanel::outputKnob).setValue(-4.0, juce::sendNotificationSync);
      ASSERT_EQ(t.panel.workingSettings().outputGain, -4000) << c.what;
    }
    // The comparison is with the committed settings, so a gesture that changed nothing ends
    // without onCancel.
    t.panel.cancelGesture();
    EXPECT_EQ(t.panel.workingSettings(), sixBands()) << c.what;
    EXPECT_EQ(r.cancels, c.cancels) << c.what;
    EXPECT_EQ(r.commits, 0) << c.what;
    EXPECT_FALSE(t.panel.gestureRunning()) << c.what;
  }
}

TEST_F(SampleEqualizerPanelEdit, ComparisonSlots) {
  PanelUnderTest t;
  t.load(sixBands());
  auto& panel = t.panel;
  auto& compare = panel.buttonTitled("Compare A and B");
  auto& copy = panel.buttonTitled("Copy comparison");
  // A has to differ from the loaded settings, or a swap could not be seen.
  panel.applySettings(withGain(panel.workingSettings(), 1, 9000), true);
  const auto a = panel.workingSettings();
  const auto depth = panel.undoDepth();

  // Comparing swaps the working settings with the other slot and commits, so the next click brings
  // A back and each swap can be undone by itself.
  click(compare);
  EXPECT_EQ(panel.workingSettings(), sixBands()); // B is the sound's settings as loaded
  EXPECT_TRUE(panel.isShowingB());
  EXPECT_EQ(compare.getButtonText(), "B");
  EXPECT_EQ(copy.getButtonText(), "B > A");
  click(compare);
  EXPECT_EQ(panel.workingSettings(), a);
  EXPECT_EQ(panel.undoDepth(), depth + 2); // two swaps, two steps

  // With A on show, the copy goes into the hidden slot B. The working settings do not change, so
  // there is nothing to undo.
  click(copy);
  EXPECT_EQ(panel.comparison(), a);
  EXPECT_EQ(panel.undoDepth(), depth + 2); // copying records none
}

TEST_F(SampleEqualizerPanelEdit, SettingsAndSoundsFromOutside) {
  PanelUnderTest t;
  t.load(sixBands());
  auto& panel = t.panel;
  Recorder r(panel);
  panel.applySettings(withGain(panel.workingSettings(), 1, 100), true);
  const auto context = panel.context();

  // The same settings and enablement: ignored.
  panel.setSettings(panel.committed(), true, false);
  EXPECT_EQ(panel.context(), context);
  EXPECT_EQ(panel.undoDepth(), 1u);

  // A changed trim of the same sound keeps the history.
  domain::SampleEditSettings trimmed;
  trimmed.trimStart = 100;
  auto sound = testSound();
  // The same sound object is passed again below, so only the trim differs; the edit in between
  // gives the history a step to keep.
  panel.setSound(sound, {}, "Kick");
  panel.applySettings(withGain(panel.workingSettings(), 1, 200), true);
  const auto depth = panel.undoDepth();
  panel.setSound(sound, trimmed, "Kick");
  EXPECT_EQ(panel.undoDepth(), depth);
  EXPECT_GT(panel.context(), context);
  // A new sound clears it.
  panel.setSound(testSound(48000), trimmed, "Snare");
  EXPECT_EQ(panel.undoDepth(), 0u);

  // New sound: the history is cleared and the comparison slot is the new settings.
  panel.applySettings(withGain(panel.workingSettings(), 1, 300), true);
  auto fresh = sixBands();
  fresh.bands[4].gain = -2000;
  panel.setSettings(fresh, true, true);
  EXPECT_EQ(panel.undoDepth(), 0u);
  EXPECT_EQ(panel.comparison(), fresh);
  EXPECT_EQ(panel.workingSettings(), fresh);
  EXPECT_EQ(panel.focused(), 0); // the lowest enabled slot
  EXPECT_EQ(panel.selectedBands(), 1u);
}

TEST_F(SampleEqualizerPanelEdit, ListenSoloAndLoop) {
  PanelUnderTest t;
  t.load(sixBands());
  auto& panel = t.panel;
  Recorder r(panel);
  std::vector<std::optional<std::uint64_t>> soloBands;
  std::vector<bool> loops;
  panel.onListen = [&](const Settings&, std::optional<std::uint64_t> band, bool loop) {
    soloBands.push_back(band);
    loops.push_back(loop);
  };
  auto& solo = panel.buttonTitled("Solo selected frequency band");
  auto& listen = panel.buttonTitled("Listen to equalizer");

  panel.selectBands(0, -1);
  click(solo); // no focused band: nothing
  EXPECT_FALSE(panel.isListening());
  EXPECT_TRUE(soloBands.empty());

  panel.selectBands(1u << 2, 2);
  click(solo); // idle: starts listening with the band soloed
  EXPECT_TRUE(panel.isListening());
  ASSERT_EQ(soloBands.size(), 1u);
  EXPECT_EQ(soloBands.back(), 2u);
  EXPECT_EQ(listen.getButtonText(), "Stop");

  // A loop change while listening has to reach the owner with the soloed band still set; this
  // click switches looping off.
  click(panel.buttonTitled("Loop equalizer preview"));
  EXPECT_FALSE(loops.back());
  EXPECT_EQ(soloBands.back(), 2u);

  click(listen);
  EXPECT_FALSE(panel.isListening());
  EXPECT_FALSE(panel.isSolo());
  EXPECT_EQ(r.stops, 1);
  EXPECT_EQ(listen.getButtonText(), "Listen");

  // The owner's stop raises nothing.
  panel.setListening(true);
  panel.setListening(false);
  EXPECT_EQ(r.stops, 1);

  // Without onListen, Listen asks the owner to play.
  int plays = 0;
  panel.onListen = nullptr;
  panel.onPlay = [&] { ++plays; };
  // The panel only passes the request on here, so it does not count itself as listening
  // afterwards.
  click(listen);
  EXPECT_EQ(plays, 1);
  EXPECT_FALSE(panel.isListening());
}

TEST_F(SampleEqualizerPanelEdit, DisabledPanelCommitsNothing) {
  PanelUnderTest t;
  t.load(sixBands());
  Recorder r(t.panel);
  // The settings are equal but the enablement is not, so the call is not ignored.
  t.panel.setSettings(sixBands(), false, false);
  t.panel.beginGesture();
  t.panel.applySettings(withGain(t.panel.workingSettings(), 1, 0), false);
  click(t.panel.buttonTitled("Bypass equalizer"));
  EXPECT_EQ(t.panel.undoDepth(), 0u);
  EXPECT_EQ(r.commits, 0);
}

TEST_F(SampleEqualizerPanelEdit, KnobsMoveTheSelectionTogether) {
  PanelUnderTest t;
  auto settings = sixBands();
  settings.bands[1].dynamic = false;
  settings.bands[2].dynamic = false;
  t.load(settings);
  auto& panel = t.panel;
  panel.selectBands((1u << 1) | (1u << 2) | (1u << 0), 1);
  ASSERT_EQ(panel.focused(), 1);

  // A typed value: the focused band takes it, the others keep their ratio or offset.
  panel.knob(prototype::SampleEqualizerPanel::frequencyKnob).setValue(360.0, juce::sendNotificationSync);
  // With no gesture open, a knob value is committed at once, so the two knob changes in this test
  // make two undo steps.
  EXPECT_EQ(panel.committed().bands[1].frequency, 360u);
  EXPECT_EQ(panel.committed().bands[2].frequency, 1800u);
  EXPECT_EQ(panel.committed().bands[0].frequency, 80u);
  panel.knob(prototype::SampleEqualizerPanel::gainKnob).setValue(5.0, juce::sendNotificationSync);
  EXPECT_EQ(panel.committed().bands[1].gain, 5000);
  EXPECT_EQ(panel.committed().bands[2].gain, -2000);
  EXPECT_EQ(panel.committed().bands[0].gain, 0); // a cut has no gain
  EXPECT_EQ(panel.undoDepth(), 2u);

  // While syncing the knobs, a value change edits nothing.
  panel.knob(prototype::SampleEqualizerPanel::gainKnob).setValue(1.0, juce::dontSendNotification);
  EXPECT_EQ(panel.workingSettings().bands[1].gain, 5000);
}

} // namespace
} // namespace sorvane::test
