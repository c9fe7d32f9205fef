/*
 * Checks that keys held on the keypad turn the ordinary character codes JUCE reports into number
 * pad codes. A helper presses a real key on the X server through XTest and releases it when
 * destroyed, while the keypad state, asked separately, must see it held. It therefore needs a
 * running X server with the XTest extension.
 */
#include "app/ui/KeypadKeys.h"
#include "platform/x11/KeypadState.h"
#include "tests/app/GuiFixture.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib names an event type KeyPress; JUCE's class is meant here.
#undef KeyPress

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

using juce::KeyPress;

// Holds a key down on the X server for the life of the object.
class HeldKey {
public:
  explicit HeldKey(KeySym symbol) : display(XOpenDisplay(nullptr)) {
    if (display == nullptr)
      return;
    code = XKeysymToKeycode(display, symbol);
    // XKeysymToKeycode gives 0 when no key carries the symbol; nothing is pressed then and held()
    // is false.
    if (code != 0) {
      XTestFakeKeyEvent(display, code, True, CurrentTime);
      // XSync waits until the server has handled the press, so a query made next already sees the
      // key down.
      XSync(display, False);
    }
  }
  ~HeldKey() {
    if (display == nullptr)
      return;
    if (code != 0) {
      XTestFakeKeyEvent(display, code, False, CurrentTime);
      XSync(display, False);
    }
    XCloseDisplay(display);
  }
  bool held() const { return display != nullptr && code != 0; }

private:
  Display* display;
  KeyCode code = 0;
};

TEST(KeypadKeys, HeldKeypadKeysTurnTheirMainRowCharactersIntoNumberPadCodes) {
  platform::KeypadState keypad;
  ASSERT_TRUE(keypad.available());
  EXPECT_EQ(keypad.heldKeys(), 0u);
  EXPECT_EQ(ui::padKeyCodeOf(KeyPress('7'), keypad), '7') << "the main-row 7";

  // Each row holds the symbol to press, the keypad key that must read as down, the code JUCE
  // reports and the code expected back.
  const std::tuple<KeySym, platform::KeypadState::Key, int, int> cases[] = {
      {XK_KP_7, platform::KeypadState::Key(7), '7', KeyPress::numberPad7},
      {XK_KP_7, platform::KeypadState::Key(7), KeyPress::homeKey, KeyPress::numberPad7}, // Num Lock off
      {XK_KP_0, platform::KeypadState::kp0, '0', KeyPress::numberPad0},
      {XK_KP_Add, platform::KeypadState::add, '+', KeyPress::numberPadAdd},
      {XK_KP_Divide, platform::KeypadState::divide, '/', KeyPress::numberPadDivide},
      {XK_KP_Decimal, platform::KeypadState::decimal, '.', KeyPress::numberPadDecimalPoint},
      {XK_KP_Enter, platform::KeypadState::enter, KeyPress::returnKey, KeyPress::returnKey},
  };
  for (const auto& [symbol, key, reported, expected] : cases) {
    HeldKey down(symbol);
    ASSERT_TRUE(down.held());
    EXPECT_TRUE(keypad.isDown(key)) << XKeysymToString(symbol);
    EXPECT_EQ(ui::padKeyCodeOf(KeyPress(reported), keypad), expected) << XKeysymToString(symbol);
    // Keypad Enter keeps the plain Return code, so it is left out of this check.
    if (expected != KeyPress::returnKey) {
      EXPECT_TRUE(ui::isPadKeyDown(expected, keypad)) << XKeysymToString(symbol);
    }
    EXPECT_EQ(ui::padKeyCodeOf(KeyPress('q'), keypad), 'q') << "other keys keep their code";
  }
  EXPECT_EQ(keypad.heldKeys(), 0u) << "released again";
  EXPECT_FALSE(ui::isPadKeyDown(KeyPress::numberPad7, keypad));
}

} // namespace
} // namespace sorvane::test
