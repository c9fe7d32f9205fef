#include "tests/workspace/window/WorkspaceFixture.h"

#include "app/ui/AdaptedColour.h"
#include "app/ui/AppearanceState.h"
#include "controller/view/ControllerPage.h"
#include "engine/PlaybackKernel.h"
#include "kit/ControllerProfile.h"
#include "kit/PadPlaybackSettingsFactory.h"
#include "sampler/view/SamplerPage.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace sorvane::test {
namespace {

using domain::ControllerAction;
using prototype::SamplerCue;
using prototype::SamplerPage;
using prototype::SamplerView;
using prototype::WorkspaceView;

constexpr std::uint64_t sourceFrames = 96000; // 2 seconds at 48 kHz
constexpr const char* guardText = "Finish the pending operation or sample edit before assigning cues.";

const std::vector<SamplerCue> twoCues = {
    {0, 0, 48000, 0, domain::StretchEngine::Signalsmith},
    {1, 48000, 0, 0, domain::StretchEngine::Signalsmith},
};

class SamplerViewWiringTest : public WorkspaceTest {
protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    startOutput();
    workspace->setSize(1400, 900);
    workspace->showView(static_cast<int>(WorkspaceView::Sampler));
    first = writeWav("first.wav", 220.0);
    second = writeWav("second.wav", 330.0);
  }

  prototype::workspace::Session& session() { return workspace->session(); }
  SamplerPage& samplerPage() {
    return dynamic_cast<SamplerPage&>(workspace->workspacePages().page(static_cast<int>(WorkspaceView::Sampler)));
  }
  SamplerView& view() { return samplerPage().view(); }
  // The page that takes a controller's actions.
  prototype::ControllerPage& controllerPage() {
    return dynamic_cast<prototype::ControllerPage&>(
        workspace->workspacePages().page(static_cast<int>(WorkspaceView::Controller)));
  }

  juce::File writeWav(const std::string& name, double hz) {
    return juce::File(folder.write(name, wavFloatFile(2, 48000, sine(sourceFrames, 48000.0, hz, 0.5f, 2))).string());
  }

  bool settled() {
    return pumpUntil([this] {
      return idle() && !session().samplerSources().loadInFlight() && !session().cueAssignment().inFlight() &&
             !session().cueAssignment().waiting();
    });
  }

  void load(const juce::File& file) {
    session().samplerLoad().load(file, std::nullopt, false, -1, std::nullopt);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(view().source);
    ASSERT_EQ(view().source->file.getFileName(), file.getFileName());
  }

  void assignTwoCues() {
    SamplerView::fire(view().assignCues, *view().source, twoCues);
    ASSERT_TRUE(settled());
    ASSERT_EQ(session().state()->kit.pad(1).layers().size(), 1u);
  }

  // The window in Dark and Light as PNGs named `name`, each with the
  // waveform drawn over the panel's fill at the waveform's centre.
  void snapshots(const std::string& name) {
    for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
      ui::setAppearance(appearance);
      const std::string suffix = appearance == ui::Appearance::Dark ? "dark" : "light";
      auto image = workspace->createComponentSnapshot(workspace->getLocalBounds(), true, 1.0f);
      juce::File(SORVANE_SNAPSHOT_DIR).createDirectory();
      juce::File file(juce::String(SORVANE_SNAPSHOT_DIR) + "/" + name + "-" + suffix + ".png");
      file.deleteFile();
      juce::FileOutputStream out(file);
      juce::PNGImageFormat().writeImageToStream(image, out);
      const auto centre = view().waveformArea.getCentre() + view().getPosition();
      const auto background = ui::adaptColourToTheme(juce::Colour(0xff171b23));
      const auto pixel = image.getPixelAt(centre.x, centre.y);
      const int distance = std::abs(int(pixel.getRed()) - int(background.getRed())) +
                           std::abs(int(pixel.getGreen()) - int(background.getGreen())) +
                           std::abs(int(pixel.getBlue()) - int(background.getBlue()));
      EXPECT_GT(distance, 40) << name << " " << suffix;
    }
    ui::setAppearance(ui::Appearance::Dark);
  }

  TempFolder folder;
  juce::File first, second;
};

TEST_F(SamplerViewWiringTest, CurrentIsOfferedOnlyWithListedSources) {
  samplerPage().syncSamplerViewPads();
  EXPECT_FALSE(view().currentSamplesAvailable);
  load(first);
  EXPECT_FALSE(view().currentSamplesAvailable);
  assignTwoCues();
  EXPECT_TRUE(view().currentSamplesAvailable);
  EXPECT_EQ(session().samplerMenus().reopenablePads(), std::vector<int>{0});
  // The kit's cues came back into the view, each pad with its range.
  ASSERT_EQ(view().cues.size(), 2u);
  EXPECT_EQ(view().cues[1].startFrame, 48000u);
  EXPECT_EQ(view().cues[1].endFrame, sourceFrames);
  EXPECT_TRUE(view().padLoaded[1]);
  EXPECT_EQ(view().padNames[1], "first");
  EXPECT_FALSE(view().padLoaded[2]);
}

TEST_F(SamplerViewWiringTest, PlayingACuePadOfAnotherSourceReopensIt) {
  load(first);
  assignTwoCues();
  load(second);
  const auto generation = session().samplerSources().generation();

  struct Case {
    const char* name;
    int pad;
    bool taken, reopens;
  };
  const Case cases[]{
      {"an empty pad plays nothing", 5, false, false},
      {"a pad beyond the kit", 128, false, false},
      {"a cue of another source", 1, true, true},
      {"a cue of the open source", 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = session().samplerSources().generation();
    EXPECT_EQ(SamplerView::fire(view().pressPad, c.pad, false), c.taken);
    EXPECT_EQ(session().samplerSources().loadInFlight(), c.reopens);
    ASSERT_TRUE(settled());
    EXPECT_EQ(session().samplerSources().generation(), before + (c.reopens ? 1 : 0));
    if (c.reopens) {
      ASSERT_TRUE(view().source);
      EXPECT_EQ(view().source->file.getFileName(), "first.wav");
      // The reopening pad is the current pad, and the view's cue pad.
      EXPECT_EQ(session().selectedPad(), c.pad);
      EXPECT_EQ(view().selectedPad, c.pad);
    }
    SamplerView::fire(view().releasePad, c.pad % 16);
  }
  EXPECT_GT(session().samplerSources().generation(), generation);
}

TEST_F(SamplerViewWiringTest, AssigningWhileTheChooserIsOpenIsRefusedAndTheKitsCuesReturn) {
  load(first);
  assignTwoCues();
  const auto kitCues = view().cues;

  samplerPage().chooseSamplerViewSource();
  ASSERT_TRUE(workspace->isSoundChoiceOpen());
  EXPECT_EQ(workspace->lastChooserTitle, "Load a sample to chop");
  // One chooser at a time, and no load while it is open.
  workspace->lastChooserTitle.clear();
  samplerPage().chooseSamplerViewSource();
  EXPECT_TRUE(workspace->lastChooserTitle.isEmpty());

  const auto generation = session().preparations().generation();
  view().cues = {{0, 100, 0, 0, domain::StretchEngine::Signalsmith}};
  SamplerView::fire(view().assignCues, *view().source, view().cues);
  EXPECT_EQ(view().statusLabel.getText(), guardText);
  EXPECT_EQ(view().cues, kitCues);
  EXPECT_FALSE(session().cueAssignment().waiting());
  EXPECT_EQ(session().preparations().generation(), generation);

  // A cancelled chooser loads nothing and lets the next one open.
  juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
  ASSERT_TRUE(pumpUntil([this] { return !workspace->isSoundChoiceOpen(); }));
  EXPECT_FALSE(session().samplerSources().loadInFlight());
  samplerPage().chooseSamplerViewSource();
  EXPECT_EQ(workspace->lastChooserTitle, "Load a sample to chop");
  juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
  ASSERT_TRUE(pumpUntil([this] { return !workspace->isSoundChoiceOpen(); }));
}

TEST_F(SamplerViewWiringTest, ANewProjectClearsTheViewAndCancelsTheLoad) {
  load(first);
  std::atomic<bool> hold{true}, started{false};
  session().samplerLoad().setStartHook([&] {
    started = true;
    while (hold.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  session().samplerLoad().load(second, std::nullopt, false, -1, std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return started.load(); }));
  session().cueAssignment().setWaiting(
      prototype::workspace::SamplerCueAssignmentPart::Request{*view().source, twoCues, session().state()->kit.id()});

  session().document().startNewProject("New project.");
  hold = false;
  EXPECT_FALSE(view().source);
  EXPECT_FALSE(session().samplerSources().source());
  EXPECT_FALSE(session().cueAssignment().waiting());
  EXPECT_FALSE(session().samplerSources().loadInFlight());
  EXPECT_FALSE(view().sourceBusy);
  // The cancelled load installs nothing when its job ends.
  pumpUntil([] { return false; }, 300);
  EXPECT_FALSE(view().source);
}

TEST_F(SamplerViewWiringTest, TheCueSourceComesBackOnceTheOutputIsReady) {
  load(first);
  assignTwoCues();
  load(second);
  session().setCurrentPad(1);

  // What opening a project leaves: an empty sampler waiting for its source,
  // here while the output is down.
  workspace->engineAudio().audioDeviceStopped();
  session().samplerLoad().reset();
  session().samplerSources().setRestorePending(true);
  EXPECT_FALSE(view().source);
  pumpUntil([] { return false; }, 200);
  EXPECT_FALSE(view().source);
  EXPECT_TRUE(session().samplerSources().restorePending());

  workspace->engineAudio().audioDeviceAboutToStart(device.get());
  ASSERT_TRUE(pumpUntil([this] { return view().source.has_value() && !session().samplerSources().loadInFlight(); }));
  EXPECT_EQ(view().source->file.getFileName(), "first.wav");
  EXPECT_FALSE(session().samplerSources().restorePending());
  EXPECT_EQ(view().cues.size(), 2u);
  // Restored once: the next ticks load nothing more.
  const auto generation = session().samplerSources().generation();
  pumpUntil([] { return false; }, 200);
  EXPECT_EQ(session().samplerSources().generation(), generation);
}

TEST_F(SamplerViewWiringTest, OrlithChosenBeforeItIsPreparedIsPreparedAndThenChosen) {
  load(first);
  ASSERT_EQ(view().stretchEngine, domain::StretchEngine::Orlith);
  SamplerView::fire(view().changeStretchEngine, domain::StretchEngine::Signalsmith);
  ASSERT_TRUE(settled());
  EXPECT_EQ(view().stretchEngine, domain::StretchEngine::Signalsmith);

  // The view without its analysis, as after a source that never had one.
  ASSERT_TRUE(view().setPreparedOrlithSource(view().sourcePlayback, nullptr, {}));
  SamplerView::fire(view().changeStretchEngine, domain::StretchEngine::Orlith);
  EXPECT_EQ(view().stretchEngine, domain::StretchEngine::Signalsmith);
  EXPECT_TRUE(session().samplerOutput().isOrlithRequested());
  ASSERT_TRUE(pumpUntil([this] { return view().stretchEngine == domain::StretchEngine::Orlith; }, 30000))
      << view().statusLabel.getText();
  EXPECT_NE(view().orlithSource, nullptr);
  EXPECT_FALSE(session().samplerOutput().isOrlithRequested());
  EXPECT_FALSE(session().samplerOutput().inFlight());

  // The engine in use, chosen again, only clears the status line.
  view().showStatus("An older message.", true);
  const auto generation = session().samplerSources().generation();
  SamplerView::fire(view().changeStretchEngine, domain::StretchEngine::Orlith);
  EXPECT_EQ(view().stretchEngine, domain::StretchEngine::Orlith);
  EXPECT_TRUE(view().statusLabel.getText().isEmpty());
  EXPECT_FALSE(session().samplerOutput().isOrlithRequested());
  EXPECT_EQ(session().samplerSources().generation(), generation);
}

TEST_F(SamplerViewWiringTest, ADawEventDroppedOnTheSamplerPageBecomesItsSource) {
  const auto clip = [&](std::uint64_t start, std::uint64_t end) {
    return "<?xml version=\"1.0\"?>\n<vst-xml version=\"1\"><region><filename>" + first.getFullPathName() +
           "</filename><start>" + juce::String(start) + "</start><end>" + juce::String(end) +
           "</end><name>Chorus</name><tempo>92</tempo></region></vst-xml>";
  };
  EXPECT_TRUE(workspace->isInterestedInTextDrag(clip(0, 24000)));
  EXPECT_FALSE(workspace->isInterestedInTextDrag("plain text"));
  workspace->textDropped(clip(24000, 72000), 300, 300);
  ASSERT_TRUE(settled());
  ASSERT_TRUE(view().source);
  EXPECT_EQ(view().source->displayName, "Chorus");
  EXPECT_EQ(view().source->file.getFileName(), "event.wav");
  EXPECT_EQ(view().source->audio->frameCount(), 48000u);
  EXPECT_DOUBLE_EQ(view().sourceBpm, 92.0);

  // Other pages take no events.
  workspace->showView(static_cast<int>(WorkspaceView::Play));
  EXPECT_FALSE(workspace->isInterestedInTextDrag(clip(0, 24000)));
}

// The Trim button with a range chosen: the trimmed file becomes the source
// of the view and of the cue pads, which keep playing the same audio; undo
// brings the old source back on both.
TEST_F(SamplerViewWiringTest, TrimmingMovesTheCuePadsAndUndoBringsTheOldSourceBack) {
  session().samplerStems().setRenderRoot(juce::File(folder.path().string()).getChildFile("renders"));
  load(first);
  const std::vector<SamplerCue> cues = {
      {0, 24000, 48000, 0, domain::StretchEngine::Signalsmith},
      {1, 48000, 72000, 0, domain::StretchEngine::Signalsmith},
  };
  SamplerView::fire(view().assignCues, *view().source, cues);
  ASSERT_TRUE(settled());
  const auto oldId = view().source->source.id();
  ASSERT_EQ(session().state()->kit.pad(1).layers().front().sampleId(), oldId);

  view().rangeSelection = {12000, 84000, true};
  view().updateControls();
  ASSERT_TRUE(view().trimButton.isEnabled());
  view().trimButton.triggerClick();
  ASSERT_TRUE(pumpUntil([this] { return session().samplerOperations().busy(); }, 20000));
  ASSERT_TRUE(pumpUntil([this] { return !session().samplerOperations().busy() && idle(); }, 30000));
  ASSERT_TRUE(view().source);
  EXPECT_EQ(view().source->file.getFileName(), "original.wav");
  ASSERT_TRUE(view().source->audio);
  EXPECT_EQ(view().source->audio->frameCount(), 72000u);
  const auto newId = view().source->source.id();
  EXPECT_NE(newId, oldId);
  for (const auto& [pad, start] : {std::pair{0, 12000u}, std::pair{1, 36000u}}) {
    const auto& layer = session().state()->kit.pad(static_cast<std::size_t>(pad)).layers().front();
    EXPECT_EQ(layer.sampleId(), newId) << pad;
    EXPECT_EQ(layer.edit().trimStart, start) << pad;
  }
  EXPECT_EQ(session().undoHistory().entries().undo.back().label, "trim sampler waveform");
  snapshots("sampler-trimmed");

  session().undoHistory().undo();
  ASSERT_TRUE(pumpUntil(
      [&] {
        return idle() && !session().samplerOperations().busy() && view().source &&
               view().source->source.id() == oldId &&
               session().state()->kit.pad(1).layers().front().sampleId() == oldId;
      },
      30000));
  EXPECT_EQ(view().source->file.getFileName(), "first.wav");
  EXPECT_EQ(session().state()->kit.pad(1).layers().front().edit().trimStart, 48000u);
  // The page shows the cue pads on the old source again.
  ASSERT_EQ(view().cues.size(), 2u);
  EXPECT_EQ(view().cues[1].pad, 1);
  EXPECT_EQ(view().cues[1].startFrame, 48000u);
  snapshots("sampler-trim-undone");
}

// A left press on the marker at `from`, dragged to `to`, and its release,
// through the view's own pointer handling.
juce::MouseEvent markerEvent(SamplerView& view, std::uint64_t frame, juce::ModifierKeys mods, juce::Point<float> down) {
  const auto now = juce::Time::getCurrentTime();
  const juce::Point<float> at(view.frameToX(frame) + 8.0f, static_cast<float>(view.waveformArea.getY()) + 12.0f);
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                          &view, &view, now, down, now, 1, at != down);
}
void dragMarker(SamplerView& view, std::uint64_t from, std::uint64_t to) {
  const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
  const auto pressed = markerEvent(view, from, left, {});
  view.mouseDown(markerEvent(view, from, left, pressed.position));
  view.mouseDrag(markerEvent(view, to, left, pressed.position));
}
void releaseMarker(SamplerView& view, std::uint64_t at) {
  view.mouseUp(markerEvent(view, at, {}, {}));
}

// Pads 21 to 30 hold the choke groups 1 to 10, and cue pad 1 left its
// group, so no group is left for it when its cue moves.
std::shared_ptr<workspace_state::State> crowded(const workspace_state::State& state) {
  auto next = std::make_shared<workspace_state::State>(state);
  next->kit.setPadPlayback(1, domain::makePadPlaybackSettings(16, 0, 0, 100, 0, 0, 0, 100));
  for (int group = 1; group <= 10; ++group)
    next->kit.setPadPlayback(
        static_cast<std::size_t>(20 + group),
        domain::makePadPlaybackSettings(16, static_cast<std::uint64_t>(group), 0, 100, 0, 0, 0, 100));
  return next;
}

// The cue preview plays the kit as it is: a kit change during a marker drag
// starts it again on the new kit; once nothing is dragged, waiting or being
// assigned, the pads play the kit's own cues again, also when the released
// marker's cues could not be assigned.
TEST_F(SamplerViewWiringTest, TheCuePreviewFollowsTheKit) {
  load(first);
  assignTwoCues();
  adopt(crowded(*session().state()));
  auto& preview = session().cuePreview();
  view().setViewRange(0, sourceFrames, true);

  // Released: the assignment is refused and the view shows the kit's start,
  // which the pad plays again.
  dragMarker(view(), 48000, 60000);
  ASSERT_EQ(view().markerDragPad, 1);
  ASSERT_TRUE(preview.active());
  releaseMarker(view(), 60000);
  ASSERT_TRUE(settled());
  EXPECT_TRUE(view().statusLabel.getText().startsWith("Could not assign cues: All 10 choke groups are in use"))
      << view().statusLabel.getText();
  ASSERT_EQ(view().cues.size(), 2u);
  EXPECT_EQ(view().cues[1].startFrame, 48000u);
  EXPECT_FALSE(preview.active()) << "the pad still plays the refused start";

  // A kit change during a drag: the preview goes on, on the new kit.
  dragMarker(view(), 48000, 30000);
  ASSERT_TRUE(preview.active());
  auto next = std::make_shared<workspace_state::State>(*session().state());
  next->kit.setPadPlayback(40, domain::makePadPlaybackSettings(16, 12, 0, 100, 0, 0, 0, 100));
  adopt(next);
  EXPECT_TRUE(preview.active()) << "the preview starts again on the new kit";
  EXPECT_EQ(view().markerDragPad, 1);
  // Once nothing is dragged, the next sync puts the kit's own cues back.
  view().markerDragPad = -1;
  samplerPage().syncSamplerViewPads();
  EXPECT_FALSE(preview.active());
}

// What the engine plays for a pad once its next block took the newest
// snapshot: where its one layer starts in the source, and its voice limit.
struct Heard {
  std::uint64_t start = 0;
  int voices = 0;
};
Heard heardOn(juce::AudioIODeviceCallback& engine, const engine::PlaybackKernel& kernel, int pad) {
  std::array<float, 256> left{}, right{};
  float* outputs[] = {left.data(), right.data()};
  engine.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, {});
  const auto& snapshot = *kernel.currentSnapshot();
  const auto& compiled = snapshot.pad(static_cast<std::size_t>(pad));
  const auto& layer = snapshot.layers()[compiled.firstLayer];
  return {static_cast<std::uint64_t>(std::llround(layer.startFraction * static_cast<double>(sourceFrames))),
          compiled.voiceLimit};
}

// Whatever reinstalls the kit's playback while a marker is held, the pads
// go on playing the dragged start on the kit as it now is, at either rate:
// a playback change of another pad, of the dragged pad itself or of the
// selected pads, one that finishes after the marker moved on, and the
// heartbeat's preparation of the same kit again.
TEST_F(SamplerViewWiringTest, TheEnginePlaysTheDraggedStartAfterEveryReinstalledKit) {
  using workspace_state::Change;
  for (const double rate : {48000.0, 44100.0}) {
    SCOPED_TRACE(rate);
    startOutput(rate);
    load(first);
    assignTwoCues();
    view().setViewRange(0, sourceFrames, true);
    auto& engine = workspace->engineAudio();
    const auto heard = [&] { return heardOn(engine, *engine.kernel(), 1); };
    const auto playback = [this](int pad, std::uint16_t voices) {
      const auto& kitPad = session().state()->kit.pad(static_cast<std::size_t>(pad));
      return session().selectedPadEdits().changePadPlayback(
          pad, domain::makePadPlaybackSettings(voices, 0, 0, 100, 0, 0, 0, 100), kitPad.layers().front().edit());
    };
    std::uint64_t at = 30000;
    dragMarker(view(), 48000, at);
    ASSERT_EQ(view().markerDragPad, 1);
    ASSERT_EQ(heard().start, at);

    struct Case {
      const char* name;
      std::function<bool()> change;
      int voices;                // of the dragged pad afterwards, 0 for unchanged
      std::uint64_t movedTo = 0; // while the change is prepared
    };
    const Case cases[]{
        {"another pad's playback", [&] { return playback(0, 5); }, 0},
        {"the dragged pad's own playback", [&] { return playback(1, 7); }, 7},
        {"the marker moved on meanwhile", [&] { return playback(1, 9); }, 9, 20000},
        {"the selected pads' playback",
         [&] {
           std::bitset<SamplerPage::padCount> pads;
           pads.set(0).set(1);
           session().selectedPadEdits().applySelectedPadPlayback(pads, 0, 3);
           return session().preparations().inFlight();
         },
         3},
        {"the heartbeat's preparation of the same kit",
         [&] { return session().preparationFlow().request({}, 0, nullptr, Change::reprepare, {}); }, 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const int voices = c.voices != 0 ? c.voices : heard().voices;
      holdPreparations = c.movedTo != 0;
      ASSERT_TRUE(c.change());
      if (c.movedTo != 0) {
        const auto pressed = markerEvent(view(), 48000, juce::ModifierKeys::leftButtonModifier, {});
        view().mouseDrag(markerEvent(view(), c.movedTo, juce::ModifierKeys::leftButtonModifier, pressed.position));
        at = c.movedTo;
        holdPreparations = false;
      }
      ASSERT_TRUE(pumpUntil([this] { return idle(); }));
      // Nothing queued or beating after the activation ends it again.
      for (int beat = 0; beat < 3; ++beat) {
        workspace->timerCallback();
        bool drained = false;
        juce::MessageManager::callAsync([&drained] { drained = true; });
        ASSERT_TRUE(pumpUntil([&] { return drained; }));
      }
      EXPECT_EQ(view().markerDragPad, 1);
      EXPECT_TRUE(session().cuePreview().active());
      const auto now = heard();
      EXPECT_EQ(now.start, at) << "the pad plays the dragged start";
      EXPECT_EQ(now.voices, voices) << "on the kit as it now is";
    }
    releaseMarker(view(), at);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(session().cuePreview().active());
    EXPECT_EQ(heard().start, at) << "the released start is assigned";
  }
}

// An undo during a marker drag ends the drag where it is, so the step puts
// back the kit the pads showed before it, and the pads stop previewing it.
TEST_F(SamplerViewWiringTest, AnUndoDuringAMarkerDragEndsTheDragFirst) {
  load(first);
  assignTwoCues();
  view().setViewRange(0, sourceFrames, true);
  dragMarker(view(), 48000, 30000);
  ASSERT_EQ(view().markerDragPad, 1);
  ASSERT_TRUE(session().cuePreview().active());
  ASSERT_FALSE(session().undoHistory().entries().undo.empty());

  session().undoHistory().undo();
  EXPECT_EQ(view().markerDragPad, -1);
  EXPECT_FALSE(session().cuePreview().active());
  ASSERT_TRUE(settled());
  EXPECT_TRUE(session().state()->kit.pad(1).layers().empty()) << "the assignment is undone";
}

// A press on a cue pad while pads are selected ends the selection; it is
// taken as the end of the selection unless a MIDI hit already ended it, in
// which case the press captures as it would outside the selection.
TEST_F(SamplerViewWiringTest, APressWhileSelectingEndsTheSelectionUnlessAPadHitDidFirst) {
  load(first);
  auto& engine = workspace->engineAudio();
  // MIDI note 36 plays the first pad.
  engine.useControllerProfile(domain::ControllerProfile("Pads", 1));
  ASSERT_FALSE(engine.notePads(36).empty());
  struct Case {
    const char* name;
    bool midiHitFirst;
    bool captures;
  };
  const Case cases[]{{"no hit before the press", false, false}, {"a MIDI hit before the press", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(settled());
    workspace->setSelectionMode(true, false);
    ASSERT_TRUE(pumpUntil([&] { return (engine.midiPadSelectWord() & 3u) == 1; }));
    if (c.midiHitFirst) {
      engine.handleMidiPlaybackEvent({36, 1, 1.0f, false});
      std::array<float, 256> left{}, right{};
      float* outputs[] = {left.data(), right.data()};
      engine.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, {});
      ASSERT_EQ(engine.midiPadSelectWord() & 3u, 2u);
    }
    view().capturePadCue(5, false);
    EXPECT_FALSE(session().padSelection().active());
    EXPECT_EQ(view().findCue(5) != nullptr, c.captures);
    ASSERT_TRUE(settled());
    // The engine lets the next hits play once the selection has ended.
    EXPECT_TRUE(pumpUntil([&] { return (engine.midiPadSelectWord() & 3u) == 0; }));
  }
}

// A controller's Move actions on the Sampler page move the current pad's
// cue by a share of the range the waveform shows, and commit it to the kit.
TEST_F(SamplerViewWiringTest, ControllerMovesShiftTheCurrentPadsCueAndCommitIt) {
  load(first);
  assignTwoCues();
  session().setCurrentPad(1);
  view().setViewRange(40000, 60000, false);
  const auto padEdit = [this] { return session().state()->kit.pad(1).layers().front().edit(); };

  controllerPage().moveBoundary(ControllerAction::moveStart, 0.5);
  ASSERT_TRUE(settled());
  EXPECT_EQ(padEdit().trimStart, 49600u) << "a sixth and a bit of half the 20000 frames shown";
  EXPECT_EQ(view().selectedPad, 1);
  controllerPage().moveBoundary(ControllerAction::moveEndFast, -4.0);
  ASSERT_TRUE(settled());
  EXPECT_EQ(padEdit().trimEnd, std::optional<std::uint64_t>(76000)) << "clamped to the whole range back";
  ASSERT_NE(view().findCue(1), nullptr);
  EXPECT_EQ(view().findCue(1)->startFrame, 49600u);
  EXPECT_EQ(view().findCue(1)->endFrame, 76000u);

  // A fast Move picks the marker up where the view shows it, the view
  // brought to it first.
  view().setViewRange(0, 20000, false);
  const auto target = controllerPage().boundaryTarget(ControllerAction::moveEndFast);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->padIndex, 1);
  EXPECT_EQ(target->marker, 1u);
  EXPECT_EQ(target->markerFrame, 76000u);
  EXPECT_EQ(std::make_pair(target->rangeStart, target->rangeEnd),
            std::make_pair(std::uint64_t{66000}, std::uint64_t{86000}));
  EXPECT_FALSE(controllerPage().boundaryTarget(ControllerAction::moveEnd).has_value()) << "only a fast Move";

  // Nothing moves for a pad without a cue, while a marker is held or while
  // a question is open.
  const auto steps = session().undoHistory().entries().undo.size();
  struct Case {
    const char* name;
    std::function<void(bool)> hold;
  };
  const Case cases[]{
      {"a pad without a cue", [this](bool on) { session().setCurrentPad(on ? 2 : 1); }},
      {"a marker pressed", [this](bool on) { view().contextMarkerPad = on ? 1 : -1; }},
      {"a question open", [this](bool on) { session().document().setConfirmationOpen(on); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.hold(true);
    controllerPage().moveBoundary(ControllerAction::moveStart, 0.5);
    EXPECT_FALSE(controllerPage().boundaryTarget(ControllerAction::moveStartFast).has_value());
    c.hold(false);
  }
  ASSERT_TRUE(settled());
  EXPECT_EQ(session().undoHistory().entries().undo.size(), steps);
  EXPECT_EQ(padEdit().trimStart, 49600u);

  // A cue pad held down is a cue being captured: no Move, though the marker
  // may still be picked up while the kit is idle.
  view().cuePads[5].held = true;
  controllerPage().moveBoundary(ControllerAction::moveStart, 0.5);
  EXPECT_TRUE(controllerPage().boundaryTarget(ControllerAction::moveStartFast).has_value());
  view().cuePads[5].held = false;
  ASSERT_TRUE(settled());
  EXPECT_EQ(session().undoHistory().entries().undo.size(), steps);
  EXPECT_EQ(padEdit().trimStart, 49600u);
}

// While an edit commits, a Move builds on the pad's unapplied edit: the
// cue takes it, moves, and hands its new marker back as the next edit.
TEST_F(SamplerViewWiringTest, AControllerMoveDuringAnEditCommitGoesThroughTheUnappliedEdit) {
  load(first);
  assignTwoCues();
  session().setCurrentPad(1);
  view().setViewRange(0, sourceFrames, false);

  holdPreparations = true;
  auto edit = session().state()->kit.pad(1).layers().front().edit();
  edit.trimStart = 50000;
  session().sampleEdits().apply(edit, true);
  ASSERT_TRUE(session().preparations().inFlight() && session().preparations().nonBlocking());

  // A cue pad held down takes no Move and offers no marker meanwhile.
  const auto unmoved = session().sampleEdits().staged(1);
  view().cuePads[3].held = true;
  controllerPage().moveBoundary(ControllerAction::moveStart, 0.5);
  EXPECT_FALSE(controllerPage().boundaryTarget(ControllerAction::moveStartFast).has_value());
  EXPECT_EQ(session().sampleEdits().staged(1), unmoved);
  view().cuePads[3].held = false;

  controllerPage().moveBoundary(ControllerAction::moveStart, 0.5);
  ASSERT_TRUE(session().sampleEdits().staged(1).has_value());
  EXPECT_EQ(session().sampleEdits().staged(1)->trimStart, 57680u) << "50000 and a share of the 96000 frames";
  EXPECT_FALSE(session().cueAssignment().inFlight() || session().cueAssignment().waiting());
  const auto target = controllerPage().boundaryTarget(ControllerAction::moveStartFast);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->markerFrame, 57680u);

  // A kit change that holds the pads takes no Move and offers no marker.
  holdPreparations = false;
  ASSERT_TRUE(settled());
  EXPECT_EQ(session().state()->kit.pad(1).layers().front().edit().trimStart, 57680u);
  holdPreparations = true;
  ASSERT_TRUE(session().preparationFlow().request({}, 1, std::make_shared<workspace_state::State>(*session().state()),
                                                  workspace_state::Change::padPlayback, "change playback on pad 2"));
  ASSERT_TRUE(session().preparations().inFlight() && !session().preparations().nonBlocking());
  controllerPage().moveBoundary(ControllerAction::moveStart, 0.5);
  EXPECT_FALSE(controllerPage().boundaryTarget(ControllerAction::moveStartFast).has_value());
  EXPECT_FALSE(session().sampleEdits().staged(1).has_value());
  holdPreparations = false;
  ASSERT_TRUE(settled());
  EXPECT_EQ(session().state()->kit.pad(1).layers().front().edit().trimStart, 57680u);
}

// A cue pad's key pressed while the kit still prepares the assigned cues:
// the page plays the cue from the source, once, from its start to the next
// cue, however the key and the preparation's end fall.
class CuePadKeyDuringAssignmentTest : public SamplerViewWiringTest {
protected:
  void SetUp() override {
    SamplerViewWiringTest::SetUp();
    loop = juce::File(folder.write("loop.wav", wavFloatFile(2, 48000, loopFrames)).string());
    const auto held = [this](int code) { return std::find(down.begin(), down.end(), code) != down.end(); };
    workspace->padTriggers().keyIsDown = held;
    view().keyIsDown = held;
    workspace->windowHasFocus = [] { return true; };
  }

  // `frames` more of the output's left channel, in device blocks.
  void render(int frames) {
    std::array<float, 256> left{}, right{};
    float* outputs[] = {left.data(), right.data()};
    for (int done = 0; done < frames; done += 256) {
      workspace->engineAudio().audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, {});
      played.insert(played.end(), left.begin(), left.end());
    }
  }
  // Frames from the first sounding one to just past the last.
  std::size_t soundingLength() const {
    std::size_t first = 0, last = 0;
    while (first < played.size() && std::abs(played[first]) < 1.0e-4f)
      ++first;
    for (std::size_t i = first; i < played.size(); ++i)
      if (std::abs(played[i]) >= 1.0e-4f)
        last = i + 1;
    return last > first ? last - first : 0;
  }

  // Noise, so that only the cue's own frames, in place, match what plays.
  const std::vector<float> loopFrames = noise(sourceFrames, 7, 0.5f, 2);
  juce::File loop;
  std::vector<int> down;
  std::vector<float> played;
};

TEST_F(CuePadKeyDuringAssignmentTest, PlaysTheCueOnceFromItsStartToTheNextCue) {
  struct Case {
    const char* name;
    bool releaseBeforeReady;
  };
  const Case cases[]{{"the key is up before the pads are ready", true},
                     {"the pads are ready while the key is down", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load(loop);
    const auto engine = view().stretchEngine;
    const std::vector<SamplerCue> four = {
        {0, 0, 0, 0, engine}, {1, 24000, 0, 0, engine}, {2, 48000, 0, 0, engine}, {3, 72000, 0, 0, engine}};
    // What "Assign cues" leaves: the page shows the cues while the kit
    // prepares them.
    holdPreparations = true;
    view().setCues(four);
    SamplerView::fire(view().assignCues, *view().source, four);
    ASSERT_TRUE(session().cueAssignment().inFlight());
    played.clear();

    down.push_back('3');
    ASSERT_TRUE(workspace->handleKeyPress(juce::KeyPress('3'), workspace.get()));
    render(2048);
    const auto release = [&] {
      down.clear();
      workspace->updateHeldKeys();
      view().timerCallback();
    };
    if (c.releaseBeforeReady)
      release();
    render(2048);
    holdPreparations = false;
    ASSERT_TRUE(settled());
    if (!c.releaseBeforeReady)
      release();
    pumpUntil([] { return false; }, 100);
    render(48000);
    const auto length = soundingLength();
    EXPECT_NEAR(static_cast<double>(length), 24000.0, 512.0) << "the key played " << length << " frames";
    // What plays is pad 3's cue from its start: its frames, lined up with
    // the first one heard (the fade-in may keep that one below the floor).
    std::size_t onset = 0;
    while (onset < played.size() && std::abs(played[onset]) < 1.0e-4f)
      ++onset;
    double correlation = 0.0;
    for (std::size_t start = onset > 16 ? onset - 16 : 0; start <= onset + 16; ++start) {
      double xy = 0.0, xx = 0.0, yy = 0.0;
      for (std::size_t i = 0; i < 20000 && start + i < played.size(); ++i) {
        const double x = played[start + i], y = loopFrames[2 * (48000 + i)];
        xy += x * y;
        xx += x * x;
        yy += y * y;
      }
      if (xx > 0.0)
        correlation = std::max(correlation, xy / std::sqrt(xx * yy));
    }
    EXPECT_GT(correlation, 0.99);
    view().stopPressed();
    render(2048);
  }
}

} // namespace
} // namespace sorvane::test
