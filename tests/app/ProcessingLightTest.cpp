#include "app/ui/ProcessingLight.h"
#include "tests/app/GuiFixture.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

using ui::ProcessingState;

class ProcessingLightTest : public GuiTest {};

struct ChangeCounter : juce::ChangeListener {
  int changes = 0;
  void changeListenerCallback(juce::ChangeBroadcaster*) override { ++changes; }
};

TEST_F(ProcessingLightTest, ShortWorkStillLightsTheLampForItsHold) {
  auto state = std::make_shared<ProcessingState>();
  ui::ProcessingLight light(state);
  light.setSize(28, 28);
  EXPECT_EQ(light.getTooltip(), "Sound processing complete");
  EXPECT_EQ(light.getTitle(), "Background processing");
  EXPECT_FALSE(light.isLit());
  const auto unlit = paintComponent(light);
  writeSnapshot("processing-light-off", unlit);

  // The lamp is lit while work runs, whenever its change message arrives.
  state->setSourceActive(ProcessingState::kitPreparation, true);
  ASSERT_TRUE(pumpMessagesUntil([&] { return light.isAnimating(); }));
  EXPECT_TRUE(light.isLit());
  const auto lit = paintComponent(light);
  writeSnapshot("processing-light-on", lit);
  // The lit lens is red; the unlit one is a dark brown.
  EXPECT_GT(lit.getPixelAt(15, 15).getRed(), 150);
  EXPECT_LT(unlit.getPixelAt(15, 15).getRed(), 90);
  EXPECT_GT(lit.getPixelAt(2, 14).getAlpha(), 0) << "the halo reaches past the bezel";
  EXPECT_EQ(unlit.getPixelAt(2, 14).getAlpha(), 0);

  state->setSourceActive(ProcessingState::kitPreparation, false);
  ASSERT_TRUE(pumpMessagesUntil([&] { return !light.isAnimating(); }));

  // Work that ends at once keeps it lit for the hold, judged against the
  // clock rather than after a fixed pause a loaded machine may overrun.
  ChangeCounter delivered;
  state->addChangeListener(&delivered);
  const double started = juce::Time::getMillisecondCounterHiRes();
  state->setSourceActive(ProcessingState::kitPreparation, true);
  state->setSourceActive(ProcessingState::kitPreparation, false);
  const double until = state->visibleUntilMs();
  EXPECT_GE(until, started + 220.0);
  EXPECT_LE(until, juce::Time::getMillisecondCounterHiRes() + 220.0);
  EXPECT_TRUE(state->isLit(until - 1.0)) << "still inside the 220 ms hold";
  EXPECT_FALSE(state->isLit(until));
  ASSERT_TRUE(pumpMessagesUntil([&] { return delivered.changes > 0; }));
  EXPECT_EQ(light.getTooltip(), "Sound processing complete");
  EXPECT_TRUE(light.isAnimating() || juce::Time::getMillisecondCounterHiRes() >= until)
      << "a change inside the hold starts the animation";
  ASSERT_TRUE(pumpMessagesUntil([&] { return !light.isAnimating(); }));
  EXPECT_GE(juce::Time::getMillisecondCounterHiRes(), until) << "the timer ran until the hold was over";
  EXPECT_FALSE(light.isLit());
  state->removeChangeListener(&delivered);
}

TEST_F(ProcessingLightTest, OverlappingSourcesStampTheHoldOnceAndKeepTheLampLitUntilBothClear) {
  auto state = std::make_shared<ProcessingState>();
  ui::ProcessingLight light(state);
  state->setSourceActive(ProcessingState::kitPreparation, true);
  const double stamp = state->visibleUntilMs();
  juce::Thread::sleep(5);
  state->setSourceActive(ProcessingState::samplerWork, true);
  EXPECT_EQ(state->visibleUntilMs(), stamp);
  EXPECT_TRUE(pumpMessagesUntil([&] { return light.getTooltip() == "Processing sound in the background"; }));
  EXPECT_EQ(light.getDescription(), "Processing sound in the background");
  state->setSourceActive(ProcessingState::kitPreparation, false);
  pumpMessages(300);
  EXPECT_TRUE(light.isLit()) << "sampler work still runs";
  EXPECT_EQ(light.getTooltip(), "Processing sound in the background");
  state->setSourceActive(ProcessingState::samplerWork, false);
  pumpMessages(60);
  EXPECT_FALSE(light.isLit());
  EXPECT_TRUE(pumpMessagesUntil([&] { return light.getTooltip() == "Sound processing complete"; }));
}

TEST_F(ProcessingLightTest, SettingASetBitSendsNoChangeAndReattachingChangesNothing) {
  auto state = std::make_shared<ProcessingState>();
  ChangeCounter counter;
  state->addChangeListener(&counter);
  state->setSourceActive(ProcessingState::equalizerPreview, true);
  EXPECT_TRUE(pumpMessagesUntil([&] { return counter.changes > 0; }));
  EXPECT_EQ(counter.changes, 1);
  state->setSourceActive(ProcessingState::equalizerPreview, true);
  state->setSourceActive(ProcessingState::kitPreparation, false);
  pumpMessages(10);
  EXPECT_EQ(counter.changes, 1);
  state->removeChangeListener(&counter);

  auto other = std::make_shared<ProcessingState>();
  ui::ProcessingLight light(other);
  light.setState(nullptr);
  light.setState(other);
  EXPECT_FALSE(light.isLit()) << "an empty or the same state keeps the idle one";
  light.setState(state);
  EXPECT_TRUE(light.isLit());
  EXPECT_EQ(light.getTooltip(), "Processing sound in the background");
  other->setSourceActive(ProcessingState::kitPreparation, true);
  state->setSourceActive(ProcessingState::equalizerPreview, false);
  pumpMessages(300);
  EXPECT_FALSE(light.isLit()) << "the old state no longer drives the lamp";
}

} // namespace
} // namespace sorvane::test
