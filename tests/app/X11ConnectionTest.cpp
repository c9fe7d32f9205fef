#include "app/ui/X11Connection.h"
#include "tests/app/GuiFixture.h"
#include "tests/support/BusyThreads.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
// X11's event name hides JUCE's class.
constexpr int xKeyPressEvent = KeyPress, xKeyReleaseEvent = KeyRelease;
#undef KeyPress

#include <gmock/gmock.h>

#include <memory>

namespace sorvane::test {
namespace {

// A window on the desktop and a second connection to the same server, from
// which key presses reach the window as any client's events would.
class X11ConnectionTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    other = XOpenDisplay(nullptr);
    if (other == nullptr)
      GTEST_SKIP() << "no X server";
    window.setSize(200, 120);
    window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    window.setVisible(true);
    pumpMessages(300); // mapping and exposure settle
  }
  void TearDown() override {
    window.removeFromDesktop();
    if (other != nullptr)
      XCloseDisplay(other);
    GuiTest::TearDown();
  }

  // JUCE marks the key down as it takes the event from the connection,
  // whichever component would then receive it.
  void sendKey(KeySym key, bool press) {
    XEvent event{};
    event.xkey.type = press ? xKeyPressEvent : xKeyReleaseEvent;
    event.xkey.display = other;
    event.xkey.window = reinterpret_cast<Window>(window.getPeer()->getNativeHandle());
    event.xkey.root = DefaultRootWindow(other);
    event.xkey.keycode = XKeysymToKeycode(other, key);
    event.xkey.same_screen = True;
    event.xkey.time = CurrentTime;
    XSendEvent(other, event.xkey.window, True, press ? KeyPressMask : KeyReleaseMask, &event);
    // Sent on to the window's connection by now, ahead of any later reply
    // there, and not yet read.
    XSync(other, False);
  }

  // Until every message posted so far, such as a wake's, has run.
  static void pumpPostedMessages() {
    auto ran = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([ran] { *ran = true; });
    pumpMessagesUntil([ran] { return *ran; });
  }

  Display* other = nullptr;
  juce::Component window;
};

TEST_F(X11ConnectionTest, TheServerSendsHeldKeysWithoutReleases) {
  EXPECT_TRUE(ui::requestDetectableAutoRepeat());
}

// A query that waits for the server's reply (here whether the window has the
// focus, which the heartbeat asks) reads a key press that arrived meanwhile
// into the queue, where the event loop does not see it: it waits for the next
// event, such as the key's release. The wake delivers it at once, also when
// another read of the connection falls between the wake and the loop, as the
// window's paints waiting for the server do on a loaded machine.
TEST_F(X11ConnectionTest, AKeyPressLeftInTheQueueByAQueryIsDeliveredOnceWoken) {
  auto* peer = window.getPeer();
  ASSERT_NE(peer, nullptr);
  BusyThreads busy(2);
  // Whatever the window's mapping and paints left in the queue goes first;
  // on a loaded machine they can still be arriving.
  bool queued = true;
  for (int i = 0; i < 20 && queued; ++i)
    if ((queued = ui::wakeForQueuedEvents(peer)))
      pumpPostedMessages();
  ASSERT_FALSE(queued) << "the queue never emptied";

  sendKey(XK_1, true);
  peer->isFocused();
  EXPECT_FALSE(juce::KeyPress::isKeyCurrentlyDown('1')) << "the press waits in the queue";

  EXPECT_TRUE(ui::wakeForQueuedEvents(peer));
  peer->isFocused();
  EXPECT_TRUE(pumpMessagesUntil([] { return juce::KeyPress::isKeyCurrentlyDown('1'); }, 2000));

  // A press that nothing took from the socket arrives by itself.
  sendKey(XK_2, true);
  EXPECT_TRUE(pumpMessagesUntil([] { return juce::KeyPress::isKeyCurrentlyDown('2'); }, 2000));
  sendKey(XK_1, false);
  sendKey(XK_2, false);
  EXPECT_TRUE(pumpMessagesUntil(
      [] { return !juce::KeyPress::isKeyCurrentlyDown('1') && !juce::KeyPress::isKeyCurrentlyDown('2'); }, 2000));
  EXPECT_FALSE(ui::wakeForQueuedEvents(nullptr));
}

} // namespace
} // namespace sorvane::test
