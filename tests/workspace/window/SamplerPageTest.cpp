/*
 * Exercises the sampler page in the workspace window: showing and hiding it, pad and tempo
 * following, key and MIDI input, loading auditions, drops, stems, painted snapshots and restored
 * undo steps. Tests reach the view through the page and the session through the workspace, change
 * one and check the other. Audio blocks are rendered by hand where the engine has to process
 * something, and the message loop is pumped where an answer comes back later. A second fixture
 * builds another workspace on an engine of its own to play the part of a plug-in host.
 */
#include "app/pages/WorkspacePageRegistry.h"
#include "tests/workspace/window/WorkspaceFixture.h"

#include "app/ui/AdaptedColour.h"
#include "app/ui/AppearanceState.h"
#include "browser/view/FileBrowser.h"
#include "edit/view/EditPage.h"
#include "sampler/view/SamplerPage.h"
#include "sampler/view/SamplerViewStemPanel.h"
#include "sampler/view/SamplerViewTempoPanel.h"
#include "tests/app/GuiFixture.h"
#include "tests/support/KitBuilders.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"

#include <cmath>
#include <mutex>

namespace sorvane::test {
namespace {

using prototype::SamplerPage;
using prototype::SamplerView;
using prototype::WorkspaceView;

// Compares red, green and blue separately and ignores alpha. With tolerance 6, a red of 23 matches
// 29 but not 30, and one channel out of range is enough to fail.
bool near(juce::Colour actual, juce::Colour expected, int tolerance) {
  const auto close = [&](juce::uint8 a, juce::uint8 b) { return std::abs(int(a) - int(b)) <= tolerance; };
  return close(actual.getRed(), expected.getRed()) && close(actual.getGreen(), expected.getGreen()) &&
         close(actual.getBlue(), expected.getBlue());
}

// Interleaved stereo with the same sine in both channels, peaking at 0.8. A step of 0.002 radians
// a frame makes one period about 3142 frames long, or roughly 15 Hz at 48 kHz.
std::shared_ptr<const engine::DecodedAudio> toneAudio(std::uint64_t frames, std::uint32_t rate = 48000) {
  std::vector<float> samples(frames * 2);
  // The conversion of f to float is exact up to 2^24, and the longest tone made here, 48000 * 90 =
  // 4320000 frames, stays well below that.
  for (std::uint64_t f = 0; f < frames; ++f)
    samples[2 * f] = samples[2 * f + 1] = 0.8f * std::sin(static_cast<float>(f) * 0.002f);
  return std::make_shared<const engine::DecodedAudio>(rate, 2, std::move(samples));
}

// A stream with no file behind it. Reads ignore the frame position and fill the whole span with
// 0.25, so the order and size of reads cannot change what is heard.
class ConstantSource : public prototype::StreamingPreview::Source {
public:
  void open() override {}
  void read(std::uint64_t, std::span<float> samples) override { std::fill(samples.begin(), samples.end(), 0.25f); }
  void close() noexcept override {}
};

// Builds a mono 48 kHz preview from a single leaf that spans all the frames, and primes it before
// handing it out; 96000 frames make two seconds.
std::shared_ptr<prototype::StreamingPreview> constantPreview(std::uint64_t frames) {
  std::vector<prototype::StreamingPreview::Leaf> leaves;
  leaves.push_back({std::make_unique<ConstantSource>(), 48000, 1, frames});
  auto preview = prototype::StreamingPreview::create(std::move(leaves), 48000, 1, nullptr, std::nullopt);
  preview->prime({}, 5000);
  return preview;
}

// Starts with the Edit page showing and no source in the sampler, so each test calls showSampler
// and installSource only where it needs them.
class SamplerPageTest : public WorkspaceTest {
protected:
  // The cast is to a reference, so a page of another type throws std::bad_cast instead of giving a
  // null pointer to check.
  SamplerPage& page() {
    return dynamic_cast<SamplerPage&>(workspace->workspacePages().page(static_cast<int>(WorkspaceView::Sampler)));
  }
  SamplerView& view() { return page().view(); }

  // A failed ASSERT leaves only this helper: the calling test is marked failed but still runs on.
  void showSampler() {
    workspace->showView(static_cast<int>(WorkspaceView::Sampler));
    ASSERT_TRUE(view().isVisible());
  }

  // Fills the view only. A test that also needs the source in the session passes it to
  // samplerSources() itself. The tone serves as both the sample's audio and the playback audio,
  // ten seconds at 48 kHz.
  void installSource() {
    const auto audio = toneAudio(480000);
    prototype::LoadedSample sample{workspaceSource(), audio, "Drum break", {}, std::nullopt, {}, {}, {}};
    view().setStretchEngine(domain::StretchEngine::Signalsmith);
    view().setSource(std::move(sample), audio, false, nullptr, {});
  }

  static domain::SampleSource workspaceSource() {
    // The rate, channel count and frame count describe the tone made in installSource, so the two
    // have to be changed together.
    domain::AudioFingerprint fp("sorvane.ieee754-f32le-interleaved", 1, testDigest(0xaa), 48000, 2, 480000);
    return domain::SampleSource(testId<domain::SampleId>(1), domain::SourceIdentity(testDigest(0x11), 1000, fp),
                                testPath(), std::nullopt, {});
  }

  juce::File writeWav(const std::string& name, int frames) {
    return juce::File(folder.write(name, wavFloatFile(2, 48000, sine(frames, 48000.0, 220.0, 0.5f, 2))).string());
  }

  // The window painted as it shows, in the window's own coordinates.
  juce::Image snapshot(const std::string& name) {
    // At scale 1.0 one image pixel is one window unit, so points from inWindow can be used
    // directly as pixel positions.
    auto image = workspace->createComponentSnapshot(workspace->getLocalBounds(), true, 1.0f);
    juce::File(SORVANE_SNAPSHOT_DIR).createDirectory();
    juce::File file(juce::String(SORVANE_SNAPSHOT_DIR) + "/" + name + ".png");
    // A FileOutputStream on an existing file writes at its end, so without the delete a new
    // picture would land behind the old one.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
    return image;
  }

  // A point of the view in the window's coordinates.
  juce::Point<int> inWindow(juce::Point<int> point) { return point + view().getPosition(); }

  TempFolder folder;
};

TEST_F(SamplerPageTest, TheSamplerPageShowsTheViewWithTheBankSelectorInItsPlace) {
  showSampler();
  EXPECT_EQ(view().getParentComponent(), workspace.get());
  // bankSelectorArea is in the view's coordinates and the selector's bounds are in the
  // workspace's. As the workspace is the view's parent, adding the view's position converts one to
  // the other.
  const auto area = view().bankSelectorArea + view().getPosition();
  EXPECT_EQ(workspace->banks().getBounds(), area);
  EXPECT_FALSE(workspace->padButton(0).isVisible());
  workspace->showView(static_cast<int>(WorkspaceView::Play));
  EXPECT_FALSE(view().isVisible());
  EXPECT_TRUE(workspace->padButton(0).isVisible());
}

TEST_F(SamplerPageTest, EnteringTheSamplerPageEditsTheCueOfThePadMadeCurrentElsewhere) {
  showSampler();
  const int first = workspace->session().selectedPad();
  EXPECT_EQ(view().selectedPad, first);
  // The pad changes while the sampler page is hidden, and the view is checked straight after it
  // shows, without pumping. Going up to 21 and back down to 3 covers a pad past the first sixteen
  // and a return to them.
  for (const int pad : {21, 3}) {
    workspace->showView(static_cast<int>(WorkspaceView::Play));
    workspace->session().setCurrentPad(pad);
    showSampler();
    EXPECT_EQ(view().selectedPad, pad);
  }
}

TEST_F(SamplerPageTest, HiddenPagesTimersStopUntilThePageShows) {
  auto* browser = dynamic_cast<prototype::FileBrowser*>(
      workspace->workspacePages().page(static_cast<int>(WorkspaceView::Browse)).component());
  ASSERT_NE(browser, nullptr);
  // Waits out scanning and library loading so that the ticking checks below look at a browser with
  // no work of its own.
  pumpMessagesUntil([browser] { return !browser->isScanning() && !browser->library().isLoading(); }, 5000);
  browser->poll();
  // Called by hand so that the test need not wait for a real tick: after one callback on a hidden
  // page the timer must be off.
  view().timerCallback();
  EXPECT_FALSE(view().isTimerRunning()) << "the Edit page shows at start";
  EXPECT_FALSE(browser->ticking());

  showSampler();
  EXPECT_TRUE(view().isTimerRunning());
  workspace->showView(static_cast<int>(WorkspaceView::Browse));
  EXPECT_TRUE(browser->ticking());
  view().timerCallback();
  EXPECT_FALSE(view().isTimerRunning());
  // No poll follows, so the page change alone has to stop the browser's ticking.
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  EXPECT_FALSE(browser->ticking());
}

TEST_F(SamplerPageTest, PressedPadsAreFollowedOnlyWithFollowViewAndNoMarkerDrag) {
  EXPECT_TRUE(page().padsFollowed().pressed);
  EXPECT_FALSE(page().padsFollowed().hitOnOtherBank);
  // Any pad number here means that pad's marker is being dragged, and -1 means no drag. The field
  // is set directly, so padsFollowed has to work out its answer at the time of the call.
  view().markerDragPad = 3;
  EXPECT_FALSE(page().padsFollowed().pressed);
  view().markerDragPad = -1;
  // No notification is sent, so no click handler runs and the button's state itself has to be
  // read.
  view().viewButtons[4].setToggleState(false, juce::dontSendNotification);
  EXPECT_FALSE(page().padsFollowed().pressed);
}

TEST_F(SamplerPageTest, TheKitTempoReachesTheViewWhichThenLeavesTheEngineTempoAlone) {
  showSampler();
  // The second argument says whether to follow the host; false makes 96 the tempo in effect as
  // well as the kit's own.
  workspace->session().sampleEdits().changePlaybackTempo(96.0, false);
  ASSERT_TRUE(pumpUntil([&] { return view().kitTempoReceived && view().targetBpm == 96.0; }));
  EXPECT_DOUBLE_EQ(view().ownTargetBpm, 96.0);
  EXPECT_FALSE(view().followHostTempo);
  EXPECT_DOUBLE_EQ(view().targetTempoControl.getValue(), 96.0);
  // A condition that is never true just runs the message loop for the given time. If the view
  // answered the tempo change with one of its own, it would reach the engine in this time and fail
  // the next check.
  pumpUntil([] { return false; }, 200);
  EXPECT_DOUBLE_EQ(workspace->engineAudio().kitTempo().tempo, 96.0);
  EXPECT_FALSE(view().followHostToggle.isVisible()) << "the standalone build hides following";
}

// The plug-in's workspace on an engine of its own, as a host drives it.
class HostedSamplerPageTest : public WorkspaceTest {
protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    // The engine gets the host's locks before the workspace is built on it. Holding preparations
    // and attaching the host come last because both need the finished workspace.
    engine.bindHostLocks(&hostMutex, &hostCallbackLock);
    hosted = std::make_unique<prototype::AppWorkspace>(false, juce::File(), juce::Image(), &engine,
                                                       prototype::workspacePageRegistry(juce::File()));
    holdPreparationsOf(*hosted);
    host.attach(hosted->session());
  }
  void TearDown() override {
    // The workspace was given a pointer to the engine member, so it goes first, and before the
    // base fixture takes down what it set up.
    hosted.reset();
    WorkspaceTest::TearDown();
  }
  SamplerView& hostedView() {
    return dynamic_cast<SamplerPage&>(hosted->workspacePages().page(static_cast<int>(WorkspaceView::Sampler))).view();
  }
  // Converts the millisecond counter to seconds, so 2500 ms becomes 2.5. Tests call this inside
  // the pump condition, which renews the time stamp on each pass.
  void hostPlaysAt(double bpm) { engine.setHostTransport(bpm, juce::Time::getMillisecondCounterHiRes() * 0.001); }

  // Members are destroyed in reverse order, so the locks are declared ahead of the engine that is
  // given their addresses, and the engine ahead of the workspace that uses it.
  std::recursive_mutex hostMutex;
  juce::CriticalSection hostCallbackLock;
  prototype::SamplerAudio engine;
  FakeHost host;
  std::unique_ptr<prototype::AppWorkspace> hosted;
};

TEST_F(HostedSamplerPageTest, TheViewFollowsTheHostTempoAndReturnsToTheKitTempo) {
  auto& view = hostedView();
  // The heartbeat tells the shown page of the host's tempo; a hidden one
  // learns it when it shows.
  hosted->showView(static_cast<int>(WorkspaceView::Sampler));
  EXPECT_TRUE(view.hosted);
  EXPECT_EQ(view.tempoPanel->getHeight(), 430);
  // The kit's own tempo is 100 and the host's is 140, so the target shows which one is in effect,
  // while ownTargetBpm keeps the 100 to return to.
  hosted->session().sampleEdits().changePlaybackTempo(100.0, true);
  ASSERT_TRUE(pumpUntil([&] {
    hostPlaysAt(140.0);
    return view.followHostTempo && view.targetBpm == 140.0;
  }));
  EXPECT_DOUBLE_EQ(view.externalTempoInEffect, 140.0);
  EXPECT_DOUBLE_EQ(view.ownTargetBpm, 100.0);
  EXPECT_FALSE(view.targetTempoControl.isEnabled()) << "the host decides the target";

  // The host goes on playing at 140 here, so only the cleared follow flag can bring the target
  // back to 100.
  hosted->session().sampleEdits().changePlaybackTempo(100.0, false);
  ASSERT_TRUE(pumpUntil([&] {
    hostPlaysAt(140.0);
    return !view.followHostTempo && view.targetBpm == 100.0;
  }));
}

TEST_F(SamplerPageTest, TheEditViewsTempoButtonOpensTheTempoWindowAndGetsItsEditingBack) {
  auto& edit =
      dynamic_cast<prototype::EditPage&>(workspace->workspacePages().page(static_cast<int>(WorkspaceView::Edit)));
  ASSERT_TRUE(edit.view.onTempoClicked != nullptr);
  installSource();
  edit.view.onTempoClicked();
  ASSERT_NE(view().tempoWindow.getComponent(), nullptr);
  EXPECT_TRUE(edit.view.interactionUnderWay()) << "editing waits while the window is open";
  view().closeTempoWindow();
  // The Edit view may get its editing back only through the message loop, hence the wait. By then
  // the close callback has been used up and must be empty.
  ASSERT_TRUE(pumpUntil([&] { return !edit.view.interactionUnderWay(); }));
  EXPECT_EQ(view().tempoOptionsClosed, nullptr);

  // A busy source opens nothing and leaves the Edit view as it was.
  view().setSourceBusy(true, false);
  edit.view.onTempoClicked();
  EXPECT_EQ(view().tempoWindow.getComponent(), nullptr);
  EXPECT_FALSE(edit.view.interactionUnderWay());
  // No window opened, so no callback may be left waiting for a close.
  EXPECT_EQ(view().tempoOptionsClosed, nullptr);
}

TEST_F(SamplerPageTest, AKindZeroNotificationReachesTheView) {
  startOutput();
  showSampler();
  auto& engine = workspace->engineAudio();
  engine.setMidiCapture(true);
  const auto before = view().triggeredNotifications;
  engine.handleMidiPlaybackEvent({36, 1, 1.0f, false});
  std::vector<float> left(256), right(256);
  float* outputs[] = {left.data(), right.data()};
  // Renders one block of 256 frames by hand so that the engine processes the MIDI event. The
  // notification then travels to the view through the message loop, which is why the check is
  // pumped.
  engine.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, {});
  ASSERT_TRUE(pumpUntil([&] { return view().triggeredNotifications > before; }));
  engine.setMidiCapture(false);
}

TEST_F(SamplerPageTest, APadKeyOnTheSamplerPageCapturesAndPlaysNoPad) {
  startOutput();
  showSampler();
  auto& engine = workspace->engineAudio();
  const auto triggers = engine.triggerCount();
  // The key is taken from the bindings in force for the current layout, so the test holds no fixed
  // key of its own.
  const auto keys = ui::padKeyBindingsForLayout(ui::padKeyBindingsState().bindings);
  EXPECT_TRUE(workspace->keyPressed(juce::KeyPress(keys[0]), workspace.get()));
  std::vector<float> left(256), right(256);
  float* outputs[] = {left.data(), right.data()};
  // A block is rendered before the counts are compared, so that a trigger merely queued by the key
  // press would show up in them.
  engine.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, {});
  EXPECT_EQ(engine.triggerCount(), triggers);
  EXPECT_FALSE(engine.padStatus(0).active);
}

TEST_F(SamplerPageTest, TheLoadingAuditionGivesTheViewItsSessionStreamAndFinish) {
  startOutput();
  showSampler();
  auto& session = workspace->session();
  // The token 7 ties the audition together: the stream and the end below carry the same number as
  // this start. The shown name is the file's without its extension.
  session.loadingAuditions().beginSampler(writeWav("loop.wav", 48000), 7, std::make_shared<std::atomic<bool>>(false),
                                          nullptr);
  ASSERT_TRUE(view().loadingSession.has_value());
  EXPECT_EQ(view().loadingSession->token, 7u);
  EXPECT_EQ(view().loadingSession->name, "loop");
  EXPECT_TRUE(static_cast<bool>(view().loadingPlayObserver));

  // Only a source too long to decode in memory gets a stream; the session
  // hands it over through the page's hook.
  ASSERT_TRUE(static_cast<bool>(session.loadingAuditions().samplerHooks().playback));
  // The hook is called directly with a ready stream, so this step does not depend on how long the
  // file is.
  session.loadingAuditions().samplerHooks().playback(7, constantPreview(96000));
  ASSERT_NE(view().loadingSession->preview, nullptr);
  EXPECT_EQ(view().loadingSession->preview->sampleRate(), 48000u);

  // Ending with true closes the loading session but leaves a handover pending in the view.
  session.loadingAuditions().endSampler(7, true);
  EXPECT_FALSE(view().loadingSession.has_value());
  EXPECT_TRUE(view().loadingHandoverPending);
}

// Stop all stops the source through the view, so the view shows it
// stopped too.
TEST_F(SamplerPageTest, StopAllShowsTheSourcePlaybackStopped) {
  startOutput();
  showSampler();
  installSource();
  // Playback must really be running first, or the stopped state checked after Stop all would prove
  // nothing.
  view().togglePlayAndAssign();
  ASSERT_TRUE(view().sourcePlaying);
  ASSERT_EQ(view().playButton.getButtonText(), "Pause");

  workspace->stopAll().onClick();
  EXPECT_FALSE(view().sourcePlaying);
  EXPECT_NE(view().playButton.getButtonText(), "Pause");
  EXPECT_FALSE(workspace->engineAudio().auditionActive());
  EXPECT_EQ(workspace->statusText(), "All sounds stopped.");
}

TEST_F(SamplerPageTest, AFileDraggedOverTheWaveformHighlightsIt) {
  showSampler();
  const auto file = writeWav("hit.wav", 480);
  const auto over = inWindow(view().waveformArea.getCentre());
  workspace->fileDragMove({file.getFullPathName()}, over.x, over.y);
  EXPECT_TRUE(view().fileDragHighlight);
  // The same file listed twice still counts as two, so the highlight goes out though the pointer
  // has not moved.
  workspace->fileDragMove({file.getFullPathName(), file.getFullPathName()}, over.x, over.y);
  EXPECT_FALSE(view().fileDragHighlight);
  // Lights the waveform again so that the exit has a highlight to clear.
  workspace->fileDragMove({file.getFullPathName()}, over.x, over.y);
  workspace->fileDragExit({file.getFullPathName()});
  EXPECT_FALSE(view().fileDragHighlight);
}

TEST_F(SamplerPageTest, SnapshotsOfTheSamplerPageInDarkAndLight) {
  workspace->setSize(1060, 800);
  workspace->addToDesktop(0);
  workspace->setVisible(true);
  showSampler();
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
    ui::setAppearance(appearance);
    for (const int width : {1060, 900}) {
      workspace->setSize(width, 800);
      const std::string suffix =
          std::string(appearance == ui::Appearance::Dark ? "dark" : "light") + "-" + std::to_string(width);
      // Read again on each pass, since the new window width lays the view out afresh.
      const auto waveform = view().waveformArea;
      // The panel's fill, and the waveform in the accent at 70 % over it.
      const auto background = ui::adaptColourToTheme(juce::Colour(0xff171b23));
      // For example, red 23 under red 240 at 70 % gives 23 * 0.3 + 240 * 0.7, about 175, before
      // any change the theme makes to the two colours.
      const auto peaks = background.overlaidWith(ui::adaptColourToTheme(juce::Colour(0xfff0a83a)).withAlpha(0.7f));

      view().clearSource();
      auto empty = snapshot("sampler-page-empty-" + suffix);
      const auto corner = inWindow(waveform.getTopLeft() + juce::Point<int>(12, 12));
      EXPECT_TRUE(near(empty.getPixelAt(corner.x, corner.y), background, 6)) << suffix;

      view().beginSourceReplacement(11, "Drum break");
      std::vector<prototype::StreamingPreview::Peak> loading(2000, {-0.6f, 0.6f});
      // 24000 of 48000 frames are decoded, so the boundary lies in the middle and the points at
      // one and three quarters of the width fall on either side of it. The token has to match the
      // one given to beginSourceReplacement.
      view().setLoadingPeaks(11, loading, 24000, 48000);
      auto half = snapshot("sampler-page-loading-" + suffix);
      // Decoded peaks show on the left, the rest is shaded.
      const auto decodedPoint = inWindow({waveform.getX() + waveform.getWidth() / 4, waveform.getCentreY()});
      const auto pendingPoint = inWindow({waveform.getX() + waveform.getWidth() * 3 / 4, waveform.getCentreY()});
      // The loading peaks are lines, several to a pixel column.
      EXPECT_FALSE(near(half.getPixelAt(decodedPoint.x, decodedPoint.y), background, 40)) << suffix;
      EXPECT_FALSE(near(half.getPixelAt(pendingPoint.x, pendingPoint.y), peaks, 6)) << suffix;
      view().finishLoadingSession(11, false);

      installSource();
      auto loaded = snapshot("sampler-page-source-" + suffix);
      const auto middle = inWindow({waveform.getCentreX(), waveform.getCentreY()});
      // Off the centre line, which the waveform covers.
      EXPECT_TRUE(near(loaded.getPixelAt(middle.x, middle.y + 10), peaks, 12)) << suffix;
      EXPECT_EQ(view().sourceLabel.getText(), "Drum break");
    }
  }
  // The appearance is set for the whole program and not per window, so it is put back for the
  // tests that follow.
  ui::setAppearance(ui::Appearance::Dark);
  view().clearSource();
}

TEST_F(SamplerPageTest, TheStemControlsReachTheSessionAndItsAnswersReachTheView) {
  showSampler();
  auto& session = workspace->session();
  session.samplerSources().replaceSource(prototype::LoadedSample{
      testSource(5, 48000 * 90), toneAudio(48000 * 90), "song", {}, std::nullopt, {}, nullptr, {}});
  // The view's quality choice: the session's preset and its estimate line.
  view().chooseStemPreset(1);
  EXPECT_EQ(session.samplerStems().preset(), stems::DemucsPreset::extended);
  EXPECT_EQ(view().processingStatusLabel.getText(), "High takes longer. About 2 min to render.");
  // An applied mix mask becomes the selection code of a source part.
  std::vector<int> chosen;
  // Replaces the view's callback, so the codes are recorded here instead of selecting a source
  // part.
  view().selectStemSource = [&](int code) { chosen.push_back(code); };
  for (const int mask : {5, 0, 16, 4})
    view().mixStems(mask);
  // Four masks go in and three codes come out, so one mask reports nothing. Mask 5 has two bits
  // set and gives 21, which is 16 + 5; mask 4 has a single bit set and gives 3.
  EXPECT_EQ(chosen, (std::vector<int>{21, 16, 3}));
  // Cancel with nothing running says nothing; discard clears the line.
  view().cancelProcessing();
  EXPECT_EQ(view().processingStatusLabel.getText(), "High takes longer. About 2 min to render.");
  view().discardFailedMix();
  EXPECT_FALSE(session.samplerOperations().retryOffered());
  session.samplerSources().clear();
}

} // namespace
} // namespace sorvane::test

namespace sorvane::test {
namespace {

// What a drop on the Sampler page does depends on where it lands and what
// it carries: sounds on a cue pad load onto its kit pad, one file elsewhere
// becomes the source, and what the page cannot take is said.
TEST_F(SamplerPageTest, DropsGoOntoCuePadsOrBecomeTheSourceOrSayWhyNot) {
  startOutput();
  showSampler();
  const auto file = writeWav("hit.wav", 4800);
  // Keeps the pad load in flight, so that its label and the refusals during a load can be checked
  // without a race.
  holdPreparations = true;
  const auto onCuePad = inWindow(view().getCuePadBounds(view().visibleBankOffset + 3).getCentre());
  workspace->filesDropped({file.getFullPathName()}, onCuePad.x, onCuePad.y);
  ASSERT_TRUE(workspace->session().preparations().inFlight());
  EXPECT_TRUE(workspace->session().preparations().padLabel(view().visibleBankOffset + 3).has_value());
  // The drop went to the fourth pad of the visible bank, so the bank's first pad must not be
  // marked as loading.
  EXPECT_FALSE(workspace->session().preparations().padLabel(view().visibleBankOffset).has_value());

  // While that load runs no text drag is taken and no file drag lights the view.
  const auto clipOf = [](const juce::File& source) {
    return "<?xml version=\"1.0\"?>\n<vst-xml version=\"1\"><region><filename>" + source.getFullPathName() +
           "</filename><start>0</start><end>2400</end></region></vst-xml>";
  };
  const auto overWaveform = inWindow(view().waveformArea.getCentre());
  EXPECT_FALSE(workspace->isInterestedInTextDrag(clipOf(file)));
  workspace->fileDragMove({file.getFullPathName()}, overWaveform.x, overWaveform.y);
  EXPECT_FALSE(view().fileDragHighlight);
  workspace->session().undoHistory().undo(); // cancels the load
  // Released only after the undo, so the load cannot finish before it is cancelled.
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));

  // A clip of a file that is not audio is not taken; a usable one lights the view.
  EXPECT_FALSE(workspace->isInterestedInTextDrag(clipOf(file.getSiblingFile("notes.txt"))));
  workspace->textDragMove(clipOf(file), overWaveform.x, overWaveform.y);
  EXPECT_TRUE(view().fileDragHighlight);
  workspace->textDragExit(clipOf(file));
  EXPECT_FALSE(view().fileDragHighlight);

  // Each refused drop has to name its reason in the status line and start no preparation.
  struct Case {
    const char* what;
    std::function<void()> drop;
    juce::String status;
  };
  const auto away = inWindow({view().getWidth() - 4, view().getHeight() - 4});
  // A negative result means no cue pad. The drops below rely on this corner point being off the
  // pads, or they would load a pad instead.
  ASSERT_LT(view().findCuePadAt(away - view().getPosition()), 0);
  for (const auto& c : {
           Case{"two files away from the cue pads",
                [&] {
                  workspace->filesDropped({file.getFullPathName(), file.getFullPathName()}, away.x, away.y);
                },
                "Drop one source sample at a time."},
           Case{"a text that is no clip", [&] { workspace->textDropped("plain text", away.x, away.y); },
                "Drop one audio event with a source file and valid start/end points."},
       }) {
    // Cleared before each drop so that the message of the previous case cannot satisfy the check.
    view().statusLabel.setText({}, juce::dontSendNotification);
    c.drop();
    EXPECT_EQ(view().statusLabel.getText(), c.status) << c.what;
    EXPECT_FALSE(workspace->session().preparations().inFlight()) << c.what;
  }

  // One file away from the waveform becomes the source.
  workspace->filesDropped({file.getFullPathName()}, away.x, away.y);
  ASSERT_TRUE(pumpUntil([this] { return view().source.has_value(); }, 10000));
  EXPECT_EQ(view().source->file.getFileName(), "hit.wav");
}

} // namespace
} // namespace sorvane::test

namespace sorvane::test {
namespace {

TEST_F(SamplerPageTest, AnUndoneStepBringsThePageBackOnlyWhileItShowsBothOfItsSources) {
  startOutput();
  showSampler();
  installSource();
  auto& session = workspace->session();
  // installSource filled only the view; the session gets the same source so that the snapshot
  // holds both of the sources the restore compares.
  session.samplerSources().replaceSource(*view().source);
  const auto left = page().captureSamplerSnapshot();
  ASSERT_TRUE(left.has_value());
  auto brought = *left;
  // The tempo is the only difference from the page as it was left, so reading 97 afterwards shows
  // that the restore took place.
  brought.viewSourceBpm = 97.0;

  const auto otherSource = [](const domain::SampleSource& source) {
    // Keeps the identity and path and changes only the sample id from 1 to 9, so a restore that
    // compared content alone would wrongly accept it.
    return domain::SampleSource(testId<domain::SampleId>(9), source.identity(), source.originalPath(), std::nullopt,
                                {});
  };
  struct Case {
    const char* name;
    // Edits the snapshot the page is expected to show, not the page. Fresh audio for the same
    // source still restores, while another id in either source stops it.
    std::function<void(workspace_state::SamplerSourceSnapshot&)> change;
    bool restores;
  };
  const std::vector<Case> cases{
      {"the page the step left", [](auto&) {}, true},
      {"the same sources decoded again", [](auto& shown) { shown.viewSource.audio = toneAudio(480000); }, true},
      {"another sampler source",
       [&](auto& shown) { shown.workspaceSource.source = otherSource(shown.workspaceSource.source); }, false},
      {"another view source of the same audio",
       [&](auto& shown) { shown.viewSource.source = otherSource(shown.viewSource.source); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without an expected snapshot the restore is unconditional, which puts the page back to its
    // starting state before each case.
    page().restoreSamplerSnapshot(*left, std::nullopt);
    ASSERT_EQ(view().sourceBpm, left->viewSourceBpm);
    auto expected = *left;
    c.change(expected);
    page().restoreSamplerSnapshot(brought, expected);
    EXPECT_EQ(view().sourceBpm, c.restores ? 97.0 : left->viewSourceBpm);
  }
}

} // namespace
} // namespace sorvane::test
