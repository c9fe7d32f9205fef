// The main thread's processor time while a player rolls over the 16 pad keys
// at 40 hits a second, on the window a new user sees at start (the factory
// kit on the Edit page) and then on the Play page, beside the peer drum
// machine's where it is installed. Each program runs under an X server and a
// JACK server on the dummy driver; the keys come through the X server's test
// extension, the page changes by a click on its button. After a warm-up roll,
// the median of three repetitions of 10 s (one of 2 s in brief mode).
#include "bench/app/ProgramRun.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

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

// A warm-up roll, then the median of the repetitions.
Figure rollFigure(const Shown& shown, Display* display, bool brief) {
  roll(display, brief ? 1.0 : 3.0);
  std::vector<Figure> figures;
  for (int r = 0; r < (brief ? 1 : 3); ++r)
    figures.push_back(measureDuring(shown.program, [&] { roll(display, brief ? 2.0 : 10.0); }));
  return median(figures, [](const Figure& f) { return f.thread("main"); });
}

// The centre of the Play page's button in the window's header, from the
// header's layout: the page buttons sit right to left after the help,
// settings, redo and undo buttons, in narrower widths below 1060.
std::optional<std::pair<int, int>> playButtonCentre(const std::string& window) {
  const auto geometry = sorvane::bench::commandOutput({"xdotool", "getwindowgeometry", "--shell", window});
  const auto at = geometry ? geometry->find("WIDTH=") : std::string::npos;
  if (at == std::string::npos)
    return std::nullopt;
  const int width = std::atoi(geometry->c_str() + at + 6);
  const bool narrow = width < 1060;
  const int rightOfPlay = narrow ? 20 + 28 + 4 + 28 + 4 + 28 + 4 + 28 + 4 + 78 + 70 + 62 + 50
                                 : 20 + 32 + 4 + 32 + 8 + 32 + 4 + 32 + 8 + 88 + 76 + 68 + 50;
  return std::pair{width - rightOfPlay - 25, 34};
}

struct Figures {
  Figure start;
  std::optional<Figure> play;
};

// The roll on the page shown at start, then, for our program, on Play.
std::optional<Figures> rollOn(const std::vector<std::string>& argv, Display* display, bool brief, bool alsoPlay) {
  const auto shown = startShown(argv);
  if (!shown)
    return std::nullopt;
  // The factory kit loads and the output settles.
  std::this_thread::sleep_for(brief ? 3s : 10s);
  runQuiet({"xdotool", "windowfocus", "--sync", shown->window});
  Figures figures{rollFigure(*shown, display, brief), std::nullopt};
  if (alsoPlay)
    if (const auto centre = playButtonCentre(shown->window)) {
      runQuiet({"xdotool", "mousemove", "--sync", "--window", shown->window, std::to_string(centre->first),
                std::to_string(centre->second), "click", "1"});
      // The pointer leaves the window, so no hover or tooltip is measured.
      runQuiet({"xdotool", "mousemove", "--sync", "0", "0"});
      std::this_thread::sleep_for(1s);
      figures.play = rollFigure(*shown, display, brief);
    }
  stopShown(*shown);
  return figures;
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

  const auto ours = rollOn({SORVANE_PROGRAM}, display, brief, true);
  if (!ours) {
    std::printf("pad roll: no window appeared\n");
    XCloseDisplay(display);
    return 1;
  }
  const auto print = [&](const char* page, const Figure& figure) {
    std::printf("16-key roll at %.0f hits a second on %s, %s per repetition: %s, target under %.0f %%%s; in all %s "
                "(%s)\n",
                hitsPerSecond, page, brief ? "2 s" : "10 s", mainThread(figure).c_str(), targetPercent,
                figure.thread("main") < targetPercent ? "" : ", missed", describe(figure).c_str(),
                sorvane::bench::machineLoad().c_str());
  };
  print("the start page (Edit)", ours->start);
  if (ours->play)
    print("Play", *ours->play);
  else
    std::printf("16-key roll on Play: the window's size was not found, no figure\n");
  if (const auto peer = peerProgram()) {
    stage.nextProgram("peer home");
    const auto theirs = rollOn({*peer, "-d", "jack"}, display, brief, false);
    if (theirs)
      std::printf("peer, Hydrogen: %s; in all %s (%s)\n", mainThread(theirs->start).c_str(),
                  describe(theirs->start).c_str(), sorvane::bench::machineLoad().c_str());
    else
      std::printf("peer, Hydrogen: no window appeared\n");
  } else {
    std::printf("peer, Hydrogen: not installed, no figure beside ours\n");
  }
  XCloseDisplay(display);
  return 0;
}
