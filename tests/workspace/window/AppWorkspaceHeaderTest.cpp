/*
 * Drives the workspace header as a user would and checks the windows, menus, readouts and keyboard
 * focus that follow. The fixture puts the workspace in a real window and gives its engine a
 * scripted output, so the tests decide when the device runs and at what buffer size. Much of the
 * effect arrives through the message loop, so many steps are followed by a pump. Menu answers go
 * straight to the workspace with a capture of the state the menu opened on, which lets a test make
 * that capture stale. Tests that need a running output open it first.
 */
#include "tests/app/ScriptedAudioDevices.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/window/WorkspaceFixture.h"

#include "app/audio/AudioBufferMenu.h"
#include "app/ui/ProjectMenu.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

using prototype::AppWorkspace;

// A workspace in a window of its own, its engine on a scripted device type.
class AppWorkspaceHeaderTest : public WorkspaceTest {
protected:
  // The raw pointer is taken before the move, because the device manager owns the type afterwards.
  // The device is listed before the type is handed over, so it is there when the manager first
  // looks.
  void SetUp() override {
    WorkspaceTest::SetUp();
    auto type = std::make_unique<ScriptedType>("Scripted");
    scripted = type.get();
    scripted->devices.push_back({"Out A", {48000.0}, {128, 256, 480}});
    workspace->engineAudio().deviceManager().addAudioDeviceType(std::move(type));
    window = std::make_unique<juce::DocumentWindow>("Workspace", juce::Colours::black, 0, true);
    // The fixture's own pointer keeps the workspace alive, so the window must not delete it too.
    window->setContentNonOwned(workspace.get(), true);
    window->setVisible(true);
    // The condition cannot come true, so the message loop runs for the whole limit and handles
    // what showing the window has posted.
    pumpUntil([] { return false; }, 50);
  }
  // Undoes SetUp from the outside in: menus and device stop first, while the workspace they call
  // into still exists, then the window lets go of its content before it is destroyed. The base
  // class comes last.
  void TearDown() override {
    juce::PopupMenu::dismissAllActiveMenus();
    workspace->engineAudio().deviceManager().closeAudioDevice();
    window->clearContentComponent();
    window.reset();
    WorkspaceTest::TearDown();
  }

  // Opens the scripted output through the workspace's own preferences.
  void openOutput() {
    // The settings file lies in this test's temporary folder, so no saved device choice is picked
    // up. An empty string from startOutput means success. A failed ASSERT here leaves only this
    // helper, not the test that called it.
    const juce::File storage((temp / "audio-device.xml").string());
    ASSERT_EQ(workspace->engineAudio().startOutput(storage), "");
    ASSERT_TRUE(pumpUntil([this] { return workspace->session().outputCurrent() && idle(); }));
  }

  // Zero stands for no open device, so a lost output fails a size comparison instead of crashing.
  int currentBuffer() const {
    auto* device = workspace->engineAudio().deviceManager().getCurrentAudioDevice();
    return device == nullptr ? 0 : device->getCurrentBufferSizeSamples();
  }

  // The click is posted, not run on the spot, hence the wait. With no settings window open there
  // is nothing to click and the wait ends at once.
  void closeSettings() {
    if (auto* settings = workspace->settingsWindow())
      settings->content().done().triggerClick();
    ASSERT_TRUE(pumpUntil([this] { return workspace->settingsWindow() == nullptr; }));
  }

  // Another kit, as a pad edit would leave it.
  std::shared_ptr<workspace_state::State> renamedKit() const {
    // Works on a copy, so the session's present state keeps its name. The counter gives a new name
    // per call, \"Renamed 1\", then \"Renamed 2\", so a second request still differs from the
    // first.
    auto state = std::make_shared<workspace_state::State>(*workspace->session().state());
    state->kit.setPadName(0, "Renamed " + std::to_string(++renames));
    return state;
  }

  // Mutable because renamedKit is const yet has to count.
  mutable int renames = 0;
  TempFolder temp;
  // Not owned: the device manager holds the type from SetUp on.
  ScriptedType* scripted = nullptr;
  std::unique_ptr<juce::DocumentWindow> window;
};

// The first request goes through the button and is waited for; the second is a direct call whose
// effect is checked at once. Comparing the window pointer before and after shows that the same
// window was reused.
TEST_F(AppWorkspaceHeaderTest, TheSettingsWindowOpensOnceOverTheWorkspaceAndASecondRequestOnlySwitchesItsTab) {
  workspace->settingsButton().triggerClick();
  ASSERT_TRUE(pumpUntil([this] { return workspace->settingsWindow() != nullptr; }));
  auto* settings = workspace->settingsWindow();
  EXPECT_EQ(settings->getName(), "Settings");
  EXPECT_TRUE(settings->isCurrentlyModal());
  EXPECT_EQ(settings->content().selectedTab(), workspace_detail::DeviceSettingsContent::generalTab);
  // Halving odd widths can put the two centres one pixel apart.
  EXPECT_LE(std::abs(settings->getScreenBounds().getCentreX() - workspace->getScreenBounds().getCentreX()), 1);
  ASSERT_NE(workspace->audioSettingsPanel(), nullptr) << "the standalone workspace makes its audio panel";

  workspace->showDeviceSettings(true);
  EXPECT_EQ(workspace->settingsWindow(), settings) << "no second window";
  EXPECT_EQ(settings->content().selectedTab(), workspace_detail::DeviceSettingsContent::audioTab);

  auto* panel = workspace->audioSettingsPanel();
  closeSettings();
  // The pointer stays the same and has no parent, so closing the window detaches the panel without
  // destroying it.
  EXPECT_EQ(workspace->audioSettingsPanel(), panel) << "the panel outlives the window";
  EXPECT_EQ(panel->getParentComponent(), nullptr);
}

// Holding the preparations keeps the requested kit change pending, which is what makes the
// workspace busy. The four requests made meanwhile must leave nothing open.
TEST_F(AppWorkspaceHeaderTest, DialogsStayClosedWhileTheWorkspaceIsBusy) {
  openOutput();
  holdPreparations = true;
  ASSERT_TRUE(workspace->session().preparationFlow().request({}, 0, renamedKit(), workspace_state::Change::padPlayback,
                                                             "change playback"));
  workspace->showDeviceSettings(false);
  workspace->showKeyboardHelp();
  workspace->showProjectMenu();
  workspace->aboutButton().showAbout();
  EXPECT_EQ(workspace->settingsWindow(), nullptr);
  EXPECT_EQ(workspace->keyboardHelpWindow(), nullptr);
  EXPECT_EQ(workspace->aboutButton().aboutWindow(), nullptr);
  // The call returns true if it found an open menu, so false shows that the project menu did not
  // appear.
  EXPECT_FALSE(juce::PopupMenu::dismissAllActiveMenus());
  // Let the held change finish here, so that TearDown does not meet a preparation still under way.
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
}

// Focus is moved into the settings window on purpose. Otherwise the project button might simply
// have kept it, and the last check would prove nothing.
TEST_F(AppWorkspaceHeaderTest, ClosingTheSettingsGivesTheFocusBackToWhatHadIt) {
  auto& project = workspace->projectButton();
  project.grabKeyboardFocus();
  ASSERT_TRUE(pumpUntil([&] { return project.hasKeyboardFocus(false); }));
  workspace->showDeviceSettings(false);
  ASSERT_NE(workspace->settingsWindow(), nullptr);
  workspace->settingsWindow()->grabKeyboardFocus();
  closeSettings();
  EXPECT_TRUE(pumpUntil([&] { return project.hasKeyboardFocus(false); }));
}

// The same call opens the tips and closes them. In the second half the project button has the
// focus when the tips open, the kit changes, and the settings button takes the focus; closing must
// then not hand it back to the project button.
TEST_F(AppWorkspaceHeaderTest, KeyboardHelpTogglesAndClosingAfterAKitChangeLeavesTheFocusAlone) {
  openOutput();
  workspace->showKeyboardHelp();
  ASSERT_NE(workspace->keyboardHelpWindow(), nullptr);
  EXPECT_EQ(workspace->keyboardHelpWindow()->getName(), "Sorvane tips");
  workspace->showKeyboardHelp(); // F1 again
  ASSERT_TRUE(pumpUntil([this] { return workspace->keyboardHelpWindow() == nullptr; }));

  auto& project = workspace->projectButton();
  project.grabKeyboardFocus();
  workspace->showKeyboardHelp();
  ASSERT_NE(workspace->keyboardHelpWindow(), nullptr);
  // A kit change lands while the tips are open.
  ASSERT_TRUE(workspace->session().preparationFlow().request({}, 0, renamedKit(), workspace_state::Change::padPlayback,
                                                             "change playback"));
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  workspace->settingsButton().grabKeyboardFocus();
  workspace->showKeyboardHelp();
  ASSERT_TRUE(pumpUntil([this] { return workspace->keyboardHelpWindow() == nullptr; }));
  // A focus change could still be on its way, so give it time before checking that it did not
  // happen.
  pumpUntil([] { return false; }, 50);
  EXPECT_FALSE(project.hasKeyboardFocus(false)) << "a changed kit keeps the focus where it is";
}

// The readout is updated by messages from the device manager, so both changes are waited for.
// Restarting reuses the last device setup, which brings back the same 48 kHz.
TEST_F(AppWorkspaceHeaderTest, TheHeaderReadoutFollowsTheDeviceStoppingAndStarting) {
  openOutput();
  EXPECT_EQ(workspace->audioStatusButton().rate(), "48 kHz");
  workspace->engineAudio().deviceManager().closeAudioDevice();
  EXPECT_TRUE(pumpUntil([this] { return workspace->audioStatusButton().rate() == "No audio"; }));
  workspace->engineAudio().deviceManager().restartLastAudioDevice();
  EXPECT_TRUE(pumpUntil([this] { return workspace->audioStatusButton().rate() == "48 kHz"; }));
}

// No output is opened here, so there are no sizes to offer and the click leads to the audio tab
// instead.
TEST_F(AppWorkspaceHeaderTest, TheBufferMenuWithoutADeviceOpensTheAudioSettings) {
  workspace->audioStatusButton().bufferButton().triggerClick();
  ASSERT_TRUE(pumpUntil([this] { return workspace->settingsWindow() != nullptr; }));
  EXPECT_EQ(workspace->settingsWindow()->content().selectedTab(), workspace_detail::DeviceSettingsContent::audioTab);
  EXPECT_EQ(workspace->audioStatusButton().rate(), "No audio");
}

// Menu results count from 1 into the captured sizes: 1 is 128, 2 is 256 and 3 is 480. The answer
// is given directly with a capture built by hand, so no menu has to be clicked.
TEST_F(AppWorkspaceHeaderTest, ABufferSizeFromTheMenuIsAppliedOnlyWhileTheOutputIsTheOneItShowed) {
  openOutput();
  EXPECT_EQ(workspace->audioStatusButton().rate(), "48 kHz");
  EXPECT_EQ(workspace->audioStatusButton().buffer(), "128 samples");

  workspace->showAudioBufferMenu();
  EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus()) << "the menu showed";
  // A dismissed menu reports back through the message loop; wait until that is over before taking
  // the capture.
  ASSERT_TRUE(pumpUntil([this] { return workspace->isIdle(); }));

  AppWorkspace::OpenCapture capture;
  capture.state = workspace->session().state();
  capture.generation = workspace->session().preparations().generation();
  capture.outputGeneration = workspace->engineAudio().outputGeneration();
  capture.bufferSizes = {128, 256, 480};

  workspace->audioBufferMenuChosen(1, capture); // the ticked size
  EXPECT_EQ(currentBuffer(), 128);
  EXPECT_EQ(workspace->lastErrorText(), "");

  // At 48000 Hz, 480 samples last 480 / 48000 s, which is the 10.0 ms read below.
  workspace->audioBufferMenuChosen(3, capture);
  EXPECT_EQ(currentBuffer(), 480);
  EXPECT_EQ(workspace->audioStatusButton().buffer(), "480 samples");
  EXPECT_EQ(workspace->audioStatusButton().latency(), "10.0 ms");

  capture.outputGeneration += 1; // the device restarted while the menu was open
  workspace->audioBufferMenuChosen(2, capture);
  EXPECT_EQ(currentBuffer(), 480);

  // The same outdated capture still opens the settings: this item does not depend on which output
  // the menu showed.
  workspace->audioBufferMenuChosen(ui::audioDeviceSettingsItem, capture);
  ASSERT_NE(workspace->settingsWindow(), nullptr);
  EXPECT_EQ(workspace->settingsWindow()->content().selectedTab(), workspace_detail::DeviceSettingsContent::audioTab);
}

// The project menu gives the focus back to the control that had it; once
// that control is gone, to the page shown rather than to the window.
TEST_F(AppWorkspaceHeaderTest, TheClosedProjectMenuFallsBackToThePageShown) {
  using prototype::WorkspaceView;
  // Three pages, each with the focus owner kept and gone, make six rounds. The owner is a button
  // made for the round, so it can be destroyed while the menu is open.
  openOutput();
  for (const auto view : {WorkspaceView::Edit, WorkspaceView::Browse, WorkspaceView::Sampler}) {
    for (const bool kept : {true, false}) {
      SCOPED_TRACE(juce::String(static_cast<int>(view)) + (kept ? " kept" : " gone"));
      workspace->showView(static_cast<int>(view));
      auto* page = workspace->workspacePages().page(static_cast<int>(view)).component();
      ASSERT_NE(page, nullptr);
      ASSERT_TRUE(page->isShowing());
      auto owner = std::make_unique<juce::TextButton>("Had the focus");
      owner->setWantsKeyboardFocus(true);
      workspace->addAndMakeVisible(*owner);
      owner->setBounds(0, 0, 20, 20);
      owner->grabKeyboardFocus();
      ASSERT_TRUE(pumpUntil([&] { return owner->hasKeyboardFocus(false); }));

      workspace->showProjectMenu();
      ASSERT_TRUE(workspace->headerBar().menuOpen());
      // Destroying the button takes it out of the workspace, so the closing menu has no control to
      // return to.
      if (!kept)
        owner.reset();
      juce::PopupMenu::dismissAllActiveMenus();
      ASSERT_TRUE(pumpUntil([this] { return !workspace->headerBar().menuOpen(); }));
      // The focus may be handed back after the menu has closed, so wait a little longer than the
      // menu itself.
      pumpUntil([] { return false; }, 50);
      if (kept)
        EXPECT_TRUE(owner->hasKeyboardFocus(false));
      else
        EXPECT_TRUE(page->hasKeyboardFocus(true)) << "the focus is on "
                                                  << (juce::Component::getCurrentlyFocusedComponent() != nullptr
                                                          ? juce::Component::getCurrentlyFocusedComponent()->getName()
                                                          : juce::String("nothing"));
    }
  }
}

// Save is replaced by a counter with a switch, so a run, a disabled command and an outdated
// capture can be told apart by the count, which must stay at 1 after the first choice.
TEST_F(AppWorkspaceHeaderTest, TheProjectMenuRunsItsItemOnlyForTheKitItOpenedOn) {
  openOutput();
  bool saveEnabled = true;
  int saves = 0;
  workspace->projectCommands.define(prototype::workspace::ProjectCommand::save,
                                    {[&] { return saveEnabled; }, [&] { ++saves; }});

  workspace->showProjectMenu();
  EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
  ASSERT_TRUE(pumpUntil([this] { return workspace->isIdle(); }));

  AppWorkspace::OpenCapture capture;
  capture.state = workspace->session().state();
  capture.generation = workspace->session().preparations().generation();
  // A click is delivered through the message loop.
  const auto choose = [&](int item) {
    workspace->projectMenuChosen(item, capture);
    pumpUntil([] { return false; }, 100);
  };
  choose(ui::projectSaveItem);
  EXPECT_EQ(saves, 1);
  choose(ui::projectNewItem); // no new-project command: nothing
  EXPECT_EQ(saves, 1);

  saveEnabled = false;
  choose(ui::projectSaveItem);
  EXPECT_EQ(saves, 1) << "a disabled command is not run";
  saveEnabled = true;

  ASSERT_TRUE(workspace->session().preparationFlow().request({}, 0, renamedKit(), workspace_state::Change::padPlayback,
                                                             "change playback"));
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  choose(ui::projectSaveItem);
  EXPECT_EQ(saves, 1) << "the kit changed while the menu was open";
  // The lambdas refer to locals of this test, while the workspace lives on until TearDown, so they
  // are taken out before those locals end.
  workspace->projectCommands.define(prototype::workspace::ProjectCommand::save, {});
}

// Item IDs run from 1 to 7 and index the flags after subtracting one. Separators carry no command
// and are recorded as a dash, so the joined text checks the order and the grouping together.
TEST(ProjectMenuTest, ItemsFollowTheirCommandsAndCarryIcons) {
  std::array<bool, 7> enabled{true, false, true, true, false, true, false};
  const auto menu = ui::makeProjectMenu(enabled);
  juce::StringArray texts;
  juce::PopupMenu::MenuItemIterator items(menu);
  while (items.next()) {
    const auto& item = items.getItem();
    if (item.isSeparator) {
      texts.add("-");
      continue;
    }
    texts.add(item.text);
    EXPECT_EQ(item.isEnabled, enabled[static_cast<std::size_t>(item.itemID - 1)]) << item.text;
    ASSERT_NE(item.image, nullptr) << item.text;
  }
  EXPECT_EQ(texts.joinIntoString("|"), "New|Open...|-|Save|Save As...|Collect project and samples...|Locate "
                                       "sounds...|-|Export edited samples (WAV)...");
  // A blank picture would pass a null check, so the visible pixels are counted: more than 20 of
  // the 400 must have some opacity.
  for (int item = ui::projectNewItem; item <= ui::projectExportEditedItem; ++item) {
    const auto icon = ui::projectMenuIcon(item);
    ASSERT_EQ(icon.getWidth(), 20);
    int drawn = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x)
        drawn += icon.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
    EXPECT_GT(drawn, 20) << "item " << item;
  }
}

// The receipt has to be showing first, or its absence after the error would mean nothing. The
// popup is a child of the workspace, not a window of its own.
TEST_F(AppWorkspaceHeaderTest, AnErrorStatusShowsThePopupAndHidesTheReceipt) {
  workspace->showOperationReceipt("Saved.", "/tmp/kit.sorvane");
  auto& receipt = workspace->receipt();
  EXPECT_TRUE(receipt.isVisible());
  EXPECT_EQ(receipt.messageLabel().getText(), "Saved.");
  EXPECT_EQ(receipt.target(), juce::File("/tmp/kit.sorvane"));
  workspace->setStatus("Could not start audio: no device.", true);
  EXPECT_FALSE(receipt.isVisible());
  EXPECT_TRUE(workspace->statusErrorPopup().isVisible());
  EXPECT_EQ(workspace->statusErrorPopup().getParentComponent(), workspace.get());
  workspace->statusErrorPopup().dismiss(false);
}

// The fixed size keeps the probed points in place: (500, 30) lies on bare header, and the middle
// of the logo must differ from that background colour. The header is the top 62 pixels.
TEST_F(AppWorkspaceHeaderTest, TheHeaderShowsTheLogoAndTheAudioReadout) {
  openOutput();
  workspace->setBounds(0, 0, 1060, 800);
  auto& about = workspace->aboutButton();
  EXPECT_TRUE(about.isVisible());
  EXPECT_TRUE(about.logo.isValid());
  EXPECT_LT(about.getBottom(), 62);
  EXPECT_TRUE(workspace->audioStatusButton().isVisible());
  auto image = workspace->createComponentSnapshot(workspace->getLocalBounds().removeFromTop(62));
  EXPECT_EQ(image.getPixelAt(500, 30), juce::Colour(0xff111319)) << "the header's background";
  const auto logo = about.getBounds().getCentre();
  EXPECT_NE(image.getPixelAt(logo.x, logo.y), juce::Colour(0xff111319)) << "the logo is drawn";
  juce::File(SORVANE_SNAPSHOT_DIR).createDirectory();
  juce::File file(juce::String(SORVANE_SNAPSHOT_DIR) + "/workspace-header.png");
  // A JUCE file stream appends to an existing file, so an older picture must go first.
  file.deleteFile();
  juce::FileOutputStream out(file);
  juce::PNGImageFormat().writeImageToStream(image, out);
}

TEST_F(AppWorkspaceHeaderTest, TheProjectCommandsCarryTheirTooltips) {
  const std::pair<juce::Button*, const char*> cases[] = {
      {&workspace->saveProjectCommand(), "Save project\nSave edits, mapping and links to the original samples. To copy "
                                         "the audio too, use Collect project and samples. Cmd/Ctrl-S."},
      {&workspace->openProjectCommand(), "Open a Sorvane project and verify its original sound files. Cmd/Ctrl-O."},
      {&workspace->newProjectCommand(), "Start an empty project, keeping your controller mapping and output settings. "
                                        "Cmd/Ctrl-N. Unsaved changes can be saved first."},
      {&workspace->collectProjectCommand(),
       "Copy the kit and all retained original sounds into a new folder to move together."},
      {&workspace->locateSoundsCommand(),
       "After an unsuccessful Open, select the missing original sound files and retry."},
      {&workspace->keyboardHelpButton(), "Help & hints\nTips, shortcuts and the hover-hint switch. F1."},
  };
  for (const auto& [button, tooltip] : cases)
    EXPECT_EQ(button->getTooltip(), juce::String(tooltip)) << button->getButtonText();
}

// Checks relative order, so other controls may lie between those listed. The size is set first
// because the traverser sorts by position.
TEST_F(AppWorkspaceHeaderTest, TabGoesFromTheProjectControlsAlongTheWindowsRowToSettingsAndHelp) {
  workspace->setBounds(0, 0, 1060, 800);
  const auto order = juce::KeyboardFocusTraverser().getAllComponents(workspace.get());
  const auto at = [&](juce::Component& component) {
    return std::find(order.begin(), order.end(), &component) - order.begin();
  };
  using prototype::WorkspaceView;
  juce::Component* row[] = {&workspace->projectButton(),
                            &workspace->projectTitleButton(),
                            &workspace->viewButton(static_cast<int>(WorkspaceView::Play)),
                            &workspace->viewButton(static_cast<int>(WorkspaceView::Edit)),
                            &workspace->settingsButton(),
                            &workspace->keyboardHelpButton()};
  // A component that is not found gets the index one past the end, which would pass as later than
  // the rest; rule that out before comparing neighbours.
  for (std::size_t i = 0; i < std::size(row); ++i)
    ASSERT_LT(at(*row[i]), static_cast<std::ptrdiff_t>(order.size())) << row[i]->getTitle() << " takes the focus";
  for (std::size_t i = 1; i < std::size(row); ++i)
    EXPECT_LT(at(*row[i - 1]), at(*row[i])) << row[i - 1]->getTitle() << " before " << row[i]->getTitle();
}

} // namespace
} // namespace sorvane::test
