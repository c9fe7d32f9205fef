#pragma once

// The sampler view on a real engine at 48 kHz, host-driven by direct
// callbacks, shown in a window of its own under Xvfb, for the tests of
// playing and capturing. Pads 0 and 1 of the kit hold a sound of their own,
// pad 6 plays the view's source; MIDI note 36 + i plays pad i.

#include "app/ui/SorvaneLookAndFeel.h"
#include "sampler/view/SamplerView.h"
#include "sampler/view/SamplerViewStemPanel.h"
#include "sampler/view/SamplerViewTempoPanel.h"
#include "tests/app/GuiFixture.h"
#include "tests/engine/SamplerAudioFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace sorvane::test::play {

using prototype::LoadedSample;
using prototype::SamplerView;
using Cue = prototype::SamplerCue;

// Mouse events as the window system hands them to a component.
inline juce::MouseEvent eventAt(juce::Component& component, juce::Point<float> at, juce::ModifierKeys mods,
                                juce::Point<float> downAt, int clicks = 1) {
  static juce::int64 ms = juce::Time::currentTimeMillis();
  const juce::Time time(++ms);
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                          &component, &component, time, downAt, time, clicks, at != downAt);
}

inline const juce::ModifierKeys leftButton(juce::ModifierKeys::leftButtonModifier);

inline std::shared_ptr<const engine::DecodedAudio> toneAudio(std::uint64_t frames, std::uint32_t rate) {
  std::vector<float> samples(frames * 2);
  for (std::uint64_t f = 0; f < frames; ++f)
    samples[2 * f] = samples[2 * f + 1] = 0.5f * std::sin(static_cast<float>(f) * 0.01f);
  return std::make_shared<const engine::DecodedAudio>(rate, 2, std::move(samples));
}

// The source's identity is seed 1, as the kit's sound on pad 6.
inline LoadedSample sampleOf(std::shared_ptr<const engine::DecodedAudio> audio) {
  const auto frames = audio->frameCount();
  const auto rate = audio->sampleRate();
  return LoadedSample{engineSourceAt(1, frames, rate, 2), std::move(audio), "Break", {}, std::nullopt, {}, {}, {}};
}

inline EngineKit playKit(std::uint64_t sourceFrames) {
  EngineKit kit(48000);
  kit.constant(2, 48000, 0.25f);
  kit.layer(0, 2);
  kit.layer(1, 2);
  kit.sound(1, std::vector<float>(sourceFrames, 0.2f));
  kit.layer(6, 1);
  return kit;
}

class SamplerPlayTest : public GuiTest {
protected:
  static constexpr std::uint64_t sourceFrames = 96000;

  void SetUp() override {
    GuiTest::SetUp();
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    ASSERT_TRUE(rig.install(playKit(sourceFrames)));
    rig.audio.useControllerProfile(domain::ControllerProfile("Pads", 1));
    rig.settle(1.0f);
    view = std::make_unique<SamplerView>(rig.audio, jobs);
    view->stopTimer();
    view->clock = [this] { return clockMs; };
    view->keyIsDown = [](int) { return false; };
    view->setSize(1060, 800);
    view->addToDesktop(0);
    view->setVisible(true);
    // The workspace's answers: a live pitch is applied, tempo options fit
    // the playback, and a committed list comes back as the view's cues.
    view->applyPitchShift = [this](int cents) {
      ++livePitchRequests;
      view->applyPitch(cents, false);
    };
    view->processSource = [this] { ++processRequests; };
    view->cancelPendingProcessing = [this] { ++cancelRequests; };
    view->assignCues = [this](const LoadedSample&, const std::vector<Cue>& list) {
      ++commits;
      committed = list;
    };
  }
  void TearDown() override {
    juce::PopupMenu::dismissAllActiveMenus();
    view.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    GuiTest::TearDown();
  }

  // A 48 kHz source played with Signalsmith, so that it needs no Orlith
  // preparation.
  void install(std::uint64_t frames = sourceFrames) {
    view->setStretchEngine(domain::StretchEngine::Signalsmith);
    const auto audio = toneAudio(frames, 48000);
    view->setSource(sampleOf(audio), audio, false, nullptr, {});
  }
  // Renders `frames` in blocks of 256, as a host would.
  void renderFrames(int frames) {
    for (int done = 0; done < frames; done += 256)
      rig.render(std::min(256, frames - done));
  }
  void loadPads(std::initializer_list<int> pads) {
    std::bitset<SamplerView::padCount> loaded;
    for (const int pad : pads)
      loaded.set(static_cast<std::size_t>(pad));
    view->setLoadedPads(loaded);
  }
  std::vector<int> cuePadsOf(const std::vector<Cue>& list) const {
    std::vector<int> pads;
    for (const auto& cue : list)
      pads.push_back(cue.pad);
    return pads;
  }

  ui::SorvaneLookAndFeel lookAndFeel;
  EngineRig rig{48000.0};
  // Room for a key and a tempo request at once.
  prototype::BackgroundJobs jobs = prototype::BackgroundJobs::create({2, 4, 1ull << 30});
  std::unique_ptr<SamplerView> view;
  double clockMs = 1000.0;
  int livePitchRequests = 0, processRequests = 0, cancelRequests = 0, commits = 0;
  std::vector<Cue> committed;
};

} // namespace sorvane::test::play
