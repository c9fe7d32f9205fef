// Playing and capturing on the sampler page, on a real engine at 48 kHz:
// painting the 16 cue pads of a 1060 x 800 view, installing a list of 128
// cues with the capture highlights, and one drain of 256 MIDI capture
// records. No peer tool has this page; the lines compare with the
// frame-time targets.

#include "app/ui/SorvaneLookAndFeel.h"
#include "bench/support/BenchSupport.h"
#include "sampler/view/SamplerView.h"
#include "tests/engine/SamplerAudioFixture.h"

#include <cmath>
#include <cstdio>

namespace {

using sorvane::prototype::LoadedSample;
using sorvane::prototype::SamplerCue;
using sorvane::prototype::SamplerView;

void report(const char* what, double ms, double targetMs) {
  std::printf("%s: %.4f ms, target under %.1f ms%s (%s)\n", what, ms, targetMs, ms < targetMs ? "" : ", missed",
              sorvane::bench::machineLoad().c_str());
  std::fflush(stdout);
}

std::shared_ptr<const sorvane::engine::DecodedAudio> music(std::uint64_t frames) {
  std::vector<float> samples(frames * 2);
  for (std::uint64_t f = 0; f < frames; ++f)
    samples[2 * f] = samples[2 * f + 1] = 0.6f * std::sin(static_cast<float>(f) * 0.031f);
  return std::make_shared<const sorvane::engine::DecodedAudio>(48000, 2, std::move(samples));
}

std::vector<SamplerCue> cueList(std::uint64_t frames, std::uint64_t offset) {
  std::vector<SamplerCue> cues;
  for (int pad = 0; pad < SamplerView::padCount; ++pad)
    cues.push_back({pad, static_cast<std::uint64_t>(pad) * (frames / 130) + offset, 0, 0,
                    sorvane::domain::StretchEngine::Signalsmith});
  return cues;
}

} // namespace

int main() {
  juce::ScopedJuceInitialiser_GUI gui;
  namespace bench = sorvane::bench;
  sorvane::ui::SorvaneLookAndFeel lookAndFeel;
  juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
  const std::uint64_t frames = 60 * std::uint64_t{48000};

  sorvane::test::EngineRig rig(48000.0);
  if (!rig.install(sorvane::test::EngineKit(48000))) {
    std::printf("sampler capture: the engine took no kit\n");
    return 1;
  }
  rig.audio.useControllerProfile(sorvane::domain::ControllerProfile("Pads", 1));
  rig.settle(1.0f);
  auto jobs = sorvane::prototype::BackgroundJobs::create({1, 4, 1u << 26});
  {
    SamplerView view(rig.audio, jobs);
    view.stopTimer();
    view.setSize(1060, 800);
    // Capture is for a view the user sees.
    view.setVisible(true);
    view.setStretchEngine(sorvane::domain::StretchEngine::Signalsmith);
    const auto audio = music(frames);
    view.setSource(
        LoadedSample{
            sorvane::test::engineSourceAt(1, frames, 48000, 2), audio, "One minute", {}, std::nullopt, {}, {}, {}},
        audio, false, nullptr, {});

    // Pads of every kind: cued, loaded, preparing, named, coloured.
    std::bitset<SamplerView::padCount> loaded;
    for (int pad = 0; pad < 16; ++pad) {
      view.setPadSummary(pad, static_cast<std::uint16_t>((pad % 10) | ((pad % 15) << 8)),
                         "Pad sound " + juce::String(pad), pad == 5);
      loaded.set(static_cast<std::size_t>(pad), pad % 3 == 0);
    }
    view.setLoadedPads(loaded);
    view.setCues({{1, 48000, 0, 0, sorvane::domain::StretchEngine::Signalsmith},
                  {2, 96000, 0, 0, sorvane::domain::StretchEngine::Signalsmith}});
    view.selectedPad = 2;
    view.startPlayAndAssign({});
    view.timerCallback();

    juce::Image image(juce::Image::ARGB, 1060, 800, true);
    const auto paint = bench::repeatTimed([&] {
      juce::Graphics g(image);
      for (auto& pad : view.cuePads) {
        g.saveState();
        g.setOrigin(pad.getPosition());
        pad.paintEntireComponent(g, true);
        g.restoreState();
      }
    });
    report("sampler cue grid, paint of the 16 cue pads of a 1060 x 800 view (median)", paint.median * 1000.0, 3.0);

    const auto first = cueList(frames, 0), second = cueList(frames, 7);
    bool flip = false;
    const auto install = bench::repeat([&] {
      const auto& list = (flip = !flip) ? first : second;
      auto copy = list;
      const double start = bench::wallSeconds();
      view.setCues(std::move(copy));
      return bench::wallSeconds() - start;
    });
    report("sampler cues, setCues of 128 cues with the capture highlights (median)", install.median * 1000.0, 0.2);

    // Overwrite pads: every record moves a cue (a preparing pad would skip).
    view.setPadSummary(5, 0, "Pad sound 5", false);
    view.stopSourcePlayback();
    view.setCues({});
    view.overwriteToggle.setToggleState(true, juce::dontSendNotification);
    view.startPlayAndAssign({});
    rig.render(256);
    view.timerCallback();
    if (!view.overwriteArmed) {
      std::printf("sampler capture: Overwrite pads did not arm\n");
      return 1;
    }
    int captured = 0;
    view.assignCues = [&](const LoadedSample&, const std::vector<SamplerCue>&) { ++captured; };
    int drains = 0;
    const auto drain = bench::repeat(
        [&] {
          ++drains;
          for (int block = 0; block < 2; ++block) {
            for (int i = 0; i < 128; ++i)
              rig.audio.handleMidiPlaybackEvent({36 + static_cast<std::uint32_t>(i % 16), 1, 1.0f, false});
            rig.render(256);
          }
          const double start = bench::wallSeconds();
          view.drainMidiCaptures();
          const double seconds = bench::wallSeconds() - start;
          // The notes are let go, so that the next pass hits them afresh.
          for (std::uint32_t note = 36; note < 52; ++note)
            rig.audio.handleMidiPlaybackEvent({note, 1, 0.0f, true});
          rig.render(256);
          return seconds;
          // A fixed count: the minute of source plays on through every pass, and
          // a second of drains would run it out.
        },
        {200, 0.0});
    if (captured != drains * SamplerView::midiDrainLimit) {
      std::printf("sampler capture: %d drains captured %d cues\n", drains, captured);
      return 1;
    }
    report("sampler MIDI capture, one drain of 256 records (median)", drain.median * 1000.0, 0.5);
  }
  juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
  return 0;
}
