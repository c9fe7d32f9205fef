// The main thread's processor time while a player rolls over the 16 pad keys
// at 40 hits a second, on the window a new user sees at start (the factory
// kit on the Edit page) and then on the Play page, beside the peer drum
// machine's where it is installed. Each program runs under an X server and a
// JACK server on the dummy driver; the keys come through the X server's test
// extension; the page changes by a click on its button, and Play is measured
// only once its button shows underlined. After a warm-up roll, the median of
// three repetitions of 10 s (one of 2 s in brief mode).
#include "bench/app/ProgramRun.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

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

// The window's header row of page buttons, read from its pixels, so the
// header's layout may change without the figures silently coming from
// another page. The shown page's button is underlined with the accent; the
// others show their labels alone.
class PageButtons {
  // The buttons' band: 12 pixels below the window's top edge, 44 high.
  static constexpr int top = 12, rows = 44;
  // The labels' letters, within the band.
  static constexpr int labelTop = 12, labelBottom = 32;

public:
  // The window row through the labels' middle.
  static constexpr int labelRow = top + (labelTop + labelBottom) / 2;

  struct Span {
    int left = 0, right = 0; // window columns, right exclusive
    int centre() const { return (left + right) / 2; }
  };

  PageButtons(Display* display, const std::string& window) {
    const auto id = static_cast<::Window>(std::strtoul(window.c_str(), nullptr, 10));
    XWindowAttributes attributes{};
    if (id == 0 || XGetWindowAttributes(display, id, &attributes) == 0 || attributes.width <= 0)
      return;
    XImage* shot = XGetImage(display, id, 0, top, static_cast<unsigned>(attributes.width), rows, AllPlanes, ZPixmap);
    if (shot == nullptr)
      return;
    width_ = attributes.width;
    pixels_.resize(static_cast<std::size_t>(width_ * rows));
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < width_; ++x)
        pixels_[static_cast<std::size_t>(y * width_ + x)] = static_cast<std::uint32_t>(XGetPixel(shot, x, y));
    XDestroyImage(shot);
  }

  // The underline of the shown page's button: the one run of accent at
  // least 20 pixels long in a row of the header (the logo's accent comes in
  // shorter pieces). None when there is not exactly one.
  std::optional<Span> underline() const {
    std::vector<Span> found;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < width_;) {
        Span run{x, x};
        while (run.right < width_ && accent(pixel(run.right, y)))
          ++run.right;
        x = run.right + 1;
        const bool known = std::any_of(found.begin(), found.end(), [&](const Span& s) {
          return std::abs(s.left - run.left) <= 2 && std::abs(s.right - run.right) <= 2;
        });
        if (run.right - run.left >= 20 && !known)
          found.push_back(run);
      }
    if (found.size() != 1)
      return std::nullopt;
    return found.front();
  }

  // The label nearest left of `column`: columns with ink on the labels'
  // rows, letters at most 5 pixels apart.
  std::optional<Span> labelLeftOf(int column) const {
    int x = std::min(column, width_) - 1;
    while (x >= 0 && !ink(x))
      --x;
    if (x < 0)
      return std::nullopt;
    Span label{x, x + 1};
    for (int gap = 0; x >= 0 && gap <= 5; --x) {
      gap = ink(x) ? 0 : gap + 1;
      if (gap == 0)
        label.left = x;
    }
    return label;
  }

private:
  std::uint32_t pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y * width_ + x)]; }
  static int channel(std::uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xff); }
  static bool accent(std::uint32_t p) {
    return channel(p, 16) > 200 && channel(p, 8) > 130 && channel(p, 8) < 200 && channel(p, 0) < 100;
  }
  bool ink(int x) const {
    for (int y = labelTop; y < labelBottom; ++y) {
      const auto p = pixel(x, y);
      if (std::max({channel(p, 16), channel(p, 8), channel(p, 0)}) >= 80 && !accent(p))
        return true;
    }
    return false;
  }

  int width_ = 0;
  std::vector<std::uint32_t> pixels_;
};

// Shows the Play page, whose button is the one left of the Edit page's,
// shown at start: a click on its label, then a check that the underline
// moved there. A click may reach a window that takes no input yet, so it is
// tried again for a while. False when the page never showed: its figure
// would be another page's.
bool showPlayPage(Display* display, const Shown& shown) {
  const PageButtons start(display, shown.window);
  const auto edit = start.underline();
  const auto play = edit ? start.labelLeftOf(edit->left) : std::nullopt;
  if (!play)
    return false;
  const auto shownPlay = [&] {
    const auto now = PageButtons(display, shown.window).underline();
    return now && now->right <= edit->left && now->left <= play->centre() && play->centre() < now->right;
  };
  for (int attempt = 0; attempt < 10 && !shownPlay(); ++attempt) {
    runQuiet({"xdotool", "mousemove", "--sync", "--window", shown.window, std::to_string(play->centre()),
              std::to_string(PageButtons::labelRow), "click", "1"});
    // The pointer leaves the window, so no hover or tooltip is measured.
    runQuiet({"xdotool", "mousemove", "--sync", "0", "0"});
    std::this_thread::sleep_for(1s);
  }
  return shownPlay();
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
  if (alsoPlay && showPlayPage(display, *shown))
    figures.play = rollFigure(*shown, display, brief);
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
    std::printf("16-key roll on Play: the Play page never showed, no figure\n");
  // A figure that could not be taken on the page it names is a fault.
  const int status = ours->play ? 0 : 1;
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
  return status;
}
