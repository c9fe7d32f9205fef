#include "edit/LiveEqualizer.h"

#include "edit/EqualizerResponseEvaluation.h"
#include "platform/Cancellation.h"
#include "platform/Simd.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace sorvane::engine {

namespace {

constexpr double largestFloat = 3.4028234663852886e38;
constexpr std::size_t cancelCheckFrames = 2048;

// A NaN or infinity would stay in the filter states until the next reset.
inline double finiteOrZero(float sample) {
  return std::isfinite(sample) ? static_cast<double>(sample) : 0.0;
}

inline float toFloat(double value) {
  return static_cast<float>(std::clamp(value, -largestFloat, largestFloat));
}

// Output gain plus auto gain, as a linear factor.
double outputGainFactor(const domain::SampleEqualizerSettings& settings, double sampleRate,
                        std::uint16_t autoGainChannels) {
  const double db =
      equalizerAutoGainDb(settings, sampleRate, autoGainChannels) + static_cast<double>(settings.outputGain) / 1000.0;
  return std::pow(10.0, db / 20.0);
}

std::size_t slotOf(const domain::SampleEqualizerSettings& settings, const domain::SampleEqualizerBand* band) {
  if (band == nullptr)
    return settings.bands.size();
  return static_cast<std::size_t>(band - settings.bands.data());
}

// What one band does to a frame, its channel code and the output width
// resolved once so that the per-frame loop makes one choice per band.
enum Route : std::uint8_t { routePair, routeLeft, routeRight, routeMid, routeSide, routeNone };

std::uint8_t routeOf(std::uint8_t channel, bool stereo) {
  switch (channel) {
  case 0:
    return stereo ? routePair : routeLeft;
  case 1:
    return routeLeft;
  case 2:
    return stereo ? routeRight : routeNone;
  case 3:
    return stereo ? routeMid : routeLeft;
  case 4:
    return stereo ? routeSide : routeNone;
  default:
    return routeNone;
  }
}

using enum LiveEqualizer::State::StepKind;

void buildSteps(LiveEqualizer::State& s) {
  // The sections first, then each dynamic band's update goes in among the
  // steps before its own first section, spread evenly up to the last
  // dynamic band, so that the first sections run while the detectors wait
  // for the analytic filters. The sections are laid out dynamicCount
  // places on, so that the merge into place never overtakes its reading.
  LiveEqualizer::State::Step* const sections = s.steps.data() + s.dynamicCount;
  std::array<std::size_t, domain::SampleEqualizerSettings::bandCount> firstStep{};
  std::size_t count = 0;
  const auto add = [&](LiveEqualizer::State::StepKind kind, BiquadCoefficients* c, double* state) {
    sections[count++] = {c, state, nullptr, nullptr, kind};
  };
  for (std::size_t i = 0; i < s.processorCount; ++i) {
    EqualizerBandProcessor& p = s.processors[i];
    firstStep[i] = count;
    const std::size_t n = equalizer_detail::sectionsInUse(p.cascade);
    const std::uint8_t route = s.routes[i];
    if (route == routeMid || route == routeSide)
      add(route == routeMid ? stepMidStart : stepSideStart, nullptr, nullptr);
    for (std::size_t k = 0; k < n; ++k) {
      BiquadCoefficients* c = &p.cascade.sections[k];
      double* state = p.state.sections[k][0].data();
      const bool glide = p.dynamic;
      switch (route) {
      case routePair:
        add(glide ? stepPairGlide : stepPair, c, state);
        break;
      case routeLeft:
        add(glide ? stepLeftGlide : stepLeft, c, state);
        break;
      case routeRight:
        add(glide ? stepRightGlide : stepRight, c, state);
        break;
      case routeMid:
      case routeSide:
        add(glide ? stepBandGlide : stepBand, c, state);
        break;
      default:
        // A dynamic band that filters nothing still glides.
        if (glide)
          add(stepBandGlide, c, nullptr);
        break;
      }
      if (glide)
        sections[count - 1].increment = &p.increments[k];
    }
    if (route == routeMid || route == routeSide)
      add(route == routeMid ? stepMidEnd : stepSideEnd, nullptr, nullptr);
  }

  std::size_t lastFirst = 0;
  for (std::size_t d = 0; d < s.dynamicCount; ++d)
    lastFirst = std::max(lastFirst, firstStep[s.dynamicIndices[d]]);
  std::size_t out = 0;
  std::size_t d = 0;
  for (std::size_t k = 0; k <= count; ++k) {
    // Update d goes before section step k once k reaches its share of the
    // way to the last dynamic band, and never after its own band starts.
    while (d < s.dynamicCount) {
      const std::size_t index = s.dynamicIndices[d];
      const std::size_t spread = lastFirst * (d + 1) / (s.dynamicCount + 1u);
      if (k < std::min(spread, firstStep[index]))
        break;
      constexpr LiveEqualizer::State::StepKind byChannel[] = {stepDynamicsBoth, stepDynamicsLeft, stepDynamicsRight,
                                                              stepDynamicsMid, stepDynamicsSide};
      const std::uint8_t channel = s.processors[index].band->channel;
      s.steps[out++] = {nullptr, nullptr, &s.processors[index], nullptr, byChannel[channel < 5 ? channel : 1]};
      ++d;
    }
    if (k < count)
      s.steps[out++] = sections[k];
  }
  s.steps[out] = {nullptr, nullptr, nullptr, nullptr, stepEnd};
  s.stepCount = out;
}

// The filter steps on both channels held as (L, L, R, R). Every lane
// computes exactly what the plain per-channel step computes; only the
// wanted lanes are kept.
using equalizer_detail::detectorPowerBoth;
using equalizer_detail::detectorPowerOne;
using equalizer_detail::followEnvelope;
using equalizer_detail::StatePair;
using equalizer_detail::StateQuad;

SORVANE_EQ_INLINE StatePair lowHalf(const StateQuad& v) {
  return __builtin_shufflevector(v, v, 0, 1);
}

SORVANE_EQ_INLINE StatePair highHalf(const StateQuad& v) {
  return __builtin_shufflevector(v, v, 2, 3);
}

// The state update of one slot from its input and output, each on both
// lanes: (b1 x - a1 y) + s2 and (b2 x - a2 y) + -0, where adding -0
// leaves every value (signed zeros too) as it is.
SORVANE_EQ_INLINE void storeSlotState(const equalizer_detail::LoadedSection& c, double* s, StatePair state, StatePair x,
                                      StatePair y) {
  const StatePair minusZero = {-0.0, -0.0};
  StatePair next = (c.numerator * x - c.denominator * y) + __builtin_shufflevector(state, minusZero, 1, 3);
  equalizer_detail::flushTinyPair(next);
  __builtin_memcpy(s, &next, sizeof(next));
}

// A one-slot section on all four lanes of v (y = b0 v + s1), in place;
// the state update uses the lanes `high` selects.
SORVANE_EQ_INLINE void slotSection(const equalizer_detail::LoadedSection& c, double* s, StateQuad& v, bool high) {
  StatePair state;
  __builtin_memcpy(&state, s, sizeof(state));
  const StateQuad first = __builtin_shufflevector(state, state, 0, 0, 0, 0);
  const StateQuad y = c.b0 * v + first;
  if (high)
    storeSlotState(c, s, state, highHalf(v), highHalf(y));
  else
    storeSlotState(c, s, state, lowHalf(v), lowHalf(y));
  v = y;
}

// The coefficients a step filters with: as they are, or after the glide
// step of a dynamic band.
SORVANE_EQ_INLINE equalizer_detail::LoadedSection stepSection(const LiveEqualizer::State::Step& step, bool glide) {
  return glide ? equalizer_detail::glideSection(*step.coefficients, *step.increment)
               : equalizer_detail::loadSection(*step.coefficients);
}

// A section on one channel of (L, L, R, R), the right one when `right`;
// the other channel's lanes pass unchanged.
SORVANE_EQ_INLINE void channelSection(const LiveEqualizer::State::Step& step, bool glide, bool right, StateQuad& x) {
  StateQuad y = x;
  slotSection(stepSection(step, glide), step.state, y, right);
  x = right ? __builtin_shufflevector(x, y, 0, 1, 6, 7) : __builtin_shufflevector(y, x, 0, 1, 6, 7);
}

[[noreturn]] void throwCancelled(EqualizerActivity* activity) {
  if (activity != nullptr)
    activity->reset();
  throw std::runtime_error("Sample preparation cancelled.");
}

} // namespace

// Where the loader can pick a version, the equalizers also come in an AVX
// form: the same double arithmetic in three-operand instructions (no fused
// multiply-add), so its results equal the baseline's bit for bit. The
// offline loop is one source built twice (SORVANE_EQ_CLONES); the live
// frame has a four-lane form for AVX (SORVANE_EQ_VERSIONS, processFrame).
// SORVANE_EQ_NO_CLONES builds the baseline forms alone, to test them on a
// machine that would pick the AVX ones.
#if SORVANE_HAS_TARGET_CLONES && !defined(SORVANE_EQ_NO_CLONES)
#define SORVANE_EQ_CLONES SORVANE_CLONES_AVX
#define SORVANE_EQ_VERSIONS 1
#else
#define SORVANE_EQ_CLONES
#define SORVANE_EQ_VERSIONS 0
#endif

LiveEqualizer::LiveEqualizer(std::unique_ptr<State> state) : state_(std::move(state)) {}

LiveEqualizer makeLiveEqualizer(const domain::SampleEqualizerSettings& settings, std::uint32_t sampleRate,
                                std::uint16_t channels, double gainDb) {
  settings.validate();
  if (sampleRate < 8000 || sampleRate > 192000 || (channels != 1 && channels != 2) || !std::isfinite(gainDb) ||
      gainDb < -96.0 || gainDb > 24.0)
    throw std::invalid_argument("Live equalizer requires mono/stereo audio between 8000 and 192000 Hz.");

  const double rate = static_cast<double>(sampleRate);
  auto state = std::make_unique<LiveEqualizer::State>();
  state->settings = settings;
  state->leftAnalytic = AnalyticSignalFilter(rate);
  state->rightAnalytic = AnalyticSignalFilter(rate);
  state->sampleRate = sampleRate;
  state->channels = channels;
  state->stereoOutput = settings.outputChannels(channels) == 2;
  state->tailFrames = settings.tailFrames(sampleRate, channels);
  state->currentGain = std::pow(10.0, gainDb / 20.0);
  state->targetGain = state->currentGain;
  if (!settings.isActive())
    return LiveEqualizer(std::move(state));

  for (const domain::SampleEqualizerBand& band : state->settings.bands) {
    if (!band.isEffective())
      continue;
    EqualizerBandProcessor& processor = state->processors[state->processorCount++];
    prepareBandProcessor(processor, band, rate);
    state->routes[state->processorCount - 1] = routeOf(processor.cascade.channel, state->stereoOutput);
    if (processor.dynamic)
      state->dynamicIndices[state->dynamicCount++] = static_cast<std::uint8_t>(state->processorCount - 1);
    state->anyDynamic = state->anyDynamic || processor.dynamic;
  }
  buildSteps(*state);
  state->currentGain *= outputGainFactor(state->settings, rate, channels);
  state->targetGain = state->currentGain;
  return LiveEqualizer(std::move(state));
}

bool LiveEqualizer::setParameters(const LiveEqualizer& next, bool immediate) noexcept {
  State& s = *state_;
  const State& n = *next.state_;
  if (n.sampleRate != s.sampleRate)
    return false;

  const std::uint64_t previousCount = s.processorCount;
  s.settings = n.settings;
  s.channels = n.channels;
  s.tailFrames = n.tailFrames;
  s.stereoOutput = n.stereoOutput;
  s.anyDynamic = n.anyDynamic;
  s.dynamicIndices = n.dynamicIndices;
  s.dynamicCount = n.dynamicCount;
  s.routes = n.routes;

  const std::uint32_t ramp = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(3ull * s.sampleRate / 1000ull));
  s.targetGain = n.currentGain;
  if (immediate) {
    s.currentGain = s.targetGain;
    s.gainStep = 0.0;
    s.rampRemaining = 0;
  } else {
    s.gainStep = (s.targetGain - s.currentGain) / static_cast<double>(ramp);
    s.rampRemaining = ramp;
  }

  for (std::size_t i = 0; i < n.processorCount; ++i) {
    EqualizerBandProcessor& current = s.processors[i];
    const EqualizerBandProcessor& incoming = n.processors[i];
    const std::size_t slot = slotOf(n.settings, incoming.band);
    const bool compatible = !immediate && i < previousCount && current.band != nullptr &&
                            slotOf(s.settings, current.band) == slot &&
                            current.cascade.channel == incoming.cascade.channel &&
                            current.cascade.count == incoming.cascade.count && current.dynamic == incoming.dynamic;
    if (!compatible) {
      current = incoming;
      current.band = slot < s.settings.bands.size() ? &s.settings.bands[slot] : nullptr;
      current.activitySink = nullptr;
      continue;
    }

    const EqualizerBandProcessor kept = current;
    current = incoming;
    current.band = &s.settings.bands[slot];
    current.activitySink = nullptr;
    current.state = kept.state;
    current.detectorState = kept.detectorState;
    current.envelope = kept.envelope;
    current.cascade.sections = kept.cascade.sections;
    if (current.dynamic) {
      current.amount = kept.amount;
      current.increments = kept.increments;
      current.countdown = kept.countdown;
      continue;
    }
    current.ramping = true;
    current.glideTarget = incoming.cascade.sections;
    const double steps = static_cast<double>(ramp);
    for (std::size_t k = 0; k < current.cascade.count && k < maxBandSections; ++k) {
      const BiquadCoefficients& to = incoming.cascade.sections[k];
      const BiquadCoefficients& from = kept.cascade.sections[k];
      current.increments[k] = {(to.b0 - from.b0) / steps, (to.b1 - from.b1) / steps, (to.b2 - from.b2) / steps,
                               (to.a1 - from.a1) / steps, (to.a2 - from.a2) / steps};
    }
  }
  s.processorCount = n.processorCount;
  buildSteps(s);
  if (immediate)
    reset();
  return true;
}

namespace {

// The parameter glide of the static bands, while a ramp runs.
SORVANE_EQ_INLINE void glideStaticBands(LiveEqualizer::State& s) {
  if (s.rampRemaining == 0)
    return;
  const std::size_t count = static_cast<std::size_t>(s.processorCount);
  for (std::size_t i = 0; i < count; ++i) {
    EqualizerBandProcessor& p = s.processors[i];
    if (p.dynamic || !p.ramping)
      continue;
    if (s.rampRemaining == 1) {
      // The last glide step lands exactly on the new design.
      p.cascade.sections = p.glideTarget;
      p.ramping = false;
    } else {
      equalizer_detail::addIncrements(p);
    }
  }
}

// The output gain (and its ramp) and the conversion back to float.
SORVANE_EQ_INLINE void finishFrame(LiveEqualizer::State& s, double L, double R, float& left, float& right) {
  if (s.rampRemaining != 0) {
    s.currentGain += s.gainStep;
    if (--s.rampRemaining == 0)
      s.currentGain = s.targetGain;
  }
  left = toFloat(L * s.currentGain);
  right = s.stereoOutput ? toFloat(R * s.currentGain) : left;
}

// One frame with both channels as four-lane values.
[[maybe_unused]] SORVANE_EQ_INLINE void processFrameWide(LiveEqualizer::State& s, float& left, float& right) {
  double L = finiteOrZero(left);
  double R = finiteOrZero(right);
  const double rate = static_cast<double>(s.sampleRate);

  // The detector signals: left real, left imaginary, right real, right
  // imaginary.
  StateQuad analytic = {};
  if (s.anyDynamic) {
    const AnalyticPair leftPair = s.leftAnalytic.process(L);
    const AnalyticPair rightPair = s.stereoOutput ? s.rightAnalytic.process(R) : leftPair;
    analytic = StateQuad{leftPair.first, leftPair.second, rightPair.first, rightPair.second};
  }

  // Each processor's coefficient update touches only its own band, so the
  // updates may run anywhere before the band's own sections.
  glideStaticBands(s);
  // Both channels travel as (L, L, R, R), the form a stereo section takes
  // and gives back. A mid or side band's signal is on all four lanes.
  StateQuad x = {L, L, R, R};
  StateQuad input = {};
  StateQuad band = {};
  // The list ends with stepEnd, so the walk needs no count test, and the
  // kinds need no range test.
  for (const LiveEqualizer::State::Step* step = s.steps.data();;) {
    switch (step->kind) {
    case stepPair:
      // Stereo sections come in runs; staying in this loop saves a dispatch.
      do
        equalizer_detail::processPairSection(stepSection(*step, false), step->state, x);
      while ((++step)->kind == stepPair);
      continue;
    case stepPairGlide:
      equalizer_detail::processPairSection(stepSection(*step, true), step->state, x);
      ++step;
      continue;
    case stepLeft:
    case stepLeftGlide:
      channelSection(*step, step->kind == stepLeftGlide, false, x);
      ++step;
      continue;
    case stepRight:
    case stepRightGlide:
      channelSection(*step, step->kind == stepRightGlide, true, x);
      ++step;
      continue;
    case stepMidStart:
      // Halving is exact, so the product equals the quotient by 2.
      input = (__builtin_shufflevector(x, x, 0, 1, 0, 1) + __builtin_shufflevector(x, x, 2, 3, 2, 3)) * 0.5;
      band = input;
      ++step;
      continue;
    case stepSideStart:
      input = (__builtin_shufflevector(x, x, 0, 1, 0, 1) - __builtin_shufflevector(x, x, 2, 3, 2, 3)) * 0.5;
      band = input;
      ++step;
      continue;
    case stepBand:
      slotSection(stepSection(*step, false), step->state, band, false);
      ++step;
      continue;
    case stepBandGlide: {
      const equalizer_detail::LoadedSection c = stepSection(*step, true);
      if (step->state != nullptr)
        slotSection(c, step->state, band, false);
      ++step;
      continue;
    }
    case stepMidEnd:
      x += band - input;
      ++step;
      continue;
    case stepSideEnd: {
      // R - delta is R + (-delta) exactly; negation flips the sign bit alone.
      constexpr long long signBit = std::numeric_limits<long long>::min();
      const equalizer_detail::StateQuadMask sign = {0, 0, signBit, signBit};
      x += (StateQuad)((equalizer_detail::StateQuadMask)(band - input) ^ sign);
      ++step;
      continue;
    }
    case stepDynamicsBoth:
      followEnvelope(*step->processor, detectorPowerBoth(*step->processor, analytic), rate);
      ++step;
      continue;
    case stepDynamicsLeft:
      followEnvelope(*step->processor, detectorPowerOne(*step->processor, lowHalf(analytic)), rate);
      ++step;
      continue;
    case stepDynamicsRight:
      followEnvelope(*step->processor, detectorPowerOne(*step->processor, highHalf(analytic)), rate);
      ++step;
      continue;
    case stepDynamicsMid:
      // Halving is exact, so the product equals the quotient by 2.
      followEnvelope(*step->processor,
                     detectorPowerOne(*step->processor, (lowHalf(analytic) + highHalf(analytic)) * 0.5), rate);
      ++step;
      continue;
    case stepDynamicsSide:
      followEnvelope(*step->processor,
                     detectorPowerOne(*step->processor, (lowHalf(analytic) - highHalf(analytic)) * 0.5), rate);
      ++step;
      continue;
    case stepEnd:
      break;
    default:
      __builtin_unreachable();
    }
    break;
  }
  L = x[0];
  R = x[2];

  finishFrame(s, L, R, left, right);
}

// The same frame in two-lane values (left, right), for code built for the
// baseline instruction set, where four-lane values would go through memory.
// Every step computes what the four-lane form computes.
SORVANE_EQ_INLINE void processFrameNarrow(LiveEqualizer::State& s, float& left, float& right) {
  using equalizer_detail::detectorPowerBothNarrow;
  using equalizer_detail::processPairSectionNarrow;
  using equalizer_detail::processSlotSection;
  const double rate = static_cast<double>(s.sampleRate);
  AnalyticPair leftPair{0.0, 0.0};
  AnalyticPair rightPair{0.0, 0.0};
  StatePair x = {finiteOrZero(left), finiteOrZero(right)};
  if (s.anyDynamic) {
    leftPair = s.leftAnalytic.process(x[0]);
    rightPair = s.stereoOutput ? s.rightAnalytic.process(x[1]) : leftPair;
  }
  const StatePair leftSignal = {leftPair.first, leftPair.second};
  const StatePair rightSignal = {rightPair.first, rightPair.second};
  glideStaticBands(s);

  double input = 0.0;
  double band = 0.0;
  for (const LiveEqualizer::State::Step* step = s.steps.data();;) {
    switch (step->kind) {
    case stepPair:
      do
        processPairSectionNarrow(stepSection(*step, false), step->state, x);
      while ((++step)->kind == stepPair);
      continue;
    case stepPairGlide:
      processPairSectionNarrow(stepSection(*step, true), step->state, x);
      ++step;
      continue;
    case stepLeft:
    case stepLeftGlide:
      x[0] = processSlotSection(stepSection(*step, step->kind == stepLeftGlide), step->state, x[0]);
      ++step;
      continue;
    case stepRight:
    case stepRightGlide:
      x[1] = processSlotSection(stepSection(*step, step->kind == stepRightGlide), step->state, x[1]);
      ++step;
      continue;
    case stepMidStart:
      input = (x[0] + x[1]) / 2.0;
      band = input;
      ++step;
      continue;
    case stepSideStart:
      input = (x[0] - x[1]) / 2.0;
      band = input;
      ++step;
      continue;
    case stepBand:
      band = processSlotSection(stepSection(*step, false), step->state, band);
      ++step;
      continue;
    case stepBandGlide: {
      const equalizer_detail::LoadedSection c = stepSection(*step, true);
      if (step->state != nullptr)
        band = processSlotSection(c, step->state, band);
      ++step;
      continue;
    }
    case stepMidEnd: {
      const double delta = band - input;
      x = StatePair{x[0] + delta, x[1] + delta};
      ++step;
      continue;
    }
    case stepSideEnd: {
      const double delta = band - input;
      x = StatePair{x[0] + delta, x[1] - delta};
      ++step;
      continue;
    }
    case stepDynamicsBoth:
      followEnvelope(*step->processor, detectorPowerBothNarrow(*step->processor, leftSignal, rightSignal), rate);
      ++step;
      continue;
    case stepDynamicsLeft:
      followEnvelope(*step->processor, detectorPowerOne(*step->processor, leftSignal), rate);
      ++step;
      continue;
    case stepDynamicsRight:
      followEnvelope(*step->processor, detectorPowerOne(*step->processor, rightSignal), rate);
      ++step;
      continue;
    case stepDynamicsMid:
      followEnvelope(*step->processor, detectorPowerOne(*step->processor, (leftSignal + rightSignal) * 0.5), rate);
      ++step;
      continue;
    case stepDynamicsSide:
      followEnvelope(*step->processor, detectorPowerOne(*step->processor, (leftSignal - rightSignal) * 0.5), rate);
      ++step;
      continue;
    case stepEnd:
      break;
    default:
      __builtin_unreachable();
    }
    break;
  }
  finishFrame(s, x[0], x[1], left, right);
}

// The frame code the processor can run best: where the loader can pick a
// version, AVX machines run the four-lane form (three-operand instructions,
// no fused multiply-add, so the results equal the baseline's bit for bit).
#if SORVANE_EQ_VERSIONS
SORVANE_TARGET_AVX void processFrame(LiveEqualizer::State& s, float& left, float& right) {
  processFrameWide(s, left, right);
}
SORVANE_VERSION_DEFAULT void processFrame(LiveEqualizer::State& s, float& left, float& right) {
  processFrameNarrow(s, left, right);
}
#else
void processFrame(LiveEqualizer::State& s, float& left, float& right) {
  processFrameNarrow(s, left, right);
}
#endif

} // namespace

void LiveEqualizer::process(float& left, float& right) noexcept {
  processFrame(*state_, left, right);
}

void LiveEqualizer::reset() noexcept {
  State& s = *state_;
  const double rate = static_cast<double>(s.sampleRate);
  for (std::size_t i = 0; i < s.processorCount; ++i) {
    EqualizerBandProcessor& p = s.processors[i];
    p.state = {};
    p.detectorState = {};
    p.envelope = 0.0;
    p.amount = 0.0;
    p.countdown = 0;
    if (p.dynamic && p.band != nullptr)
      p.cascade = designBandCascade(*p.band, rate, 0.0);
  }
  s.leftAnalytic.reset();
  s.rightAnalytic.reset();
}

SORVANE_EQ_CLONES void applySampleEqualizer(float* samples, std::size_t sampleCount, std::uint16_t channels,
                                            std::uint32_t sampleRate, const domain::SampleEqualizerSettings& settings,
                                            const std::atomic<bool>* cancel, std::uint16_t autoGainChannels,
                                            EqualizerActivity* activity) {
  if (activity != nullptr)
    activity->reset();
  if (platform::isCancelled(cancel))
    throwCancelled(activity);
  if (!settings.isActive())
    return;
  settings.validate();
  if (sampleRate < 8000 || sampleRate > 192000 || (channels != 1 && channels != 2) || sampleCount % channels != 0)
    throw std::invalid_argument("Sample equalizer requires mono/stereo audio between 8000 and 192000 Hz.");

  const double rate = static_cast<double>(sampleRate);
  const bool stereo = channels == 2;
  std::vector<EqualizerBandProcessor> processors(settings.bands.size());
  std::array<std::size_t, domain::SampleEqualizerSettings::bandCount> processorSlots{};
  std::array<double, domain::SampleEqualizerSettings::bandCount> peakLevels{};
  std::size_t processorCount = 0;
  bool anyDynamic = false;
  std::uint32_t interval = 1;
  for (std::size_t slot = 0; slot < settings.bands.size(); ++slot) {
    if (!settings.bands[slot].isEffective())
      continue;
    EqualizerBandProcessor& processor = processors[processorCount];
    prepareBandProcessor(processor, settings.bands[slot], rate);
    if (activity != nullptr)
      processor.activitySink = &peakLevels[slot];
    if (processor.dynamic) {
      anyDynamic = true;
      interval = processor.updateInterval;
    }
    processorSlots[processorCount++] = slot;
  }
  AnalyticSignalFilter leftAnalytic(rate);
  AnalyticSignalFilter rightAnalytic(rate);
  const double gain = outputGainFactor(settings, rate, autoGainChannels == 0 ? channels : autoGainChannels);

  const std::size_t frames = sampleCount / channels;
  const bool recording = activity != nullptr && anyDynamic;
  std::uint64_t nextPoint = 0;
  std::uint64_t stride = 0;
  if (recording) {
    const std::uint64_t intervals = frames / interval;
    stride = static_cast<std::uint64_t>(interval) *
             std::max<std::uint64_t>(1, (intervals + EqualizerActivity::maxPoints - 1) / EqualizerActivity::maxPoints);
    activity->sampleRate = sampleRate;
    activity->frames = frames;
    activity->firstFrame = interval - 1;
    activity->stride = stride;
    nextPoint = interval - 1;
  }

  for (std::size_t f = 0; f < frames; ++f) {
    if (f % cancelCheckFrames == 0 && platform::isCancelled(cancel))
      throwCancelled(activity);
    float* frame = samples + f * channels;
    double L = finiteOrZero(frame[0]);
    double R = stereo ? finiteOrZero(frame[1]) : L;
    AnalyticPair leftPair{0.0, 0.0};
    AnalyticPair rightPair{0.0, 0.0};
    if (anyDynamic) {
      leftPair = leftAnalytic.process(L);
      rightPair = stereo ? rightAnalytic.process(R) : leftPair;
    }
    for (std::size_t i = 0; i < processorCount; ++i) {
      EqualizerBandProcessor& p = processors[i];
      if (p.dynamic)
        updateDynamics(p, leftPair, rightPair, rate);
      processBandFrame(p, L, R, stereo);
    }
    if (recording && f == nextPoint && activity->count < EqualizerActivity::maxPoints) {
      auto& point = activity->points[activity->count++];
      point.fill(0.0f);
      for (std::size_t i = 0; i < processorCount; ++i)
        if (processors[i].dynamic)
          point[processorSlots[i]] = static_cast<float>(processors[i].amount);
      nextPoint += stride;
    }
    frame[0] = toFloat(L * gain);
    if (stereo)
      frame[1] = toFloat(R * gain);
  }
  if (platform::isCancelled(cancel))
    throwCancelled(activity);

  if (activity != nullptr)
    for (std::size_t slot = 0; slot < peakLevels.size(); ++slot)
      if (std::isfinite(peakLevels[slot]) && peakLevels[slot] > 1e-30)
        activity->levelDb[slot] = static_cast<float>(10.0 * std::log10(peakLevels[slot]));
}

} // namespace sorvane::engine
