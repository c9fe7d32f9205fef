/*
 * Checks how a bindings record, made of a preset and a set of custom keys, is turned into keys,
 * validated, named and applied. The first three tests work on local records and hand them to the
 * lookup, validation and naming functions. The last one goes through setPadKeyBindings, which
 * changes state that outlives the test and tells the listeners registered there. The fixture
 * therefore puts the default record back after each test.
 */
#include "app/ui/PadKeyBindings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

using ui::PadKeyBindings;
using ui::PadKeyLayout;

// Counts calls and nothing else, so a test can tell a real change from a call that altered
// nothing.
struct CountingListener : ui::PadKeyBindingsListener {
  int calls = 0;
  void padKeyBindingsChanged() override { ++calls; }
};

class PadKeyBindingsTest : public ::testing::Test {
protected:
  // Runs even after a failed assertion. The last test needs the defaults in force when it starts,
  // because it expects that applying them again notifies nobody.
  void TearDown() override { ui::setPadKeyBindings(ui::defaultPadKeyBindings()); }
};

const juce::String reservedSentence = "Use a letter, number, punctuation, Enter or numpad key. Space, Escape, "
                                      "navigation and shortcuts stay reserved.";

TEST_F(PadKeyBindingsTest, LayoutsGiveTheirKeys) {
  auto record = ui::defaultPadKeyBindings();
  const auto current = ui::padKeyBindingsForLayout(record);
  EXPECT_EQ(current[0], '1');
  EXPECT_EQ(current[4], 'Q');
  EXPECT_EQ(current[15], 'V');
  record.preset = PadKeyLayout::Wide;
  EXPECT_EQ(ui::padKeyBindingsForLayout(record)[7], '8');
  EXPECT_EQ(ui::padKeyBindingsForLayout(record)[15], 'I');
  record.preset = PadKeyLayout::Numpad;
  const auto numpad = ui::padKeyBindingsForLayout(record);
  EXPECT_EQ(numpad[0], juce::KeyPress::numberPad7);
  EXPECT_EQ(numpad[3], juce::KeyPress::numberPadDivide);
  EXPECT_EQ(numpad[14], juce::KeyPress::returnKey);
  EXPECT_EQ(numpad[15], juce::KeyPress::numberPadAdd);
  record.preset = PadKeyLayout::Custom;
  record.keys[0] = 'M';
  EXPECT_EQ(ui::padKeyBindingsForLayout(record)[0], 'M');
  // The value 9 matches no named layout, so the lookup falls back to the keys of the default
  // record. Custom key 0 is 'M' by now, so equality with `current`, which starts with '1', also
  // shows that the fallback ignores the custom keys.
  record.preset = static_cast<PadKeyLayout>(9);
  EXPECT_EQ(ui::padKeyBindingsForLayout(record), current);
}

TEST_F(PadKeyBindingsTest, ValidationRefusesUnknownPresetsReservedKeysAndDuplicates) {
  auto record = ui::defaultPadKeyBindings();
  EXPECT_EQ(ui::validatePadKeyBindings(record), "");
  record.preset = static_cast<PadKeyLayout>(4);
  EXPECT_EQ(ui::validatePadKeyBindings(record), "Choose a keyboard layout.");

  for (int reserved : {32, 27, juce::KeyPress::leftKey, juce::KeyPress::F1Key, 127, 0}) {
    // A fresh record for each code keeps index 9 the only key that can be refused.
    auto custom = ui::defaultPadKeyBindings();
    custom.preset = PadKeyLayout::Custom;
    custom.keys[9] = reserved;
    EXPECT_EQ(ui::validatePadKeyBindings(custom), reservedSentence) << reserved;
  }
  auto duplicate = ui::defaultPadKeyBindings();
  // Letters are compared without regard to case, so 'q' at index 1 collides with 'Q' at index 6.
  // The message counts pads from one and names the earlier holder: index 1 gives pad 2.
  duplicate.keys[1] = 'q';
  duplicate.keys[6] = 'Q';
  duplicate.keys[4] = 'T'; // Q's usual place
  EXPECT_EQ(ui::validatePadKeyBindings(duplicate), "Q is already assigned to pad 2.");

  auto separators = ui::defaultPadKeyBindings();
  separators.keys[2] = juce::KeyPress::numberPadSeparator;
  separators.keys[11] = juce::KeyPress::numberPadSeparator;
  EXPECT_EQ(ui::validatePadKeyBindings(separators), "Num , is already assigned to pad 3.");

  // The rule holds under every preset, since the custom keys stay in the record.
  duplicate.preset = PadKeyLayout::Wide;
  EXPECT_EQ(ui::validatePadKeyBindings(duplicate), "Q is already assigned to pad 2.");
  auto wide = ui::defaultPadKeyBindings();
  wide.preset = PadKeyLayout::Wide;
  EXPECT_EQ(ui::validatePadKeyBindings(wide), "");
}

TEST_F(PadKeyBindingsTest, KeyNames) {
  EXPECT_EQ(ui::padKeyName(juce::KeyPress::numberPad0), "Num 0");
  EXPECT_EQ(ui::padKeyName(juce::KeyPress::numberPad9), "Num 9");
  EXPECT_EQ(ui::padKeyName(juce::KeyPress::numberPadEquals), "Num =");
  EXPECT_EQ(ui::padKeyName(juce::KeyPress::numberPadMultiply), "Num *");
  EXPECT_EQ(ui::padKeyName(13), "Enter");
  EXPECT_EQ(ui::padKeyName('q'), "Q");
  EXPECT_EQ(ui::padKeyName(';'), ";");
}

TEST_F(PadKeyBindingsTest, ApplyingFoldsLettersAndTellsListenersOnlyOfChanges) {
  CountingListener listener;
  ui::padKeyBindingsState().listeners.add(&listener);
  EXPECT_EQ(ui::setPadKeyBindings(ui::defaultPadKeyBindings()), "");
  EXPECT_EQ(listener.calls, 0) << "the record already in force";

  auto custom = ui::defaultPadKeyBindings();
  custom.preset = PadKeyLayout::Custom;
  // The lower-case letter is folded before it is stored, and the comparison with the record in
  // force sees the folded form. Applying 'm' therefore counts as one change, and 'M' afterwards as
  // none.
  custom.keys[0] = 'm';
  EXPECT_EQ(ui::setPadKeyBindings(custom), "");
  EXPECT_EQ(listener.calls, 1);
  EXPECT_EQ(ui::padKeyBindingsState().bindings.keys[0], 'M');

  custom.keys[0] = 'M';
  ui::setPadKeyBindings(custom);
  EXPECT_EQ(listener.calls, 1) << "the same keys once folded";

  // Copied from the state, not from `custom`, and edited only in its preset, so the custom keys
  // travel along while Wide is in force.
  auto wide = ui::padKeyBindingsState().bindings;
  wide.preset = PadKeyLayout::Wide;
  ui::setPadKeyBindings(wide);
  EXPECT_EQ(listener.calls, 2);
  wide.preset = PadKeyLayout::Custom;
  ui::setPadKeyBindings(wide);
  EXPECT_EQ(ui::padKeyBindingsForLayout(ui::padKeyBindingsState().bindings)[0], 'M')
      << "the custom keys survived the trip through Wide";

  // A refused record must leave no trace: the state still equals `wide`, and the count stays at 3,
  // from the custom key, the switch to Wide and the switch back.
  auto invalid = wide;
  invalid.keys[3] = 32;
  EXPECT_EQ(ui::setPadKeyBindings(invalid), reservedSentence);
  EXPECT_EQ(ui::padKeyBindingsState().bindings, wide);
  EXPECT_EQ(listener.calls, 3);
  // The listener lives on this test's stack. TearDown runs after it is gone and changes the
  // bindings again, so a listener left registered would be called through a dangling pointer.
  ui::padKeyBindingsState().listeners.remove(&listener);
}

} // namespace
} // namespace sorvane::test
