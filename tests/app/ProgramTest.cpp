#include "app/CommandLine.h"
#include "tests/app/GuiFixture.h"
#include "tests/support/TestEnvironment.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <gmock/gmock.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

extern char** environ;

namespace sorvane::test {
namespace {

TEST(CommandLine, OneProjectFileAloneOpensItAndEverythingElseIsLoadedAsSounds) {
  using Kind = prototype::CommandLineRequest::Kind;
  const std::pair<juce::StringArray, Kind> cases[] = {
      {{}, Kind::none},
      {{"  "}, Kind::none},
      {{"/k/set.sorvane"}, Kind::openProject},
      {{"/k/SET.Sorvane"}, Kind::openProject},
      {{"/k/set.sorvane", "/k/kick.wav"}, Kind::loadSounds},
      {{"/k/kick.wav"}, Kind::loadSounds},
      {{"/k/set.sorvane.wav"}, Kind::loadSounds},
  };
  for (const auto& [tokens, kind] : cases)
    EXPECT_EQ(prototype::routeCommandLine(tokens).kind, kind) << tokens.joinIntoString("|");
  const auto relative = prototype::routeCommandLine({"my kick.wav"});
  EXPECT_EQ(relative.files[0], juce::File::getCurrentWorkingDirectory().getChildFile("my kick.wav").getFullPathName());
}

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
  // Only windows of this process count: other tests' programs share the
  // display and the title.
  explicit ProgramWindow(pid_t program)
      : display(XOpenDisplay(nullptr)), previous(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })),
        pid(program) {}
  ~ProgramWindow() {
    if (display != nullptr)
      XCloseDisplay(display);
    XSetErrorHandler(previous);
  }

  // Mapped top-level windows with this title.
  int count(const char* title) {
    int found = 0;
    countIn(DefaultRootWindow(display), title, found);
    return found;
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

  // Windows of other tests share the display and may lie over ours; with no
  // window manager, raising it is what makes a capture show its own pixels.
  void raise() const {
    XRaiseWindow(display, window);
    XFlush(display);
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
  bool ours(Window candidate) const {
    const Atom property = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool match = false;
    if (XGetWindowProperty(display, candidate, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
      match = items == 1 && format == 32 && (pid_t) * reinterpret_cast<unsigned long*>(data) == pid;
      XFree(data);
    }
    return match;
  }

  void countIn(Window parent, const char* title, int& found) {
    Window root = 0, parentOut = 0;
    Window* children = nullptr;
    unsigned n = 0;
    if (XQueryTree(display, parent, &root, &parentOut, &children, &n) == 0)
      return;
    for (unsigned i = 0; i < n; ++i) {
      XTextProperty name{};
      XWindowAttributes attributes{};
      if (XGetWMName(display, children[i], &name) != 0 && name.value != nullptr) {
        if (std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title && ours(children[i]) &&
            XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
          ++found;
        XFree(name.value);
      }
      countIn(children[i], title, found);
    }
    if (children != nullptr)
      XFree(children);
  }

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
        found = std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title && ours(children[i]) &&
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
  pid_t pid;
  Window window = 0;
};

class ProgramTest : public GuiTest {};

// The program started with its output in a file, in a chosen working folder.
class LoggedProgram {
public:
  LoggedProgram(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                const std::filesystem::path& logFile)
      : log(logFile) {
    std::vector<char*> argv{const_cast<char*>(SORVANE_PROGRAM)};
    for (const auto& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid, SORVANE_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
      pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~LoggedProgram() {
    if (pid > 0 && !exited) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  bool started() const { return pid > 0; }
  pid_t id() const { return pid; }

  // The exit code, or -1 when it still runs after the timeout.
  int waitForExit(int timeoutMs) {
    for (int waited = 0; !exited && waited <= timeoutMs; waited += 20) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        juce::Thread::sleep(20);
      }
    }
    return exited ? code : -1;
  }

  std::string output() const {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

private:
  std::filesystem::path log;
  pid_t pid = -1;
  bool exited = false;
  int code = -1;
};

TEST_F(ProgramTest, ASecondLaunchHandsItsFileToTheRunningInstanceAndExitsZero) {
  const auto root = testRoot() / "second-launch";
  std::filesystem::create_directories(root / "samples");
  LoggedProgram first({}, root, root / "first.log");
  ASSERT_TRUE(first.started());
  ProgramWindow window(first.id());
  ASSERT_TRUE(window.find("Sorvane 3.7.1", 60000)) << first.output();

  LoggedProgram second({"a.wav"}, root / "samples", root / "second.log");
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.waitForExit(60000), 0) << second.output();

  // The running instance got the file, made absolute against the second
  // launch's own working folder, and says in its window that it cannot
  // load it yet.
  const auto expected = "Load sounds: " + (root / "samples" / "a.wav").string();
  // A loaded machine delivers the list late, so each wait has a generous
  // deadline.
  const auto waitUntil = [](const std::function<bool()>& done, juce::uint32 timeoutMs) {
    const auto end = juce::Time::getMillisecondCounter() + timeoutMs;
    while (!done() && juce::Time::getMillisecondCounter() < end)
      juce::Thread::sleep(50);
    return done();
  };
  EXPECT_TRUE(waitUntil([&] { return first.output().find(expected) != std::string::npos; }, 30000)) << first.output();
  // JUCE replaces the window once while it switches to the native title
  // bar, so two may show for a moment; a second window that stays fails.
  EXPECT_TRUE(waitUntil([&] { return window.count("Sorvane 3.7.1") == 1; }, 10000))
      << "no second window: " << window.count("Sorvane 3.7.1");
  // The error popup's scrim over the Dark background. Windows of other
  // tests may lie over ours for a moment, so a few captures are taken.
  const auto scrim =
      ui::appearancePalette(ui::Appearance::Dark).background().overlaidWith(juce::Colours::black.withAlpha(0.52f));
  juce::Image shot;
  for (const auto end = juce::Time::getMillisecondCounter() + 30000; juce::Time::getMillisecondCounter() < end;) {
    if (window.size() != juce::Rectangle<int>(0, 0, 1060, 800))
      window.find("Sorvane 3.7.1", 100);
    window.raise();
    juce::Thread::sleep(50);
    shot = window.capture();
    if (shot.getWidth() == 1060 && near(shot.getPixelAt(10, 10), scrim, 2))
      break;
  }
  writeSnapshot("program-second-launch", shot);
  EXPECT_TRUE(near(shot.getPixelAt(10, 10), scrim, 2))
      << "the error scrim covers the view: " << shot.getPixelAt(10, 10).toDisplayString(false);

  // Ask the current window until the program exits: a close sent to a
  // window JUCE has since replaced is lost.
  int exitCode = -1;
  for (const auto end = juce::Time::getMillisecondCounter() + 60000;
       exitCode == -1 && juce::Time::getMillisecondCounter() < end;) {
    window.find("Sorvane 3.7.1", 1000);
    window.requestClose();
    exitCode = first.waitForExit(5000);
  }
  EXPECT_EQ(exitCode, 0) << first.output();
}

TEST_F(ProgramTest, StartsWithItsWindowInTheStoredAppearanceAndExitsCleanlyOnClose) {
  const juce::File config(std::getenv("XDG_CONFIG_HOME"));
  const auto appearance = config.getChildFile("Sorvane/appearance.xml");
  for (const char* theme : {"Light", "Dark"}) {
    ASSERT_TRUE(appearance.getParentDirectory().createDirectory());
    ASSERT_TRUE(appearance.replaceWithText("<SorvaneAppearance version=\"1\" theme=\"" + juce::String(theme) + "\"/>"));

    LoggedProgram program({}, testRoot(), testRoot() / "program.log");
    ASSERT_TRUE(program.started());
    ProgramWindow window(program.id());
    ASSERT_TRUE(window.find("Sorvane 3.7.1", 60000)) << theme << ": no window";
    const auto background =
        ui::appearancePalette(theme[0] == 'L' ? ui::Appearance::Light : ui::Appearance::Dark).background();
    // On a busy machine the window may map before its final size and first paint.
    const juce::Rectangle<int> expectedSize(0, 0, 1060, 800);
    // Without an audio output the error popup's scrim lies over the
    // background (the no-output status); either way it is this appearance's.
    const auto scrim = background.overlaidWith(juce::Colours::black.withAlpha(0.52f));
    const auto showsBackground = [&](const juce::Image& image) {
      const auto pixel = image.getPixelAt(10, 400);
      return near(pixel, background, 1) || near(pixel, scrim, 2);
    };
    juce::Image shot;
    for (const auto end = juce::Time::getMillisecondCounter() + 30000; juce::Time::getMillisecondCounter() < end;) {
      // JUCE replaces the window once while it switches to the native title
      // bar, so the one found first may be gone.
      if (window.size() != expectedSize)
        window.find("Sorvane 3.7.1", 100);
      if (window.size() == expectedSize) {
        window.raise();
        juce::Thread::sleep(50);
        shot = window.capture();
        if (showsBackground(shot))
          break;
      }
      juce::Thread::sleep(50);
    }
    EXPECT_EQ(window.size(), expectedSize) << theme;
    ASSERT_TRUE(shot.isValid()) << theme;
    writeSnapshot(std::string("program-") + (theme[0] == 'L' ? "light" : "dark"), shot);
    EXPECT_TRUE(showsBackground(shot)) << theme << " " << shot.getPixelAt(10, 400).toDisplayString(false);
    // The window found may since have been replaced (see above), and a close
    // sent to the old one is lost: ask the current window until it exits.
    int exitCode = -1;
    for (const auto end = juce::Time::getMillisecondCounter() + 60000;
         exitCode == -1 && juce::Time::getMillisecondCounter() < end;) {
      window.find("Sorvane 3.7.1", 1000);
      window.requestClose();
      exitCode = program.waitForExit(5000);
    }
    EXPECT_EQ(exitCode, 0) << theme << program.output();
  }
}

} // namespace
} // namespace sorvane::test
