/*
 * Drives an output level meter by hand, with a fake level source and a fake clock, and checks its
 * bars, held peaks, texts, pixels and timer. A test sets the next levels, moves the clock and
 * calls the timer callback itself, so decay depends on the numbers given and not on real time.
 * Reading the source empties it, so a level is seen by one read and the read after it finds
 * silence.
 */
#include "app/ui/OutputMeterComponent.h"
#include "tests/app/GuiFixture.h"

#include <gmock/gmock.h>

#include <cmath>

namespace sorvane::test {
namespace {

// A level source the test fills and a clock the test moves.
struct Feed {
  // Handing out the pair also zeroes it, as with a source that collects peaks between reads. A
  // test must therefore set it again before each tick that should see sound.
  std::pair<float, float> next{0.0f, 0.0f};
  int calls = 0;
  double now = 1000.0;
  // The returned function keeps a pointer to this Feed, so the Feed has to outlive the meter. The
  // tests declare it first for that reason.
  prototype::OutputMeterComponent::LevelSource source() {
    return [this] {
      ++calls;
      const auto value = next;
      next = {0.0f, 0.0f};
      return value;
    };
  }
  prototype::OutputMeterComponent::Clock clock() {
    return [this] { return now; };
  }
};

class OutputMeterTest : public GuiTest {};

TEST_F(OutputMeterTest, BarsFallTwentyFourDecibelsASecondWhilePeaksAreHeld) {
  Feed feed;
  prototype::OutputMeterComponent meter(feed.source(), feed.clock());
  EXPECT_EQ(feed.calls, 1) << "what collected before the meter existed is dropped";
  EXPECT_TRUE(meter.isTimerRunning());
  EXPECT_EQ(meter.getTimerInterval(), 33);

  feed.next = {0.5f, 0.25f};
  feed.now += 33.0;
  meter.timerCallback();
  EXPECT_FLOAT_EQ(meter.displayedLevel(0), 0.5f);
  EXPECT_FLOAT_EQ(meter.heldPeak(1), 0.25f);

  // One second later the bar is 24 dB lower; the held peak stays.
  feed.now += 1000.0;
  // The source is silent by now, so the bar falls from 0.5 to about 0.0315, which is 24 dB less.
  meter.timerCallback();
  EXPECT_NEAR(20.0 * std::log10(meter.displayedLevel(0) / 0.5), -24.0, 1e-3);
  EXPECT_FLOAT_EQ(meter.heldPeak(0), 0.5f);
  // The readout follows the louder held peak: 0.5 is -6.02 dB, while the other channel's 0.25
  // would read about -12.
  EXPECT_EQ(meter.readoutText(), "-6.0");

  // A long pause decays by at most 120 dB: full scale sinks to 1e-6,
  // below the floor, so the bar is empty.
  feed.next = {1.0f, 0.0f};
  feed.now += 33.0;
  meter.timerCallback();
  feed.now += 60000.0;
  // Sixty seconds at 24 dB a second would come to 1440 dB, so the cap decides the result here.
  meter.timerCallback();
  EXPECT_EQ(meter.displayedLevel(0), 0.0f);

  // Non-finite and negative values count as silence.
  feed.next = {std::numeric_limits<float>::quiet_NaN(), -1.0f};
  feed.now += 33.0;
  meter.timerCallback();
  // These are the peaks held from earlier ticks. A bad value must neither replace nor clear them.
  EXPECT_FLOAT_EQ(meter.heldPeak(0), 1.0f);
  EXPECT_FLOAT_EQ(meter.heldPeak(1), 0.25f);
}

TEST_F(OutputMeterTest, FullScaleAndTinyPeaksAndClearing) {
  Feed feed;
  prototype::OutputMeterComponent meter(feed.source(), feed.clock());
  meter.setSize(200, 30);
  EXPECT_EQ(meter.meterBounds(), juce::Rectangle<int>(0, 6, 144, 18));
  EXPECT_THAT(meter.getDescription().toStdString(),
              ::testing::StartsWith("Held sample peaks: left -- dBFS, right -- dBFS. Click"));
  EXPECT_EQ(meter.readoutText(), "--");

  feed.next = {1.0f, 0.0005f};
  meter.timerCallback();
  // 0.0005 is about -66 dB and the bar's scale ends at -60 dB, so the bar stays empty although the
  // hold and the description keep the value.
  EXPECT_EQ(meter.displayedLevel(1), 0.0f) << "0.0005 draws no bar";
  EXPECT_FLOAT_EQ(meter.heldPeak(1), 0.0005f) << "but is held";
  EXPECT_EQ(meter.getDescription(),
            "Held sample peaks: left 0.0 dBFS, right -66.0 dBFS. Reached 0 dBFS. Click or press Enter to reset peak "
            "hold. Measured after master gain; sample peaks, not true peaks.");
  const auto image = paintComponent(meter);
  writeSnapshot("output-meter-full-scale", image);
  // Left row: the full-scale light is red; right row: dark.
  const int lightX = 13 + (144 - 24) + 4 + 3;
  // The sums give x 140, with y 10 for the left row and y 20 for the right.
  EXPECT_TRUE(near(image.getPixelAt(lightX, 6 + 1 + 3), juce::Colour(0xffff655f), 8));
  EXPECT_TRUE(near(image.getPixelAt(lightX, 6 + 11 + 3), juce::Colour(0xff493038), 8));
  // The right track shows neither bar nor tick.
  for (int x = 14; x < 13 + 120 - 1; ++x)
    ASSERT_TRUE(near(image.getPixelAt(x, 6 + 11 + 3), juce::Colour(0xff303846), 8)) << x;

  feed.next = {1.02f, 0.0f};
  meter.timerCallback();
  EXPECT_THAT(meter.getDescription().toStdString(), ::testing::HasSubstr("right -66.0 dBFS. Above 0 dBFS. "));
  // 20 * log10(1.02) is about 0.17, which rounds to +0.2. The sign marks a level above full scale.
  EXPECT_EQ(meter.readoutText(), "+0.2");

  EXPECT_FALSE(meter.keyPressed(juce::KeyPress(juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0)));
  EXPECT_FLOAT_EQ(meter.heldPeak(0), 1.02f);
  const int before = feed.calls;
  EXPECT_TRUE(meter.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
  // Resetting reads the source once and drops the result, so a peak collected before the reset
  // cannot reappear at the next tick.
  EXPECT_EQ(feed.calls, before + 1) << "clearing starts the source anew";
  EXPECT_EQ(meter.heldPeak(0), 0.0f);
  EXPECT_EQ(meter.displayedLevel(0), 0.0f);
  EXPECT_EQ(meter.readoutText(), "--");

  feed.next = {0.5f, 0.5f};
  meter.timerCallback();
  // JUCE hands out handlers only for components in a window; the one the
  // meter makes is what a screen reader would get.
  auto handler = meter.createAccessibilityHandler();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->getRole(), juce::AccessibilityRole::button);
  EXPECT_TRUE(handler->getActions().invoke(juce::AccessibilityActionType::press));
  EXPECT_EQ(meter.heldPeak(1), 0.0f);
  EXPECT_FALSE(meter.keyPressed(juce::KeyPress('a')));
}

TEST_F(OutputMeterTest, AtRestItsTimerStopsUntilAPollFindsASound) {
  Feed feed;
  prototype::OutputMeterComponent meter(feed.source(), feed.clock());
  feed.now += 33.0;
  meter.timerCallback();
  EXPECT_FALSE(meter.isTimerRunning()) << "silence wakes nothing";

  feed.now += 33.0;
  meter.pollAtRest();
  EXPECT_FALSE(meter.isTimerRunning());
  // The three reads are the constructor's, the timer callback's and the resting poll's.
  EXPECT_EQ(feed.calls, 3);

  feed.next = {0.5f, 0.0f};
  feed.now += 33.0;
  meter.pollAtRest();
  EXPECT_FLOAT_EQ(meter.displayedLevel(0), 0.5f);
  EXPECT_TRUE(meter.isTimerRunning()) << "the bar falls on the meter's own timer";
  const int calls = feed.calls;
  meter.pollAtRest();
  EXPECT_EQ(feed.calls, calls) << "a running meter is not polled twice";

  // Once the bar is empty again the timer stops.
  feed.now += 60000.0;
  // The peak of 0.5 is still held at this point, so a held peak alone does not keep the timer
  // running.
  meter.timerCallback();
  EXPECT_EQ(meter.displayedLevel(0), 0.0f);
  EXPECT_FALSE(meter.isTimerRunning());
}

TEST_F(OutputMeterTest, WithoutASourceItShowsSilence) {
  prototype::OutputMeterComponent meter({});
  meter.setSize(120, 24);
  meter.timerCallback();
  EXPECT_EQ(meter.displayedLevel(0), 0.0f);
  EXPECT_EQ(prototype::OutputMeterComponent::meterPosition(0.001f), 0.0f);
  // The scale is linear in decibels from -60 to 0: 0.1 is -20 dB, which lies 40/60 of the way up.
  // Values above full scale stop at 1.
  EXPECT_FLOAT_EQ(prototype::OutputMeterComponent::meterPosition(0.1f), 40.0f / 60.0f);
  EXPECT_EQ(prototype::OutputMeterComponent::meterPosition(2.0f), 1.0f);
  paintComponent(meter);
}

} // namespace
} // namespace sorvane::test
