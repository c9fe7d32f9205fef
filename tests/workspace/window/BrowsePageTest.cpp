// The Browse page between the browser and the session's audition.
#include "tests/workspace/window/WorkspaceFixture.h"

#include "browser/BrowserWaveformScheduler.h"
#include "browser/view/BrowsePage.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/window/ToneWav.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace sorvane::test {
namespace {

using prototype::WorkspaceView;

// The Browse page shown with one tone selected in its browser, whose
// preview has been decoded.
class BrowsePageTest : public WorkspaceTest {
protected:
  prototype::BrowsePage& page() {
    return dynamic_cast<prototype::BrowsePage&>(
        workspace->workspacePages().page(static_cast<int>(WorkspaceView::Browse)));
  }
  prototype::FileBrowser& browser() { return page().fileBrowser(); }

  // An ASSERT in here returns from this helper alone and not from the test that called it, so a
  // caller has to check HasFatalFailure() before it uses the audition.
  void selectDecodedTone() {
    startOutput();
    file = juce::File((temp / "tone.wav").string());
    writeTone(file, 440.0);
    workspace->showView(static_cast<int>(WorkspaceView::Browse));
    workspace->timerCallback(); // the heartbeat notes the Browse page
    browser().openFolder(file.getParentDirectory());
    // The predicate polls the browser itself, so the scan is followed while the loop waits. The
    // folder holds just the tone, hence one entry, and row 0 below is that tone.
    ASSERT_TRUE(pumpUntil([&] {
      browser().poll();
      return !browser().isScanning() && browser().visibleEntries().size() == 1;
    }));
    browser().list().selectRow(0);
    ASSERT_EQ(browser().selectedFile(), file);
    auto& audition = workspace->session().browsing();
    ASSERT_TRUE(audition.conditionsHold());
    ASSERT_EQ(audition.state().previewFile, file);
    ASSERT_TRUE(pumpUntil([&] {
      page().followAudition();
      return audition.state().decoded != nullptr;
    }));
  }

  prototype::BrowserWaveformScheduler::ModuleLifetime module;
  TempFolder temp;
  juce::File file;
};

TEST_F(BrowsePageTest, ASeekThatPlaysTheSelectedFileNotesItAsARecentLocation) {
  selectDecodedTone();
  if (HasFatalFailure())
    return;
  auto& audition = workspace->session().browsing();
  const auto noted = [&] {
    const auto recent = browser().library().recent();
    return std::find(recent.begin(), recent.end(), file) != recent.end();
  };
  // Opening the folder or selecting the row may have noted the file already. With the list
  // emptied, an entry found after the seek must come from the seek.
  browser().library().clearRecent();
  ASSERT_FALSE(noted());
  ASSERT_TRUE(browser().onSeekAudition);
  browser().onSeekAudition(0.5);
  EXPECT_TRUE(audition.state().playing);
  EXPECT_TRUE(noted());
}

// The browser shows its audition stopped as soon as Stop all or leaving the
// page stopped it, without waiting for a heartbeat of its own.
TEST_F(BrowsePageTest, StopAllAndLeavingThePageShowTheAuditionStoppedAtOnce) {
  // Each stop takes the workspace as an argument and captures nothing, so one table can hold a
  // button click and two page changes.
  const std::pair<const char*, std::function<void(prototype::AppWorkspace&)>> stops[] = {
      {"Stop all", [](prototype::AppWorkspace& w) { w.stopAll().onClick(); }},
      {"the Play page", [](prototype::AppWorkspace& w) { w.showView(static_cast<int>(WorkspaceView::Play)); }},
      {"the Sampler page", [](prototype::AppWorkspace& w) { w.showView(static_cast<int>(WorkspaceView::Sampler)); }}};
  selectDecodedTone();
  if (HasFatalFailure())
    return;
  auto& audition = workspace->session().browsing();
  for (const auto& [name, stop] : stops) {
    SCOPED_TRACE(name);
    // The round before may have left the window on Play or Sampler, so each one returns to Browse
    // and repeats the heartbeat before it starts the audition again.
    workspace->showView(static_cast<int>(WorkspaceView::Browse));
    workspace->timerCallback();
    ASSERT_TRUE(browser().onAudition);
    browser().onAudition(file);
    ASSERT_TRUE(pumpUntil([&] {
      page().followAudition();
      return audition.state().playing;
    }));
    ASSERT_TRUE(browser().isPreviewPlaying());

    // Nothing is pumped between the stop and the checks, so a stop that reached the browser or the
    // engine through a later message would fail here.
    stop(*workspace);
    EXPECT_FALSE(audition.state().playing);
    EXPECT_EQ(audition.state().previewFile, juce::File());
    EXPECT_FALSE(browser().isPreviewPlaying());
    EXPECT_FALSE(browser().isPreviewLoading());
    EXPECT_FALSE(workspace->engineAudio().auditionActive());
  }
}

} // namespace
} // namespace sorvane::test
