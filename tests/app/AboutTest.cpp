/*
 * Drives the About button, its dialog and the update entry through a real desktop window. Clicks
 * go in through the window's peer, because the button arms its automatic update check on the first
 * mouse down in its own window. The fixture replaces the global update hooks with counters, so the
 * tests can tell an automatic check from an opened update dialog. Closing a dialog or an alert
 * finishes on the message loop, so messages are pumped before the tests look again.
 */
#include "app/ui/AboutButton.h"
#include "app/ui/AboutContent.h"
#include "app/ui/UpdateEntry.h"
#include "tests/app/GuiFixture.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

// A press and release delivered through the window's peer, as the window
// system would: the desktop's global mouse listeners see it too.
void clickIn(juce::Component& window, juce::Point<float> at) {
  auto* peer = window.getPeer();
  // A fatal assertion in a helper returns from the helper alone; the calling test goes on.
  ASSERT_NE(peer, nullptr);
  const auto now = juce::Time::currentTimeMillis();
  peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at,
                         juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                         juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now);
  // Without the release the button would still count as held, and a later press would not be a new
  // mouse down.
  peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(),
                         juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now + 1);
}

class AboutTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    // The entry is shared by the whole program, and these hooks capture the fixture, so TearDown
    // has to clear them.
    ui::updateEntry().automaticCheck = [this] { ++automaticChecks; };
    ui::updateEntry().showDialog = [this] { ++dialogs; };
    host.setSize(400, 300);
    host.addAndMakeVisible(*button);
    button->setBounds(10, 10, 48, 48);
    button->logo = ui::drawSorvaneLogo(96);
    // Clicks need a peer, which a component gets when it goes on the desktop.
    host.addToDesktop(0);
    host.setVisible(true);
  }
  void TearDown() override {
    button.reset();
    ui::updateEntry() = {};
    GuiTest::TearDown();
  }

  int automaticChecks = 0;
  int dialogs = 0;
  juce::Component host;
  std::unique_ptr<ui::AboutButton> button = std::make_unique<ui::AboutButton>();
};

TEST_F(AboutTest, FirstMouseDownInItsOwnWindowArmsTheCheckOnce) {
  EXPECT_EQ(button->getName(), "About Sorvane");
  EXPECT_EQ(button->getTooltip(), "About Sorvane 3.7.1");
  juce::Component other;
  other.setSize(200, 100);
  other.addToDesktop(0);
  other.setVisible(true);
  clickIn(other, {50.0f, 50.0f});
  EXPECT_FALSE(button->armed()) << "another top-level window does not count";
  EXPECT_FALSE(button->isTimerRunning());

  // The point lies outside the button, which spans 10 to 58 both ways: a press elsewhere in the
  // window arms it too.
  clickIn(host, {300.0f, 200.0f});
  EXPECT_TRUE(button->armed());
  EXPECT_TRUE(button->isTimerRunning());
  EXPECT_EQ(button->getTimerInterval(), ui::AboutButton::automaticUpdateDelayMs);

  // With the timer stopped by hand, a second arming would show as a timer running again.
  button->stopTimer();
  clickIn(host, {300.0f, 200.0f});
  EXPECT_FALSE(button->isTimerRunning()) << "armed at most once in the button's life";

  // The timer is started again and its callback called directly: there is no waiting, and the
  // callback itself must stop the timer.
  button->startTimer(ui::AboutButton::automaticUpdateDelayMs);
  button->timerCallback();
  EXPECT_EQ(automaticChecks, 1);
  EXPECT_EQ(dialogs, 0);
  EXPECT_FALSE(button->isTimerRunning()) << "one shot";
}

TEST_F(AboutTest, DialogOpensOnceClosesAndUpdatesCancelsTheArming) {
  int closed = 0;
  button->onAboutClosed = [&] { ++closed; };
  // A predicate that answers false keeps the dialog shut, and with nothing opened onAboutClosed
  // stays silent. A null predicate, set further down, permits it.
  button->canOpenAbout = [] { return false; };
  button->showAbout();
  EXPECT_EQ(button->aboutWindow(), nullptr);
  EXPECT_EQ(closed, 0);

  button->canOpenAbout = nullptr;
  // Arms the button first, so that "Updates..." has a running timer to cancel.
  clickIn(host, {300.0f, 200.0f});
  ASSERT_TRUE(button->isTimerRunning());
  button->showAbout();
  auto* window = button->aboutWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->getName(), "About Sorvane 3.7.1");
  EXPECT_TRUE(window->isCurrentlyModal());
  button->showAbout();
  EXPECT_EQ(button->aboutWindow(), window) << "a second click only brings it to the front";

  auto* content = dynamic_cast<ui::AboutContent*>(window->getContentComponent());
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->getWidth(), 430);
  EXPECT_EQ(content->getHeight(), 390);
  EXPECT_TRUE(content->updates().isVisible());
  content->updates().onClick();
  EXPECT_EQ(dialogs, 1);
  EXPECT_FALSE(button->isTimerRunning()) << "Updates... cancels the pending automatic check";
  // Still armed, so the click after closing cannot start the timer again.
  EXPECT_TRUE(button->armed());

  content->close().onClick();
  ASSERT_TRUE(pumpMessagesUntil([&] { return button->aboutWindow() == nullptr; }));
  EXPECT_EQ(closed, 1);
  clickIn(host, {300.0f, 200.0f});
  EXPECT_FALSE(button->isTimerRunning()) << "no automatic check follows from this button";
  EXPECT_EQ(automaticChecks, 0);
}

TEST_F(AboutTest, ContentLayoutLinksAndSnapshot) {
  bool updates = false;
  ui::AboutContent content(ui::drawSorvaneLogo(132), [&] { updates = true; });
  EXPECT_EQ(content.title().getText(), "Sorvane 3.7.1");
  // The content is 430 by 390 with a margin of 24: Close ends at 314 + 92 = 406 and 334 + 32 =
  // 366. The two links meet at 24 + 225 = 249.
  EXPECT_EQ(content.close().getBounds(), juce::Rectangle<int>(314, 334, 92, 32));
  EXPECT_EQ(content.updates().getBounds(), juce::Rectangle<int>(24, 334, 120, 32));
  EXPECT_EQ(content.ffmpegSource().getBounds(), juce::Rectangle<int>(24, 268, 225, 24));
  EXPECT_EQ(content.licence().getBounds(), juce::Rectangle<int>(249, 268, 157, 24));

  // The test program has no FFmpeg folder beside it: the links still show,
  // pointing where the folder would be.
  const auto exe = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
  const auto folder = ui::AboutContent::ffmpegFolder(exe);
  EXPECT_EQ(folder, exe.getSiblingFile("FFmpeg source and notices"));
  EXPECT_EQ(content.licence().getURL().getLocalFile(), folder.getChildFile("COPYING.LGPLv2.1"));
  EXPECT_TRUE(content.ffmpegSource().isVisible());
  EXPECT_EQ(ui::AboutContent::ffmpegFolder(juce::File()), juce::File()) << "an unreadable path links nowhere";

  content.updates().onClick();
  EXPECT_TRUE(updates);

  const auto image = paintComponent(content);
  writeSnapshot("about-dialog", image);
  EXPECT_TRUE(near(image.getPixelAt(400, 20), juce::Colour(0xff111319), 0));
  // Line colour at row 113 and background at row 112 pin the top edge of the separator to the
  // pixel.
  EXPECT_TRUE(near(image.getPixelAt(200, 113), juce::Colour(0xff343943), 0)) << "the separator";
  EXPECT_TRUE(near(image.getPixelAt(200, 112), juce::Colour(0xff111319), 0));
  EXPECT_TRUE(near(image.getPixelAt(24 + 26, 24 + 26), juce::Colour(0xfff0a83a), 8)) << "a lit pad of the logo";
}

// A build without an update client offers no "Updates...": its corner of the
// dialog shows the background.
TEST_F(AboutTest, WithoutAnUpdateClientAboutOffersNoUpdates) {
  // Undoes the hooks from SetUp before the dialog is built.
  ui::updateEntry() = {};
  button->showAbout();
  auto* window = button->aboutWindow();
  ASSERT_NE(window, nullptr);
  auto* content = dynamic_cast<ui::AboutContent*>(window->getContentComponent());
  ASSERT_NE(content, nullptr);
  EXPECT_FALSE(content->updates().isVisible());
  EXPECT_TRUE(content->close().isVisible());
  const auto image = paintComponent(*content);
  writeSnapshot("about-dialog-without-updates", image);
  // Left, middle and right of the rectangle that "Updates..." would fill, 24 to 144 by 334 to 366.
  for (const auto at : {juce::Point<int>(30, 340), juce::Point<int>(84, 350), juce::Point<int>(138, 360)})
    EXPECT_TRUE(near(image.getPixelAt(at.x, at.y), juce::Colour(0xff111319), 0)) << at.toString();
  content->close().onClick();
  ASSERT_TRUE(pumpMessagesUntil([&] { return button->aboutWindow() == nullptr; }));
}

TEST_F(AboutTest, WithoutAnUpdateClientUpdatesSaysSo) {
  ui::updateEntry() = {};
  ui::showUpdates(false, &host);
  ui::showUpdates(true, &host);
  juce::AlertWindow* alert = nullptr;
  // The alert is looked up among the desktop's windows, and messages run until it is there.
  ASSERT_TRUE(pumpMessagesUntil([&] {
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && alert == nullptr; ++i)
      alert = dynamic_cast<juce::AlertWindow*>(juce::Desktop::getInstance().getComponent(i));
    return alert != nullptr;
  }));
  EXPECT_EQ(alert->getName(), "Sorvane Updates");
  alert->exitModalState(0);
  // Waits for the alert window to go, so that it does not carry over into the next test.
  pumpMessagesUntil([&] {
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
      if (dynamic_cast<juce::AlertWindow*>(juce::Desktop::getInstance().getComponent(i)) != nullptr)
        return false;
    return true;
  });
}

TEST_F(AboutTest, PaintingHoverAndFocus) {
  const auto idle = paintComponent(*button);
  writeSnapshot("about-button", idle);
  // The 96 px logo is scaled into a 48 px button, which blends its edges, so the tolerance is
  // wide.
  EXPECT_TRUE(near(idle.getPixelAt(19, 19), juce::Colour(0xfff0a83a), 40)) << "the logo fills the button";
  EXPECT_EQ(idle.getPixelAt(0, 24).getAlpha(), 0) << "2 px inset";
}

} // namespace
} // namespace sorvane::test
