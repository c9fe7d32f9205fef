/*
 * Tests elastic playback, which plays a range of decoded audio with independent pitch and
 * duration, through both of its stretch engines. A playback is built for one output rate and
 * engine, started on a source range and then pulled frame by frame until renderFrame returns
 * false; it can be started again at any time. At neutral settings the output is compared sample by
 * sample with the source, and away from them by length, smoothness or equality between two
 * playbacks. The later tests cover copying a running state, freedom from allocation while
 * rendering, and the memory reserved and given back.
 */
#include "engine/ElasticPlayback.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/RealtimeWatch.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace sorvane::engine {
namespace {

using domain::StretchEngine;
using test::throwsExactly;

constexpr StretchEngine bothEngines[] = {StretchEngine::Signalsmith, StretchEngine::Orlith};

// For failure messages in the loops over both engines; a value other than Orlith gets the
// Signalsmith name.
const char* nameOf(StretchEngine e) {
  return e == StretchEngine::Orlith ? "Orlith" : "Signalsmith";
}

// Takes the samples interleaved, frame after frame, and moves them into the shared audio, so the
// caller's vector is not copied.
std::shared_ptr<const DecodedAudio> audio(std::vector<float> samples, std::uint16_t channels,
                                          std::uint32_t rate = 48000) {
  return std::make_shared<const DecodedAudio>(rate, channels, std::move(samples));
}

// A stereo signal whose channels differ: a sine left, noise right.
std::shared_ptr<const DecodedAudio> stereoMix(std::size_t frames, std::uint32_t rate = 48000) {
  const auto left = test::sine(frames, rate, 440.0, 0.4f);
  const auto right = test::noise(frames, 7, 0.3f);
  std::vector<float> samples(2 * frames);
  for (std::size_t f = 0; f < frames; ++f) {
    // Interleaved: frame f has its left sample at 2f and its right one at 2f + 1.
    samples[2 * f] = left[f];
    samples[2 * f + 1] = right[f];
  }
  return audio(std::move(samples), 2, rate);
}

// A source with the preparation Orlith needs, kept together.
struct Played {
  // start() gets the source by reference and the preparation as a bare pointer, so a Played has to
  // live as long as the playback that uses it.
  std::shared_ptr<const DecodedAudio> source;
  std::shared_ptr<const orlith::PreparedSource> prepared;
};

Played played(std::shared_ptr<const DecodedAudio> source, StretchEngine engine) {
  // The parameter is moved from here, so the preparation below must go through p.source. It also
  // has to be made from this very object, as a preparation is tied to the memory of its source.
  Played p{std::move(source), nullptr};
  if (engine == StretchEngine::Orlith)
    p.prepared = ElasticPlayback::prepareSource(*p.source, nullptr);
  return p;
}

// Returns left and right in turn, so the size is twice the number of frames.
std::vector<float> render(ElasticPlayback& e, std::size_t maxFrames = 10'000'000) {
  std::vector<float> out;
  float l, r;
  // The cap is tested first, so at the limit no frame is pulled and lost, and a playback that
  // never finished could not hang the test.
  while (out.size() / 2 < maxFrames && e.renderFrame(l, r)) {
    out.push_back(l);
    out.push_back(r);
  }
  return out;
}

TEST(ElasticPlayback, NeutralParametersPassTheSourceThroughSampleForSample) {
  const auto source = stereoMix(30000);
  for (auto engine : bothEngines) {
    auto p = played(source, engine);
    ElasticPlayback e(48000, engine);
    // The arguments after the source are first frame, frame count, reverse, semitones, duration
    // ratio, position within the range and the preparation. Playback thus begins at source frame
    // 1000 + 250 and has 19750 frames to go.
    e.start(*p.source, 1000, 20000, false, 0.0, 1.0, 250.0, p.prepared.get());
    ASSERT_FALSE(e.finished()) << nameOf(engine);
    EXPECT_EQ(e.pendingFrames(), 20000u - 250u) << nameOf(engine);
    const auto out = render(e);
    ASSERT_EQ(out.size(), 2u * (20000 - 250)) << nameOf(engine);
    for (std::size_t f = 0; f < out.size() / 2; ++f)
      for (unsigned c = 0; c < 2; ++c)
        ASSERT_EQ(out[2 * f + c], p.source->sampleAt(1000 + 250 + f, c)) << nameOf(engine) << " frame " << f;
    EXPECT_TRUE(e.finished());
    EXPECT_FALSE(e.failed());
  }
}

TEST(ElasticPlayback, MonoGivesEqualChannelsAndEqualStartsGiveEqualOutput) {
  const auto mono = audio(test::noise(24000, 3, 0.5f), 1);
  const auto stereo = stereoMix(24000);
  for (auto engine : bothEngines) {
    for (const auto& source : {mono, stereo}) {
      auto p = played(source, engine);
      ElasticPlayback a(48000, engine), b(48000, engine);
      a.start(*p.source, 0, 24000, false, 5.0, 1.3, 100.0, p.prepared.get());
      // The second voice renders something else first: a start is a start.
      b.start(*p.source, 0, 24000, true, -3.0, 0.7, 10.0, p.prepared.get());
      // Leaves the voice in the middle of a reversed range with other settings, so that anything
      // surviving the next start would show up as a difference.
      render(b, 3000);
      b.start(*p.source, 0, 24000, false, 5.0, 1.3, 100.0, p.prepared.get());
      const auto outA = render(a), outB = render(b);
      // With 23900 frames left and a ratio of 1.3 about 31000 are due, so the bound merely makes
      // sure that the comparison covers real output.
      ASSERT_GT(outA.size(), 2u * 20000) << nameOf(engine);
      ASSERT_EQ(outA, outB) << nameOf(engine);
      // Compares the pointers, so the check runs for the mono source alone.
      if (source == mono) {
        for (std::size_t f = 0; f < outA.size() / 2; ++f)
          ASSERT_EQ(outA[2 * f], outA[2 * f + 1]) << nameOf(engine) << " frame " << f;
      }
    }
  }
}

TEST(ElasticPlayback, RangeLimitsAreAcceptedOrRefused) {
  // Both limits belong to the range: 25 semitones either way, and ratios from 1/15, about 0.0667,
  // to 15. A refused pair shows up in isValidRange and again as a playback that is finished right
  // after its start.
  struct Case {
    double semitones, ratio;
    bool valid;
  } cases[] = {{25.0, 1.0, true},          {-25.0, 1.0, true},
               {25.0001, 1.0, false},      {-25.0001, 1.0, false},
               {0.0, 1.0 / 15.0, true},    {0.0, 15.0, true},
               {0.0, 0.066, false},        {0.0, 15.01, false},
               {std::nan(""), 1.0, false}, {0.0, std::numeric_limits<double>::infinity(), false}};
  const auto source = audio(test::sine(20000, 48000, 300.0), 1);
  for (auto engine : bothEngines) {
    auto p = played(source, engine);
    for (const auto& c : cases) {
      EXPECT_EQ(ElasticPlayback::isValidRange(c.semitones, c.ratio), c.valid) << c.semitones << " " << c.ratio;
      ElasticPlayback e(48000, engine);
      e.start(*p.source, 0, 20000, false, c.semitones, c.ratio, 0.0, p.prepared.get());
      EXPECT_EQ(e.finished(), !c.valid) << nameOf(engine) << " " << c.semitones << " " << c.ratio;
      if (c.valid) {
        // Even the shortest ratio leaves something to play: 20000 / 15 is about 1333 frames.
        EXPECT_GE(e.pendingFrames(), 1u);
        float l, r;
        EXPECT_TRUE(e.renderFrame(l, r));
      }
    }
  }
}

TEST(ElasticPlayback, SignalsmithIgnoresChangesOutsideTheRange) {
  const auto source = stereoMix(20000);
  ElasticPlayback e(48000, StretchEngine::Signalsmith);
  e.start(*source, 0, 20000, false, 0.0, 1.0, 0.0, nullptr);
  float l, r;
  for (int i = 0; i < 10; ++i)
    e.renderFrame(l, r);
  // Each pair has one bad value, and in the last one the pitch alone would be fine: a bad half
  // rejects the whole change.
  for (auto [semitones, ratio] : {std::pair{25.5, 1.0}, {0.0, 16.0}, {std::nan(""), 2.0}, {3.0, 0.0}}) {
    e.setParameters(semitones, ratio);
    // An accepted change away from neutral would begin to prime the stretcher, so this shows that
    // the call had no effect.
    EXPECT_FALSE(e.signalsmith()->priming()) << semitones << " " << ratio;
    EXPECT_EQ(e.pendingFrames(), 20000u - 10u);
  }
  const auto rest = render(e);
  ASSERT_EQ(rest.size(), 2u * (20000 - 10));
  // Looks at the noise channel, continuing at frame 10 after the ten frames already played.
  for (std::size_t f = 0; f < rest.size() / 2; ++f)
    ASSERT_EQ(rest[2 * f + 1], source->sampleAt(10 + f, 1)) << f;
}

TEST(ElasticPlayback, StartsThatFailTheirChecksLeaveThePlaybackFinished) {
  const auto source = audio(test::sine(10000, 48000, 300.0, 0.5f, 2), 2);
  // The same samples in other memory.
  const auto copy = audio(std::vector<float>(source->samples().begin(), source->samples().end()), 2);
  // Equal samples are not enough for a preparation to fit: this one is refused further down
  // because it belongs to the copy's memory.
  const auto preparedCopy = ElasticPlayback::prepareSource(*copy, nullptr);
  const auto prepared = ElasticPlayback::prepareSource(*source, nullptr);
  // The position must lie inside the range, so 5000 of 5000 is already too far. The range must lie
  // inside the source: 9000 + 1001 is one frame more than its 10000.
  struct Case {
    std::uint64_t start, count;
    double position;
  } cases[] = {{0, 5000, 5000.0},
               {0, 5000, -1.0},
               {0, 5000, std::nan("")},
               {0, 0, 0.0},
               {10000, 10, 0.0},
               {9000, 1001, 0.0},
               {0, 5000, std::numeric_limits<double>::infinity()}};
  for (auto engine : bothEngines)
    for (const auto& c : cases) {
      ElasticPlayback e(48000, engine);
      e.start(*source, c.start, c.count, false, 2.0, 1.0, c.position, prepared.get());
      EXPECT_TRUE(e.finished()) << nameOf(engine) << " " << c.start << " " << c.count << " " << c.position;
      EXPECT_EQ(e.pendingFrames(), 0u);
      // Set to 1 so that the zeros below can come just from renderFrame, which writes silence even
      // when it returns false.
      float l = 1, r = 1;
      EXPECT_FALSE(e.renderFrame(l, r));
      EXPECT_EQ(l, 0.0f);
      EXPECT_EQ(r, 0.0f);
    }
  ElasticPlayback e(48000, StretchEngine::Orlith);
  e.start(*source, 0, 10000, false, 2.0, 1.0, 0.0, preparedCopy.get());
  EXPECT_TRUE(e.finished());
  // Orlith cannot start without a preparation, even for a valid range.
  e.start(*source, 0, 10000, false, 2.0, 1.0, 0.0, nullptr);
  EXPECT_TRUE(e.finished());
  // A range preparation serves exactly its own range.
  const auto range = ElasticPlayback::prepareSource(*source, 2000, 3000, nullptr);
  // The same playback was refused twice before, so a failed start does not stand in the way of a
  // later one.
  e.start(*source, 2000, 3000, false, 2.0, 1.0, 0.0, range.get());
  EXPECT_FALSE(e.finished());
  // One frame less lies fully inside the prepared range and is refused all the same. It also ends
  // the playback that was running.
  e.start(*source, 2000, 2999, false, 2.0, 1.0, 0.0, range.get());
  EXPECT_TRUE(e.finished());
  e.start(*source, 2001, 3000, false, 2.0, 1.0, 0.0, range.get());
  EXPECT_TRUE(e.finished());
}

TEST(ElasticPlayback, ReverseStartsAtTheLastFrameAndFadesTowardZeroPastTheFirst) {
  const auto source = audio({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f}, 1);
  ElasticPlayback e(48000, StretchEngine::Signalsmith);
  // Frames 2 to 7 hold 0.3 to 0.8, so the reversed output runs from 0.8 down to 0.3, with each
  // mono sample given to both channels.
  e.start(*source, 2, 6, true, 0.0, 1.0, 0.0, nullptr);
  EXPECT_EQ(render(e), (std::vector<float>{0.8f, 0.8f, 0.7f, 0.7f, 0.6f, 0.6f, 0.5f, 0.5f, 0.4f, 0.4f, 0.3f, 0.3f}));
  // Half a frame in, the first value lies between 0.8 and 0.7. The last lies between 0.3 and
  // silence, and not between 0.3 and the 0.2 that precedes the range, so samples outside the range
  // are not heard.
  e.start(*source, 2, 6, true, 0.0, 1.0, 0.5, nullptr);
  const auto half = render(e);
  ASSERT_EQ(half.size(), 12u);
  EXPECT_FLOAT_EQ(half[0], 0.75f);
  EXPECT_FLOAT_EQ(half[10], 0.15f); // halfway from the range's first frame to silence
}

TEST(ElasticPlayback, DirectPlaybackSwitchesToStretchedAfterTheOutputLatencyWithACrossfade) {
  const std::size_t frames = 48000;
  const auto source = audio(test::sine(frames, 48000, 500.0, 0.5f, 2), 2);
  ElasticPlayback e(48000, StretchEngine::Signalsmith);
  e.start(*source, 0, frames, false, 0.0, 1.0, 0.0, nullptr);
  // Fetched after the start and kept, so that the voice's state can be followed while frames are
  // pulled through the playback.
  const auto& voice = *e.signalsmith();
  const auto latency = static_cast<std::size_t>(voice.stretcher().outputLatency());
  ASSERT_GT(latency, 0u);
  float l, r;
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(e.renderFrame(l, r));
  // Asks for the change but does not yet make the switch: the stretcher first needs as many frames
  // as its output latency.
  e.setParameters(0.0, 2.0);
  EXPECT_TRUE(voice.direct());
  // Direct output goes on unchanged while the stretcher primes.
  for (std::size_t i = 0; i < latency; ++i) {
    ASSERT_TRUE(voice.direct()) << i;
    ASSERT_TRUE(e.renderFrame(l, r));
    ASSERT_EQ(l, source->sampleAt(1000 + i, 0)) << i;
    ASSERT_EQ(r, source->sampleAt(1000 + i, 1)) << i;
  }
  EXPECT_FALSE(voice.direct());
  EXPECT_FALSE(voice.priming());
  // 144 frames are 3 ms at 48 kHz.
  EXPECT_EQ(voice.crossfadeLength(), 144u);
  // Position counts source frames, and direct playback uses one for each output frame.
  EXPECT_DOUBLE_EQ(e.position(), 1000.0 + static_cast<double>(latency));
  // The crossfade starts on the direct signal and hands over smoothly to the
  // stretched one, which has the same tone.
  float previous = l;
  double largestStep = 0.0;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(e.renderFrame(l, r));
    if (i == 0) {
      // At the first frame of the crossfade the direct signal still has its full weight, so the
      // output continues with the next source sample.
      EXPECT_NEAR(l, source->sampleAt(1000 + latency, 0), 1e-6);
    }
    largestStep = std::max(largestStep, std::fabs(static_cast<double>(l) - previous));
    previous = l;
  }
  // A 500 Hz sine at 0.5 moves at most 0.033 per frame.
  EXPECT_LT(largestStep, 0.05);
  // Twice as long: what is left of the range plays over about twice its frames.
  const double left = frames - e.position();
  // The position already accounts for the 2000 frames played since the switch, so what is left is
  // counted in source frames and doubled.
  const auto rest = render(e).size() / 2;
  EXPECT_NEAR(static_cast<double>(rest), 2.0 * left, 0.01 * left);
}

TEST(ElasticPlayback, NeutralOrlithPlaybackHandsTheSwitchToItsStream) {
  const std::size_t frames = 48000;
  const auto source = audio(test::sine(frames, 48000, 500.0, 0.5f, 2), 2);
  auto p = played(source, StretchEngine::Orlith);
  ElasticPlayback e(48000, StretchEngine::Orlith);
  e.start(*p.source, 0, frames, false, 0.0, 1.0, 0.0, p.prepared.get());
  // At neutral settings the source is played without the ring, which is what this test follows
  // through the change.
  ASSERT_FALSE(e.orlith()->ringActive());
  float l, r;
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(e.renderFrame(l, r));
  e.setParameters(0.0, 2.0);
  // The stream keeps playing dry while it primes (well over 1000 frames),
  // without a ring in between.
  for (std::size_t i = 0; i < 1000; ++i) {
    ASSERT_TRUE(e.renderFrame(l, r));
    ASSERT_EQ(l, source->sampleAt(1000 + i, 0)) << i;
  }
  EXPECT_FALSE(e.orlith()->ringActive());
  const double left = frames - e.position();
  const auto rest = render(e).size() / 2;
  // The frames still played dry use up one source frame each, so the rest comes out shorter than
  // twice what is left; 2 frames are added for rounding. With 46000 left, the count must lie
  // between 69000 and 92002.
  EXPECT_GT(static_cast<double>(rest), 1.5 * left);
  EXPECT_LT(static_cast<double>(rest), 2.0 * left + 2.0);
  EXPECT_FALSE(e.failed());
}

TEST(ElasticPlayback, ReturningToNeutralBeforeTheSwitchCancelsIt) {
  const std::size_t frames = 20000;
  const auto source = stereoMix(frames);
  ElasticPlayback e(48000, StretchEngine::Signalsmith);
  e.start(*source, 0, frames, false, 0.0, 1.0, 0.0, nullptr);
  float l, r;
  for (int i = 0; i < 100; ++i)
    e.renderFrame(l, r);
  e.setParameters(3.0, 1.0);
  for (int i = 0; i < 200; ++i)
    e.renderFrame(l, r);
  // The 200 frames are fewer than the latency, so the switch has not happened and can still be
  // called off.
  EXPECT_TRUE(e.signalsmith()->priming());
  e.setParameters(0.0, 1.0);
  EXPECT_FALSE(e.signalsmith()->priming());
  // 100 frames came before the change and 200 during the priming, and those 200 were ordinary
  // direct frames. Priming therefore takes nothing from the range.
  EXPECT_EQ(e.pendingFrames(), frames - 300);
  const auto rest = render(e);
  ASSERT_EQ(rest.size(), 2 * (frames - 300));
  for (std::size_t f = 0; f < rest.size() / 2; ++f)
    ASSERT_EQ(rest[2 * f], source->sampleAt(300 + f, 0)) << f;
  EXPECT_TRUE(e.signalsmith()->direct());
}

TEST(ElasticPlayback, OrlithDrainPlaysOutTheRingAndFinishes) {
  const auto source = audio(test::sine(48000, 48000, 330.0, 0.5f, 2), 2);
  auto p = played(source, StretchEngine::Orlith);
  ElasticPlayback e(48000, StretchEngine::Orlith);
  e.start(*p.source, 0, 48000, false, 4.0, 1.0, 0.0, p.prepared.get());
  const auto& voice = *e.orlith();
  ASSERT_TRUE(voice.ringActive());
  // The ring is filled at the start with 144 frames, and the count is the same after 5000 pulled
  // frames, so what is taken out is replaced as playback goes on.
  EXPECT_EQ(voice.prefillFrames(), 144);
  EXPECT_EQ(voice.ringCount(), 144u);
  float l, r;
  for (int i = 0; i < 5000; ++i)
    ASSERT_TRUE(e.renderFrame(l, r));
  const auto held = voice.ringCount();
  EXPECT_EQ(held, 144u);
  // From here on the ring is no longer refilled. Just the 144 frames it holds are still delivered,
  // although most of the range has not been played.
  e.drain();
  e.setParameters(-7.0, 2.0); // ignored once drained
  std::size_t delivered = 0;
  while (e.renderFrame(l, r))
    ++delivered;
  EXPECT_EQ(delivered, held);
  EXPECT_TRUE(e.finished());
  // Neutral Orlith playback has no ring, so drain changes nothing there.
  ElasticPlayback neutral(48000, StretchEngine::Orlith);
  neutral.start(*p.source, 0, 1000, false, 0.0, 1.0, 0.0, p.prepared.get());
  neutral.drain();
  // 1000 frames in two channels: the whole range, as if drain had not been called.
  EXPECT_EQ(render(neutral).size(), 2000u);
}

TEST(ElasticPlayback, CopyStateFromContinuesExactlyAsTheOriginal) {
  const auto source = stereoMix(60000);
  for (auto engine : bothEngines) {
    auto p = played(source, engine);
    ElasticPlayback original(48000, engine);
    original.start(*p.source, 500, 50000, false, 5.0, 1.2, 0.0, p.prepared.get());
    float l, r;
    for (int i = 0; i < 7777; ++i)
      ASSERT_TRUE(original.renderFrame(l, r));
    original.setParameters(-2.0, 0.9); // a glide in progress is part of the state
    for (int i = 0; i < 100; ++i)
      original.renderFrame(l, r);
    // Needs the same output rate and engine as the original; the checks after the loop show each
    // mismatch being refused.
    ElasticPlayback copy(48000, engine);
    ASSERT_TRUE(copy.copyStateFrom(original)) << nameOf(engine);
    EXPECT_EQ(copy.position(), original.position());
    EXPECT_EQ(copy.pendingFrames(), original.pendingFrames());
    // The two are rendered one after the other, so the copy must have its own state: if they
    // shared any, the first to run would use it up.
    EXPECT_EQ(render(copy), render(original)) << nameOf(engine);
  }
  ElasticPlayback a(48000, StretchEngine::Signalsmith), b(48000, StretchEngine::Orlith),
      c(44100, StretchEngine::Signalsmith);
  EXPECT_FALSE(a.copyStateFrom(b));
  EXPECT_FALSE(b.copyStateFrom(a));
  EXPECT_FALSE(a.copyStateFrom(c));
  // A Signalsmith voice in the middle of its switch cannot be copied.
  a.start(*source, 0, 60000, false, 0.0, 1.0, 0.0, nullptr);
  a.setParameters(2.0, 1.0);
  float l, r;
  // One frame is far too few to finish priming, so the voice is sure to be in the middle of its
  // switch.
  a.renderFrame(l, r);
  ASSERT_TRUE(a.signalsmith()->priming());
  ElasticPlayback d(48000, StretchEngine::Signalsmith);
  EXPECT_FALSE(d.copyStateFrom(a));
}

TEST(ElasticPlayback, RenderingChangingAndCopyingAllocateNothingAndTakeNoLock) {
  if (!test::RealtimeWatch::available())
    GTEST_SKIP() << "allocation counting needs the default allocator";
  const auto source = stereoMix(96000);
  for (auto engine : bothEngines) {
    auto p = played(source, engine);
    auto q = played(audio(test::sine(44100, 44100, 300.0), 1, 44100), engine);
    // The sources, preparations and playbacks are all built before the region begins, since
    // building them allocates. The region is declared last and so ends before any of them is
    // destroyed.
    ElasticPlayback e(48000, engine), neutral(48000, engine), copy(48000, engine), other(48000, engine);
    e.start(*p.source, 0, 96000, false, 7.0, 1.5, 0.0, p.prepared.get());
    neutral.start(*p.source, 0, 96000, true, 0.0, 1.0, 0.0, p.prepared.get());
    test::RealtimeRegion region(nameOf(engine));
    float l, r;
    for (int i = 0; i < 20000; ++i)
      e.renderFrame(l, r);
    // A large change while running, with a ratio going from lengthening to shortening, so a buffer
    // sized for the first settings would have to grow.
    e.setParameters(-12.0, 0.5);
    for (int i = 0; i < 20000; ++i) {
      e.renderFrame(l, r);
      neutral.renderFrame(l, r);
    }
    // Leaving neutral on the audio thread primes the stretcher there.
    neutral.setParameters(3.0, 2.0);
    for (int i = 0; i < 10000; ++i)
      neutral.renderFrame(l, r);
    // The target was constructed but never started, so the copy itself has to find all the room it
    // needs already there.
    copy.copyStateFrom(e);
    copy.drain();
    while (copy.renderFrame(l, r)) {
    }
    (void)e.position();
    (void)e.pendingFrames();
    // Starts may happen on the audio thread too, at the range's extremes
    // and from a source at another rate, whose seeks are the longest.
    e.start(*p.source, 100, 50000, true, -4.0, 0.8, 10.0, p.prepared.get());
    for (int i = 0; i < 5000; ++i)
      e.renderFrame(l, r);
    for (const double ratio : {1.0 / 15.0, 15.0})
      for (const double semitones : {-25.0, 25.0}) {
        // All four corners of the permitted range are started from a position inside it, each on
        // top of the playback still running from the round before.
        e.start(*p.source, 0, 96000, false, semitones, ratio, 40000.0, p.prepared.get());
        other.start(*q.source, 0, 44100, true, semitones, ratio, 20000.0, q.prepared.get());
        for (int i = 0; i < 500; ++i) {
          e.renderFrame(l, r);
          other.renderFrame(l, r);
        }
      }
  }
}

TEST(ElasticPlayback, ConstructionReservesAndReleasesItsMemory) {
  EXPECT_EQ(ElasticPlayback::memoryEstimate(48000, StretchEngine::Signalsmith), 1048576u);
  EXPECT_EQ(ElasticPlayback::memoryEstimate(44100, StretchEngine::Signalsmith), 1048576u);
  // The estimate grows with the rate: 1 MiB at 44100 and 48000 Hz, 2 MiB at 96000 and 4 MiB at
  // 192000.
  EXPECT_EQ(ElasticPlayback::memoryEstimate(96000, StretchEngine::Signalsmith), 2u * 1048576);
  EXPECT_EQ(ElasticPlayback::memoryEstimate(192000, StretchEngine::Signalsmith), 4u * 1048576);
  EXPECT_EQ(ElasticPlayback::memoryEstimate(48000, StretchEngine::Orlith),
            orlith::Stream::memoryBytes(48000.0, 2) + sizeof(OrlithVoice));
  // The stretcher fits the memory reserved for it at every rate.
  for (std::uint32_t rate : {8000u, 22050u, 44100u, 48000u, 48001u, 88200u, 96000u, 176400u, 192000u})
    EXPECT_LE(SignalsmithVoice::memoryBytes(rate), ElasticPlayback::memoryEstimate(rate, StretchEngine::Signalsmith))
        << rate;
  // Once the shared transform tables exist, a voice allocates no more than it declares.
  SignalsmithVoice first(48000);
  if (test::RealtimeWatch::available())
    for (std::uint32_t rate : {8000u, 48000u, 96000u, 192000u}) {
      // Counts from here until stop(), which comes before the voice is destroyed and before the
      // expectations run, so that they add nothing to the count.
      test::RealtimeWatch watch;
      auto voice = std::make_unique<SignalsmithVoice>(rate);
      watch.stop();
      EXPECT_LE(watch.allocatedBytes(), SignalsmithVoice::memoryBytes(rate)) << rate;
      // A lower bound as well, so that the declared size cannot pass by simply being far too
      // large.
      EXPECT_GT(watch.allocatedBytes(), SignalsmithVoice::memoryBytes(rate) / 2) << rate;
    }
  // The values just outside the limits of 8000 and 192000, and zero.
  for (std::uint32_t rate : {7999u, 192001u, 0u}) {
    EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { ElasticPlayback e(rate, StretchEngine::Signalsmith); },
                                                     "Elastic playback requires an output rate from 8 to 192 kHz."));
    EXPECT_THROW(ElasticPlayback(rate, StretchEngine::Orlith), std::invalid_argument);
  }
  // Signalsmith and Orlith are the two known engines; a value cast from outside them must throw
  // and not fall back to either.
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { ElasticPlayback e(48000, static_cast<StretchEngine>(2)); },
                                                   "Unknown pitch/time engine"));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>(
      [&] { ElasticPlayback::memoryEstimate(48000, static_cast<StretchEngine>(7)); }, "Unknown pitch/time engine"));

  // Other owners may hold reservations too, so the checks use the difference from this value.
  const auto before = PitchPlaybackMemory::reservedBytes();
  {
    // The inner scope destroys both playbacks before the last check, which expects every reserved
    // byte to be back.
    ElasticPlayback a(48000, StretchEngine::Signalsmith), b(48000, StretchEngine::Orlith);
    EXPECT_EQ(PitchPlaybackMemory::reservedBytes() - before,
              ElasticPlayback::memoryEstimate(48000, StretchEngine::Signalsmith) +
                  ElasticPlayback::memoryEstimate(48000, StretchEngine::Orlith));
  }
  EXPECT_EQ(PitchPlaybackMemory::reservedBytes(), before);
}

TEST(ElasticPlaybackPrepareSource, ChecksTheSourceAndHoldsItsPoolShareWhileShared) {
  const auto source = audio(test::noise(20000, 2, 0.5f, 2), 2);
  // The three bad ranges start at the very end, are empty, or run one frame over: 100 + 19901 =
  // 20001 of 20000.
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { ElasticPlayback::prepareSource(*source, 20000, 1, nullptr); },
                                                   "Orlith source range is invalid."));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { ElasticPlayback::prepareSource(*source, 0, 0, nullptr); },
                                                   "Orlith source range is invalid."));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>(
      [&] { ElasticPlayback::prepareSource(*source, 100, 19901, nullptr); }, "Orlith source range is invalid."));
  const auto slow = audio(test::noise(2000, 2, 0.5f), 1, 7999);
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { ElasticPlayback::prepareSource(*slow, nullptr); },
                                                   "Orlith requires mono or stereo audio from 8 to 192 kHz."));
  // Set before the call, so the request is refused at once with a plain runtime error, unlike a
  // cancellation that arrives during the work.
  std::atomic<bool> cancel{true};
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { ElasticPlayback::prepareSource(*source, &cancel); },
                                                "Orlith preparation cancelled."));
  // A cancellation during the work comes from the analysis itself.
  int polls = 0;
  // The first poll answers no and the second yes, so the work gets going before it is stopped.
  EXPECT_THROW(ElasticPlayback::prepareSource(*source, [&] { return ++polls > 1; }), orlith::Cancelled);

  const auto before = PitchPlaybackMemory::reservedBytes();
  const auto processingBefore = AudioProcessingMemory::threadHeldBytes();
  // The flag is still set from the check above and would cancel this preparation as well.
  cancel = false;
  auto prepared = ElasticPlayback::prepareSource(*source, 1000, 5000, &cancel);
  EXPECT_EQ(AudioProcessingMemory::threadHeldBytes(), processingBefore); // the working memory is returned
  EXPECT_EQ(PitchPlaybackMemory::reservedBytes() - before, prepared->memoryBytes());
  EXPECT_EQ(prepared->view.frameCount, 5000u);
  // The view points into the source's own samples: frame 1000 starts at offset 2000 and its right
  // channel at 2001. The audio is not copied, so the source has to outlive the preparation.
  EXPECT_EQ(prepared->view.channels[1], source->samples().data() + 1 + 1000 * 2);
  auto shared = prepared;
  // Drops one of two owners. The reservation belongs to the shared object, so it is neither
  // doubled by the copy nor returned until the last owner lets go.
  prepared.reset();
  EXPECT_EQ(PitchPlaybackMemory::reservedBytes() - before, shared->memoryBytes());
  shared.reset();
  EXPECT_EQ(PitchPlaybackMemory::reservedBytes(), before);
}

} // namespace
} // namespace sorvane::engine
