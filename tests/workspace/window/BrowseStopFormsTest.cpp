/*
 * Checks how the browser's callbacks and its stop forms reach the session's audition, with a real
 * tone file and a started output. The test first fires the candidate callback and compares the
 * count of tempo match rebuilds, then auditions the same file once for each stop form and stops it
 * through the browser. All three forms must clear the preview file; the waveform left in the
 * audition's state tells them apart.
 */
#include "browser/BrowserWaveformScheduler.h"
#include "browser/view/BrowsePage.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/window/ToneWav.h"
#include "tests/workspace/window/WorkspaceFixture.h"

namespace sorvane::test {
namespace {

using prototype::WorkspaceView;

class BrowseStopFormsTest : public WorkspaceTest {
protected:
  prototype::BrowserWaveformScheduler::ModuleLifetime module;

  prototype::FileBrowser& browser() {
    return dynamic_cast<prototype::BrowsePage&>(
               workspace->workspacePages().page(static_cast<int>(WorkspaceView::Browse)))
        .fileBrowser();
  }
  // A shown audition of `file` whose waveform has arrived, so a stop that
  // keeps the loader can be told from one that drops it.
  void auditionUntilDrawn(const juce::File& file) {
    workspace->session().browsing().select(file, true, false);
    auto& audition = workspace->session().browsing();
    // Each pass refreshes the audition before it looks for the waveform. A time-out prints the
    // decoded pointer and the message, which tells a failed decode from a late waveform.
    ASSERT_TRUE(pumpUntil(
        [&] {
          audition.refresh();
          return audition.state().waveform != nullptr;
        },
        10000))
        << audition.state().decoded.get() << " " << audition.state().message;
  }
};

TEST_F(BrowseStopFormsTest, OnlyThePlainStopDropsTheLoaderAndTheCandidatesRebuildTheTempoMatches) {
  startOutput();
  TempFolder temp;
  const auto file = juce::File((temp / "kick.wav").string());
  writeTone(file, 220.0);
  workspace->showView(static_cast<int>(WorkspaceView::Browse));
  workspace->timerCallback();
  ASSERT_TRUE(workspace->session().browsing().conditionsHold());
  auto& audition = workspace->session().browsing();

  // A changed candidate set forces the rebuild, even with the same files.
  EXPECT_TRUE(static_cast<bool>(browser().onPreviewCandidatesChanged));
  const auto rebuilds = audition.tempoMatches().rebuilds();
  if (browser().onPreviewCandidatesChanged)
    browser().onPreviewCandidatesChanged();
  EXPECT_GT(audition.tempoMatches().rebuilds(), rebuilds);

  // The flag says whether the waveform must survive the stop. The names choose the arguments
  // below: selection gives (true, false), release (false, true) and plain (false, false).
  const std::pair<const char*, bool> forms[] = {{"selection", true}, {"release", true}, {"plain", false}};
  for (const auto& [name, keepsWaveform] : forms) {
    auditionUntilDrawn(file);
    if (HasFatalFailure())
      return;
    // As a std::string the name is compared by its text; == on the const char* would compare
    // addresses.
    const std::string form = name;
    browser().stopPreview(form == "selection", form == "release");
    EXPECT_EQ(audition.state().previewFile, juce::File()) << name;
    EXPECT_EQ(audition.state().waveform != nullptr, keepsWaveform) << name;
  }
}

} // namespace
} // namespace sorvane::test
