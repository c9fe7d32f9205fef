/*
 * Checks what a pad's context menus list, which menu a context click opens and what a chosen
 * answer does. The tests build the menu over the base fixture's session and host, take a capture
 * of a pad, sometimes change the kit or the output, then hand the capture and the chosen item
 * back. An answer is acted on only while its capture still matches the session, so several tests
 * make one stale on purpose. Results are read from the session once settle() succeeds, or from
 * what the host recorded.
 */
#include "workspace/view/PadMenu.h"
#include "tests/workspace/view/menus/MenuSessionTest.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

using prototype::MenuEntries;
using prototype::MenuEntry;
using prototype::PadMenu;
using Menu = PadMenu::Opening::Menu;

// The three bytes are the UTF-8 form of U+2014. The CharPointer_UTF8 wrapper is needed because
// JUCE reads a plain char literal as ASCII.
const juce::String emDash = juce::String(juce::CharPointer_UTF8("\xe2\x80\x94"));

// Looks at the top level only and skips separators, so a comparison neither sees submenu contents
// nor breaks when a separator moves.
std::vector<juce::String> topTexts(const MenuEntries& entries) {
  std::vector<juce::String> texts;
  for (const auto& entry : entries)
    if (entry.kind != MenuEntry::Kind::separator)
      texts.push_back(entry.text);
  return texts;
}

class PadMenuTest : public MenuSessionTest {
protected:
  // Held by pointer because the session it is built on exists only once the base SetUp has run.
  std::unique_ptr<PadMenu> menu;
  void SetUp() override {
    MenuSessionTest::SetUp();
    menu = std::make_unique<PadMenu>(*session, host);
  }
  void TearDown() override {
    // Released before the base tear-down, in reverse order of construction, so the menu is gone
    // before the session and host it uses.
    menu.reset();
    MenuSessionTest::TearDown();
  }
};

TEST_F(PadMenuTest, AnEmptyPadOffersItsIdentityAndLoadingOnceTheOutputRuns) {
  // No output has been started yet, so loading is listed but disabled, while colour and icon can
  // be set on a pad without a sound.
  auto entries = menu->entries(5);
  ASSERT_EQ(topTexts(entries), (std::vector<juce::String>{"Color", "Icon", "Load sound..."}));
  EXPECT_EQ(entries[0].kind, MenuEntry::Kind::colourChoices);
  EXPECT_EQ(entries[1].id, PadMenu::iconId);
  EXPECT_FALSE(entries[1].expanded);
  EXPECT_FALSE(prototype::findMenuEntry(entries, PadMenu::loadSoundId)->enabled) << "no audio output runs";
  startOutput();
  // The entries are listed anew because enabled is fixed when a list is made; the earlier list
  // would still say false.
  EXPECT_TRUE(prototype::findMenuEntry(menu->entries(5), PadMenu::loadSoundId)->enabled);
}

TEST_F(PadMenuTest, ALoadedPadOffersItsActionsAndListsEveryPadToCopyOrSwapWith) {
  startOutput();
  // Pads 0 and 2 lie in the first bank of sixteen and pad 17 in slot 1 of the second, which the
  // bank masks further down rely on.
  load({{0, {48000, 4800, {}}}, {2, {48000, 4800, {}}}, {17, {48000, 4800, {}}}});
  auto state = std::make_shared<workspace_state::State>(*session->state());
  // Longer than the menu shows: the entries below expect these 50 characters cut to 40.
  state->samples[2]->displayName = juce::String::repeatedString("x", 50);
  adopt(state);
  const auto entries = menu->entries(0);
  EXPECT_THAT(topTexts(entries),
              testing::ElementsAre("Rename sample", "Color", "Icon", "Replace sound...", "Bounce...", "Copy to Pad",
                                   "Swap with pad", "Clear pad (Undo available)", "Export edited WAV..."));
  EXPECT_EQ(entries[0].kind, MenuEntry::Kind::nameEntry);
  // Pads are indexed from zero but numbered from one for the user, so pad 0 reads as 1.
  EXPECT_EQ(entries[0].padNumber, 1);
  EXPECT_EQ(entries[0].note, "pad0");
  // An id is a base plus the zero-based target pad, while its text counts from one: 30002 is "Pad
  // 3" and 30127 is "Pad 128". The 30000 range also tells whether the target is free or would be
  // replaced; the 40000 range gives just the name.
  struct Case {
    int id;
    juce::String text;
    bool enabled, replaces;
  };
  // The pad's own entry says Replace but is disabled and has replaces unset, so that flag is true
  // just for a loaded pad other than the source.
  const std::vector<Case> cases{
      {30000, "Pad 1: pad0  " + emDash + " Replace (Undo available)", false, true}, // its own pad
      {30001, "Pad 2: empty  " + emDash + " Free", true, false},
      {30002, "Pad 3: " + juce::String::repeatedString("x", 40) + "  " + emDash + " Replace (Undo available)", true,
       true},
      {40001, "Pad 2: empty", true, false},
      {40002, "Pad 3: " + juce::String::repeatedString("x", 40), true, false},
      {30127, "Pad 128: empty  " + emDash + " Free", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto* item = prototype::findMenuEntry(entries, c.id);
    // Stops the test here, because the lines below dereference the entry.
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text, c.text);
    EXPECT_EQ(item->enabled, c.enabled);
    EXPECT_EQ(item->replaces, c.replaces);
    EXPECT_TRUE(item->look.has_value());
  }
  const auto& banks = prototype::findMenuEntry(entries, "Copy to Pad")->entries;
  ASSERT_EQ(banks.size(), 8u);
  // One bit per slot, lowest first: pads 0 and 2 give 0b101, and pad 17 is slot 17 - 16 = 1 of its
  // bank, giving 0b10.
  EXPECT_EQ(banks[0].occupied, std::optional<std::uint16_t>(0b101));
  EXPECT_EQ(banks[1].occupied, std::optional<std::uint16_t>(0b10));
  EXPECT_EQ(banks[1].entries.size(), 16u);

  session->engineAudio().audioDeviceStopped();
  // The unary plus yields a plain int, so the braced list has one element type. With the output
  // stopped, each of these four actions must be disabled.
  for (const int id : {+PadMenu::replaceSoundId, +PadMenu::bounceId, +PadMenu::clearPadId, PadMenu::copyToPadId + 1})
    EXPECT_FALSE(prototype::findMenuEntry(menu->entries(0), id)->enabled) << id;
}

TEST_F(PadMenuTest, AContextClickOpensTheMenuThePadAndSelectionCallFor) {
  startOutput();
  load({{0, {}}, {3, {}}});
  // What the Edit view will hand over; the 7 is a marker to recognise in the opening.
  host.settings = domain::SampleEditSettings{};
  host.settings->trimStart = 7;
  EXPECT_EQ(menu->contextOpening(20).menu, Menu::none) << "a pad of another bank";
  // The click on pad 20 is turned down before the Edit view is asked to suspend, so nothing has to
  // be resumed.
  EXPECT_EQ(host.suspends, 0);

  // An unapplied typed entry belongs to the current pad, so opening another pad's menu is refused
  // and the selection stays on pad 0.
  host.pendingEntry = true;
  EXPECT_EQ(menu->contextOpening(3).menu, Menu::none);
  EXPECT_EQ(host.error, "Apply or cancel the sample edit before opening another pad's actions.");
  EXPECT_EQ(session->selectedPad(), 0);
  host.pendingEntry = false;

  auto opening = menu->contextOpening(3);
  EXPECT_EQ(opening.menu, Menu::loadedPad);
  EXPECT_EQ(opening.settings.trimStart, 7u) << "the Edit view's settings as they stand";
  EXPECT_EQ(session->selectedPad(), 3);
  // Counts the one successful opening; the refused clicks before it made no pad current.
  EXPECT_EQ(host.madeCurrent, 1);
  EXPECT_EQ(menu->contextOpening(5).menu, Menu::emptyPad);

  host.settings.reset();
  EXPECT_EQ(menu->contextOpening(3).menu, Menu::none) << "the view refused to hand its settings over";
  // Having been suspended for a menu that never opened, the Edit view must be resumed.
  EXPECT_EQ(host.resumes.back(), true);

  host.choiceOpen = true;
  EXPECT_EQ(menu->contextOpening(3).menu, Menu::none);
  host.choiceOpen = false;
  std::bitset<128> two;
  // The clicked pad 0 is one of two selected pads, so the menu for the selection wins over the one
  // for a loaded pad. The settings are still empty here, which shows this menu does not need them.
  two.set(0).set(3);
  session->padSelection().assign(two, true);
  EXPECT_EQ(menu->contextOpening(0).menu, Menu::selectedPads);
}

TEST_F(PadMenuTest, AnswersActOnTheCapturedPadAndAStaleOneIsRefusedWithItsReason) {
  startOutput();
  load({{0, {}}});
  domain::SampleEditSettings edit;
  // Pad 0 itself never gets this edit, so any 12 found later must have come from the capture.
  edit.trimStart = 12;

  menu->loadedPadChosen(menu->capture(0, edit), {PadMenu::renameId, "Clap"});
  ASSERT_TRUE(settle());
  EXPECT_EQ(session->state()->kit.pad(0).name(), "Clap");

  // Loading pad 1 is enough to make this capture stale, although pad 0 keeps its sound. Each kind
  // of answer then reports its own message.
  const auto stale = menu->capture(0, edit);
  load({{1, {}}});
  menu->loadedPadChosen(stale, {PadMenu::colourId + 2, {}});
  EXPECT_EQ(host.error, "The kit or selected pad changed while choosing its appearance. Please choose again.");
  menu->loadedPadChosen(stale, {PadMenu::renameId, "Snare"});
  EXPECT_EQ(host.error, "The kit or selected pad changed while renaming. Please try again.");
  menu->loadedPadChosen(stale, {PadMenu::clearPadId, {}});
  EXPECT_EQ(host.error, "The kit or audio output changed while choosing a pad action. Please choose again.");
  menu->loadedPadChosen(stale, {PadMenu::replaceSoundId, {}});
  EXPECT_TRUE(host.chosen.empty());
  EXPECT_TRUE(session->state()->padLoaded(0));

  // The id offset is the palette index: colourId + 4 stores colour 4. A fresh capture is taken, so
  // the answer goes through.
  menu->loadedPadChosen(menu->capture(0, edit), {PadMenu::colourId + 4, {}});
  ASSERT_TRUE(settle());
  EXPECT_EQ(session->state()->kit.pad(0).appearance().colour, 4);
  EXPECT_EQ(lastLabel(), "change appearance on pad 1");

  for (const int item : {+PadMenu::replaceSoundId, +PadMenu::bounceId, +PadMenu::exportEditedWavId})
    menu->loadedPadChosen(menu->capture(0, edit), {item, {}});
  EXPECT_THAT(host.chosen, testing::ElementsAre("replace 12", "bounce 12", "export 0 12"));

  // Offset 2 is the pad at index 2, which the undo label calls pad 3.
  menu->loadedPadChosen(menu->capture(0, edit), {PadMenu::copyToPadId + 2, {}});
  ASSERT_TRUE(settle());
  EXPECT_EQ(lastLabel(), "copy pad 1 to pad 3");
  EXPECT_EQ(session->state()->kit.pad(2).layers().front().edit().trimStart, 12u) << "the captured edit";

  host.resumes.clear();
  // Id 0 stands for a menu closed without a choice.
  menu->loadedPadChosen(menu->capture(0, edit), {0, {}});
  EXPECT_THAT(host.resumes, testing::ElementsAre(true)) << "a dismissed menu gives the Edit view its focus back";
  menu->loadedPadChosen(menu->capture(0, edit), {PadMenu::clearPadId, {}});
  ASSERT_TRUE(settle());
  EXPECT_FALSE(session->state()->padLoaded(0));
}

// Stop all silences the pads but leaves the output as it was, so an answer
// chosen after it still acts; a restarted device is another output.
TEST_F(PadMenuTest, AnAnswerAfterStopAllActsAndOneAfterTheOutputRestartedIsRefused) {
  startOutput();
  load({{0, {}}});
  domain::SampleEditSettings edit;
  edit.trimStart = 12;
  for (const int item : {+PadMenu::replaceSoundId, +PadMenu::bounceId, +PadMenu::exportEditedWavId}) {
    SCOPED_TRACE(item);
    // Taken before the stop, so the answer below is given across it.
    const auto open = menu->capture(0, edit);
    session->stopAllSounds({});
    menu->loadedPadChosen(open, {item, {}});
    EXPECT_EQ(host.error, "");
  }
  EXPECT_THAT(host.chosen, testing::ElementsAre("replace 12", "bounce 12", "export 0 12"));
  auto open = menu->capture(0, edit);
  session->stopAllSounds({});
  menu->loadedPadChosen(open, {PadMenu::copyToPadId + 2, {}});
  ASSERT_TRUE(settle());
  EXPECT_EQ(lastLabel(), "copy pad 1 to pad 3");
  EXPECT_EQ(host.error, "");

  // Emptied so that the check below sees only what is chosen after the restart.
  host.chosen.clear();
  open = menu->capture(0, edit);
  // Stopping and starting leaves an output running again, yet the capture belongs to the earlier
  // one and must not be honoured.
  session->engineAudio().audioDeviceStopped();
  startOutput();
  menu->loadedPadChosen(open, {PadMenu::replaceSoundId, {}});
  EXPECT_TRUE(host.chosen.empty());
  menu->loadedPadChosen(open, {PadMenu::clearPadId, {}});
  EXPECT_EQ(host.error, "The kit or audio output changed while choosing a pad action. Please choose again.");
  EXPECT_TRUE(session->state()->padLoaded(0));
}

TEST_F(PadMenuTest, AnEmptyPadAndTheIdentityMenuAnswerOnlyWhileNothingChanged) {
  startOutput();
  menu->emptyPadChosen(menu->capture(0, {}), {PadMenu::loadSoundId, {}});
  EXPECT_THAT(host.chosen, testing::ElementsAre("files"));
  // An empty pad takes an appearance too; iconId + 3 stores icon 3.
  menu->emptyPadChosen(menu->capture(0, {}), {PadMenu::iconId + 3, {}});
  ASSERT_TRUE(settle());
  EXPECT_EQ(session->state()->kit.pad(0).appearance().icon, 3);

  load({{0, {}}});
  // The second argument asks for the icons unfolded, unlike the pad's own menu, where the icon
  // entry starts folded.
  const auto identity = menu->identityEntries(0, true);
  EXPECT_THAT(topTexts(identity), testing::ElementsAre("Rename sample", "Color", "Icon"));
  EXPECT_TRUE(identity[0].focus);
  EXPECT_TRUE(identity.back().expanded) << "every icon shown";

  // An open selected-pads menu alone is enough to refuse the answer; the same capture and answer
  // succeed once it is closed.
  host.selectedOpen = true;
  menu->identityChosen(menu->capture(0, {}), {PadMenu::renameId, "Tom"});
  EXPECT_EQ(host.error, "The kit or selected pad changed. Please choose its identity again.");
  host.selectedOpen = false;
  menu->identityChosen(menu->capture(0, {}), {PadMenu::renameId, "Tom"});
  ASSERT_TRUE(settle());
  EXPECT_EQ(session->state()->kit.pad(0).name(), "Tom");
}

} // namespace
} // namespace sorvane::test
