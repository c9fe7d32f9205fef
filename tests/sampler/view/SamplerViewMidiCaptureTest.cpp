#include "tests/sampler/view/SamplerPlayFixture.h"
#include "tests/support/RealtimeWatch.h"

#include <functional>
#include <string>

namespace sorvane::test::play {
namespace {

constexpr auto signalsmith = domain::StretchEngine::Signalsmith;

// Pads 0 to 15 on notes 36 to 51, and pads 2 and 3 together on note 70.
domain::ControllerProfile captureProfile() {
  domain::ControllerProfile profile("Pads", 1);
  for (std::size_t pad = 0; pad < 16; ++pad)
    profile.setPadNotes(pad, pad == 2 || pad == 3 ? std::vector<unsigned>{36 + static_cast<unsigned>(pad), 70}
                                                  : std::vector<unsigned>{36 + static_cast<unsigned>(pad)});
  return profile;
}

class SamplerViewMidiCaptureTest : public SamplerPlayTest {
protected:
  void SetUp() override {
    SamplerPlayTest::SetUp();
    rig.audio.useControllerProfile(captureProfile());
    install();
  }
  void note(std::uint32_t n) {
    rig.audio.handleMidiPlaybackEvent({n, 1, 1.0f, false});
    rig.audio.handleMidiPlaybackEvent({n, 1, 0.0f, true});
  }
  // Play & Assign, with the capture armed by a heartbeat. The source has a
  // cue on pad 15 already, so no temporary start cue is proposed.
  void playAndAssign() {
    if (view->cues.empty())
      view->cues = {{15, 100, 0, 0, signalsmith}};
    view->togglePlayAndAssign();
    ASSERT_TRUE(view->sourcePlaying);
    renderFrames(256);
    view->timerCallback();
    ASSERT_NE(view->captureSession & 1u, 0u);
  }
};

TEST_F(SamplerViewMidiCaptureTest, APadThatStartedPreparingIsSkippedWithTheAlert) {
  playAndAssign();
  note(70);
  rig.render(256);
  view->setPadSummary(3, 0, "Snare", true);
  view->drainMidiCaptures();
  EXPECT_EQ(cuePadsOf(view->cues), (std::vector<int>{2, 15}));
  EXPECT_TRUE(view->statusLabel.getText().startsWith("MIDI captured 1 pad at "));
  EXPECT_TRUE(view->statusLabel.getText().endsWith(". Occupied pads skipped."));
  EXPECT_EQ(view->errorPopup.shownDetails(), view->statusLabel.getText());
  EXPECT_EQ(commits, 1);
}

TEST_F(SamplerViewMidiCaptureTest, CapturesByTheModeAndThePadsState) {
  struct Case {
    const char* what;
    bool overwrite;
    std::vector<int> loaded;
    std::vector<Cue> cues;
    std::uint32_t note;
    std::vector<int> cuedPads;
    const char* statusStart;
    bool alert;
  };
  const std::vector<Case> cases{
      {"an empty pad", false, {}, {}, 36, {0, 15}, "MIDI captured 1 pad at ", false},
      {"two empty pads", false, {}, {}, 70, {2, 3, 15}, "MIDI captured 2 pads at ", false},
      {"both pads sounding", false, {2, 3}, {}, 70, {15}, SamplerView::mappedPadsOccupiedText, true},
      {"overwrite on a sounding pad", true, {0}, {}, 36, {0, 15}, "MIDI captured 1 pad at ", false},
  };
  for (const auto& c : cases) {
    view->stopPressed();
    view->cues = c.cues;
    view->errorPopup.dismiss(true);
    view->showStatus({}, false);
    view->overwriteToggle.setToggleState(c.overwrite, juce::dontSendNotification);
    playAndAssign();
    note(c.note);
    rig.render(256);
    // The pads fill up after the hit, before the view takes it.
    std::bitset<SamplerView::padCount> loaded;
    for (const int pad : c.loaded)
      loaded.set(static_cast<std::size_t>(pad));
    view->setLoadedPads(loaded);
    view->drainMidiCaptures();
    EXPECT_EQ(cuePadsOf(view->cues), c.cuedPads) << c.what;
    EXPECT_TRUE(view->statusLabel.getText().startsWith(c.statusStart)) << c.what << ": " << view->statusLabel.getText();
    EXPECT_EQ(view->errorPopup.shownDetails() == view->statusLabel.getText(), c.alert) << c.what;
  }
}

TEST_F(SamplerViewMidiCaptureTest, OverwriteMovesACueAndWithoutItTheHitJumpsToTheCue) {
  view->cues = {{1, 1000, 0, 0, signalsmith}};
  view->overwriteToggle.setToggleState(true, juce::dontSendNotification);
  playAndAssign();
  ASSERT_TRUE(view->overwriteArmed);
  renderFrames(9600);
  const auto rendered = rig.audio.auditionPlayhead();
  note(37);
  rig.render(256);
  view->timerCallback();
  ASSERT_EQ(view->cues.size(), 1u);
  EXPECT_NEAR(static_cast<double>(view->cues[0].startFrame), static_cast<double>(rendered), 256.0);

  // Overwrite off: the hit jumps playback to the cue and keeps it.
  view->stopPressed();
  view->cues = {{1, 50000, 0, 0, signalsmith}};
  view->overwriteToggle.setToggleState(false, juce::dontSendNotification);
  playAndAssign();
  std::vector<int> focused;
  view->cuePadFocused = [&](int pad) { focused.push_back(pad); };
  note(37);
  rig.render(256);
  view->timerCallback();
  EXPECT_EQ(view->cues[0].startFrame, 50000u);
  EXPECT_GE(view->playheadFrame, 50000u);
  EXPECT_LT(view->playheadFrame, 51000u);
  EXPECT_EQ(focused, std::vector<int>{1});
  EXPECT_EQ(commits, 1) << "only the overwrite committed";
}

TEST_F(SamplerViewMidiCaptureTest, OneDrainTakesAtMost256RecordsAndTheRestWaitForTheNextTick) {
  // The engine keeps at most 256 records; every one of them is taken in one
  // drain, and a record made after it waits for the next.
  view->overwriteToggle.setToggleState(true, juce::dontSendNotification);
  playAndAssign();
  // Note-ons only, 128 a block: as many as the engine takes in one block.
  for (int block = 0; block < 2; ++block) {
    for (int i = 0; i < 128; ++i)
      rig.audio.handleMidiPlaybackEvent({36 + static_cast<std::uint32_t>(i % 16), 1, 1.0f, false});
    rig.render(256);
  }
  commits = 0;
  view->drainMidiCaptures();
  EXPECT_EQ(commits, SamplerView::midiDrainLimit);
  rig.audio.handleMidiPlaybackEvent({36, 1, 1.0f, false});
  rig.render(256);
  EXPECT_EQ(commits, SamplerView::midiDrainLimit);
  view->drainMidiCaptures();
  EXPECT_EQ(commits, SamplerView::midiDrainLimit + 1);
}

TEST_F(SamplerViewMidiCaptureTest, ADrainCommitsEachCaptureAndShowsTheLastMessageThatStands) {
  playAndAssign();
  std::vector<std::vector<int>> seen;
  view->assignCues = [&](const LoadedSample&, const std::vector<Cue>& list) { seen.push_back(cuePadsOf(list)); };
  for (const std::uint32_t n : {37u, 36u, 40u})
    note(n);
  rig.render(256);
  view->drainMidiCaptures();
  // Every capture is committed in pad order, and the pads show their cues.
  EXPECT_EQ(seen, (std::vector<std::vector<int>>{{1, 15}, {0, 1, 15}, {0, 1, 4, 15}}));
  EXPECT_EQ(cuePadsOf(view->cues), (std::vector<int>{0, 1, 4, 15}));
  EXPECT_TRUE(view->cuePadDisplay[4].hasCue);
  EXPECT_EQ(view->selectedPad, 4);
  EXPECT_TRUE(view->statusLabel.getText().startsWith("MIDI captured 1 pad at ")) << view->statusLabel.getText();
  EXPECT_TRUE(view->statusLabel.getText().endsWith(" s."));

  // A message shown while the last capture is committed replaces its own.
  view->assignCues = [&](const LoadedSample&, const std::vector<Cue>& list) {
    if (list.size() == 6)
      view->showStatus("Held by the kit.", false);
  };
  note(41);
  note(42);
  rig.render(256);
  view->drainMidiCaptures();
  EXPECT_EQ(view->statusLabel.getText(), "Held by the kit.");
}

TEST_F(SamplerViewMidiCaptureTest, AFramePastTheSourceCapturesAtItsLastFrame) {
  // A 44.1 kHz source whose playback runs longer than the source.
  view->clearSource();
  const auto source = toneAudio(44100, 44100);
  const auto playback = toneAudio(60000, 48000);
  view->setSource(sampleOf(source), playback, false, nullptr, {});
  playAndAssign();
  ASSERT_TRUE(rig.audio.seekAudition(59000));
  rig.render(256);
  note(36);
  rig.render(256);
  view->drainMidiCaptures();
  ASSERT_NE(view->findCue(0), nullptr);
  EXPECT_EQ(view->findCue(0)->startFrame, 44099u);
}

TEST_F(SamplerViewMidiCaptureTest, TheHostDrivenEngineWritesTheCueWithinOneBlockAndSoundsThePadWithoutCapture) {
  playAndAssign();
  renderFrames(40 * 256);
  const auto rendered = rig.audio.auditionPlayhead();
  note(36);
  rig.render(256);
  view->timerCallback();
  ASSERT_NE(view->findCue(0), nullptr);
  EXPECT_NEAR(static_cast<double>(view->findCue(0)->startFrame), static_cast<double>(rendered), 256.0);
  EXPECT_EQ(rig.audio.padStatus(0).active, 0) << "a captured hit does not sound the kit pad";

  // Hidden, the view captures nothing: the note plays the kit's pad.
  view->setVisible(false);
  EXPECT_EQ(view->captureSession, 0u);
  note(36);
  rig.render(256);
  EXPECT_EQ(rig.audio.padStatus(0).active, 1);
  view->setVisible(true);
  view->timerCallback();
  EXPECT_EQ(view->cues.size(), 2u) << "the hit while hidden captured nothing";
}

// A blocked view switches off only the capture it armed itself: one armed
// in the engine since, for another request, goes on.
TEST_F(SamplerViewMidiCaptureTest, ABlockedViewSwitchesOffOnlyItsOwnCapture) {
  struct Case {
    const char* how;
    std::function<void()> block;
    bool armedSince;
  };
  const std::vector<Case> cases{
      {"a cue detection", [this] { view->startCueDetection(); }, false},
      {"a cue detection", [this] { view->startCueDetection(); }, true},
      {"a processing preview", [this] { view->beginProcessingPreview(); }, false},
      {"a processing preview", [this] { view->beginProcessingPreview(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how) + (c.armedSince ? ", armed since" : ", own"));
    view->endProcessingPreview();
    view->stopCueDetection(true);
    view->stopPressed();
    playAndAssign();
    std::uint64_t other = 0;
    if (c.armedSince) {
      rig.audio.disarmCueTriggers(false);
      other = rig.audio.armCueTriggers(prototype::PadSet::of(5), 0, true, {}, 0);
      ASSERT_NE(other & 1u, 0u);
      ASSERT_NE(other, view->captureSession);
    }
    c.block();
    view->refreshMidiCapture();
    EXPECT_EQ(view->captureSession, 0u);
    EXPECT_FALSE(view->captureArmed);
    if (c.armedSince)
      EXPECT_EQ(rig.audio.cueTriggerSession(), other) << "the other request still captures";
    else
      EXPECT_EQ(rig.audio.cueTriggerSession() & 1u, 0u) << "the view's own capture is off";
  }
  view->endProcessingPreview();
  view->stopCueDetection(true);
}

TEST_F(SamplerViewMidiCaptureTest, CapturingHitsAndTheCueAuditionRenderWithoutAllocatingOrLocking) {
  if (!RealtimeWatch::available())
    GTEST_SKIP() << "allocation counting is off in sanitizer builds";
  std::vector<float> left(256), right(256);
  float* outputs[] = {left.data(), right.data()};
  const auto callbacks = [&](int n) {
    for (int i = 0; i < n; ++i) {
      RealtimeRegion region("the audio callback while the sampler captures");
      rig.audio.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, {});
    }
  };
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    view->stopPressed();
    view->cues = {{1, 48000, 0, 0, signalsmith}};
    view->overwriteToggle.setToggleState(overwrite, juce::dontSendNotification);
    playAndAssign();
    for (std::uint32_t n = 36; n < 52; ++n)
      rig.audio.handleMidiPlaybackEvent({n, 1, 1.0f, false});
    callbacks(4);
    view->timerCallback();
    EXPECT_FALSE(view->cues.empty());
    // Without Overwrite pads a hit on the cue of pad 1 jumps there and plays
    // the cue on the cue channel beside the source; with it, it moves the cue.
    note(37);
    callbacks(8);
    view->timerCallback();
    callbacks(8);
  }
}

} // namespace
} // namespace sorvane::test::play
