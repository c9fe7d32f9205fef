/*
 * Supplies sampler view tests with predictable audio, a constant loading preview, synthetic
 * pointer events and a fixture that owns the view and its engine. Audio goes from waveformAudio
 * through waveformSample into the view by way of install(). Gestures share the point stored by
 * press(), so a press has to come before dragTo() or release(). With the view's timer stopped,
 * tests fire timerCallback() themselves.
 */
#pragma once

#include "sampler/view/SamplerView.h"
#include "tests/app/GuiFixture.h"
#include "tests/engine/SamplerAudioFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace sorvane::test {

// Stereo audio whose frame f holds left(f) on both channels.
inline std::shared_ptr<const engine::DecodedAudio>
waveformAudio(std::uint64_t frames, const std::function<float(std::uint64_t)>& left, std::uint32_t rate = 48000) {
  std::vector<float> samples(frames * 2);
  for (std::uint64_t f = 0; f < frames; ++f) {
    // Samples are interleaved, frame f at 2f and 2f + 1. The second channel is inverted at half
    // level: 0.5 on the first gives -0.25 on the second.
    samples[2 * f] = left(f);
    samples[2 * f + 1] = -0.5f * left(f);
  }
  return std::make_shared<const engine::DecodedAudio>(rate, 2, std::move(samples));
}

inline prototype::LoadedSample waveformSample(std::shared_ptr<const engine::DecodedAudio> audio,
                                              const juce::String& name = "Break") {
  // Read before the return moves audio away, which leaves the pointer null. The audio passed in
  // must not be null.
  const auto frames = audio->frameCount();
  const auto rate = audio->sampleRate();
  return {engineSourceAt(1, frames, rate, 2), std::move(audio), name, {}, std::nullopt, {}, {}, {}};
}

// A loading preview of constant audio, primed so that it plays at once.
class ConstantPreviewSource : public prototype::StreamingPreview::Source {
public:
  void open() override {}
  // The position is ignored, so a read after a seek gives the same 0.25.
  void read(std::uint64_t, std::span<float> samples) override { std::fill(samples.begin(), samples.end(), 0.25f); }
  void close() noexcept override {}
};

inline std::shared_ptr<prototype::StreamingPreview> constantPreview(std::uint64_t frames, std::uint32_t rate = 48000) {
  std::vector<prototype::StreamingPreview::Leaf> leaves;
  leaves.push_back({std::make_unique<ConstantPreviewSource>(), rate, 1, frames});
  auto preview = prototype::StreamingPreview::create(std::move(leaves), rate, 1, nullptr, std::nullopt);
  preview->prime({}, 5000);
  return preview;
}

// A synthetic pointer event on the view, which needs no peer.
inline juce::MouseEvent pointerAt(juce::Component& view, juce::Point<float> position, juce::ModifierKeys mods,
                                  juce::Point<float> downAt, bool dragged, int clicks = 1) {
  // One time serves for both press and event. The view is both target and originator, so positions
  // are in its own coordinates.
  const auto now = juce::Time::getCurrentTime();
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods, 0.0f, 0.0f, 0.0f, 0.0f,
                          0.0f, &view, &view, now, downAt, now, clicks, dragged);
}

inline const juce::ModifierKeys leftButton{juce::ModifierKeys::leftButtonModifier};
inline const juce::ModifierKeys rightButton{juce::ModifierKeys::rightButtonModifier};
inline const juce::ModifierKeys shiftLeftButton{juce::ModifierKeys::leftButtonModifier |
                                                juce::ModifierKeys::shiftModifier};

// The sampler view on a real engine at 48 kHz, 1060 x 800, its timer stopped.
class SamplerWaveformTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    // On failure this returns with view still null; the test body is skipped, but TearDown still
    // runs and its reset accepts null.
    ASSERT_TRUE(rig.install(EngineKit(48000)));
    rig.settle(1.0f);
    view = std::make_unique<prototype::SamplerView>(rig.audio, jobs);
    view->stopTimer();
    view->setSize(1060, 800);
  }
  void TearDown() override {
    // The view goes first, while the rig and jobs it was built on still exist.
    view.reset();
    GuiTest::TearDown();
  }

  // A 48 kHz source, with Signalsmith so that it plays without preparation.
  void install(
      std::uint64_t frames = 96000, const std::function<float(std::uint64_t)>& left = [](std::uint64_t f) {
        // A sine with peak 0.5 and a period of about 628 frames, near 76 Hz at 48 kHz.
        return 0.5f * std::sin(static_cast<float>(f) * 0.01f);
      }) {
    view->setStretchEngine(domain::StretchEngine::Signalsmith);
    const auto audio = waveformAudio(frames, left);
    // The sample and the second argument share one decoded buffer.
    view->setSource(waveformSample(audio), audio, false, nullptr, {});
  }

  // Pointer gestures at view coordinates.
  void press(float x, float y, juce::ModifierKeys mods = leftButton) {
    // Kept for the later drag and release, which report where the press began.
    down = {x, y};
    view->mouseDown(pointerAt(*view, down, mods, down, false));
  }
  void dragTo(float x, float y, juce::ModifierKeys mods = leftButton) {
    view->mouseDrag(pointerAt(*view, {x, y}, mods, down, true));
  }
  void release(float x, float y, juce::ModifierKeys mods = leftButton) {
    // Dragged is judged by the end point alone: pressed and released at (10, 20) is a click, even
    // after a dragTo() in between, while a release at (14, 20) is a drag.
    view->mouseUp(pointerAt(*view, {x, y}, mods, down, juce::Point<float>(x, y) != down));
  }
  float middleY() const { return static_cast<float>(view->waveformArea.getCentreY()); }

  // Members are destroyed in reverse order, so view has to stay below rig and jobs.
  EngineRig rig{48000.0};
  prototype::BackgroundJobs jobs = prototype::BackgroundJobs::create({1, 4, 1u << 26});
  std::unique_ptr<prototype::SamplerView> view;
  juce::Point<float> down;
};

} // namespace sorvane::test
