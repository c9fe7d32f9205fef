#pragma once

// Header-only, so the support library links no sampler code: its users
// link the sampler view and the engine themselves.
#include "sampler/view/SamplerView.h"
#include "tests/engine/SamplerAudioFixture.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace sorvane::bench {

// The Sampler page on a real 48 kHz engine with a kit, its timer stopped so
// the benchmark drives every tick. Check `installed` first: false, with
// "<what>: the engine took no kit" printed, when the engine refused it.
struct SamplerViewRig {
  SamplerViewRig(const char* what, std::size_t jobMemoryBytes, bool settle = false)
      : installed(install(rig, what, settle)), jobs(prototype::BackgroundJobs::create({1, 4, jobMemoryBytes})),
        view(rig.audio, jobs) {
    view.stopTimer();
  }

  // Gives the view `audio` as a load leaves it, under `name`.
  void setSource(const std::shared_ptr<const engine::DecodedAudio>& audio, std::uint64_t frames,
                 const juce::String& name) {
    view.setSource(
        prototype::LoadedSample{test::engineSourceAt(1, frames, 48000, 2), audio, name, {}, std::nullopt, {}, {}, {}},
        audio, false, nullptr, {});
  }

  // Four seconds of a quiet sine, a short loop for the panels.
  void setShortLoop() {
    std::vector<float> samples(48000 * 4 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = 0.3f * std::sin(static_cast<float>(i) * 0.01f);
    setSource(std::make_shared<const engine::DecodedAudio>(48000, 2, std::move(samples)), 48000 * 4, "Loop");
  }

  test::EngineRig rig{48000.0};
  const bool installed;
  prototype::BackgroundJobs jobs;
  prototype::SamplerView view;

private:
  static bool install(test::EngineRig& rig, const char* what, bool settle) {
    if (!rig.install(test::EngineKit(48000))) {
      std::printf("%s: the engine took no kit\n", what);
      return false;
    }
    if (settle)
      rig.settle(1.0f);
    return true;
  }
};

} // namespace sorvane::bench
