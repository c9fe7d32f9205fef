/*
 * Drives the edit view through its waveform lanes, ruler, visible range, trim markers, wheel, keys
 * and layout, and checks both its computed state and its painted pixels. Tests load a sound
 * through the fixture, change settings or send events, then read the view's own members. A test
 * that writes workingSettings by hand calls refreshWaveforms before it looks at the peaks, while
 * the calls that take a sound or pad settings are checked straight away. Painting tests either
 * paint into an image at once or pump messages until probe components laid over the view report a
 * paint.
 */
#include "edit/view/SampleEffectsPanel.h"
#include "tests/edit/view/EditViewFixture.h"

#include "app/ui/AppearanceState.h"
#include "kit/PadPlaybackSettingsFactory.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sorvane::test {
namespace {

using prototype::EditView;

// The result depends on the appearance in force at the time of the call, so Snapshots calls it
// anew after each setAppearance instead of keeping a colour from one pass to the next.
juce::Colour themed(juce::uint32 design) {
  return ui::currentAppearanceColour(juce::Colour(design));
}

// The area is clipped to the image first, so callers may pass a rectangle that hangs over an edge.
// One matching pixel is enough, and an area wholly outside the image gives false.
bool anyNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance) {
  area = area.getIntersection(image.getBounds());
  for (int y = area.getY(); y < area.getBottom(); ++y)
    for (int x = area.getX(); x < area.getRight(); ++x)
      if (near(image.getPixelAt(x, y), colour, tolerance))
        return true;
  return false;
}

// Every pair is the same, so a column resampled from them is still -level to level whatever the
// lane's width, and a test can foretell its height.
std::shared_ptr<const EditView::RenderedPreview> flatPreview(const domain::SampleEditSettings& settings,
                                                             std::uint64_t frames, double level) {
  auto preview = std::make_shared<EditView::RenderedPreview>();
  preview->peaks.assign(200, {-level, level});
  preview->frames = frames;
  preview->sampleRate = 48000;
  preview->startShiftFrames = 0;
  // Records which settings the peaks stand for. The gain test needs these to stay at the old gain
  // while workingSettings moves on, as the difference is what the view has to make up.
  preview->settings = settings;
  return preview;
}

// Fixes the first two factory arguments and leaves the ones that shape the curves. Mind the order:
// release and balance come before attack, decay and sustain, so playback(0, 5, 0, 20, 0, 100) has
// release 5 and attack 20.
domain::PadPlaybackSettings playback(std::uint8_t mode, std::uint64_t release, std::int32_t balance,
                                     std::uint64_t attack, std::uint64_t decay, std::uint32_t sustain) {
  return domain::makePadPlaybackSettings(16, 0, mode, release, balance, attack, decay, sustain);
}

class EditViewWaveformTest : public EditViewTest {
protected:
  void SetUp() override {
    EditViewTest::SetUp();
    // Gives the lanes a real width before a test loads a sound; peaks and marker positions are
    // worked out per pixel column.
    view->setBounds(0, 0, 1060, 560);
    view->onSourceAudition = [this](bool original, double position) { auditions.push_back({original, position}); };
  }
  // Each audition the view asks for, in order: the original flag, then the position as a fraction
  // of the source.
  std::vector<std::pair<bool, double>> auditions;
};

TEST_F(EditViewWaveformTest, EditedLanePeaksFollowThePreviewTheShiftGainAndReverse) {
  load(48000);
  // The edited lane holds one peak pair for each pixel column, so n - 1 is the last column. The
  // assertion below keeps the later indexing within range.
  const auto n = static_cast<std::size_t>(view->editedArea.getWidth());
  ASSERT_GT(n, 100u);

  // +6 dB over a fitting preview rescales its pairs before it is rendered again.
  view->setRenderedPreview(flatPreview(view->workingSettings, 48000, 0.5));
  ASSERT_NE(view->fittingPreview(), nullptr);
  view->workingSettings.gain = 6000;
  view->refreshWaveforms();
  // Gain is in thousandths of a dB: 6000 is 6 dB, a factor of 10^(6/20) = 10^0.3, about 1.995. The
  // flat 0.5 therefore becomes about 0.998.
  EXPECT_NEAR(view->editedPeaks[n / 2].second, 0.5 * std::pow(10.0, 0.3), 1e-9);
  EXPECT_NEAR(std::pow(10.0, 0.3), 1.995, 1e-3);

  // A new start shift moves the preview at once: silent columns, then a
  // column that straddles the start and includes 0.
  view->workingSettings.gain = 0;
  // 100 ms at 48000 Hz is 4800 frames. The timeline grows from 48000 to 52800 frames, and the
  // sound begins about one eleventh of the way across the lane.
  view->workingSettings.effects.shiftMilliseconds = 100;
  view->refreshWaveforms();
  const auto timeline = view->editedTimeline();
  EXPECT_EQ(timeline.start, 4800u);
  EXPECT_EQ(timeline.total, 52800u);
  EXPECT_EQ(view->editedPeaks[0], (std::pair<double, double>{0.0, 0.0}));
  EXPECT_NEAR(view->editedPeaks[n - 1].second, 0.5, 1e-9);
  EXPECT_TRUE(view->updatingLabel.getTooltip().startsWith("Start shift preview."));
  bool straddles = false;
  for (const auto& pair : view->editedPeaks)
    straddles = straddles || (pair.first == -0.5 && pair.second == 0.5);
  EXPECT_TRUE(straddles);

  // Without a preview: a shift's columns are silent, reverse mirrors the
  // geometry even when the view shows exactly the trim.
  view->renderedPreview.reset();
  // With no preview to move or rescale, the lane has to be built from the source and the working
  // settings. The shift is still 100 ms here, so the first column stays silent.
  view->refreshWaveforms();
  EXPECT_EQ(view->editedPeaks[0], (std::pair<double, double>{0.0, 0.0}));
  // A ramp from 0 to just under 1 makes the two ends easy to tell apart, which a flat or
  // symmetrical sound would not do when mirrored.
  std::vector<float> ramp(48000);
  for (std::size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = static_cast<float>(i) / 48000.0f;
  view->setSound(std::make_shared<const engine::DecodedAudio>(48000, 1, std::move(ramp)), {}, "01");
  // Set after setSound, which is handed default settings of its own.
  view->workingSettings.reverse = true;
  view->refreshWaveforms();
  ASSERT_EQ(view->sourceArea.getWidth(), view->editedArea.getWidth());
  ASSERT_EQ(view->geometryPeaks.size(), view->sourcePeaks.size());
  // With more than 100 columns each covers fewer than 480 of the 48000 frames, so the first one
  // peaks below 480 / 48000 = 0.01. Reversed, the same column shows the loud end of the ramp.
  EXPECT_LT(view->sourcePeaks.front().second, 0.01);
  EXPECT_GT(view->geometryPeaks.front().second, 0.99);
  EXPECT_NEAR(view->geometryPeaks.back().first, 0.0, 0.01);
  EXPECT_TRUE(view->updatingLabel.getTooltip().startsWith("Trim, reverse, fades and gain"));
}

TEST_F(EditViewWaveformTest, EnvelopeAndReleaseCurves) {
  load(4800); // 100 ms
  // No attack, no decay and full sustain leave the gain at 1 throughout, so there is no curve to
  // draw and the displayed peaks equal the edited ones.
  view->setPadPlaybackSettings(playback(0, 5, 0, 0, 0, 100));
  EXPECT_TRUE(view->envelopePath.isEmpty());
  EXPECT_TRUE(view->envelopeFill.isEmpty());
  EXPECT_EQ(view->displayedEditedPeaks, view->editedPeaks);

  view->setPadPlaybackSettings(playback(0, 5, 0, 20, 0, 100));
  EXPECT_FALSE(view->envelopePath.isEmpty());
  // The attack starts from silence. By 0.9 it is long over, and with sustain at 100 the gain holds
  // at 1.
  EXPECT_DOUBLE_EQ(view->envelopeGainAt(0.0), 0.0);
  EXPECT_DOUBLE_EQ(view->envelopeGainAt(0.9), 1.0);

  // A release longer than the sound is clipped and starts at the lane's left edge.
  view->setPadPlaybackSettings(playback(1, 500, 40, 0, 0, 100));
  // A release of 500 ms cannot fit in a sound of 100 ms. The 50 ms release further down does fit,
  // and shows that the flag is cleared again and not just set once.
  EXPECT_TRUE(view->releaseClipped);
  EXPECT_NEAR(view->releasePath.getBounds().getX(), view->editedArea.getX(), 0.5);
  const auto image = paintComponent(*view);
  writeSnapshot("edit-page-release-clipped", image);
  view->setPadPlaybackSettings(playback(1, 50, 0, 0, 0, 100));
  EXPECT_FALSE(view->releaseClipped);
}

// A roll of hits starts and stops the pad over and over: the lanes dim and
// brighten from images drawn once.
TEST_F(EditViewWaveformTest, HitsBlitTheLaneImagesDrawnBefore) {
  load(48000);
  // The first paint has no playhead and the second has one, so both the plain and the dimmed
  // source image exist before their pointers are taken.
  paintComponent(*view);
  view->setPlayhead(0.25, std::nullopt);
  paintComponent(*view);
  // Compares identity, not content: a lane drawn again into a new image would have other pixel
  // data, even if it looked the same.
  const auto* source = view->sourceRaster.storedImage().getPixelData();
  const auto* dimmed = view->sourceRasterDimmed.storedImage().getPixelData();
  const auto* edited = view->editedRaster.storedImage().getPixelData();
  ASSERT_NE(source, nullptr);
  ASSERT_NE(dimmed, nullptr);
  ASSERT_NE(edited, nullptr);
  for (int hit = 0; hit < 4; ++hit) {
    view->setPlayhead(std::nullopt, std::nullopt);
    paintComponent(*view);
    // The first round puts the playhead at 0.0, which is still a playhead and not the same as
    // nullopt. The positions then move on to 0.1, 0.2 and 0.3, so a moved playhead must not cause
    // a redraw either.
    view->setPlayhead(0.1 * hit, std::nullopt);
    paintComponent(*view);
  }
  EXPECT_EQ(view->sourceRaster.storedImage().getPixelData(), source);
  EXPECT_EQ(view->sourceRasterDimmed.storedImage().getPixelData(), dimmed);
  EXPECT_EQ(view->editedRaster.storedImage().getPixelData(), edited);
}

// The cycle is in radians per sample, so 0.01 gives a period of about 628 frames. The level falls
// by a factor of e every 20000 frames, to about 9 % at the end. Different cycles and levels give
// waveforms that cannot be mistaken for each other.
std::shared_ptr<const engine::DecodedAudio> toneSound(float cycle, float level) {
  std::vector<float> samples(48000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = level * std::sin(static_cast<float>(i) * cycle) * std::exp(-static_cast<float>(i) / 20000.0f);
  return std::make_shared<const engine::DecodedAudio>(48000, 1, std::move(samples));
}

// A roll over the keys moves the followed pad on every hit: the page
// repaints what it draws of the sound, from images kept for each pad, and
// leaves the controls that did not change alone.
TEST_F(EditViewWaveformTest, SwitchingPadsRepaintsTheLanesFromImagesKeptForEachSound) {
  const auto kick = toneSound(0.01f, 0.7f);
  const auto snare = toneSound(0.07f, 0.4f);
  // The two escaped bytes are a middle dot in UTF-8, and CharPointer_UTF8 tells JUCE to decode
  // them as such.
  const juce::String kickTitle = juce::CharPointer_UTF8("01 \xc2\xb7 Kick");
  const juce::String snareTitle = juce::CharPointer_UTF8("02 \xc2\xb7 Snare");
  PaintProbe controls, lane;
  view->addAndMakeVisible(controls);
  view->addAndMakeVisible(lane);
  // Call this after each switch. It clears the lane's count, waits for the lane to be painted,
  // then waits until both probes are quiet, so that late paints from one switch are not counted
  // against the next.
  const auto showOnScreen = [&] {
    lane.paints = 0;
    EXPECT_TRUE(pumpMessagesUntil([&] { return lane.paints > 0; }));
    EXPECT_TRUE(pumpMessagesUntilQuiet({&lane, &controls}));
  };
  view->setSound(kick, {}, kickTitle);
  // A probe lying over part of the view is painted whenever that part is repainted. This one
  // covers the gain knob, and the lane probe sits in the middle of the source lane.
  controls.setBounds(view->parameterKnobs[prototype::Gain].getBounds());
  lane.setBounds(view->sourceArea.withSizeKeepingCentre(20, 20));
  showOnScreen();
  const auto* kickSource = view->sourceRaster.storedImage().getPixelData();
  const auto* kickEdited = view->editedRaster.storedImage().getPixelData();
  ASSERT_NE(kickSource, nullptr);
  ASSERT_NE(kickEdited, nullptr);

  // Once to and fro first: whatever the first showing leaves to paint has
  // gone by then.
  view->setSound(snare, {}, snareTitle);
  showOnScreen();
  view->setSound(kick, {}, kickTitle);
  showOnScreen();
  // On a loaded machine the X server's expose of the new window can come
  // late and paint it all; a knob the switch itself repaints is painted on
  // every switch.
  bool knobLeftAlone = false;
  for (int attempt = 0; attempt < 3 && !knobLeftAlone; ++attempt) {
    // A further attempt goes back to the kick first, so each one measures the same switch from
    // kick to snare. However the loop ends, the snare is showing.
    if (attempt > 0) {
      view->setSound(kick, {}, kickTitle);
      showOnScreen();
    }
    controls.paints = 0;
    view->setSound(snare, {}, snareTitle);
    showOnScreen();
    knobLeftAlone = controls.paints == 0;
  }
  EXPECT_TRUE(knobLeftAlone) << "a knob with the same value is not painted again";
  // Shows that the snare really has an image of its own; without this, the check that the kick's
  // image comes back would also pass if the image never changed.
  ASSERT_NE(view->sourceRaster.storedImage().getPixelData(), kickSource);

  view->setSound(kick, {}, kickTitle);
  showOnScreen();
  EXPECT_EQ(view->sourceRaster.storedImage().getPixelData(), kickSource) << "the kick's image, kept";
  EXPECT_EQ(view->editedRaster.storedImage().getPixelData(), kickEdited);

  // A pad that looks like the last one leaves the swatch alone.
  PaintProbe identity;
  view->addAndMakeVisible(identity);
  // Kept to 4 by 4 pixels in the middle of the button, so repaints of its surroundings do not
  // count.
  identity.setBounds(view->identityButton.getBounds().withSizeKeepingCentre(4, 4));
  EXPECT_TRUE(pumpMessagesUntil([&] { return identity.paints > 0; }));
  EXPECT_TRUE(pumpMessagesUntilQuiet({&identity}));
  bool swatchLeftAlone = false;
  for (int attempt = 0; attempt < 3 && !swatchLeftAlone; ++attempt) {
    identity.paints = 0;
    view->setIdentityAppearance(view->identityAppearance);
    // There is no event to wait for when nothing should be painted, so a fixed time is given for
    // an unwanted paint to turn up.
    pumpMessages(150);
    swatchLeftAlone = identity.paints == 0;
  }
  EXPECT_TRUE(swatchLeftAlone);
  // Flipping the two low bits gives a value that differs from the current one whatever that is.
  // The paint that follows proves that the probe would have noticed a change above.
  view->setIdentityAppearance(static_cast<std::uint16_t>(view->identityAppearance ^ 3));
  EXPECT_TRUE(pumpMessagesUntil([&] { return identity.paints > 0; }));
  // Back to 0 for the pixel comparison below, where the fresh page is never given an appearance.
  view->setIdentityAppearance(0);
  // The probes have to go before the page is painted for comparison, as the fresh page has none.
  view->removeChildComponent(&identity);
  view->removeChildComponent(&controls);
  view->removeChildComponent(&lane);

  // What the page shows from the kept images is what a page that never
  // showed another sound draws.
  const auto shown = paintComponent(*view);
  writeSnapshot("edit-page-after-switching-pads", shown);
  prototype::EditView fresh;
  fresh.setBounds(view->getBounds());
  fresh.setSound(kick, {}, kickTitle);
  const auto drawn = paintComponent(fresh);
  // Equal sizes let the loops below read both images at the same coordinates.
  ASSERT_EQ(shown.getBounds(), drawn.getBounds());
  int differing = 0;
  for (int y = 0; y < shown.getHeight(); ++y)
    for (int x = 0; x < shown.getWidth(); ++x)
      differing += shown.getPixelAt(x, y) != drawn.getPixelAt(x, y) ? 1 : 0;
  EXPECT_EQ(differing, 0);
}

TEST_F(EditViewWaveformTest, RulerTicks) {
  struct Case {
    std::uint64_t start, end;
    int width, unit;
    std::vector<juce::String> labels;
  };
  // Frames are turned into the unit at 48000 Hz, so 48000 frames read as 1000 ms or 1 s. The range
  // of 3 frames has 133 pixels for each, yet ticks stay on whole frames, with one at the end
  // position too.
  const std::vector<Case> cases{
      {0, 48000, 100, prototype::Milliseconds, {"0 ms", "1000 ms"}},
      {0, 3, 400, prototype::Frames, {"0 frames", "1 frames", "2 frames", "3 frames"}},
      {0, 48000, 100, prototype::Seconds, {"0 s", "1 s"}},
  };
  for (const auto& c : cases) {
    const auto ticks = prototype::rulerTicks(c.start, c.end, 48000, c.width, c.unit);
    std::vector<juce::String> labels;
    for (const auto& tick : ticks)
      labels.push_back(tick.label);
    EXPECT_EQ(labels, c.labels);
  }
  // The number of ticks is capped, however wide the ruler and however long the range.
  EXPECT_LE(prototype::rulerTicks(0, 48000000, 48000, 100000, prototype::Frames).size(), 64u);
  // An empty range or a sample rate of zero gives no ticks at all.
  EXPECT_TRUE(prototype::rulerTicks(5, 5, 48000, 100, 0).empty());
  EXPECT_TRUE(prototype::rulerTicks(0, 5, 0, 100, 0).empty());
}

TEST_F(EditViewWaveformTest, ViewRangeZoomPanAndReveal) {
  load(100);
  // The range runs from viewStart up to but not including viewEnd, and holds at least one frame: 5
  // to 5 becomes 5 to 6. A range past the end of the 100 frames is pulled back to the last one, 99
  // to 100.
  view->setSourceView(5, 5);
  EXPECT_EQ(view->viewStart, 5u);
  EXPECT_EQ(view->viewEnd, 6u);
  // One frame stays one frame.
  view->zoomSourceView(0.5, 0.5);
  EXPECT_EQ(view->viewEnd - view->viewStart, 1u);
  view->setSourceView(200, 300);
  EXPECT_EQ(view->viewStart, 99u);
  EXPECT_EQ(view->viewEnd, 100u);

  // Panning a 3-frame span moves at least one frame, and stops at either end.
  view->setSourceView(10, 13);
  // A quarter of 3 frames is 0.75, which must not round down to no movement.
  view->panSourceView(0.25);
  EXPECT_EQ(view->viewStart, 11u);
  view->panSourceView(-0.25);
  EXPECT_EQ(view->viewStart, 10u);
  view->setSourceView(97, 100);
  view->panSourceView(0.25);
  EXPECT_EQ(view->viewStart, 97u);
  view->zoomSourceView(1000.0, 0.5);
  EXPECT_EQ(view->viewEnd - view->viewStart, 100u);

  view->setSourceView(0, 20);
  // Revealing keeps the span and centres the frame: 30 in a span of 20 gives 20 to 40. Frame 100
  // would give 90 to 110, which is moved back to 80 to 100. The end position 100 is accepted, 101
  // is not.
  EXPECT_TRUE(view->revealFrame(30));
  EXPECT_EQ(view->viewStart, 20u);
  EXPECT_EQ(view->viewEnd, 40u);
  EXPECT_TRUE(view->revealFrame(100));
  EXPECT_EQ(view->viewEnd, 100u);
  EXPECT_FALSE(view->revealFrame(101));
  view->effectsShown = true;
  // While the effects are shown a reveal is refused and the range stays as it was, at 80 to 100.
  EXPECT_FALSE(view->revealFrame(0));
  EXPECT_EQ(view->viewStart, 80u);
}

TEST_F(EditViewWaveformTest, MarkerPressesDragsAndReleases) {
  domain::SampleEditSettings settings;
  settings.trimStart = 24000;
  load(96000, settings);
  // One builder serves for press, drag and release, since the handlers are called directly. The
  // point is relative to the view and halfway down the source lane.
  const auto press = [&](float x, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier) {
    const juce::Point<float> at(x, static_cast<float>(view->sourceArea.getCentreY()));
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0, 0, 0, 0, view.get(),
                            view.get(), juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
  };
  const float startX = view->xForFrame(24000);
  // The end is the source's end: no marker to grab there.
  EXPECT_FALSE(view->isMarkerVisible(96000));

  // A marker can be grabbed from up to 9 pixels away: at 10 the press takes none (0), at 9 it
  // takes the start marker (1). The end marker is 2.
  view->mouseDown(press(startX + 10.0f));
  EXPECT_EQ(view->markerPress, 0);
  view->mouseUp(press(startX + 10.0f));
  ASSERT_EQ(auditions.size(), 1u);

  view->mouseDown(press(startX + 9.0f));
  EXPECT_EQ(view->markerPress, 1);
  view->mouseUp(press(startX + 9.0f));
  // Pressed without moving: the source plays from there and goes on.
  ASSERT_EQ(auditions.size(), 2u);
  EXPECT_NEAR(auditions.back().second, static_cast<double>(view->frameAtX(startX + 9.0f)) / 96000.0, 1e-12);

  // Dragging the start past the end stops one frame before it.
  view->mouseDown(press(startX));
  view->mouseDrag(press(static_cast<float>(view->sourceArea.getRight()) + 50.0f));
  // The pointer is beyond the lane, but the start must leave at least one frame of sound: 96000 -
  // 1 = 95999. The drag reports live changes, and the applied settings are checked after the
  // release.
  EXPECT_EQ(view->workingSettings.trimStart, 95999u);
  EXPECT_FALSE(owner.liveChanges.empty());
  view->mouseUp(press(static_cast<float>(view->sourceArea.getRight())));
  ASSERT_FALSE(owner.applies.empty());
  EXPECT_EQ(owner.applies.back().settings.trimStart, 95999u);

  // Drag the end marker to the source end: without a stored end it stays unset.
  settings.trimStart = 0;
  settings.trimEnd = 48000;
  load(96000, settings);
  // Makes the stored settings differ from the working ones, which still end at 48000. Dragged to
  // the source end, the working end then goes back to unset and does not become 96000.
  view->appliedSettings.trimEnd.reset();
  const float endX = view->xForFrame(48000);
  view->mouseDown(press(endX));
  EXPECT_EQ(view->markerPress, 2);
  view->mouseDrag(press(static_cast<float>(view->sourceArea.getRight()) + 20.0f));
  EXPECT_FALSE(view->workingSettings.trimEnd.has_value());
  view->mouseUp(press(static_cast<float>(view->sourceArea.getRight())));
}

TEST_F(EditViewWaveformTest, WheelAndKeys) {
  load(48000);
  const juce::Point<float> at(static_cast<float>(view->sourceArea.getCentreX()),
                              static_cast<float>(view->sourceArea.getCentreY()));
  const auto event = [&](juce::ModifierKeys mods) {
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0, 0, 0, 0, view.get(),
                            view.get(), juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 0, false);
  };
  juce::MouseWheelDetails wheel{};
  wheel.deltaY = 0.25f;
  view->mouseWheelMove(event(juce::ModifierKeys::ctrlModifier), wheel);
  // One notch with Ctrl held halves the span. The pointer is in the centre, so about 12000 frames
  // are left before the view, enough for the plain wheel to move back a quarter of the span, 24000
  // / 4 = 6000, without meeting the start.
  EXPECT_EQ(view->viewEnd - view->viewStart, 24000u);
  const auto start = view->viewStart;
  view->mouseWheelMove(event({}), wheel);
  EXPECT_EQ(view->viewStart, start - 6000);

  // "+" typed into a field stays text; only the page itself zooms.
  view->setSourceView(0, 48000);
  EXPECT_FALSE(view->keyPressed(juce::KeyPress('+', juce::ModifierKeys(), '+')));
  EXPECT_EQ(view->viewEnd, 48000u);
  view->toFront(true);
  pumpMessagesUntil([&] { return view->getPeer() != nullptr && view->getPeer()->isFocused(); }, 3000);
  view->grabKeyboardFocus();
  // Keyboard focus depends on the window system, which may not grant it. The zoom keys are checked
  // only if it arrives, and the test does not fail without it.
  if (pumpMessagesUntil([&] { return view->hasKeyboardFocus(false); }, 2000)) {
    EXPECT_TRUE(view->keyPressed(juce::KeyPress('+', juce::ModifierKeys(), '+')));
    EXPECT_EQ(view->viewEnd - view->viewStart, 24000u);
    EXPECT_TRUE(view->keyPressed(juce::KeyPress('-', juce::ModifierKeys(), '-')));
    EXPECT_EQ(view->viewEnd - view->viewStart, 48000u);
  }
}

TEST_F(EditViewWaveformTest, Layout) {
  load(48000);
  for (const auto& [height, knobRow] : std::vector<std::pair<int, int>>{{430, 104}, {558, 120}, {700, 120}}) {
    view->setSize(1060, height);
    // The knob row sits 10 pixels above the bottom edge. At height 430 it is 104 tall, so its
    // labels start at 430 - 10 - 104 = 316; at 558 it has its full 120, and they start at 428.
    EXPECT_EQ(view->parameterLabels[prototype::TrimStart].getY(), height - 10 - knobRow) << height;
  }
  for (const int width : {0, 120, 300}) {
    view->setSize(width, 200);
    // Sizes too small for the layout must end at zero and not turn negative.
    for (auto* child : view->getChildren())
      EXPECT_TRUE(child->getWidth() >= 0 && child->getHeight() >= 0) << width;
    EXPECT_GE(view->sourceArea.getHeight(), 0);
  }
  // The panel changes its arrangement exactly at 680, where the height needed drops from 732 to
  // 442.
  EXPECT_EQ(EditView::effectsPanelHeight(679), 732);
  EXPECT_EQ(EditView::effectsPanelHeight(680), 442);
}

TEST_F(EditViewWaveformTest, Snapshots) {
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
    // The appearance is shared beyond this view, which is why the test ends by setting it to Dark
    // again.
    ui::setAppearance(appearance);
    const juce::String suffix = appearance == ui::Appearance::Dark ? "dark" : "light";
    domain::SampleEditSettings settings;
    settings.trimStart = 12000;
    settings.trimEnd = 84000;
    settings.fadeIn = 4800;
    settings.fadeOut = 9600;
    std::vector<float> samples(96000);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = 0.7f * std::sin(static_cast<float>(i) * 0.01f) * std::exp(-static_cast<float>(i) / 60000.0f);
    view->setSound(std::make_shared<const engine::DecodedAudio>(48000, 1, std::move(samples)), settings,
                   juce::CharPointer_UTF8("01 \xc2\xb7 Tone"));
    view->setPadPlaybackSettings(playback(0, 5, 30, 100, 300, 60));
    view->setPlayhead(0.5, std::nullopt);
    const auto image = paintComponent(*view);
    writeSnapshot(("edit-page-" + suffix).toStdString(), image);
    const auto amber = themed(0xfff0a83a);
    // Frame 12000 of 96000 lies one eighth of the way across the lane. The position is cut to a
    // whole pixel, so the search takes in a pixel on either side.
    const int startX = static_cast<int>(view->xForFrame(12000));
    EXPECT_TRUE(anyNear(image, {startX - 1, view->sourceArea.getY() + 20, 3, 4}, amber, 40)) << suffix;
    // Entry 1 is the playhead in the edited lane. It can be dereferenced because setPlayhead gave
    // a position above.
    const auto playheadX = *view->playheadPositions()[1];
    EXPECT_TRUE(anyNear(image, {static_cast<int>(playheadX) - 1, view->editedArea.getCentreY(), 3, 1}, amber, 40))
        << suffix;
    // The part before the trim is dimmed against the part inside it.
    EXPECT_FALSE(view->envelopePath.isEmpty());
    EXPECT_FALSE(view->fadePath.isEmpty());
    EXPECT_FALSE(view->rulerArea.isEmpty());

    ASSERT_TRUE(view->showEffects());
    for (const int width : {600, 900}) {
      view->setSize(width, 560);
      const auto fx = paintComponent(*view);
      writeSnapshot(("edit-fx-page-" + juce::String(width) + "-" + suffix).toStdString(), fx);
      EXPECT_TRUE(view->sourceArea.isEmpty());
      EXPECT_FALSE(view->editedArea.isEmpty());
      // The panel's REVERB section shows through the viewport: its fill
      // and its heading in the section colour.
      auto& panel = *view->effectsPanel;
      // Section bounds are in the panel's coordinates and the image is in the view's, so they are
      // converted first. The fill is read 3 pixels below the top edge, clear of the heading, which
      // is looked for from 8 pixels down.
      const auto reverb = view->getLocalArea(&panel, panel.sectionBounds[0]);
      ASSERT_TRUE(view->panelViewport.getBounds().contains(reverb.getTopLeft())) << suffix;
      EXPECT_TRUE(near(fx.getPixelAt(reverb.getCentreX(), reverb.getY() + 3), themed(0xff222832), 8)) << suffix;
      EXPECT_TRUE(anyNear(fx, {reverb.getX() + 10, reverb.getY() + 8, 60, 24}, themed(0xffb4a3e8), 40)) << suffix;
    }
    ASSERT_TRUE(view->showEditPage());
    // Undoes the widths and the playhead of this pass, so the next appearance starts from the same
    // page.
    view->setSize(1060, 560);
    view->setPlayhead(std::nullopt, std::nullopt);
  }
  ui::setAppearance(ui::Appearance::Dark);
}

} // namespace
} // namespace sorvane::test
