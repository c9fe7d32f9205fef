/*
 * Drags the pad playback knobs while the engine renders, and compares the loudness of both
 * channels before, during and after a drag. A hit is triggered on the engine and rendered block by
 * block on the test's own call, so levels are measured without a sound device's timing. While a
 * drag is open the stored settings must stay as they were and only the live preview may change the
 * sound; its end commits one undo step or, if abandoned or outdated, nothing. The last test checks
 * the layout and painting of the strip that holds these knobs.
 */
#include "app/ui/AppearanceState.h"
#include "app/ui/SampleParameterControl.h"
#include "edit/view/EditView.h"
#include "kit/PadPlaybackSettingsFactory.h"
#include "tests/app/GuiFixture.h"
#include "tests/workspace/window/WorkspaceFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace sorvane::test {
namespace {

using prototype::WorkspaceView;

// The left and right mean squares of a fresh hit on a pad.
struct Levels {
  double left = 0.0;
  double right = 0.0;
};

// A workspace on the Edit page with two loaded pads and a running output;
// the pad playback editor's drags reach the engine through it.
class PadPlaybackPreviewTest : public WorkspaceTest {
protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    startOutput();
    adopt(
        stateWithSounds(*workspace->session().state(), {{0, {48000, 4800, {}, 2, {}}}, {1, {48000, 4800, {}, 2, {}}}}));
    workspace->showView(static_cast<int>(WorkspaceView::Edit));
    // Counts the preview jobs that are started, which lets a test tell a new preview from one
    // already installed.
    workspace->session().liveSamplePreview().setStartHook([this](const std::function<bool()>&) { ++jobs; });
  }
  void TearDown() override {
    // The hook captures this fixture, so it is removed before the base fixture takes the workspace
    // down.
    workspace->session().liveSamplePreview().setStartHook(nullptr);
    WorkspaceTest::TearDown();
  }

  // Lets earlier hits end, then plays the pad from the start.
  Levels hit(int pad) {
    auto& engine = workspace->engineAudio();
    render(30);
    engine.queuePadTrigger(static_cast<std::size_t>(pad), 1.0f, {}, 0.0, false);
    render(2);
    return render(8);
  }
  // Sums the squares in double over all blocks and divides by the sample count, 2048 for 8 blocks.
  // The count must be above zero, as it is part of the divisor. Each call also moves the engine
  // forward.
  Levels render(int blocks) {
    std::vector<float> left(256), right(256);
    float* outputs[] = {left.data(), right.data()};
    Levels sum;
    for (int b = 0; b < blocks; ++b) {
      workspace->engineAudio().renderBlock(outputs, 2, 256, {});
      for (std::size_t i = 0; i < left.size(); ++i) {
        sum.left += static_cast<double>(left[i]) * left[i];
        sum.right += static_cast<double>(right[i]) * right[i];
      }
    }
    return {sum.left / (256.0 * blocks), sum.right / (256.0 * blocks)};
  }
  bool installed() {
    return pumpUntil([this] { return workspace->session().liveSamplePreview().isInstalled(); }, 20000);
  }
  // Looks the pad up in the session's current state on each call, so a call after a commit sees
  // the new kit.
  const domain::PadPlaybackSettings& playbackOf(int pad) {
    return workspace->session().state()->kit.pad(static_cast<std::size_t>(pad)).playback();
  }

  std::atomic<int> jobs{0};
};

TEST_F(PadPlaybackPreviewTest, ADraggedBalanceIsHeardBeforeTheCommitAndTheCommitKeepsIt) {
  const auto centred = hit(0);
  // The later checks are relative to this level, so a silent hit would make them meaningless; the
  // next line makes sure that both sides start out equal.
  ASSERT_GT(centred.left, 1e-4);
  ASSERT_NEAR(centred.left, centred.right, centred.left * 0.01);

  auto& balance = workspace->padPlaybackControls().knob(0);
  const auto before = workspace->session().undoHistory().entries().undo.size();
  {
    // Sends the drag start here and the drag end when the block closes, so everything inside
    // happens with the mouse button held, and the commit follows the closing brace.
    juce::Slider::ScopedDragNotification drag(balance);
    balance.setValue(-100.0, juce::sendNotificationSync);
    ASSERT_TRUE(installed());
    const auto previewed = hit(0);
    // Only half the centred level is asked for on the left, which leaves the exact pan law open;
    // the right side must be practically silent.
    EXPECT_GT(previewed.left, centred.left * 0.5);
    EXPECT_LT(previewed.right, centred.right * 1e-4) << "hard left during the drag";
    EXPECT_NEAR(hit(1).right, centred.right, centred.right * 0.01) << "pad 2 is not edited";
    EXPECT_EQ(playbackOf(0).balancePercent(), 0) << "nothing is stored before the commit";
  }
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(workspace->session().undoHistory().entries().undo.size(), before + 1);
  EXPECT_EQ(playbackOf(0).balancePercent(), -100);
  EXPECT_FALSE(workspace->session().liveSamplePreview().hasContext()) << "the committed kit replaced the preview";
  EXPECT_LT(hit(0).right, centred.right * 1e-4);
}

TEST_F(PadPlaybackPreviewTest, ManySelectedPadsPreviewOnlyTheDraggedFieldAndAnAbandonedDragRestoresThem) {
  // Pad 2 keeps its own attack while the balance of both is previewed.
  auto state = std::make_shared<workspace_state::State>(*workspace->session().state());
  // Changed on a copy, so the session's own state stays untouched until adopt. The 40 is the
  // attack in milliseconds that is read back at the end.
  state->kit.setPadPlayback(1, domain::makePadPlaybackSettings(16, 0, 0, 5, 0, 40, 0, 100));
  adopt(state);
  workspace->setSelectionMode(true, true);
  workspace->session().padSelection().set(0, true);
  workspace->session().padSelection().set(1, true);
  workspace->refreshPadSelectionControls();
  // Each pad gets its own baseline, because pad 2's slower attack makes it quieter in the measured
  // stretch.
  const Levels centred[] = {hit(0), hit(1)};

  auto& balance = workspace->padPlaybackControls().knob(0);
  {
    juce::Slider::ScopedDragNotification drag(balance);
    balance.setValue(100.0, juce::sendNotificationSync);
    ASSERT_TRUE(installed());
    const Levels previewed[] = {hit(0), hit(1)};
    for (int pad : {0, 1})
      EXPECT_LT(previewed[pad].left, centred[pad].left * 1e-4) << "pad " << pad << " hard right";
    // Had the preview copied all of one pad's settings to both, the two levels would match. The 5
    // percent gap shows that only the balance was shared.
    EXPECT_LT(previewed[1].right, previewed[0].right * 0.95) << "pad 2 keeps its attack";

    // Leaving the page abandons the drag: the stored settings play again.
    workspace->showView(static_cast<int>(WorkspaceView::Play));
    EXPECT_FALSE(workspace->isPadPlaybackGestureOpen());
    EXPECT_FALSE(workspace->session().liveSamplePreview().hasContext());
    for (int pad : {0, 1})
      EXPECT_NEAR(hit(pad).left, centred[pad].left, centred[pad].left * 0.01) << "pad " << pad << " centred again";
  }
  pumpUntil([] { return false; }, 100);
  EXPECT_EQ(playbackOf(0).balancePercent(), 0);
  EXPECT_EQ(playbackOf(1).attackMilliseconds(), 40);
  EXPECT_FALSE(workspace->session().liveSamplePreview().hasContext());
}

TEST_F(PadPlaybackPreviewTest, ADragWhoseKitOrOutputChangedRequestsNoPreview) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Case> cases{
      {"a device restart",
       [this] {
         workspace->engineAudio().audioDeviceStopped();
         startOutput();
       }},
      {"kit changed",
       [this] {
         auto changed = std::make_shared<workspace_state::State>(*workspace->session().state());
         changed->kit.setPadPlayback(0, domain::makePadPlaybackSettings(8, 0, 0, 5, 0, 0, 0, 100));
         adopt(changed);
       }},
  };
  // Both cases run on one workspace in turn, so each takes a fresh baseline and the wait at the
  // end clears the preview before the next begins.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto centred = hit(0);
    auto& balance = workspace->padPlaybackControls().knob(0);
    {
      juce::Slider::ScopedDragNotification drag(balance);
      balance.setValue(-50.0, juce::sendNotificationSync);
      ASSERT_TRUE(installed());
      // The change comes after the -50 preview is installed and before the move to -100, so the
      // drag's starting conditions no longer hold for the second value.
      c.change();
      const int before = jobs.load();
      balance.setValue(-100.0, juce::sendNotificationSync);
      pumpUntil([] { return false; }, 300);
      EXPECT_EQ(jobs.load(), before) << "no preview of the new value";
      // At -50 the right side is still clearly audible, while hard left would fall below a
      // ten-thousandth of the centred level; 5 percent lies well between them.
      EXPECT_GT(hit(0).right, centred.right * 0.05) << "never hard left";
    }
    ASSERT_TRUE(pumpUntil([this] {
      return idle() && !workspace->session().liveSamplePreview().isRunning() &&
             !workspace->session().liveSamplePreview().hasContext();
    }));
    EXPECT_NEAR(hit(0).right, centred.right, centred.right * 0.01);
    EXPECT_EQ(playbackOf(0).balancePercent(), 0) << "nothing committed";
  }
}

// Stop all silences the pads but leaves the output as it was: the drag
// goes on previewing and its commit lands.
TEST_F(PadPlaybackPreviewTest, ADragAcrossStopAllStillPreviewsAndCommits) {
  const auto centred = hit(0);
  auto& balance = workspace->padPlaybackControls().knob(0);
  {
    juce::Slider::ScopedDragNotification drag(balance);
    balance.setValue(-50.0, juce::sendNotificationSync);
    ASSERT_TRUE(installed());
    // Calling the handler directly runs it at once, whereas triggerClick would only post a
    // message.
    workspace->stopAll().onClick();
    EXPECT_TRUE(workspace->isPadPlaybackGestureOpen());
    // Read after the stop, so only a job started for the new value can raise the count.
    const int before = jobs.load();
    balance.setValue(-100.0, juce::sendNotificationSync);
    ASSERT_TRUE(installed());
    EXPECT_GT(jobs.load(), before) << "the new value is previewed";
    EXPECT_LT(hit(0).right, centred.right * 1e-4) << "hard left during the drag";
  }
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(playbackOf(0).balancePercent(), -100);
  EXPECT_EQ(workspace->session().undoHistory().entries().undo.back().label, "change playback on pad 1");
}

// The Edit view lends its sample gain controls to the playback strip.
TEST_F(PadPlaybackPreviewTest, TheGainColumnShowsInTheStripAndLeavesTheEditViewsRow) {
  workspace->setSize(1060, 800);
  auto& editor = workspace->padPlaybackControls();
  ui::SampleParameterControl* gain = nullptr;
  // Only direct children are searched, so finding the control here already shows that the strip is
  // its parent.
  for (auto* child : editor.getChildren())
    if (auto* knob = dynamic_cast<ui::SampleParameterControl*>(child))
      gain = knob;
  ASSERT_NE(gain, nullptr);
  EXPECT_TRUE(gain->isVisible());
  // Switching the Edit view's tabs lays it out again and leaves the lent
  // controls where they are.
  for (auto* child : workspace->getChildren())
    if (auto* view = dynamic_cast<prototype::EditView*>(child)) {
      view->showEffects();
      view->showEditPage();
    }
  EXPECT_EQ(gain->getParentComponent(), &editor);
  EXPECT_TRUE(gain->isVisible());
  // Body 472 px wide from x 10: the gain column takes a sixth, each knob a fifth of the rest.
  EXPECT_EQ(editor.knob(0).getBounds().getCentreX(), 88 + 78 / 2);
  EXPECT_LT(gain->getRight(), editor.knob(0).getX());
  for (auto* field : {&editor.valueField(0), &editor.voicesField()})
    EXPECT_EQ(field->modalPartner.get(), &editor.selectionButton());

  // The window is shown and messages are pumped before painting, so pending layout and repaint
  // work is done when the image is taken.
  workspace->addToDesktop(0);
  workspace->setVisible(true);
  pumpMessages(100);
  const auto image = paintComponent(*workspace);
  writeSnapshot("pad-playback-gain-column", image);
  // The gain knob is drawn in the strip's first column as the balance knob
  // is in its own: its most saturated colour shows in both.
  const auto mostSaturated = [&](juce::Rectangle<int> area) {
    juce::Colour best;
    for (int y = area.getY(); y < area.getBottom(); ++y)
      for (int x = area.getX(); x < area.getRight(); ++x)
        if (const auto c = image.getPixelAt(x, y);
            c.getSaturation() * c.getBrightness() > best.getSaturation() * best.getBrightness())
          best = c;
    return best;
  };
  // Child bounds are relative to the strip, while the image covers the whole workspace, so the
  // strip's position is added.
  const auto inStrip = [&](juce::Component& c) { return c.getBounds() + editor.getPosition(); };
  const auto dot = mostSaturated(inStrip(editor.knob(0)));
  // Makes sure a real colour was found; two grey areas would otherwise pass the comparison below.
  EXPECT_GT(dot.getSaturation(), 0.3f);
  EXPECT_TRUE(near(mostSaturated(inStrip(*gain)), dot, 12)) << "gain knob in the strip";
  const auto background = ui::currentAppearanceColour(juce::Colour(0xff1d212a));
  // Three pixels from the strip's left edge lies in the margin before the body at x 10, so no
  // control covers the background there.
  EXPECT_TRUE(near(image.getPixelAt(editor.getX() + 3, editor.getY() + editor.getHeight() / 2), background));
  workspace->removeFromDesktop();
}

} // namespace
} // namespace sorvane::test
