// The Browse page between the browser and the session's audition.
#include "tests/workspace/window/WorkspaceFixture.h"

#include "browser/BrowserWaveformScheduler.h"
#include "browser/view/BrowsePage.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/window/ToneWav.h"

#include <algorithm>

namespace sorvane::test {
namespace {

using prototype::WorkspaceView;

TEST_F(WorkspaceTest, ASeekThatPlaysTheSelectedFileNotesItAsARecentLocation) {
  prototype::BrowserWaveformScheduler::ModuleLifetime module;
  startOutput();
  TempFolder temp;
  const auto file = juce::File((temp / "tone.wav").string());
  writeTone(file, 440.0);
  workspace->showView(static_cast<int>(WorkspaceView::Browse));
  workspace->timerCallback(); // the heartbeat notes the Browse page
  auto& page =
      dynamic_cast<prototype::BrowsePage&>(workspace->workspacePages().page(static_cast<int>(WorkspaceView::Browse)));
  auto& browser = page.fileBrowser();
  browser.openFolder(file.getParentDirectory());
  ASSERT_TRUE(pumpUntil([&] {
    browser.poll();
    return !browser.isScanning() && browser.visibleEntries().size() == 1;
  }));
  browser.list().selectRow(0);
  ASSERT_EQ(browser.selectedFile(), file);
  auto& audition = workspace->session().browsing();
  ASSERT_TRUE(audition.conditionsHold());
  ASSERT_EQ(audition.state().previewFile, file);
  ASSERT_TRUE(pumpUntil([&] {
    page.followAudition();
    return audition.state().decoded != nullptr;
  }));

  const auto noted = [&] {
    const auto recent = browser.library().recent();
    return std::find(recent.begin(), recent.end(), file) != recent.end();
  };
  browser.library().clearRecent();
  ASSERT_FALSE(noted());
  ASSERT_TRUE(browser.onSeekAudition);
  browser.onSeekAudition(0.5);
  EXPECT_TRUE(audition.state().playing);
  EXPECT_TRUE(noted());
}

} // namespace
} // namespace sorvane::test
