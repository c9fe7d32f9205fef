/*
 * Drives the code that turns keys, button presses and pad clicks into pad triggers, and checks who
 * takes each input, which token marks a hold and what ends it. The window and its page are
 * recorders that write into one log, so the order of calls across both can be compared. A key goes
 * in through keyPressed and comes up when keyStateChanged finds it missing from the fixture's list
 * of held keys. An unchanged nextToken shows that nothing played. Some tests hold preparations
 * back to look between a click and the activation of its edit, and the last one renders audio
 * through the engine.
 */
#include "workspace/view/PadTriggers.h"

#include "app/ui/PadKeyBindings.h"
#include "kit/PadPlaybackSettingsFactory.h"
#include "tests/workspace/view/menus/MenuSessionTest.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

using prototype::PadTriggers;
using prototype::TriggerOwner;
using prototype::workspace::ProjectCommand;
using PadKeys = prototype::workspace::WorkspacePage::PadKeys;
using testing::ElementsAre;
using Log = std::vector<std::string>;

// A page that records the keys it is given and takes those it is told to.
struct RecordingPage : prototype::workspace::WorkspacePage {
  PadKeys padKeys() const override { return keys; }
  PadsFollowed padsFollowed() const override { return follows; }
  prototype::workspace::SoundEditor* soundEditor() override { return editor; }
  bool keyPressed(const juce::KeyPress& key) override {
    // Logged before the answer is given, so "page Q" means the page was asked, not that it took
    // the key.
    log.push_back("page " + key.getTextDescription().toStdString());
    return takesKeys;
  }
  void padKeyPressed(int pad) override { log.push_back("cue " + std::to_string(pad)); }
  void commitPendingEdit() override {
    // The callback runs inside the commit, so an edit it starts is already in flight when the
    // caller continues.
    log.push_back("commit");
    if (onCommit)
      onCommit();
  }

  PadKeys keys = PadKeys::play;
  PadsFollowed follows;
  // What applying the typed entry starts.
  std::function<void()> onCommit;
  bool takesKeys = false;
  prototype::workspace::SoundEditor* editor = nullptr;
  // A reference to the host's log, so page and window entries stand in one sequence in the order
  // they happened.
  Log& log;
  explicit RecordingPage(Log& into) : log(into) {}
};

// An editor holding a typed entry, parsed or not.
struct TypedEntryEditor : prototype::workspace::SoundEditor {
  bool suspendEditing() override { return true; }
  void resumeEditing(bool, juce::Component*) override {}
  // An empty result plays the part of a typed entry that does not parse.
  std::optional<domain::SampleEditSettings> currentEditSettings() override { return settings; }
  bool hasPendingNumericEntry() override { return true; }
  void showPadPlayback(const domain::PadPlaybackSettings&) override {}
  GainControls gainControls() override { return {}; }
  void gainControlsLent(juce::Component&) override {}
  std::optional<domain::SampleEditSettings> settings;
};

// The window's part, recorded.
struct RecordingTriggersHost : PadTriggers::Host {
  prototype::workspace::WorkspacePage& activePage() override { return page; }
  bool padChoiceOpen() const override { return choiceOpen; }
  bool selectedPadsMenuOpen() const override { return selectedOpen; }
  bool padFocusOn() const override { return padFocus; }
  void padMadeCurrent() override { log.push_back("current"); }
  // Records the slot within a bank, not the pad: pad 22 appears as "flash 6".
  void flashPadButton(int slot, double) override { log.push_back("flash " + std::to_string(slot)); }
  void focusPadButton(int slot) override { log.push_back("focus " + std::to_string(slot)); }
  juce::Component* focusedComponent() const override { return focused; }
  bool mayMoveFocus() const override { return true; }
  bool padDragPending() const override { return dragging; }
  void cancelPadDrag() override { log.push_back("cancel drag"); }
  void showKeyboardHelp() override { log.push_back("help"); }

  // Declared before the page, which keeps a reference to it, so the log is built first and
  // destroyed last.
  Log log;
  RecordingPage page{log};
  bool choiceOpen = false, selectedOpen = false, padFocus = false, dragging = false;
  juce::Component* focused = nullptr;
};

// Runs `action` after every activation, as the window does.
struct SessionListener : prototype::workspace::SessionShared::Listener {
  // Registers for exactly its own lifetime. Create it after the session and let it go first, since
  // both constructor and destructor reach into the session.
  SessionListener(prototype::workspace::Session& owner, std::function<void()> run)
      : session(owner), action(std::move(run)) {
    session.shared().addListener(this);
  }
  ~SessionListener() override { session.shared().removeListener(this); }
  void preparationActivated(const workspace_state::PreparedState&) override { action(); }
  prototype::workspace::Session& session;
  std::function<void()> action;
};

// Holds the recorders, the project commands and a simulated keyboard. Tests send keys with press
// and lift, or call keyPressed directly when the list of held keys should stay as it is.
class PadTriggersTest : public MenuSessionTest {
protected:
  void SetUp() override {
    MenuSessionTest::SetUp();
    // Each command logs its numeric enum value, which is what the key table expects: 0 for new, 1
    // for open, 2 for save and 3 for save as.
    for (auto command :
         {ProjectCommand::newProject, ProjectCommand::open, ProjectCommand::save, ProjectCommand::saveAs})
      commands.define(
          command, {[] { return true; },
                    [this, command] { window.log.push_back("command " + std::to_string(static_cast<int>(command))); }});
    triggers = std::make_unique<PadTriggers>(*session, commands, window);
    // Replaces the real keyboard query with the list of held keys, so a test decides when a key
    // counts as down.
    triggers->keyIsDown = [this](int code) { return std::find(down.begin(), down.end(), code) != down.end(); };
  }
  void TearDown() override {
    // The bindings are set through a free function and outlive the fixture, so a test that changed
    // them must not leave its layout to the next one.
    ui::setPadKeyBindings(ui::defaultPadKeyBindings());
    triggers.reset();
    MenuSessionTest::TearDown();
  }
  // A key as the window hands it over, held down until `lift`.
  bool press(int code, PadTriggers::KeyOrigin origin = {}) {
    // Stored folded, so 'q' and 'Q' are one key. Repeated presses add duplicates, as auto-repeat
    // does, and lift removes them together.
    down.push_back(ui::foldPadKey(code));
    return triggers->keyPressed(juce::KeyPress(code), origin);
  }
  void lift(int code, bool windowKeepsKeys = true) {
    down.erase(std::remove(down.begin(), down.end(), ui::foldPadKey(code)), down.end());
    // A release is not announced by key: the triggers look again at which keys are down. The
    // second argument says the mouse button is up.
    triggers->keyStateChanged(windowKeepsKeys, false);
  }

  // Declared before the triggers, which are built on the window and the commands and use both for
  // as long as they live.
  RecordingTriggersHost window;
  prototype::workspace::ProjectCommands commands;
  std::unique_ptr<PadTriggers> triggers;
  std::vector<int> down;
};

// Which key does what, the first rule that applies deciding.
TEST_F(PadTriggersTest, EachKeyGoesToTheFirstRuleThatTakesIt) {
  const int ctrl = juce::ModifierKeys::ctrlModifier, shift = juce::ModifierKeys::shiftModifier,
            alt = juce::ModifierKeys::altModifier;
  const auto escape = juce::KeyPress::escapeKey, f1 = juce::KeyPress::F1Key, up = juce::KeyPress::upKey;
  // pageTakes is true in many rows where an earlier rule should win, so an empty log or one
  // without a page entry proves the page was never asked.
  struct Case {
    const char* name;
    int code;
    int modifiers;
    PadTriggers::KeyOrigin origin;
    PadKeys keys;
    bool dragging, pageTakes;
    bool handled;
    Log log;
  };
  // The origin's flags are positional: error popup, modal component, text field, page enabled,
  // then the pad whose button has the focus. The last two origins spell out the fourth flag
  // because the cue page's behaviour depends on it.
  const PadTriggers::KeyOrigin plain, popup{true}, blocked{false, true}, field{false, false, true},
      onPad5{false, false, false, true, 5}, disabled{false, false, false, false};
  // Popup and modal component refuse before anything else, even a drag. Escape for a drag, F1 and
  // the project keys come next and work from a text field; other keys there stay with the field.
  // After that the page is asked, and only what it leaves reaches the pad grid. Up subtracts a row
  // of four, so 5 goes to 1, and on a cue page 'q' cues slot 4.
  const Case cases[] = {
      {"the error popup keeps its keys", 's', ctrl, popup, PadKeys::play, true, true, false, {}},
      {"a modal component blocks", escape, 0, blocked, PadKeys::play, true, true, false, {}},
      {"Escape cancels a drag", escape, 0, plain, PadKeys::play, true, true, true, {"cancel drag"}},
      {"Escape without a drag is the page's", escape, 0, plain, PadKeys::play, false, false, false, {"page escape"}},
      {"F1 opens the help", f1, 0, field, PadKeys::none, false, true, true, {"help"}},
      {"Shift+F1 is no help", f1, shift, plain, PadKeys::play, false, false, false, {"page shift + F1"}},
      {"Ctrl+S saves from a text field", 's', ctrl, field, PadKeys::none, false, true, true, {"command 2"}},
      {"Ctrl+Shift+S asks where", 'S', ctrl | shift, plain, PadKeys::play, false, true, true, {"command 3"}},
      {"Ctrl+O opens", 'o', ctrl, field, PadKeys::cue, false, true, true, {"command 1"}},
      {"Ctrl+Shift+O opens too", 'O', ctrl | shift, plain, PadKeys::play, false, true, true, {"command 1"}},
      {"Ctrl+N starts anew", 'n', ctrl, plain, PadKeys::play, false, true, true, {"command 0"}},
      {"Ctrl+Shift+N is left to the field", 'n', ctrl | shift, field, PadKeys::play, false, true, false, {}},
      {"Ctrl+Alt+S is no project key",
       's',
       ctrl | alt,
       plain,
       PadKeys::play,
       false,
       false,
       false,
       {"page ctrl + alt + S"}},
      {"a pad key in a text field is the field's", 'q', 0, field, PadKeys::play, false, true, false, {}},
      {"the page takes a key first", 'q', 0, plain, PadKeys::play, false, true, true, {"page Q"}},
      {"a page without pad keys", 'q', 0, plain, PadKeys::none, false, false, false, {"page Q"}},
      {"Ctrl+Z in a text field is the field's", 'z', ctrl, field, PadKeys::play, false, false, false, {}},
      {"another Ctrl key", 'x', ctrl, plain, PadKeys::play, false, false, false, {"page ctrl + X"}},
      {"Alt with a pad key", 'q', alt, plain, PadKeys::play, false, false, false, {"page alt + Q"}},
      {"an unbound key", 'j', 0, plain, PadKeys::play, false, false, false, {"page J"}},
      {"Up from pad 5 moves to pad 1", up, 0, onPad5, PadKeys::play, false, false, true, {"page cursor up", "focus 1"}},
      {"Shift+Up from a pad moves nothing",
       up,
       shift,
       onPad5,
       PadKeys::play,
       false,
       false,
       false,
       {"page shift + cursor up"}},
      {"Up from no pad", up, 0, plain, PadKeys::play, false, false, false, {"page cursor up"}},
      {"a cue page's Escape is its own", escape, 0, plain, PadKeys::cue, false, false, false, {"page escape"}},
      {"a cue page's pad key cues", 'q', 0, plain, PadKeys::cue, false, false, true, {"page Q", "cue 4"}},
      {"a cue page's Shift+Up from a pad moves nothing",
       up,
       shift,
       onPad5,
       PadKeys::cue,
       false,
       false,
       false,
       {"page shift + cursor up"}},
      {"a disabled cue page leaves Up to the grid",
       up,
       0,
       {false, false, false, false, 5},
       PadKeys::cue,
       false,
       false,
       true,
       {"page cursor up", "focus 1"}},
      {"a disabled cue page swallows no space", ' ', 0, disabled, PadKeys::cue, false, false, false, {"page spacebar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window.log.clear();
    window.page.keys = c.keys;
    window.page.takesKeys = c.pageTakes;
    window.dragging = c.dragging;
    // No row plays a pad: the one plain 'q' on a playing page is taken by the page, so the next
    // token must not move.
    const auto next = triggers->nextToken();
    EXPECT_EQ(triggers->keyPressed(juce::KeyPress(c.code, juce::ModifierKeys(c.modifiers), 0), c.origin), c.handled);
    // The condition is never true, so the loop runs to its limit and gives a posted command time
    // to reach the log.
    pumpUntil([] { return false; }, 20); // a command may run through the message loop
    EXPECT_EQ(window.log, c.log);
    EXPECT_EQ(triggers->nextToken(), next) << "no pad played";
    // The rows bypass press, so the held list is empty and this call counts as the release.
    // Without it a key swallowed in one row would affect the next.
    triggers->keyStateChanged(true, false); // a cue page's key is up again
  }
  EXPECT_TRUE(triggers->swallowed().empty()) << "the disabled page swallowed no space";
}

// The page takes the space bar, as the sampler view does to start and stop
// its playback: its auto-repeat never reaches the page, which would stop
// what the press started.
TEST_F(PadTriggersTest, ACuePageHandsOverTheSpaceBarOncePerPress) {
  window.page.keys = PadKeys::cue;
  // The first press returns the page's own answer, but the repeats return true in both rounds,
  // even when the page left the key alone.
  for (const bool takes : {true, false}) {
    SCOPED_TRACE(takes ? "the page takes it" : "the page leaves it");
    window.log.clear();
    window.page.takesKeys = takes;
    EXPECT_EQ(press(' '), takes) << "the first press is the page's own";
    EXPECT_TRUE(press(' ')) << "auto-repeat is swallowed";
    EXPECT_TRUE(press(' '));
    EXPECT_THAT(triggers->swallowed(), ElementsAre(' '));
    // The release clears the swallowed key, so the next press reaches the page again.
    lift(' ');
    EXPECT_TRUE(triggers->swallowed().empty());
    EXPECT_EQ(press(' '), takes);
    lift(' ');
    // Four presses were sent but the page saw two: the first and the one after the release.
    EXPECT_THAT(window.log, ElementsAre("page spacebar", "page spacebar"));
  }
}

// With a typed entry on pad 22 applied by a click on pad 23, the edit lands
// on pad 22: pad 23 sounds at once and becomes current only once the edit
// is in; meanwhile the pads wait, presses and banks leave the current pad
// alone, and the focus the entry kept goes to pad 23's button.
TEST_F(PadTriggersTest, AClickThatAppliesTheEntryMakesItsPadCurrentOnceTheEditIsIn) {
  startOutput();
  // Indices from zero, so these are the pads called 22 and 23 above, in slots 5 and 6 of the
  // second bank.
  load({{21, {}}, {22, {}}});
  juce::Component entry, elsewhere;
  // focusAtActivation is where the focus sits when the edit goes live, which may differ from where
  // it was at the click.
  struct Case {
    const char* name;
    int clicked;
    juce::Component* focusAtActivation;
    Log afterActivation;
  };
  // The button gets the focus only if the entry still has it and the click was on a pad other than
  // the one under edit. Pad 22 is slot 22 - 16 = 6, hence "focus 6".
  const Case cases[] = {
      {"the entry keeps the focus", 22, &entry, {"focus 6"}},
      {"the focus moved on meanwhile", 22, &elsewhere, {}},
      {"the pad under edit clicked", 21, &entry, {}},
  };
  // Passes activation on to the triggers; without this call the waiting click would never make its
  // pad current.
  SessionListener activations(*session, [this] { triggers->preparationActivated(); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session->setCurrentPad(21);
    window.focused = &entry;
    // Keeps the edit's preparation pending, so the state between click and activation can be
    // examined.
    holdPreparations = true;
    // Applies a real edit to pad 21, the way a typed entry would, lowering the stored gain by 300.
    window.page.onCommit = [this] {
      auto edit = session->state()->kit.pad(21).layers().front().edit();
      edit.gain -= 300;
      session->sampleEdits().apply(edit, false);
    };
    window.page.follows.pressed = true;
    window.log.clear();
    // Read anew in each round because the edits add up: every row lowers the gain of pad 21 by
    // another 300.
    const auto gain = session->state()->kit.pad(21).layers().front().edit().gain;
    // False because the click is not complete yet: the pad has flashed but is not current.
    EXPECT_FALSE(triggers->padClicked(c.clicked, false));
    ASSERT_TRUE(session->preparations().inFlight());
    EXPECT_FALSE(session->preparations().nonBlocking()) << "the pads wait for the edit";
    EXPECT_EQ(session->selectedPad(), 21);
    // The entry is committed before the pad sounds, and "current" is missing because the change of
    // pad is still waiting.
    EXPECT_THAT(window.log, ElementsAre("commit", "flash " + std::to_string(c.clicked % 16)));
    // The page follows presses here, so pad 30 would normally become current. It must not, or the
    // waiting click would no longer start from the pad under edit.
    triggers->press(30, {});
    EXPECT_EQ(session->selectedPad(), 21) << "a press followed while the click waits";

    window.log.clear();
    window.focused = c.focusAtActivation;
    // Lets the preparation finish; settle then runs the activation that completes the click.
    holdPreparations = false;
    ASSERT_TRUE(settle());
    EXPECT_EQ(session->selectedPad(), c.clicked);
    // The edit must land on the pad that was current when it was typed, even though another pad is
    // current by now.
    EXPECT_EQ(session->state()->kit.pad(21).layers().front().edit().gain, gain - 300);
    EXPECT_EQ(session->state()->kit.pad(22).layers().front().edit().gain, 0);
    // The pad already sounded at the click, so no trigger may be left to play it again after the
    // activation.
    EXPECT_FALSE(session->preparations().deferredPadTrigger().has_value());
    EXPECT_EQ(window.log, c.afterActivation);
  }
}

// A typed entry that cannot be applied now keeps the click: nothing plays,
// the pad under edit stays current and the entry stays for the user.
TEST_F(PadTriggersTest, AClickLeavesAnEntryThatCannotBeAppliedNowAlone) {
  startOutput();
  load({{21, {}}, {22, {}}});
  TypedEntryEditor editor;
  window.page.editor = &editor;
  window.page.follows.pressed = true;
  const auto applied = session->state()->kit.pad(21).layers().front().edit();
  // Each row blocks the entry for one reason only, with the other conditions met.
  struct Case {
    const char* name;
    bool parses;
    int padUnderEdit;
    bool preparing;
  };
  const Case cases[] = {
      {"the entry does not parse", false, 21, false},
      {"the pad under edit holds no sound", true, 5, false},
      {"an edit commit is in flight", true, 21, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session->setCurrentPad(c.padUnderEdit);
    editor.settings = c.parses ? std::optional(applied) : std::nullopt;
    // In the last row the hold keeps the first edit in flight while the click arrives.
    holdPreparations = c.preparing;
    if (c.preparing) {
      // An edit still being committed, which leaves the pads playable.
      auto edit = applied;
      edit.gain -= 300;
      session->sampleEdits().apply(edit, false);
      // Proves the precondition: a commit is in flight, yet the pads are playable, so the refusal
      // comes from the entry and not from blocked pads.
      ASSERT_TRUE(session->preparations().inFlight() && session->preparations().nonBlocking());
    }
    window.log.clear();
    const auto next = triggers->nextToken();
    EXPECT_FALSE(triggers->padClicked(22, false));
    // Empty even of "commit": the entry is judged before the page is asked to apply it, so the
    // typed text survives.
    EXPECT_EQ(window.log, Log{});
    EXPECT_EQ(session->selectedPad(), c.padUnderEdit);
    EXPECT_EQ(triggers->nextToken(), next);
    // Each row has to finish its preparation, or the next one would start with an edit in flight
    // and test the wrong reason.
    holdPreparations = false;
    ASSERT_TRUE(settle());
  }
  // The editor is local to this test while the page lives on until the fixture is destroyed, so
  // the pointer must not remain.
  window.page.editor = nullptr;
}

TEST_F(PadTriggersTest, UndoAndRedoKeysWalkTheHistory) {
  startOutput();
  load({{3, {}}});
  // Loading a pad is itself an undoable step, which gives the keys something to walk.
  ASSERT_FALSE(session->undoHistory().entries().undo.empty());
  // Kept to compare by pointer: after the undo the session holds another state object.
  const auto loaded = session->state();
  const auto ctrl = juce::ModifierKeys(juce::ModifierKeys::ctrlModifier);
  EXPECT_TRUE(triggers->keyPressed(juce::KeyPress('z', ctrl, 0), {}));
  ASSERT_TRUE(settle());
  EXPECT_NE(session->state(), loaded);
  EXPECT_FALSE(session->undoHistory().entries().redo.empty());
  EXPECT_TRUE(triggers->keyPressed(
      juce::KeyPress('Z', juce::ModifierKeys(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier), 0),
      {}));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(session->state()->padLoaded(3));
  EXPECT_TRUE(session->undoHistory().entries().redo.empty());
}

TEST_F(PadTriggersTest, AHeldKeyPlaysItsPadOnceUntilItIsUp) {
  EXPECT_TRUE(press('q')); // slot 4 of the Current layout, typed lower case
  // Tokens start at 1, and 0 means no hold.
  EXPECT_EQ(triggers->keyToken(4), 1u);
  EXPECT_EQ(triggers->heldKey(4), 'Q');
  EXPECT_EQ(session->selectedPad(), 4) << "a played pad becomes current";
  // Sent without press because the key is already in the held list.
  EXPECT_TRUE(triggers->keyPressed(juce::KeyPress('q'), {})) << "auto-repeat is handled";
  EXPECT_TRUE(triggers->keyPressed(juce::KeyPress('Q'), {})) << "and so is the upper case";
  EXPECT_EQ(triggers->nextToken(), 2u) << "and plays nothing";

  lift('q');
  EXPECT_EQ(triggers->keyToken(4), 0u);
  EXPECT_EQ(triggers->heldKey(4), 0);
  EXPECT_TRUE(press('q'));
  EXPECT_EQ(triggers->keyToken(4), 2u);

  // A bank shown further on plays its own slot 4.
  session->setCurrentPad(37);
  // The key went down while pad 4 was current and comes up after the bank changed, which must not
  // matter to the release.
  lift('q');
  EXPECT_TRUE(press('q'));
  EXPECT_EQ(triggers->keyToken(4), 3u);
  // Pad 37 lies in the third bank, which starts at 32, so slot 4 is pad 32 + 4 = 36.
  EXPECT_EQ(session->selectedPad(), 36);
  // The page is asked about repeats as well, hence two bare "page Q" entries. The second real
  // press has no "current" because pad 4 already was, and the last has it again because the
  // current pad moves from 37 to 36.
  EXPECT_THAT(window.log, ElementsAre("page Q", "current", "flash 4", "page Q", "page Q", "page Q", "flash 4", "page Q",
                                      "current", "flash 4"));
}

// What ends a key's hold, and whether the key sounds again while down.
TEST_F(PadTriggersTest, HoldsEndWithTheWindowAndTheBindings) {
  // keyStaysHeld tells whether the triggers go on remembering the key for its slot after its sound
  // has ended.
  struct Case {
    const char* name;
    std::function<void(PadTriggers&)> end;
    bool keyStaysHeld;
  };
  const Case cases[] = {
      {"the window loses the keys", [](PadTriggers& t) { t.keyStateChanged(false, false); }, true},
      {"the window is left", [](PadTriggers& t) { t.windowLeft(); }, true},
      {"every hold ends", [](PadTriggers& t) { t.releaseHeld(); }, true},
      {"the bindings change", [](PadTriggers& t) { t.bindingsChanged(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    down.clear();
    // With no key held this clears whatever an earlier row left, so each row starts from a fresh
    // press.
    triggers->keyStateChanged(true, false);
    ASSERT_TRUE(press('q'));
    ASSERT_NE(triggers->keyToken(4), 0u);
    // A mouse hold on another slot is added because every one of these events has to end both
    // kinds.
    triggers->pressButton(2);
    ASSERT_NE(triggers->buttonToken(2), 0u);
    c.end(*triggers);
    EXPECT_EQ(triggers->keyToken(4), 0u);
    EXPECT_EQ(triggers->buttonToken(2), 0u);
    // Either way the key is remembered until it comes up, or auto-repeat would sound the pad
    // again. After a binding change slot 4 may not be its pad any more, so the key moves to the
    // swallowed list instead.
    EXPECT_EQ(triggers->heldKey(4), c.keyStaysHeld ? 'Q' : 0);
    EXPECT_EQ(triggers->swallowed(), c.keyStaysHeld ? std::vector<int>{} : std::vector<int>{'Q'});
    const auto next = triggers->nextToken();
    EXPECT_TRUE(triggers->keyPressed(juce::KeyPress('q'), {})) << "still down: silent";
    EXPECT_EQ(triggers->nextToken(), next);
    lift('q');
    EXPECT_EQ(triggers->heldKey(4), 0);
    EXPECT_TRUE(triggers->swallowed().empty());
    EXPECT_TRUE(press('q')) << "pressed anew";
    EXPECT_EQ(triggers->nextToken(), next + 1);
    lift('q');
  }
}

TEST_F(PadTriggersTest, ABindingChangeMovesAKeyToItsNewPadOnlyAfterItsRelease) {
  ASSERT_TRUE(press('q'));
  ui::PadKeyBindings wide = ui::defaultPadKeyBindings();
  wide.preset = ui::PadKeyLayout::Wide;
  ASSERT_TRUE(ui::setPadKeyBindings(wide).isEmpty());
  // Setting the bindings does not reach the triggers by itself in this fixture, so the test makes
  // the call.
  triggers->bindingsChanged(); // the window forwards the bindings' call
  // The key must come up first: until then it is swallowed and would play neither its old pad nor
  // its new one.
  lift('q');
  EXPECT_TRUE(press('q'));
  EXPECT_NE(triggers->keyToken(8), 0u) << "Q is pad 9 now";
  EXPECT_EQ(triggers->keyToken(4), 0u);
}

TEST_F(PadTriggersTest, TheMouseHoldsAButtonUntilItsButtonIsUp) {
  session->setCurrentPad(18);
  // Slot 3 of the bank that holds pad 18 is pad 19, yet the selection stays where it was.
  const auto token = triggers->pressButton(3);
  EXPECT_EQ(token, 1u);
  EXPECT_EQ(session->selectedPad(), 18) << "a button press makes no pad current";
  EXPECT_EQ(triggers->pressButton(3), 2u) << "a second press replaces the first";
  // The second argument reports the mouse button as down, so the hold survives a change in the
  // keys.
  triggers->keyStateChanged(true, true);
  EXPECT_EQ(triggers->buttonToken(3), 2u) << "the mouse is still down";
  // Ends the hold without releaseButton, which covers a release that the button itself never hears
  // of.
  triggers->keyStateChanged(true, false);
  EXPECT_EQ(triggers->buttonToken(3), 0u);
  triggers->pressButton(3);
  triggers->releaseButton(3);
  EXPECT_EQ(triggers->buttonToken(3), 0u);
  // One flash for each of the three presses; releases log nothing.
  EXPECT_THAT(window.log, ElementsAre("flash 3", "flash 3", "flash 3"));
}

TEST_F(PadTriggersTest, TheTokensWrapAtTheTopAfterEveryHoldEnds) {
  triggers->pressButton(2);
  // Each hold takes a token of its own: the button 1, this cue pad 2 and the comparison 3.
  triggers->holdCuePad(21, true);
  const auto comparison = triggers->holdComparison();
  EXPECT_EQ(comparison, 3u);
  triggers->setNextToken(0xFFFFFFFEu);
  EXPECT_EQ(triggers->issueToken(), 0xFFFFFFFEu);
  EXPECT_EQ(triggers->buttonToken(2), 1u) << "the last token before the top releases nothing";
  // After 0xFFFFFFFE the count starts again at 1, passing over 0 because that means no hold. The
  // button still held token 1, so without ending the holds first two of them would share a number.
  EXPECT_EQ(triggers->issueToken(), 1u);
  EXPECT_EQ(triggers->buttonToken(2), 0u) << "the wrap released the mouse hold";
  // Cue holds are looked up by slot, and pad 21 is slot 21 - 16 = 5.
  EXPECT_EQ(triggers->cuePadKeyToken(5), 0u) << "and the cue pad's";
  EXPECT_EQ(triggers->nextToken(), 2u);
  triggers->setNextToken(0);
  // Zero cannot be issued as a token, since it could not be told from no hold.
  EXPECT_THROW(triggers->issueToken(), std::invalid_argument);
}

TEST_F(PadTriggersTest, ACuePadHeldFromAKeyEndsWithTheKey) {
  window.page.keys = PadKeys::cue;
  ASSERT_TRUE(press('q'));
  EXPECT_THAT(window.log, ElementsAre("page Q", "cue 4"));
  // The flag says the cue came from a key. It gets a token of its own kind, so keyToken for the
  // same slot stays 0.
  triggers->holdCuePad(4, true); // the page's cue for pad 5
  ASSERT_EQ(triggers->cuePadKeyToken(4), 1u);
  EXPECT_EQ(triggers->keyToken(4), 0u);
  // Both sources can hold one cue pad at once, and neither may end the other's hold.
  triggers->holdCuePad(4, false); // the mouse on the same cue pad
  triggers->releaseCuePad(4);
  EXPECT_EQ(triggers->cuePadKeyToken(4), 1u) << "the mouse's release is not the key's";
  lift('q');
  EXPECT_EQ(triggers->cuePadKeyToken(4), 0u);
}

TEST_F(PadTriggersTest, APadClickAppliesThePagesEntryThenPlaysUnlessSomethingHoldsThePads) {
  // set changes the window after the loop has reset it, so no row inherits an open menu from the
  // one before.
  struct Case {
    const char* name;
    std::function<void(RecordingTriggersHost&)> set;
    bool alreadyPlayed, handled;
    Log log;
  };
  const Case cases[] = {
      {"plays at once", [](RecordingTriggersHost&) {}, false, true, {"commit", "current", "flash 6"}},
      {"already played", [](RecordingTriggersHost&) {}, true, true, {"commit", "current"}},
      {"a pad menu is open", [](RecordingTriggersHost& h) { h.choiceOpen = true; }, false, false, {}},
      {"the selected-pads menu is open", [](RecordingTriggersHost& h) { h.selectedOpen = true; }, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window.log.clear();
    window.choiceOpen = window.selectedOpen = false;
    // A click makes its pad current even when the page does not follow presses.
    window.page.follows.pressed = false;
    session->setCurrentPad(0);
    c.set(window);
    // A pad that already played is still made current and the entry still committed, but there is
    // no second trigger and no flash.
    EXPECT_EQ(triggers->padClicked(6, c.alreadyPlayed), c.handled);
    EXPECT_EQ(window.log, c.log);
    EXPECT_EQ(session->selectedPad(), c.handled ? 6 : 0);
  }
  // Valid pads run from 0 to 127, and both neighbours of that range are refused.
  EXPECT_FALSE(triggers->padClicked(128, false));
  EXPECT_FALSE(triggers->padClicked(-1, false));
}

TEST_F(PadTriggersTest, APressFollowsThePadWhereThePageAsks) {
  struct Case {
    const char* name;
    bool pressed, withPadFocus, padFocus;
    int pad;
    int current;
    Log log;
  };
  // Buttons show the bank of the current pad. Followed, pad 20 becomes current and flashes slot 20
  // - 16 = 4; not followed, the first bank stays in view and there is no button to flash. Pad 3 is
  // in view either way, so it flashes even when the page never follows.
  const Case cases[] = {
      {"the page follows presses", true, false, false, 20, 20, {"current", "flash 4"}},
      {"only with Pad Focus, which is off: another bank flashes no button", false, true, false, 20, 0, {}},
      {"with Pad Focus on", false, true, true, 3, 3, {"current", "flash 3"}},
      {"never", false, false, true, 3, 0, {"flash 3"}},
      {"no such pad", true, false, false, 128, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window.log.clear();
    session->setCurrentPad(0);
    window.page.follows.pressed = c.pressed;
    window.page.follows.withPadFocus = c.withPadFocus;
    window.padFocus = c.padFocus;
    triggers->press(c.pad, TriggerOwner{});
    EXPECT_EQ(session->selectedPad(), c.current);
    EXPECT_EQ(window.log, c.log);
  }
}

// The keys reach the engine: a hold pad sounds while its key is down.
TEST_F(PadTriggersTest, AHoldPadSoundsWhileItsKeyIsDown) {
  startOutput();
  auto state = stateWithSounds(*session->state(), {{4, {}}});
  // Set before the state is adopted, so the engine has the hold behaviour before the first press.
  state->kit.setPadPlayback(4, domain::makePadPlaybackSettings(16, 0, 1, 100, 0, 0, 0, 100));
  adopt(state);
  auto& engine = session->engineAudio();
  std::vector<float> left(256), right(256);
  float* out[] = {left.data(), right.data()};
  // Renders the given number of blocks and returns the highest sample of the left channel. The
  // peak starts at zero, so silence gives exactly 0.
  const auto render = [&](int blocks) {
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b) {
      engine.renderBlock(out, 2, 256, {});
      peak = std::max(peak, *std::max_element(left.begin(), left.end()));
    }
    return peak;
  };
  ASSERT_TRUE(press('q'));
  // The press only queues the trigger; rendering a block is what makes the engine start the pad.
  EXPECT_GT(render(1), 0.0f);
  EXPECT_EQ(engine.lastTriggeredPad().pad, 4u);
  EXPECT_GT(render(20), 0.0f) << "held";
  EXPECT_NE(engine.padStatus(4).active, 0);
  lift('q');
  // 40 blocks of 256 are 10240 frames, which is longer than 100 ms at any sample rate below 102400
  // Hz. The result is ignored because it still contains the fading sound, and the block after it
  // must be silent.
  render(40); // past the 100 ms gate release
  EXPECT_EQ(render(1), 0.0f) << "the key let go";
  EXPECT_EQ(engine.padStatus(4).active, 0);
}

} // namespace
} // namespace sorvane::test
