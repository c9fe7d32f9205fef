/*
 * Puts questions to the header's model and compares its answers, with no menu or dialog on screen.
 * A capture records the kit, pad and audio output at the moment a menu opens, and the answer
 * methods weigh it against the session as it is when the choice arrives. To change the kit in
 * between, the tests raise holdPreparations, request a renamed kit, check the busy state, then
 * lower the flag and pump until idle. Lowering the flag must come before pumping, or the session
 * would not become idle.
 */
#include "tests/support/TempFolder.h"
#include "tests/workspace/session/SessionFixture.h"

#include "app/audio/AudioBufferMenu.h"
#include "app/ui/ProjectMenu.h"
#include "workspace/view/WorkspaceHeaderModel.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

using prototype::WorkspaceHeaderModel;
using prototype::workspace::ProjectCommand;

// The header's decisions on a real session, without a display.
class WorkspaceHeaderModelTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    // A kit operation needs the output the kit is prepared for.
    startOutput();
    // Tests define their commands after this point, so the model has to look them up when asked
    // rather than when built.
    model = std::make_unique<WorkspaceHeaderModel>(*session, commands);
  }
  // The model refers to the session, so it goes first.
  void TearDown() override {
    model.reset();
    SessionTest::TearDown();
  }
  // Renames pad 0 in a copy, leaving the session's own state as it was until the copy is committed
  // through a preparation.
  std::shared_ptr<workspace_state::State> renamedKit() const {
    auto state = std::make_shared<workspace_state::State>(*session->state());
    state->kit.setPadName(0, "Renamed");
    return state;
  }

  // Builds a path only; no file is created.
  juce::File file(const std::string& name) const { return juce::File((temp / name).string()); }

  TempFolder temp;
  prototype::workspace::ProjectCommands commands;
  std::unique_ptr<WorkspaceHeaderModel> model;
};

// New, Save As and the others left undefined show as disabled, just like Open, whose condition
// returns false.
TEST_F(WorkspaceHeaderModelTest, TheProjectMenuShowsEveryCommandEnabledAsItIs) {
  commands.define(ProjectCommand::save, {[] { return true; }, [] {}});
  commands.define(ProjectCommand::collect, {[] { return true; }, [] {}});
  commands.define(ProjectCommand::open, {[] { return false; }, [] {}});
  juce::StringArray enabled, disabled;
  const auto menu = model->projectMenu();
  // The iterator walks the menu it was given, so that menu must stay alive as a named variable.
  juce::PopupMenu::MenuItemIterator items(menu);
  while (items.next())
    if (!items.getItem().isSeparator)
      (items.getItem().isEnabled ? enabled : disabled).add(items.getItem().text);
  EXPECT_EQ(enabled.joinIntoString("|"), "Save|Collect project and samples...");
  EXPECT_EQ(disabled.joinIntoString("|"), "New|Open...|Save As...|Locate sounds...|Export edited samples (WAV)...");
}

TEST_F(WorkspaceHeaderModelTest, AProjectMenuAnswerRunsItsCommandOnlyOnTheKitTheMenuOpenedOn) {
  int saves = 0, opens = 0;
  bool openEnabled = false;
  commands.define(ProjectCommand::save, {[] { return true; }, [&] { ++saves; }});
  commands.define(ProjectCommand::open, {[&] { return openEnabled; }, [&] { ++opens; }});
  const auto capture = model->capture(nullptr);

  struct Case {
    int result;
    bool ran;
  };
  // 0 is a menu closed without a choice, the id after the export item names no command, and the
  // device settings item belongs to the buffer menu.
  for (const auto& [result, ran] :
       {Case{ui::projectSaveItem, true}, Case{ui::projectOpenItem, false}, Case{0, false},
        Case{ui::projectExportEditedItem + 1, false}, Case{ui::audioDeviceSettingsItem, false}})
    EXPECT_EQ(model->answerProjectMenu(result, capture), ran) << "item " << result;
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(opens, 0) << "a disabled command does not run";

  // While the request is held the kit has not changed yet, so it is the running preparation that
  // causes the refusal.
  holdPreparations = true;
  ASSERT_TRUE(session->preparationFlow().request({}, 0, renamedKit(), workspace_state::Change::padPlayback, "rename"));
  EXPECT_FALSE(model->answerProjectMenu(ui::projectSaveItem, capture)) << "a preparation is in flight";
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_FALSE(model->sameAsOpening(capture));
  EXPECT_FALSE(model->answerProjectMenu(ui::projectSaveItem, capture)) << "the kit changed while the menu was open";
  // A capture taken after the rename works again, which brings saves from 1 to 2.
  EXPECT_TRUE(model->answerProjectMenu(ui::projectSaveItem, model->capture(nullptr)));
  EXPECT_EQ(saves, 2);
}

TEST_F(WorkspaceHeaderModelTest, ABufferSizeIsAppliedOnlyWhenTheDeviceStillOffersItAndTheOutputIsTheSame) {
  auto capture = model->capture(nullptr);
  // Results count from 1 into these sizes as the menu showed them: 3 is 480, and 4 is past the
  // end.
  capture.bufferSizes = {128, 256, 480};
  const juce::Array<int> offered{128, 256, 480};

  struct Case {
    const char* what;
    int result;
    juce::Array<int> deviceSizes;
    int deviceSize;
    std::optional<int> size;
  };
  const Case cases[] = {
      {"a new size", 3, offered, 128, 480},
      {"the current size", 1, offered, 128, std::nullopt},
      {"a size the device no longer offers", 2, {128, 480}, 128, std::nullopt},
      {"no device", 2, {}, 0, std::nullopt},
      {"dismissed", 0, offered, 128, std::nullopt},
      {"past the sizes shown", 4, offered, 128, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto answer = model->answerBufferMenu(c.result, capture, c.deviceSizes, c.deviceSize);
    EXPECT_FALSE(answer.openSettings) << c.what;
    EXPECT_EQ(answer.size, c.size) << c.what;
  }

  const auto settings = model->answerBufferMenu(ui::audioDeviceSettingsItem, capture, {}, 0);
  EXPECT_TRUE(settings.openSettings) << "the settings open even without a device";

  // Raising the number in a copy of the capture makes it differ from the session's output without
  // restarting a device.
  auto restarted = capture;
  restarted.outputGeneration += 1;
  EXPECT_EQ(model->answerBufferMenu(3, restarted, offered, 128).size, std::nullopt)
      << "the device restarted while the menu was open";

  holdPreparations = true;
  ASSERT_TRUE(session->preparationFlow().request({}, 0, renamedKit(), workspace_state::Change::padPlayback, "rename"));
  EXPECT_EQ(model->answerBufferMenu(3, capture, offered, 128).size, std::nullopt) << "a preparation is in flight";
  holdPreparations = false;
  // Lets the held rename finish, so the session is idle at tear-down.
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
}

TEST_F(WorkspaceHeaderModelTest, MenusAndDialogsWaitForAPreparationAndHelpForgetsAChangedKitOrPad) {
  EXPECT_TRUE(model->sessionIdle());
  EXPECT_TRUE(model->helpMayOpen());
  EXPECT_TRUE(model->bufferMenuMayOpen()) << "a standalone session has a buffer menu";
  const auto capture = model->capture(nullptr);
  EXPECT_TRUE(model->sameKitAndPad(capture));

  holdPreparations = true;
  ASSERT_TRUE(session->preparationFlow().request({}, 0, renamedKit(), workspace_state::Change::padPlayback, "rename"));
  EXPECT_FALSE(model->sessionIdle());
  EXPECT_FALSE(model->helpMayOpen());
  EXPECT_FALSE(model->bufferMenuMayOpen());
  // Even a capture taken this instant does not match during a preparation, because the kit is
  // about to be replaced.
  EXPECT_FALSE(model->sameKitAndPad(model->capture(nullptr)));
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_TRUE(model->helpMayOpen());
  EXPECT_FALSE(model->sameKitAndPad(capture)) << "the kit changed while the tips were open";

  // Alters the pad in the capture instead of the session's selection; the comparison sees the same
  // mismatch.
  auto onPad = model->capture(nullptr);
  onPad.pad = 5;
  EXPECT_FALSE(model->sameKitAndPad(onPad)) << "another pad was selected";
  EXPECT_TRUE(model->sameAsOpening(onPad)) << "a menu only cares for the kit";
}

TEST_F(WorkspaceHeaderModelTest, ARecentProjectOpensOnlyOnTheKitAndPadTheListOpenedOn) {
  EXPECT_TRUE(model->recentProjectsMayOpen());
  EXPECT_EQ(model->recentProjectsPlaceholder(), "No recent projects") << "the fixture's store starts empty";
  const auto project = file("Set.sorvane");
  session->recentMenus().projects().addRecent(project);
  EXPECT_EQ(model->recentProjectsPlaceholder(), "") << "the list shows";

  // Captures the kit and pad at the time of the call and then fills the slot as a choice in the
  // list would. A null name leaves the slot as capture made it.
  const auto chosen = [&](const char* name) {
    auto capture = model->capture(nullptr);
    if (name != nullptr)
      *capture.chosen = file(name);
    return capture;
  };
  struct Case {
    const char* what;
    int result;
    const char* file;
    bool fresh;
    std::optional<juce::File> open;
  };
  // The kit and pad match in all three rows, so fresh is true throughout; a project opens only
  // with a nonzero result and a file in the slot.
  const Case cases[] = {
      {"a choice", 1, "Set.sorvane", true, project},
      {"closed without a choice", 0, "Set.sorvane", true, std::nullopt},
      {"nothing landed in the slot", 1, nullptr, true, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto answer = model->answerRecentProjects(c.result, chosen(c.file));
    EXPECT_EQ(answer.fresh, c.fresh) << c.what;
    EXPECT_EQ(answer.open, c.open) << c.what;
  }

  auto onPad = chosen("Set.sorvane");
  onPad.pad = 5;
  EXPECT_EQ(model->answerRecentProjects(1, onPad).open, std::nullopt) << "another pad was selected";
  EXPECT_FALSE(model->answerRecentProjects(1, onPad).fresh);

  // Has to be taken before the rename, so that it is out of date once the rename commits.
  const auto beforeRename = chosen("Set.sorvane");
  holdPreparations = true;
  ASSERT_TRUE(session->preparationFlow().request({}, 0, renamedKit(), workspace_state::Change::padPlayback, "rename"));
  EXPECT_FALSE(model->answerRecentProjects(1, chosen("Set.sorvane")).fresh) << "a preparation is in flight";
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(model->answerRecentProjects(1, beforeRename).open, std::nullopt) << "the kit changed";
}

// The rate is shown in kHz with one decimal, so 44100 gives 44.1, and 0 stands for no rate yet.
// The expected text goes through fromUTF8 because it holds bytes outside ASCII.
TEST(WorkspaceHeaderModelTexts, TheHostReadoutShowsTheRateOnceTheHostGivesOne) {
  EXPECT_EQ(WorkspaceHeaderModel::hostAudioText(0), "Waiting for host audio");
  EXPECT_EQ(WorkspaceHeaderModel::hostAudioText(48000), juce::String::fromUTF8("Host audio \xc2\xb7 48.0 kHz"));
  EXPECT_EQ(WorkspaceHeaderModel::hostAudioText(44100), juce::String::fromUTF8("Host audio \xc2\xb7 44.1 kHz"));
}

} // namespace
} // namespace sorvane::test
