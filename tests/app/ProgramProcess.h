#pragma once

// The real program as a child process of a test, and its main window as the
// X server sees it.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace sorvane::test {

// Runs a program to its end; its exit code, or -1.
inline int runToEnd(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A 24-bit WAV of a sound, for the program to be started on.
inline bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& sound, double rate) {
  auto stream = std::make_unique<juce::FileOutputStream>(file);
  if (!stream->openedOk())
    return false;
  juce::WavAudioFormat format;
  std::unique_ptr<juce::AudioFormatWriter> writer(
      format.createWriterFor(stream.get(), rate, (unsigned int)sound.getNumChannels(), 24, {}, 0));
  if (writer == nullptr)
    return false;
  stream.release();
  return writer->writeFromAudioSampleBuffer(sound, 0, sound.getNumSamples());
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

  // The X window found last, for tools that address it by id.
  unsigned long id() const { return window; }

  juce::Rectangle<int> size() const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    return {0, 0, attributes.width, attributes.height};
  }

  // An invalid image while the window found last has gone (JUCE replaces it
  // once at start), so that no caller mistakes an empty capture for pixels.
  juce::Image capture() const {
    const auto area = size();
    if (area.isEmpty())
      return {};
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

} // namespace sorvane::test
