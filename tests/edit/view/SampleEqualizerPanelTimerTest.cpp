#include "tests/app/GuiFixture.h"
#include "tests/edit/view/EqualizerPanelFixture.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

// A panel whose window can be reported minimised without a window manager.
class MinimisablePanel : public prototype::SampleEqualizerPanel {
public:
  bool minimised = false;
  void tick() { timerCallback(); }

protected:
  bool isWindowMinimised() const override { return minimised; }
};

class SampleEqualizerPanelTimer : public GuiTest {};

TEST_F(SampleEqualizerPanelTimer, RunsAtSixtyHertzWhileShownAndSlowlyWhileMinimised) {
  MinimisablePanel panel;
  panel.setSize(800, 430);
  panel.setSound(testSound(), {}, "Kick");
  panel.setSettings(sixBands(), true, true);
  EXPECT_EQ(panel.timerIntervalMs(), 0); // not showing yet

  juce::DocumentWindow window("EQ", juce::Colours::black, 0);
  window.setUsingNativeTitleBar(true);
  window.setContentNonOwned(&panel, true);
  window.setVisible(true);
  window.addToDesktop();
  ASSERT_TRUE(pumpMessagesUntil([&] { return panel.isShowing(); }));
  EXPECT_EQ(panel.timerIntervalMs(), 16);
  ASSERT_TRUE(pumpMessagesUntil([&] { return panel.compositeLayer().isValid(); }));
  EXPECT_TRUE(panel.inactiveLayer().isValid());

  panel.minimised = true;
  panel.tick();
  EXPECT_EQ(panel.timerIntervalMs(), 250);
  EXPECT_FALSE(panel.compositeLayer().isValid()); // minimised: the layers go
  EXPECT_FALSE(panel.inactiveLayer().isValid());
  // A paint while minimised draws straight into the window and caches nothing.
  auto image = paintComponent(panel);
  EXPECT_FALSE(panel.compositeLayer().isValid());

  panel.minimised = false;
  panel.tick();
  EXPECT_EQ(panel.timerIntervalMs(), 16);

  // Hidden: the timer stops and the layers go.
  image = paintComponent(panel);
  EXPECT_TRUE(panel.compositeLayer().isValid());
  panel.setVisible(false);
  EXPECT_EQ(panel.timerIntervalMs(), 0);
  EXPECT_FALSE(panel.compositeLayer().isValid());
  window.clearContentComponent();
}

} // namespace
} // namespace sorvane::test
