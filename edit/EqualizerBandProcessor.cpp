/*
 * Sets up one band for per-sample processing and, when it is dynamic, recomputes its filter as the
 * detector envelope moves. prepareBandProcessor has to run first, since it designs the static
 * cascade and the detector that the rest builds on. followEnvelope then calls redesignDynamicBand
 * whenever countdown is 0, and followLevel adds the resulting increments once per sample, so the
 * filter glides to each new design over one updateInterval.
 */
#include "edit/EqualizerBandProcessor.h"

#include "platform/Rounding.h"

#include <algorithm>
#include <cmath>

namespace sorvane::engine {

namespace {

// Real path (even stages) and imaginary path (odd stages), interleaved.
constexpr std::array<double, 16> lowRateTable{
    0.0514706100272334, 0.18621961043803628, 0.359631088518125,  0.5293672741853255,
    0.6711281953900601, 0.7781815315659862,  0.8539330269042851, 0.9053353975055246,
    0.9392959085143237, 0.9613632094108802,  0.9755669946017442, 0.9846788916698862,
    0.9905505867371956, 0.994405884607232,   0.9970613759296835, 0.9990854866968206};
constexpr std::array<double, 16> midRateTable{
    0.07092186070602681, 0.24735721305924613, 0.45474090754361596, 0.6359208545839767,
    0.7698678184777058,  0.8595147868135816,  0.9160515474961798,  0.9504745408029447,
    0.9710056431724647,  0.9831065139737089,  0.9901930992451569,  0.9943340026812247,
    0.9967613362958051,  0.9982053676061164,  0.9991033263383863,  0.999727795422661};
constexpr std::array<double, 16> highRateTable{
    0.08815780833324827, 0.29780844944860135, 0.5258239419207712, 0.707254696554893,
    0.8290780016229646,  0.9034239630516963,  0.9464368081068215, 0.9705984235006033,
    0.9839532459362191,  0.9912706444813347,  0.9952620691216784, 0.997435956389488,
    0.9986226138587613,  0.9992778818079016,  0.9996542122586599, 0.9998960929803572};

// A boundary belongs to the lower table: 16000 takes the low one, 64000 the middle one.
const std::array<double, 16>* tableForRate(double rate) {
  if (rate <= 16000.0)
    return &lowRateTable;
  if (rate <= 64000.0)
    return &midRateTable;
  return &highRateTable;
}

} // namespace

AnalyticSignalFilter::AnalyticSignalFilter() : table_(&midRateTable) {}

AnalyticSignalFilter::AnalyticSignalFilter(double sampleRate) : table_(tableForRate(sampleRate)) {}

// The coefficient table stays, so the filter keeps the rate it was built for.
void AnalyticSignalFilter::reset() {
  state_ = {};
  previous_ = 0.0;
  parity_ = 0;
}

// The band is kept by pointer and read again at each redesign, so it must outlive the processor
// and stay in place. The filter and detector states are not cleared here.
void prepareBandProcessor(EqualizerBandProcessor& processor, const domain::SampleEqualizerBand& band,
                          double sampleRate) {
  processor.band = &band;
  processor.cascade = designBandCascade(band, sampleRate, 0.0);
  processor.dynamic = band.enabled && !band.bypass && band.isDynamicCapable();
  if (!processor.dynamic)
    return;

  processor.angle = bandAngle(band, sampleRate);
  const double frequency = std::clamp(static_cast<double>(band.frequency), 1.0, 0.495 * sampleRate);
  // The detector listens where the band acts: below the corner for a low shelf, above it for a
  // high shelf, otherwise around the centre.
  switch (band.shape) {
  case 1:
    processor.detectorFilter = designBiquad(biquadLowPass, frequency, 0.0, std::sqrt(0.5), sampleRate);
    break;
  case 2:
    processor.detectorFilter = designBiquad(biquadHighPass, frequency, 0.0, std::sqrt(0.5), sampleRate);
    break;
  default:
    processor.detectorFilter = designBiquad(biquadBandPass, frequency, 0.0,
                                            std::clamp(static_cast<double>(band.q) / 1000.0, 0.25, 12.0), sampleRate);
    break;
  }
  // Times are in milliseconds: an attack of 10 at 48000 Hz covers about 63% of a step in 480
  // samples. A time of 0 gives a coefficient of 0, so the envelope jumps straight to the power.
  processor.attackCoefficient = std::exp(-1000.0 / (static_cast<double>(band.attack) * sampleRate));
  processor.releaseCoefficient = std::exp(-1000.0 / (static_cast<double>(band.release) * sampleRate));
  const double perRedesign = std::clamp(sampleRate / 3000.0, 1.0, 64.0); // NaN stays NaN
  // Redesigns come about 3000 times a second: every 16 samples at 48000 Hz, every 15 at 44100. The
  // result is at least 1 because setIncrements divides by it.
  processor.updateInterval =
      std::isfinite(perRedesign) ? static_cast<std::uint32_t>(platform::roundHalfAwayFromZero(perRedesign)) : 1;
  for (BiquadCoefficients& increment : processor.increments)
    increment = {0.0, 0.0, 0.0, 0.0, 0.0};
  processor.envelope = 0.0;
  processor.amount = 0.0;
  // Zero makes the first followEnvelope call redesign at once.
  processor.countdown = 0;
  processor.designValid = false;

  // Levels where the amount is certain without the logarithm: 0 well below
  // the knee, 1 well past the level whose reduction equals the range. The
  // margins are far wider than the rounding of the logarithm.
  const double thresholdDb = static_cast<double>(band.threshold) / 1000.0;
  const double rangeDb = std::fabs(static_cast<double>(band.range) / 1000.0);
  // Inverts dynamicReductionDb. The knee ends at a reduction of 2.25 dB, so a range of 1 dB is
  // reached 1 dB over the threshold, and a range of 6 dB at 8 dB over.
  const double fullOverDb = rangeDb <= 2.25 ? 4.0 * std::sqrt(rangeDb) - 3.0 : rangeDb / 0.75;
  processor.quietBelow = std::pow(10.0, (thresholdDb - 3.0) / 10.0) * (1.0 - 1e-9);
  processor.fullAbove = std::pow(10.0, (thresholdDb + fullOverDb) / 10.0) * (1.0 + 1e-9);
}

namespace {

// Increments that glide the in-force sections onto the target in one interval.
void setIncrements(EqualizerBandProcessor& p, const BiquadCoefficients* target, std::size_t n) {
  const double steps = static_cast<double>(p.updateInterval);
  for (std::size_t k = 0; k < n; ++k) {
    const BiquadCoefficients& t = target[k];
    const BiquadCoefficients& c = p.cascade.sections[k];
    p.increments[k] = {(t.b0 - c.b0) / steps, (t.b1 - c.b1) / steps, (t.b2 - c.b2) / steps, (t.a1 - c.a1) / steps,
                       (t.a2 - c.a2) / steps};
  }
}

} // namespace

namespace equalizer_detail {

void redesignDynamicBand(EqualizerBandProcessor& p, double) {
  // The caller decrements this right after the call, so the next redesign comes exactly
  // updateInterval samples later.
  p.countdown = p.updateInterval;
  if (p.activitySink != nullptr)
    *p.activitySink = std::max(*p.activitySink, p.envelope);
  const double level = std::max(p.envelope, 1e-30);
  if (level < p.quietBelow) {
    p.amount = 0.0; // what the knee gives 3 dB or more below the threshold
  } else if (level > p.fullAbove) {
    p.amount = 1.0; // the reduction reaches the range
  } else {
    // The envelope is a power, hence 10 rather than 20. With a threshold of -20 dB, a range of -6
    // dB and a level of -14 dB, over is 6, the reduction 4.5 and the amount 0.75.
    const double over = 10.0 * std::log10(level) - static_cast<double>(p.band->threshold) / 1000.0;
    const double reduction = dynamicReductionDb(over);
    p.amount = std::min(reduction / std::fabs(static_cast<double>(p.band->range) / 1000.0), 1.0);
  }
  // The amount often repeats (silence, or a level far past the knee), and
  // then so does the design: its power and divisions are skipped.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(p.cascade.count, maxBandSections));
  if (!(p.designValid && p.designedAmount == p.amount) || n > p.designed.size()) {
    BandCascade target;
    designGainCascade(target, *p.band, p.angle, p.amount);
    std::copy_n(target.sections.begin(), p.designed.size(), p.designed.begin());
    p.designedAmount = p.amount;
    p.designValid = n <= p.designed.size();
    // A design too large for the cache is used straight from target and made anew next time.
    if (!p.designValid) {
      setIncrements(p, target.sections.data(), n);
      return;
    }
  }
  // Needed even when the design is reused: the live coefficients have moved since, and old
  // increments would carry them past the target.
  setIncrements(p, p.designed.data(), n);
}

} // namespace equalizer_detail

} // namespace sorvane::engine
