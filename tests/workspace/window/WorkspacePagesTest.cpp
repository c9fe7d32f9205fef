#include "edit/view/EditPage.h"
#include "tests/workspace/window/WorkspaceFixture.h"

#include <optional>
#include <string>
#include <vector>

namespace sorvane::test {
namespace {

using prototype::WorkspaceView;

// A page that records the window's calls and takes the drops and keys it
// is given, as a view in its own folder would.
class StandInPage : public prototype::workspace::WorkspacePage {
public:
  DropsAccepted dropsAccepted() const override {
    DropsAccepted drops;
    drops.filesOntoPads = false;
    return drops;
  }
  void stateInstalled(bool) override { ++installs; }
  void statusChanged(const juce::String& text, bool) override { statuses.push_back(text); }
  void shown(bool isShown) override { shownCalls.push_back(isShown); }
  bool filesDropped(const juce::StringArray& files, juce::Point<int>) override {
    dropped.addArray(files);
    return true;
  }
  bool keyPressed(const juce::KeyPress& key) override {
    keys.push_back(key.getKeyCode());
    return key.getKeyCode() == 'M';
  }

  int installs = 0;
  std::vector<juce::String> statuses;
  std::vector<bool> shownCalls;
  juce::StringArray dropped;
  std::vector<int> keys;
};

// A roll refreshes the pads on every hit; only the shown page follows, and
// a hidden one hears of the states it missed when it shows.
TEST_F(WorkspaceTest, AHiddenPageHearsOfTheStatesItMissedWhenItShows) {
  auto shownPage = std::make_unique<StandInPage>();
  auto hiddenPage = std::make_unique<StandInPage>();
  auto& shown = *shownPage;
  auto& hidden = *hiddenPage;
  workspace->workspacePages().add(WorkspaceView::Play, std::move(shownPage));
  workspace->workspacePages().add(WorkspaceView::Sampler, std::move(hiddenPage));
  workspace->showView(static_cast<int>(WorkspaceView::Play));

  const int shownBefore = shown.installs, hiddenBefore = hidden.installs;
  workspace->refreshPadButtons(true);
  workspace->refreshPadButtons(false);
  EXPECT_EQ(shown.installs, shownBefore + 2);
  EXPECT_EQ(hidden.installs, hiddenBefore) << "a hidden page was refreshed";

  workspace->showView(static_cast<int>(WorkspaceView::Sampler));
  EXPECT_GT(hidden.installs, hiddenBefore) << "the page shown did not catch up";
  const int shownAfter = shown.installs;
  workspace->refreshPadButtons(true);
  EXPECT_EQ(shown.installs, shownAfter) << "the page hidden now was refreshed";
}

TEST_F(WorkspaceTest, ARegisteredPageIsShownAndReceivesTheStateDropsAndKeys) {
  auto page = std::make_unique<StandInPage>();
  auto& standIn = *page;
  workspace->workspacePages().add(WorkspaceView::Play, std::move(page));
  workspace->showView(static_cast<int>(WorkspaceView::Play));
  EXPECT_EQ(workspace->page(), static_cast<int>(WorkspaceView::Play));
  EXPECT_EQ(standIn.shownCalls, std::vector<bool>{true});

  // The session's installed state and its status reach the page.
  startOutput();
  const int before = standIn.installs;
  adopt(stateWithSounds(*workspace->session().state(), {{0, {}}}));
  EXPECT_GT(standIn.installs, before);
  ASSERT_FALSE(standIn.statuses.empty());
  EXPECT_EQ(standIn.statuses.back(),
            "Pad playback settings applied. New hits use the new voice limit and choke group.");

  // A drop the page takes loads nothing onto the pads.
  const auto state = workspace->session().state();
  EXPECT_TRUE(workspace->isInterestedInFileDrag({"/music/snare.wav"}));
  workspace->filesDropped({"/music/snare.wav"}, 10, 10);
  EXPECT_EQ(standIn.dropped, juce::StringArray("/music/snare.wav"));
  // A ".." above the root stays at the root, never in another home folder.
  workspace->filesDropped({"/../~root/snare.wav"}, 10, 10);
  EXPECT_EQ(standIn.dropped, juce::StringArray("/music/snare.wav", "/~root/snare.wav"));
  EXPECT_FALSE(workspace->session().preparations().inFlight());
  EXPECT_EQ(workspace->session().state(), state);

  // A key the window does not take goes to the page, which says whether it
  // took it.
  EXPECT_TRUE(workspace->handleKeyPress(juce::KeyPress('M'), workspace.get()));
  EXPECT_FALSE(workspace->handleKeyPress(juce::KeyPress('P'), workspace.get()));
  EXPECT_EQ(standIn.keys, (std::vector<int>{'M', 'P'}));

  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  EXPECT_EQ(standIn.shownCalls, (std::vector<bool>{true, false}));
}

// A page that edits the current pad's sound, recording what the window asks
// of it.
class StandInEditor : public prototype::workspace::WorkspacePage, public prototype::workspace::SoundEditor {
public:
  SoundEditor* soundEditor() override { return this; }
  bool suspendEditing() override {
    ++suspends;
    return !refuses;
  }
  void resumeEditing(bool focus, juce::Component*) override { resumes.push_back(focus); }
  std::optional<domain::SampleEditSettings> currentEditSettings() override { return settings; }
  bool hasPendingNumericEntry() override { return pending; }
  void showPadPlayback(const domain::PadPlaybackSettings& shown) override { playback = shown; }
  GainControls gainControls() override { return {}; }
  void gainControlsLent(juce::Component&) override {}

  bool refuses = false;
  bool pending = false;
  int suspends = 0;
  std::vector<bool> resumes;
  std::optional<domain::SampleEditSettings> settings;
  std::optional<domain::PadPlaybackSettings> playback;
};

TEST_F(WorkspaceTest, TheWindowsMenusReachTheFirstRegisteredSoundEditorOnly) {
  auto page = std::make_unique<StandInEditor>();
  auto& editor = *page;
  // Registered before the Edit page's view, so it is the one asked.
  workspace->workspacePages().add(WorkspaceView::Play, std::move(page));
  auto& editView =
      dynamic_cast<prototype::EditPage&>(workspace->workspacePages().page(static_cast<int>(WorkspaceView::Edit))).view;

  EXPECT_TRUE(workspace->suspendEditing());
  editor.refuses = true;
  EXPECT_FALSE(workspace->suspendEditing());
  workspace->resumeEditing(true);
  workspace->resumeEditing(false);
  EXPECT_EQ(editor.suspends, 2);
  EXPECT_EQ(editor.resumes, (std::vector<bool>{true, false}));
  EXPECT_FALSE(editView.editingSuspended);

  // An entry that does not parse reaches the menus as no settings at all.
  EXPECT_FALSE(workspace->currentEditSettings().has_value());
  domain::SampleEditSettings typed;
  typed.trimStart = 777;
  editor.settings = typed;
  ASSERT_TRUE(workspace->currentEditSettings().has_value());
  EXPECT_EQ(workspace->currentEditSettings()->trimStart, 777u);
  EXPECT_FALSE(workspace->hasPendingNumericEntry());
  editor.pending = true;
  EXPECT_TRUE(workspace->hasPendingNumericEntry());

  // The pad's playback values are shown on the editor the window found.
  editor.playback.reset();
  workspace->refreshPadPlaybackEditor();
  ASSERT_TRUE(editor.playback.has_value());
  EXPECT_EQ(*editor.playback, workspace->session().state()->kit.pad(0).playback());
}

TEST_F(WorkspaceTest, AWindowBuildsOnlyThePagesItIsGivenAndEditsWithoutASoundEditor) {
  StandInPage* made = nullptr;
  const std::vector<prototype::PageRegistration> registry{
      {WorkspaceView::Sampler, [&made](prototype::workspace::Session&, prototype::workspace::WorkspaceFrame&) {
         auto page = std::make_unique<StandInPage>();
         made = page.get();
         return page;
       }}};
  workspace.reset();
  workspace = std::make_unique<prototype::AppWorkspace>(false, juce::File(), juce::Image(), nullptr, registry);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(&workspace->workspacePages().page(static_cast<int>(WorkspaceView::Sampler)), made);
  workspace->showView(static_cast<int>(WorkspaceView::Sampler));
  EXPECT_EQ(made->shownCalls, std::vector<bool>{true});

  // No page edits the sound: nothing holds up the menus, and they take the
  // pad's stored settings.
  auto state = stateWithSounds(*workspace->session().state(), {{0, {}}});
  domain::SampleEditSettings stored;
  stored.gain = -6000;
  state->kit.setLayerEdit(state->kit.pad(0).layers().front().id(), stored);
  startOutput();
  adopt(state);
  EXPECT_EQ(workspace->workspacePages().soundEditor(), nullptr);
  EXPECT_EQ(workspace->workspacePages().attached(static_cast<int>(WorkspaceView::Edit)), nullptr);
  EXPECT_TRUE(workspace->suspendEditing());
  workspace->resumeEditing(true);
  EXPECT_FALSE(workspace->hasPendingNumericEntry());
  ASSERT_TRUE(workspace->currentEditSettings().has_value());
  EXPECT_EQ(workspace->currentEditSettings()->gain, -6000);
}

// A page that draws nothing yet.
class UnofferedPage : public prototype::workspace::WorkspacePage {
public:
  bool offered() const override { return false; }
};

TEST_F(WorkspaceTest, AViewIsOfferedAndShownOnlyWhileItsPageMayShow) {
  const std::vector<prototype::PageRegistration> registry{
      {WorkspaceView::Sampler, [](prototype::workspace::Session&, prototype::workspace::WorkspaceFrame&) {
         return std::make_unique<UnofferedPage>();
       }}};
  workspace.reset();
  workspace = std::make_unique<prototype::AppWorkspace>(false, juce::File(), juce::Image(), nullptr, registry);
  auto& pages = workspace->workspacePages();
  const auto offered = [&](WorkspaceView view) {
    const int index = static_cast<int>(view);
    const bool button = workspace->viewButton(index).isVisible();
    EXPECT_EQ(pages.offered(index), button) << "the button follows the rule for view " << index;
    const int before = workspace->page();
    workspace->showView(index);
    const bool shown = workspace->page() == index;
    if (shown)
      workspace->showView(before);
    EXPECT_EQ(pages.offered(index) || index == before, shown) << "showing follows the rule for view " << index;
    return pages.offered(index);
  };
  EXPECT_TRUE(offered(WorkspaceView::Play)) << "a page without a registration answers with the default";
  EXPECT_FALSE(offered(WorkspaceView::Sampler));
  EXPECT_FALSE(offered(WorkspaceView::Controller)) << "no controller view is attached";
  EXPECT_FALSE(pages.offered(-1));
  EXPECT_FALSE(pages.offered(prototype::WorkspacePages::count));

  juce::Component controllerView;
  workspace->attachControllerView(&controllerView);
  EXPECT_TRUE(offered(WorkspaceView::Controller));
  workspace->attachControllerView(nullptr);
  EXPECT_FALSE(offered(WorkspaceView::Controller));
}

// An editor page that notes, at each of Stop all's calls, how far the rest
// of Stop all has come.
class StopAllRecorder : public StandInEditor {
public:
  explicit StopAllRecorder(prototype::AppWorkspace& window) : window(window) {}
  void showPadSoundPlaying(bool playing) override {
    note("editor told");
    soundPlaying = playing;
  }
  void stopPlayback() override { note("page playback stopped"); }
  void browserAuditionChanged() override { note("browser audition shown"); }

  struct Step {
    std::string name;
    bool buttonFlashed, padHeld, statusShown;
  };
  std::vector<Step> steps;
  std::optional<bool> soundPlaying;
  double flashedBefore = 0.0;

private:
  void note(const std::string& name) {
    steps.push_back({name, window.stopAll().lastFlashMs != flashedBefore, window.padTriggers().holdsButton(),
                     window.statusText() == "All sounds stopped."});
  }
  prototype::AppWorkspace& window;
};

TEST_F(WorkspaceTest, StopAllReachesTheEditorAndThePagesAtTheirPlacesInItsOrder) {
  auto page = std::make_unique<StopAllRecorder>(*workspace);
  auto& recorder = *page;
  // Registered before the Edit page's view, so it is the editor told.
  workspace->workspacePages().add(WorkspaceView::Play, std::move(page));
  startOutput();
  adopt(stateWithSounds(*workspace->session().state(), {{0, {}}}));
  workspace->padTriggers().pressButton(0);
  ASSERT_TRUE(workspace->padTriggers().holdsButton());

  recorder.flashedBefore = workspace->stopAll().lastFlashMs;
  workspace->stopAll().onClick();
  using Step = StopAllRecorder::Step;
  const auto same = [](const Step& a, const Step& b) {
    return a.name == b.name && a.buttonFlashed == b.buttonFlashed && a.padHeld == b.padHeld &&
           a.statusShown == b.statusShown;
  };
  // The editor hears first, before the button flashes; the pages stop their
  // own playback while the pad is still held; the browser's audition shows
  // once the held pads are released; the status comes last.
  const std::vector<Step> expected{{"editor told", false, true, false},
                                   {"page playback stopped", true, true, false},
                                   {"browser audition shown", true, false, false}};
  ASSERT_EQ(recorder.steps.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(same(recorder.steps[i], expected[i]))
        << "step " << i << ": " << recorder.steps[i].name << " flashed " << recorder.steps[i].buttonFlashed << " held "
        << recorder.steps[i].padHeld << " status " << recorder.steps[i].statusShown;
  EXPECT_EQ(workspace->statusText(), "All sounds stopped.");

  // The pad's sound still plays only under a preparation that leaves the kit
  // playable, which a sample edit's is.
  const std::pair<const char*, std::optional<workspace_state::Change>> cases[] = {
      {"idle", std::nullopt},
      {"a sample edit preparing", workspace_state::Change::sampleEdit},
      {"a playback change preparing", workspace_state::Change::padPlayback}};
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    holdPreparations = change.has_value();
    if (change) {
      ASSERT_TRUE(workspace->session().preparationFlow().request({}, 0, workspace->session().state(), *change, "edit"));
    }
    recorder.soundPlaying.reset();
    workspace->stopAll().onClick();
    EXPECT_EQ(recorder.soundPlaying, std::optional<bool>(change == workspace_state::Change::sampleEdit));
    holdPreparations = false;
    ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  }
}

// The browser's audition is followed on every switch, also one between two
// other pages.
TEST_F(WorkspaceTest, EveryPageSwitchBringsTheBrowserAuditionUpToDate) {
  auto page = std::make_unique<StopAllRecorder>(*workspace);
  auto& recorder = *page;
  workspace->workspacePages().add(WorkspaceView::Play, std::move(page));
  for (const auto view : {WorkspaceView::Sampler, WorkspaceView::Edit, WorkspaceView::Play}) {
    recorder.steps.clear();
    workspace->showView(static_cast<int>(view));
    ASSERT_EQ(recorder.steps.size(), 1u) << static_cast<int>(view);
    EXPECT_EQ(recorder.steps.front().name, "browser audition shown");
  }
  // Asking for the page shown changes nothing.
  recorder.steps.clear();
  workspace->showView(static_cast<int>(WorkspaceView::Play));
  EXPECT_TRUE(recorder.steps.empty());
}

} // namespace
} // namespace sorvane::test
