#include "app/CommandLine.h"
#include "tests/app/GuiFixture.h"
#include "tests/support/TestEnvironment.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <gmock/gmock.h>

#include <cstdlib>

namespace sorvane::test {
namespace {

TEST(CommandLine, SplitsAtBlanksKeepsQuotedStretchesAndDropsOnePairOfQuotes) {
  const std::pair<const char*, std::vector<const char*>> cases[] = {
      {"", {}},
      {"  \t\r\n ", {}},
      {"/a/kick.wav", {"/a/kick.wav"}},
      {"\"/my samples/kick 1.wav\" /b/snare.wav", {"/my samples/kick 1.wav", "/b/snare.wav"}},
      {"'/x/y.wav'\t/z.sorvane", {"/x/y.wav", "/z.sorvane"}},
      {"/one\n/two\r\n/three", {"/one", "/two", "/three"}},
      {"\"\"", {}},
  };
  for (const auto& [line, expected] : cases) {
    const auto tokens = prototype::splitCommandLine(line);
    ASSERT_EQ(tokens.size(), (int)expected.size()) << line << ": " << tokens.joinIntoString("|");
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(tokens[(int)i], expected[i]) << line;
  }
}

// The program's main window as the X server sees it.
class ProgramWindow {
public:
  // Windows of other test processes come and go while the tree is walked;
  // asking about one that just went is not an error here.
  ProgramWindow()
      : display(XOpenDisplay(nullptr)), previous(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) {}
  ~ProgramWindow() {
    if (display != nullptr)
      XCloseDisplay(display);
    XSetErrorHandler(previous);
  }

  bool find(const char* title, int timeoutMs) {
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    while (juce::Time::getMillisecondCounter() < end) {
      if (search(DefaultRootWindow(display), title))
        return true;
      juce::Thread::sleep(50);
    }
    return false;
  }

  juce::Rectangle<int> size() const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    return {0, 0, attributes.width, attributes.height};
  }

  juce::Image capture() const {
    const auto area = size();
    XImage* shot =
        XGetImage(display, window, 0, 0, (unsigned)area.getWidth(), (unsigned)area.getHeight(), AllPlanes, ZPixmap);
    juce::Image image(juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    if (shot == nullptr)
      return image;
    for (int y = 0; y < area.getHeight(); ++y)
      for (int x = 0; x < area.getWidth(); ++x) {
        const auto pixel = XGetPixel(shot, x, y);
        image.setPixelAt(x, y,
                         juce::Colour((juce::uint8)((pixel >> 16) & 0xff), (juce::uint8)((pixel >> 8) & 0xff),
                                      (juce::uint8)(pixel & 0xff)));
      }
    XDestroyImage(shot);
    return image;
  }

  // What a window manager sends when the user closes the window.
  void requestClose() const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
  }

private:
  bool search(Window parent, const char* title) {
    Window root = 0, parentOut = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, parent, &root, &parentOut, &children, &count) == 0)
      return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
      XTextProperty name{};
      XWindowAttributes attributes{};
      if (XGetWMName(display, children[i], &name) != 0 && name.value != nullptr) {
        found = std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title &&
                XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable;
        XFree(name.value);
      }
      if (found)
        window = children[i];
      else
        found = search(children[i], title);
    }
    if (children != nullptr)
      XFree(children);
    return found;
  }

  Display* display;
  XErrorHandler previous;
  Window window = 0;
};

class ProgramTest : public GuiTest {};

TEST_F(ProgramTest, StartsWithItsWindowInTheStoredAppearanceAndExitsCleanlyOnClose) {
  const juce::File config(std::getenv("XDG_CONFIG_HOME"));
  const auto appearance = config.getChildFile("Sorvane/appearance.xml");
  for (const char* theme : {"Light", "Dark"}) {
    ASSERT_TRUE(appearance.getParentDirectory().createDirectory());
    ASSERT_TRUE(appearance.replaceWithText("<SorvaneAppearance version=\"1\" theme=\"" + juce::String(theme) + "\"/>"));

    juce::ChildProcess program;
    ASSERT_TRUE(program.start(juce::StringArray{SORVANE_PROGRAM}));
    // A failed check must not leave the program running.
    struct KillOnExit {
      juce::ChildProcess& process;
      ~KillOnExit() {
        if (process.isRunning())
          process.kill();
      }
    } guard{program};
    ProgramWindow window;
    ASSERT_TRUE(window.find("Sorvane 3.7.1", 20000)) << theme << ": no window";
    const auto background =
        ui::appearancePalette(theme[0] == 'L' ? ui::Appearance::Light : ui::Appearance::Dark).background();
    // On a busy machine the window may map before its final size and first paint.
    const juce::Rectangle<int> expectedSize(0, 0, 1060, 800);
    juce::Image shot;
    for (int attempt = 0; attempt < 200; ++attempt) {
      // JUCE replaces the window once while it switches to the native title
      // bar, so the one found first may be gone.
      if (window.size() != expectedSize)
        window.find("Sorvane 3.7.1", 100);
      if (window.size() == expectedSize) {
        shot = window.capture();
        if (near(shot.getPixelAt(530, 400), background, 1))
          break;
      }
      juce::Thread::sleep(50);
    }
    EXPECT_EQ(window.size(), expectedSize) << theme;
    ASSERT_TRUE(shot.isValid()) << theme;
    writeSnapshot(std::string("program-") + (theme[0] == 'L' ? "light" : "dark"), shot);
    EXPECT_TRUE(near(shot.getPixelAt(530, 400), background, 1))
        << theme << " " << shot.getPixelAt(530, 400).toDisplayString(false);
    window.requestClose();
    EXPECT_TRUE(program.waitForProcessToFinish(20000)) << theme;
    EXPECT_EQ(program.getExitCode(), 0u) << theme;
  }
}

} // namespace
} // namespace sorvane::test
