/*
 * Tests the stream that plays a prepared source at another pitch and duration, from whole renders
 * down to single steps of a vocoder frame. A typical test prepares a source, starts a stream on
 * it, possibly changes pitch and time while it plays, and renders until the stream reports its
 * end. StreamTestAccess lets tests read and set internal state, drive synthesis by hand and choose
 * between the wide and the plain code. Fast reads are checked against plainly written formulas
 * within rounding, while code paths, copies and differently stored bands must agree exactly. The
 * stream is given a bare pointer to the source, so the tests keep the source alive for as long as
 * it plays.
 */
#include "engine/orlith/Stream.h"

#include "engine/orlith/Kernels.h"
#include "engine/orlith/SpliceEnvelope.h"
#include "engine/orlith/StreamBuffers.h"
#include "platform/Simd.h"
#include "tests/engine/orlith/OrlithFixtures.h"
#include "tests/support/RealtimeWatch.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace sorvane::orlith {

// Forwards to the internals of Stream. It stands outside the unnamed namespace below, because a
// class in there would be local to this file and Stream could not name it as a friend.
struct StreamTestAccess {
  using FrameState = Stream::FrameState;
  using RingRead = Stream::RingRead;
  static constexpr unsigned ringFull = Stream::ringFull, ringHigh = Stream::ringHigh, ringMid = Stream::ringMid;
  // Returns a reference, so a test can follow the fields while the stream runs or overwrite them
  // to set up a case.
  static Stream::State& state(Stream& s) { return s.s_; }
  static void beginFrame(Stream& s) { s.beginFrame(); }
  static void advanceFrame(Stream& s, std::uint64_t budget) { s.advanceFrame(budget); }
  static void resetSynthesis(Stream& s, double analysisStart) { s.resetSynthesis(analysisStart); }
  static void synthesizeUntil(Stream& s, double position, double rate) { s.synthesizeUntil(position, rate); }
  static void readRing(const Stream& s, double position, double rate, RingRead& out) {
    s.readRing(position, rate, out);
  }
  static void readRing(const Stream& s, double position, double rate, unsigned components, RingRead& out) {
    s.readRing(position, rate, components, out);
  }
  static void newGeneration(Stream& s) { s.newGeneration(); }
  static Stream::Buffers& buffers(Stream& s) { return *s.b_; }
  static void resetPhase(Stream& s) { s.resetPhase(); }
  // Off also turns the eight-lane code off; on turns it on where the processor has it.
  static void useAvx(Stream& s, bool on) {
    s.avx_ = on;
    s.avx512_ = on && platform::processorHasAvx512();
  }
  // Eight-lane code needs the four-lane code on as well. To get four lanes alone, call useAvx
  // first and this with false afterwards; the other order would turn the eight lanes on again.
  static void useAvx512(Stream& s, bool on) { s.avx512_ = on && s.avx_; }
  static double envelopedRead(const Stream& s, int component, double at, double rate,
                              const stream_detail::SpliceEnvelope& envelope, double* values, double* full) {
    return s.envelopedRead(component, at, rate, envelope, values, full);
  }
  static double componentAt(const Stream& s, int component, std::int64_t q, unsigned c) {
    return s.componentAt(component, q, c);
  }
  // The normalised overlap-add at a ring position (full component).
  static double ringValue(Stream& s, std::int64_t u, unsigned channel, unsigned component = 0) {
    // Ring positions grow without end and the mask folds them into slots, which relies on ringSize
    // being a power of two.
    const auto slot = static_cast<std::uint64_t>(u) & (Stream::ringSize - 1);
    const auto& b = *s.b_;
    // A slot belongs to the current synthesis only if its tag equals the generation. NaN for any
    // other slot makes a later closeness check fail instead of comparing stale data.
    if (b.ringTags[slot] != s.s_.generation)
      return std::nan("");
    // Each channel has three planes in a row, so channel 1 with component 1 is plane 4. Dividing
    // by the summed window weights undoes the overlap of the frames.
    return b.ringPlane(channel * 3 + component)[slot] / b.ringWeights[slot];
  }
};

namespace {

using orlith::test::prepare;
using Access = StreamTestAccess;

std::vector<float> renderAll(Stream& stream, std::size_t limit = 10'000'000) {
  std::vector<float> out;
  const unsigned channels = stream.channelCount();
  // Room for eight channels, the largest capacity the tests build; channelCount() values of each
  // frame are kept. The limit counts frames and stops a stream that would not end.
  float frame[8];
  while (out.size() / channels < limit && stream.renderFrame(frame, 8))
    out.insert(out.end(), frame, frame + channels);
  return out;
}

// Frequency from the positive-going zero crossings of a mono signal.
double measuredFrequency(const std::vector<float>& x, std::size_t from, std::size_t to, double rate) {
  std::size_t first = 0, last = 0, count = 0;
  for (std::size_t i = from + 1; i < to; ++i)
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      if (count == 0)
        first = i;
      last = i;
      ++count;
    }
  // N crossings enclose N - 1 periods. Eleven crossings spread over 1091 samples at 48000 Hz give
  // 10 * 48000 / 1091 = 439.97 Hz. Crossings are placed on whole samples, so a longer stretch
  // gives a finer result.
  return count < 2 ? 0.0 : static_cast<double>(count - 1) * rate / static_cast<double>(last - first);
}

TEST(OrlithStream, ConstructionAndMemoryChecks) {
  const std::string message = "Invalid Orlith stream sample rate or channel capacity";
  for (auto [rate, capacity] : {std::pair{7999.0, 2u}, std::pair{192001.0, 2u}, std::pair{48000.0, 0u},
                                std::pair{48000.0, 9u}, std::pair{std::nan(""), 1u}}) {
    try {
      Stream s(rate, capacity);
      FAIL() << rate << " " << capacity;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), message);
    }
    EXPECT_THROW(Stream::memoryBytes(rate, capacity), std::invalid_argument);
  }
  // The exact figure for two channels, 3,474,368 bytes, is pinned so that a change in buffer sizes
  // does not pass unnoticed.
  EXPECT_EQ(Stream::memoryBytes(48000.0, 2), 2 * 1048608u + 1377152u);
  Stream s(48000.0, 2);
  if (sorvane::test::RealtimeWatch::available()) {
    // The shared tables exist now; a stream allocates no more than it declares.
    for (unsigned capacity = 1; capacity <= 8; ++capacity) {
      sorvane::test::RealtimeWatch watch;
      auto stream = std::make_unique<Stream>(48000.0, capacity);
      watch.stop();
      EXPECT_LE(watch.allocatedBytes(), Stream::memoryBytes(48000.0, capacity)) << capacity;
      // The lower limit catches a declaration that is far too large, and also a watch that counted
      // nothing, which the upper limit alone would accept.
      EXPECT_GT(watch.allocatedBytes(), Stream::memoryBytes(48000.0, capacity) / 2) << capacity;
    }
  }
  EXPECT_TRUE(s.finished());
  // Filled with ones so the zeros checked below must have been written by renderFrame, which
  // clears the frame even though it returns false.
  float frame[2] = {1.0f, 1.0f};
  EXPECT_FALSE(s.renderFrame(frame, 2));
  EXPECT_EQ(frame[0], 0.0f);
  EXPECT_EQ(frame[1], 0.0f);
}

TEST(OrlithStream, PitchAndTimeLimits) {
  // Both limits are inclusive: 25 semitones either way, and ratios from 1 / 15 to 15. The 0.06
  // refused below lies just under 1 / 15, which is about 0.0667.
  EXPECT_TRUE(validPitchAndTime(25.0, 15.0));
  EXPECT_TRUE(validPitchAndTime(-25.0, 1.0 / 15.0));
  EXPECT_FALSE(validPitchAndTime(25.5, 1.0));
  EXPECT_FALSE(validPitchAndTime(0.0, 16.0));
  EXPECT_FALSE(validPitchAndTime(0.0, 0.06));
  EXPECT_FALSE(validPitchAndTime(std::nan(""), 1.0));
  EXPECT_FALSE(validPitchAndTime(0.0, std::numeric_limits<double>::infinity()));
}

TEST(OrlithStream, NeutralParametersGiveTheSourceBackSampleForSample) {
  auto p = prepare(orlith::test::drumHits(30000, 48000.0, {3000, 15000}, 2), 2, 48000.0);
  Stream s(48000.0, 2);
  s.start(p->source.get(), 1000, 20000, false, 0.0, 1.0, 250.0);
  EXPECT_EQ(s.remainingFrames(), 20000u - 250u);
  const auto out = renderAll(s);
  ASSERT_EQ(out.size(), 2u * (20000 - 250));
  // Output frame f is source frame 1000 + 250 + f, so the first one out is frame 1250. The
  // comparison is exact because an unchanged pitch and time must pass the source through without
  // resampling it.
  for (std::size_t f = 0; f < 20000 - 250; ++f)
    for (unsigned c = 0; c < 2; ++c)
      ASSERT_EQ(out[2 * f + c], p->samples[2 * (1000 + 250 + f) + c]) << f;
  EXPECT_TRUE(s.finished());
  EXPECT_FALSE(s.failed());
}

TEST(OrlithStream, ReverseStartsAtTheLastFrameOfTheRange) {
  auto p = prepare(sorvane::test::noise(5000, 9, 0.5f), 1, 48000.0);
  Stream s(48000.0, 1);
  s.start(p->source.get(), 100, 2000, true, 0.0, 1.0, 0.0);
  const auto out = renderAll(s);
  ASSERT_EQ(out.size(), 2000u);
  // The range covers frames 100 to 2099, so output 0 is frame 2099 and the last output is frame
  // 100.
  for (std::size_t i = 0; i < out.size(); ++i)
    ASSERT_EQ(out[i], p->samples[100 + 2000 - 1 - i]);
}

TEST(OrlithStream, RefusedStartsLeaveTheStreamUnbound) {
  auto p = prepare(sorvane::test::noise(1000, 1, 0.5f, 2), 2, 48000.0);
  Stream s(48000.0, 2);
  Stream mono(48000.0, 1);
  auto refused = [&](Stream& stream, std::uint64_t start, std::uint64_t length, double semitones, double ratio,
                     double position) {
    // A refused start must leave a stream that says it is finished, returns false and writes zeros
    // over the ones put in the frame. The same stream serves for many calls, so each refusal also
    // has to drop whatever was bound before.
    stream.start(p->source.get(), start, length, false, semitones, ratio, position);
    float frame[2] = {1.0f, 1.0f};
    return stream.finished() && !stream.renderFrame(frame, 2) && frame[0] == 0.0f && frame[1] == 0.0f;
  };
  // The position counts from the start of the range and must lie below its length: 1000 of 1000 is
  // refused, while 499 of 500 is accepted further down.
  EXPECT_TRUE(refused(s, 0, 1000, 0.0, 1.0, 1000.0));
  EXPECT_TRUE(refused(s, 0, 1000, 0.0, 1.0, -1.0));
  EXPECT_TRUE(refused(s, 0, 1000, 0.0, 1.0, std::nan("")));
  EXPECT_TRUE(refused(s, 0, 0, 0.0, 1.0, 0.0));
  EXPECT_TRUE(refused(s, 1000, 1, 0.0, 1.0, 0.0));
  // 500 + 501 ends one frame past the 1000 available. The call before it starts beyond the last
  // frame altogether.
  EXPECT_TRUE(refused(s, 500, 501, 0.0, 1.0, 0.0));
  EXPECT_TRUE(refused(s, 0, 1000, 26.0, 1.0, 0.0));
  EXPECT_TRUE(refused(mono, 0, 1000, 0.0, 1.0, 0.0)); // two channels, capacity one
  // The same stream accepts a valid start after all these refusals, with the range ending exactly
  // at the last source frame and the position on that frame.
  EXPECT_FALSE(refused(s, 500, 500, 0.0, 1.0, 499.0));
  s.start(nullptr, 0, 1, false, 0.0, 1.0, 0.0);
  EXPECT_TRUE(s.finished());
}

TEST(OrlithStream, RemainingFramesOfAOneFrameRangeIsAtLeastOne) {
  auto p = prepare(sorvane::test::noise(1000, 1, 0.5f), 1, 48000.0);
  Stream s(48000.0, 1);
  // One frame at a ratio of 1 / 15 lasts 0.067 of an output frame, which plain rounding would turn
  // into nothing.
  s.start(p->source.get(), 10, 1, false, 0.0, 1.0 / 15.0, 0.0);
  EXPECT_EQ(s.remainingFrames(), 1u);
  EXPECT_EQ(renderAll(s).size(), 1u);
}

TEST(OrlithStream, ParameterChangesOutsideTheLimitsAreIgnored) {
  auto p = prepare(sorvane::test::noise(48000, 1, 0.5f), 1, 48000.0);
  Stream s(48000.0, 1);
  s.start(p->source.get(), 0, 48000, false, 0.0, 1.0, 0.0);
  auto& st = Access::state(s);
  // Each call has one bad value and one good one, and neither target may move, so a change is
  // taken whole or not at all.
  s.setPitchAndTime(25.5, 1.0);
  s.setPitchAndTime(0.0, 16.0);
  EXPECT_EQ(st.targetSemitones, 0.0);
  EXPECT_EQ(st.targetTimeRatio, 1.0);
  EXPECT_EQ(st.glideFrames, 0u);
  EXPECT_EQ(s.remainingFrames(), 48000u);
  s.setPitchAndTime(25.0, 15.0);
  EXPECT_EQ(st.targetSemitones, 25.0);
  EXPECT_EQ(st.targetTimeRatio, 15.0);
  // The glide to new values lasts 480 frames, which is 10 ms at 48000 Hz.
  EXPECT_EQ(st.glideFrames, 480u);
  s.setPitchAndTime(0.0, 1.0 / 15.0);
  EXPECT_EQ(st.targetTimeRatio, 1.0 / 15.0);
  EXPECT_LT(s.remainingFrames(), 48000u);
}

TEST(OrlithStream, ASwitchFromDryPlaysDryWhilePrimingThenCrossfades) {
  const std::size_t frames = 48000;
  auto p = prepare(sorvane::test::sine(frames, 48000.0, 440.0, 0.5f), 1, 48000.0);
  Stream s(48000.0, 1);
  s.start(p->source.get(), 0, frames, false, 0.0, 1.0, 0.0);
  auto& st = Access::state(s);
  float v;
  for (std::size_t i = 0; i < 100; ++i)
    ASSERT_TRUE(s.renderFrame(&v, 1));
  s.setPitchAndTime(12.0, 1.0);
  // Half of the 4096-sample window plus 64 frames, 2112 in all or 44 ms, is the time the stream
  // keeps playing the untouched source while the vocoder fills up behind it.
  const std::size_t lead = 4096 / 2 + 64;
  for (std::size_t i = 0; i < lead; ++i) {
    // Checked before each frame is rendered, so the stream must still be dry ahead of the last
    // priming frame and leave that state while rendering it.
    ASSERT_TRUE(st.dry) << i;
    ASSERT_TRUE(s.renderFrame(&v, 1));
    ASSERT_EQ(v, p->samples[100 + i]) << i;
  }
  EXPECT_FALSE(st.dry);
  // The crossfade takes 144 frames, or 3 ms at 48000 Hz. It has its full length left here, which
  // shows that it starts with the next frame, together with the glide.
  EXPECT_EQ(st.fadeLength, 144u);
  EXPECT_EQ(st.fadeRemaining, 144u);
  EXPECT_EQ(st.glideFrames, 480u);
  const auto rest = renderAll(s);
  EXPECT_EQ(st.glideFrames, 0u);
  EXPECT_EQ(st.semitones, 12.0);
  EXPECT_FALSE(s.failed());
  // Time is kept: the remaining source plays at the same length.
  EXPECT_NEAR(static_cast<double>(rest.size()), static_cast<double>(frames - 100 - lead), 2.0);
  // An octave doubles 440 Hz to 880. The first 4000 frames are left out because they hold the
  // crossfade and the glide, and the last 8000 keep the ending out of the measurement.
  EXPECT_NEAR(measuredFrequency(rest, 4000, rest.size() - 8000, 48000.0), 880.0, 2.0);
}

TEST(OrlithStream, TwelveSemitonesUpMeasuresAtTwiceTheFrequency) {
  const double rate = 48000.0;
  for (double f0 : {220.0, 440.0}) {
    auto p = prepare(sorvane::test::sine(96000, rate, f0, 0.5f), 1, rate);
    Stream s(rate, 1);
    s.start(p->source.get(), 0, 96000, false, 12.0, 1.0, 0.0);
    const auto out = renderAll(s);
    ASSERT_NEAR(static_cast<double>(out.size()), 96000.0, 1.0);
    // Leaves out 8000 frames at each end so that the measurement sees the steady part of the tone.
    EXPECT_NEAR(measuredFrequency(out, 8000, 88000, rate), 2.0 * f0, 0.5) << f0;
    EXPECT_FALSE(s.failed());
  }
}

TEST(OrlithStream, ATimeRatioOfTwoDoublesTheLengthAndKeepsThePitch) {
  const double rate = 48000.0;
  auto p = prepare(sorvane::test::sine(48000, rate, 330.0, 0.5f, 2), 2, rate);
  Stream s(rate, 2);
  s.start(p->source.get(), 0, 48000, false, 0.0, 2.0, 0.0);
  EXPECT_EQ(s.remainingFrames(), 96000u);
  const auto out = renderAll(s);
  ASSERT_EQ(out.size(), 2u * 96000);
  // The output is interleaved and the frequency measurement expects one channel, so the left
  // samples are picked out.
  std::vector<float> left(96000);
  for (std::size_t i = 0; i < left.size(); ++i)
    left[i] = out[2 * i];
  EXPECT_NEAR(measuredFrequency(left, 8000, 88000, rate), 330.0, 0.5);
  // At the end the source has been read exactly to its last frame, so stretching has not built up
  // a drift between output and source time.
  EXPECT_NEAR(s.sourcePosition(), 48000.0, 1e-6);
}

TEST(OrlithStream, AnotherSourceRateIsConvertedAtThePitch) {
  auto p = prepare(sorvane::test::sine(44100, 44100.0, 500.0, 0.5f), 1, 44100.0);
  Stream s(48000.0, 1);
  s.start(p->source.get(), 0, 44100, false, 0.0, 1.0, 0.0);
  // 44100 frames at 44100 Hz last one second, which is 48000 frames at the output rate.
  EXPECT_EQ(s.remainingFrames(), 48000u);
  const auto out = renderAll(s);
  EXPECT_NEAR(measuredFrequency(out, 6000, 42000, 48000.0), 500.0, 0.5);
}

TEST(OrlithStream, MonoStereoFrameGivesTheSameValueOnBothSides) {
  auto p = prepare(orlith::test::drumHits(24000, 48000.0, {2000, 12000}), 1, 48000.0);
  Stream s(48000.0, 2);
  s.start(p->source.get(), 0, 24000, false, 3.0, 1.25, 0.0);
  float left, right;
  std::size_t frames = 0;
  double energy = 0;
  while (s.renderStereoFrame(left, right)) {
    ASSERT_EQ(left, right);
    energy += static_cast<double>(left) * left;
    ++frames;
  }
  // 24000 source frames at a ratio of 1.25 make 30000. The energy check below keeps a silent
  // stream from passing on equal zeros.
  EXPECT_NEAR(static_cast<double>(frames), 30000.0, 1.0);
  EXPECT_GT(energy, 1.0);
}

TEST(OrlithStream, DownwardPitchWithSplicesStaysFiniteAndBounded) {
  auto p = prepare(orlith::test::drumHits(48000, 48000.0, {4000, 16000, 28000, 40000}, 2), 2, 48000.0);
  for (double semitones : {-7.0, -19.0, 5.0})
    for (bool reverse : {false, true}) {
      Stream s(48000.0, 2);
      s.start(p->source.get(), 0, 48000, reverse, semitones, 0.8, 0.0);
      const auto out = renderAll(s);
      EXPECT_FALSE(s.failed());
      float peak = 0;
      for (float v : out)
        peak = std::max(peak, std::fabs(v));
      // The lower limit catches silence and the upper one a build-up of level where spliced and
      // stretched parts overlap.
      EXPECT_GT(peak, 0.1f) << semitones;
      EXPECT_LT(peak, 3.0f) << semitones;
    }
}

TEST(OrlithStream, OutputBeyondTheFloatRangeMutesTheStream) {
  std::vector<float> loud(24000);
  // A square wave that changes sign every seven samples, just inside the float limit of about
  // 3.4028e38. The values are valid input, but resampling overshoots at the steps and takes the
  // output past what a float can hold.
  for (std::size_t i = 0; i < loud.size(); ++i)
    loud[i] = (i / 7) % 2 ? 3.4e38f : -3.4e38f;
  auto p = prepare(loud, 1, 48000.0);
  Stream s(48000.0, 1);
  s.start(p->source.get(), 0, 24000, false, 7.0, 1.0, 0.0);
  const auto out = renderAll(s);
  EXPECT_TRUE(s.failed());
  std::size_t firstZeroRun = out.size();
  // Walks back from the end to find where the final run of zeros begins. If the last sample is not
  // zero, firstZeroRun keeps the value out.size() and the check that follows the loop fails.
  for (std::size_t i = out.size(); i-- > 0;)
    if (out[i] != 0.0f)
      break;
    else
      firstZeroRun = i;
  for (std::size_t i = firstZeroRun; i < out.size(); ++i)
    ASSERT_EQ(out[i], 0.0f);
  EXPECT_LT(firstZeroRun, out.size());
  // Failure is a state that can be cleared: after stop() the stream no longer reports it.
  s.stop();
  EXPECT_FALSE(s.failed());
}

TEST(OrlithStream, ACopyContinuesBitForBit) {
  auto p = prepare(orlith::test::drumHits(48000, 48000.0, {3000, 20000, 33000}, 2), 2, 48000.0);
  Stream a(48000.0, 2), b(48000.0, 2), other(44100.0, 2);
  a.start(p->source.get(), 0, 48000, false, 4.0, 1.3, 100.0);
  float frame[2];
  for (int i = 0; i < 7777; ++i)
    a.renderFrame(frame, 2);
  // The two streams have the same capacity but different output rates, and a copy between them is
  // refused.
  EXPECT_FALSE(other.copyFrom(a));
  ASSERT_TRUE(b.copyFrom(a));
  // The copy is made after 7777 frames, in the middle of pitch-shifted playback, so positions,
  // phases and the contents of the ring must all come across for the rest to match.
  EXPECT_EQ(b.remainingFrames(), a.remainingFrames());
  const auto fromA = renderAll(a);
  const auto fromB = renderAll(b);
  ASSERT_EQ(fromA.size(), fromB.size());
  for (std::size_t i = 0; i < fromA.size(); ++i)
    ASSERT_EQ(fromA[i], fromB[i]) << i;
}

// Baseline, four-lane and (where the processor has it) eight-lane code paths
// of the stream, through splices and a glide, give the same bits.
TEST(OrlithStream, WideAndBaselineKernelReadsGiveTheSameOutput) {
  auto p = prepare(orlith::test::drumHits(48000, 48000.0, {3000, 20000, 33000}, 2), 2, 48000.0);
  for (const auto& [semitones, ratio] : {std::pair{7.0, 1.25}, std::pair{-5.0, 0.8}, std::pair{0.0, 3.0}}) {
    Stream baseline(48000.0, 2), four(48000.0, 2), eight(48000.0, 2);
    Access::useAvx(baseline, false);
    Access::useAvx(four, platform::processorHasAvx());
    // Has to follow the useAvx call above, which also enables eight lanes where they exist.
    Access::useAvx512(four, false);
    // On a processor without the wider instructions, two or all three of the streams run the same
    // code, and the comparison then says less.
    Access::useAvx(eight, platform::processorHasAvx());
    std::vector<std::vector<float>> outputs;
    for (Stream* s : {&baseline, &four, &eight}) {
      s->start(p->source.get(), 0, 48000, false, semitones, ratio, 0.0);
      std::vector<float> out;
      float left = 0.0f, right = 0.0f;
      for (int i = 0; s->renderStereoFrame(left, right); ++i) {
        // Changes pitch and time while playing, so the paths are also compared during a glide. The
        // shortest case lasts about 38400 frames, which leaves plenty after frame 20000.
        if (i == 20000)
          s->setPitchAndTime(semitones + 3.0, ratio * 1.1);
        out.push_back(left);
        out.push_back(right);
      }
      outputs.push_back(std::move(out));
    }
    for (std::size_t v = 1; v < outputs.size(); ++v) {
      ASSERT_EQ(outputs[v].size(), outputs[0].size());
      // Compares bit patterns, which tells 0.0 from -0.0 and, unlike a comparison of floats,
      // accepts two identical NaNs.
      for (std::size_t i = 0; i < outputs[0].size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(outputs[v][i]), std::bit_cast<std::uint32_t>(outputs[0][i]))
            << semitones << " " << ratio << " path " << v << " sample " << i;
    }
  }
}

// The fast kernel reads against the formula written out plainly: every tap's
// weight from kernelWeight, terms summed in tap order. Sums may differ in
// order, so they agree to rounding of the terms' magnitudes; the AVX and the
// baseline read agree bit for bit.
TEST(OrlithStream, RingReadsMatchThePlainKernelFormula) {
  Stream s(48000.0, 2);
  auto& st = Access::state(s);
  auto& b = Access::buffers(s);
  // The stream is never started; the test sets up its state by hand. Two channels of three
  // components give the six planes filled below.
  st.channelCount = 2;
  const std::uint32_t generation = st.generation;
  constexpr std::uint64_t mask = Stream::ringSize - 1;
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> value(-1.0, 1.0), weight(0.3, 1.6);

  struct Case {
    std::int64_t from, to, final, holeFrom, holeTo; // written [from, to) but the hole; normalised up to final
    std::vector<double> positions;
  };
  const Case cases[] = {
      // Taps before the start, a whole span, a hole, slots not yet normalised, unwritten slots at the end.
      {0, 3000, 2000, 1500, 1504, {0.0, 3.25, 30.5, 700.37, 1502.5, 1990.8, 2980.2}},
      // Spans across the ring's wrap and one just after it.
      {32000, 34000, 33500, 0, 0, {32767.5, 32768.0, 32790.9, 33200.6, 33499.1}},
  };
  for (const Case& c : cases) {
    // Tag zero marks an empty slot, so the data of the previous case disappears without the planes
    // being cleared.
    std::fill_n(b.ringTags.get(), Stream::ringSize, 0u);
    for (std::int64_t u = c.from; u < c.to; ++u) {
      if (u >= c.holeFrom && u < c.holeTo)
        continue;
      const auto slot = static_cast<std::uint64_t>(u) & mask;
      b.ringTags[slot] = generation;
      // Slots up to and including final hold finished values with weight one. Later ones get a
      // random weight from 0.3 to 1.6, and a read must divide by it.
      b.ringWeights[slot] = u <= c.final ? 1.0 : weight(random);
      for (int k = 0; k < 6; ++k)
        b.ringPlane(k)[slot] = value(random);
    }
    // Tells the read where finished slots end, and must agree with the weights written above.
    st.synthesizedUntil = c.final;
    for (double rate : {0.5, 1.0, 1.5, 3.0})
      for (double position : c.positions) {
        const KernelShape shape = kernelShape(rate);
        const auto n = shape.halfWidth;
        const auto base = static_cast<std::int64_t>(std::floor(position));
        double sums[6] = {}, magnitudes[6] = {}, weights = 0.0;
        // The kernel covers 2n taps around the position. With a half width of 16, position 3.25
        // has base 3 and uses taps -12 to 19.
        for (auto i = base - n + 1; i <= base + n; ++i) {
          const double w = kernelWeight(static_cast<double>(i) - position, shape.cutoff, static_cast<double>(n));
          // The weight is added before the test for missing slots. A tap that falls before the
          // start, in the hole or on an unwritten slot therefore counts as zero input, and the
          // remaining taps are not scaled up to make good for it.
          weights += w;
          const auto slot = static_cast<std::uint64_t>(i) & mask;
          if (i < 0 || b.ringTags[slot] != generation)
            continue;
          for (int k = 0; k < 6; ++k) {
            double v = b.ringPlane(k)[slot];
            // Past the finished part the sum is divided by its window weight here, with a floor
            // that avoids dividing by zero.
            if (i > c.final)
              v /= std::max(b.ringWeights[slot], 1e-12);
            sums[k] += w * v;
            magnitudes[k] += std::fabs(w * v);
          }
        }
        Access::RingRead fast{}, baseline{};
        Access::useAvx(s, platform::processorHasAvx());
        Access::readRing(s, position, rate, fast);
        Access::useAvx(s, false);
        Access::readRing(s, position, rate, baseline);
        for (unsigned ch = 0; ch < 2; ++ch)
          for (unsigned k = 0; k < 3; ++k) {
            const double* read = k == 0 ? fast.full : k == 1 ? fast.high : fast.mid;
            const double* plain = k == 0 ? baseline.full : k == 1 ? baseline.high : baseline.mid;
            const unsigned signal = ch * 3 + k;
            // The tolerance grows with the sum of the absolute terms, because large terms that
            // cancel leave a rounding error bigger than their small result would suggest.
            EXPECT_NEAR(read[ch], sums[signal] / weights, 1e-12 * magnitudes[signal] / std::fabs(weights))
                << rate << " " << position << " " << signal;
            EXPECT_EQ(read[ch], plain[ch]) << rate << " " << position << " " << signal;
          }
        // A read of some bands gives exactly those and leaves the others alone.
        for (bool avx : {false, platform::processorHasAvx()})
          for (unsigned components : {Access::ringFull, Access::ringFull | Access::ringHigh,
                                      Access::ringFull | Access::ringMid, Access::ringHigh}) {
            Access::useAvx(s, avx);
            Access::RingRead part;
            // A marker value: a band that was not asked for must still show -7 after the read.
            std::fill_n(part.high, 8, -7.0);
            std::fill_n(part.mid, 8, -7.0);
            Access::readRing(s, position, rate, components, part);
            for (unsigned ch = 0; ch < 2; ++ch) {
              // The full component is expected for every mask, including the last one, which asks
              // for the high band alone.
              EXPECT_EQ(part.full[ch], baseline.full[ch]) << avx << components << position;
              EXPECT_EQ(part.high[ch], components & Access::ringHigh ? baseline.high[ch] : -7.0) << avx << components;
              EXPECT_EQ(part.mid[ch], components & Access::ringMid ? baseline.mid[ch] : -7.0) << avx << components;
            }
          }
      }
  }
}

TEST(OrlithStream, TheEnvelopesFlatRunHoldsExactlyTheTapsWhereItIsOne) {
  using stream_detail::SpliceEnvelope;
  // Limits of 1e30 in size put an edge out of reach, so these cases have an envelope with one edge
  // or none. The others place both edges in or near the spans.
  const SpliceEnvelope envelopes[] = {
      {1000.0, 900.0, 1100.0, 48000.0}, {1000.5, -1e30, 1e30, 48000.0}, {50.0, 49.0, 51.0, 48000.0},
      {1000.0, 990.25, 1300.0, 8000.0}, {7.0, -1e30, 20.0, 192000.0},
  };
  const std::pair<std::int64_t, std::int64_t> spans[] = {{850, 1150}, {960, 1040}, {-30, 70}, {1040, 1100}, {0, 0}};
  for (const SpliceEnvelope& envelope : envelopes)
    for (const auto& [first, last] : spans) {
      std::int64_t from = 0, to = 0;
      envelope.flatRun(first, last, from, to);
      // Checked in both directions: a tap inside the run has a factor of exactly one, and a tap
      // outside it does not. Code that skips the multiplication inside the run therefore gets the
      // same bits. Both ends are inclusive, so the span {0, 0} is a single tap.
      for (std::int64_t i = first; i <= last; ++i)
        EXPECT_EQ(envelope(static_cast<double>(i)) == 1.0, i >= from && i <= to)
            << envelope.lo << " " << envelope.hi << " " << i;
    }
}

TEST(OrlithStream, EnvelopedReadsMatchThePlainKernelFormula) {
  auto p = prepare(orlith::test::drumHits(6000, 48000.0, {1000, 4000}, 2), 2, 48000.0);
  ASSERT_FALSE(p->source->highPart.empty());
  using stream_detail::SpliceEnvelope;
  const SpliceEnvelope envelopes[] = {
      {1000.0, -1e30, 1e30, 48000.0},   // flat over the whole kernel
      {1000.0, 900.0, 1100.0, 48000.0}, // both raised-cosine edges inside it
      {30.0, -1e30, 60.0, 48000.0},     // near the start of the range
      {4980.0, 4900.0, 1e30, 48000.0},  // near its end
  };
  // The first three lie around the edges and centre of the envelopes at 1000; the last two lie
  // near the two ends of the 5000-frame range.
  const double positions[] = {1000.3, 960.7, 1040.2, 10.5, 4990.6};
  for (bool reverse : {false, true}) {
    Stream s(48000.0, 2);
    s.start(p->source.get(), 500, 5000, reverse, 0.0, 1.0, 0.0);
    for (const SpliceEnvelope& envelope : envelopes)
      for (double rate : {0.5, 1.5, 3.0})
        for (double position : positions)
          for (int component : {1, 3}) {
            const KernelShape shape = kernelShape(rate);
            const auto n = shape.halfWidth;
            const auto base = static_cast<std::int64_t>(std::floor(position));
            double sums[2] = {}, full[2] = {}, magnitudes[2] = {}, fullMagnitudes[2] = {};
            double weights = 0.0, enveloped = 0.0, envelopedMagnitude = 0.0;
            for (auto i = base - n + 1; i <= base + n; ++i) {
              const double w = kernelWeight(static_cast<double>(i) - position, shape.cutoff, static_cast<double>(n));
              const double e = envelope(static_cast<double>(i));
              // Only the plain weights go into the divisor. The mean envelope is sum(w e) /
              // sum(w), so it is one where the envelope is flat over the kernel and moves away
              // from one as an edge cuts into it.
              weights += w;
              enveloped += w * e;
              envelopedMagnitude += std::fabs(w * e);
              for (unsigned c = 0; c < 2; ++c) {
                const double v = Access::componentAt(s, component, i, c);
                // The full component is summed under the same envelope, because one call to the
                // fast read returns both.
                const double f = Access::componentAt(s, 0, i, c);
                sums[c] += w * e * v;
                full[c] += w * e * f;
                magnitudes[c] += std::fabs(w * e * v);
                fullMagnitudes[c] += std::fabs(w * e * f);
              }
            }
            double values[2], fullValues[2], baseValues[2], baseFull[2];
            Access::useAvx(s, platform::processorHasAvx());
            const double ebar = Access::envelopedRead(s, component, position, rate, envelope, values, fullValues);
            Access::useAvx(s, false);
            const double baseEbar = Access::envelopedRead(s, component, position, rate, envelope, baseValues, baseFull);
            // As with the ring reads, the allowed error follows the size of the summed terms. The
            // wide and plain paths are held to exact equality instead.
            const double scale = 1e-12 / std::fabs(weights);
            EXPECT_NEAR(ebar, enveloped / weights, scale * envelopedMagnitude) << reverse << rate << position;
            EXPECT_EQ(ebar, baseEbar);
            for (unsigned c = 0; c < 2; ++c) {
              EXPECT_NEAR(values[c], sums[c] / weights, scale * magnitudes[c]) << reverse << rate << position;
              EXPECT_NEAR(fullValues[c], full[c] / weights, scale * fullMagnitudes[c]) << reverse << rate << position;
              EXPECT_EQ(values[c], baseValues[c]);
              EXPECT_EQ(fullValues[c], baseFull[c]);
            }
          }
  }
}

// The output of a stream, with a change of pitch and time part way through.
std::vector<float> renderOf(const PreparedSource& source, double outputRate, std::uint64_t start, std::uint64_t length,
                            bool reverse, double semitones, double ratio, double laterSemitones, double laterRatio,
                            std::size_t most) {
  Stream s(outputRate, 2);
  s.start(&source, start, length, reverse, semitones, ratio, 0.0);
  std::vector<float> out;
  float frame[8];
  while (!s.finished() && out.size() < 2 * most) {
    // Both counts are in samples, not frames. The change comes when exactly "most" samples are
    // out, so "most" must be a multiple of the channel count or it would be stepped over. With
    // 60000 it comes after 30000 stereo or 60000 mono frames, and rendering stops at 120000
    // samples.
    if (out.size() == most)
      s.setPitchAndTime(laterSemitones, laterRatio);
    s.renderFrame(frame, 8);
    out.insert(out.end(), frame, frame + source.view.channelCount);
  }
  return out;
}

TEST(OrlithStream, BandsKeptAroundTheEventsPlayAsTheWholeBands) {
  struct Case {
    const char* name;
    unsigned channels;
    double sourceRate, outputRate;
    std::size_t frames;
    std::vector<std::size_t> hits;
    bool reverse;
    double startShare, lengthShare; // of the source
    double semitones, ratio, laterSemitones, laterRatio;
  };
  const Case cases[] = {
      {"up an octave", 2, 48000.0, 48000.0, 240000, {12000, 100000, 230000}, false, 0.0, 1.0, 12.0, 1.0, 12.0, 1.0},
      {"lowest and slowest, reversed range",
       2,
       48000.0,
       48000.0,
       240000,
       {12000, 100000, 230000},
       true,
       0.3,
       0.6,
       -25.0,
       15.0,
       -25.0,
       15.0},
      {"down then up, other rate",
       1,
       44100.0,
       48000.0,
       220000,
       {5000, 90000, 200000},
       false,
       0.0,
       1.0,
       -7.0,
       0.5,
       25.0,
       1.0 / 15.0},
      {"highest of a fast source",
       2,
       192000.0,
       8000.0,
       960000,
       {40000, 500000, 900000},
       false,
       0.0,
       1.0,
       25.0,
       1.0 / 15.0,
       20.0,
       0.2},
      {"lowest of a slow source",
       1,
       8000.0,
       192000.0,
       40000,
       {2000, 20000, 38000},
       true,
       0.0,
       1.0,
       -25.0,
       1.0,
       -24.0,
       2.0},
  };
  for (const Case& c : cases) {
    auto kept = prepare(orlith::test::drumHits(c.frames, c.sourceRate, c.hits, c.channels), c.channels, c.sourceRate);
    // Analyses the very same buffer a second time, so the two sources differ only in how much of
    // their bands they hold.
    const auto whole = analyseSourceWhole(orlith::test::interleavedView(kept->samples, c.channels, c.sourceRate), {});
    ASSERT_FALSE(kept->source->highPart.empty()) << c.name;
    // Makes sure that the kept band really is shorter; otherwise the two renders would agree
    // without testing anything.
    EXPECT_LT(kept->source->highPart[0].size(), whole->highPart[0].size()) << c.name;
    // For the reversed case the shares 0.3 and 0.6 of 240000 frames give a range that starts at
    // 72000 and is 144000 long.
    const auto start = static_cast<std::uint64_t>(c.startShare * static_cast<double>(c.frames));
    const auto length = static_cast<std::uint64_t>(c.lengthShare * static_cast<double>(c.frames));
    const auto render = [&](const PreparedSource& source) {
      return renderOf(source, c.outputRate, start, length, c.reverse, c.semitones, c.ratio, c.laterSemitones,
                      c.laterRatio, 60000);
    };
    const auto expected = render(*whole);
    const auto actual = render(*kept->source);
    ASSERT_EQ(actual.size(), expected.size()) << c.name;
    std::size_t differing = 0;
    // A frame the stream needs but the kept spans lack would show up here as a difference in the
    // output bits.
    for (std::size_t i = 0; i < actual.size(); ++i)
      differing += std::bit_cast<std::uint32_t>(actual[i]) != std::bit_cast<std::uint32_t>(expected[i]) ? 1 : 0;
    EXPECT_EQ(differing, 0u) << c.name;
  }
}

TEST(OrlithStream, RenderingAllocatesNothing) {
  if (!sorvane::test::RealtimeWatch::available())
    GTEST_SKIP() << "allocation counting needs the default allocator";
  auto p = prepare(orlith::test::drumHits(48000, 48000.0, {3000, 20000}, 2), 2, 48000.0);
  Stream s(48000.0, 2);
  s.start(p->source.get(), 0, 48000, false, 0.0, 1.0, 0.0);
  float frame[2];
  // Declared after the source and the stream, so their allocations come before it, and it is
  // destroyed before they free their memory.
  sorvane::test::RealtimeRegion region("rendering");
  for (int i = 0; i < 1000; ++i)
    s.renderFrame(frame, 2);
  // The first 1000 frames play the source untouched. This change brings in priming, the crossfade
  // and the vocoder, and a later one changes the parameters again before the stream plays to its
  // end, all inside the watched region.
  s.setPitchAndTime(-5.0, 1.5);
  for (int i = 0; i < 20000; ++i)
    s.renderFrame(frame, 2);
  s.setPitchAndTime(9.0, 0.7);
  while (s.renderFrame(frame, 2)) {
  }
}

TEST(OrlithStream, ExtremeRatesAndChangingParametersStayFinite) {
  struct Case {
    double sourceRate, outputRate;
    unsigned channels;
    bool reverse;
  } cases[] = {{8000, 8000, 1, false},   {192000, 8000, 2, true},  {8000, 192000, 1, true},
               {22050, 44100, 2, false}, {96000, 48000, 2, false}, {176400, 176400, 1, false}};
  for (const auto& c : cases) {
    // Half a second of source. At 8000 Hz that is 4000 frames, with hits at 400, 2000 and 3200 and
    // a range of 3600 frames from frame 200.
    const auto frames = static_cast<std::size_t>(c.sourceRate / 2);
    std::vector<std::size_t> hits = {frames / 10, frames / 2, frames - frames / 5};
    auto p = prepare(orlith::test::drumHits(frames, c.sourceRate, hits, c.channels), c.channels, c.sourceRate);
    Stream s(c.outputRate, 2);
    s.start(p->source.get(), frames / 20, frames - frames / 10, c.reverse, -25.0, 15.0, 3.5);
    ASSERT_FALSE(s.finished());
    const double steps[][2] = {{25.0, 1.0 / 15.0}, {0.0, 1.0}, {-12.0, 0.5}, {7.0, 1.25}, {25.0, 15.0}};
    float left, right;
    std::size_t rendered = 0;
    for (std::size_t i = 0; s.renderStereoFrame(left, right); ++i) {
      ASSERT_TRUE(std::isfinite(left) && std::isfinite(right));
      ASSERT_LT(std::fabs(left), 100.0f);
      // Moves on every 3000 frames and goes round the five settings: i = 2999 takes the first,
      // 5999 the second and 17999 the first again.
      if (i % 3000 == 2999)
        s.setPitchAndTime(steps[(i / 3000) % 5][0], steps[(i / 3000) % 5][1]);
      ++rendered;
      // Stops the test if the stream does not come to an end.
      ASSERT_LT(rendered, 20'000'000u);
    }
    EXPECT_FALSE(s.failed()) << c.sourceRate << " " << c.outputRate;
    EXPECT_TRUE(s.finished());
  }
}

// The vocoder frame on its own.

TEST(OrlithVocoder, NeutralFramesReproduceTheInput) {
  auto p = prepare(sorvane::test::noise(30000, 4, 0.5f, 2), 2, 48000.0);
  Stream s(48000.0, 2);
  s.start(p->source.get(), 0, 30000, false, 0.0, 1.0, 0.0);
  // Places ring position 0 on source frame 1000, so ring position u must hold source frame 1000 +
  // u.
  Access::resetSynthesis(s, 1000.0);
  Access::synthesizeUntil(s, 20000.0, 1.0);
  auto& st = Access::state(s);
  EXPECT_EQ(st.analysisHop, 512u);
  EXPECT_GE(st.synthesizedUntil, 20026);
  // With the pitch and the hop ratio unchanged, windowing, transform and overlap-add must cancel
  // out to within 1e-12, from the very first position on.
  for (std::int64_t u = 0; u <= 20000; ++u)
    for (unsigned c = 0; c < 2; ++c)
      ASSERT_NEAR(Access::ringValue(s, u, c), p->samples[2 * (1000 + u) + c], 1e-12) << u;
}

TEST(OrlithVocoder, HopsFollowTheSynthesisRatio) {
  auto p48 = prepare(sorvane::test::noise(20000, 4, 0.5f), 1, 48000.0);
  Stream s(48000.0, 1);
  s.start(p48->source.get(), 0, 20000, false, 0.0, 15.0, 0.0);
  EXPECT_EQ(Access::state(s).analysisHop, 68u); // floor(4096 / 60)
  auto p8 = prepare(sorvane::test::noise(8000, 4, 0.5f), 1, 8000.0);
  Stream t(8000.0, 1);
  t.start(p8->source.get(), 0, 8000, false, 0.0, 1.0 / 15.0, 0.0);
  EXPECT_EQ(Access::state(t).windowLength, 512u);
  // Without the cap the hop would be 512 / (4 / 15) = 1920 samples, more than a whole window, and
  // frames would no longer overlap.
  EXPECT_EQ(Access::state(t).analysisHop, 64u); // capped at N / 8
}

TEST(OrlithVocoder, FirstFrameHasZeroCandidateOffsets) {
  auto p = prepare(sorvane::test::noise(20000, 4, 0.5f), 1, 48000.0);
  Stream s(48000.0, 1);
  s.start(p->source.get(), 0, 20000, false, 0.0, 1.0, 0.0);
  s.setPitchAndTime(5.0, 1.0);
  auto& st = Access::state(s);
  // setPitchAndTime sets a target that is reached through a glide. Writing the current value
  // directly makes the next frame use five semitones at once.
  st.semitones = 5.0;
  Access::resetSynthesis(s, 0.0);
  Access::beginFrame(s);
  // A budget of one moves on in the smallest steps, so the loop stops as soon as peak finding is
  // due. The comparison relies on the order of the states, and idle is tested separately so that a
  // finished frame also ends the loop.
  while (st.frameState != Access::FrameState::idle && st.frameState < Access::FrameState::findPeaks)
    Access::advanceFrame(s, 1);
  for (std::uint64_t h = 0; h <= 2048; ++h)
    ASSERT_EQ(Access::buffers(s).candidateOffset[h], 0.0);
}

TEST(OrlithVocoder, SilentAndFlatFramesPickTheirPeaks) {
  // Silence inside a source with sound elsewhere: no bin passes the floor.
  std::vector<float> x(40000, 0.0f);
  for (std::size_t i = 30000; i < x.size(); ++i)
    x[i] = 0.3f;
  auto p = prepare(x, 1, 48000.0);
  Stream s(48000.0, 1);
  s.start(p->source.get(), 0, 40000, false, 0.0, 1.0, 0.0);
  auto& st = Access::state(s);
  st.semitones = 2.0;
  // The frame is centred on 5000 and its window reaches about 2048 samples to either side, far
  // from the sound that begins at 30000.
  Access::resetSynthesis(s, 5000.0);
  Access::beginFrame(s);
  // The budget is half the 64-bit range, far more than any frame needs, so one call takes the
  // frame to idle.
  Access::advanceFrame(s, ~std::uint64_t{0} / 2);
  EXPECT_EQ(st.frameState, Access::FrameState::idle);
  EXPECT_EQ(st.peakCount, 0u);
  // A unit impulse at the frame centre has a flat spectrum: bin 1 is the peak.
  std::vector<float> impulse(40000, 0.0f);
  impulse[10000] = 1.0f;
  auto q = prepare(impulse, 1, 48000.0);
  s.start(q->source.get(), 0, 40000, false, 0.0, 1.0, 0.0);
  // Set again after start(), which was given a pitch of zero.
  st.semitones = 2.0;
  Access::resetSynthesis(s, 10000.0);
  Access::beginFrame(s);
  while (st.frameState != Access::FrameState::resetPhase)
    Access::advanceFrame(s, 1);
  // All bins of the impulse's spectrum are equally strong, and such a tie must give one peak at
  // the lowest candidate, not one for each bin or none.
  EXPECT_EQ(st.peakCount, 1u);
  EXPECT_EQ(Access::buffers(s).peaks[0], 1u);
}

TEST(OrlithVocoder, WorkIsSpreadWithinTheBudget) {
  auto p = prepare(sorvane::test::noise(20000, 4, 0.5f, 2), 2, 48000.0);
  Stream s(48000.0, 2);
  s.start(p->source.get(), 0, 20000, false, 0.0, 1.0, 0.0);
  auto& st = Access::state(s);
  st.semitones = 3.0;
  Access::resetSynthesis(s, 0.0);
  Access::beginFrame(s);
  // C (log2(N / 2) N + 16 N) + 16 N.
  EXPECT_EQ(st.workTotal, 2u * (11 * 4096 + 16 * 4096) + 16 * 4096);
  std::uint64_t calls = 0;
  // Progress is measured by the drop in workRemaining between calls, starting from the full
  // 286,720 units.
  std::uint64_t before = st.workRemaining;
  while (st.frameState != Access::FrameState::idle) {
    Access::advanceFrame(s, 100);
    ASSERT_LE(before - st.workRemaining, 100u + 1024u); // overshoot by one fixed-cost step at most
    before = st.workRemaining;
    ++calls;
  }
  // 286,720 units in more than 500 calls means fewer than about 573 on average, so the steps that
  // overshoot cannot be the rule.
  EXPECT_GT(calls, 500u);
}

TEST(OrlithVocoder, TransientResetTurnsOnlyPeaksWithStrength) {
  const std::size_t hit = 20000;
  auto p = prepare(orlith::test::drumHits(48000, 48000.0, {hit}), 1, 48000.0);
  // Not const, because the test edits the strengths in place further down; the stream reads the
  // same object through its pointer and sees the change.
  auto& transients = p->source->analyses[0].transients;
  ASSERT_EQ(transients.size(), 1u);
  Stream s(48000.0, 1);
  auto& st = Access::state(s);
  auto& b = Access::buffers(s);
  // Runs a frame centred 1000 frames before the hit up to its phase reset;
  // returns the candidate offsets before and after it.
  auto offsetsAround = [&](double semitones) {
    s.start(p->source.get(), 0, 48000, false, semitones, 1.0, 0.0);
    // The frame is centred on 19000 and its window runs from about 16952 to 21048, so the hit at
    // 20000 lies inside it.
    Access::resetSynthesis(s, static_cast<double>(hit) - 1000.0);
    st.firstFrame = false; // measure a phase advance as a later frame would
    Access::beginFrame(s);
    // Stops with the reset still to do, so that the offsets can be copied first and the reset then
    // run on its own.
    while (st.frameState != Access::FrameState::resetPhase)
      Access::advanceFrame(s, 1);
    // Bins 0 to 60 reach up to 60 * 48000 / 4096 = 703 Hz.
    std::vector<double> before(b.candidateOffset.get(), b.candidateOffset.get() + 61);
    Access::resetPhase(s);
    std::vector<double> after(b.candidateOffset.get(), b.candidateOffset.get() + 61);
    return std::pair{before, after};
  };
  auto [before, after] = offsetsAround(-3.0);
  EXPECT_GT(st.peakCount, 0u);
  EXPECT_NE(before, after);
  // With no strength in any band the same frame must pass through the reset with its offsets
  // untouched. The difference seen above therefore came from these strengths.
  for (auto& r : transients[0].resetStrength)
    r = 0.0;
  auto [unchangedBefore, unchangedAfter] = offsetsAround(-3.0);
  EXPECT_EQ(unchangedBefore, unchangedAfter);
}

TEST(OrlithVocoder, GenerationWrapClearsEveryTag) {
  auto p = prepare(sorvane::test::noise(20000, 4, 0.5f), 1, 48000.0);
  Stream s(48000.0, 1);
  s.start(p->source.get(), 0, 20000, false, 5.0, 1.0, 0.0);
  auto& st = Access::state(s);
  auto& b = Access::buffers(s);
  // A pitch of five semitones makes start() fill the ring at once, so slot 100 already carries the
  // current generation.
  ASSERT_EQ(b.ringTags[100], st.generation);
  // Puts the counter at its last value, and a tag with it, so the next generation has to wrap.
  st.generation = std::numeric_limits<std::uint32_t>::max();
  b.ringTags[100] = st.generation;
  Access::newGeneration(s);
  // The count goes on at one, since zero is the tag of an empty slot.
  EXPECT_EQ(st.generation, 1u);
  // The wrap has to clear the ring: a tag left from the first time round, such as 1, would
  // otherwise match a new generation and bring old samples back.
  for (std::uint64_t i = 0; i < Stream::ringSize; ++i)
    ASSERT_EQ(b.ringTags[i], 0u);
}

// A copy taken while a transform has run ahead of the units it reported
// carries on exactly as the original, with wide or plain bin passes.
TEST(OrlithStream, CopiesTakenMidTransformContinueBitForBit) {
  if (!platform::processorHasAvx512())
    GTEST_SKIP() << "only eight-lane transforms run ahead";
  auto p = prepare(orlith::test::drumHits(48000, 48000.0, {3000, 20000, 33000}, 2), 2, 48000.0);
  Stream a(48000.0, 2);
  a.start(p->source.get(), 0, 48000, false, 7.0, 1.25, 0.0);
  float fa[2], fb[2], fc[2];
  int copies = 0;
  // The source is stretched to about 60000 frames. At most 40000 are used by this loop and 5 *
  // 2000 by the comparisons inside it, so none of the streams reaches its end.
  for (int i = 0; i < 40000 && copies < 5; ++i) {
    ASSERT_TRUE(a.renderFrame(fa, 2));
    // Waits for a moment when the transform has done more than it has reported. The test on i
    // spreads the copies over different points of its progress.
    if (Access::state(a).fftProgress.ahead == 0 || i % 7 != 0)
      continue;
    ++copies;
    Stream b(48000.0, 2), c(48000.0, 2);
    // This copy goes on with the plain code, so work begun by the eight-lane code must be in a
    // form that the plain code can finish.
    Access::useAvx(c, false);
    ASSERT_TRUE(b.copyFrom(a));
    ASSERT_TRUE(c.copyFrom(a));
    for (int j = 0; j < 2000; ++j) {
      ASSERT_TRUE(a.renderFrame(fa, 2));
      ASSERT_TRUE(b.renderFrame(fb, 2));
      ASSERT_TRUE(c.renderFrame(fc, 2));
      for (int ch = 0; ch < 2; ++ch) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(fb[ch]), std::bit_cast<std::uint32_t>(fa[ch])) << i << " " << j;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(fc[ch]), std::bit_cast<std::uint32_t>(fa[ch])) << i << " " << j;
      }
    }
  }
  // Without at least one copy taken in the middle of a transform, the test would pass and prove
  // nothing.
  EXPECT_GT(copies, 0);
}

} // namespace
} // namespace sorvane::orlith
