// The processor time of the window a new user sees at start (the factory
// kit on the page shown first) with nothing playing and nothing changing on
// screen, beside the peer drum machine's where it is installed. Each program
// runs under an X server and a JACK server on the dummy driver; after a
// warm-up, the median of three repetitions of 20 s (2 s in brief mode).
#include "bench/app/ProgramRun.h"

#include <cstdio>

namespace {

using namespace sorvane::bench::program;

constexpr double targetPercent = 2.0;

std::optional<Figure> idleOf(const std::vector<std::string>& argv, bool brief) {
  const auto shown = startShown(argv);
  if (!shown)
    return std::nullopt;
  // Warm-up: the factory kit loads and the output settles.
  std::this_thread::sleep_for(brief ? 3s : 10s);
  std::vector<Figure> idle;
  for (int r = 0; r < 3; ++r)
    idle.push_back(measure(shown->program, brief ? 2.0 : 20.0));
  stopShown(*shown);
  return median(idle, [](const Figure& f) { return f.total; });
}

} // namespace

int main() {
  const bool brief = sorvane::bench::briefMode();
  Stage stage("idle window");
  if (!stage.ready())
    return 0;

  const auto ours = idleOf({SORVANE_PROGRAM}, brief);
  if (!ours) {
    std::printf("idle window: no window appeared\n");
    return 1;
  }
  std::printf("idle window at start, %s per repetition: %s, target under %.0f %%%s (%s)\n", brief ? "2 s" : "20 s",
              describe(*ours).c_str(), targetPercent, ours->total < targetPercent ? "" : ", missed",
              sorvane::bench::machineLoad().c_str());
  if (const auto peer = peerProgram()) {
    stage.nextProgram("peer home");
    const auto theirs = idleOf({*peer, "-d", "jack"}, brief);
    std::printf("peer, Hydrogen idle: %s (%s)\n", theirs ? describe(*theirs).c_str() : "no window appeared",
                sorvane::bench::machineLoad().c_str());
  } else {
    std::printf("peer, Hydrogen: not installed, no figure beside ours\n");
  }
  return 0;
}
