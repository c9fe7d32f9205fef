/*
 * Checks how a source is validated, analysed into gain, bands, onsets and transients, costed in
 * memory and cancelled part way. Two analyses are set against each other: analyseSourceWhole holds
 * its bands for the full length in one span, while analyseSource keeps spans of frames around the
 * events. digestOf folds a result into one hash for the pinned values, and expectKeptMatchesWhole
 * maps source frames through the spans to compare the bands before it hashes the rest.
 */
#include "engine/orlith/SourceAnalysis.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "tests/engine/orlith/OrlithFixtures.h"
#include "tests/support/FixedMemoryStatus.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace sorvane::orlith {
namespace {

using orlith::test::interleavedView;
using orlith::test::prepare;

// Returns the text of an E thrown by the action, or a marker when nothing is thrown, so one
// comparison covers both outcomes. An exception of another type passes through and fails the test.
template <class E> std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& e) {
    return e.what();
  }
  return "no exception";
}

TEST(OrlithSourceView, ValidationRefusesBadDimensionsAndNullChannels) {
  std::vector<float> samples(100, 0.0f);
  const SourceView good = interleavedView(samples, 1, 48000.0);
  EXPECT_NO_THROW(validateSourceView(good));
  const std::string dimensions = "Invalid Orlith source dimensions or sample rate";
  // Works on a fresh copy of the good view for each case, so a refusal can come from nothing but
  // that case's own change.
  auto bad = [&](auto change) {
    SourceView v = good;
    change(v);
    return messageOf<std::invalid_argument>([&] { validateSourceView(v); });
  };
  EXPECT_EQ(bad([](SourceView& v) { v.channelCount = 0; }), dimensions);
  EXPECT_EQ(bad([](SourceView& v) { v.channelCount = 9; }), dimensions);
  EXPECT_EQ(bad([](SourceView& v) { v.stride = 0; }), dimensions);
  EXPECT_EQ(bad([](SourceView& v) { v.sampleRate = 7999.0; }), dimensions);
  EXPECT_EQ(bad([](SourceView& v) { v.sampleRate = 192001.0; }), dimensions);
  // NaN compares false with both limits, so a check of the form "below the minimum or above the
  // maximum" would let it through.
  EXPECT_EQ(bad([](SourceView& v) { v.sampleRate = std::nan(""); }), dimensions);
  EXPECT_EQ(bad([](SourceView& v) {
              // 2^62 frames at stride 2 span 2^63 floats, or 2^65 bytes, which does not fit in 64
              // bits. The other fields stay valid, so the size itself has to be refused.
              v.stride = 2;
              v.frameCount = (std::uint64_t{1} << 62);
            }),
            dimensions);
  EXPECT_EQ(bad([](SourceView& v) { v.channels[0] = nullptr; }), "Orlith source channel is null");
  EXPECT_EQ(bad([](SourceView& v) {
              v.channels[0] = nullptr;
              // A null channel is accepted when there are no frames to read from it.
              v.frameCount = 0;
            }),
            "no exception");
  SourceView defaults;
  EXPECT_EQ(defaults.stride, 1u);
  EXPECT_EQ(defaults.sampleRate, 48000.0);
}

TEST(OrlithSourceView, WindowLengthFollowsTheRate) {
  // The lengths are powers of two that last between 64 and 93 ms: 512 / 8000 is 64 ms, 4096 /
  // 48000 is 85.3 ms and 4096 / 44100 is 92.9 ms.
  const std::pair<double, std::uint64_t> cases[] = {{8000, 512},   {22050, 2048}, {44100, 4096},   {48000, 4096},
                                                    {88200, 8192}, {96000, 8192}, {176400, 16384}, {192000, 16384}};
  for (auto [rate, n] : cases)
    EXPECT_EQ(windowLength(rate), n) << rate;
}

TEST(OrlithSourceAnalysis, SilenceKeepsOnlyWindowsAndWeights) {
  auto p = prepare(std::vector<float>(2 * 10000, 0.0f), 2, 48000.0);
  const PreparedSource& s = *p->source;
  EXPECT_EQ(s.gain, 1.0);
  EXPECT_EQ(s.window.size(), 4096u);
  // One weight for each bin from zero to half the sample rate: 4096 / 2 + 1 = 2049.
  EXPECT_EQ(s.highWeights.size(), 2049u);
  EXPECT_EQ(s.midWeights.size(), 2049u);
  EXPECT_TRUE(s.highPart.empty());
  EXPECT_TRUE(s.midBand.empty());
  for (const auto& a : s.analyses) {
    EXPECT_TRUE(a.onsets.empty());
    EXPECT_TRUE(a.transients.empty());
  }
  // A fixed 320 bytes plus 8 for each double held: 320 + 8 * 8194 = 65872. The exact match also
  // shows that silence leaves no band, onset or transient storage behind.
  EXPECT_EQ(s.memoryBytes(), 320u + 8u * (4096 + 2049 + 2049));
  // Weights: the high band passes highs, and the mid band sits between.
  EXPECT_NEAR(s.highWeights[0], 0.0, 1e-15);
  EXPECT_NEAR(s.highWeights[2048], 1.0, 1e-12);
  EXPECT_NEAR(s.midWeights[2048], 0.0, 1e-12);
  EXPECT_GT(s.midWeights[200], 0.9); // about 2.3 kHz
  EXPECT_EQ(s.window[0], 0.0);
  // The value is exactly one at N / 2, so the window is of the periodic kind; a symmetric one of
  // even length would have its centre between two samples.
  EXPECT_EQ(s.window[2048], 1.0);
}

TEST(OrlithSourceAnalysis, ASteadyToneWithoutEventsReleasesItsBands) {
  auto tone = sorvane::test::sine(48000, 48000.0, 1000.0, 0.5f);
  // Fades 4800 frames (0.1 s) in and out from both ends in one loop, so that the start and the
  // stop of the tone do not count as onsets themselves.
  for (std::size_t i = 0; i < 4800; ++i) {
    tone[i] *= static_cast<float>(i) / 4800.0f;
    tone[tone.size() - 1 - i] *= static_cast<float>(i) / 4800.0f;
  }
  auto p = prepare(tone, 1, 48000.0);
  EXPECT_TRUE(p->source->analyses[0].onsets.empty());
  EXPECT_TRUE(p->source->highPart.empty());
}

TEST(OrlithSourceAnalysis, HugeSourcesAreNormalisedAboveTenToTheTwenty) {
  auto hits = orlith::test::drumHits(24000, 48000.0, {6000});
  float peak = 0;
  for (float v : hits)
    peak = std::max(peak, std::fabs(v));
  // The largest float not above 1e20 stays; 1e25 is normalised.
  const double limit = std::nextafter(static_cast<float>(1e20), 0.0f);
  // As a float 1e20 rounds up to about 1.00000002e20, already above the threshold, so the limit
  // has to be one float lower to stay unnormalised.
  for (auto [target, normalised] : {std::pair{limit, false}, std::pair{1e25, true}}) {
    std::vector<float> scaled(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i)
      scaled[i] = static_cast<float>(hits[i] / peak * target);
    // Scaling rounds each sample to float, so the peak is measured again; the gain is expected to
    // equal this value exactly, not the target.
    float actual = 0;
    for (float v : scaled)
      actual = std::max(actual, std::fabs(v));
    auto p = prepare(scaled, 1, 48000.0);
    const PreparedSource& s = *p->source;
    if (normalised)
      EXPECT_EQ(s.gain, static_cast<double>(actual));
    else
      EXPECT_EQ(s.gain, 1.0);
    // Stops the test here if the band is empty, because the next step indexes into it.
    ASSERT_FALSE(s.highPart.empty());
    // The high band read back at the source's own scale.
    const double high = static_cast<double>(s.highPart[0][6010]) * s.gain;
    // The unscaled hits serve as the reference. Both sides read the same stored index, and
    // dividing by the old peak and multiplying by the new one brings the reference to the scaled
    // level, where the ratio must be one to within 1e-4.
    auto reference = prepare(hits, 1, 48000.0);
    const double expected = reference->source->highPart[0][6010] / peak * actual;
    EXPECT_NEAR(high / expected, 1.0, 1e-4);
    EXPECT_EQ(s.analyses[0].onsets.size(), reference->source->analyses[0].onsets.size());
  }
}

TEST(OrlithSourceAnalysis, NonFiniteSamplesAreRefusedAnywhere) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    std::vector<float> samples(2 * 5000, 0.1f);
    // The bad value is the right channel of frame 4999, the very last sample, so a check that
    // stops early or looks at the first channel alone would miss it.
    samples.back() = bad;
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { analyseSource(interleavedView(samples, 2, 48000.0), {}); }),
              "Orlith requires finite PCM");
  }
}

TEST(OrlithSourceAnalysis, AMidBandIsMadeOnlyForLowOnsetsWithoutTransient) {
  auto hits = prepare(orlith::test::drumHits(48000, 48000.0, {12000}), 1, 48000.0);
  // The mid band is needed as soon as one onset, in either entry of analyses, is low-dominated and
  // has a lowRise of zero. The test works this out from the onsets found and then requires the
  // band to be present or absent to match, so it holds whichever way the detection goes.
  bool needed = false;
  for (const auto& a : hits->source->analyses)
    for (const auto& o : a.onsets)
      needed = needed || (o.lowRise == 0.0 && o.lowDominated);
  EXPECT_EQ(hits->source->midBand.empty(), !needed);
  if (!hits->source->midBand.empty()) {
    EXPECT_EQ(hits->source->midBand[0].size(), 48000u);
  }
}

TEST(OrlithSourceAnalysis, MemoryBytesCountsEveryVector) {
  auto p = prepare(orlith::test::drumHits(48000, 48000.0, {6000, 30000}, 2), 2, 48000.0);
  const PreparedSource& s = *p->source;
  // Adds up capacities rather than sizes, since spare capacity is memory held too. The factors are
  // bytes per element: 8 for a double, 4 for a float sample, 24 for a channel's vector object or a
  // BandSpan, 80 for a transient and 32 for an onset.
  std::uint64_t expected = 320 + 8 * (s.window.capacity() + s.highWeights.capacity() + s.midWeights.capacity());
  expected += 24 * (s.highPart.capacity() + s.midBand.capacity());
  for (const auto& c : s.highPart)
    expected += 4 * c.capacity();
  for (const auto& c : s.midBand)
    expected += 4 * c.capacity();
  expected += 24 * s.bandSpans.capacity();
  for (const auto& a : s.analyses) {
    expected += 80 * a.transients.capacity() + 32 * a.onsets.capacity();
    for (const auto& t : a.transients)
      expected += 8 * (t.resetStrength.capacity() + t.peakFrequency.capacity());
  }
  EXPECT_EQ(s.memoryBytes(), expected);
  // The estimate is what a caller reserves before the analysis runs, so the finished result must
  // fit inside it.
  EXPECT_LE(s.memoryBytes(), retainedAnalysisBytes(s.view));
}

TEST(OrlithSourceAnalysis, EstimatesFollowTheFormulaAndRefuseOverflow) {
  std::vector<float> samples(2, 0.0f);
  SourceView v = interleavedView(samples, 2, 48000.0);
  v.frameCount = 480000;
  // K 60, B1 48, B2 96, E ceil(480000 / 240) = 2000, I ceil(480000 / 3024) = 159, W 10000.
  const std::uint64_t h = 480000ull * 2 * 4, p = 32 * 2000 + 16 * 2159 * 65, o = 16 * (4096 + 256);
  // With these numbers h is 3,840,000, p is 64,000 + 2,245,360 = 2,309,360 and o is 69,632, which
  // makes the retained bytes 12,368,352.
  const AnalysisEstimate e = estimateAnalysis(v);
  EXPECT_EQ(e.retainedBytes, 2 * h + 2 * p + o);
  const std::uint64_t first = 3 * h + p + o + 48 * 10000 + 48 * 2000 + 48 * 2159 + 24 * 159 + (1 << 20);
  const std::uint64_t second = e.retainedBytes + h + 32 * 2000 + 32 * 2159 + (1 << 20);
  const std::uint64_t third = e.retainedBytes + h + 8 * 480000 + (1 << 20);
  // The working figure is the largest of three stages: 15,631,016, 17,390,016 and 21,096,928
  // bytes. The third decides here; the others are kept in the maximum because another rate or
  // length could change the order.
  EXPECT_EQ(e.workingBytes, std::max({first, second, third}));
  EXPECT_GE(e.workingBytes, e.retainedBytes + h + (1 << 20));
  EXPECT_EQ(retainedAnalysisBytes(v), e.retainedBytes);
  EXPECT_EQ(workingAnalysisBytes(v), e.workingBytes);

  // 2^61 frames of eight float channels come to 2^66 bytes, which would wrap to zero in 64 bits
  // and look like a tiny source.
  v.frameCount = std::uint64_t{1} << 61;
  v.stride = 1;
  v.channelCount = 8;
  // All eight pointers share a buffer of two floats, so the estimate must work from the dimensions
  // and not read samples.
  for (auto& c : v.channels)
    c = samples.data();
  EXPECT_EQ(messageOf<std::length_error>([&] { estimateAnalysis(v); }), "Orlith source analysis is too large");
}

TEST(OrlithSourceAnalysis, CancellationBeforeTheStartAllocatesNothing) {
  std::vector<float> samples(48000, 0.2f);
  int polls = 0;
  EXPECT_THROW(analyseSource(interleavedView(samples, 1, 48000.0), [&] { return ++polls > 0; }), Cancelled);
  // The callback says yes at its first call. A count of one shows that the analysis asks before
  // going on and does not ask again once it has been told to stop.
  EXPECT_EQ(polls, 1);
  // Cancelled is not a runtime_error, so failure handlers do not swallow it.
  try {
    // The runtime_error handler stands first on purpose: if Cancelled derived from it, that
    // handler would catch it and fail the test.
    analyseSource(interleavedView(samples, 1, 48000.0), [] { return true; });
  } catch (const std::runtime_error&) {
    FAIL() << "a cancellation is not a failure";
  } catch (const Cancelled& c) {
    EXPECT_STREQ(c.what(), "Orlith render cancelled");
  }
}

TEST(OrlithSourceAnalysis, CancellationReleasesEveryReservation) {
  sorvane::test::FixedMemoryStatus machine(16 * sorvane::test::GiB, 10 * sorvane::test::GiB);
  // The counters belong to the process and may already be above zero, so the checks compare with
  // these starting values.
  const auto processingBefore = engine::AudioProcessingMemory::reservedBytes();
  const auto pitchBefore = engine::PitchPlaybackMemory::reservedBytes();
  auto hits = orlith::test::drumHits(96000, 48000.0, {10000, 40000, 70000}, 2);
  const SourceView view = interleavedView(hits, 2, 48000.0);
  const AnalysisEstimate estimate = estimateAnalysis(view);
  // Cancel at every poll in turn, from the first to well inside detection.
  for (int stopAt : {1, 2, 10, 60, 200, 400}) {
    int polls = 0;
    bool cancelled = false;
    try {
      // Both reservations live inside the try block, so unwinding gives them back before the
      // handler and the checks after it run.
      engine::AudioProcessingMemory::Scoped working(estimate.workingBytes, "Preparing Orlith source");
      engine::PitchPlaybackMemory retained;
      retained.reserve(estimate.retainedBytes, "Preparing Orlith source");
      EXPECT_GE(engine::AudioProcessingMemory::reservedBytes(), processingBefore + estimate.workingBytes);
      // Counts the polls and answers yes from number stopAt on. With stopAt 10, nine polls answer
      // no and the tenth yes, and the count must still be 10 afterwards.
      auto prepared = analyseSource(view, [&] { return ++polls >= stopAt; });
      // Reached only when the analysis finishes without being cancelled, and then the check on
      // cancelled fails. It shows the normal sequence: reserve the estimate, analyse, then shrink
      // to the real size.
      retained.shrink(prepared->memoryBytes());
    } catch (const Cancelled&) {
      cancelled = true;
    }
    EXPECT_TRUE(cancelled) << stopAt;
    EXPECT_EQ(polls, stopAt);
    EXPECT_EQ(engine::AudioProcessingMemory::reservedBytes(), processingBefore);
    EXPECT_EQ(engine::PitchPlaybackMemory::reservedBytes(), pitchBefore);
  }
}

// The bits of everything a preparation keeps.
std::uint64_t digestOf(const PreparedSource& s) {
  // The hash depends on the order of the calls below, so moving, adding or dropping a field
  // changes every pinned digest. The view and bandSpans are not hashed.
  orlith::test::Digest d;
  d.value(s.gain);
  for (const Channels* band : {&s.highPart, &s.midBand}) {
    d.value(band->size());
    for (const auto& channel : *band)
      d.values(channel);
  }
  d.values(s.window);
  d.values(s.highWeights);
  d.values(s.midWeights);
  for (const auto& a : s.analyses) {
    d.value(a.onsets.size());
    for (const auto& o : a.onsets) {
      d.value(o.position);
      d.value(o.strength);
      d.value(o.lowRise);
      d.value(o.lowDominated);
    }
    d.value(a.transients.size());
    for (const auto& t : a.transients) {
      d.value(t.position);
      d.value(t.strength);
      d.value(t.periodicity);
      d.value(t.detected);
      d.values(t.resetStrength);
      d.values(t.peakFrequency);
    }
  }
  return d.hash();
}

// Brings the largest magnitude to target: with a peak of 0.8 and a target of 1e25, a sample of
// -0.4 becomes -5e24. The samples must not be all zero, since they are divided by the peak.
std::vector<float> scaledTo(std::vector<float> samples, double target) {
  float peak = 0;
  for (float v : samples)
    peak = std::max(peak, std::fabs(v));
  for (float& v : samples)
    v = static_cast<float>(v / peak * target);
  return samples;
}

// A loud steady low tone with a short click on top: a low-dominated onset
// whose low band does not rise, which needs the mid band.
std::vector<float> clickOnALowTone(std::size_t frames, double rate) {
  auto samples = sorvane::test::sine(frames, rate, 90.0, 0.6f);
  // Eight samples of alternating sign sum to zero, so the click adds energy at the top of the
  // spectrum and next to none in the low band. It starts at the middle frame and needs at least 15
  // frames to fit.
  for (std::size_t i = 0; i < 8; ++i)
    samples[frames / 2 + i] += (i % 2 == 0 ? 0.05f : -0.05f);
  return samples;
}

// What a prepared source keeps of its bands is the whole bands' frames
// around its events, and the rest of it is the whole analysis. Returns the
// frames kept.
std::uint64_t expectKeptMatchesWhole(const SourceView& view, const PreparedSource& whole, const char* name) {
  const auto kept = analyseSource(view, {});
  EXPECT_EQ(kept->highPart.empty(), whole.highPart.empty()) << name;
  EXPECT_EQ(kept->midBand.empty(), whole.midBand.empty()) << name;
  // Without bands on both sides there is nothing to compare, and indexing them below would be
  // invalid. The zero returned lets a caller that expects kept frames notice.
  if (kept->highPart.empty() || kept->midBand.empty() != whole.midBand.empty())
    return 0;
  EXPECT_EQ(whole.bandSpans.size(), 1u) << name;
  std::uint64_t held = 0;
  // Spans are packed without gaps, so each offset is the sum of the lengths before it: lengths of
  // 300 and 200 give offsets 0 and 300.
  for (const BandSpan& span : kept->bandSpans) {
    EXPECT_EQ(span.offset, held) << name;
    held += span.length;
  }
  // Differences are counted and checked once, so a broken band gives one failure rather than one
  // for each sample.
  std::size_t differing = 0;
  for (std::uint64_t f = 0; f < view.frameCount; ++f) {
    const BandSpan* span = kept->spanHolding(f);
    if (span == nullptr)
      continue;
    // Turns a source frame into an index in the packed band. With a span that starts at frame 5000
    // and has offset 300, frame 5010 is stored at 310.
    const std::uint64_t at = span->offset + (f - span->first);
    for (unsigned ch = 0; ch < view.channelCount; ++ch) {
      differing += kept->highPart[ch][at] != whole.highPart[ch][f] ? 1 : 0;
      if (!kept->midBand.empty())
        differing += kept->midBand[ch][at] != whole.midBand[ch][f] ? 1 : 0;
    }
  }
  EXPECT_EQ(differing, 0u) << name;
  // The second analysis counts positions from the end of the source, so they are mirrored before
  // the lookup: with 400000 frames, position 100 there is frame 399899.
  for (std::size_t d = 0; d < kept->analyses.size(); ++d)
    for (const auto& o : kept->analyses[d].onsets)
      EXPECT_NE(kept->spanHolding(d == 0 ? o.position : view.frameCount - 1 - o.position), nullptr) << name;
  // Keeping part of the bands may cost more than keeping them whole by no more than the list of
  // spans, at 24 bytes each.
  EXPECT_LE(kept->memoryBytes(), whole.memoryBytes() + 24 * kept->bandSpans.capacity()) << name;
  // The bands have been compared above, so the whole ones are put in place of the kept ones. The
  // two digests can then differ only through the gain, window, weights, onsets or transients.
  kept->highPart = whole.highPart;
  kept->midBand = whole.midBand;
  kept->bandSpans = whole.bandSpans;
  EXPECT_EQ(digestOf(*kept), digestOf(whole)) << name;
  return held;
}

// Pinned from the preparation that copied the whole source and its bands
// into working buffers; the analysis must not change by a bit however it
// walks the source.
TEST(OrlithSourceAnalysis, PreparationsKeepTheirPinnedDigests) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    unsigned channels;
    double rate;
    std::uint64_t offset; // frames of the buffer before the analysed range
    std::uint64_t frames; // analysed frames, 0 for the rest of the buffer
    bool midBand;
    std::uint64_t digest;
  };
  Case cases[] = {
      {"stereo hits", orlith::test::drumHits(100003, 48000.0, {6000, 30000, 61000, 90000}, 2), 2, 48000.0, 0, 0, false,
       0x1125d4865968d07dull},
      {"range of a longer buffer", orlith::test::drumHits(90000, 44100.0, {2000, 20000, 52000, 70000}, 2), 2, 44100.0,
       1500, 70001, false, 0x592394215a224feeull},
      {"low tone with a click", clickOnALowTone(60000, 48000.0), 1, 48000.0, 0, 0, true, 0x7c82bbe54d0f75a3ull},
      {"normalised", scaledTo(orlith::test::drumHits(50000, 44100.0, {4000, 21000}), 1e25), 1, 44100.0, 0, 0, false,
       0x430bb8090da36081ull},
      {"short", orlith::test::drumHits(3000, 96000.0, {500}, 2), 2, 96000.0, 0, 0, false, 0xa48b635c7aeef715ull},
  };
  for (const Case& c : cases) {
    const std::uint64_t total = c.samples.size() / c.channels;
    // In the second case the view starts 1500 frames into the buffer and covers 70001 of its 90000
    // frames, so the hit at 2000 falls on frame 500 of the view. Samples outside the range must
    // not affect the result.
    const std::uint64_t frames = c.frames != 0 ? c.frames : total - c.offset;
    const SourceView view =
        SourceView::interleaved(c.samples.data() + c.offset * c.channels, c.channels, frames, c.rate);
    // The digest is taken from the whole analysis, whose bands do not depend on how many frames
    // around the events are kept.
    const auto prepared = analyseSourceWhole(view, {});
    if (c.midBand) {
      EXPECT_FALSE(prepared->midBand.empty()) << c.name;
    }
    EXPECT_FALSE(prepared->highPart.empty()) << c.name;
    EXPECT_EQ(digestOf(*prepared), c.digest) << c.name << std::hex << " 0x" << digestOf(*prepared);
    expectKeptMatchesWhole(view, *prepared, c.name);
  }
}

TEST(OrlithSourceAnalysis, KeptBandsAreTheWholeBandsAroundTheEvents) {
  const auto hits = orlith::test::drumHits(400000, 48000.0, {20000, 200000}, 2);
  const auto tone = clickOnALowTone(300000, 48000.0);
  struct Case {
    const char* name;
    const std::vector<float>* samples;
    unsigned channels;
  };
  for (const Case& c : {Case{"hits", &hits, 2}, Case{"low tone with a click", &tone, 1}}) {
    const SourceView view = interleavedView(*c.samples, c.channels, 48000.0);
    const auto whole = analyseSourceWhole(view, {});
    const std::uint64_t held = expectKeptMatchesWhole(view, *whole, c.name);
    // A count of zero would mean that the comparison left early or found no spans, and the upper
    // limit below would then pass without showing anything.
    EXPECT_GT(held, 0u) << c.name;
    EXPECT_LT(held, view.frameCount / 2) << c.name << ": most of the source lies far from its events";
  }
}

} // namespace
} // namespace sorvane::orlith
