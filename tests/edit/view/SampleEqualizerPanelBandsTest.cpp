/*
 * Drives the panel's band editing through key presses, direct calls and knob values, then compares
 * the working settings, the selection and the focus. A test loads a table of band slots and
 * selects some of them, one of which has the focus; a knob value goes to the focused band and the
 * rest of the selection follows it. The selection is a bit mask with bit n for slot n, so 7 means
 * slots 0 to 2. Frequencies are in Hz, gains and ranges in thousandths of a dB.
 */
#include "edit/equalizer/EqualizerPresets.h"
#include "tests/edit/view/EqualizerPanelFixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace sorvane::test {
namespace {

using Settings = domain::SampleEqualizerSettings;
using Panel = prototype::SampleEqualizerPanel;

// JUCE's commandModifier is Ctrl on Windows and Linux but Command on macOS, so these shortcuts
// follow the platform.
const juce::ModifierKeys ctrl(juce::ModifierKeys::commandModifier);
const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier);

juce::KeyPress key(int code, juce::ModifierKeys mods = {}, juce::juce_wchar text = 0) {
  return juce::KeyPress(code, mods, text);
}

class SampleEqualizerPanelBands : public GuiTest {
protected:
  Panel& panel() { return under.panel; }
  const domain::SampleEqualizerBand& band(int slot) {
    return panel().workingSettings().bands[static_cast<std::size_t>(slot)];
  }
  // Bands at the given frequencies in slots 0, 1, ...
  void loadBands(std::initializer_list<std::uint32_t> frequencies) {
    Settings settings;
    std::size_t slot = 0;
    for (const auto f : frequencies)
      settings.bands[slot++] = eqBand(0, f);
    under.load(settings);
  }
  PanelUnderTest under;
};

TEST_F(SampleEqualizerPanelBands, DuplicateTruncatesTheSemitoneAndTheArrowRoundsIt) {
  struct Case {
    std::uint32_t frequency, duplicated, nudged;
  };
  // A semitone multiplies by 2^(1/12), about 1.05946. 1999 Hz becomes 2117.87, which duplicating
  // cuts to 2117 and the arrow key rounds to 2118; 1000 Hz gives 1059.46 and so 1059 both ways.
  // 29000 Hz would give about 30724 and stops at the limit of 30000.
  for (const auto& c : {Case{1000, 1059, 1059}, Case{1999, 2117, 2118}, Case{29000, 30000, 30000}}) {
    loadBands({c.frequency});
    panel().selectBand(0, false);
    EXPECT_TRUE(panel().keyPressed(key('d', ctrl)));
    EXPECT_EQ(band(1).frequency, c.duplicated) << c.frequency;
    EXPECT_EQ(panel().selectedBands(), 2u) << "the duplicate is selected alone";
    EXPECT_EQ(panel().focused(), 1);
    // Duplicating moved the selection to slot 1, so slot 0 is selected again for the arrow to move
    // the original.
    panel().selectBand(0, false);
    EXPECT_TRUE(panel().keyPressed(key(juce::KeyPress::rightKey)));
    EXPECT_EQ(band(0).frequency, c.nudged) << c.frequency;
  }
  // A tenth of a semitone with Shift, gains by 0.5 dB or 0.1 dB, one undo
  // step per key.
  loadBands({1000});
  panel().selectBand(0, false);
  const auto depth = panel().undoDepth();
  panel().keyPressed(key(juce::KeyPress::leftKey, shift));
  // 1000 Hz times 2^(-1/120) is 994.24. The two gain keys then add 500 and take away 100, which
  // leaves 400.
  EXPECT_EQ(band(0).frequency, 994u);
  panel().keyPressed(key(juce::KeyPress::upKey));
  panel().keyPressed(key(juce::KeyPress::downKey, shift));
  EXPECT_EQ(band(0).gain, 400);
  EXPECT_EQ(panel().undoDepth(), depth + 3);
}

TEST_F(SampleEqualizerPanelBands, DuplicatingIntoAFullTableSkipsWhatFindsNoSlot) {
  Settings settings;
  for (std::size_t slot = 0; slot < Settings::bandCount; ++slot)
    settings.bands[slot] = eqBand(0, static_cast<std::uint32_t>(100 + slot * 10));
  under.load(settings);
  panel().selectBand(3, false);
  const auto before = panel().workingSettings();
  panel().keyPressed(key('d', ctrl));
  EXPECT_EQ(panel().workingSettings(), before);
  EXPECT_EQ(panel().selectedBands(), 1u << 3) << "the selection stays";
  // -1 is the answer when no slot is free, so a caller must check it before using it as an index.
  EXPECT_EQ(panel().addBand(1000, 0, 0, true), -1);
  EXPECT_TRUE(panel().keyPressed(key('n'))) << "N is used even when nothing is added";
}

TEST_F(SampleEqualizerPanelBands, BracketsStepByFrequencyThenSlot) {
  Settings settings;
  settings.bands[3] = eqBand(0, 100);
  settings.bands[1] = eqBand(0, 100);
  settings.bands[7] = eqBand(0, 50);
  under.load(settings);
  panel().selectBand(7, false);
  // In frequency order the slots are 7 at 50 Hz, then 1 and 3, which tie at 100 Hz and go by slot
  // number. From 7 the key visits 1 and 3 and wraps round to 7; [ wraps the other way, back to 3.
  for (const int expected : {1, 3, 7}) {
    EXPECT_TRUE(panel().keyPressed(key(']', {}, ']')));
    EXPECT_EQ(panel().focused(), expected);
    EXPECT_EQ(panel().selectedBands(), 1u << expected);
  }
  EXPECT_TRUE(panel().keyPressed(key('[', {}, '[')));
  EXPECT_EQ(panel().focused(), 3);
  panel().selectBand(-1, false);
  panel().keyPressed(key('[', {}, '['));
  EXPECT_EQ(panel().focused(), 3) << "from no band, [ takes the last";
}

TEST_F(SampleEqualizerPanelBands, DynamicsFollowTheFocusedBandAcrossTheSelection) {
  Settings settings;
  settings.bands[0] = eqBand(0, 100);
  settings.bands[1] = eqBand(2, 4000);
  settings.bands[2] = eqBand(5, 2000); // a notch takes no dynamics
  under.load(settings);
  panel().selectBand(0, false);
  panel().selectBand(1, true);
  panel().selectBand(2, true);
  panel().selectBand(0, true);
  panel().selectBand(0, true); // focus back on slot 0, all three selected
  ASSERT_EQ(panel().selectedBands(), 7u);
  ASSERT_EQ(panel().focused(), 0);
  // Slot 0 has the focus and is not dynamic yet, so the key switches dynamics on across the
  // selection, passing over the notch.
  EXPECT_TRUE(panel().keyPressed(key('d')));
  EXPECT_TRUE(band(0).dynamic);
  EXPECT_TRUE(band(1).dynamic);
  EXPECT_FALSE(band(2).dynamic);
  EXPECT_TRUE(panel().inDynamicsView());
  panel().keyPressed(key('D', shift));
  EXPECT_FALSE(band(0).dynamic);
  EXPECT_FALSE(band(1).dynamic);
  EXPECT_FALSE(panel().inDynamicsView());
}

TEST_F(SampleEqualizerPanelBands, CopyAndPasteGoThroughTheClipboardAsPresetText) {
  juce::String clipboard;
  // Both callbacks work on a local string, which keeps the test away from the system clipboard and
  // lets it inspect and replace the text.
  panel().writeClipboard = [&](const juce::String& text) { clipboard = text; };
  panel().readClipboard = [&] { return clipboard; };
  Settings settings;
  settings.bands[2] = eqBand(0, 200, 3000);
  settings.bands[5] = eqBand(2, 5000, -2000);
  settings.outputGain = 4000;
  under.load(settings);

  panel().selectBand(-1, false);
  EXPECT_FALSE(panel().keyPressed(key('c', ctrl))) << "no focused band: left to others";
  EXPECT_TRUE(clipboard.isEmpty());
  // Slot 5 is selected before slot 2, so the copied order can only come from the slot numbers.
  panel().selectBand(5, false);
  panel().selectBand(2, true);
  EXPECT_TRUE(panel().keyPressed(key('c', ctrl)));
  const auto copied = prototype::parseEqualizerPreset(clipboard);
  ASSERT_TRUE(copied.ok) << copied.message;
  EXPECT_EQ(copied.settings.bands[0], settings.bands[2]) << "in slot order";
  EXPECT_EQ(copied.settings.bands[1], settings.bands[5]);
  EXPECT_FALSE(copied.settings.bands[2].enabled);
  EXPECT_EQ(copied.settings.outputGain, 0);

  // Slots 2 and 5 are still occupied, so the first free ones are 0 and 1, and mask 3 selects the
  // two pasted bands.
  EXPECT_TRUE(panel().keyPressed(key('v', ctrl)));
  EXPECT_EQ(band(0), settings.bands[2]) << "into the first free slots";
  EXPECT_EQ(band(1), settings.bands[5]);
  EXPECT_EQ(panel().selectedBands(), 3u);
  EXPECT_EQ(panel().focused(), 0);
  EXPECT_EQ(panel().workingSettings().outputGain, 4000) << "only bands are pasted";

  clipboard = "not a preset";
  const auto before = panel().workingSettings();
  EXPECT_FALSE(panel().keyPressed(key('v', ctrl)));
  EXPECT_EQ(panel().workingSettings(), before);
}

TEST_F(SampleEqualizerPanelBands, PasteNeedsRoomForEveryBand) {
  Settings full;
  // Integer division spreads 21 bands over the 24 slots and leaves 7, 15 and 23 free: index 6 goes
  // to slot 6, but index 7 already to slot 8.
  for (std::size_t slot = 0; slot < 21; ++slot)
    full.bands[slot * 24 / 21] = eqBand(0, static_cast<std::uint32_t>(100 + slot));
  struct Case {
    int count;
    bool pasted;
  };
  for (const auto& c : {Case{4, false}, Case{3, true}}) {
    under.load(full);
    Settings given;
    for (int i = 0; i < c.count; ++i)
      given.bands[static_cast<std::size_t>(i)] = eqBand(1, 60, 1000 * (i + 1));
    EXPECT_EQ(panel().canPasteBands(given), c.pasted);
    const auto before = panel().workingSettings();
    // Called whatever canPasteBands answered, because pasteBands itself has to refuse a set that
    // does not fit instead of pasting part of it.
    panel().pasteBands(given);
    if (!c.pasted) {
      EXPECT_EQ(panel().workingSettings(), before) << "four into 21 do nothing";
      continue;
    }
    std::uint32_t filled = 0;
    for (std::size_t slot = 0; slot < Settings::bandCount; ++slot)
      if (!before.bands[slot].enabled) {
        EXPECT_TRUE(panel().workingSettings().bands[slot].enabled);
        filled |= 1u << slot;
      }
    EXPECT_EQ(panel().selectedBands(), filled) << "the three fill the free slots and become the selection";
  }
}

TEST_F(SampleEqualizerPanelBands, SlidersMoveTheSelectionWithRatiosAndDifferences) {
  Settings settings;
  settings.bands[0] = eqBand(0, 100);
  settings.bands[1] = eqBand(0, 200);
  settings.bands[2] = eqBand(0, 400, 27000);
  under.load(settings);
  panel().selectBand(0, false);
  panel().selectBand(2, true);
  panel().selectBand(1, true);
  ASSERT_EQ(panel().focused(), 1);
  struct Case {
    double value;
    std::uint32_t low, mid, high;
  };
  // The focused band goes from 200 to 300 Hz, a ratio of 1.5, so 100 and 400 become 150 and 600.
  // At 20000 Hz the ratio is 100, and 400 Hz would reach 40000 but stops at 30000.
  for (const auto& c : {Case{300, 150, 300, 600}, Case{20000, 10000, 20000, 30000}}) {
    under.load(settings);
    panel().selectBands(7, 1);
    // Set silently, so that the explicit call below is what applies the value.
    panel().knob(Panel::frequencyKnob).setValue(c.value, juce::dontSendNotification);
    panel().applySliderToSelection(Panel::frequencyKnob);
    EXPECT_EQ(band(0).frequency, c.low);
    EXPECT_EQ(band(1).frequency, c.mid);
    EXPECT_EQ(band(2).frequency, c.high);
  }
  under.load(settings);
  panel().selectBands(7, 1);
  panel().knob(Panel::gainKnob).setValue(6.0, juce::dontSendNotification);
  panel().applySliderToSelection(Panel::gainKnob);
  EXPECT_EQ(band(1).gain, 6000);
  EXPECT_EQ(band(2).gain, 30000) << "+27 dB follows by +6, clamped";
}

TEST_F(SampleEqualizerPanelBands, InvertAndScaleTouchOnlyGainBands) {
  Settings settings;
  settings.bands[0] = dynamicBand(500, 4000, -6000);
  settings.bands[1] = eqBand(3, 80);
  settings.bands[2] = eqBand(5, 3000, 0, 4000);
  under.load(settings);
  panel().selectBands(7, 0);
  panel().scaleGainAndDynamics(-1.0);
  EXPECT_EQ(band(0).gain, -4000);
  EXPECT_EQ(band(0).range, 6000);
  EXPECT_EQ(band(1), settings.bands[1]);
  EXPECT_EQ(band(2), settings.bands[2]);
  // A factor that is not finite changes nothing, so the next one still starts from -4000 and 6000
  // and gives -6000 and 9000.
  panel().scaleGainAndDynamics(std::numeric_limits<double>::infinity());
  EXPECT_EQ(band(0).gain, -4000);
  panel().scaleGainAndDynamics(1.5);
  EXPECT_EQ(band(0).gain, -6000);
  EXPECT_EQ(band(0).range, 9000);
}

TEST_F(SampleEqualizerPanelBands, ADisabledPanelUsesNoKey) {
  loadBands({1000});
  panel().selectBand(0, false);
  panel().setEnabled(false);
  for (const auto& k : {key('d', ctrl), key('n'), key(juce::KeyPress::rightKey), key(juce::KeyPress::deleteKey)})
    EXPECT_FALSE(panel().keyPressed(k));
  // The answer is the same -1 as for a full table, although slots are free here.
  EXPECT_EQ(panel().addBand(500, 0, 0, true), -1);
}

} // namespace
} // namespace sorvane::test
