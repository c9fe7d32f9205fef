/*
 * Checks the menu for a selection of pads in two ways. The first test hands hand-built kits
 * straight to the static entries function and inspects the tree it returns. The others take a
 * request from a live menu, answer it through chosen, and read the outcome from the session or the
 * recording host. A request belongs to the kit, selection and audio output it was taken on, so the
 * order of request, change and answer is what decides between action and refusal.
 */
#include "workspace/view/SelectedPadsMenu.h"
#include "kit/PadPlaybackSettingsFactory.h"
#include "tests/workspace/view/menus/MenuSessionTest.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

using prototype::findMenuEntry;
using prototype::MenuEntries;
using prototype::MenuEntry;
using prototype::SelectedPadsMenu;
using Pads = std::bitset<128>;

// Varies mode, attack in milliseconds and choke group, and holds the other settings fixed so that
// cases differ just in what they name. Mode 1 is Hold and 0 for choke means Off.
domain::PadPlaybackSettings playback(int mode, int attack = 0, int choke = 0) {
  return domain::makePadPlaybackSettings(16, static_cast<std::uint64_t>(choke), static_cast<std::uint8_t>(mode), 5, 0,
                                         static_cast<std::uint64_t>(attack), 0, 100);
}

// The first entry of `entries` itself whose text starts with `prefix`.
const MenuEntry* entryStarting(const MenuEntries& entries, const juce::String& prefix) {
  for (const auto& entry : entries)
    if (entry.text.startsWith(prefix))
      return &entry;
  return nullptr;
}

// Entries of other kinds are dropped, so neighbours in the result are neighbouring values even if
// something else stands between them in the menu.
std::vector<juce::String> valueTexts(const MenuEntries& entries) {
  std::vector<juce::String> texts;
  for (const auto& entry : entries)
    if (entry.kind == MenuEntry::Kind::item)
      texts.push_back(entry.text);
  return texts;
}

class SelectedPadsMenuTest : public MenuSessionTest {
protected:
  void SetUp() override {
    MenuSessionTest::SetUp();
    startOutput();
    menu = std::make_unique<SelectedPadsMenu>(*session, host);
  }
  // The menu was built on the session and host, so it goes before the base class tears down.
  void TearDown() override {
    menu.reset();
    MenuSessionTest::TearDown();
  }
  // Lays the sounds over the session's current state, then the playbacks over those pads. The
  // result takes effect when the test passes it to adopt.
  std::shared_ptr<workspace_state::State> kit(const std::map<int, TestSound>& sounds,
                                              const std::map<int, domain::PadPlaybackSettings>& playbacks = {}) {
    auto state = stateWithSounds(*session->state(), sounds);
    for (const auto& [pad, settings] : playbacks)
      state->kit.setPadPlayback(static_cast<std::size_t>(pad), settings);
    return state;
  }
  // Use the result at once: it refers into the state the session has at the time of the call, and
  // a later commit may replace that state.
  const domain::PadPlaybackSettings& playbackOf(int pad) {
    return session->state()->kit.pad(static_cast<std::size_t>(pad)).playback();
  }
  std::unique_ptr<SelectedPadsMenu> menu;
};

TEST_F(SelectedPadsMenuTest, TheMenuShowsSharedValuesMixedRowsAndTheirEnableRules) {
  struct Case {
    const char* name;
    std::map<int, TestSound> sounds;
    std::map<int, domain::PadPlaybackSettings> playbacks;
    // Bit n selects pad n, so 0b11 is pads 0 and 1, and 0b11 shifted by 20 is pads 20 and 21.
    Pads selection;
    // A failed ASSERT leaves just this lambda, so the loop still goes on to the next case.
    std::function<void(const MenuEntries&)> check;
  };
  const std::vector<Case> cases{
      {"Hold and Mono",
       {{0, {}}, {1, {}}},
       {{0, playback(1)}, {1, playback(2)}},
       Pads(0b11),
       [](const MenuEntries& top) {
         const auto* group = entryStarting(top, "Pad Playback");
         ASSERT_NE(group, nullptr);
         EXPECT_EQ(group->note, "Mixed");
         const auto* mode = entryStarting(group->entries, "Mode: Mixed");
         ASSERT_NE(mode, nullptr);
         EXPECT_TRUE(mode->mixed);
         // With pad 0 in Hold and pad 1 in Mono no single value is true of both, so none may carry
         // a tick.
         for (const auto& value : mode->entries)
           EXPECT_FALSE(value.ticked) << value.text;
       }},
      {"a 37 ms attack",
       {{0, {}}},
       {{0, playback(0, 37)}},
       Pads(0b11),
       [](const MenuEntries& top) {
         const auto* attack = entryStarting(entryStarting(top, "Pad Playback")->entries, "Attack: ");
         ASSERT_NE(attack, nullptr);
         const auto values = valueTexts(attack->entries);
         const auto at = std::find(values.begin(), values.end(), "37 ms");
         // This has to hold before the neighbours are read, since nothing before or after end()
         // could be compared. The kit's own 37 ms has a row in ascending order, between 25 ms and
         // 50 ms.
         ASSERT_NE(at, values.end());
         EXPECT_EQ(*(at - 1), "25 ms");
         EXPECT_EQ(*(at + 1), "50 ms");
       }},
      {"choke 12 saved",
       {{0, {}}},
       {{0, playback(0, 0, 12)}},
       Pads(0b1),
       [](const MenuEntries& top) {
         // The saved group is listed so that the current value can be seen and ticked, but it is
         // disabled and so cannot be picked.
         const auto* saved = findMenuEntry(top, juce::String("Group 12 (saved)"));
         ASSERT_NE(saved, nullptr);
         EXPECT_FALSE(saved->enabled);
         EXPECT_TRUE(saved->ticked);
         EXPECT_NE(findMenuEntry(top, juce::String("Choke: 12")), nullptr);
       }},
      {"choke 3 used by two other pads",
       {{0, {}}, {5, {}}, {6, {}}},
       {{5, playback(0, 0, 3)}, {6, playback(0, 0, 3)}},
       Pads(0b1),
       [](const MenuEntries& top) {
         // The selected pad 0 has no choke group, hence Off. Pads 5 and 6 lie outside the
         // selection and both use group 3, which gives the count of 2, while the unused group 4
         // has no count.
         const auto* choke = findMenuEntry(top, juce::String("Choke: Off"));
         ASSERT_NE(choke, nullptr);
         EXPECT_NE(findMenuEntry(choke->entries, juce::String("Group 3 (2 other loaded pads)")), nullptr);
         EXPECT_NE(findMenuEntry(choke->entries, juce::String("Group 4")), nullptr);
       }},
      {"only empty pads",
       {},
       {},
       Pads(0b11) << 20,
       [](const MenuEntries& top) {
         // Entries that work on a sound are off because pads 20 and 21 have none; playback
         // settings and loading stay on, as they make sense for an empty pad. The 2 in the Clear
         // text counts selected pads, not loaded ones.
         for (const char* text :
              {"Sample edits", "Effects", "Export edited WAV...", "Bounce...", "Clear 2 pads (Undo available)"})
           EXPECT_FALSE(findMenuEntry(top, juce::String(text))->enabled) << text;
         EXPECT_TRUE(findMenuEntry(top, juce::String("Pad Playback"))->enabled);
         EXPECT_TRUE(findMenuEntry(top, juce::String("Load sample..."))->enabled);
       }},
      {"one pad in Hold",
       {{0, {}}},
       {{0, playback(1)}},
       Pads(0b1),
       [](const MenuEntries& top) {
         const auto* voices = entryStarting(entryStarting(top, "Pad Playback")->entries, "Voices");
         ASSERT_NE(voices, nullptr);
         EXPECT_FALSE(voices->enabled);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy and empties both the kit pad and its sample slot, which are stored apart, so
    // that a case sees no sounds but its own.
    auto base = *session->state();
    for (int pad = 0; pad < 128; ++pad) {
      base.kit.clearPad(static_cast<std::size_t>(pad));
      base.samples[static_cast<std::size_t>(pad)].reset();
    }
    auto state = stateWithSounds(base, c.sounds);
    for (const auto& [pad, settings] : c.playbacks)
      state->kit.setPadPlayback(static_cast<std::size_t>(pad), settings);
    c.check(SelectedPadsMenu::entries(*state, c.selection, true, true));
  }
}

TEST_F(SelectedPadsMenuTest, ChoicesCommitAsOneUndoStepAndAStaleMenuIsRefused) {
  adopt(kit({{0, {}}, {1, {}}}));
  session->padSelection().assign(Pads(0b11), true);
  // Taken after adopt and assign, because a request made earlier would already be stale when
  // answered.
  const auto request = menu->request();
  // Item ids are a base plus the value: modeBase + 1 is mode 1, colourBase + 3 is colour 3 and
  // attackBase + 250 is 250 ms.
  menu->chosen(request, SelectedPadsMenu::modeBase + 1); // Hold
  ASSERT_TRUE(settle());
  EXPECT_EQ(lastLabel(), "set selected pad playback modes");
  EXPECT_EQ(playbackOf(0).mode(), domain::PadPlaybackMode::hold);
  EXPECT_EQ(playbackOf(1).mode(), domain::PadPlaybackMode::hold);

  // The kit changed since `request` was taken.
  menu->chosen(request, SelectedPadsMenu::modeBase + 2);
  EXPECT_EQ(host.error, "The kit, selection or audio output changed. Choose the selected-pad action again.");
  // A colour has its own refusal text, which does not speak of the audio output.
  menu->chosen(request, SelectedPadsMenu::colourBase + 3);
  EXPECT_EQ(host.error, "The kit or selection changed. Choose the selected-pad color again.");
  EXPECT_EQ(playbackOf(0).mode(), domain::PadPlaybackMode::hold);

  // Takes a new request for each choice, since the commit before it made the older ones stale.
  menu->chosen(menu->request(), SelectedPadsMenu::colourBase + 3);
  ASSERT_TRUE(settle());
  EXPECT_EQ(session->state()->kit.pad(1).appearance().colour, 3);
  menu->chosen(menu->request(), SelectedPadsMenu::attackBase + 250);
  ASSERT_TRUE(settle());
  EXPECT_EQ(playbackOf(1).attackMilliseconds(), 250);

  // One undo takes back the attack alone; it too must settle before the state is read.
  session->undoHistory().undo();
  ASSERT_TRUE(settle());
  EXPECT_EQ(playbackOf(0).attackMilliseconds(), 0);
}

// Stop all silences the pads but leaves the output as it was, so an action
// chosen after it still acts; a restarted device is another output.
TEST_F(SelectedPadsMenuTest, AnActionAfterStopAllActsAndOneAfterTheOutputRestartedIsRefused) {
  // Reads the first layer, so it may be used on loaded pads only.
  const auto gainOf = [this](int pad) {
    return session->state()->kit.pad(static_cast<std::size_t>(pad)).layers().front().edit().gain;
  };
  // Gain is held in thousandths of a decibel, so this step turns 0 into 6000.
  const int plusSixDb = SelectedPadsMenu::gainStepFirst + 5;
  adopt(kit({{0, {}}, {1, {}}}));
  session->padSelection().assign(Pads(0b11), true);

  // The request is taken before the stop, so the answer has to survive it.
  auto request = menu->request();
  session->stopAllSounds({});
  menu->chosen(request, plusSixDb);
  ASSERT_TRUE(settle());
  EXPECT_EQ(host.error, "");
  EXPECT_EQ(gainOf(0), 6000);
  EXPECT_EQ(gainOf(1), 6000);
  request = menu->request();
  session->stopAllSounds({});
  menu->chosen(request, SelectedPadsMenu::bounceId);
  EXPECT_EQ(host.error, "");
  EXPECT_THAT(host.chosen, testing::ElementsAre("bounce 2"));

  request = menu->request();
  // The engine is told to stop before the assignment destroys the old device object, and then
  // starts on the new one. The request above still belongs to the earlier output.
  session->engineAudio().audioDeviceStopped();
  device = std::make_unique<FakeAudioDevice>(48000.0);
  session->engineAudio().audioDeviceAboutToStart(device.get());
  // Unary plus yields a plain int value, so the braced list has one element type.
  for (const int item : {plusSixDb, +SelectedPadsMenu::bounceId}) {
    SCOPED_TRACE(item);
    // Without this the second item could pass on the message left by the first.
    host.error.clear();
    menu->chosen(request, item);
    EXPECT_EQ(host.error, "The kit, selection or audio output changed. Choose the selected-pad action again.");
  }
  ASSERT_TRUE(settle());
  // A refused gain step leaves 6000 in place rather than adding to it, and the one recorded
  // chooser is the bounce from before the restart.
  EXPECT_EQ(gainOf(0), 6000);
  EXPECT_EQ(host.chosen.size(), 1u);
}

TEST_F(SelectedPadsMenuTest, LoadExportAndBounceOpenTheirChoosersForTheCapturedSelection) {
  adopt(kit({{0, {}}, {1, {}}, {2, {}}}));
  session->padSelection().assign(Pads(0b111), true);
  for (const int item : {+SelectedPadsMenu::loadId, +SelectedPadsMenu::exportId, +SelectedPadsMenu::bounceId})
    menu->chosen(menu->request(), item);
  // The export line names pad 0, says "edited" because host.settings is engaged by default, and
  // counts 3 pads.
  EXPECT_THAT(host.chosen, testing::ElementsAre("files", "export 0 edited 3", "bounce 3"));

  // A numeric entry still being typed blocks Clear, and pad 1 keeps its sound.
  host.pendingEntry = true;
  menu->chosen(menu->request(), SelectedPadsMenu::clearId);
  EXPECT_EQ(host.error, "Apply or cancel the numeric edit before changing selected pads.");
  EXPECT_TRUE(session->state()->padLoaded(1));

  // Drops what the earlier choices recorded, so the two answers below account for both entries.
  host.resumes.clear();
  menu->chosen(menu->request(), 0);
  menu->chosen(menu->request(), 999);
  EXPECT_THAT(host.resumes, testing::ElementsAre(true, true)) << "dismissed, and an unknown item";
  EXPECT_EQ(host.chosen.size(), 3u);
}

} // namespace
} // namespace sorvane::test
