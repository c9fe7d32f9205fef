// The sampler view's frame on a real engine at 48 kHz: one heartbeat tick
// while a 10-minute source plays (mean), constructing the view, and
// installing a 10-minute 48 kHz stereo source. No peer tool has this page;
// the lines compare with the frame-time targets.

#include "bench/support/BenchSupport.h"
#include "bench/support/DecayingBeats.h"
#include "sampler/view/SamplerView.h"
#include "tests/engine/SamplerAudioFixture.h"

#include <cmath>
#include <cstdio>

namespace {

using sorvane::prototype::LoadedSample;
using sorvane::prototype::SamplerView;

void report(const char* what, double ms, double targetMs) {
  std::printf("%s: %.4f ms, target under %.1f ms%s (%s)\n", what, ms, targetMs, ms < targetMs ? "" : ", missed",
              sorvane::bench::machineLoad().c_str());
  std::fflush(stdout);
}

LoadedSample sampleOf(std::shared_ptr<const sorvane::engine::DecodedAudio> audio) {
  const auto frames = audio->frameCount();
  return LoadedSample{sorvane::test::engineSourceAt(1, frames, 48000, 2),
                      std::move(audio),
                      "Ten minutes",
                      {},
                      std::nullopt,
                      {},
                      {},
                      {}};
}

} // namespace

int main() {
  juce::ScopedJuceInitialiser_GUI gui;
  namespace bench = sorvane::bench;
  const bool brief = bench::briefMode();
  const std::uint64_t frames = (brief ? 60 : 600) * std::uint64_t{48000};

  sorvane::test::EngineRig rig(48000.0);
  if (!rig.install(sorvane::test::EngineKit(48000))) {
    std::printf("sampler view: the engine took no kit\n");
    return 1;
  }
  rig.settle(1.0f);
  auto jobs = sorvane::prototype::BackgroundJobs::create({1, 4, 1u << 26});

  const auto construct = bench::repeatTimed([&] {
    SamplerView view(rig.audio, jobs);
    view.setSize(1060, 800);
  });
  report("sampler view, construction (median)", construct.median * 1000.0, 40.0);

  const auto audio = bench::decayingBeats(frames);
  SamplerView view(rig.audio, jobs);
  view.stopTimer();
  view.setSize(1060, 800);
  view.setStretchEngine(sorvane::domain::StretchEngine::Signalsmith);
  const auto install = bench::repeatTimed([&] { view.setSource(sampleOf(audio), audio, false, nullptr, {}); });
  report(brief ? "sampler view, setSource of a 1-minute 48 kHz stereo source (median)"
               : "sampler view, setSource of a 10-minute 48 kHz stereo source (median)",
         install.median * 1000.0, 30.0);

  if (!view.startSourceRange(0, view.sourceFrameCount(), {})) {
    std::printf("sampler view: the source did not start\n");
    return 1;
  }
  // A tick every 1600 frames of output, as at 30 Hz.
  const int ticks = brief ? 30 : 900;
  double tickSeconds = 0.0;
  for (int i = 0; i < ticks; ++i) {
    rig.render(1600);
    const double start = bench::wallSeconds();
    view.timerCallback();
    tickSeconds += bench::wallSeconds() - start;
  }
  if (!view.sourcePlaying) {
    std::printf("sampler view: the source stopped while ticking\n");
    return 1;
  }
  report("sampler view, heartbeat tick while a long source plays (mean)", tickSeconds * 1000.0 / ticks, 0.3);
  return 0;
}
