// The main thread's processor time while a player rolls over the 16 pad keys
// at 40 hits a second, on the window a new user sees at start (the factory
// kit), beside the peer drum machine's where it is installed. Each program
// runs under an X server and a JACK server on the dummy driver; the keys come
// through the X server's test extension. After a warm-up roll, the median of
// three repetitions of 10 s (one of 2 s in brief mode).
#include "bench/app/ProgramRun.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <array>
#include <cstdio>

namespace {

using namespace sorvane::bench::program;

constexpr double targetPercent = 10.0;
constexpr double hitsPerSecond = 40.0;
// The default pad keys, pad 1 to 16.
constexpr const char* padKeys = "1234qwerasdfzxcv";

// Presses and releases the pad keys in turn for `seconds`, each key held
// for half the gap between two hits; deadlines are absolute, so a late wake
// does not slow the roll down.
void roll(Display* display, double seconds) {
  std::array<KeyCode, 16> codes{};
  for (int k = 0; k < 16; ++k) {
    const char name[2] = {padKeys[k], 0};
    codes[static_cast<std::size_t>(k)] = XKeysymToKeycode(display, XStringToKeysym(name));
  }
  const auto gap = std::chrono::duration<double>(1.0 / hitsPerSecond);
  const auto start = std::chrono::steady_clock::now();
  const int hits = static_cast<int>(seconds * hitsPerSecond);
  for (int hit = 0; hit < hits; ++hit) {
    const auto code = codes[static_cast<std::size_t>(hit % 16)];
    const auto at = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(gap * hit);
    std::this_thread::sleep_until(at);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_until(at + std::chrono::duration_cast<std::chrono::steady_clock::duration>(gap / 2));
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
  }
}

std::optional<Figure> rollOn(const std::vector<std::string>& argv, Display* display, bool brief) {
  const auto shown = startShown(argv);
  if (!shown)
    return std::nullopt;
  // The factory kit loads and the output settles; then a warm-up roll.
  std::this_thread::sleep_for(brief ? 3s : 10s);
  runQuiet({"xdotool", "windowfocus", "--sync", shown->window});
  roll(display, brief ? 1.0 : 3.0);
  std::vector<Figure> figures;
  for (int r = 0; r < (brief ? 1 : 3); ++r)
    figures.push_back(measureDuring(shown->program, [&] { roll(display, brief ? 2.0 : 10.0); }));
  stopShown(*shown);
  return median(figures, [](const Figure& f) { return f.thread("main"); });
}

std::string mainThread(const Figure& figure) {
  char line[64];
  std::snprintf(line, sizeof line, "main thread %.2f %% of a core", figure.thread("main"));
  return line;
}

} // namespace

int main() {
  Stage stage("pad roll");
  if (!stage.ready())
    return 0;
  const bool brief = sorvane::bench::briefMode();
  Display* display = XOpenDisplay(nullptr);
  int event = 0, error = 0, major = 0, minor = 0;
  if (display == nullptr || !XTestQueryExtension(display, &event, &error, &major, &minor)) {
    std::printf("pad roll: skipped, the X server has no test extension\n");
    if (display != nullptr)
      XCloseDisplay(display);
    return 0;
  }

  const auto ours = rollOn({SORVANE_PROGRAM}, display, brief);
  if (!ours) {
    std::printf("pad roll: no window appeared\n");
    XCloseDisplay(display);
    return 1;
  }
  std::printf("16-key roll at %.0f hits a second, %s per repetition: %s, target under %.0f %%%s; in all %s (%s)\n",
              hitsPerSecond, brief ? "2 s" : "10 s", mainThread(*ours).c_str(), targetPercent,
              ours->thread("main") < targetPercent ? "" : ", missed", describe(*ours).c_str(),
              sorvane::bench::machineLoad().c_str());
  if (const auto peer = peerProgram()) {
    stage.nextProgram("peer home");
    const auto theirs = rollOn({*peer, "-d", "jack"}, display, brief);
    if (theirs)
      std::printf("peer, Hydrogen: %s; in all %s (%s)\n", mainThread(*theirs).c_str(), describe(*theirs).c_str(),
                  sorvane::bench::machineLoad().c_str());
    else
      std::printf("peer, Hydrogen: no window appeared\n");
  } else {
    std::printf("peer, Hydrogen: not installed, no figure beside ours\n");
  }
  XCloseDisplay(display);
  return 0;
}
