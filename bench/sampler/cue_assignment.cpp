// Turning 128 cues of a 10-minute source into the kit a cue assignment
// prepares, on a kit whose 128 pads all play another sound, so that every
// pad is re-created and the choke scan runs. This is the work done on the
// message thread before the preparation starts; no peer tool has it, so
// the line compares with its target.

#include "bench/support/BenchSupport.h"
#include "kit/PadPlaybackSettingsFactory.h"
#include "sampler/CueAssignmentKit.h"
#include "tests/support/KitBuilders.h"

#include <cstdio>

namespace {

namespace domain = sorvane::domain;
using sorvane::prototype::SamplerCue;

} // namespace

int main() {
  namespace bench = sorvane::bench;
  const std::uint64_t frames = 600 * std::uint64_t{48000};
  auto kit = sorvane::test::testKit();
  const auto other = sorvane::test::testSource(2, frames);
  kit.addSource(other);
  for (std::uint32_t pad = 0; pad < domain::Kit::padCount; ++pad) {
    kit.addLayer(pad, sorvane::test::testLayer(100 + pad, 2));
    kit.setPadPlayback(pad, domain::makePadPlaybackSettings(16, pad % 12 == 0 ? 11 : 0, 0, 5, 0, 0, 0, 100));
  }
  const auto source = sorvane::test::testSource(3, frames);
  std::vector<SamplerCue> cues;
  // Cues in reverse order, ends open, so that every end is looked up.
  for (int pad = domain::Kit::padCount - 1; pad >= 0; --pad)
    cues.push_back({pad, static_cast<std::uint64_t>(pad) * (frames / 130), 0, 0, domain::StretchEngine::Orlith});

  std::uint32_t nextLayer = 10000;
  const auto timing = bench::repeatTimed([&] {
    const auto result = sorvane::prototype::buildCueAssignmentKit(
        kit, source, frames, cues, {}, [&] { return sorvane::test::testId<domain::LayerId>(nextLayer++); });
    if (!result.changed || result.recreatedPads.count() != domain::Kit::padCount)
      std::printf("cue assignment: unexpected result\n");
  });
  const double ms = timing.median * 1000.0;
  std::printf("cue assignment of 128 cues, the kit it prepares: %.4f ms (fastest %.4f), target under 5.0 ms%s "
              "(%s)\n",
              ms, timing.fastest * 1000.0, ms < 5.0 ? "" : ", missed", bench::machineLoad().c_str());
  return 0;
}
