#pragma once

#include "edit/EqualizerActivity.h"
#include "edit/EqualizerBandProcessor.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace sorvane::engine {

// The equalizer of one voice or audition, run frame by frame on the audio
// thread. Built off the audio thread by makeLiveEqualizer; setParameters,
// process, reset and the accessors never allocate, lock or throw.
class LiveEqualizer {
public:
  struct State {
    State() = default;
    // The steps point into this object's processors and those at its
    // settings: a copy would keep filtering the original's.
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    domain::SampleEqualizerSettings settings;
    std::array<EqualizerBandProcessor, domain::SampleEqualizerSettings::bandCount> processors{};
    AnalyticSignalFilter leftAnalytic;
    AnalyticSignalFilter rightAnalytic;
    std::uint64_t processorCount = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    std::uint64_t tailFrames = 0;
    bool stereoOutput = false;
    bool anyDynamic = false;
    // The processors that follow a level, so the per-frame update visits
    // only those.
    std::array<std::uint8_t, domain::SampleEqualizerSettings::bandCount> dynamicIndices{};
    std::uint8_t dynamicCount = 0;
    // Each processor's routing resolved against stereoOutput (see routeOf).
    std::array<std::uint8_t, domain::SampleEqualizerSettings::bandCount> routes{};
    // Every section of the bands in use, in processing order, with the
    // few steps that route a band to the mid or side signal, so that a
    // frame is one walk over this list (rebuilt when processors change).
    // A dynamic band's level following is a step too, placed among the
    // sections before its own, so that it overlaps the filter chain.
    enum StepKind : std::uint8_t {
      stepPair,          // a section on both channels
      stepLeft,          // a section on the left channel
      stepRight,         // a section on the right channel
      stepMidStart,      // the mid (or side) signal becomes the band's input
      stepSideStart,     //
      stepBand,          // a section on the mid or side signal
      stepMidEnd,        // the band's change goes back onto both channels
      stepSideEnd,       //
      stepDynamicsBoth,  // one frame of a dynamic band's level following,
      stepDynamicsLeft,  // by the signal its detector hears
      stepDynamicsRight, //
      stepDynamicsMid,   //
      stepDynamicsSide,  //
      stepEnd,           // closes the list
      // The section kinds again for a dynamic band, whose coefficients
      // take their glide step right before use.
      stepPairGlide,
      stepLeftGlide,
      stepRightGlide,
      stepBandGlide,
    };
    struct Step {
      BiquadCoefficients* coefficients = nullptr;
      double* state = nullptr;
      EqualizerBandProcessor* processor = nullptr;
      const BiquadCoefficients* increment = nullptr;
      StepKind kind = stepEnd;
    };
    static constexpr std::size_t maxSteps = domain::SampleEqualizerSettings::bandCount * (maxBandSections + 3);
    std::array<Step, maxSteps + 1> steps{}; // and the closing step
    std::size_t stepCount = 0;
    double currentGain = 1.0;
    double gainStep = 0.0;
    double targetGain = 1.0;
    std::uint32_t rampRemaining = 0;
  };

  explicit LiveEqualizer(std::unique_ptr<State> state);
  LiveEqualizer(LiveEqualizer&&) noexcept = default;
  LiveEqualizer& operator=(LiveEqualizer&&) noexcept = default;

  // Takes over next's parameters: at once with cleared history when
  // `immediate`, else gliding over 3 ms. False (and no change) when the
  // sample rates differ. Next is only read.
  bool setParameters(const LiveEqualizer& next, bool immediate) noexcept;

  // Equalizes one frame in place.
  void process(float& left, float& right) noexcept;

  // Clears all signal history; a running gain ramp continues.
  void reset() noexcept;

  std::uint32_t sampleRate() const noexcept { return state_->sampleRate; }
  std::uint16_t channels() const noexcept { return state_->channels; }
  std::uint64_t tailFrames() const noexcept { return state_->tailFrames; }

  // Read access for inspection (tests, diagnostics).
  const State& state() const noexcept { return *state_; }

private:
  std::unique_ptr<State> state_;
};

// Builds an equalizer for a validated record, a rate of 8000 to 192000 Hz,
// one or two channels and a pre-gain of -96 to +24 dB. Allocates; throws
// std::invalid_argument.
LiveEqualizer makeLiveEqualizer(const domain::SampleEqualizerSettings& settings, std::uint32_t sampleRate,
                                std::uint16_t channels, double gainDb);

// Equalizes an interleaved buffer in place. `autoGainChannels` 0 means
// `channels`. Fills `activity` when given. Throws std::invalid_argument for
// unsupported audio or settings and std::runtime_error when cancelled.
void applySampleEqualizer(float* samples, std::size_t sampleCount, std::uint16_t channels, std::uint32_t sampleRate,
                          const domain::SampleEqualizerSettings& settings, const std::atomic<bool>* cancel,
                          std::uint16_t autoGainChannels = 0, EqualizerActivity* activity = nullptr);

} // namespace sorvane::engine
