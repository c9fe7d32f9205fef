/*
 * Builds the three WAV export dialogs over a plain 800 by 600 parent and checks their texts,
 * layout, focus order, painted colours and resulting options. The clipping dialog depends on one
 * attenuation value. The progress dialog pulls a report through a callback when polled, so the
 * test changes the report and polls again. The options dialog combines remembered options with a
 * list of scopes, and its rate list follows the selected scope. Painted checks run in Dark and
 * Light, with the appearance set before a dialog is built.
 */
#include "app/ui/AppearanceState.h"
#include "tests/app/GuiFixture.h"
#include "workspace/WavExportPreferences.h"
#include "workspace/view/WavExportClippingDialog.h"
#include "workspace/view/WavExportOptionsDialog.h"
#include "workspace/view/WavExportProgressDialog.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

using prototype::workspace::WavExportScopeChoice;

class WavExportDialogs : public GuiTest {};

// Reads the entries in display order, so a test can compare the whole list, including which entry
// comes first.
juce::StringArray items(juce::ComboBox& box) {
  juce::StringArray texts;
  for (int i = 0; i < box.getNumItems(); ++i)
    texts.add(box.getItemText(i));
  return texts;
}

// Each scope carries one source rate per sound, so the list's length is the sound count shown on
// the badge. The first scope has a uniform rate, the second mixes 44.1 and 48 kHz, and the third
// is unavailable because its list is empty, not because of its name.
std::vector<WavExportScopeChoice> threeScopes() {
  return {{"Current bank 1", {44100.0, 44100.0}},
          {"Whole kit", {44100.0, 44100.0, 48000.0}},
          {"Selected pads - unavailable", {}}};
}

TEST_F(WavExportDialogs, ClippingAmountTitleAndColours) {
  struct Case {
    double attenuation;
    const char* amount;
    juce::uint32 colour;
  };
  const Case cases[] = {{0.1, "0.1 dB", 0xffffffff}, {3.0, "3.0 dB", 0xffffc247}, {12.0, "12.0 dB", 0xffff5c5c}};
  juce::Component parent;
  parent.setSize(800, 600);
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
    ui::setAppearance(appearance);
    for (const auto& c : cases) {
      ui::WavExportClippingDialog dialog(&parent, c.attenuation);
      const std::string name = std::string("wav-export-clipping-") + appearanceName(appearance) + "-" +
                               juce::String(c.attenuation, 1).toStdString();
      EXPECT_EQ(dialog.getName(), juce::String("Audio clipped by ") + c.amount);
      EXPECT_EQ(dialog.getDescription(), juce::String("Audio clipped by ") + c.amount +
                                             ". Export 32-bit float. Keeps loud peaks intact without lowering the "
                                             "volume.");
      EXPECT_EQ(dialog.getWidth(), 584);
      EXPECT_EQ(dialog.getHeight(), 222);
      const auto buttons = dialog.buttons();
      ASSERT_EQ(buttons.size(), 3u);
      EXPECT_EQ(buttons[0]->getButtonText(), "I don't caaare!");
      EXPECT_EQ(buttons[1]->getButtonText(), juce::String("Reduce all sounds by ") + c.amount);
      EXPECT_EQ(buttons[2]->getButtonText(), "Cancel");
      for (std::size_t i = 0; i < 3; ++i) {
        // JUCE treats a focus order of 0 as unset, so the numbering starts at 1.
        EXPECT_EQ(buttons[i]->getExplicitFocusOrder(), static_cast<int>(i) + 1);
        EXPECT_EQ(buttons[i]->getBottom(), 222 - 24) << name;
      }
      EXPECT_EQ(buttons[1]->getX() - buttons[0]->getRight(), 16);
      const int total = buttons[2]->getRight() - buttons[0]->getX();
      // The three buttons are centred as a group. The tolerance of 1 covers the half pixel lost
      // when the remaining width is odd.
      EXPECT_NEAR(buttons[0]->getX(), (584 - total) / 2, 1);

      const auto image = paintComponent(dialog);
      writeSnapshot(name, image);
      // White is used as it is, whereas the other two colours go through the appearance mapping,
      // so the expected value has to be chosen the same way.
      const auto expected =
          c.colour == 0xffffffff ? juce::Colours::white : ui::currentAppearanceColour(juce::Colour(c.colour));
      EXPECT_EQ(ui::WavExportClippingDialog::amountColour(c.attenuation), expected);
      // Somewhere in the right half of the headline the amount is painted in its colour.
      bool found = false;
      // The scan starts at 292, half of the 584 pixel width. The wide tolerance allows for glyph
      // edges blended with the background, and a single match is enough.
      for (int y = 24; y < 56 && !found; ++y)
        for (int x = 292; x < 560 && !found; ++x)
          found = near(image.getPixelAt(x, y), expected, 24);
      EXPECT_TRUE(found) << name;
      // The first button's own fill.
      const auto first = buttons[0]->getBounds().getCentre();
      // Six pixels in from the left edge at mid-height lies on the button's fill, away from its
      // centred text.
      EXPECT_TRUE(near(image.getPixelAt(first.x - buttons[0]->getWidth() / 2 + 6, first.y),
                       ui::currentAppearanceColour(juce::Colour(0xff368657)), 24))
          << name;
    }
  }
}

TEST_F(WavExportDialogs, ProgressTextsFractionsAndCancel) {
  // The fields are stage, finished sounds, total sounds, work done and total work. One finished
  // sound of four reads as sound 2 of 4. With a total of zero the count is left out, as it is at
  // stage 6, when the export is complete. An unknown stage such as 9 gives an empty name but keeps
  // the count.
  const auto text = ui::WavExportProgressDialog::progressText;
  EXPECT_EQ(text({3, 1, 4, 0, 0}), "Writing - sound 2 of 4");
  EXPECT_EQ(text({0, 0, 0, 0, 0}), "Rendering");
  EXPECT_EQ(text({6, 3, 4, 0, 0}), "Export complete");
  EXPECT_EQ(text({9, 0, 2, 0, 0}), " - sound 1 of 2");
  // A total of zero gives -1.0, which a JUCE progress bar shows as activity without a known
  // length, and so avoids a division by zero. Overshoot is capped, so 9 of 4 gives 1.0.
  const auto fraction = ui::WavExportProgressDialog::progressFraction;
  EXPECT_EQ(fraction({1, 0, 1, 5, 0}), -1.0);
  EXPECT_EQ(fraction({1, 0, 1, 9, 4}), 1.0);
  EXPECT_DOUBLE_EQ(fraction({1, 0, 1, 1, 4}), 0.25);

  juce::Component parent;
  parent.setSize(800, 600);
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
    ui::setAppearance(appearance);
    IntegerWavExportProgress report{3, 1, 4, 50, 100};
    // The callback reads report by reference, so later changes to it reach the dialog at the next
    // poll. Until the first poll the bar has no known length.
    ui::WavExportProgressDialog dialog(&parent, [&report] { return report; });
    EXPECT_EQ(dialog.progressValue(), -1.0);
    dialog.poll();
    EXPECT_EQ(dialog.shownMessage(), "Writing - sound 2 of 4");
    EXPECT_DOUBLE_EQ(dialog.progressValue(), 0.5);
    ASSERT_NE(dialog.cancelButton(), nullptr);
    EXPECT_TRUE(dialog.cancelButton()->isEnabled());
    // JUCE's progress bar updates what it draws from a timer, so messages must run before the
    // half-filled state can be painted.
    pumpMessages(100);
    const auto image = paintComponent(dialog);
    writeSnapshot(std::string("wav-export-progress-") + appearanceName(appearance), image);
    // The bar is half filled: its left part differs from its right part.
    bool barFound = false;
    for (auto* child : dialog.getChildren())
      if (auto* bar = dynamic_cast<juce::ProgressBar*>(child)) {
        barFound = true;
        const auto b = bar->getBounds();
        EXPECT_NE(image.getPixelAt(b.getX() + b.getWidth() / 4, b.getCentreY()),
                  image.getPixelAt(b.getX() + b.getWidth() * 3 / 4, b.getCentreY()));
      }
    EXPECT_TRUE(barFound);
    // At stage 5 the export can no longer be cancelled, and the button has to follow at the next
    // poll.
    report.stage = 5;
    dialog.poll();
    EXPECT_FALSE(dialog.cancelButton()->isEnabled());
  }
}

TEST_F(WavExportDialogs, OptionsRowsRatesAndScopes) {
  juce::Component parent;
  parent.setSize(800, 600);
  EXPECT_EQ(ui::sampleRateText(44100), "44.1 kHz");
  EXPECT_EQ(ui::sampleRateText(48000), "48 kHz");
  EXPECT_EQ(ui::sampleRateText(176400), "176.4 kHz");

  // One edited sound: no Scope row; the bit depth takes focus order 2.
  auto remembered = defaultWavExportOptions();
  remembered.bitDepth = 16;
  {
    // A lone scope leaves nothing to choose, so its row is dropped and the bit depth moves up from
    // focus order 3 to 2.
    ui::WavExportOptionsDialog one(&parent, remembered, juce::File("/tmp/kick.wav"), {{"", {44100.0}}}, 0);
    EXPECT_FALSE(one.hasScopeRow());
    EXPECT_EQ(one.bitDepthRow().getExplicitFocusOrder(), 2);
    EXPECT_EQ(one.bitDepthBadges().selected(), 1);
    EXPECT_EQ(one.chosenOptions().bitDepth, 16);
    EXPECT_EQ(one.selectedScope(), 0);
    // The source rate takes the place of the matching fixed rate, so 44.1 kHz appears once and the
    // list has six entries. A mixed source matches no single rate and adds a seventh.
    EXPECT_EQ(items(one.sampleRates()),
              juce::StringArray({"44.1 kHz (Source)", "48 kHz", "88.2 kHz", "96 kHz", "176.4 kHz", "192 kHz"}));
    EXPECT_TRUE(one.exportButton()->isEnabled());
    EXPECT_EQ(one.destinationLabel().getText(), "/tmp/kick.wav");
  }

  // A remembered rate equal to every sound's rate shows as the source and exports at it.
  remembered.sampleRate = 48000;
  {
    ui::WavExportOptionsDialog same(&parent, remembered, juce::File("/tmp/x"), {{"", {48000.0, 48000.0}}}, 0);
    EXPECT_EQ(same.sampleRates().getText(), "48 kHz (Source)");
    EXPECT_EQ(same.chosenOptions().sampleRate, 48000u);
  }

  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
    ui::setAppearance(appearance);
    remembered.sampleRate = 96000;
    // The last argument is the remembered scope. Index 2 has no sounds, so the dialog must fall
    // back to another one.
    ui::WavExportOptionsDialog dialog(&parent, remembered, juce::File("/tmp/Untitled"), threeScopes(), 2);
    ASSERT_TRUE(dialog.hasScopeRow());
    auto& scopes = dialog.scopeBadges();
    EXPECT_EQ(scopes.badge(0).getButtonText(), "Current bank 1 (2 sounds)");
    EXPECT_EQ(scopes.badge(2).getButtonText(), "Selected pads - unavailable (0 sounds)");
    // The unavailable scope is skipped: the first with sounds is selected.
    EXPECT_EQ(dialog.selectedScope(), 0);
    EXPECT_FALSE(scopes.badge(2).isEnabled());
    EXPECT_EQ(dialog.bitDepthRow().getExplicitFocusOrder(), 3);
    EXPECT_EQ(dialog.sampleRates().getText(), "96 kHz");

    const auto image = paintComponent(dialog);
    writeSnapshot(std::string("wav-export-options-") + appearanceName(appearance), image);
    // The selected badge's fill and an unselected one's.
    const auto toDialog = [&](juce::Component& c, int x, int y) {
      return dialog.getLocalPoint(&c, juce::Point<int>(x, y));
    };
    const auto on = toDialog(scopes.badge(0), 4, 4);
    const auto off = toDialog(scopes.badge(1), 4, 4);
    EXPECT_TRUE(near(image.getPixelAt(on.x, on.y), ui::currentAppearanceColour(juce::Colour(0xff705329)), 6));
    EXPECT_TRUE(near(image.getPixelAt(off.x, off.y), ui::currentAppearanceColour(juce::Colour(0xff242b35)), 6));

    // Arrow keys skip the unavailable scope; the mixed scope keeps the explicit rate.
    EXPECT_TRUE(scopes.keyPressed(juce::KeyPress(juce::KeyPress::rightKey)));
    EXPECT_EQ(dialog.selectedScope(), 1);
    EXPECT_EQ(items(dialog.sampleRates())[0], "Source rate (mixed)");
    EXPECT_EQ(dialog.sampleRates().getNumItems(), 7);
    EXPECT_EQ(dialog.sampleRates().getText(), "96 kHz");
    EXPECT_EQ(dialog.chosenOptions().sampleRate, 96000u);
    // The only scope further right is unavailable, so the selection stays at 1 without wrapping.
    // The key still counts as handled, unlike the letter below.
    EXPECT_TRUE(scopes.keyPressed(juce::KeyPress(juce::KeyPress::rightKey)));
    EXPECT_EQ(dialog.selectedScope(), 1);
    // Switching the disabled badge on directly must be ignored as well, not only skipped by the
    // arrow keys.
    scopes.badge(2).switchOn();
    EXPECT_EQ(dialog.selectedScope(), 1);
    EXPECT_FALSE(scopes.keyPressed(juce::KeyPress('a')));

    // The include toggles carry into the options.
    dialog.renderChoice(4).setToggleState(true, juce::dontSendNotification);
    dialog.renderChoice(1).setToggleState(false, juce::dontSendNotification);
    const auto chosen = dialog.chosenOptions();
    EXPECT_TRUE(chosen.includeMaster);
    EXPECT_FALSE(chosen.includeEffects);
    EXPECT_TRUE(chosen.includeEdits);
  }

  // No scope with sounds: Export is disabled and nothing is selected.
  ui::WavExportOptionsDialog empty(&parent, remembered, juce::File("/tmp/x"),
                                   {{"Current bank 1", {}}, {"Whole kit - unavailable", {}}}, 0);
  // With no usable scope the selection is -1, so code using it as an index has to check first. The
  // disabled Export button keeps the user from going on in that state.
  EXPECT_EQ(empty.selectedScope(), -1);
  EXPECT_FALSE(empty.exportButton()->isEnabled());
}

} // namespace
} // namespace sorvane::test
