#include "app/ui/RedrawPacedTimer.h"
#include "tests/app/GuiFixture.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

// A component whose timer is paced, counting its beats and the times the
// watch found the ticks stopped and took the beat back.
class Paced : public juce::Component, private juce::Timer {
public:
  Paced() { pace.start(30); }
  ~Paced() override { pace.stop(); }

  ui::RedrawPacedTimer pace{*this, *this};
  int beats = 0;
  int takeovers = 0;

private:
  void timerCallback() override {
    const bool wasPaced = pace.paced();
    pace.beat();
    if (wasPaced && !pace.paced())
      ++takeovers;
    ++beats;
  }
  void parentHierarchyChanged() override { pace.windowChanged(); }
};

class RedrawPacedTimerTest : public GuiTest {};

// The watch is pushed back only once half of it has run, since each push
// wakes JUCE's timer thread: it must still never fire while the ticks come.
TEST_F(RedrawPacedTimerTest, TheWatchStaysQuietWhileTheTicksBeatAndTakesOverWhenTheyStop) {
  Paced paced;
  paced.setSize(100, 50);
  paced.addToDesktop(0);
  paced.setVisible(true);
  ASSERT_TRUE(pumpMessagesUntil([&] { return paced.pace.paced(); }));

  paced.beats = paced.takeovers = 0;
  pumpMessages(4 * ui::RedrawPacedTimer::watchMs);
  EXPECT_EQ(paced.takeovers, 0) << "the watch fired between ticks";
  EXPECT_TRUE(paced.pace.paced());
  EXPECT_GE(paced.beats, 30) << "the redraw ticks beat the timer";

  // A window taken off the desktop tells its components nothing.
  paced.removeFromDesktop();
  EXPECT_TRUE(pumpMessagesUntil([&] { return !paced.pace.paced(); }, 3000));
  paced.beats = 0;
  pumpMessages(500);
  EXPECT_GE(paced.beats, 8) << "out of the window the timer beats";
}

} // namespace
} // namespace sorvane::test
