// Choosing and ordering detected cues: 5,000 detections with a few moved and
// excluded ones onto all 128 destination pads, as one assignment after a
// detection or an exclusion. No peer tool has this step; the line compares
// with the frame-time target.

#include "bench/support/BenchSupport.h"
#include "sampler/DetectedCueList.h"

#include <cstdio>
#include <random>

int main() {
  using sorvane::prototype::DetectedCueList;
  std::mt19937_64 random(7);
  std::vector<DetectedCueList::Candidate> candidates;
  std::uint64_t frame = 100;
  for (int i = 0; i < 5000; ++i) {
    frame += 200 + random() % 5000;
    candidates.push_back({frame, frame - 40, static_cast<double>(random() % 1000) / 1000.0, frame - 60});
  }
  DetectedCueList::Edits edits;
  // Every 97th detection moved or excluded, as after a long session of edits.
  for (std::size_t i = 0; i < candidates.size(); i += 97) {
    auto& edit = edits[candidates[i].peak];
    edit.attack = candidates[i].attack;
    edit.strength = 0.5;
    if (i % 2 == 0)
      edit.movedStart = candidates[i].start + 5;
    else
      edit.excluded = true;
  }
  const auto detections = DetectedCueList::takeOver(0, frame + 1000, candidates, edits);
  std::array<bool, DetectedCueList::padCount> destinations{};
  destinations.fill(true);
  std::size_t chosen = 0;
  const auto timing = sorvane::bench::repeatTimed([&] {
    for (int i = 0; i < 100; ++i)
      chosen += DetectedCueList::assign(detections, destinations, candidates[2500].peak, {}).cues.size();
  });
  const double ms = timing.median * 1000.0 / 100.0;
  std::printf("ordering 5000 detections onto 128 pads: %.4f ms, target under 2.0 ms%s (%zu chosen; %s)\n", ms,
              ms < 2.0 ? "" : ", missed", chosen, sorvane::bench::machineLoad().c_str());
  return 0;
}
