/*
 * Drives the equalizer panel's band, options and presets menus without showing them. A make call
 * builds the menu and, for bands and presets, fills a capture; the matching answered call then
 * receives an item id with that capture or, for options, with the bare context, and ignores it
 * once the context has moved on. The fixture swaps the clipboard and message boxes for plain
 * members, and ConfigHome points the preset folder at a temporary one for the cases that write
 * presets.
 */
#include "edit/equalizer/EqualizerPresets.h"
#include "tests/edit/view/EqualizerPanelFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace sorvane::test {
namespace {

using Settings = domain::SampleEqualizerSettings;
using Panel = prototype::SampleEqualizerPanel;

// Entries inside submenus are included, which the shape, channel and slope checks depend on;
// entries with id 0 are skipped.
std::map<int, juce::PopupMenu::Item> items(const juce::PopupMenu& menu) {
  std::map<int, juce::PopupMenu::Item> found;
  for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
    if (it.getItem().itemID != 0)
      found[it.getItem().itemID] = it.getItem();
  return found;
}

// The preset folder lives in a configuration folder of the test's own.
class ConfigHome {
public:
  // The old value is copied into a string before setenv runs, since the pointer from getenv may
  // not outlive the change.
  ConfigHome() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME"))
      previous = old;
    ::setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
  }
  // The body runs before temp is destroyed, so the variable stops pointing at the folder first.
  ~ConfigHome() { ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1); }
  TempFolder temp;

private:
  std::string previous;
};

class SampleEqualizerPanelMenus : public GuiTest {
protected:
  SampleEqualizerPanelMenus() {
    // Both clipboard hooks use one string, so a test can copy, look at the text or replace it
    // without touching the system clipboard.
    panel().readClipboard = [this] { return clipboard; };
    panel().writeClipboard = [this](const juce::String& text) { clipboard = text; };
    panel().showMessage = [this](juce::MessageBoxIconType, const juce::String& title, const juce::String& text) {
      messages.add(title + ": " + text);
    };
  }
  Panel& panel() { return under.panel; }
  const domain::SampleEqualizerBand& band(int slot) {
    return panel().workingSettings().bands[static_cast<std::size_t>(slot)];
  }
  PanelUnderTest under{1000, 430};
  juce::String clipboard;
  juce::StringArray messages;
};

TEST_F(SampleEqualizerPanelMenus, BandMenuChangesTheWholeSelectionInOneStep) {
  Settings settings;
  settings.bands[0] = eqBand(0, 200, 3000);
  settings.bands[1] = eqBand(4, 8000);
  settings.bands[2] = eqBand(1, 100, -2000);
  under.load(settings);
  // Bits 0 to 2 select a bell, a cut and a shelf, with slot 0 focused. The mix shows what happens
  // when a command suits just part of the selection.
  panel().selectBands(7u, 0);
  Panel::BandMenuCapture capture;
  auto menu = items(panel().makeBandMenu(0, capture));
  EXPECT_EQ(menu.count(312), 0u) << "no Slope submenu for a bell";
  // Submenu ids are a base plus the stored value: 100 plus shape, 200 plus channel, 300 plus slope
  // in dB per octave, 400 plus shape for a new band. Here 100 is shape 0, the bell, and 348 below
  // sets slope 48.
  EXPECT_TRUE(menu[100].isTicked);
  EXPECT_EQ(menu[1].text, "Bypass");
  EXPECT_EQ(menu[8].shortcutKeyDescription, "Ctrl+C");
  EXPECT_FALSE(menu[9].isEnabled) << "nothing to paste";
  panel().bandMenuAnswered(2, capture); // Enable dynamics
  EXPECT_TRUE(band(0).dynamic);
  EXPECT_FALSE(band(1).dynamic) << "a cut has no dynamics";
  EXPECT_TRUE(band(2).dynamic);
  EXPECT_EQ(panel().undoDepth(), 1u);
  // 205 - 1 is 204, channel 4, and it reaches the cut as well, which the dynamics command passed
  // over.
  panel().bandMenuAnswered(205 - 1, capture); // Channel: Side
  for (int slot = 0; slot < 3; ++slot)
    EXPECT_EQ(band(slot).channel, 4) << slot;
  EXPECT_EQ(panel().undoDepth(), 2u);

  // The cut's menu has the slope, ticked at its own.
  panel().selectBands(2u, 1);
  menu = items(panel().makeBandMenu(1, capture));
  ASSERT_EQ(menu.count(324), 1u);
  EXPECT_TRUE(menu[324].isTicked);
  EXPECT_FALSE(menu[2].isEnabled);
  panel().bandMenuAnswered(348, capture);
  EXPECT_EQ(band(1).slope, 48);
  panel().bandMenuAnswered(1, capture);
  EXPECT_TRUE(band(1).bypass);
}

TEST_F(SampleEqualizerPanelMenus, StaleAnswersDoNothing) {
  under.load(sixBands());
  panel().selectBands(1u << 4, 4);
  Panel::BandMenuCapture capture;
  // The capture is filled here, before the sound changes, which ties the Delete answer to the old
  // context.
  panel().makeBandMenu(4, capture);
  panel().setSound(testSound(48000), {}, "Snare"); // another sound while the menu is open
  panel().bandMenuAnswered(4, capture);            // Delete
  EXPECT_TRUE(band(4).enabled);
  panel().bandMenuAnswered(0, {}); // dismissed
  EXPECT_TRUE(band(4).enabled);

  Panel::PresetsMenuCapture presets;
  panel().makePresetsMenu(presets);
  panel().resetInteraction();
  panel().presetsAnswered(1, presets); // Flat, for the old context
  EXPECT_EQ(panel().workingSettings(), sixBands());
  const auto stale = panel().context();
  panel().resetInteraction();
  panel().optionsAnswered(5, stale); // Reset equalizer
  EXPECT_EQ(panel().workingSettings(), sixBands());
}

TEST_F(SampleEqualizerPanelMenus, TheEmptySpaceMenuAddsPastesAndSelects) {
  under.load(sixBands());
  panel().selectBands(1u << 1, 1);
  panel().keyPressed(juce::KeyPress('c', juce::ModifierKeys::commandModifier, 0));
  ASSERT_TRUE(clipboard.isNotEmpty());
  Panel::BandMenuCapture capture;
  // Slot -1 asks for the menu of empty space, where Paste is enabled because the copied band was
  // readable.
  auto menu = items(panel().makeBandMenu(-1, capture));
  EXPECT_TRUE(menu[9].isEnabled);
  EXPECT_EQ(menu[9].shortcutKeyDescription, "Ctrl+V");
  clipboard = "not a preset"; // the record parsed at opening is pasted
  panel().bandMenuAnswered(9, capture);
  // sixBands fills slots 0 to 5, so the paste lands in slot 6. Seven bands give the mask 0x7f, and
  // the band added with id 407 goes to slot 7 with shape 7.
  EXPECT_EQ(band(6), sixBands().bands[1]);
  panel().bandMenuAnswered(6, capture);
  EXPECT_EQ(panel().selectedBands(), 0x7fu);
  panel().bandMenuAnswered(407, capture);
  EXPECT_EQ(band(7).shape, 7);
}

TEST_F(SampleEqualizerPanelMenus, OptionsAndPresetsApplyAsOneUndoStep) {
  under.load(sixBands());
  auto options = items(panel().makeOptionsMenu());
  EXPECT_EQ(options.count(9), 0u) << "no Expand without its callback";
  EXPECT_FALSE(options[1000].isEnabled);
  panel().onExpand = [] {};
  options = items(panel().makeOptionsMenu());
  EXPECT_EQ(options.count(9), 1u);
  panel().optionsAnswered(5, panel().context());
  EXPECT_EQ(panel().workingSettings(), Settings{});
  EXPECT_EQ(panel().undoDepth(), 1u);
  panel().optionsAnswered(61, panel().context());
  EXPECT_EQ(panel().minimumShownFrequency(), 10.0);
  panel().optionsAnswered(4, panel().context());
  EXPECT_TRUE(panel().pianoRulerShown());

  // Copy EQ then Paste EQ reproduces everything, bypass and gains included.
  ConfigHome home;
  auto source = sixBands();
  source.bypass = true;
  source.outputGain = 2500;
  source.autoGain = true;
  panel().applySettings(source, true);
  Panel::PresetsMenuCapture capture;
  panel().makePresetsMenu(capture);
  panel().presetsAnswered(100, capture);
  // Another sound and blank settings make sure that the paste alone brings the values back; the
  // menu is then built again because the earlier capture belongs to the old context.
  panel().setSound(testSound(48000), {}, "Other");
  panel().setSettings({}, true, true);
  panel().makePresetsMenu(capture);
  panel().presetsAnswered(101, capture);
  EXPECT_EQ(panel().workingSettings(), source);
  // Starting points are numbered from zero and their ids from 1, which is Flat, so id 2 gives
  // point 1.
  panel().presetsAnswered(2, capture);
  EXPECT_EQ(panel().workingSettings(), prototype::makeEqualizerStartingPoint(1));
}

TEST_F(SampleEqualizerPanelMenus, PresetsAreImportedOnceAndSavedWithoutClobbering) {
  ConfigHome home;
  under.load({});
  const auto folder = prototype::equalizerPresetFolder();
  TempFolder outside;
  const juce::File kick((outside.path() / "Kick.sorvane-eq").string());
  ASSERT_TRUE(prototype::writeEqualizerPresetFile(kick, prototype::makeEqualizerStartingPoint(1)));
  panel().importChosen(kick, panel().context());
  EXPECT_EQ(panel().workingSettings(), prototype::makeEqualizerStartingPoint(1));
  EXPECT_TRUE(folder.getChildFile("Kick.sorvane-eq").existsAsFile());
  // Edited outside, then imported twice: exactly one numbered copy.
  ASSERT_TRUE(prototype::writeEqualizerPresetFile(kick, prototype::makeEqualizerStartingPoint(4)));
  // The first of these finds Kick taken by different settings and writes Kick (2); the second
  // finds a copy with equal settings and writes nothing.
  panel().importChosen(kick, panel().context());
  panel().importChosen(kick, panel().context());
  EXPECT_EQ(prototype::listEqualizerPresets(folder).size(), 2u);
  EXPECT_TRUE(folder.getChildFile("Kick (2).sorvane-eq").existsAsFile());
  EXPECT_FALSE(folder.getChildFile("Kick (3).sorvane-eq").existsAsFile());
  EXPECT_EQ(panel().undoDepth(), 2u) << "the same settings again are no edit";
  EXPECT_TRUE(messages.isEmpty());

  // The saved presets submenu lists them by name.
  Panel::PresetsMenuCapture capture;
  auto menu = items(panel().makePresetsMenu(capture));
  // Saved presets get ids from 1000 in listing order.
  EXPECT_EQ(menu[1000].text, "Kick");
  EXPECT_EQ(menu[1001].text, "Kick (2)");
  panel().presetsAnswered(1000, capture);
  EXPECT_EQ(panel().workingSettings(), prototype::makeEqualizerStartingPoint(1));

  // A late import for another sound asks to import again.
  const auto stale = panel().context();
  panel().resetInteraction();
  // The file itself is readable; the import is turned down because its context is old, and the
  // user is told instead of nothing happening.
  panel().importChosen(kick, stale);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0],
            "EQ preset: The selected sound changed while choosing a preset. Import it again for the new sound.");

  // Typing "Bright" beside an existing "Bright.sorvane-eq" is refused;
  // choosing that file itself replaces it.
  const auto bright = folder.getChildFile("Bright.sorvane-eq");
  ASSERT_TRUE(prototype::writeEqualizerPresetFile(bright, prototype::makeEqualizerStartingPoint(5)));
  // The extension is added before the check, so the typed name Bright meets the existing file
  // although the two names differ.
  panel().saveChosen(folder.getChildFile("Bright"), sixBands());
  ASSERT_EQ(messages.size(), 2);
  EXPECT_EQ(messages[1],
            "EQ preset: A preset with that name already exists. Choose its .sorvane-eq file to replace it.");
  EXPECT_EQ(prototype::readEqualizerPresetFile(bright).settings, prototype::makeEqualizerStartingPoint(5));
  panel().saveChosen(bright, sixBands());
  EXPECT_EQ(prototype::readEqualizerPresetFile(bright).settings, sixBands());
  panel().saveChosen(folder.getChildFile("Warm"), sixBands());
  EXPECT_TRUE(folder.getChildFile("Warm.sorvane-eq").existsAsFile());

  // A damaged file is reported with the reader's message and applies nothing.
  const auto damaged = folder.getChildFile("Damaged.sorvane-eq");
  ASSERT_TRUE(damaged.replaceWithText("<SorvaneEqualizer"));
  const auto before = panel().workingSettings();
  panel().applyPresetFile(damaged, false);
  EXPECT_EQ(messages.size(), 3);
  EXPECT_EQ(panel().workingSettings(), before);
}

TEST_F(SampleEqualizerPanelMenus, OneDialogAtATimeAndTheFolderIsRevealedSafely) {
  ConfigHome home;
  under.load({});
  juce::File revealed;
  panel().revealFolder = [&](const juce::File& folder) {
    revealed = folder;
    return juce::Result::ok();
  };
  Panel::PresetsMenuCapture capture;
  panel().makePresetsMenu(capture);
  panel().presetsAnswered(104, capture);
  EXPECT_EQ(revealed, prototype::equalizerPresetFolder());

  // JUCE's own chooser under Xvfb: while it is open neither dialog is offered.
  panel().makeFileChooser = [](const juce::String& title, const juce::File& initial, const juce::String& patterns) {
    // The last argument turns off the native dialog. JUCE's own is a modal component, which is
    // what lets cancelAllModalComponents close it below.
    return std::make_unique<juce::FileChooser>(title, initial, patterns, false);
  };
  panel().importPreset();
  ASSERT_TRUE(panel().isFileChooserOpen());
  auto menu = items(panel().makePresetsMenu(capture));
  EXPECT_FALSE(menu[102].isEnabled);
  EXPECT_FALSE(menu[103].isEnabled);
  panel().savePreset(); // does nothing while one is open
  juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
  // Closing is delivered through the message loop, so the flag is awaited; afterwards the items
  // are offered again and cancelling has produced no message.
  EXPECT_TRUE(pumpMessagesUntil([&] { return !panel().isFileChooserOpen(); }, 3000));
  menu = items(panel().makePresetsMenu(capture));
  EXPECT_TRUE(menu[102].isEnabled);
  EXPECT_TRUE(messages.isEmpty());
}

} // namespace
} // namespace sorvane::test
