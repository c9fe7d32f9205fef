#include "app/Application.h"
#include "tests/app/GuiFixture.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

class ApplicationTest : public GuiTest {};

TEST_F(ApplicationTest, StartsTheUpdateTimerOnceAndRoutesLaterLaunchesToTheWindow) {
  int checks = 0;
  prototype::Application::automaticUpdateCheck() = [&checks] { ++checks; };
  prototype::Application::setLaunchArguments({});
  {
    prototype::Application application;
    application.initialise({});
    auto* window = application.mainWindow();
    ASSERT_NE(window, nullptr);
    auto* view = window->instrumentView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getWidth(), 1060);
    EXPECT_EQ(view->getHeight(), 800);
    EXPECT_FALSE(view->statusErrorPopup().isVisible()) << "no files, nothing to refuse";

    EXPECT_TRUE(application.isTimerRunning());
    EXPECT_EQ(application.getTimerInterval(), prototype::Application::automaticUpdateDelayMs);
    EXPECT_EQ(prototype::Application::automaticUpdateDelayMs, 15000);
    application.timerCallback();
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(application.isTimerRunning()) << "the automatic check runs once";

    // A blank list changes nothing; files reach the window, which refuses
    // them in its error popup while it has no workspace.
    application.anotherInstanceStartedWith({"   "});
    EXPECT_FALSE(view->statusErrorPopup().isVisible());
    application.anotherInstanceStartedWith({"/samples/a.wav"});
    EXPECT_TRUE(view->statusErrorPopup().isVisible());
    EXPECT_EQ(view->statusErrorPopup().getParentComponent(), view);
    EXPECT_THAT(view->statusErrorPopup().shownDetails().toStdString(),
                ::testing::StartsWith("Could not load sounds: "));
    view->statusErrorPopup().dismiss(false);
    application.anotherInstanceStarted("\"/my kits/set.sorvane\"");
    EXPECT_THAT(view->statusErrorPopup().shownDetails().toStdString(),
                ::testing::StartsWith("Could not open project: "));

    application.startTimer(prototype::Application::automaticUpdateDelayMs);
    application.shutdown();
    EXPECT_FALSE(application.isTimerRunning()) << "a check not yet started never starts";
    EXPECT_EQ(application.mainWindow(), nullptr);
  }
  prototype::Application::automaticUpdateCheck() = nullptr;
}

} // namespace
} // namespace sorvane::test
