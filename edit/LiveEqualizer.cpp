#include "edit/LiveEqualizer.h"

#include "edit/EqualizerResponseEvaluation.h"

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

[[noreturn]] void throwCancelled(EqualizerActivity* activity) {
  if (activity != nullptr)
    activity->reset();
  throw std::runtime_error("Sample preparation cancelled.");
}

} // namespace

// Where the loader can pick a clone, the per-frame loop also comes in an AVX
// form: the same double arithmetic in three-operand instructions (no fused
// multiply-add), so its results equal the baseline's bit for bit.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__)
#define SORVANE_EQ_CLONES __attribute__((target_clones("avx", "default")))
#else
#define SORVANE_EQ_CLONES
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
  if (immediate)
    reset();
  return true;
}

SORVANE_EQ_CLONES void LiveEqualizer::process(float& left, float& right) noexcept {
  State& s = *state_;
  double L = finiteOrZero(left);
  double R = finiteOrZero(right);
  const double rate = static_cast<double>(s.sampleRate);

  AnalyticPair leftPair{0.0, 0.0};
  AnalyticPair rightPair{0.0, 0.0};
  if (s.anyDynamic) {
    leftPair = s.leftAnalytic.process(L);
    rightPair = s.stereoOutput ? s.rightAnalytic.process(R) : leftPair;
  }

  // Each processor's coefficient update touches only its own band, so all
  // updates run first and the detectors of different bands overlap; the
  // results equal updating each band right before filtering it.
  const std::size_t count = static_cast<std::size_t>(s.processorCount);
  if (s.rampRemaining != 0) {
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
  for (std::size_t d = 0; d < s.dynamicCount; ++d)
    updateDynamics(s.processors[s.dynamicIndices[d]], leftPair, rightPair, rate);
  for (std::size_t i = 0; i < count; ++i) {
    EqualizerBandProcessor& p = s.processors[i];
    switch (s.routes[i]) {
    case routePair:
      processCascadeStereo(p.cascade, p.state, L, R);
      break;
    case routeLeft:
      L = processCascade(p.cascade, p.state, 0, L);
      break;
    case routeRight:
      R = processCascade(p.cascade, p.state, 0, R);
      break;
    case routeMid: {
      const double m = (L + R) / 2.0;
      const double delta = processCascade(p.cascade, p.state, 0, m) - m;
      L += delta;
      R += delta;
      break;
    }
    case routeSide: {
      const double side = (L - R) / 2.0;
      const double delta = processCascade(p.cascade, p.state, 0, side) - side;
      L += delta;
      R -= delta;
      break;
    }
    default:
      break;
    }
  }

  if (s.rampRemaining != 0) {
    s.currentGain += s.gainStep;
    if (--s.rampRemaining == 0)
      s.currentGain = s.targetGain;
  }

  left = toFloat(L * s.currentGain);
  right = s.stereoOutput ? toFloat(R * s.currentGain) : left;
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

void applySampleEqualizer(float* samples, std::size_t sampleCount, std::uint16_t channels, std::uint32_t sampleRate,
                          const domain::SampleEqualizerSettings& settings, const std::atomic<bool>* cancel,
                          std::uint16_t autoGainChannels, EqualizerActivity* activity) {
  if (activity != nullptr)
    activity->reset();
  if (cancel != nullptr && cancel->load())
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
    if (f % cancelCheckFrames == 0 && cancel != nullptr && cancel->load())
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
  if (cancel != nullptr && cancel->load())
    throwCancelled(activity);

  if (activity != nullptr)
    for (std::size_t slot = 0; slot < peakLevels.size(); ++slot)
      if (std::isfinite(peakLevels[slot]) && peakLevels[slot] > 1e-30)
        activity->levelDb[slot] = static_cast<float>(10.0 * std::log10(peakLevels[slot]));
}

} // namespace sorvane::engine
