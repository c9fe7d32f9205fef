#pragma once

// The effect tempo thread driven pass by pass: a clock whose time the test
// moves and whose pause lets one pass run at a time, a play head giving the
// host tempo, and kits of short sounds with synced effects.

#include "tests/plugin/PluginFixture.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace sorvane::test {

class SteppedClock : public plugin::EffectTempoClock {
public:
  double now() const noexcept override { return time_.load(); }
  void advance(double seconds) { time_.store(time_.load() + seconds); }

  void pause(juce::Thread& thread, int) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrivals_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return granted_ > consumed_ || woken_ || thread.threadShouldExit(); });
    if (granted_ > consumed_)
      ++consumed_;
  }
  void wake() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    changed_.notify_all();
  }
  void compiled() override {
    if (onCompiled)
      onCompiled();
  }

  // Runs one pass of the thread and returns once it is back in its pause.
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return arrivals_ == consumed_ + 1; });
    ++granted_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return consumed_ == granted_ && arrivals_ == consumed_ + 1; });
  }

  // Called on the thread between a pass's compile and its second look.
  std::function<void()> onCompiled;

private:
  std::atomic<double> time_{1000.0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t arrivals_ = 0, granted_ = 0, consumed_ = 0;
  bool woken_ = false;
};

// The host's tempo; 0 gives none.
class TempoPlayHead : public juce::AudioPlayHead {
public:
  std::atomic<double> bpm{0.0};
  juce::Optional<PositionInfo> getPosition() const override {
    PositionInfo info;
    if (const double b = bpm.load(); b > 0.0)
      info.setBpm(b);
    return info;
  }
};

// A synced delay of a quarter note, half wet, no feedback.
inline domain::SampleEditSettings syncedDelay() {
  domain::SampleEditSettings edit;
  edit.effects.delaySync = true;
  edit.effects.delayDivision = 2;
  edit.effects.delayPercent = 50;
  edit.effects.delayFeedbackPercent = 0;
  return edit;
}

// Pad 0 plays a 10 ms burst through `edit`; the kit follows the host tempo
// and stands at 120 BPM of its own.
inline PluginKit burstKit(const domain::SampleEditSettings& edit, std::uint32_t rate = 48000) {
  PluginKit kit;
  kit.constant(0, 1, rate / 100, 0.5f, 0, rate);
  kit.kit.setLayerEdit(testId<domain::LayerId>(100), edit);
  kit.kit.setPlaybackTempo({120.0, true});
  return kit;
}

struct TempoRig {
  std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
  TempoPlayHead head;
  std::unique_ptr<plugin::PluginProcessor> owned =
      std::make_unique<plugin::PluginProcessor>(juce::File(), emptyStartPreference(), clock);
  plugin::PluginProcessor& processor = *owned;

  TempoRig() { processor.setPlayHead(&head); }

  void install(const PluginKit& kit, double rate = 48000.0) {
    auto samples = kit.samples;
    auto project = kit.project();
    auto playback = processor.prepareForHost(project, samples, 0);
    processor.installProject({project, 1.0f, false}, samples, std::move(playback), true, false);
    processor.prepareToPlay(rate, 512);
  }

  // One block under the host's tempo (0: none), as the wrapper calls it.
  juce::AudioBuffer<float> play(double bpm, int frames = 64, juce::MidiBuffer midi = {}) {
    head.bpm = bpm;
    juce::AudioBuffer<float> buffer(2, frames);
    const juce::ScopedLock lock(processor.getCallbackLock());
    processor.processBlock(buffer, midi);
    return buffer;
  }
  void bypassBlock() {
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    const juce::ScopedLock lock(processor.getCallbackLock());
    processor.processBlockBypassed(buffer, midi);
  }
  void pass() { clock->pass(); }
};

// Where the delayed copy of a burst at frame 0 starts: the first sounding
// frame after the burst and the silence behind it.
inline int echoOnset(const juce::AudioBuffer<float>& b, int burstFrames) {
  bool quiet = false;
  for (int i = burstFrames; i < b.getNumSamples(); ++i) {
    const float v = std::fabs(b.getSample(0, i));
    if (v < 1e-4f)
      quiet = true;
    else if (quiet)
      return i;
  }
  return -1;
}

} // namespace sorvane::test
