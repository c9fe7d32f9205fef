/*
 * Tests the sampler view on a real engine, from loading a source to layout, keys and the display
 * of running work. Small builders supply a known tone, a loaded sample and a streamed preview that
 * can be made to fail. The fixture stops the view's timer and takes over its clock and key state,
 * so a test sets a state, calls a method or a heartbeat and reads the view's fields. Audio moves
 * on only when the test renders it, which is why checks of the engine follow a render. Loading is
 * tied to tokens: a session begins, receives peaks and playback, finishes, and then hands over to
 * the source.
 */
#include "sampler/view/SamplerView.h"

#include "app/ui/ThemedDialogWindow.h"
#include "sampler/view/SamplerViewStemPanel.h"
#include "sampler/view/SamplerViewTempoPanel.h"
#include "tests/app/GuiFixture.h"
#include "tests/engine/SamplerAudioFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace sorvane::test {
namespace {

using prototype::LoadedSample;
using prototype::SamplerView;
using prototype::StreamingPreview;

// Interleaved audio with the same tone in all channels. Frame f holds 0.5 * sin(0.01 * f), so a
// test can work out the expected peak of any frame.
std::shared_ptr<const engine::DecodedAudio> toneAudio(std::uint64_t frames, std::uint32_t rate,
                                                      std::uint16_t channels = 2) {
  std::vector<float> samples(frames * channels);
  for (std::uint64_t f = 0; f < frames; ++f)
    for (std::uint16_t c = 0; c < channels; ++c)
      samples[f * channels + c] = 0.5f * std::sin(static_cast<float>(f) * 0.01f);
  return std::make_shared<const engine::DecodedAudio>(rate, channels, std::move(samples));
}

// Null audio still gets a source description, of one frame at 48000, so a test can build a sample
// without audio and watch the view refuse it. Length and rate are read before the audio is moved
// away.
LoadedSample sampleOf(std::shared_ptr<const engine::DecodedAudio> audio, const juce::String& name = "Break") {
  const auto frames = audio != nullptr ? audio->frameCount() : 1;
  const auto rate = audio != nullptr ? audio->sampleRate() : 48000;
  LoadedSample sample{engineSourceAt(1, frames, rate, 2), std::move(audio), name, {}, std::nullopt, {}, {}, {}};
  return sample;
}

// A stream leaf without a file: it delivers a constant 0.25, or throws on open to play the part of
// a stem file that cannot be read.
class ConstantSource : public StreamingPreview::Source {
public:
  explicit ConstantSource(bool fails = false) : fails_(fails) {}
  void open() override {
    if (fails_)
      throw std::runtime_error("The stem file is gone.");
  }
  void read(std::uint64_t, std::span<float> samples) override { std::fill(samples.begin(), samples.end(), 0.25f); }
  void close() noexcept override {}

private:
  bool fails_;
};

// Wraps one mono leaf in a preview. A good preview is primed before it is returned; a failing one
// is not, and its test waits for hasFailed instead.
std::shared_ptr<StreamingPreview> previewOf(std::uint64_t frames, std::uint32_t rate = 48000, bool fails = false) {
  std::vector<StreamingPreview::Leaf> leaves;
  leaves.push_back({std::make_unique<ConstantSource>(fails), rate, 1, frames});
  auto preview = StreamingPreview::create(std::move(leaves), rate, 1, nullptr, std::nullopt);
  if (!fails)
    preview->prime({}, 5000);
  return preview;
}

// The view on a real engine at 48 kHz, driven by direct callbacks, with the
// clock and the held keys in the test's hands.
class SamplerViewTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    ASSERT_TRUE(rig.install(EngineKit(48000)));
    rig.settle(1.0f);
    view = std::make_unique<SamplerView>(rig.audio, jobs);
    // With the timer stopped, heartbeats come from the tests' own calls to timerCallback, so a
    // fade or a key check advances by one known step per call.
    view->stopTimer();
    view->clock = [this] { return clockMs; };
    view->keyIsDown = [this](int key) { return keysDown.count(key) > 0; };
    view->setSize(1060, 800);
  }
  void TearDown() override {
    // The view goes first, while the engine, the jobs and the message system it uses still exist.
    view.reset();
    GuiTest::TearDown();
  }

  // A 48 kHz source of `frames` frames, installed with signalsmith so that
  // it plays without an Orlith preparation.
  void install(std::uint64_t frames = 96000) {
    view->setStretchEngine(domain::StretchEngine::Signalsmith);
    const auto audio = toneAudio(frames, 48000);
    view->setSource(sampleOf(audio), audio, false, nullptr, {});
  }
  bool play() { return view->startSourceRange(0, view->sourceFrameCount(), {}); }

  // The engine and the jobs are declared before the view, which refers to them, so they also
  // outlive it when the members are destroyed in reverse order.
  EngineRig rig{48000.0};
  prototype::BackgroundJobs jobs = prototype::BackgroundJobs::create({1, 4, 1u << 26});
  std::unique_ptr<SamplerView> view;
  double clockMs = 1000.0;
  std::set<int> keysDown;
};

// ---- Structure ----

TEST_F(SamplerViewTest, PanelControlsAreChildrenOfTheirPanelsAndTheRestOfTheView) {
  // Each control must sit in the panel that shows it, because a panel can be moved into a dialog
  // on its own and takes its children along.
  auto* detection = view->detectionPanel.get();
  auto* stems = view->stemPanel.get();
  auto* tempo = view->tempoPanel.get();
  const std::vector<std::pair<juce::Component*, juce::Component*>> parents{{&view->detectionCaption, detection},
                                                                           {&view->assignCuesButton, detection},
                                                                           {&view->detectionProcessingLight, detection},
                                                                           {&view->detectionViewButtons[3], detection},
                                                                           {&view->processingStatusLabel, stems},
                                                                           {&view->stemProgress, stems},
                                                                           {&view->stemProcessingLight, stems},
                                                                           {&view->keyChoice, tempo},
                                                                           {&view->sourceTempoControl, tempo},
                                                                           {&view->followHostToggle, tempo},
                                                                           {&view->sourceLabel, view.get()},
                                                                           {&view->statusLabel, view.get()},
                                                                           {&view->playButton, view.get()},
                                                                           {&view->finePitchField, view.get()},
                                                                           {&view->loadingIndicator, view.get()},
                                                                           {&view->viewButtons[4], view.get()}};
  for (const auto& [control, parent] : parents)
    EXPECT_EQ(control->getParentComponent(), parent) << control->getName();
  EXPECT_EQ(detection->getTitle(), "Review and assign cues");
  EXPECT_EQ(detection->getWidth(), 960);
  EXPECT_EQ(stems->getHeight(), 348);
  EXPECT_EQ(tempo->getHeight(), 390);
  EXPECT_FALSE(view->statusLabel.isVisible());
  EXPECT_FALSE(view->loadingIndicator.isVisible());
  EXPECT_EQ(view->getTitle(), "Sampler View");
  EXPECT_TRUE(view->getWantsKeyboardFocus());
}

// fire calls a callback if one is set; otherwise it returns the empty value of the result type,
// false or null. The view's own paths go through the same unset callbacks here and have to reach
// their end.
TEST_F(SamplerViewTest, UnsetCallbacksAreSkippedAndAMissingPredicateIsFalse) {
  EXPECT_FALSE(SamplerView::fire(view->pressPad, 3, true));
  EXPECT_FALSE(SamplerView::fire(view->stopKitAudition));
  EXPECT_EQ(SamplerView::fire(view->findOpenDialog), nullptr);
  install();
  // A failed stem stream calls the unset cancelProcessing and goes on.
  view->operationRunning = true;
  view->closeStemWindow(true);
  view->stopPressed();
  view->showStatus("Something to see", true);
  EXPECT_EQ(view->errorPopup.shownDetails(), "Something to see");

  int cancels = 0;
  view->cancelProcessing = [&] { ++cancels; };
  SamplerView::fire(view->cancelProcessing);
  EXPECT_EQ(cancels, 1);
}

TEST_F(SamplerViewTest, DestructionClosesAnOpenDialogAndStopsPlayback) {
  install();
  ASSERT_TRUE(play());
  rig.render(256);
  ASSERT_TRUE(rig.audio.auditionActive());
  // The raw pointer is handed to the view through stemWindow, and the view's destruction has to
  // close and delete the window.
  auto* window = new ui::ThemedDialogWindow("Separate stems", juce::Colours::black, true, 1.0f, false);
  // The window does not own the panel, since the view does. With shared ownership the panel would
  // be deleted twice.
  window->setContentNonOwned(view->stemPanel.get(), true);
  view->stemWindow = window;
  // A safe pointer turns null when its component is deleted, so it can be asked after the view is
  // gone.
  juce::Component::SafePointer<juce::DialogWindow> watch(window);

  view.reset();
  EXPECT_EQ(watch.getComponent(), nullptr);
  rig.render(2048);
  EXPECT_FALSE(rig.audio.auditionActive());
}

// ---- Source lifecycle ----

TEST_F(SamplerViewTest, LoadingPeaksAreAcceptedOnlyWithinTheirBounds) {
  // Each row breaks one condition and leaves the others valid, so a rejection points at a single
  // rule: 1 to 16384 peaks, finite values with min not above max, decoded within a non-zero
  // expected length, and the token of the current session.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::size_t count;
    StreamingPreview::Peak odd;
    std::uint64_t decoded, expected;
    std::uint64_t token;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"16384 peaks", 16384, {-0.5f, 0.5f}, 10, 100, 7, true},
      {"16385 peaks", 16385, {-0.5f, 0.5f}, 10, 100, 7, false},
      {"a NaN", 100, {nan, 0.5f}, 10, 100, 7, false},
      {"min above max", 100, {0.6f, 0.5f}, 10, 100, 7, false},
      {"no peaks", 0, {-0.5f, 0.5f}, 10, 100, 7, false},
      {"decoded beyond expected", 100, {-0.5f, 0.5f}, 101, 100, 7, false},
      {"nothing expected", 100, {-0.5f, 0.5f}, 0, 0, 7, false},
      {"another token", 100, {-0.5f, 0.5f}, 10, 100, 8, false},
  };
  for (const auto& c : cases) {
    // Starting the session anew empties its peaks, so a rejected call must leave a count of 0 and
    // not that of the row before.
    view->beginSourceReplacement(7, "loop");
    // The odd peak goes into the middle of the list, where a check of the first and last entries
    // alone would miss it.
    std::vector<StreamingPreview::Peak> peaks(c.count, {-0.25f, 0.25f});
    if (!peaks.empty())
      peaks[peaks.size() / 2] = c.odd;
    view->setLoadingPeaks(c.token, peaks, c.decoded, c.expected);
    EXPECT_EQ(view->loadingSession->peaks.size(), c.accepted ? c.count : 0u) << c.name;
  }
  // Decoding never goes back.
  view->beginSourceReplacement(9, "loop");
  view->setLoadingPeaks(9, std::vector<StreamingPreview::Peak>(4, {-0.1f, 0.1f}), 50, 100);
  // The frames decoded fall from 50 to 40, so this update is dropped although it has more peaks,
  // and the first 4 stay.
  view->setLoadingPeaks(9, std::vector<StreamingPreview::Peak>(8, {-0.1f, 0.1f}), 40, 100);
  EXPECT_EQ(view->loadingSession->peaks.size(), 4u);
}

// A second replacement takes the place of the first, whose late peaks, playback and finish all
// carry a stale token and change nothing. Finishing with the right token ends the session but
// leaves the handover pending until a source arrives.
TEST_F(SamplerViewTest, ASecondReplacementWinsAndTheFirstTokenIsIgnored) {
  view->beginSourceReplacement(1, "first");
  view->beginSourceReplacement(2, "second");
  view->setLoadingPeaks(1, std::vector<StreamingPreview::Peak>(4, {-0.1f, 0.1f}), 1, 10);
  EXPECT_TRUE(view->loadingSession->peaks.empty());
  view->setLoadingPlayback(1, previewOf(48000));
  EXPECT_EQ(view->loadingSession->preview, nullptr);
  view->finishLoadingSession(1, true);
  ASSERT_TRUE(view->loadingSession.has_value());
  EXPECT_EQ(view->loadingSession->name, "second");
  EXPECT_EQ(view->sourceLabel.getText(), juce::String(juce::CharPointer_UTF8("second \xc2\xb7 Preparing")));
  view->setLoadingPeaks(2, std::vector<StreamingPreview::Peak>(4, {-0.1f, 0.1f}), 1, 10);
  EXPECT_EQ(view->loadingSession->peaks.size(), 4u);
  view->finishLoadingSession(2, true);
  EXPECT_FALSE(view->loadingSession.has_value());
  EXPECT_TRUE(view->loadingHandoverPending);
}

// Boundaries are one more than the buckets. Up to 16384 buckets are used: 10 frames get one each,
// while 5000000 frames are divided at multiples of 256.
TEST_F(SamplerViewTest, OverviewBucketsFollowTheSourceLength) {
  const auto few = SamplerView::overviewBoundaries(10);
  ASSERT_EQ(few.size(), 11u);
  for (std::size_t i = 0; i < few.size(); ++i)
    EXPECT_EQ(few[i], i);

  const auto many = SamplerView::overviewBoundaries(5000000);
  ASSERT_EQ(many.size(), 16385u);
  // The last boundary is left out of this check because it is the source length itself, and
  // 5000000 is 19531 * 256 + 64, not a multiple.
  for (std::size_t i = 0; i + 1 < many.size(); ++i) {
    EXPECT_EQ(many[i] % 256, 0u) << i;
    EXPECT_LT(many[i], many[i + 1]) << i;
  }
  EXPECT_EQ(many.back(), 5000000u);
  EXPECT_TRUE(SamplerView::overviewBoundaries(0).empty());

  install(10);
  EXPECT_EQ(view->overviewPeaks.size(), 10u);
  // With one frame per bucket, bucket 5 holds just frame 5 of the tone, 0.5 * sin(5 * 0.01).
  EXPECT_NEAR(view->overviewPeaks[5].max, 0.5 * std::sin(0.05), 1e-6);
}

// The position is kept together with its rate, because the preview and the source may differ.
// Frame 48000 at 48 kHz is one second, which is frame 44100 of a source at 44.1 kHz. The handover
// uses the position once and then marks it invalid.
TEST_F(SamplerViewTest, AHandedOverPreviewPositionBecomesThePlayheadAtTheSourceRate) {
  view->beginSourceReplacement(4, "loop");
  view->setLoadingPlayback(4, previewOf(96000));
  ASSERT_NE(view->loadingSession->preview, nullptr);
  view->loadingSession->resumeFrame = 48000;
  view->finishLoadingSession(4, true);
  ASSERT_TRUE(view->loadingPlayPosition.valid);
  EXPECT_EQ(view->loadingPlayPosition.sampleRate, 48000);

  const auto decoded = toneAudio(88200, 44100);
  view->setStretchEngine(domain::StretchEngine::Signalsmith);
  view->setSource(sampleOf(decoded), toneAudio(96000, 48000), false, nullptr, {});
  EXPECT_EQ(view->playheadFrame, 44100u);
  EXPECT_FALSE(view->loadingHandoverPending);
  EXPECT_FALSE(view->loadingPlayPosition.valid);
}

// A source without audio and one without playback are both refused before anything is replaced.
// The unchanged generation shows that the old source was not even reinstalled.
TEST_F(SamplerViewTest, AnEmptySourceAlertsAndKeepsTheOldOne) {
  install();
  const auto generation = view->sourceGeneration;
  view->setSource(sampleOf(nullptr, "Empty"), toneAudio(100, 48000), false, nullptr, {});
  EXPECT_EQ(view->errorPopup.shownDetails(), SamplerView::preparationFailedText);
  EXPECT_EQ(view->errorPopup.titleText().getText(), SamplerView::alertTitle);
  ASSERT_TRUE(view->source.has_value());
  EXPECT_EQ(view->source->displayName, "Break");
  EXPECT_EQ(view->sourceGeneration, generation);
  view->setSource(sampleOf(toneAudio(100, 48000), "No playback"), nullptr, false, nullptr, {});
  EXPECT_EQ(view->source->displayName, "Break");
}

// Clearing has to take everything derived from the source with it: the playback, the overview, the
// playhead and the progress, which goes to -1, its value for nothing to show.
TEST_F(SamplerViewTest, ClearingTheSourceForgetsItAndItsPlayback) {
  install();
  ASSERT_TRUE(play());
  view->clearSource();
  EXPECT_FALSE(view->source.has_value());
  EXPECT_EQ(view->sourcePlayback, nullptr);
  EXPECT_FALSE(view->sourcePlaying);
  EXPECT_TRUE(view->overviewPeaks.empty());
  EXPECT_EQ(view->operationProgress, -1.0);
  EXPECT_EQ(view->playheadFrame, 0u);
}

// ---- Layout ----

TEST_F(SamplerViewTest, TheActionPairNarrowsBelowAContentWidthOf930) {
  const std::vector<std::tuple<int, const char*, int>> cases{{929, "Cues", 90}, {930, "Auto-detect cues", 146}};
  for (const auto& [content, text, width] : cases) {
    // The content is the view's width less a margin of 18 on each side, so the two cases are views
    // 965 and 966 wide.
    view->setSize(content + 36, 800);
    EXPECT_EQ(view->detectActionButton.getButtonText(), text) << content;
    EXPECT_EQ(view->detectActionButton.getWidth(), width) << content;
    EXPECT_EQ(view->stemsActionButton.getButtonText(), content < 930 ? "Stems" : "Separate stems") << content;
  }
}

// After the 24 pixels of vertical margin, 100 remain, less than the 104 the next test allows for
// the header. Waveform and cue pads must shrink to zero and not to negative heights.
TEST_F(SamplerViewTest, ALowViewGivesEverythingToTheHeader) {
  view->setSize(1060, 24 + 100);
  EXPECT_EQ(view->waveformArea.getHeight(), 0);
  for (int slot = 0; slot < 16; ++slot)
    EXPECT_EQ(view->getCuePadBounds(slot).getHeight(), 0) << slot;
}

// The height is the sum of margin, header, a strip of 38 and the band. The band of 205 splits into
// 72 for the waveform, 5 between and 128 for the two rows of cue pads.
TEST_F(SamplerViewTest, TheCueGridKeeps128PixelsOfABand205High) {
  view->setSize(1060, 24 + 104 + 38 + 205);
  EXPECT_EQ(view->waveformArea.getHeight(), 72);
  EXPECT_EQ(view->getCuePadBounds(15).getBottom() - view->getCuePadBounds(0).getY(), 128);
}

TEST_F(SamplerViewTest, AWideViewKeepsAFullBankSelectorAreaAndSpreadsTheCuePads) {
  view->setSize(1200 + 36, 800);
  EXPECT_EQ(view->bankSelectorArea.getWidth(), 328);
  EXPECT_EQ(view->bankSelectorArea.getHeight(), 38);
  EXPECT_EQ(view->bankSelectorArea.getRight(), 18 + 1200);
  EXPECT_EQ(view->tempoActionButton.getWidth(), 110);

  // IW = 1165: columns at 0, 145, ... 1019 with the gaps.
  const int top = view->getCuePadBounds(0).getY();
  // Seven gaps of 5 leave 1200 - 35 = 1165 for eight columns, or 145.625 each. The edges are
  // rounded down, so column 7 starts at 1019 and takes the remaining 146, and no pixel is lost at
  // the right. A y of -1 stands for the second row, whose top is worked out below.
  const std::vector<std::tuple<int, int, int, int>> slots{
      {0, 18, 145, top}, {7, 18 + 35 + 1019, 146, top}, {8, 18, 145, -1}, {15, 18 + 35 + 1019, 146, -1}};
  for (const auto& [slot, x, width, y] : slots) {
    const auto bounds = view->getCuePadBounds(slot);
    EXPECT_EQ(bounds.getX(), x) << slot;
    EXPECT_EQ(bounds.getWidth(), width) << slot;
    if (y >= 0)
      EXPECT_EQ(bounds.getY(), y) << slot;
    else
      EXPECT_EQ(bounds.getY(), top + view->getCuePadBounds(0).getHeight() + 5) << slot;
  }
  EXPECT_EQ(view->findCuePadAt(view->getCuePadBounds(8).getCentre()), 8);
}

// ---- Heartbeat and keys ----

TEST_F(SamplerViewTest, TheDropZoneFadeMovesAThirdOfTheWayAndSnapsNearItsTarget) {
  // One heartbeat adds 0.3 of the distance left: 0.99 + 0.3 * 0.01 = 0.993. From 0.996 the same
  // step would reach 0.9972, but so close to the target the value jumps to 1, which ends a fade
  // that would otherwise only creep nearer.
  const std::vector<std::pair<float, float>> cases{{0.996f, 1.0f}, {0.99f, 0.993f}};
  for (const auto& [from, to] : cases) {
    view->dropZoneHover = true;
    view->dropZonePulse = from;
    view->timerCallback();
    EXPECT_NEAR(view->dropZonePulse, to, 1e-6f) << from;
  }
}

TEST_F(SamplerViewTest, AFailedPreparedStreamAlertsAndCancelsProcessing) {
  install();
  int cancels = 0;
  view->cancelProcessing = [&] { ++cancels; };
  auto failing = previewOf(48000, 48000, true);
  // The failure has to be known to the stream before the heartbeat looks for it, so the test waits
  // for it first.
  ASSERT_TRUE(pumpMessagesUntil([&] { return failing->hasFailed(); }, 5000));
  // The fields are set directly because the regular way in is not what is tested. The heartbeat
  // must drop the stream, end the preview, cancel the processing once and tell the user.
  view->preparedPlayback = failing;
  view->processingPreview = true;
  view->timerCallback();
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(view->preparedPlayback, nullptr);
  EXPECT_FALSE(view->processingPreview);
  EXPECT_EQ(view->errorPopup.shownDetails(), SamplerView::stemPlaybackFailedText);
}

// The key's release may never reach a hidden view, so hiding releases the cue pad itself and stops
// the source. Showing the view again must not resume either of them.
TEST_F(SamplerViewTest, HidingWithAKeyboardCuePadHeldReleasesItAndStopsPlayback) {
  install();
  view->setVisible(true);
  std::vector<int> released;
  view->releasePad = [&](int slot) { released.push_back(slot); };
  ASSERT_TRUE(play());
  view->heldKeySlot = 3;
  view->auditionedFromKey = true;
  view->setVisible(false);
  EXPECT_EQ(released, std::vector<int>{3});
  EXPECT_EQ(view->heldKeySlot, -1);
  EXPECT_FALSE(view->sourcePlaying);
  rig.render(2048);
  EXPECT_FALSE(rig.audio.auditionActive());
  view->setVisible(true);
  rig.render(256);
  EXPECT_FALSE(rig.audio.auditionActive());
  EXPECT_FALSE(view->sourcePlaying);
}

// The release is found by polling: each heartbeat asks whether the key bound to the held slot is
// still down. The key is looked up in the layout in use, so the test does not depend on a certain
// keyboard.
TEST_F(SamplerViewTest, AKeyboardCuePadIsReleasedWithItsKey) {
  std::vector<int> released;
  view->releasePad = [&](int slot) { released.push_back(slot); };
  const auto keys = ui::padKeyBindingsForLayout(ui::padKeyBindingsState().bindings);
  view->heldKeySlot = 2;
  view->auditionedFromKey = true;
  keysDown.insert(keys[2]);
  view->timerCallback();
  EXPECT_TRUE(released.empty());
  keysDown.clear();
  view->timerCallback();
  EXPECT_EQ(released, std::vector<int>{2});
}

// The return value says whether the view consumed the key. A combination with a modifier, a letter
// without a binding to the transport, and any key while the view is disabled come back false and
// stay free for other handlers.
TEST_F(SamplerViewTest, SpaceAndEscapeAreTheTransportsOnlyWithoutModifiers) {
  const std::vector<std::tuple<int, juce::ModifierKeys, bool>> cases{
      {juce::KeyPress::spaceKey, {}, true},
      {juce::KeyPress::spaceKey, juce::ModifierKeys::ctrlModifier, false},
      {juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, false},
      {juce::KeyPress::escapeKey, {}, true},
      {juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier, false},
      {'a', {}, false},
  };
  for (const auto& [code, modifiers, consumed] : cases)
    EXPECT_EQ(view->keyPressed(juce::KeyPress(code, modifiers, 0)), consumed) << code;
  view->setEnabled(false);
  EXPECT_FALSE(view->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
}

TEST_F(SamplerViewTest, EscapeStopsThePlayingSource) {
  install();
  ASSERT_TRUE(play());
  EXPECT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
  EXPECT_FALSE(view->sourcePlaying);
  rig.render(2048);
  EXPECT_FALSE(rig.audio.auditionActive());
}

// Being busy works in both directions: it refuses a new highlight and removes one that is already
// shown, so the view does not invite a drop it would not take.
TEST_F(SamplerViewTest, NoDragHighlightWhileTheSourceIsBusy) {
  view->setSourceBusy(true, false);
  view->setFileDragHighlight(true);
  EXPECT_FALSE(view->fileDragHighlight);
  view->setSourceBusy(false, false);
  view->setFileDragHighlight(true);
  EXPECT_TRUE(view->fileDragHighlight);
  view->setSourceBusy(true, false);
  EXPECT_FALSE(view->fileDragHighlight);
}

// When the bindings change, a key still held may mean another slot. It is moved to the ignored
// list and its audition ends, so it cannot act under the new layout. Heartbeats keep it there
// while it is down and forget it once it is up.
TEST_F(SamplerViewTest, AKeyHeldAcrossALayoutChangeIsIgnoredUntilReleased) {
  view->heldDetectionKeys[2] = 'q';
  view->detectionAuditionKind = 2;
  view->detectionAuditionSlot = 3;
  keysDown.insert('q');
  view->padKeyBindingsChanged();
  EXPECT_EQ(view->ignoredKeys, std::vector<int>{'q'});
  EXPECT_EQ(view->heldDetectionKeys[2], 0);
  EXPECT_EQ(view->detectionAuditionKind, 0);
  view->timerCallback();
  EXPECT_EQ(view->ignoredKeys, std::vector<int>{'q'});
  keysDown.clear();
  view->timerCallback();
  EXPECT_TRUE(view->ignoredKeys.empty());
}

// Other parts can share the light, so the test looks at the sampler's own bit. A busy source and
// an unfinished replacement both set it, and destroying the view in the middle of a replacement
// must clear it, or the light would stay on for good.
TEST_F(SamplerViewTest, TheProcessingLightShowsTheViewsWork) {
  auto shared = std::make_shared<ui::ProcessingState>();
  view->attachProcessingLight(shared);
  EXPECT_EQ(shared->activeSources() & ui::ProcessingState::samplerWork, 0);
  view->setSourceBusy(true, false);
  EXPECT_NE(shared->activeSources() & ui::ProcessingState::samplerWork, 0);
  view->setSourceBusy(false, false);
  view->beginSourceReplacement(3, "loop");
  EXPECT_NE(shared->activeSources() & ui::ProcessingState::samplerWork, 0);
  view.reset();
  EXPECT_EQ(shared->activeSources() & ui::ProcessingState::samplerWork, 0);
}

// ---- Processing display ----

TEST_F(SamplerViewTest, ProgressIsClampedToOneOrIndeterminate) {
  // Values above 1 are cut to 1, while a negative value, NaN and infinity all become -1, the
  // indeterminate display. Infinity is thus treated as unusable and not as complete.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, double>> cases{{1.7, 1.0},   {0.0, 0.0},  {0.4, 0.4},
                                                     {-0.2, -1.0}, {nan, -1.0}, {infinity, -1.0}};
  for (const auto& [given, shown] : cases) {
    view->setOperationProgress(true, "Rendering stems", false, given);
    EXPECT_EQ(view->operationProgress, shown) << given;
  }
  EXPECT_EQ(view->processingStatusLabel.getText(), "Rendering stems");
  EXPECT_EQ(view->statusLabel.getText(), "Rendering stems");
  EXPECT_TRUE(view->operationCancelButton.isVisible());
  EXPECT_FALSE(view->overwriteToggle.isVisible());
}

// The change from idle to running stops the source; later progress reports do not. The playhead is
// moved to 500 in between, so a second stop that reset it would be noticed.
TEST_F(SamplerViewTest, TwoRunningCallsStopPlaybackOnce) {
  install();
  ASSERT_TRUE(play());
  view->setOperationProgress(true, "Rendering", false, 0.1);
  EXPECT_FALSE(view->sourcePlaying);
  // A second running call leaves the transport alone.
  view->playheadFrame = 500;
  view->setOperationProgress(true, "Rendering", false, 0.2);
  EXPECT_EQ(view->playheadFrame, 500u);
  // The closing call ends the operation and, through its third argument, records that stems now
  // exist.
  view->setOperationProgress(false, {}, true, 1.0);
  EXPECT_FALSE(view->operationRunning);
  EXPECT_TRUE(view->stemsRendered);
}

// An alert without text opens no popup, and a text without the alert flag goes to the label, whose
// tooltip repeats it in full.
TEST_F(SamplerViewTest, AnEmptyAlertShowsNothing) {
  view->showStatus({}, true);
  EXPECT_TRUE(view->errorPopup.shownDetails().isEmpty());
  view->showStatus("Only in the label", false);
  EXPECT_TRUE(view->errorPopup.shownDetails().isEmpty());
  EXPECT_EQ(view->statusLabel.getTooltip(), "Only in the label");
}

// A source frame names a playback frame inside what plays, and none at all
// without a source or a playback.
TEST_F(SamplerViewTest, ASourceFrameMapsIntoThePlaybackAndNeverPastItsEnd) {
  // A zero length leaves that part out, so one table covers a missing source, a missing playback
  // and a prepared stream that takes the playback's place.
  struct Case {
    const char* name;
    std::uint64_t sourceFrames;
    std::uint32_t sourceRate;
    std::uint64_t playbackFrames; // 0: no playback
    std::uint32_t playbackRate;
    std::uint64_t preparedFrames; // 0: none prepared
    std::uint64_t frame, expected;
  };
  // Between rates the frame is scaled and rounded: 22050 * 48000 / 44100 = 24000, and frame 3 at
  // 48 kHz falls on 2.76, so 3. A prepared stream is scaled by length instead: 48000 of 96000
  // frames is the half, 24000 of 48000. The largest 64-bit frame would overflow when multiplied by
  // a rate, yet it must still land on the end, 96000.
  const std::vector<Case> cases{
      {"equal rates", 96000, 48000, 96000, 48000, 0, 48000, 48000},
      {"equal rates, the last frame", 96000, 48000, 96000, 48000, 0, 96000, 96000},
      {"equal rates, past the end", 96000, 48000, 96000, 48000, 0, 96500, 96000},
      {"44.1 to 48 kHz", 44100, 44100, 48000, 48000, 0, 22050, 24000},
      {"44.1 to 48 kHz rounds to the nearest", 44100, 44100, 48000, 48000, 0, 1, 1},
      {"44.1 to 48 kHz, past the end", 44100, 44100, 48000, 48000, 0, 50000, 48000},
      {"48 to 44.1 kHz", 96000, 48000, 88200, 44100, 0, 48000, 44100},
      {"48 to 44.1 kHz rounds to the nearest", 96000, 48000, 88200, 44100, 0, 3, 3},
      {"a frame too far to multiply", 96000, 48000, 96000, 48000, 0, std::numeric_limits<std::uint64_t>::max(), 96000},
      {"prepared, half as long", 96000, 48000, 96000, 48000, 48000, 48000, 24000},
      {"prepared, the last frame", 96000, 48000, 96000, 48000, 48000, 96000, 48000},
      {"prepared, past the end", 96000, 48000, 96000, 48000, 48000, 200000, 48000},
      {"no playback", 96000, 48000, 0, 48000, 0, 500, 0},
      {"no source", 0, 48000, 0, 48000, 0, 500, 0},
      {"no source, a prepared playback", 0, 48000, 0, 48000, 48000, 500, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view->source.reset();
    if (c.sourceFrames != 0)
      view->source = sampleOf(toneAudio(c.sourceFrames, c.sourceRate, 1));
    view->sourcePlayback = c.playbackFrames != 0 ? toneAudio(c.playbackFrames, c.playbackRate, 1) : nullptr;
    view->preparedPlayback = c.preparedFrames != 0 ? previewOf(c.preparedFrames) : nullptr;
    EXPECT_EQ(view->sourceToPlaybackFrame(c.frame), c.expected);
  }
  // Takes out what the loop put in by hand, so the view is destroyed without a source.
  view->source.reset();
  view->sourcePlayback = nullptr;
  view->preparedPlayback = nullptr;
}

// A prepared stream is refused while a pitch is set or when its rate differs from the engine's
// 48000. The first two attempts each fail for one of these reasons, and the third, with both put
// right, keeps the very stream it was given.
TEST_F(SamplerViewTest, PreparedPlaybackIsTakenOnlyAtTheOutputRateAndPitchZero) {
  install();
  view->pitchCents = 100;
  view->setPreparedPlayback(previewOf(96000));
  EXPECT_EQ(view->preparedPlayback, nullptr);
  view->pitchCents = 0;
  view->setPreparedPlayback(previewOf(96000, 44100));
  EXPECT_EQ(view->preparedPlayback, nullptr);
  const auto stream = previewOf(96000);
  view->setPreparedPlayback(stream);
  EXPECT_EQ(view->preparedPlayback, stream);
  view->clearPreparedPlayback();
  EXPECT_EQ(view->preparedPlayback, nullptr);
}

// Peaks that arrive before the preview begins are dropped, not kept for later. Ending the preview
// clears those shown, so the next one starts empty.
TEST_F(SamplerViewTest, ProcessingPeaksShowOnlyDuringAProcessingPreview) {
  install();
  view->showProcessingPeaks({{-0.1f, 0.1f}});
  EXPECT_TRUE(view->processingPeaks.empty());
  view->beginProcessingPreview();
  view->showProcessingPeaks({{-0.1f, 0.1f}, {-0.2f, 0.2f}});
  EXPECT_EQ(view->processingPeaks.size(), 2u);
  view->endProcessingPreview();
  EXPECT_FALSE(view->processingPreview);
  EXPECT_TRUE(view->processingPeaks.empty());
}

} // namespace
} // namespace sorvane::test
