/*
 * Drives the workspace's WAV export from a chosen folder or file to the files on disk, answering
 * its dialogs by number through the completeWavExport methods rather than by clicks, except in the
 * clipping test that presses real buttons. A typical run starts the output, adopts a kit of
 * constant-level sounds, hands a capture of the session state to folderChosen and then answers the
 * options, replace or clipping dialog that follows. Rendering ends on later messages, so the tests
 * wait for a phase before they look at files, status text or preferences.
 */
#include "tests/support/KitBuilders.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/IndependentWavReader.h"
#include "tests/workspace/window/WorkspaceFixture.h"
#include "workspace/WavExportPreferences.h"
#include "workspace/view/WavExportClippingDialog.h"
#include "workspace/view/WavExportOptionsDialog.h"

namespace sorvane::test {
namespace {

using Phase = prototype::AppWorkspace::WavExportPhase;
using prototype::WorkspaceView;

class WavExportFlow : public WorkspaceTest {
protected:
  // Outlives the workspace: TearDown destroys the workspace before the fixture's members go.
  TempFolder temp;
  juce::File folder() const { return juce::File((temp / "export").string()); }

  void SetUp() override {
    WorkspaceTest::SetUp();
    // Keeps the saved export choices inside the temporary folder, so a test neither reads nor
    // changes the user's own. The "prefs" folder is not made here, so saving has to create it.
    workspace->wavExport().setPreferencesFile(juce::File((temp / "prefs" / "wav-export.xml").string()));
    ASSERT_TRUE(folder().createDirectory().wasOk());
    // Taken before any adopt, so each kit starts from the same initial state and pads of an
    // earlier kit do not carry over.
    base = workspace->session().state();
  }
  workspace_state::SharedState base;

  // A state with sounds on these pads, each at `level`.
  std::shared_ptr<workspace_state::State> kit(const std::map<int, TestSound>& sounds, float level = 0.25f) {
    // Puts a sound on each listed pad first, because the loop below dereferences that pad's sample
    // slot. The audio is then swapped for a stereo buffer of frames * 2 equal values, which makes
    // the peak exactly `level`; 1.5 lies above full scale and forces clipping.
    auto state = stateWithSounds(*base, sounds);
    for (const auto& [pad, sound] : sounds)
      state->samples[static_cast<std::size_t>(pad)]->audio = std::make_shared<const engine::DecodedAudio>(
          sound.rate, 2, std::vector<float>(static_cast<std::size_t>(sound.frames * 2), level));
    return state;
  }

  // Reads the session's state at the moment of the call, so adopt the kit first. Pads count from
  // 0, and the fifth value rounds the pad down to the start of its bank of 16: pad 40 gives 32.
  prototype::workspace::WavExportCapture capture(int start, int count, int pad) const {
    return {workspace->session().state(), start, count, pad, pad / 16 * 16, std::nullopt, std::nullopt};
  }

  // Null when no dialog is open or when the open one is of another kind, so check it before use.
  ui::WavExportOptionsDialog* options() const {
    return dynamic_cast<ui::WavExportOptionsDialog*>(workspace->wavExportDialog());
  }

  bool phaseIs(Phase phase) {
    return pumpUntil([&] { return workspace->wavExport().phase() == phase; }, 20000);
  }
};

TEST_F(WavExportFlow, ScopesOfferedAndCancelledOptions) {
  startOutput();
  // Bank 1 is empty: the export offers the whole kit.
  adopt(kit({{16, {}}}));
  workspace->requestWavExport();
  EXPECT_EQ(workspace->lastChooserTitle, "Export WAVs for the whole kit - choose or name a folder");
  // An empty juce::File is what a dismissed chooser yields; it must end the export before a job
  // exists.
  workspace->wavExport().folderChosen(juce::File(), capture(0, 128, 0));
  EXPECT_EQ(workspace->wavExport().job(), nullptr);

  // Mixed rates in the current bank; the selected pads hold nothing.
  adopt(kit({{16, {}}, {17, {44100, 4800, ""}}, {40, {}}}));
  workspace->session().setCurrentPad(16);
  workspace->wavExport().folderChosen(folder(), capture(16, 16, 16));
  ASSERT_EQ(workspace->wavExport().phase(), Phase::options);
  // Refers into the job, which is gone once the export is cancelled below, so read it only before
  // that.
  const auto& scopes = workspace->wavExport().job()->scopes;
  ASSERT_EQ(scopes.size(), 3u);
  EXPECT_EQ(scopes[0].label, "Current bank 2");
  ASSERT_EQ(scopes[0].sounds.size(), 2u);
  // File names count pads from 1 with three digits: index 17 becomes pad-018.
  EXPECT_EQ(scopes[0].sounds[1].fileName, "pad-018.wav");
  EXPECT_EQ(scopes[1].label, "Whole kit");
  EXPECT_EQ(scopes[1].sounds.size(), 3u);
  // A scope without sounds is still listed, so the order of the three scopes stays fixed.
  EXPECT_TRUE(scopes[2].sounds.empty());
  EXPECT_EQ(scopes[2].label, "Selected pads");
  ASSERT_NE(options(), nullptr);
  EXPECT_EQ(options()->selectedScope(), 0);
  EXPECT_EQ(options()->sampleRates().getItemText(0), "Source rate (mixed)");

  // Answer 0 cancels and 1 accepts.
  workspace->completeWavExportOptions(0);
  ASSERT_TRUE(phaseIs(Phase::idle));
  EXPECT_EQ(workspace->statusText(), "WAV export cancelled.");
  EXPECT_FALSE(workspace->statusErrorPopup().isVisible());
  EXPECT_EQ(workspace->wavExport().job(), nullptr);
  EXPECT_FALSE(workspace->kitBusy());
  // Preferences are not written for an export that was cancelled.
  EXPECT_FALSE(workspace->wavExport().preferencesFile().exists());
}

TEST_F(WavExportFlow, AKitFileIsRefusedBeforeAnyRender) {
  startOutput();
  auto state = kit({{0, {}}});
  const auto target = folder().getChildFile("pad-001.wav");
  // The kit refers to the very path the export would write, but no such file is made. The refusal
  // therefore has to come from comparing paths, not from finding a file on disk.
  state->samples[0]->file = target;
  adopt(state);
  workspace->wavExport().folderChosen(folder(), capture(0, 16, 0));
  ASSERT_EQ(workspace->wavExport().phase(), Phase::options);
  workspace->completeWavExportOptions(1);
  ASSERT_TRUE(phaseIs(Phase::idle));
  EXPECT_EQ(
      workspace->lastErrorText(),
      "Could not export WAVs: This WAV is used by the current kit. Choose a different export filename or folder.");
  EXPECT_FALSE(target.exists());
  // Counts folders as well as files, so a leftover temporary item would also fail.
  EXPECT_EQ(folder().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
}

TEST_F(WavExportFlow, ClippingCancelReturnsToOptionsAndTheCapturedSoundsAreWritten) {
  startOutput();
  adopt(kit({{0, {}}}, 1.5f));
  workspace->wavExport().folderChosen(folder(), capture(0, 16, 0));
  ASSERT_EQ(workspace->wavExport().phase(), Phase::options);
  workspace->completeWavExportOptions(1);
  ASSERT_TRUE(phaseIs(Phase::clipping));
  auto* clipping = dynamic_cast<ui::WavExportClippingDialog*>(workspace->wavExportDialog());
  ASSERT_NE(clipping, nullptr);
  // A peak of 1.5 is 20 * log10(1.5) = 3.52 dB over full scale. The text shows 3.6 because 3.5
  // would not be enough: 1.5 * 10^(-3.5/20) is about 1.0025, while 3.6 gives about 0.991.
  EXPECT_EQ(clipping->amountText(), "3.6 dB");

  // Back to the options; the kit changes meanwhile, and the export still
  // renders what it captured.
  workspace->completeWavExportClipping(2);
  ASSERT_TRUE(phaseIs(Phase::options));
  // Compared after the adopt to prove that the document really changed; otherwise the check on
  // captured sounds would prove nothing.
  const auto changes = workspace->session().document().changes();
  adopt(kit({{0, {}}, {1, {}}}));
  ASSERT_NE(workspace->session().document().changes(), changes) << workspace->statusText();
  workspace->completeWavExportOptions(1);
  // The adopted kit peaks at 0.25, so reaching the clipping question again shows that the captured
  // 1.5 sound is the one rendered.
  ASSERT_TRUE(phaseIs(Phase::clipping));
  workspace->completeWavExportClipping(1);
  ASSERT_TRUE(phaseIs(Phase::idle));
  const auto written = folder().getChildFile("pad-001.wav");
  // The extra sentence about captured sounds appears because the kit changed during the export;
  // exports of an unchanged kit below report without it.
  EXPECT_EQ(workspace->statusText(), "1 WAV exported. Uses sounds captured at export. " + folder().getFullPathName());
  EXPECT_TRUE(written.existsAsFile());
  EXPECT_FALSE(folder().getChildFile("pad-002.wav").exists());
  EXPECT_TRUE(workspace->wavExport().preferencesFile().existsAsFile());
  EXPECT_EQ(readWavExportPreferences(workspace->wavExport().preferencesFile()).bitDepth, 24);
}

TEST_F(WavExportFlow, ReturnInTheClippingDialogReducesAndTheFloatChoiceKeepsThePeaksAtUnity) {
  startOutput();
  adopt(kit({{0, {}}}, 1.5f));
  // Shown, so that the dialog opens on the desktop and takes the focus.
  workspace->addToDesktop(0);
  workspace->setVisible(true);
  // Two folders keep the second export from meeting the first one's pad-001.wav, which would bring
  // up the replace question.
  const juce::File reduced((temp / "reduced").string()), kept((temp / "kept").string());

  // The reduction holds the focus when the dialog opens, so Return presses it.
  workspace->wavExport().folderChosen(reduced, capture(0, 16, 0));
  workspace->completeWavExportOptions(1);
  ASSERT_TRUE(phaseIs(Phase::clipping));
  auto* clipping = dynamic_cast<ui::WavExportClippingDialog*>(workspace->wavExportDialog());
  ASSERT_NE(clipping, nullptr);
  const auto buttons = clipping->buttons();
  ASSERT_EQ(buttons.size(), 3u);
  // Focus arrives through the message loop, so it has to be waited for before Return is sent to
  // the focused component.
  ASSERT_TRUE(pumpUntil([&] { return juce::Component::getCurrentlyFocusedComponent() == buttons[1]; }, 5000));
  EXPECT_EQ(buttons[0]->getExplicitFocusOrder(), 1) << "Tab still follows the button order";
  juce::Component::getCurrentlyFocusedComponent()->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
  ASSERT_TRUE(phaseIs(Phase::idle));
  auto wav = parseWav(readFile(reduced.getChildFile("pad-001.wav").getFullPathName().toStdString()));
  // Format 1 is integer PCM and format 3, expected further down, is IEEE float.
  EXPECT_EQ(wav.format, 1);
  EXPECT_EQ(wav.bits, 24);
  ASSERT_FALSE(wav.samples.empty());
  const auto [low, high] = std::minmax_element(wav.samples.begin(), wav.samples.end());
  // 24-bit samples run from -8388608 to 8388607, so a peak at either end would mean the signal was
  // clipped instead of reduced.
  EXPECT_LT(*high, 8388607.0) << "no sample at full scale";
  // Reduced by the 3.6 dB the dialog showed.
  EXPECT_NEAR(*high / 8388608.0, 1.5 * std::pow(10.0, -3.6 / 20.0), 1e-4);
  EXPECT_GT(*low, -8388608.0);

  // "I don't caaare!" writes 32-bit float at unity gain: the peaks stay whole.
  workspace->wavExport().folderChosen(kept, capture(0, 16, 0));
  workspace->completeWavExportOptions(1);
  ASSERT_TRUE(phaseIs(Phase::clipping));
  // The second export opens its own dialog; the earlier pointer belongs to one that has closed.
  clipping = dynamic_cast<ui::WavExportClippingDialog*>(workspace->wavExportDialog());
  ASSERT_NE(clipping, nullptr);
  // triggerClick only posts the click, so the phase changes once messages are pumped.
  clipping->buttons()[0]->triggerClick();
  ASSERT_TRUE(phaseIs(Phase::idle));
  wav = parseWav(readFile(kept.getChildFile("pad-001.wav").getFullPathName().toStdString()));
  EXPECT_EQ(wav.format, 3);
  EXPECT_EQ(wav.bits, 32);
  ASSERT_FALSE(wav.samples.empty());
  // 1.5 is exact in a 32-bit float, so the samples can be compared without a tolerance.
  for (const double sample : wav.samples)
    ASSERT_EQ(sample, 1.5);
  EXPECT_EQ(readWavExportPreferences(workspace->wavExport().preferencesFile()).bitDepth, 24)
      << "the chosen depth is kept";
}

TEST_F(WavExportFlow, ExistingTargetsAreAskedForOnceAndCancelLeavesThem) {
  startOutput();
  adopt(kit({{0, {}}, {1, {}}}));
  // Plain text makes an untouched file easy to recognise after the cancel.
  folder().getChildFile("pad-001.wav").replaceWithText("first");
  folder().getChildFile("pad-002.wav").replaceWithText("second");
  workspace->wavExport().folderChosen(folder(), capture(0, 16, 0));
  workspace->completeWavExportOptions(1);
  // Fetched without waiting: the question has to be open by the time completeWavExportOptions
  // returns.
  auto* question = dynamic_cast<juce::AlertWindow*>(workspace->wavExportDialog());
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->getName(), "Replace 2 existing WAV files?");
  workspace->completeWavExportReplace(0);
  ASSERT_TRUE(phaseIs(Phase::idle));
  EXPECT_EQ(folder().getChildFile("pad-001.wav").loadFileAsString(), "first");
  EXPECT_EQ(folder().getChildFile("pad-002.wav").loadFileAsString(), "second");
  EXPECT_EQ(workspace->statusText(), "WAV export cancelled.");

  // Replace writes both.
  workspace->wavExport().folderChosen(folder(), capture(0, 16, 0));
  workspace->completeWavExportOptions(1);
  workspace->completeWavExportReplace(1);
  ASSERT_TRUE(phaseIs(Phase::idle));
  EXPECT_TRUE(workspace->statusText().startsWith("2 WAVs exported. ")) << workspace->statusText();
  // A plain WAV header takes 44 bytes, so a larger file holds samples; the old text was only 5
  // bytes long.
  EXPECT_GT(folder().getChildFile("pad-001.wav").getSize(), 44);
}

// With no Documents folder, the chooser's start, a new folder named there
// is made with its parent and the export is written into it.
TEST_F(WavExportFlow, ANewFolderInAMissingDocumentsFolderIsMadeAndExportedInto) {
  startOutput();
  adopt(kit({{0, {}}}));
  const juce::File documents((temp / "Documents").string());
  ASSERT_FALSE(documents.exists());
  const auto named = documents.getChildFile("Drums");
  workspace->wavExport().folderChosen(named, capture(0, 16, 0));
  ASSERT_EQ(workspace->wavExport().phase(), Phase::options);
  workspace->completeWavExportOptions(1);
  ASSERT_TRUE(phaseIs(Phase::idle));
  EXPECT_EQ(workspace->statusText(), "1 WAV exported. " + named.getFullPathName());
  EXPECT_FALSE(workspace->statusErrorPopup().isVisible());
  EXPECT_GT(named.getChildFile("pad-001.wav").getSize(), 44);
}

TEST_F(WavExportFlow, OnePadsEditedSoundGoesToTheFileTheUserNames) {
  startOutput();
  // The second loaded pad shows that only the requested one is exported; the file count at the end
  // relies on it.
  adopt(kit({{2, {}}, {3, {}}}));
  workspace->session().setCurrentPad(2);
  const auto applied = workspace->session().state()->kit.pad(2).layers().front().edit();

  // Settings that differ from the applied ones mean an entry is still open.
  auto pending = applied;
  pending.fadeIn = applied.fadeIn + 10;
  workspace->chooseEditedWavExport(2, pending);
  EXPECT_EQ(workspace->lastErrorText(), "Apply or cancel the numeric edit before exporting edited WAV.");
  EXPECT_EQ(workspace->wavExport().job(), nullptr);

  workspace->chooseEditedWavExport(2, applied);
  EXPECT_EQ(workspace->lastChooserTitle, "Export WAV - pad 3");
  EXPECT_FALSE(workspace->exportWavs().isEnabled()) << "the chooser is open";
  // Keeps the state from when the chooser opened. The adopt that follows installs another one, so
  // the answer no longer matches the session and is turned down.
  const auto stale = workspace->session().state();
  adopt(kit({{2, {}}}));
  workspace->wavExport().editedFileChosen(folder().getChildFile("take.wav"), stale, 2);
  EXPECT_EQ(workspace->lastErrorText(), "The kit changed while choosing an edited WAV filename. Please export again.");

  // The pad menu's command opens the same chooser.
  workspace->padMenu().loadedPadChosen(workspace->padMenu().capture(2, applied), {80000, {}});
  EXPECT_EQ(workspace->lastChooserTitle, "Export WAV - pad 3");
  const auto take = folder().getChildFile("take.wav");
  workspace->wavExport().editedFileChosen(take, workspace->session().state(), 2);
  ASSERT_EQ(workspace->wavExport().phase(), Phase::options);
  ASSERT_NE(options(), nullptr);
  // One pad's sound leaves no scope to choose.
  EXPECT_FALSE(options()->hasScopeRow());
  ASSERT_EQ(workspace->wavExport().job()->request.sounds.size(), 1u);
  EXPECT_EQ(workspace->wavExport().job()->request.sounds.front().fileName, "take.wav");
  workspace->completeWavExportOptions(1);
  ASSERT_TRUE(phaseIs(Phase::idle));
  EXPECT_EQ(workspace->statusText(), "1 WAV exported. " + take.getFullPathName());
  EXPECT_GT(take.getSize(), 44);
  EXPECT_EQ(folder().getNumberOfChildFiles(juce::File::findFiles), 1);
}

TEST_F(WavExportFlow, TheExportButtonSitsInTheEditViewsKitRow) {
  startOutput();
  adopt(kit({{0, {}}}));
  workspace->setSize(1060, 800);
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  auto& button = workspace->exportWavs();
  EXPECT_TRUE(button.isVisible());
  EXPECT_EQ(button.getParentComponent(), workspace.get());
  // The button is laid out against the mixer button, on the same top edge and 8 pixels to its
  // right.
  EXPECT_EQ(button.getY(), workspace->mixer().getY());
  EXPECT_EQ(button.getX(), workspace->mixer().getRight() + 8);
  EXPECT_TRUE(button.isEnabled());
  EXPECT_EQ(button.getTitle(), "Export edited WAVs from bank 1, the whole kit or selected pads");
  workspace->showView(static_cast<int>(WorkspaceView::Play));
  // The button is a child of the workspace and not of the Edit page, so switching views has to
  // hide it explicitly.
  EXPECT_FALSE(button.isVisible());
}

} // namespace
} // namespace sorvane::test
