/*
 * Checks the choice of result codes and shortcut keys for alert buttons, then the dialog that uses
 * them. The tests find an open dialog on the desktop through topAlert, pass keys to it directly
 * and pump messages until the callback has run and the dialog has deleted itself. An associated
 * owner component is required: without one nothing is shown and the callback stays silent.
 */
#include "app/ui/AlertDialog.h"
#include "tests/app/GuiFixture.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

using ui::AlertButtonKeys;

class AlertDialogTest : public GuiTest {};

// EXPECT_EQ would look for == in the namespace of the type, ui, and miss this one, hence the plain
// comparison inside EXPECT_TRUE.
bool operator==(const AlertButtonKeys& a, const AlertButtonKeys& b) {
  return a.result == b.result && a.firstShortcut == b.firstShortcut && a.secondShortcut == b.secondShortcut;
}

TEST_F(AlertDialogTest, ButtonResultsAndShortcuts) {
  const int ret = juce::KeyPress::returnKey, esc = juce::KeyPress::escapeKey;
  // The last button returns 0 and takes Escape; the others count from 1. A letter goes to one
  // button: Save has s, so Skip gets none, and Cancel goes without even where c is free. Return
  // belongs to the first button of a pair and to a lone one, but to none of three.
  const std::pair<juce::StringArray, std::vector<AlertButtonKeys>> cases[] = {
      {{"Save", "Skip", "Cancel"}, {{1, 's', 0}, {2, 0, 0}, {0, 0, esc}}},
      {{"Clear pad", "Cancel"}, {{1, 'c', ret}, {0, 0, esc}}},
      {{"OK"}, {{0, ret, esc}}},
      {{"Replace", "Keep both", "Cancel"}, {{1, 'r', 0}, {2, 'k', 0}, {0, 0, esc}}},
      {{"Discard", "Save"}, {{1, 'd', ret}, {0, 's', esc}}},
  };
  for (const auto& [texts, expected] : cases) {
    const auto keys = ui::alertButtonKeys(texts);
    // Fatal, because the loop below indexes expected up to the size of keys.
    ASSERT_EQ(keys.size(), expected.size()) << texts.joinIntoString(",");
    for (std::size_t i = 0; i < keys.size(); ++i)
      EXPECT_TRUE(keys[i] == expected[i]) << texts.joinIntoString(",") << " button " << i << ": " << keys[i].result
                                          << " " << keys[i].firstShortcut << " " << keys[i].secondShortcut;
  }
}

// Searches from the end of the desktop's list, so with several alerts open the last one is
// returned; null means none is open.
ui::AlertDialog* topAlert() {
  for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
    if (auto* alert = dynamic_cast<ui::AlertDialog*>(juce::Desktop::getInstance().getComponent(i)))
      return alert;
  return nullptr;
}

TEST_F(AlertDialogTest, KeysChooseButtonsAndTheCallbackRunsOnce) {
  juce::Component owner;
  owner.setSize(400, 300);
  owner.addToDesktop(0);
  owner.setVisible(true);
  struct Case {
    juce::StringArray buttons;
    int key;
    int expected;
  };
  const Case cases[] = {
      {{"Clear pad", "Cancel"}, juce::KeyPress::returnKey, 1},
      {{"Clear pad", "Cancel"}, juce::KeyPress::escapeKey, 0},
      {{"Clear pad", "Cancel"}, 'c', 1},
      {{"OK"}, juce::KeyPress::escapeKey, 0},
      {{"Save", "Skip", "Cancel"}, 's', 1},
  };
  for (const auto& c : cases) {
    auto options = juce::MessageBoxOptions()
                       .withTitle("Clear pad 3?")
                       .withMessage("Its sound is removed.")
                       .withAssociatedComponent(&owner);
    for (const auto& text : c.buttons)
      options = options.withButton(text);
    // A list rather than a single value, so a second call would show. The callback holds it by
    // reference, so the dialog must be finished with it before the round ends.
    std::vector<int> results;
    ui::showAlertDialog(options, [&results](int result) { results.push_back(result); });
    auto* alert = topAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isAlwaysOnTop());
    // Called through juce::Component, where keyPressed is public, and without needing keyboard
    // focus.
    static_cast<juce::Component*>(alert)->keyPressed(juce::KeyPress(c.key));
    pumpMessagesUntil([&] { return !results.empty() && topAlert() == nullptr; });
    EXPECT_EQ(results, std::vector<int>{c.expected}) << c.buttons.joinIntoString(",") << " key " << c.key;
    EXPECT_EQ(topAlert(), nullptr) << "the dialog deletes itself";
  }
  owner.removeFromDesktop();
}

TEST_F(AlertDialogTest, NoAssociatedComponentShowsNothingAndNeverCallsBack) {
  bool called = false;
  ui::showAlertDialog(juce::MessageBoxOptions().withTitle("Lost").withButton("OK"), [&](int) { called = true; });
  // An absence cannot be waited for, so messages run for a fixed spell.
  pumpMessages(20);
  EXPECT_EQ(topAlert(), nullptr);
  EXPECT_FALSE(called);
}

TEST_F(AlertDialogTest, ButtonStylesFollowTheAppearance) {
  juce::Component owner;
  owner.setSize(400, 300);
  owner.addToDesktop(0);
  // The message holds a dash, curly quotes and a times sign, so its bytes are marked as UTF-8 for
  // juce::String.
  ui::showAlertDialog(juce::MessageBoxOptions()
                          .withTitle("Unsaved changes")
                          .withMessage(juce::CharPointer_UTF8("Save the project before closing? — “Kit 1” × 2"))
                          .withButton("Save")
                          .withButton("Discard")
                          .withButton("Cancel")
                          .withAssociatedComponent(&owner),
                      [](int) {});
  auto* alert = topAlert();
  ASSERT_NE(alert, nullptr);
  const auto buttons = alert->buttons();
  ASSERT_EQ(buttons.size(), 3u);
  auto* save = buttons[0];
  auto* cancel = buttons[2];
  EXPECT_EQ(save->findColour(juce::TextButton::buttonColourId).getARGB(), 0xfff0a83au);
  EXPECT_EQ(cancel->findColour(juce::TextButton::buttonColourId).getARGB(), 0xff303744u);
  EXPECT_FALSE(static_cast<bool>(cancel->getProperties()["quiet"]));
  EXPECT_EQ(save->getExplicitFocusOrder(), 1);
  EXPECT_EQ(cancel->getExplicitFocusOrder(), 3);
  writeSnapshot("alert-dialog-dark", paintComponent(*alert));

  // The dialog is already open: its buttons must take the new colours in place.
  ui::setAppearance(ui::Appearance::Light);
  EXPECT_EQ(save->findColour(juce::TextButton::buttonColourId).getARGB(), 0xffad4f00u);
  const auto image = paintComponent(*alert);
  writeSnapshot("alert-dialog-light", image);
  const auto centre = save->getBounds().getCentre();
  // Sampled a third of the width left of the centre, to keep clear of the label.
  EXPECT_TRUE(near(image.getPixelAt(centre.x - save->getWidth() / 3, centre.y), juce::Colour(0xffad4f00), 3));
  static_cast<juce::Component*>(alert)->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
  pumpMessages(30);
  owner.removeFromDesktop();
}

} // namespace
} // namespace sorvane::test
