/*
 * Drives an update session, then the dialog built on it, with fake operations whose timing the
 * tests control. The session runs its check on a thread of its own and publishes status, settings
 * and busy flags in a state guarded by a mutex. Session tests poll that state under the lock,
 * while dialog tests pump messages until the controls show the news. A check stays blocked until a
 * test fulfils the fake's promise or the session raises the cancel flag, which lets a test act
 * while the check is surely running.
 */
#include "app/ui/SettingsContent.h"
#include "app/ui/SettingsDialog.h"
#include "app/update/UpdateSession.h"
#include "tests/app/GuiFixture.h"

#include <atomic>
#include <future>

namespace sorvane::test {
namespace {

using update::UpdateSession;
using update::UpdateSettings;

// Operations whose check and load wait until the test lets them go.
struct FakeOperations {
  // The counters are atomic because session threads raise them while the test thread reads them.
  std::atomic<int> checks = 0;
  std::atomic<int> loads = 0;
  std::atomic<int> saves = 0;
  std::atomic<int> cancels = 0;
  std::atomic<int> stopped = 0;
  // Operations still running; the test waits for none before it ends.
  std::atomic<int> active = 0;
  // Holds back every check until a test sets its text. It can be set only once per fake, since a
  // second set_value throws.
  std::promise<std::string> checkResult;
  // Must be declared after checkResult, whose future it takes during initialisation. Being shared,
  // it lets more than one check wait for and read the same text.
  std::shared_future<std::string> checkDone = checkResult.get_future().share();
  UpdateSettings stored{true, false, true};
  // Guards stored, which the session's load and save and the tests themselves all touch.
  std::mutex mutex;

  // The functions keep a pointer to this object, so it has to outlive the session; the tests
  // declare the fake first for that reason. The order is load, save, check, cancel.
  UpdateSession::Operations operations() {
    return {[this] {
              // Raised before the lock is taken, so a load still waiting for the mutex counts as
              // active too.
              ++active;
              ++loads;
              const std::lock_guard lock(mutex);
              const auto copy = stored;
              --active;
              return copy;
            },
            [this](const UpdateSettings& settings) {
              ++saves;
              const std::lock_guard lock(mutex);
              stored = settings;
            },
            [this](bool, platform::CancelFlag cancel) {
              // Counted on entry, so a test that sees 1 knows the check has begun and is waiting.
              ++checks;
              // Waits in slices of 5 ms so that a raised cancel flag is noticed soon, even if the
              // promise is never set.
              while (checkDone.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
                if (platform::isCancelled(cancel)) {
                  ++stopped;
                  return std::string("stopped");
                }
              return checkDone.get();
            },
            [this] { ++cancels; }};
  }
};

// Returns by value, so the result is a copy that stays valid after the lock is released.
template <typename F> auto inState(UpdateSession& session, F read) {
  const auto& state = session.state();
  const std::lock_guard lock(state->mutex);
  return read(*state);
}

// Gives up after 1000 tries 10 ms apart, roughly ten seconds, and returns false. The lock is held
// only while done runs, not during the sleep, so the session's threads can write in between.
bool waitFor(UpdateSession& session, const std::function<bool(const UpdateSession::State&)>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (inState(session, done))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string statusOf(UpdateSession& session) {
  return inState(session, [](const UpdateSession::State& s) { return s.status; });
}

} // namespace

TEST(UpdateSessionTest, TwoPressesStartOneCheckAndItsTextArrives) {
  FakeOperations fake;
  UpdateSession session(fake.operations());
  session.start(true);
  session.start(true);
  // Read without waiting, because start sets this text before it returns. The escaped bytes are
  // the UTF-8 form of the ellipsis. The promise is still unset, so the second press surely came
  // during the first check.
  EXPECT_EQ(statusOf(session), "Checking for updates\xE2\x80\xA6");
  ASSERT_TRUE(waitFor(session, [&](const auto&) { return fake.checks.load() == 1; }));
  fake.checkResult.set_value("Sorvane is up to date.");
  ASSERT_TRUE(waitFor(session, [](const auto& s) { return !s.checkRunning; }));
  EXPECT_EQ(statusOf(session), "Sorvane is up to date.");
  EXPECT_EQ(fake.checks.load(), 1);
}

TEST(UpdateSessionTest, EndingTheSessionStopsItsRunningCheckAndJoinsItsThreads) {
  FakeOperations fake;
  auto session = std::make_unique<UpdateSession>(fake.operations());
  session->start(true);
  ASSERT_TRUE(waitFor(*session, [&](const auto&) { return fake.checks.load() == 1; }));
  // This copy keeps the state alive after the session is gone, so its final values can be read.
  // The promise is never set here, which leaves the cancel flag as the only way for the check to
  // end.
  const auto state = session->state();
  session.reset();
  // The check saw the cancel and its thread ended before the session did.
  EXPECT_EQ(fake.stopped.load(), 1);
  const std::lock_guard lock(state->mutex);
  EXPECT_FALSE(state->checkRunning);
  EXPECT_EQ(state->status, "stopped");
}

TEST(UpdateSessionTest, FailuresBecomeTheirTexts) {
  // Covers both kinds of throw: a std::exception passes its own message on to the status, while a
  // thrown int carries no text and yields a fixed one for the operation that failed.
  UpdateSession::Operations failing{
      []() -> UpdateSettings { throw std::runtime_error("Cannot lock lifecycle storage."); },
      [](const UpdateSettings&) { throw 7; }, [](bool, platform::CancelFlag) -> std::string { throw 7; },
      [] { throw std::runtime_error("Invalid background update policy/timing record."); }};
  UpdateSession session(failing);
  session.start(false);
  ASSERT_TRUE(waitFor(session, [](const auto& s) { return !s.checkRunning; }));
  EXPECT_EQ(statusOf(session), "The update check failed.");
  session.refreshSettings({});
  ASSERT_TRUE(waitFor(session, [](const auto& s) { return !s.settingsBusy; }));
  EXPECT_EQ(statusOf(session), "Cannot lock lifecycle storage.");
  session.applySettings({}, "Update preferences saved.");
  ASSERT_TRUE(waitFor(session, [](const auto& s) { return !s.settingsBusy; }));
  EXPECT_EQ(statusOf(session), "Cannot access update preferences.");
  EXPECT_FALSE(inState(session, [](const auto& s) { return s.settingsLoaded; }));
  session.cancel();
  // No busy flag is watched for a cancel, so the wait is for the status to leave the previous
  // text.
  ASSERT_TRUE(waitFor(session, [](const auto& s) { return s.status != "Cannot access update preferences."; }));
  EXPECT_EQ(statusOf(session), "Invalid background update policy/timing record.");
}

TEST(UpdateSessionTest, LateNewsNeverHidesNewerNews) {
  FakeOperations fake;
  UpdateSession session(fake.operations());
  session.refreshSettings({});
  ASSERT_TRUE(waitFor(session, [](const auto& s) { return s.settingsLoaded && !s.settingsBusy; }));
  EXPECT_EQ(statusOf(session), "Update preferences loaded.");

  // A refresh while a check runs stores the settings but keeps the status.
  session.start(true);
  ASSERT_TRUE(waitFor(session, [&](const auto&) { return fake.checks.load() == 1; }));
  {
    const std::lock_guard lock(fake.mutex);
    // Differs from the {true, false, true} loaded before, so finding it in the state proves that
    // the second refresh stored its result.
    fake.stored = {false, false, false};
  }
  session.refreshSettings("ignored");
  ASSERT_TRUE(waitFor(session, [](const auto& s) { return !s.settingsBusy; }));
  EXPECT_EQ(inState(session, [](const auto& s) { return s.settings; }), (UpdateSettings{false, false, false}));
  EXPECT_EQ(statusOf(session), "Checking for updates\xE2\x80\xA6");

  // Cancelling while the check runs says so; the check's own text follows.
  session.cancel();
  // The fake's cancel only counts calls, so the check keeps waiting for the promise. Had the
  // session raised the check's cancel flag here, the final text would be "stopped".
  ASSERT_TRUE(waitFor(session, [](const auto& s) { return s.status == "Cancellation requested."; }));
  fake.checkResult.set_value("Update check cancelled.");
  ASSERT_TRUE(waitFor(session, [](const auto& s) { return !s.checkRunning; }));
  EXPECT_EQ(statusOf(session), "Update check cancelled.");
  EXPECT_EQ(fake.cancels.load(), 1);
}

class UpdatesDialogTest : public GuiTest {};

TEST_F(UpdatesDialogTest, ContentFollowsTheSessionAndLaysOutAsDesigned) {
  FakeOperations fake;
  auto session = std::make_shared<UpdateSession>(fake.operations());
  update::SettingsContent content(session);
  EXPECT_EQ(content.getWidth(), 490);
  EXPECT_EQ(content.getHeight(), 280);
  // Read before any message is pumped, so the load cannot have reached the controls yet.
  EXPECT_EQ(content.statusLabel().getText(), "Loading update preferences...");
  EXPECT_EQ(content.toggle(0).getBounds(), juce::Rectangle<int>(20, 20, 450, 32));
  EXPECT_EQ(content.toggle(1).getBounds(), juce::Rectangle<int>(20, 52, 450, 32));
  EXPECT_EQ(content.toggle(2).getBounds(), juce::Rectangle<int>(20, 84, 450, 32));
  EXPECT_EQ(content.checkButton().getBounds(), juce::Rectangle<int>(20, 228, 110, 32));
  EXPECT_EQ(content.cancelButton().getBounds(), juce::Rectangle<int>(138, 228, 110, 32));
  EXPECT_EQ(content.closeButton().getBounds(), juce::Rectangle<int>(390, 228, 80, 32));
  // The rows fit together: toggles end at 84 + 32 = 116, the status spans 138 to 220, and the
  // buttons start 8 px lower at 228 and end at 260, leaving the same 20 px margin as at the top.
  EXPECT_EQ(content.statusLabel().getBounds(), juce::Rectangle<int>(20, 138, 450, 82));
  EXPECT_EQ(content.toggle(2).getButtonText(), "Activate ready updates when Sorvane is closed");

  ASSERT_TRUE(pumpMessagesUntil([&] { return content.statusLabel().getText() == "Update preferences loaded."; }));
  EXPECT_TRUE(content.toggle(0).isEnabled());
  EXPECT_TRUE(content.toggle(0).getToggleState());
  EXPECT_FALSE(content.toggle(1).getToggleState());

  // A toggle writes all three preferences.
  content.toggle(1).setToggleState(true, juce::dontSendNotification);
  // dontSendNotification changes the toggle silently, so the handler is called by hand to stand
  // for the click.
  content.toggle(1).onClick();
  ASSERT_TRUE(pumpMessagesUntil([&] { return content.statusLabel().getText() == "Update preferences saved."; }));
  {
    const std::lock_guard lock(fake.mutex);
    EXPECT_EQ(fake.stored, (UpdateSettings{true, true, true}));
  }

  // While a check runs only "Check now" is disabled.
  content.checkButton().onClick();
  // Checked without pumping: the click handler itself must disable the button, before any news
  // from the check arrives.
  EXPECT_FALSE(content.checkButton().isEnabled());
  EXPECT_TRUE(content.cancelButton().isEnabled());
  ASSERT_TRUE(pumpMessagesUntil([&] { return fake.checks.load() == 1; }));
  EXPECT_TRUE(content.toggle(0).isEnabled());
  EXPECT_EQ(content.statusLabel().getText(), juce::String::fromUTF8("Checking for updates\xE2\x80\xA6"));

  fake.checkResult.set_value("Sorvane is up to date.");
  ASSERT_TRUE(pumpMessagesUntil([&] { return content.statusLabel().getText() == "Sorvane is up to date."; }));
  EXPECT_TRUE(content.checkButton().isEnabled());
}

TEST_F(UpdatesDialogTest, HolderShowsOneWindowAndEscapeHidesIt) {
  FakeOperations fake;
  // Set in advance so that any check the holder starts returns at once instead of blocking.
  fake.checkResult.set_value("unused");
  std::atomic<int> automatic = 0;
  update::SettingsDialogHolder holder(fake.operations(), [&] { ++automatic; });
  holder.show(false);
  EXPECT_EQ(holder.dialog(), nullptr);
  ASSERT_TRUE(pumpMessagesUntil([&] { return automatic.load() == 1; }));

  holder.show(true);
  // Kept to show below that later calls reuse this same window, whether it is visible or was
  // hidden by Escape.
  auto* window = holder.dialog();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->getName(), "Sorvane Updates");
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isCurrentlyModal());
  auto* content = dynamic_cast<update::SettingsContent*>(window->getContentComponent());
  ASSERT_NE(content, nullptr);
  ASSERT_TRUE(pumpMessagesUntil([&] { return content->statusLabel().getText() == "Update preferences loaded."; }));

  // What the window shows: its background under the content.
  juce::Image image(juce::Image::ARGB, 490, 280, true);
  {
    // The inner scope ends the Graphics before the pixels are read.
    juce::Graphics g(image);
    g.fillAll(window->getBackgroundColour());
    g.drawImageAt(content->createComponentSnapshot(content->getLocalBounds()), 0, 0);
  }
  writeSnapshot("updates-dialog", image);
  EXPECT_EQ(content->getWidth(), 490);
  EXPECT_EQ(content->getHeight(), 280);
  EXPECT_TRUE(near(image.getPixelAt(5, 5), juce::Colour(0xff111319), 0)) << "the window background";
  int light = 0;
  // The area covers the three toggle rows, y 20 to 115. The background's brightness is about 0.1
  // (25 / 255), so pixels above 0.6 can only come from what the toggles draw.
  for (int x = 20; x < 250; ++x)
    for (int y = 20; y < 116; ++y)
      light += image.getPixelAt(x, y).getBrightness() > 0.6f ? 1 : 0;
  EXPECT_GT(light, 50) << "the toggles' texts";
  EXPECT_TRUE(content->toggle(0).getToggleState());
  EXPECT_FALSE(content->toggle(1).getToggleState());

  holder.show(true);
  EXPECT_EQ(holder.dialog(), window);
  EXPECT_TRUE(window->escapeKeyPressed());
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(window->isCurrentlyModal());
  holder.show(true);
  EXPECT_EQ(holder.dialog(), window);
  EXPECT_TRUE(window->isVisible());
  window->closeButtonPressed();
  EXPECT_FALSE(window->isVisible());
  // Reopening may have left settings work in progress, so the test lets both the session and the
  // fake's load finish before they are destroyed.
  pumpMessagesUntil([&] {
    const auto& state = holder.session()->state();
    const std::lock_guard lock(state->mutex);
    return !state->settingsBusy && fake.active.load() == 0;
  });
}

} // namespace sorvane::test
