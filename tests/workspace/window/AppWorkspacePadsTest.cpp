/*
 * Exercises the pad window of a sampler workspace through its own entry points: resizing, button
 * callbacks, key presses, file drags and the timer tick. The fixture replaces the workspace's
 * questions about window focus and held keys with answers kept in two fields, so a test can let go
 * of a key or lose the focus without a real keyboard. Many tests follow one path: they adopt a
 * state with sounds, press something, then read the tokens that stand for held pads. A token of 0
 * means nothing is held, and an unchanged next token shows that no new hold began. Button clicks
 * and menus arrive through the message loop, so those tests pump it before they check.
 */
#include "kit/PadPlaybackSettingsFactory.h"
#include "sampler/view/SamplerPage.h"
#include "tests/workspace/window/WorkspaceFixture.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

using prototype::WorkspaceView;
using Rect = juce::Rectangle<int>;

// The parent's children first, then theirs, as the header bar holds its own.
juce::Component* childNamed(juce::Component& parent, const juce::String& name) {
  // A match on either the name or the accessibility title counts, and this whole level is tried
  // before any child is descended into, so a shallow match wins over a deeper one.
  for (auto* child : parent.getChildren())
    if (child->getName() == name || child->getTitle() == name)
      return child;
  for (auto* child : parent.getChildren())
    if (auto* found = childNamed(*child, name))
      return found;
  return nullptr;
}

// Searches level by level within each subtree like the lookup above, but compares the displayed
// text exactly and accepts juce::Label objects alone, so a button with the same wording is passed
// over.
juce::Label* labelWithText(juce::Component& parent, const juce::String& text) {
  for (auto* child : parent.getChildren())
    if (auto* label = dynamic_cast<juce::Label*>(child); label != nullptr && label->getText() == text)
      return label;
  for (auto* child : parent.getChildren())
    if (auto* found = labelWithText(*child, text))
      return found;
  return nullptr;
}

// A workspace on the desktop, so that its pads can hold the keyboard focus.
class PadsTest : public WorkspaceTest {
protected:
  // Both hooks read the fixture's fields at the moment they are asked, so a test changes the
  // answer simply by assigning to windowFocused or editing down.
  void SetUp() override {
    WorkspaceTest::SetUp();
    workspace->windowHasFocus = [this] { return windowFocused; };
    // The comparison is exact, so down must hold folded codes. A lower case 'q' put there directly
    // would not be found when the workspace asks about 'Q'.
    workspace->padTriggers().keyIsDown = [this](int code) {
      return std::find(down.begin(), down.end(), code) != down.end();
    };
  }
  // The key bindings are set through a free function and outlive the workspace of a single test.
  // Without this reset, a test that chose the Wide or Numpad layout would pass it on to the next
  // one, where Q would no longer play slot 4.
  void TearDown() override {
    ui::setPadKeyBindings(ui::defaultPadKeyBindings());
    WorkspaceTest::TearDown();
  }
  void putOnDesktop() {
    // Style flags of 0 ask for a bare window with no title bar or border. Having a native window
    // is what lets grabKeyboardFocus succeed.
    workspace->addToDesktop(0);
    workspace->setVisible(true);
  }
  // A pad key press as the window delivers it, with the key held down.
  bool pressKey(int code) {
    // The key is recorded as down before the press is delivered, so a check of the held keys made
    // while handling it already finds it. The press itself carries the unfolded code, which leaves
    // the folding of 'q' to 'Q' to the workspace.
    down.push_back(ui::foldPadKey(code));
    return workspace->handleKeyPress(juce::KeyPress(code), workspace.get());
  }
  void releaseKey(int code) {
    // Removes every copy of the code, so one release is enough even after several presses of the
    // same key. The workspace is then told to compare its held keys with the hook, which now
    // answers that this one is up.
    down.erase(std::remove(down.begin(), down.end(), ui::foldPadKey(code)), down.end());
    workspace->updateHeldKeys();
  }
  // Adopts the state and shows it, as activation does.
  void show(std::shared_ptr<workspace_state::State> state) {
    adopt(std::move(state));
    workspace->refreshPadButtons(false);
  }
  // The map is keyed by pad index from 0 across all banks, so key 4 is the pad titled "Pad 5" and
  // key 113 lies in the eighth bank. An empty TestSound takes its default values.
  std::shared_ptr<workspace_state::State> withSounds(const std::map<int, TestSound>& sounds) {
    return stateWithSounds(*workspace->session().state(), sounds);
  }

  // The answer given by the windowHasFocus hook that SetUp installs. It starts true so that key
  // presses are treated as meant for this window.
  bool windowFocused = true;
  // Folded codes of the keys that count as physically held, as reported by keyIsDown.
  std::vector<int> down;
};

TEST_F(PadsTest, TheLayoutSwitchesToItsWideSizesAt1060) {
  // One pixel below the switch. The narrow sizes still keep the right margin of 20: the help
  // button ends at 1011 + 28 = 1039, and 1059 - 1039 = 20.
  workspace->setSize(1059, 800);
  auto* name = labelWithText(*workspace, "sorvane");
  // An assertion rather than an expectation, because the pointer is dereferenced here and again
  // after the resize. Reusing it also requires that the layout moves the existing label instead of
  // making a new one.
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->getBounds(), Rect(70, 12, 76, 28));
  EXPECT_EQ(childNamed(*workspace, "Keyboard help")->getBounds(), Rect(1011, 18, 28, 32));
  EXPECT_EQ(workspace->redoControl().getBounds(), Rect(947, 20, 28, 28));
  EXPECT_EQ(workspace->viewButton(3).getBounds(), Rect(841, 18, 70, 32));
  EXPECT_EQ(workspace->viewButton(0).getBounds(), Rect(679, 18, 50, 32));
  EXPECT_EQ(childNamed(*workspace, "Project")->getBounds(), Rect(152, 18, 64, 32));

  // One pixel wider, the help button is 32 wide and ends at 1008 + 32 = 1040, again 20 from the
  // edge. The redo button grows from 28 to 32 and moves up by 2, so its vertical centre stays at
  // 34.
  workspace->setSize(1060, 800);
  EXPECT_EQ(name->getBounds(), Rect(70, 12, 84, 28));
  EXPECT_EQ(childNamed(*workspace, "Keyboard help")->getBounds(), Rect(1008, 18, 32, 32));
  EXPECT_EQ(workspace->redoControl().getBounds(), Rect(932, 18, 32, 32));
  EXPECT_EQ(workspace->viewButton(3).getBounds(), Rect(812, 18, 76, 32));
  EXPECT_EQ(workspace->viewButton(0).getBounds(), Rect(644, 18, 50, 32));
  EXPECT_EQ(childNamed(*workspace, "Project")->getBounds(), Rect(166, 18, 68, 32));
  EXPECT_TRUE(childNamed(*workspace, "Recent projects")->isVisible());
  EXPECT_FALSE(workspace->viewButton(4).isVisible()) << "no controller view is attached";

  // KIT row, footer and the Edit page's halves.
  EXPECT_EQ(workspace->banks().getBounds(), Rect(712, 68, 328, 38));
  // Load ends at 282 + 112 = 394 and the mixer begins at 402, a gap of 8. A change to one width
  // therefore shows up in its neighbour's position too.
  EXPECT_EQ(workspace->loadSample().getBounds(), Rect(282, 68, 112, 38));
  EXPECT_EQ(workspace->mixer().getBounds(), Rect(402, 68, 132, 38));
  EXPECT_EQ(workspace->editArea(), Rect(530, 114, 510, 634));
  EXPECT_EQ(workspace->stopAll().getBounds(), Rect(684, 762, 90, 32));
  EXPECT_EQ(workspace->warm().getBounds(), Rect(304, 762, 104, 32));
  EXPECT_EQ(workspace->master().getBounds(), Rect(82, 762, 210, 32));
  EXPECT_EQ(childNamed(*workspace, "Background processing")->getBounds(), Rect(784, 762, 28, 32));
}

TEST_F(PadsTest, TheEditPageGridAndPlaybackEditorChangeAtHeight800) {
  // Pad 5 is in row 1, column 1. At this height it starts at 152 + 106 + 6 = 264, so the row gap
  // is 6, while the column gap is 10: 20 + 115 + 10 = 145.
  workspace->setSize(1060, 799);
  EXPECT_EQ(workspace->padPlaybackArea(), Rect(20, 603, 492, 144));
  EXPECT_EQ(padBounds(0), Rect(20, 152, 115, 106));
  EXPECT_EQ(padBounds(5), Rect(145, 264, 115, 106));
  EXPECT_EQ(workspace->padFocus().getBounds(), Rect(432, 114, 80, 30));
  EXPECT_EQ(workspace->selectAll().getBounds(), Rect(20, 114, 100, 30));
  EXPECT_EQ(workspace->clearPad().getBounds(), Rect(124, 114, 110, 30));

  workspace->setSize(1060, 800);
  // The editor grows from 144 to 168 and takes the room from the pads, since its bottom stays 52
  // above the window's: 799 - 747 and 800 - 748. The row gap widens to 10, which puts pad 5 at 152
  // + 97 + 10 = 259.
  EXPECT_EQ(workspace->padPlaybackArea(), Rect(20, 580, 492, 168));
  EXPECT_EQ(padBounds(5), Rect(145, 259, 115, 97));
  // Four pads and three gaps of 10 fit in this area with the fraction dropped: (492 - 30) / 4 =
  // 115.5 gives 115, and (420 - 30) / 4 = 97.5 gives 97.
  EXPECT_EQ(workspace->padArea(), Rect(20, 152, 492, 420));

  // The Play page enlarges the pads to the whole width, gaps of 10, and the
  // pad actions button moves into the toolbar.
  workspace->showView(static_cast<int>(WorkspaceView::Play));
  EXPECT_FALSE(workspace->padFocus().isVisible());
  EXPECT_EQ(workspace->padActions().getBounds(), Rect(1006, 114, 34, 30));
  // Pad 15 is the last one, in row 3 and column 3, so its position multiplies both pad sizes and
  // gaps by three and would expose an error of one pixel in either.
  EXPECT_EQ(padBounds(15), Rect(20 + 3 * (247 + 10), 152 + 3 * (141 + 10), 247, 141));
  EXPECT_TRUE(workspace->padPlaybackArea().isEmpty());
}

TEST_F(PadsTest, TheGuiTokenWrapsAtTheTopAfterReleasingEveryHold) {
  startOutput();
  // The callback is run directly, as a mouse press would run it, and leaves a hold on the pad
  // until onRelease.
  workspace->padButton(2).onPress();
  const auto held = workspace->padTriggers().buttonToken(2);
  EXPECT_NE(held, 0u);
  // Starts just below the largest 32-bit value. The first issue returns 0xFFFFFFFE, and the second
  // returns 1 instead of 0xFFFFFFFF, so 0 is skipped and keeps its meaning of no hold. Existing
  // holds are dropped at that point, as the low numbers given out next could otherwise meet an old
  // hold with the same number.
  workspace->padTriggers().setNextToken(0xFFFFFFFEu);
  EXPECT_EQ(workspace->padTriggers().issueToken(), 0xFFFFFFFEu);
  EXPECT_EQ(workspace->padTriggers().buttonToken(2), held) << "the last token before the top releases nothing";
  EXPECT_EQ(workspace->padTriggers().issueToken(), 1u);
  EXPECT_EQ(workspace->padTriggers().buttonToken(2), 0u) << "the wrap released the mouse hold";
  EXPECT_EQ(workspace->padTriggers().nextToken(), 2u);
}

TEST_F(PadsTest, AHeldPadKeyIgnoresAutoRepeatAndSoundsAgainOnlyAfterItsRelease) {
  startOutput();
  show(withSounds({{4, {}}}));
  EXPECT_TRUE(pressKey('q')); // slot 4 of the Current layout, typed lower case
  const auto token = workspace->padTriggers().keyToken(4);
  EXPECT_NE(token, 0u);
  EXPECT_EQ(workspace->padTriggers().heldKey(4), 'Q');
  // Issuing a token is what starts a hold, so comparing this value before and after an action
  // shows whether anything began to play under an owner.
  const auto next = workspace->padTriggers().nextToken();
  // Delivered without pressKey, since a repeat is a second press event for a key that is already
  // down.
  EXPECT_TRUE(workspace->handleKeyPress(juce::KeyPress('q'), workspace.get())) << "auto-repeat is handled";
  EXPECT_EQ(workspace->padTriggers().nextToken(), next) << "and plays nothing";
  EXPECT_EQ(workspace->padTriggers().keyToken(4), token);
  // Returning false lets the key travel on to other handlers, whereas the swallowed repeat above
  // must return true.
  EXPECT_FALSE(workspace->handleKeyPress(juce::KeyPress('j'), workspace.get())) << "an unbound key is not handled";
  EXPECT_EQ(workspace->padTriggers().nextToken(), next);

  releaseKey('q');
  EXPECT_EQ(workspace->padTriggers().keyToken(4), 0u);
  EXPECT_EQ(workspace->padTriggers().heldKey(4), 0);
  EXPECT_TRUE(pressKey('q'));
  // The new hold has exactly the token noted earlier, so neither the repeat nor the unbound key
  // used one up in between.
  EXPECT_EQ(workspace->padTriggers().keyToken(4), next);
  EXPECT_EQ(workspace->session().selectedPad(), 4) << "a played pad becomes current";
}

// The Sampler page's keys hold their pads under tokens of their own.
TEST_F(PadsTest, ASamplerPagePadKeyReleasesItsPadWithTheKey) {
  startOutput();
  workspace->showView(static_cast<int>(WorkspaceView::Sampler));
  show(withSounds({{4, {}}}));
  // The state was adopted after the page was shown, so the page's pads are brought up to date by
  // hand before the key is pressed. The cast is to a reference and throws if the page is of
  // another type, which fails the test instead of reading a wrong object.
  dynamic_cast<prototype::SamplerPage&>(workspace->workspacePages().page(static_cast<int>(WorkspaceView::Sampler)))
      .syncSamplerViewPads();
  EXPECT_TRUE(pressKey('q'));
  ASSERT_NE(workspace->padTriggers().cuePadKeyToken(4), 0u) << "the key played pad 5";
  // The same key on this page leaves the ordinary key hold empty, so a release that looked at
  // keyToken alone would miss the pad.
  EXPECT_EQ(workspace->padTriggers().keyToken(4), 0u);
  releaseKey('q');
  EXPECT_EQ(workspace->padTriggers().cuePadKeyToken(4), 0u) << "the pad plays on after the key is up";

  // Another application takes the focus while the key is down.
  EXPECT_TRUE(pressKey('q'));
  ASSERT_NE(workspace->padTriggers().cuePadKeyToken(4), 0u);
  // The hook has to answer false before focusLost is delivered. JUCE also calls focusLost when the
  // focus moves between components of one window, and the hook is what tells the two apart.
  windowFocused = false;
  workspace->focusLost(juce::Component::focusChangedDirectly);
  EXPECT_EQ(workspace->padTriggers().cuePadKeyToken(4), 0u);
}

TEST_F(PadsTest, ABindingChangeOrLostFocusStopsTheHeldPadAndSwallowsItsKey) {
  startOutput();
  EXPECT_TRUE(pressKey('q'));
  ASSERT_NE(workspace->padTriggers().keyToken(4), 0u);
  ui::PadKeyBindings wide = ui::defaultPadKeyBindings();
  wide.preset = ui::PadKeyLayout::Wide;
  // An empty result means the bindings were accepted. The workspace is not called here, yet the
  // next checks expect its hold to be gone, so the change has to reach it by itself.
  ASSERT_TRUE(ui::setPadKeyBindings(wide).isEmpty());
  EXPECT_EQ(workspace->padTriggers().keyToken(4), 0u);
  EXPECT_EQ(workspace->padTriggers().heldKey(4), 0);
  // Q played slot 4 in the first layout and plays slot 8 in the Wide one. The finger is still on
  // the key, so its repeats would start slot 8 unasked; listing the key as swallowed keeps it
  // silent until it is released.
  EXPECT_THAT(workspace->padTriggers().swallowed(), testing::ElementsAre('Q'));
  const auto next = workspace->padTriggers().nextToken();
  EXPECT_TRUE(workspace->handleKeyPress(juce::KeyPress('q'), workspace.get())) << "Q is pad 9 now, but still down";
  EXPECT_EQ(workspace->padTriggers().nextToken(), next);
  releaseKey('q');
  // The release takes the key off the list, and the next press counts as a fresh one for its new
  // pad.
  EXPECT_TRUE(workspace->padTriggers().swallowed().empty());
  EXPECT_TRUE(pressKey('q'));
  EXPECT_NE(workspace->padTriggers().keyToken(8), 0u);

  // Another application takes the focus: the pad stops, the key stays held
  // and silent until it is pressed anew.
  windowFocused = false;
  workspace->focusLost(juce::Component::focusChangedDirectly);
  EXPECT_EQ(workspace->padTriggers().keyToken(8), 0u);
  // Unlike a binding change, a lost focus keeps the key on record as held by its slot. When the
  // focus returns, the repeats are matched to that old press and start nothing.
  EXPECT_EQ(workspace->padTriggers().heldKey(8), 'Q');
  windowFocused = true;
  const auto after = workspace->padTriggers().nextToken();
  EXPECT_TRUE(workspace->handleKeyPress(juce::KeyPress('q'), workspace.get()));
  EXPECT_EQ(workspace->padTriggers().nextToken(), after);
}

// Each question about the keys, the focus or the pointer waits for the X
// server: the heartbeat asks only while something is held.
TEST_F(PadsTest, TheHeartbeatAsksAboutTheFocusOnlyWhileAPadKeyIsHeld) {
  putOnDesktop();
  startOutput();
  int asked = 0;
  // Replaces the fixture's hook with one that counts the questions but still gives the fixture's
  // answer.
  workspace->windowHasFocus = [this, &asked] {
    ++asked;
    return windowFocused;
  };
  for (int tick = 0; tick < 5; ++tick)
    workspace->timerCallback();
  EXPECT_EQ(asked, 0);

  EXPECT_TRUE(pressKey('q'));
  ASSERT_NE(workspace->padTriggers().keyToken(4), 0u);
  // The key press may have asked about the focus itself, so the count restarts here and covers the
  // timer tick alone.
  asked = 0;
  workspace->timerCallback();
  EXPECT_GT(asked, 0);
  // The key goes up without a key event reaching the window.
  down.clear();
  // The list was cleared directly, without releaseKey and its call to updateHeldKeys, so it is
  // this tick that has to discover the key is up. With the hold gone, the following tick asks
  // nothing again.
  workspace->timerCallback();
  EXPECT_EQ(workspace->padTriggers().keyToken(4), 0u);
  EXPECT_EQ(workspace->padTriggers().heldKey(4), 0);
  asked = 0;
  workspace->timerCallback();
  EXPECT_EQ(asked, 0);
}

TEST_F(PadsTest, TheProjectKeysRunTheProjectCommandsOnEveryPageAndInsideTextFields) {
  using prototype::workspace::ProjectCommand;
  bool saveEnabled = true;
  int saves = 0, creations = 0;
  std::vector<bool> chosen; // true: the Save As chooser, false: the open chooser
  auto& commands = workspace->projectCommands;
  // Each command is defined by two functions, the first telling whether it is enabled and the
  // second running it. Save reads a variable instead of this constant, so it can be switched off
  // later in the test.
  const auto always = [] { return true; };
  commands.define(ProjectCommand::save, {[&] { return saveEnabled; }, [&] { ++saves; }});
  commands.define(ProjectCommand::newProject, {always, [&] { ++creations; }});
  commands.define(ProjectCommand::saveAs, {always, [&] { chosen.push_back(true); }});
  commands.define(ProjectCommand::open, {always, [&] { chosen.push_back(false); }});
  // It is passed as the component the key came from and is never added to the window, which is
  // enough to stand for typing in a text field.
  juce::TextEditor field;
  const auto ctrl = juce::ModifierKeys::ctrlModifier, shift = juce::ModifierKeys::shiftModifier;

  struct Case {
    int code;
    int modifiers;
    bool handled;
    int saves, creations;
    std::vector<bool> chosen;
  };
  // Each row gives the expected effect of one key on its own. Ctrl+Shift+O opens just as Ctrl+O
  // does, but Ctrl+Shift+N and Ctrl+Alt+S are not project keys and must be left unhandled.
  const Case cases[] = {
      {'s', ctrl, true, 1, 0, {}},
      {'S', ctrl | shift, true, 0, 0, {true}},
      {'o', ctrl, true, 0, 0, {false}},
      {'O', ctrl | shift, true, 0, 0, {false}},
      {'n', ctrl, true, 0, 1, {}},
      {'n', ctrl | shift, false, 0, 0, {}},
      {'s', ctrl | juce::ModifierKeys::altModifier, false, 0, 0, {}},
  };
  for (int view : {0, 1, 3})
    for (const auto& c : cases) {
      workspace->showView(view);
      // The counters are shared by the cases, so they restart before each one; otherwise a second
      // Ctrl+S would read as 2.
      saves = creations = 0;
      chosen.clear();
      const juce::KeyPress key(c.code, juce::ModifierKeys(c.modifiers), 0);
      // Through a text field, where Ctrl+Z would be the field's.
      EXPECT_EQ(workspace->handleKeyPress(key, &field), c.handled) << view << " " << key.getTextDescription();
      // The condition is never true, so this always runs the loop for the full 50 ms. That also
      // gives an unwanted command time to show itself before the counts are compared.
      pumpUntil([] { return false; }, 50); // clicks arrive through the message loop
      EXPECT_EQ(saves, c.saves) << view << " " << key.getTextDescription();
      EXPECT_EQ(creations, c.creations) << view << " " << key.getTextDescription();
      EXPECT_EQ(chosen, c.chosen) << view << " " << key.getTextDescription();
    }
  // Undo belongs to the text field here, so the workspace has to decline the key for the field to
  // receive it.
  EXPECT_FALSE(workspace->handleKeyPress(juce::KeyPress('z', juce::ModifierKeys(ctrl), 0), &field));

  // A disabled command is not run, but the key is still the project's.
  saveEnabled = false;
  saves = 0;
  EXPECT_TRUE(workspace->handleKeyPress(juce::KeyPress('s', juce::ModifierKeys(ctrl), 0), workspace.get()));
  pumpUntil([] { return false; }, 50);
  EXPECT_EQ(saves, 0);
  // The commands hold references to local variables of this test, so they are removed before those
  // go out of scope.
  workspace->projectCommands = {};
}

TEST_F(PadsTest, TheLoadSampleButtonAsksForFilesOnlyWithAnOutput) {
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  workspace->loadSample().triggerClick();
  // No output was started, so the click must end in an error. triggerClick only posts the click,
  // hence the wait for the text to appear.
  ASSERT_TRUE(pumpUntil([this] { return !workspace->lastErrorText().isEmpty(); }, 2000));
  EXPECT_EQ(workspace->lastErrorText(), "Choose an available audio output before loading sounds.");
  EXPECT_FALSE(workspace->isSoundChoiceOpen());
}

TEST_F(PadsTest, ArrowKeysMoveTheFocusAcrossTheGridAndStopAtItsEdges) {
  putOnDesktop();
  workspace->padButton(0).grabKeyboardFocus();
  ASSERT_TRUE(workspace->padButton(0).hasKeyboardFocus(false));
  const auto next = workspace->padTriggers().nextToken();
  struct Step {
    int key;
    int focusAfter;
  };
  // The grid has four columns, so down adds 4 and right adds 1. From pad 0, up and left stay put;
  // then 4, 5, 9 and 13 follow. Another down stays on 13, right reaches 14 and 15, the next right
  // stays on 15, and up leads to 11. Nothing wraps to the next row.
  const Step steps[] = {{juce::KeyPress::upKey, 0},     {juce::KeyPress::leftKey, 0},   {juce::KeyPress::downKey, 4},
                        {juce::KeyPress::rightKey, 5},  {juce::KeyPress::downKey, 9},   {juce::KeyPress::downKey, 13},
                        {juce::KeyPress::downKey, 13},  {juce::KeyPress::rightKey, 14}, {juce::KeyPress::rightKey, 15},
                        {juce::KeyPress::rightKey, 15}, {juce::KeyPress::upKey, 11}};
  for (const auto& step : steps) {
    // Read anew for each step, because the move starts from whichever pad received the focus last.
    auto* from = juce::Component::getCurrentlyFocusedComponent();
    EXPECT_TRUE(workspace->handleKeyPress(juce::KeyPress(step.key), from));
    EXPECT_TRUE(workspace->padButton(step.focusAfter).hasKeyboardFocus(false)) << "expected pad " << step.focusAfter;
  }
  EXPECT_EQ(workspace->padTriggers().nextToken(), next) << "moving the focus plays nothing";
  workspace->removeFromDesktop();
}

TEST_F(PadsTest, APlayPagePressOnAnotherBankMakesThatPadCurrentAndSoundsIt) {
  startOutput();
  show(withSounds({{37, {}}}));
  workspace->showView(static_cast<int>(WorkspaceView::Play));
  workspace->pressPad(37, prototype::TriggerOwner{});
  // Pad 37 is 2 * 16 + 5, so the window must turn to bank 2 and show it on slot 5.
  EXPECT_EQ(workspace->session().selectedPad(), 37);
  EXPECT_EQ(workspace->banks().selected(), 2);
  EXPECT_EQ(workspace->padButton(5).padIndex, 37);
  // The flash is kept as an end time in milliseconds, so a value later than now means the pad is
  // still lit.
  EXPECT_GT(workspace->padButton(5).flashUntil, juce::Time::getMillisecondCounterHiRes());
  std::vector<float> left(256), right(256);
  float* out[] = {left.data(), right.data()};
  // The press is taken up when audio is rendered, so one block is drawn by hand before the engine
  // is asked which pad sounded.
  workspace->engineAudio().renderBlock(out, 2, 256, {});
  EXPECT_EQ(workspace->engineAudio().lastTriggeredPad().pad, 37u);
  EXPECT_GT(*std::max_element(left.begin(), left.end()), 0.0f);

  // Choosing a bank keeps the slot; the same bank or one out of range does nothing.
  workspace->selectBank(3);
  // Slot 5 is kept across the change of bank: 3 * 16 + 5 = 53.
  EXPECT_EQ(workspace->session().selectedPad(), 53);
  // 3 is the bank already shown, while 8 and -1 lie just outside the valid range of 0 to 7.
  for (int bank : {3, 8, -1}) {
    workspace->selectBank(bank);
    EXPECT_EQ(workspace->session().selectedPad(), 53);
  }
  // The Edit page follows a played pad only with Pad Focus on.
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  // The synchronous notification makes the toggle take effect before the press below. Pad 54 is in
  // the visible bank, so its staying unselected is due to the toggle and not to the bank.
  workspace->padFocus().setToggleState(false, juce::sendNotificationSync);
  workspace->pressPad(54, prototype::TriggerOwner{});
  EXPECT_EQ(workspace->session().selectedPad(), 53);
}

TEST_F(PadsTest, AOneShotClickPlaysOnMouseUpThroughTheButtonAndAHoldPadOnPress) {
  startOutput();
  auto state = withSounds({{0, {}}, {1, {}}});
  // The third argument, 1, is what makes this a hold pad; the second is the choke group, with 0
  // for none. Pad 0 keeps its one-shot playback for comparison.
  state->kit.setPadPlayback(1, domain::makePadPlaybackSettings(16, 0, 1, 100, 0, 0, 0, 100));
  show(state);
  const auto next = workspace->padTriggers().nextToken();
  EXPECT_TRUE(workspace->padButton(0).onClickPad(false));
  EXPECT_EQ(workspace->padTriggers().nextToken(), next) << "a click plays without an owner";
  EXPECT_TRUE(workspace->padButton(1).holdMode);
  workspace->padButton(1).onPress();
  // The hold takes the very token that was next before the click on pad 0, which proves that the
  // one-shot click used none.
  EXPECT_EQ(workspace->padTriggers().buttonToken(1), next);
  workspace->padButton(1).onRelease();
  EXPECT_EQ(workspace->padTriggers().buttonToken(1), 0u);
  EXPECT_TRUE(workspace->padButton(1).onClickPad(true));
  EXPECT_EQ(workspace->session().selectedPad(), 1);
}

TEST_F(PadsTest, SelectionClicksAndStrokes) {
  // Mode off: a selection click on another pad selects it with the current pad.
  workspace->padButton(3).onSelectClick();
  EXPECT_TRUE(workspace->session().padSelection().active());
  EXPECT_FALSE(workspace->session().padSelection().latched());
  // Pad 0 is the current pad at the start, so a selection click on pad 3 gives two selected pads.
  EXPECT_EQ(workspace->session().padSelection().pads().count(), 2u);
  EXPECT_TRUE(workspace->session().padSelection().pads().test(0) && workspace->session().padSelection().pads().test(3));
  // A plain press leaves an unlatched mode.
  workspace->padButton(7).onPlainPress();
  EXPECT_FALSE(workspace->session().padSelection().active());
  EXPECT_TRUE(workspace->session().padSelection().pads().none());

  // On the current pad: the mode stays on with nothing selected.
  workspace->selectPad(0, true);
  EXPECT_TRUE(workspace->session().padSelection().active());
  EXPECT_TRUE(workspace->session().padSelection().pads().none());

  // A fast stroke from pad 0 to pad 15 selects every pad on the diagonal once.
  const auto centre = [&](int slot) { return workspace->padButton(slot).getBounds().getCentre(); };
  // The mode is on with nothing selected, so this click selects pad 0 and thereby makes the stroke
  // a selecting one.
  workspace->selectPad(0, true);
  // Only the end point is given, as when the mouse moves too fast to report the pads between. The
  // line from the last point has to be followed: each step of 5 is one row and one column, through
  // 5 and 10 to 15.
  workspace->selectPadsInDrag(centre(15));
  for (int pad : {0, 5, 10, 15})
    EXPECT_TRUE(workspace->session().padSelection().pads().test(static_cast<std::size_t>(pad))) << pad;
  EXPECT_FALSE(workspace->session().padSelection().pads().test(3));
  // Coming back over pad 10 in the same stroke changes nothing.
  workspace->selectPadsInDrag(centre(10));
  // Within one stroke a pad is set and not toggled, so crossing it again cannot undo it.
  EXPECT_TRUE(workspace->session().padSelection().pads().test(10));

  // A stroke that starts on a selected pad deselects what it crosses.
  workspace->extendPadSelection(6, true);
  workspace->extendPadSelection(7, true);
  // Pad 5 is still selected from the diagonal, so this click deselects it and the stroke then
  // deselects too. Pads 6 and 7 were added beforehand so that there is something for it to remove
  // along the row.
  workspace->selectPad(5, true);
  workspace->selectPadsInDrag(centre(7));
  for (int pad : {5, 6, 7})
    EXPECT_FALSE(workspace->session().padSelection().pads().test(static_cast<std::size_t>(pad))) << pad;
  EXPECT_TRUE(workspace->session().padSelection().pads().test(0));
}

TEST_F(PadsTest, SelectAllSelectsTheVisibleBankAndUnselectLeaves) {
  workspace->selectBank(2);
  workspace->selectAll().triggerClick();
  // The click is posted, so the selection changes only once the loop has run. The mode set here is
  // latched, unlike the one a selection click starts.
  pumpUntil([&] { return workspace->session().padSelection().active(); }, 1000);
  EXPECT_TRUE(workspace->session().padSelection().latched());
  EXPECT_EQ(workspace->session().padSelection().pads().count(), 16u);
  for (int pad = 32; pad < 48; ++pad)
    EXPECT_TRUE(workspace->session().padSelection().pads().test(static_cast<std::size_t>(pad)));
  EXPECT_EQ(workspace->selectAll().getButtonText(), "Unselect");
  // Button 0 stands for pad 32 while bank 2 is shown, so it must reflect that pad's selection.
  EXPECT_TRUE(workspace->padButton(0).selectionLatched);
  EXPECT_TRUE(workspace->padButton(0).getToggleState());
  workspace->selectAll().triggerClick();
  pumpUntil([&] { return !workspace->session().padSelection().active(); }, 1000);
  EXPECT_TRUE(workspace->session().padSelection().pads().none());
  EXPECT_EQ(workspace->selectAll().getButtonText(), "Select All");
}

TEST_F(PadsTest, TheSelectionControlsFollowTheEnableTableAndCount) {
  startOutput();
  show(withSounds({{0, {}}}));
  EXPECT_TRUE(workspace->clearPad().isEnabled());
  EXPECT_EQ(workspace->clearPad().getButtonText(), "Clear pad");
  EXPECT_TRUE(workspace->loadSample().isEnabled());
  // These actions belong to the selection mode, so they are off until it starts, even though the
  // current pad has a sound.
  EXPECT_FALSE(workspace->selectedPadActions().isEnabled());
  EXPECT_TRUE(workspace->mixer().isEnabled());
  EXPECT_EQ(workspace->selectAll().getTooltip(), "Select all 16 pads in the current bank. Command/Ctrl-click or drag "
                                                 "selects pads; Alt/Option-drag copies a pad.");

  struct Case {
    std::vector<int> pads;
    const char* clearText;
    bool clearEnabled;
    bool loadEnabled;
    const char* tooltip;
  };
  const std::vector<Case> cases = {
      {{0}, "Clear pad", true, true, "1 pad selected. Clear the selection and return to playing."},
      {{}, "Clear 0 pads", false, false, "0 pads selected. Clear the selection and return to playing."},
      {{0, 1, 2, 3, 4}, "Clear 5 pads", true, true, "5 pads selected. Clear the selection and return to playing."},
  };
  // Latched, so that the mode survives the case with no pads selected.
  workspace->setSelectionMode(true, true);
  for (const auto& c : cases) {
    // Every pad of the bank is set or unset explicitly, which makes each case independent of the
    // selection the previous one left.
    for (int pad = 0; pad < 16; ++pad)
      workspace->extendPadSelection(pad, std::find(c.pads.begin(), c.pads.end(), pad) != c.pads.end());
    EXPECT_EQ(workspace->clearPad().getButtonText(), c.clearText);
    EXPECT_EQ(workspace->clearPad().isEnabled(), c.clearEnabled) << c.clearText;
    EXPECT_EQ(workspace->loadSample().isEnabled(), c.loadEnabled) << c.clearText;
    EXPECT_EQ(workspace->selectAll().getTooltip(), c.tooltip);
    // The actions stay available with nothing selected, while clearing and loading are turned off
    // in that case.
    EXPECT_TRUE(workspace->selectedPadActions().isEnabled());
  }
  EXPECT_EQ(workspace->loadSample().getTooltip(),
            "Load one sample onto every selected pad, or choose one file per pad in pad order.");
  EXPECT_EQ(workspace->selectedPadActions().getTitle(), "Actions for 5 selected pads");

  // A preparation in flight turns everything off.
  holdPreparations = true;
  // With preparations held back by the fixture, this request stays in flight until the checks are
  // done.
  ASSERT_TRUE(
      workspace->session().preparationFlow().request({}, 0, nullptr, workspace_state::Change::padPlayback, "x"));
  workspace->refreshPadSelectionControls();
  EXPECT_FALSE(workspace->selectAll().isEnabled());
  EXPECT_FALSE(workspace->clearPad().isEnabled());
  EXPECT_FALSE(workspace->loadSample().isEnabled());
  EXPECT_FALSE(workspace->mixer().isEnabled());
  holdPreparations = false;
}

TEST_F(PadsTest, PadAndBankTitlesDetailsAndDescriptions) {
  startOutput();
  auto state = withSounds({{4, {48000, 4800, "Snare"}}, {6, {}}, {7, {}}, {113, {}}});
  // Reading the arguments against the text below: choke group 3 is the second and hold is the
  // third. Eight voices are asked for, yet the pad reports 1 voice.
  state->kit.setPadPlayback(6, domain::makePadPlaybackSettings(8, 3, 1, 100, 0, 0, 0, 100));
  state->kit.setPadPlayback(7, domain::makePadPlaybackSettings(4, 0, 0, 100, 0, 0, 0, 100));
  show(state);
  EXPECT_EQ(workspace->padButton(4).getTitle(), "Pad 5: Snare");
  EXPECT_EQ(workspace->padButton(8).getTitle(), "Pad 9: empty");
  EXPECT_TRUE(workspace->padButton(8).detailText.isEmpty());
  EXPECT_TRUE(workspace->padButton(4).detailText.isEmpty()) << "one-shot, 16 voices, no choke group";
  // The escaped bytes are the UTF-8 form of a middle dot, which is why the text goes through
  // fromUTF8.
  EXPECT_EQ(workspace->padButton(6).detailText, juce::String::fromUTF8("Choke group 3 \xc2\xb7 1 voice \xc2\xb7 Hold"));
  EXPECT_EQ(workspace->padButton(6).chokeText, "3");
  EXPECT_EQ(workspace->padButton(6).voicesText, "1");
  EXPECT_EQ(workspace->padButton(7).detailText, "4 voices");
  EXPECT_EQ(workspace->padButton(4).muteButton().getTitle(), "Mute pad 5");
  EXPECT_EQ(workspace->padButton(4).soloButton().getTooltip(), "Solo pad 5");
  EXPECT_EQ(workspace->padActions().getTitle(), "Pad actions for pad 1");
  EXPECT_THAT(workspace->padButton(4).getDescription().toStdString(), testing::HasSubstr("Keyboard: Q. Snare."));

  auto& bank1 = workspace->banks().button(0);
  EXPECT_EQ(bank1.getTitle(), "Bank 1, pads 1 to 16");
  // Pads 4, 6 and 7 are the loaded ones in this bank. Pad 113 falls in the last bank, which starts
  // at 7 * 16 = 112.
  EXPECT_EQ(bank1.getTooltip(), "Bank 1: pads 1 to 16. 3 of 16 pads loaded.");
  auto& bank8 = workspace->banks().button(7);
  EXPECT_EQ(bank8.getTitle(), "Bank 8, pads 113 to 128");
  EXPECT_EQ(bank8.getTooltip(), "Bank 8: pads 113 to 128. 1 of 16 pads loaded.");
  workspace->selectBank(7);
  EXPECT_EQ(workspace->padButton(15).getTitle(), "Pad 128: empty");
  // Slot 1 of the last bank is pad 112 + 1 = 113. The title counts from 1 and says 114, while the
  // sound's default name uses the index from 0.
  EXPECT_EQ(workspace->padButton(1).getTitle(), "Pad 114: pad113");

  // A pad bound to the keypad's minus is described by its keypad name.
  ui::PadKeyBindings numpad = ui::defaultPadKeyBindings();
  numpad.preset = ui::PadKeyLayout::Numpad;
  ASSERT_TRUE(ui::setPadKeyBindings(numpad).isEmpty());
  EXPECT_THAT(workspace->padButton(11).getDescription().toStdString(),
              testing::StartsWith("Color: Automatic. Icon: None. Keyboard: Num -."));
}

TEST_F(PadsTest, TheUndoButtonNamesWhatItWouldUndo) {
  EXPECT_EQ(workspace->undoControl().getTooltip(), "Nothing to undo");
  EXPECT_FALSE(workspace->undoControl().isEnabled());
  EXPECT_EQ(workspace->redoControl().getTooltip(), "Nothing to redo");
  startOutput();
  show(withSounds({{0, {}}}));
  // Adopting the state left a step in the history, and the tooltip takes its wording from that
  // step.
  EXPECT_EQ(workspace->undoControl().getTooltip(), "Undo change playback on pad 1");
  EXPECT_TRUE(workspace->undoControl().isEnabled());
}

TEST_F(PadsTest, FileDragsMarkTheTargetPadAndDropOntoConsecutivePads) {
  startOutput();
  holdPreparations = true;
  workspace->showView(static_cast<int>(WorkspaceView::Play));
  workspace->selectBank(1);
  const juce::StringArray sounds{"/music/kick.wav", "/music/snare.wav"};
  const auto onPad3 = padBounds(3).getCentre();

  workspace->fileDragEnter(sounds, onPad3.x, onPad3.y);
  // The highlight is given as a slot of the visible bank, whereas padAtPoint further down gives
  // the pad: slot 3 of bank 1 is 16 + 3 = 19.
  EXPECT_EQ(workspace->highlightedDropPad(), 3);
  workspace->fileDragMove(sounds, 5, 5);
  EXPECT_EQ(workspace->highlightedDropPad(), 0) << "outside the pads the current pad's button is marked";
  workspace->fileDragMove({"/music/set.sorvane"}, onPad3.x, onPad3.y);
  EXPECT_EQ(workspace->highlightedDropPad(), -1) << "a project shows no pad";
  workspace->fileDragMove(sounds, onPad3.x, onPad3.y);
  workspace->fileDragExit(sounds);
  EXPECT_EQ(workspace->highlightedDropPad(), -1);
  EXPECT_EQ(workspace->padAtPoint(onPad3), 19);
  EXPECT_EQ(workspace->padAtPoint({5, 5}), -1);

  const auto loadingPads = [&] {
    std::vector<int> pads;
    // A pad that is waiting for its sound has a preparation label, so scanning all 128 shows
    // exactly where the files were sent.
    for (int p = 0; p < 128; ++p)
      if (workspace->session().preparations().padLabel(p))
        pads.push_back(p);
    return pads;
  };
  workspace->filesDropped(sounds, onPad3.x, onPad3.y);
  ASSERT_TRUE(workspace->session().preparations().inFlight());
  // Two files dropped on pad 19 go to it and to the pad after it, in the order of the list.
  EXPECT_THAT(loadingPads(), testing::ElementsAre(19, 20));
  EXPECT_EQ(workspace->highlightedDropPad(), -1);
  workspace->session().undoHistory().undo(); // cancels the load
  ASSERT_FALSE(workspace->session().preparations().inFlight());
  workspace->filesDropped(sounds, 5, 5);
  ASSERT_TRUE(workspace->session().preparations().inFlight());
  EXPECT_THAT(loadingPads(), testing::ElementsAre(16, 17)) << "outside the pads: from the current pad";
  workspace->session().undoHistory().undo();
  ASSERT_FALSE(workspace->session().preparations().inFlight());

  // The Controller page, shown once its view is attached, takes no drags.
  juce::Component controllerView;
  workspace->attachControllerView(&controllerView);
  workspace->showView(static_cast<int>(WorkspaceView::Controller));
  EXPECT_FALSE(workspace->isInterestedInFileDrag(sounds));
  workspace->filesDropped(sounds, onPad3.x, onPad3.y);
  EXPECT_FALSE(workspace->session().preparations().inFlight());
  // The view is a local component, so it is detached before it is destroyed.
  workspace->attachControllerView(nullptr);
}

TEST_F(PadsTest, MuteAndSoloActOnTheSelectionWhenThePadIsInIt) {
  workspace->setSelectionMode(true, true);
  workspace->extendPadSelection(2, true);
  workspace->extendPadSelection(3, true);
  auto& mute = workspace->padButton(2).muteButton();
  // JUCE flips a toggle before it calls onClick. The state is therefore set silently first and the
  // callback run by hand, so that it sees the new value once.
  mute.setToggleState(true, juce::dontSendNotification);
  mute.onClick();
  // Pad 0 was never added explicitly: switching the mode on had already selected it as the current
  // pad, so the mute reaches it too.
  for (std::size_t pad : {0u, 2u, 3u})
    EXPECT_TRUE(workspace->engineAudio().isPadMuted(pad)) << pad;
  EXPECT_TRUE(workspace->padButton(3).muteButton().getToggleState());
  auto& solo = workspace->padButton(9).soloButton();
  solo.setToggleState(true, juce::dontSendNotification);
  solo.onClick();
  // Pad 9 is outside the selection, so its button acts on that pad alone and leaves the selected
  // pads as they are.
  EXPECT_TRUE(workspace->engineAudio().isPadSoloed(9));
  EXPECT_FALSE(workspace->engineAudio().isPadSoloed(2));
}

} // namespace
} // namespace sorvane::test

namespace sorvane::test {
namespace {

TEST_F(PadsTest, UsingAControllerProfileBindsItOnceUntilItChanges) {
  domain::ControllerProfile profile("Pads", 2);
  profile.setPadNotes(0, {36});
  workspace->session().controller().use(profile);
  ASSERT_TRUE(workspace->session().controller().binding());
  ASSERT_NE(workspace->session().controller().profile(), nullptr);
  EXPECT_EQ(*workspace->session().controller().profile(), profile);
  // Copied by value, so that it can still be compared after the controller has replaced its
  // binding.
  const auto binding = *workspace->session().controller().binding();
  EXPECT_EQ(workspace->session().controller().changes(), 1u);
  const auto changes = workspace->session().document().changes();

  // Profiles are compared by content. Using an equal one must leave both counters and the binding
  // untouched.
  workspace->session().controller().use(profile);
  EXPECT_EQ(workspace->session().controller().changes(), 1u) << "an equal profile is not bound again";
  EXPECT_EQ(workspace->session().document().changes(), changes);
  EXPECT_EQ(*workspace->session().controller().binding(), binding);

  profile.setPadNotes(1, {38});
  workspace->session().controller().use(profile);
  EXPECT_EQ(workspace->session().controller().changes(), 2u);
  EXPECT_NE(workspace->session().controller().binding()->profileId, binding.profileId)
      << "every binding gets a new identifier";
  // The engine has to know the new binding as well: note 38 now leads to pad 1.
  EXPECT_EQ(workspace->engineAudio().notePads(38).test(1), true);
}

} // namespace
} // namespace sorvane::test

namespace sorvane::test {
namespace {

// A bank button's menu offers to clear the visible bank, after the window's
// question; another bank's button offers nothing.
TEST_F(PadsTest, TheVisibleBanksMenuClearsItAfterTheQuestion) {
  startOutput();
  show(withSounds({{2, {}}}));
  putOnDesktop();
  auto& banks = workspace->banks();
  ASSERT_TRUE(banks.onBankMenuRequested);
  // Bank 0 is visible, so a request on bank 3 must open no menu. A modal component is how an open
  // menu or question is detected in this test.
  banks.onBankMenuRequested(3, &banks.button(3));
  EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);

  banks.onBankMenuRequested(0, &banks.button(0));
  juce::Component* menu = nullptr;
  // The menu opens through the message loop and has to be on screen before it is sent any keys.
  ASSERT_TRUE(pumpUntil([&] {
    menu = juce::Component::getCurrentlyModalComponent();
    return menu != nullptr && menu->isShowing();
  }));
  // Down moves to the first item and Return chooses it.
  menu->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
  menu->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
  juce::Component* question = nullptr;
  // The menu may still be the modal component for a moment after its item is chosen, so the wait
  // goes on until a different one appears.
  ASSERT_TRUE(pumpUntil([&] {
    question = juce::Component::getCurrentlyModalComponent();
    return question != nullptr && question != menu;
  }));
  // The dismissed question is deleted by a later message; it must be gone
  // before the test ends, or JUCE's shutdown deletes it after its timers.
  juce::Component::SafePointer<juce::Component> asked(question);
  // A result of 0 is the cancel answer, so the pad loaded at the start must still hold its sound
  // afterwards.
  question->exitModalState(0);
  ASSERT_TRUE(pumpUntil([&] { return asked == nullptr; }, 2000));
  EXPECT_TRUE(workspace->session().state()->padHoldsSound(2)) << "cancelled: nothing cleared";
}

} // namespace
} // namespace sorvane::test
