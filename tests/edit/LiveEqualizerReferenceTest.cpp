// The live equalizer against a plain frame-by-frame rendering of the same
// settings, written with scalar sections and full redesigns, so that any
// restructuring of the fast path must keep every output bit.

#include "edit/EqualizerResponseEvaluation.h"
#include "edit/LiveEqualizer.h"
#include "platform/Rounding.h"
#include "tests/edit/EqualizerTestBands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace sorvane::engine {
namespace {

// One effective band with its coefficients and filter memories. The coefficients in use move by a
// fixed increment per frame, either through a static band's glide or between the redesigns of a
// dynamic band.
struct ReferenceBand {
  // Points into the owning equalizer's settings copy, so it must not be used once that copy has
  // been overwritten.
  const domain::SampleEqualizerBand* band = nullptr;
  std::size_t slot = 0;
  bool ramping = false;
  // Where a static band's glide ends; dynamic bands do not use it.
  std::array<BiquadCoefficients, maxBandSections> glideTarget{};
  BandCascade cascade;
  CascadeState state;
  bool dynamic = false;
  BiquadCoefficients detector;
  std::array<double, 4> s1{}, s2{}; // left re, left im, right re, right im
  std::array<BiquadCoefficients, maxBandSections> increments{};
  // Attack and release are smoothing factors per frame, not times. The envelope is a power, and
  // the amount is the share of the range in use, at most 1.
  double attack = 0.0, release = 0.0, envelope = 0.0, amount = 0.0;
  // Frames between redesigns and frames left until the next. A countdown of 0 means that the next
  // frame redesigns, so a fresh band does so at once.
  std::uint32_t interval = 0, countdown = 0;
};

// Sets tiny values to zero, so that a decaying filter memory does not linger in subnormal numbers.
// The cut-off affects output bits, so it belongs to the comparison.
double flush(double v) {
  return std::fabs(v) < 1e-100 ? 0.0 : v;
}

// Transposed direct form II. The output uses the old s1, and the new s1 uses the old s2, so the
// order of these lines matters.
double section(const BiquadCoefficients& c, double& s1, double& s2, double x) {
  const double y = c.b0 * x + s1;
  s1 = flush(c.b1 * x - c.a1 * y + s2);
  s2 = flush(c.b2 * x - c.a2 * y);
  return y;
}

// Runs the sections in series. Here the slot picks the set of filter memories, 0 or 1, and is not
// the band's position in the settings.
double cascade(ReferenceBand& b, std::size_t slot, double x) {
  for (std::size_t k = 0; k < b.cascade.count; ++k)
    x = section(b.cascade.sections[k], b.state.s1(k, slot), b.state.s2(k, slot), x);
  return x;
}

void addIncrements(ReferenceBand& b) {
  for (std::size_t k = 0; k < b.cascade.count; ++k) {
    BiquadCoefficients& c = b.cascade.sections[k];
    const BiquadCoefficients& d = b.increments[k];
    c.b0 += d.b0;
    c.b1 += d.b1;
    c.b2 += d.b2;
    c.a1 += d.a1;
    c.a2 += d.a2;
  }
}

// Advances a dynamic band by one frame: route the detector's input, filter it, follow its power,
// redesign when the countdown has run out, then move the coefficients. The move comes last so that
// a redesign takes effect in its own frame.
void updateDynamics(ReferenceBand& b, AnalyticPair left, AnalyticPair right, double rate) {
  if (b.band->channel == 1)
    right = left;
  else if (b.band->channel == 2)
    left = right;
  else if (b.band->channel == 3)
    left = right = {(left.first + right.first) / 2.0, (left.second + right.second) / 2.0};
  else if (b.band->channel == 4)
    left = right = {(left.first - right.first) / 2.0, (left.second - right.second) / 2.0};
  const double lr = section(b.detector, b.s1[0], b.s2[0], left.first);
  const double li = section(b.detector, b.s1[1], b.s2[1], left.second);
  const double rr = section(b.detector, b.s1[2], b.s2[2], right.first);
  const double ri = section(b.detector, b.s1[3], b.s2[3], right.second);
  // The louder channel drives both. Squaring the real and imaginary parts gives a steady value: a
  // sine of amplitude 1 reads 0.5, about -3 dB, without ripple.
  const double power = 0.5 * std::max(lr * lr + li * li, rr * rr + ri * ri);
  const double c = power > b.envelope ? b.attack : b.release;
  b.envelope = flush((1.0 - c) * power + c * b.envelope);
  if (b.countdown == 0) {
    b.countdown = b.interval;
    // The floor of 1e-30 keeps the logarithm finite in silence. An envelope of 0.001 is -30 dB,
    // which is 10 dB below a threshold of -20000.
    const double over =
        10.0 * std::log10(std::max(b.envelope, 1e-30)) - static_cast<double>(b.band->threshold) / 1000.0;
    // The reduction becomes a share of the range: 3 dB with a range of -6000 gives 0.5. The
    // range's sign is left to the design, which moves the band up or down.
    b.amount = std::min(dynamicReductionDb(over) / std::fabs(static_cast<double>(b.band->range) / 1000.0), 1.0);
    const BandCascade target = designBandCascade(*b.band, rate, b.amount);
    const double steps = static_cast<double>(b.interval);
    for (std::size_t k = 0; k < b.cascade.count; ++k) {
      const BiquadCoefficients& t = target.sections[k];
      const BiquadCoefficients& n = b.cascade.sections[k];
      // Spreads the way to the new design evenly over the interval. It starts from the
      // coefficients in use, so rounding left over from the previous interval is absorbed here.
      b.increments[k] = {(t.b0 - n.b0) / steps, (t.b1 - n.b1) / steps, (t.b2 - n.b2) / steps, (t.a1 - n.a1) / steps,
                         (t.a2 - n.a2) / steps};
    }
  }
  --b.countdown;
  addIncrements(b);
}

// A plain equalizer with the live one's parameter changes: compatible
// static bands glide over 3 ms and land on the new design, compatible
// dynamic bands keep their follower, other bands start afresh.
class ReferenceEqualizer {
public:
  // The filters take rate_, which is declared before them and so is initialised first. The gain
  // starts at its target, without a ramp.
  ReferenceEqualizer(const domain::SampleEqualizerSettings& settings, std::uint32_t sampleRate, std::uint16_t channels)
      : rate_(static_cast<double>(sampleRate)), channels_(channels), leftAnalytic_(rate_), rightAnalytic_(rate_) {
    install(settings);
    gain_ = target_;
  }

  void change(const domain::SampleEqualizerSettings& next, bool immediate) {
    // The copy must come before install, which clears the bands. Its band pointers now lead to the
    // new settings, so only the copied values are used below.
    const std::vector<ReferenceBand> old = bands_;
    install(next);
    // Three milliseconds: 144 frames at 48000 Hz and 132 at 44100. The minimum of 1 keeps the
    // divisions below valid.
    const std::uint32_t ramp = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(3 * rate_ / 1000));
    // Bands are paired by position in the list of effective bands. If slot 5 drops out, the later
    // bands move up, their slots no longer match, and they start afresh.
    for (std::size_t i = 0; i < bands_.size() && i < old.size() && !immediate; ++i) {
      ReferenceBand& b = bands_[i];
      const ReferenceBand& o = old[i];
      if (o.slot != b.slot || o.cascade.channel != b.cascade.channel || o.cascade.count != b.cascade.count ||
          o.dynamic != b.dynamic)
        continue;
      b.state = o.state;
      b.s1 = o.s1;
      b.s2 = o.s2;
      b.envelope = o.envelope;
      if (b.dynamic) {
        // A dynamic band keeps its old coefficients and countdown. The new gain, range and
        // threshold come in at its next redesign, so no separate glide is needed.
        b.cascade.sections = o.cascade.sections;
        b.amount = o.amount;
        b.increments = o.increments;
        b.countdown = o.countdown;
        continue;
      }
      // The new design must be saved as the target before the old coefficients replace it. A
      // change in the middle of a glide therefore continues from where the coefficients stand.
      b.glideTarget = b.cascade.sections;
      b.cascade.sections = o.cascade.sections;
      b.ramping = true;
      for (std::size_t k = 0; k < b.cascade.count; ++k) {
        const BiquadCoefficients& t = b.glideTarget[k];
        const BiquadCoefficients& f = b.cascade.sections[k];
        b.increments[k] = {(t.b0 - f.b0) / ramp, (t.b1 - f.b1) / ramp, (t.b2 - f.b2) / ramp, (t.a1 - f.a1) / ramp,
                           (t.a2 - f.a2) / ramp};
      }
    }
    // An immediate change keeps no history: the bands are fresh, the gain jumps and the analytic
    // filters are cleared as well.
    if (immediate) {
      gain_ = target_;
      remaining_ = 0;
      leftAnalytic_.reset();
      rightAnalytic_.reset();
    } else {
      gainStep_ = (target_ - gain_) / ramp;
      remaining_ = ramp;
    }
  }

  void process(float& left, float& right) {
    double L = left;
    double R = right;
    AnalyticPair lp{0.0, 0.0};
    AnalyticPair rp{0.0, 0.0};
    // The detectors' input is taken before the first band, so no band's filtering affects another
    // band's dynamics.
    if (anyDynamic_) {
      lp = leftAnalytic_.process(L);
      rp = stereo_ ? rightAnalytic_.process(R) : lp;
    }
    for (ReferenceBand& b : bands_) {
      if (b.dynamic) {
        updateDynamics(b, lp, rp, rate_);
      } else if (remaining_ != 0 && b.ramping) {
        // The last frame copies the target, because summed increments would miss it by rounding. A
        // ramp of 144 frames makes 143 additions and then this copy.
        if (remaining_ == 1) {
          b.cascade.sections = b.glideTarget;
          b.ramping = false;
        } else {
          addIncrements(b);
        }
      }
      const int route = b.cascade.channel;
      if (!stereo_) {
        // A single channel has no right or side signal, so those routes are skipped.
        if (route != 2 && route != 4)
          L = cascade(b, 0, L);
      } else if (route == 0) {
        L = cascade(b, 0, L);
        R = cascade(b, 1, R);
      } else if (route == 1) {
        L = cascade(b, 0, L);
      } else if (route == 2) {
        R = cascade(b, 0, R);
      } else {
        // Adds just the change made to the mid or side signal, which leaves the other one alone.
        // With L = 1, R = 0 and a mid of 0.5 filtered to 1.0, the outputs are 1.5 and 0.5, and the
        // side stays 0.5.
        const double m = route == 3 ? (L + R) / 2.0 : (L - R) / 2.0;
        const double delta = cascade(b, 0, m) - m;
        L += delta;
        R = route == 3 ? R + delta : R - delta;
      }
    }
    // The counter is shared with the gliding bands, so it may drop only after the band loop has
    // tested it. The gain, too, lands on its exact target.
    if (remaining_ != 0) {
      gain_ += gainStep_;
      if (--remaining_ == 0)
        gain_ = target_;
    }
    left = static_cast<float>(L * gain_);
    right = stereo_ ? static_cast<float>(R * gain_) : left;
  }

private:
  // The bands of a fresh equalizer for `settings`, kept in this object's
  // own copy; the gain becomes the ramp's target.
  void install(const domain::SampleEqualizerSettings& settings) {
    // The copy comes first because the band pointers set below lead into it.
    settings_ = settings;
    stereo_ = settings_.outputChannels(channels_) == 2;
    bands_.clear();
    anyDynamic_ = false;
    for (std::size_t slot = 0; slot < settings_.bands.size(); ++slot) {
      const domain::SampleEqualizerBand& band = settings_.bands[slot];
      if (!band.isEffective())
        continue;
      // Growing the list can move its elements, so this reference holds only until the next band
      // is added.
      ReferenceBand& b = bands_.emplace_back();
      b.band = &band;
      b.slot = slot;
      b.cascade = designBandCascade(band, rate_, 0.0);
      b.dynamic = band.enabled && !band.bypass && band.isDynamicCapable();
      anyDynamic_ = anyDynamic_ || b.dynamic;
      if (!b.dynamic)
        continue;
      // The detector listens where the band acts: below the frequency for shape 1, above it for
      // shape 2 and around it for the others. The band-pass Q is held between 0.25 and 12, so a q
      // of 30000 gives 12.
      const double f = std::clamp(static_cast<double>(band.frequency), 1.0, 0.495 * rate_);
      if (band.shape == 1)
        b.detector = designBiquad(biquadLowPass, f, 0.0, std::sqrt(0.5), rate_);
      else if (band.shape == 2)
        b.detector = designBiquad(biquadHighPass, f, 0.0, std::sqrt(0.5), rate_);
      else
        b.detector = designBiquad(biquadBandPass, f, 0.0, std::clamp(band.q / 1000.0, 0.25, 12.0), rate_);
      // Turns milliseconds into a factor per frame: 3 ms at 48000 Hz is exp(-1/144), about 0.9931.
      b.attack = std::exp(-1000.0 / (static_cast<double>(band.attack) * rate_));
      b.release = std::exp(-1000.0 / (static_cast<double>(band.release) * rate_));
      // About 3000 redesigns a second: every 16 frames at 48000 Hz, 15 at 44100 and 3 at 8000. The
      // limit of 64 takes hold above 192 kHz.
      b.interval = static_cast<std::uint32_t>(platform::roundHalfAwayFromZero(std::clamp(rate_ / 3000.0, 1.0, 64.0)));
    }
    // Adds the gains in dB, then converts to an amplitude factor. An output gain of -1500 without
    // automatic gain gives about 0.841.
    target_ = std::pow(10.0, (equalizerAutoGainDb(settings_, rate_, channels_) + settings_.outputGain / 1000.0) / 20.0);
  }

  double rate_;
  std::uint16_t channels_;
  domain::SampleEqualizerSettings settings_;
  std::vector<ReferenceBand> bands_;
  AnalyticSignalFilter leftAnalytic_;
  AnalyticSignalFilter rightAnalytic_;
  bool stereo_ = false;
  bool anyDynamic_ = false;
  double gain_ = 1.0;
  double gainStep_ = 0.0;
  double target_ = 1.0;
  // Frames left in the ramp shared by the gain and the gliding static bands; 0 means that none is
  // running.
  std::uint32_t remaining_ = 0;
};

// Renders the settings frame by frame; both vectors are changed in place.
void renderReference(const domain::SampleEqualizerSettings& settings, std::uint32_t sampleRate, std::uint16_t channels,
                     std::vector<float>& left, std::vector<float>& right) {
  ReferenceEqualizer eq(settings, sampleRate, channels);
  // The length is taken from the left vector, so the right one must be at least as long.
  for (std::size_t f = 0; f < left.size(); ++f)
    eq.process(left[f], right[f]);
}

// Noise whose level alternates every 1500 frames, so that the dynamics open
// and close.
void fillNoise(std::vector<float>& left, std::vector<float>& right, std::uint16_t channels, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  for (std::size_t i = 0; i < left.size(); ++i) {
    // The quiet stretches come first, with a mean power near -44 dB, and the loud ones reach about
    // -10 dB.
    const float level = (i / 1500) % 2 != 0 ? 1.0f : 0.02f;
    left[i] = noise(generator) * level;
    right[i] = channels == 2 ? noise(generator) * level : left[i];
  }
}

TEST(LiveEqualizerReference, EveryOutputBitMatchesAPlainRendering) {
  for (const bool routings : {true, false})
    for (const std::uint32_t rate : {8000u, 44100u, 96000u})
      for (const std::uint16_t channels : {1, 2}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels, routings " << routings);
        domain::SampleEqualizerSettings settings = test::busySettings(routings);
        settings.outputGain = -1500;
        std::vector<float> left(12000), right(12000);
        fillNoise(left, right, channels, rate + channels);
        std::vector<float> expectedLeft = left, expectedRight = right;
        renderReference(settings, rate, channels, expectedLeft, expectedRight);

        LiveEqualizer eq = makeLiveEqualizer(settings, rate, channels, 0.0);
        for (std::size_t i = 0; i < left.size(); ++i)
          eq.process(left[i], right[i]);
        // Comparing bytes is stricter than comparing floats, since it also tells 0.0 from -0.0.
        EXPECT_EQ(0, std::memcmp(left.data(), expectedLeft.data(), left.size() * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(right.data(), expectedRight.data(), right.size() * sizeof(float)));
      }
}

TEST(LiveEqualizerReference, ADynamicBandHeldAtOneAmountPicksUpNewBandValues) {
  // Silence keeps the amount at 0 across the change, so a design kept from
  // before the change must not be reused.
  domain::SampleEqualizerSettings before;
  before.bands[0] = test::dynamicBand(0, 1000, 0, -6000, -30000);
  domain::SampleEqualizerSettings after = before;
  after.bands[0].gain = 6000;
  LiveEqualizer eq = makeLiveEqualizer(before, 48000, 2, 0.0);
  const LiveEqualizer next = makeLiveEqualizer(after, 48000, 2, 0.0);
  float left = 0.0f, right = 0.0f;
  // At 48000 Hz a redesign falls every 16 frames, so these 200 cover several with the amount at 0
  // before the change.
  for (int i = 0; i < 200; ++i)
    eq.process(left, right);
  ASSERT_TRUE(eq.setParameters(next, false));
  // Far longer than the 16-frame interval, so the new design has been reached through increments.
  // Those leave rounding errors, hence the small tolerance below.
  for (int i = 0; i < 2000; ++i)
    eq.process(left, right);
  const BiquadCoefficients expected = designBandCascade(after.bands[0], 48000.0, 0.0).sections[0];
  const BiquadCoefficients& actual = eq.state().processors[0].cascade.sections[0];
  EXPECT_NEAR(expected.b0, actual.b0, 1e-12);
  EXPECT_NEAR(expected.b2, actual.b2, 1e-12);
  EXPECT_NEAR(expected.a2, actual.a2, 1e-12);
}

TEST(LiveEqualizerReference, ParameterChangesBetweenBlocksMatchAPlainRendering) {
  // A host installs new parameters between blocks: gains that glide, a
  // dynamic threshold that moves, a band that is bypassed (the processors
  // after it shift and start afresh) and comes back, a section count that
  // changes, and one change made at once.
  domain::SampleEqualizerSettings first = test::busySettings();
  domain::SampleEqualizerSettings second = first;
  second.bands[2].gain = -4000;
  second.bands[7].gain = 6000;
  second.bands[16].threshold = -20000;
  second.bands[23].gain = 2000;
  second.outputGain = -2500;
  domain::SampleEqualizerSettings third = second;
  third.bands[5].bypass = true;
  third.bands[12].gain = -3000;
  // Starts again from the first record, so the bypass and the gains of the third do not carry
  // over.
  domain::SampleEqualizerSettings fourth = first;
  fourth.bands[1].slope = 48;
  fourth.bands[19].range = 4000;
  // The flag marks an immediate change. The pointers refer to the records above, which outlive the
  // list.
  const std::vector<std::pair<const domain::SampleEqualizerSettings*, bool>> changes = {
      {&second, false}, {&third, false}, {&first, false}, {&fourth, true}, {&second, false}};

  for (const std::uint16_t channels : {1, 2})
    for (const std::uint32_t rate : {44100u, 48000u})
      for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{256}}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels, blocks of " << block);
        std::vector<float> left(9000), right(9000);
        fillNoise(left, right, channels, rate + channels + 7);
        std::vector<float> expectedLeft = left, expectedRight = right;
        ReferenceEqualizer reference(first, rate, channels);
        LiveEqualizer eq = makeLiveEqualizer(first, rate, channels, 0.0);
        std::size_t next = 0;
        // Changes fall due at 1400, 2800 and so on up to 7000. With blocks of 256 the first
        // happens at frame 1536. The ramp of at most 144 frames ends well before the next change.
        for (std::size_t start = 0; start < left.size(); start += block) {
          // A change every 1400 frames, at the first block boundary after it.
          if (next < changes.size() && start >= (next + 1) * 1400) {
            reference.change(*changes[next].first, changes[next].second);
            ASSERT_TRUE(
                eq.setParameters(makeLiveEqualizer(*changes[next].first, rate, channels, 0.0), changes[next].second));
            ++next;
          }
          for (std::size_t i = start; i < std::min(start + block, left.size()); ++i) {
            reference.process(expectedLeft[i], expectedRight[i]);
            eq.process(left[i], right[i]);
          }
        }
        // Guards the test itself: a run that skipped a change could still match bit for bit.
        ASSERT_EQ(next, changes.size());
        EXPECT_EQ(0, std::memcmp(left.data(), expectedLeft.data(), left.size() * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(right.data(), expectedRight.data(), right.size() * sizeof(float)));
      }
}

TEST(LiveEqualizerReference, RedesignsSkipTheLogarithmOnlyWhereTheAmountIsCertain) {
  // Levels on both sides of the knee's start and of full range, as close as
  // doubles get, give the amount of the full formula.
  for (const std::int32_t range : {-6000, -1000, 2250, 12000, -24000, 1})
    for (const std::int32_t threshold : {-30000, -3000, 0, -60000}) {
      const domain::SampleEqualizerBand band = test::dynamicBand(0, 1000, 0, range, threshold);
      EqualizerBandProcessor p;
      prepareBandProcessor(p, band, 48000.0);
      ASSERT_TRUE(p.dynamic);
      const double thresholdDb = threshold / 1000.0;
      const double rangeDb = std::fabs(range / 1000.0);
      // The level over the threshold at which the amount reaches 1. A range of 6 dB needs 8 dB and
      // one of 1 dB needs 1 dB; at 2.25 dB both formulas give 3, so they meet.
      const double fullOver = rangeDb <= 2.25 ? 4.0 * std::sqrt(rangeDb) - 3.0 : rangeDb / 0.75;
      for (const double edge : {thresholdDb - 3.0, thresholdDb + fullOver})
        for (int n = -30; n <= 30; ++n) {
          // Across the shortcut margins (1e-9) and the exact edge.
          const double level = std::pow(10.0, edge / 10.0) * (1.0 + n * 1e-10);
          p.envelope = level;
          // Puts the processor in the state of a due redesign, with the envelope set directly so
          // that no audio is needed.
          p.countdown = 0;
          equalizer_detail::redesignDynamicBand(p, 48000.0);
          const double over = 10.0 * std::log10(std::max(level, 1e-30)) - thresholdDb;
          const double expected = std::min(dynamicReductionDb(over) / rangeDb, 1.0);
          // Exact equality is intended: a shortcut that is off by one rounding step would change
          // output bits.
          ASSERT_EQ(p.amount, expected) << range << " " << threshold << " " << level;
        }
    }
}

} // namespace
} // namespace sorvane::engine
