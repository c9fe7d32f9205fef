/*
 * Solves one absolute gain per pad in two passes. The first walks the inputs in order, refuses
 * repeated pads or layers, fixes the region to measure and charges its estimated cost to one
 * shared budget, so an oversized request fails before measuring starts. The second calls
 * solvePadGain by index, either on the calling thread or on two threads that draw indexes from one
 * counter, and stores each result in its own slot. An empty slot means cancellation and voids the
 * whole plan.
 */
#include "analysis/KitLoudnessMatch.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "engine/OfflineSoundRender.h"
#include "platform/Cancellation.h"

#include <array>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <thread>

namespace sorvane::engine {
namespace {

constexpr std::size_t maximumPads = 128;
constexpr std::uint64_t parallelWork = 1000000;

// At most one plan at a time may use a second thread.
std::atomic<std::int32_t> parallelLoudnessInUse{0};

// Tests before subtracting, so the unsigned remainder cannot wrap. A cost equal to the remainder
// is accepted and leaves 0.
void charge(std::uint64_t& remaining, std::uint64_t visits, const char* message) {
  if (visits > remaining)
    throw std::length_error(message);
  remaining -= visits;
}

// Saturates instead of wrapping. A wrapped product could look cheap, while the largest value
// exceeds any valid budget and makes charge throw.
std::uint64_t times(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > ~std::uint64_t{0} / a)
    return ~std::uint64_t{0};
  return a * b;
}

std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
  return b > ~std::uint64_t{0} - a ? ~std::uint64_t{0} : a + b;
}

// Returns float because the peak check multiplies by this same float; -6000 gives about 0.501.
float linearGain(std::int32_t milliDb) {
  return static_cast<float>(std::pow(10.0, milliDb / 20000.0));
}

// Clears the process-wide flag on every way out of a two-thread plan.
struct ParallelClaim {
  bool held = false;
  ~ParallelClaim() {
    // Only the plan that won the flag clears it; a plan that found it taken must leave the other's
    // claim standing.
    if (held)
      parallelLoudnessInUse.store(0, std::memory_order_release);
  }
};

} // namespace

void LoudnessMatchOptions::validate() const {
  if (!std::isfinite(targetDb) || targetDb < -60.0 || targetDb > 0.0)
    throw std::invalid_argument("Loudness target must be finite and in [-60, 0] dB");
  if (!std::isfinite(samplePeakCeilingDb) || samplePeakCeilingDb < -24.0 || samplePeakCeilingDb > 0.0)
    throw std::invalid_argument("Sample peak ceiling must be finite and in [-24, 0] dB");
  if (channelVisitBudget == 0 || channelVisitBudget > maximumBudget)
    throw std::invalid_argument("Loudness analysis work budget must be within the supported channel-visit budget");
}

namespace loudness_detail {

// Works in milli-dB. For loudness -23.5, target -18, peak 0.5 and a ceiling of -1 dB (0.891),
// required is 5500 and headroom about 5020.6, so the gain is 5020 and ceilingLimited is set. The
// peak must be above zero, which solvePadGain ensures by returning early for silence.
GainChoice chooseGain(double loudness, double peak, double targetDb, double ceiling) {
  const double required = (targetDb - loudness) * 1000.0;
  const double headroom = 20000.0 * std::log10(ceiling / peak);
  GainChoice choice;
  // Both flags compare the unclamped requirement, so both can be set at once.
  choice.ceilingLimited = required > headroom;
  choice.gainLimited = required > 24000.0;
  double g = required;
  if (headroom < g)
    g = headroom;
  if (24000.0 < g)
    g = 24000.0;
  if (g < -96000.0)
    throw std::range_error("Matching this sound would require sample gain below -96 dB");
  // Floor rounds towards the quieter step for negative gains too: -0.5 becomes -1, so rounding
  // never spends more than the headroom.
  choice.gain = static_cast<std::int32_t>(std::floor(g));
  return choice;
}

} // namespace loudness_detail

PadLoudnessSolve solvePadGain(const LoudnessSolveContext& context, std::size_t index) {
  if (platform::isCancelled(context.cancel))
    return {};
  const LoudnessMatchInput& input = context.inputs[index];
  std::optional<DecodedAudio> rendered;
  const domain::SampleEditSettings plain;
  LoudnessRegion renderedRegion;
  if (needsLoudnessRender(input.edit)) {
    rendered = renderForLoudness(*input.source, input.edit, input.rendererVersion, input.effectTempo, context.cancel);
    if (!rendered)
      return {};
    // The region is rebuilt from the frames actually rendered; the one in the context served the
    // planning of the work.
    renderedRegion = renderedLoudnessRegion(*rendered);
  }
  // A rendering already holds the edit, so it is measured without one.
  const DecodedAudio& audio = rendered ? *rendered : *input.source;
  const domain::SampleEditSettings& edit = rendered ? plain : input.edit;
  const LoudnessRegion& region = rendered ? renderedRegion : context.regions[index];

  const auto measurement = measureLoudness(audio, edit, region, context.cancel);
  if (!measurement)
    return {};
  PadLoudnessMatch match{input.pad,    input.layerId, input.edit, input.edit, *measurement,
                         std::nullopt, 0.0,           false,      false};
  // Silence has no gain to solve, so matchedEdit keeps the current edit and matchedLoudness stays
  // empty.
  if (!measurement->loudness)
    return {std::move(match)};

  const double loudness = *measurement->loudness;
  const auto choice =
      loudness_detail::chooseGain(loudness, measurement->samplePeak, context.options.targetDb, context.ceiling);
  std::int32_t gain = choice.gain;
  match.ceilingLimited = choice.ceilingLimited;
  match.gainLimited = choice.gainLimited;

  auto peak = measureMatchedPeak(audio, edit, region, linearGain(gain), context.cancel);
  if (!peak)
    return {};
  // The headroom was computed in double, but this scan rounds to float and can land just above the
  // ceiling. One step of 0.001 dB is taken to absorb that, and a second miss is an error.
  if (*peak > context.ceiling) {
    if (gain == -96000)
      throw std::range_error("The sample peak ceiling requires gain below -96 dB");
    gain -= 1;
    match.ceilingLimited = true;
    peak = measureMatchedPeak(audio, edit, region, linearGain(gain), context.cancel);
    if (!peak)
      return {};
    if (*peak > context.ceiling)
      throw std::range_error("Could not keep matched sample peaks below the chosen ceiling");
  }
  match.matchedEdit.gain = gain;
  match.matchedSamplePeak = *peak;
  // A constant gain shifts loudness by its own dB value, so no second loudness measurement is
  // needed.
  match.matchedLoudness = 20.0 * std::log10(static_cast<double>(linearGain(gain))) + loudness;
  return {std::move(match)};
}

std::optional<KitLoudnessMatchPlan> planKitLoudnessMatch(std::span<const LoudnessMatchInput> inputs,
                                                         const LoudnessMatchOptions& options,
                                                         const std::atomic<bool>* cancel, unsigned workers) {
  options.validate();
  if (workers != 1 && workers != 2)
    throw std::invalid_argument("Loudness matching accepts one or two concurrent workers");
  if (inputs.size() > maximumPads)
    throw std::length_error("Loudness matching accepts at most 128 pad inputs");

  std::array<LoudnessRegion, maximumPads> regions{};
  std::uint64_t remaining = options.channelVisitBudget;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& input = inputs[i];
    for (std::size_t j = 0; j < i; ++j)
      if (inputs[j].pad == input.pad || inputs[j].layerId == input.layerId)
        throw std::invalid_argument("Loudness matching requires unique pad and layer identities");
    regions[i] = loudnessRegion(*input.source, input.edit, input.rendererVersion, input.effectTempo);
    const std::uint64_t channels = renderOutputChannels(*input.source, input.edit, input.effectTempo);
    const auto& region = regions[i];
    // Mirrors solvePadGain: one padded loudness pass plus at most two peak scans. One second of
    // 48000 Hz stereo costs 2 * (48000 + 2 * 48000) = 288000 visits.
    charge(remaining, times(channels, plus(region.paddedFrames, times(2, region.frames))),
           "Loudness analysis exceeds the available channel-visit work budget");
    const std::uint64_t sourceSamples = input.source->samples().size();
    if (needsLoudnessRender(input.edit))
      charge(remaining, plus(sourceSamples, times(12, times(channels, region.frames))),
             "Sample effects exceed the loudness work budget");
    if (input.edit.pitchCents != 0)
      charge(remaining, sourceSamples, "Pitch input exceeds the loudness channel-visit budget");
  }
  if (platform::isCancelled(cancel))
    return std::nullopt;

  LoudnessSolveContext context;
  context.cancel = cancel;
  context.inputs = inputs;
  context.regions = std::span<const LoudnessRegion>(regions.data(), inputs.size());
  context.options = options;
  context.ceiling = std::pow(10.0, options.samplePeakCeilingDb / 20.0);

  std::vector<PadLoudnessSolve> results(inputs.size());
  ParallelClaim claim;
  const std::uint64_t work = options.channelVisitBudget - remaining;
  // The exchange stands last, so the flag is taken only when the other conditions already hold.
  if (workers == 2 && inputs.size() >= 2 && work >= parallelWork &&
      parallelLoudnessInUse.exchange(1, std::memory_order_acquire) == 0)
    claim.held = true;

  if (!claim.held) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      results[i] = solvePadGain(context, i);
      if (!results[i].match)
        break;
    }
  } else {
    // Each slot has one writer; the join orders the writes before the scan.
    std::array<std::exception_ptr, maximumPads> errors{};
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> next{0};
    const auto loop = [&] {
      while (!stop.load(std::memory_order_relaxed) && !platform::isCancelled(cancel)) {
        // Indexes are handed out in ascending order and a started one is finished, so when one
        // fails, the lower ones still complete and record their own errors.
        const std::uint64_t index = next.fetch_add(1);
        if (index >= inputs.size())
          return;
        try {
          results[index] = solvePadGain(context, index);
        } catch (...) {
          // An exception leaving a thread's function would end the process, so it is kept for the
          // calling thread.
          errors[index] = std::current_exception();
          stop.store(true, std::memory_order_relaxed);
        }
      }
    };
    // Read on the calling thread, so the extra thread works under the same limit.
    const std::uint64_t cap = AudioProcessingMemory::threadLimit();
    std::thread extra;
    try {
      extra = std::thread([&] {
        const std::uint64_t previous = AudioProcessingMemory::limitThread(cap);
        loop();
        AudioProcessingMemory::restoreThreadLimit(previous);
      });
    } catch (const std::system_error&) {
      // No second thread: this one does all the work.
    }
    loop();
    // The join must come before the error scan and before the captured locals go out of scope.
    if (extra.joinable())
      extra.join();
    for (std::size_t i = 0; i < inputs.size(); ++i)
      if (errors[i])
        std::rethrow_exception(errors[i]);
  }

  if (platform::isCancelled(cancel))
    return std::nullopt;
  KitLoudnessMatchPlan plan;
  plan.pads.reserve(inputs.size());
  for (auto& result : results) {
    if (!result.match)
      return std::nullopt;
    plan.pads.push_back(std::move(*result.match));
  }
  return plan;
}

} // namespace sorvane::engine
