/*
 * Drives the settings content, its window, the pad key picker and the appearance picker through
 * their own handlers, then checks three places against each other: the buttons and labels, the
 * shared appearance and key bindings, and the preference files. Most tests call onClick or
 * keyPressed directly, so the result can be read on the next line. Tests that depend on posted
 * messages, such as triggered clicks and alerts, must pump the message loop first. A content built
 * with a null panel stands for the plug-in case, while the window test supplies a real audio panel
 * over a scripted device.
 */
#include "app/audio/AudioDeviceSettings.h"
#include "app/ui/DeviceSettingsWindow.h"
#include "app/ui/PreferenceFiles.h"
#include "app/ui/RowWidths.h"
#include "tests/app/GuiFixture.h"
#include "tests/app/ScriptedAudioDevices.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

using Content = workspace_detail::DeviceSettingsContent;
using ui::Appearance;
using ui::PadKeyLayout;

// Hands each test preference paths in its own folder, so a save in one test is not read back by
// another.
class SettingsWindowTest : public GuiTest {
protected:
  // The bindings are shared by the whole process, not held by a picker. Without this reset, a test
  // that ends on Numpad or on swapped keys would hand them to the next test.
  void TearDown() override {
    ui::setPadKeyBindings(ui::defaultPadKeyBindings());
    GuiTest::TearDown();
  }
  // Only builds the path; the file does not exist until the code under test saves to it.
  juce::File file(const char* name) const { return juce::File((temp / name).string()); }

  TempFolder temp;
};

// Gaps come off first and the rest is split in whole pixels. 560 px less three gaps of 6 leaves
// 542, which is 135 each with 2 over, so the last two items get 136. 25 px leaves 7, split as 1,
// 2, 2, 2.
TEST_F(SettingsWindowTest, RowsShareTheirWidthWithoutOverrunningTheEnd) {
  // width, count, gap -> widths
  const std::tuple<int, int, int, std::vector<int>> cases[] = {
      // later items take what rounding left
      {560, 4, 6, {135, 135, 136, 136}},
      {520, 4, 8, {124, 124, 124, 124}},
      // narrower than the gaps: nothing negative
      {10, 4, 6, {0, 0, 0, 0}},
      {21, 4, 6, {0, 1, 1, 1}},
      {25, 4, 6, {1, 2, 2, 2}},
  };
  for (const auto& [width, count, gap, expected] : cases) {
    const auto widths = ui::shareRowWidths(width, count, gap);
    EXPECT_EQ(widths, expected) << width << " px, gap " << gap;
    // Starts with the gaps between items, one fewer than the items: 18 px for four items 6 px
    // apart. Adding 135 + 135 + 136 + 136 then gives 560.
    int used = gap * (count - 1);
    for (int w : widths)
      used += w;
    // At 10 px the three gaps alone need 18, so the row cannot end at its edge and only the zero
    // widths are checked.
    if (width >= gap * (count - 1)) {
      EXPECT_EQ(used, width) << "the row ends exactly at its edge: " << width;
    }
  }

  Content content(nullptr, {}, file("appearance.xml"), file("pad-keys.xml"));
  content.setSize(600, 540);
  // The same split as the 560 px case: 600 px of content has 20 px free on the right, and the tabs
  // end at 580.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(content.tab(i).getWidth(), i < 2 ? 135 : 136) << "tab " << i;
  EXPECT_EQ(content.tab(3).getRight(), 580);
  content.selectTab(Content::appearanceTab);
  auto& picker = content.appearance();
  // Rounding must not leave the last choice short of the picker's edge or push it past.
  EXPECT_EQ(picker.choice(Appearance::Studio).getRight(), picker.getWidth());
}

// The cases fit 80 px being kept back from the display and the result held between 260 and 540.
// 500 gives 420, 300 would give 220 and is raised to 260, and 1080 would give 1000 and is cut to
// 540. With no display known, the full 540 is used.
TEST_F(SettingsWindowTest, ContentHeightFollowsTheMainDisplay) {
  EXPECT_EQ(Content::contentHeight(500), 420);
  EXPECT_EQ(Content::contentHeight(300), 260);
  EXPECT_EQ(Content::contentHeight(200), 260);
  EXPECT_EQ(Content::contentHeight(1080), 540);
  EXPECT_EQ(Content::contentHeight(std::nullopt), 540);
  Content content(nullptr, {}, file("appearance.xml"), file("pad-keys.xml"));
  // No setSize here: this is the size the constructor chose, so the test depends on the height of
  // the display it runs on.
  EXPECT_EQ(content.getWidth(), 600);
  EXPECT_EQ(content.getHeight(), 540) << "Xvfb's display is 1080 px high";
}

TEST_F(SettingsWindowTest, TabsShowTheirPagesAndThePlugInAudioTabNamesTheHost) {
  bool doneCalled = false;
  Content content(
      nullptr, [&] { doneCalled = true; }, file("appearance.xml"), file("pad-keys.xml"));
  EXPECT_EQ(content.selectedTab(), Content::generalTab);
  EXPECT_TRUE(content.startEmpty().isVisible());
  EXPECT_FALSE(content.appearance().isVisible());
  content.setSize(600, 420); // a 500 px display
  // Calling onClick runs the handler without the button's own click handling, so the toggle states
  // below can only come from the content's selection code.
  content.tab(2).onClick();
  EXPECT_TRUE(content.padKeys().isVisible());
  EXPECT_FALSE(content.startEmpty().isVisible());
  EXPECT_TRUE(content.tab(2).getToggleState());
  EXPECT_FALSE(content.tab(0).getToggleState());
  // The page keeps its full height although the content is only 420 px high, so it must scroll,
  // and the scroll bar narrows the page.
  EXPECT_EQ(content.page().getHeight(), 386);
  EXPECT_LT(content.page().getWidth(), content.view().getWidth()) << "the scroll bar takes its room";
  content.selectTab(Content::audioTab);
  // With a null panel the audio tab falls back to this text. Its page is 180 px high, against 340
  // when the next test supplies a panel.
  EXPECT_TRUE(content.hostAudio().isVisible());
  EXPECT_EQ(content.hostAudio().getText(), "Audio output is controlled by your host.");
  EXPECT_EQ(content.page().getHeight(), 180);
  EXPECT_EQ(content.tab(3).getTitle(), "Audio settings tab");
  content.done().onClick();
  EXPECT_TRUE(doneCalled);
}

// The manager, the preferences and the panel refer to one another, so they are declared in that
// order and destroyed in reverse. The scripted type has to be added before openPreferredOutput,
// which otherwise would not find its device.
TEST_F(SettingsWindowTest, WindowOpensOnAudioAndEscapeEndsItsModalState) {
  juce::AudioDeviceManager manager;
  auto type = std::make_unique<ScriptedType>("Scripted");
  // Only the name is given; the other Spec defaults apply: 48000 Hz, 256 frames and two outputs.
  // The list is filled before the type moves into the manager, which then owns it.
  type->devices.push_back({"Out A"});
  manager.addAudioDeviceType(std::move(type));
  audio::AudioDevicePreferences preferences(manager);
  preferences.bindStorage(file("audio-device.xml"));
  preferences.openPreferredOutput();
  ui::AudioDeviceSettings panel(preferences, manager);

  {
    // The inner scope destroys the window while the panel still lives. The window gets a plain
    // pointer to a panel on the stack, so it must detach the panel and not delete it.
    workspace_detail::DeviceSettingsWindow window(&panel, true, file("appearance.xml"), file("pad-keys.xml"));
    EXPECT_EQ(window.getName(), "Settings");
    auto& content = window.content();
    EXPECT_EQ(content.selectedTab(), Content::audioTab);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(content.hostAudio().isVisible());
    EXPECT_EQ(content.page().getHeight(), 340);
    window.setVisible(true);

    // The order matches the tab indices, since the same i selects the tab and names its snapshot.
    const char* names[] = {"general", "appearance", "keyboard", "audio"};
    for (int i = 0; i < 4; ++i) {
      content.selectTab(i);
      const auto image = paintComponent(content);
      writeSnapshot(std::string("settings-") + names[i], image);
      EXPECT_TRUE(near(image.getPixelAt(5, 5), juce::Colour(0xff111319), 0)) << names[i];
      // The sampled point lies in the 8 px border around the view, 5 px left of it and 4 px below
      // it. The page being shown therefore cannot cover it, and one colour holds for all four
      // tabs.
      const auto panelBehind = content.view().getBounds().expanded(8);
      EXPECT_TRUE(
          near(image.getPixelAt(panelBehind.getX() + 3, panelBehind.getBottom() - 4), juce::Colour(0xff1d212a), 0))
          << names[i];
    }

    // The last argument stops JUCE from deleting the window when the modal state ends, which would
    // be fatal for a window on the stack.
    window.enterModalState(false, nullptr, false);
    ASSERT_TRUE(window.isCurrentlyModal());
    EXPECT_TRUE(window.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(window.isCurrentlyModal());
    // Escape has already ended the first modal state, so a second one is needed to test Done.
    window.enterModalState(false, nullptr, false);
    content.done().onClick();
    EXPECT_FALSE(window.isCurrentlyModal()) << "Done ends it too";
  }
  EXPECT_EQ(panel.getParentComponent(), nullptr) << "the panel outlives the window";
}

// Tabs, appearance choices and layout buttons say to assistive tools that
// they are on or off, and only their owner turns them on: a click that
// toggled them itself could leave two on, or the chosen one off.
TEST_F(SettingsWindowTest, SelectionButtonsAreCheckableButNotToggledByAClick) {
  Content content(nullptr, {}, file("appearance.xml"), file("pad-keys.xml"));
  content.setSize(600, 540);
  content.addToDesktop(0); // accessibility handlers exist only on a window
  content.setVisible(true);
  auto& picker = content.appearance();
  auto& keys = content.padKeys();
  auto isOn = [](juce::Button& button) { return button.getToggleState(); };
  // A missing handler counts as not checked, so a true result needs a handler that reports the
  // button as both checkable and checked.
  auto checked = [](juce::Button& button) {
    auto* handler = button.getAccessibilityHandler();
    return handler != nullptr && handler->getCurrentState().isCheckable() && handler->getCurrentState().isChecked();
  };
  // triggerClick goes through the button's real click path, where a self-toggling button would
  // flip its state; a bare onClick call would miss that. The click is posted as a message, hence
  // the pumping before state is read.
  auto clickAndPump = [](juce::Button& button) {
    button.triggerClick();
    pumpMessages(50);
  };

  // Lets one set of checks run over three kinds of button. The selected index is read from its
  // owner: the content for tabs, the shared state for appearance and layout.
  struct Group {
    const char* name;
    std::function<juce::Button&(int)> button;
    std::function<int()> selected;
  };
  // The lambdas spell out their reference return type, because a deduced one would try to return a
  // copy of the button.
  const Group groups[] = {
      {"tab", [&](int i) -> juce::Button& { return content.tab(i); }, [&] { return content.selectedTab(); }},
      {"appearance", [&](int i) -> juce::Button& { return picker.choice(static_cast<Appearance>(i)); },
       [] { return static_cast<int>(ui::currentAppearance()); }},
      {"layout", [&](int i) -> juce::Button& { return keys.layoutButton(static_cast<PadKeyLayout>(i)); },
       [] { return static_cast<int>(ui::padKeyBindingsState().bindings.preset); }},
  };
  for (const auto& group : groups) {
    for (int i = 0; i < 4; ++i) {
      auto& button = group.button(i);
      EXPECT_TRUE(button.isToggleable()) << group.name << " " << i;
      EXPECT_FALSE(button.getClickingTogglesState()) << group.name << " " << i;
    }
    // Clicking the chosen one again keeps it on; clicking another moves the
    // choice there alone; the toggle action of assistive tools chooses too.
    for (int target : {2, 2, 1}) {
      clickAndPump(group.button(target));
      EXPECT_EQ(group.selected(), target) << group.name;
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(isOn(group.button(i)), i == target) << group.name << " " << i << " after clicking " << target;
        EXPECT_EQ(checked(group.button(i)), i == target) << group.name << " " << i << " after clicking " << target;
      }
    }
    // The loop leaves button 1 chosen, so toggling button 3 must also switch 1 off.
    auto* handler = group.button(3).getAccessibilityHandler();
    ASSERT_NE(handler, nullptr);
    // invoke returns false when the handler has no toggle action, so this also proves the action
    // exists.
    ASSERT_TRUE(handler->getActions().invoke(juce::AccessibilityActionType::toggle)) << group.name;
    EXPECT_EQ(group.selected(), 3) << group.name;
    EXPECT_TRUE(checked(group.button(3))) << group.name;
    EXPECT_FALSE(checked(group.button(1))) << group.name;
  }
}

// Starts in the custom layout, the one in which keys can be chosen, with pad-keys.xml as the
// picker's file.
struct PickerTest : SettingsWindowTest {
  void SetUp() override {
    SettingsWindowTest::SetUp();
    picker = std::make_unique<ui::PadKeyPicker>(file("pad-keys.xml"));
    picker->setSize(520, 386);
    picker->layoutButton(PadKeyLayout::Custom).onClick();
    ASSERT_EQ(ui::padKeyBindingsState().bindings.preset, PadKeyLayout::Custom);
  }
  void TearDown() override {
    // The picker reacts to binding changes, so it goes before the base class resets them.
    picker.reset();
    SettingsWindowTest::TearDown();
  }
  // Reads the shared bindings, not the button text. Pads count from 0 here, while the status label
  // counts from 1.
  int keyOf(int pad) const { return ui::padKeyBindingsState().bindings.keys[(size_t)pad]; }

  std::unique_ptr<ui::PadKeyPicker> picker;
};

TEST_F(PickerTest, CapturedKeySwapsWithThePadThatHadIt) {
  // The swap only means something if Q and 1 start on these two pads, so a changed default layout
  // stops the test here.
  ASSERT_EQ(keyOf(4), 'Q');
  ASSERT_EQ(keyOf(0), '1');
  picker->key(0).onClick();
  EXPECT_EQ(picker->capturing(), 0);
  EXPECT_EQ(picker->key(0).getButtonText(), juce::String::fromUTF8("Press key\u2026"));
  EXPECT_EQ(picker->statusLabel().getText(), "Press a key for pad 1. Escape cancels.");
  EXPECT_TRUE(picker->key(0).keyPressed(juce::KeyPress('Q')));
  EXPECT_EQ(keyOf(0), 'Q');
  EXPECT_EQ(keyOf(4), '1');
  EXPECT_EQ(picker->capturing(), -1);
  EXPECT_EQ(picker->statusLabel().getText(), "Pad 1 assigned to Q.");
  EXPECT_EQ(ui::readPadKeyBindings(file("pad-keys.xml")), ui::padKeyBindingsState().bindings) << "saved at once";
  EXPECT_EQ(picker->key(0).getButtonText(), "Q");

  picker->key(1).onClick();
  EXPECT_TRUE(picker->key(1).keyPressed(juce::KeyPress('m')));
  EXPECT_EQ(keyOf(1), 'M') << "lower-case letters are stored upper-case";
}

TEST_F(PickerTest, ModifiersKeepTheCaptureAndEscapeOrAnotherLayoutEndsIt) {
  const auto before = ui::padKeyBindingsState().bindings;
  picker->key(2).onClick();
  for (auto modifier :
       {juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::shiftModifier, juce::ModifierKeys::altModifier}) {
    // keyPressed returns true even though the key is refused: it is consumed, and the capture
    // waits for a plain key.
    EXPECT_TRUE(picker->key(2).keyPressed(juce::KeyPress('q', modifier, 0)));
    EXPECT_EQ(picker->capturing(), 2);
    EXPECT_EQ(picker->statusLabel().getText(), "Choose a key without modifiers.");
  }
  EXPECT_EQ(ui::padKeyBindingsState().bindings, before);

  // Consuming Escape matters because JUCE offers an unhandled key to the parent components, and
  // the settings window ends its modal state on Escape.
  EXPECT_TRUE(picker->key(2).keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
  EXPECT_EQ(picker->capturing(), -1);
  EXPECT_EQ(picker->statusLabel().getText(), "");
  EXPECT_EQ(ui::padKeyBindingsState().bindings, before);

  picker->key(3).onClick();
  picker->layoutButton(PadKeyLayout::Numpad).onClick();
  EXPECT_EQ(picker->capturing(), -1);
  EXPECT_EQ(ui::padKeyBindingsState().bindings.preset, PadKeyLayout::Numpad);
  EXPECT_EQ(ui::readPadKeyBindings(file("pad-keys.xml")).preset, PadKeyLayout::Numpad);
  EXPECT_FALSE(picker->key(3).isEnabled()) << "keys are chosen only in the custom layout";
  EXPECT_TRUE(picker->layoutButton(PadKeyLayout::Numpad).getToggleState());
  // For a preset layout, the labels must match the keys padKeyBindingsForLayout gives, which need
  // not be the stored custom ones.
  EXPECT_EQ(picker->key(0).getButtonText(),
            ui::padKeyName(ui::padKeyBindingsForLayout(ui::padKeyBindingsState().bindings)[0]));
}

TEST_F(PickerTest, ABindingChangeElsewhereEndsTheCapture) {
  picker->key(5).onClick();
  auto other = ui::padKeyBindingsState().bindings;
  other.preset = PadKeyLayout::Wide;
  // An empty string means the change was accepted. It bypasses the picker, which has to hear of it
  // before the next line, as no messages are pumped.
  ASSERT_EQ(ui::setPadKeyBindings(other), "");
  EXPECT_EQ(picker->capturing(), -1);
  EXPECT_TRUE(picker->layoutButton(PadKeyLayout::Wide).getToggleState());
}

TEST_F(SettingsWindowTest, StartupSaveFailureRevertsTheToggleAndAlerts) {
  // A folder where startup.xml should be: the write cannot replace it.
  const auto startup = ui::startupPreferenceFile();
  // This path does not come from the fixture's folder, and the test deletes it recursively at the
  // end, so it must not start with something already there.
  ASSERT_FALSE(startup.exists());
  ASSERT_TRUE(startup.createDirectory());
  juce::Component owner;
  owner.setSize(600, 540);
  owner.addToDesktop(0);
  owner.setVisible(true);
  Content content(nullptr, {}, file("appearance.xml"), file("pad-keys.xml"));
  owner.addAndMakeVisible(content);
  EXPECT_FALSE(content.startEmpty().getToggleState());
  // Imitates a real click, where the button has already flipped by the time the handler runs; the
  // handler then has to flip it back.
  content.startEmpty().setToggleState(true, juce::dontSendNotification);
  content.startEmpty().onClick();
  EXPECT_FALSE(content.startEmpty().getToggleState()) << "back to the saved value";
  juce::AlertWindow* alert = nullptr;
  // The alert arrives through the message loop, so desktop windows are searched repeatedly until
  // one turns up or the wait gives up.
  EXPECT_TRUE(pumpMessagesUntil([&] {
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && alert == nullptr; ++i)
      alert = dynamic_cast<juce::AlertWindow*>(juce::Desktop::getInstance().getComponent(i));
    return alert != nullptr;
  }));
  // A plain check instead of an ASSERT, so that a missing alert still lets the clean-up at the end
  // run.
  if (alert != nullptr) {
    EXPECT_EQ(alert->getName(), "Could not save settings");
    alert->exitModalState(0);
  }
  // Dismissal also needs messages. Waiting keeps the alert from lingering into the next test; the
  // alert pointer must not be used after this.
  EXPECT_TRUE(pumpMessagesUntil([] {
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
      if (dynamic_cast<juce::AlertWindow*>(juce::Desktop::getInstance().getComponent(i)) != nullptr)
        return false;
    return true;
  }));
  // If the folder stayed, the check at the top would stop the next run.
  startup.deleteRecursively();
}

TEST_F(SettingsWindowTest, AppearanceSaveFailureKeepsThePreviewAndSaysSo) {
  // A plain file where the folder should be: no user, root included, can
  // create the preference file below it.
  temp.write("blocked", std::string("not a folder"));
  ui::AppearancePicker picker(juce::File((temp / "blocked" / "appearance.xml").string()));
  picker.setSize(520, 160);
  picker.choice(Appearance::Light).onClick();
  EXPECT_EQ(ui::currentAppearance(), Appearance::Light) << "the preview stays applied";
  EXPECT_TRUE(picker.choice(Appearance::Light).getToggleState());
  EXPECT_FALSE(picker.choice(Appearance::Dark).getToggleState());
  auto& status = picker.saveStatusLabel();
  EXPECT_TRUE(status.isVisible());
  EXPECT_EQ(status.getText(), "Preview applied. Could not save appearance.");
  EXPECT_FALSE(status.getTooltip().isEmpty());
  EXPECT_EQ(status.getBottom(), 160);
  // Nothing can exist below a plain file, so Dark is what the reader returns when there is no
  // stored preference.
  EXPECT_EQ(ui::readAppearancePreference(juce::File((temp / "blocked" / "appearance.xml").string())), Appearance::Dark)
      << "the stored appearance stays the old one";
  writeSnapshot("settings-appearance-save-failed", paintComponent(picker));

  // The first picker stays alive on purpose: it must follow a choice made in this one, even though
  // its own file cannot be written.
  ui::AppearancePicker good(file("appearance.xml"));
  good.setSize(520, 160);
  good.choice(Appearance::Retro).onClick();
  EXPECT_EQ(ui::readAppearancePreference(file("appearance.xml")), Appearance::Retro);
  EXPECT_FALSE(good.saveStatusLabel().isVisible());
  EXPECT_TRUE(picker.choice(Appearance::Retro).getToggleState()) << "every picker follows the change";
}

} // namespace
} // namespace sorvane::test
