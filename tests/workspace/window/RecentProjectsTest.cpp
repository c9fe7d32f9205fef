/*
 * Checks the recent projects menu of the header bar: what it shows while its list is empty,
 * loading or filled, and when a choice from it may open a project. The tests read the menu last
 * shown through onlyItem() and pass choices straight to recentProjectsChosen() instead of
 * clicking. A choice carries what captureOpening() noted when the menu opened, and it is dropped
 * if the selected pad or the kit has changed since.
 */
#include "app/ui/RecentSampleMenu.h"
#include "tests/app/GuiFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/window/WorkspaceFixture.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

class RecentProjectsTest : public WorkspaceTest {
protected:
  TempFolder temp;

  void SetUp() override {
    WorkspaceTest::SetUp();
    workspace->addToDesktop(0);
    workspace->setVisible(true);
  }

  juce::File file(const std::string& name) const { return juce::File((temp / name).string()); }

  // The one item of the menu last shown.
  const juce::PopupMenu::Item* onlyItem() const {
    // Looks at the first entry and gives a pointer into the menu itself, so callers ask again
    // after another menu has been shown. Null means an empty menu.
    juce::PopupMenu::MenuItemIterator it(workspace->headerBar().lastRecentProjectsMenu());
    if (!it.next())
      return nullptr;
    return &it.getItem();
  }

  bool settled() {
    return pumpUntil(
        [&] { return !workspace->projectOperationRunning() && !workspace->session().preparations().inFlight(); },
        20000);
  }
};

TEST_F(RecentProjectsTest, AnEmptyListSaysWhetherItIsStillLoading) {
  // The fixture's store keeps its list in memory and never reads a file.
  workspace->projectTitleButton().triggerClick();
  // triggerClick() only posts the click, so the message loop has to run before the menu exists.
  pumpMessages(50);
  ASSERT_NE(onlyItem(), nullptr);
  EXPECT_EQ(onlyItem()->text, "No recent projects");
  EXPECT_FALSE(onlyItem()->isEnabled);
  juce::PopupMenu::dismissAllActiveMenus();
  pumpMessages(50);

  // A store still reading its file. Its worker may finish before the menu
  // asks, so a few fresh stores are tried.
  const auto library = file("browser-library-v1.json");
  juce::String list;
  // The separator goes before every entry but the first, which keeps the array valid JSON. The 32
  // entries give the worker something to read.
  for (int i = 0; i < 32; ++i)
    list << (i ? ", " : "") << "\"" << file("p" + std::to_string(i) + ".sorvane").getFullPathName() << "\"";
  ASSERT_TRUE(file("recent-projects.json")
                  .replaceWithText("{\"schemaVersion\": 1, \"favorites\": [], \"recent\": [" + list + "]}"));
  bool caught = false;
  for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
    // Each attempt opens the store afresh, since a list that has finished loading will not show
    // the loading text again.
    workspace->session().recentMenus().open(library);
    workspace->headerBar().showRecentProjects();
    // Asked after the menu was built on purpose: if the store is still loading now, it was loading
    // then too, so the text must say so. Asked before, the load could end in between.
    caught = workspace->session().recentMenus().projects().isLoading();
    ASSERT_NE(onlyItem(), nullptr);
    if (caught) {
      EXPECT_EQ(onlyItem()->text, "Loading recent projects...");
    }
    EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus()) << "the menu opened";
    pumpMessages(20);
  }
  // Losing the race every time says nothing about the menu, so the test is skipped and not failed.
  if (!caught)
    GTEST_SKIP() << "every store read its file before the menu opened";
}

TEST_F(RecentProjectsTest, AChoiceOpensTheProjectOnlyWhileTheKitIsAsItWas) {
  startOutput();
  adopt(stateWithSounds(*workspace->session().state(), {{0, {}}}));
  const auto target = file("Set.sorvane");
  workspace->saveProjectFile(target);
  ASSERT_TRUE(settled());
  workspace->headerBar().showRecentProjects();
  ASSERT_NE(onlyItem(), nullptr);
  EXPECT_EQ(onlyItem()->text, "Recent projects");
  // The filled list is one custom component inside a single item, not one item per project.
  ASSERT_NE(dynamic_cast<prototype::RecentSampleMenu*>(onlyItem()->customComponent.get()), nullptr);
  juce::PopupMenu::dismissAllActiveMenus();
  pumpMessages(50);

  // The kit changed while the menu was open: the choice is dropped.
  auto stale = workspace->headerBar().captureOpening();
  *stale.chosen = target;
  // The kit's sounds are untouched here; selecting another pad is already enough to make the
  // choice stale.
  workspace->session().setCurrentPad(5);
  workspace->headerBar().recentProjectsChosen(1, stale);
  EXPECT_FALSE(workspace->projectOperationRunning());
  // Captured after the pad change, so only the new kit adopted next can make this one stale.
  auto changed = workspace->headerBar().captureOpening();
  *changed.chosen = target;
  adopt(stateWithSounds(*workspace->session().state(), {{1, {}}}));
  workspace->headerBar().recentProjectsChosen(1, changed);
  EXPECT_FALSE(workspace->projectOperationRunning());

  // Closed without a choice: nothing.
  workspace->headerBar().recentProjectsChosen(0, workspace->headerBar().captureOpening());
  EXPECT_FALSE(workspace->projectOperationRunning());

  // A fresh choice opens the project, after the unsaved-changes question.
  workspace->saveProjectFile(target);
  ASSERT_TRUE(settled());
  auto fresh = workspace->headerBar().captureOpening();
  *fresh.chosen = target;
  workspace->headerBar().recentProjectsChosen(1, fresh);
  // Read before the message loop runs: the open has to start within the call itself.
  EXPECT_EQ(workspace->statusText(), "Opening project and checking its sound files...");
  ASSERT_TRUE(settled());
}

} // namespace
} // namespace sorvane::test
