/*
 * Starts auditions on the sampler engine, renders a set number of frames and compares samples,
 * playhead and horizon with values worked out by hand. The sources hold one constant value, so
 * once other gains are 1 an output sample reads directly as a fade gain times that constant.
 * Starts carry the audition generation read from the engine, and some also carry a guard taken at
 * the time of the request. Pad triggers and releases are queued and take effect in a later render,
 * so the order of queue, render and check calls matters throughout.
 */
#include "engine/SamplerAudio.h"

#include "tests/engine/SamplerAudioFixture.h"
#include "tests/support/RealtimeWatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace sorvane;
using namespace sorvane::test;
using prototype::SamplerAudio;
using prototype::StreamingPreview;

namespace {

// Mono, so the vector holds exactly one float per frame. With the default value of 1 the rendered
// sample is the gain itself.
std::shared_ptr<const engine::DecodedAudio> constantAudio(std::uint64_t frames, float value = 1.0f,
                                                          std::uint32_t rate = 48000) {
  return std::make_shared<const engine::DecodedAudio>(rate, 1, std::vector<float>(frames, value));
}

// Ignores the requested position and fills the whole span, so samples from it show gain but not
// where the stream is being read. Position has to be checked through the engine's playhead or the
// preview's own record.
class ConstantSource : public StreamingPreview::Source {
public:
  explicit ConstantSource(float value) : value_(value) {}
  void open() override {}
  void read(std::uint64_t, std::span<float> samples) override { std::fill(samples.begin(), samples.end(), value_); }
  void close() noexcept override {}

private:
  float value_;
};

// Builds a single-leaf mono preview whose leaf rate equals the preview rate. Priming happens here,
// so the tests can hand the result straight to a start call.
std::shared_ptr<StreamingPreview> constantPreview(float value, std::uint64_t frames = 48000,
                                                  std::uint32_t rate = 48000) {
  std::vector<StreamingPreview::Leaf> leaves;
  leaves.push_back({std::make_unique<ConstantSource>(value), rate, 1, frames});
  auto preview = StreamingPreview::create(std::move(leaves), rate, 1, nullptr, std::nullopt);
  preview->prime({}, 5000);
  return preview;
}

// An engine with an empty kit, so that only the audition sounds.
struct AuditionRig : EngineRig {
  // The install check uses EXPECT because a fatal ASSERT expands to a return statement with a
  // value, which a constructor cannot contain.
  explicit AuditionRig(double rate = 48000.0) : EngineRig(rate) {
    EXPECT_TRUE(install(EngineKit(static_cast<std::uint32_t>(rate))));
    settle(1.0f);
  }
};

// Reads the generation at the moment of the call, so a start made through this helper is not
// stale. Tests of refused generations call startEditPreview directly. Start and end of 0 select
// the whole source.
bool startEdit(SamplerAudio& engine, std::shared_ptr<const engine::DecodedAudio> audio, bool loop = false,
               std::unique_ptr<engine::LiveEqualizer> eq = nullptr) {
  return engine.startEditPreview(std::move(audio), engine.auditionGeneration(), 0, 0, loop, std::move(eq));
}

} // namespace

// Both fade lengths round up to whole frames: 0.25 ms at 44100 Hz is 11.025 frames, giving 12, and
// 3 ms is 132.3, giving 133.
TEST(SamplerAudioAudition, FadesAreAQuarterMillisecondInAndThreeMillisecondsOut) {
  EngineRig rig(44100.0);
  ASSERT_TRUE(rig.install(EngineKit(44100)));
  rig.settle(1.0f);
  ASSERT_TRUE(startEdit(rig.audio, constantAudio(1000, 1.0f, 44100)));
  // Renders exactly the audition's length, so frame 999 is its last frame and the engine must
  // already report it finished, with no further render.
  const auto out = rig.render(1000);
  // In over 12 frames, out over 133.
  EXPECT_EQ(out[0][0], 0.0f);
  EXPECT_NEAR(out[0][6], 6.0f / 12.0f, 1e-6f);
  EXPECT_NEAR(out[0][12], 1.0f, 1e-6f);
  // The fade-out counts back from the last frame. Frame 933 lies 66 frames before frame 999, so
  // its gain is 66/133, and frame 866 is the last one at full level.
  EXPECT_NEAR(out[0][999 - 66], 66.0f / 133.0f, 1e-6f);
  EXPECT_NEAR(out[0][999 - 133], 1.0f, 1e-6f);
  EXPECT_EQ(out[0][999], 0.0f);
  EXPECT_FALSE(rig.audio.auditionActive());
  EXPECT_EQ(rig.audio.auditionHorizon(), 0.0);
}

TEST(SamplerAudioAudition, AShortAuditionCapsBothFadesAtHalfItsLength) {
  EngineRig rig;
  ASSERT_TRUE(rig.install(EngineKit(48000)));
  rig.settle(1.0f);
  ASSERT_TRUE(startEdit(rig.audio, constantAudio(10)));
  const auto out = rig.render(12);
  // With 10 frames the gain is min(i, 9 - i) / 4: both ramps shrink to 4 steps and meet at frames
  // 4 and 5, which reach full level. The last two zeros lie past the end of the source.
  const float expected[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f};
  for (int i = 0; i < 12; ++i)
    EXPECT_NEAR(out[0][static_cast<std::size_t>(i)], expected[i], 1e-6f) << i;
}

TEST(SamplerAudioAudition, AStopLeavesAFadingTailOfThreeMillisecondsUpTo576Frames) {
  struct Case {
    double rate;
    std::uint64_t tail;
  };
  // 3 ms is 144 frames at 48000 Hz and 576 at 192000 Hz, the longest tail tested.
  for (const Case c : {Case{48000.0, 144}, Case{192000.0, 576}}) {
    SCOPED_TRACE(c.rate);
    EngineRig rig(c.rate);
    ASSERT_TRUE(rig.install(EngineKit(static_cast<std::uint32_t>(c.rate))));
    rig.settle(1.0f);
    // Looping keeps the source at full level until the stop, so the fade measured below can only
    // be the stop's tail.
    ASSERT_TRUE(startEdit(rig.audio, constantAudio(96000, 1.0f, static_cast<std::uint32_t>(c.rate)), true));
    rig.render(2000);
    const auto generation = rig.audio.auditionGeneration();
    rig.audio.stopPreview();
    // Stopping raises the generation, so a start prepared with the earlier value no longer matches
    // and is refused.
    EXPECT_GT(rig.audio.auditionGeneration(), generation);
    EXPECT_FALSE(rig.audio.auditionActive());
    // The audition is already inactive here, yet the horizon still covers the tail. A caller that
    // must wait for silence has to look at the horizon, not at auditionActive.
    EXPECT_DOUBLE_EQ(rig.audio.auditionHorizon(), static_cast<double>(c.tail) / c.rate);
    const auto out = rig.render(static_cast<int>(c.tail) + 4);
    EXPECT_NEAR(out[0][0], 1.0f, 1e-6f);
    // The tail's gain at frame i is 1 - i / (tail - 1), reaching 0 on its last frame. For 144
    // frames, frame 72 has gain 1 - 72/143, about 0.497.
    EXPECT_NEAR(out[0][c.tail / 2], 1.0f - static_cast<float>(c.tail / 2) / (c.tail - 1), 1e-5f);
    // Starts at the tail's last frame and runs through the 4 extra frames, so sound left over
    // after the tail fails as well.
    for (std::size_t i = c.tail - 1; i < out[0].size(); ++i)
      EXPECT_EQ(out[0][i], 0.0f);
  }
}

TEST(SamplerAudioAudition, StartsAreRefusedForAnotherRateAStaleGenerationOrAnEmptyRange) {
  AuditionRig rig;
  const auto generation = rig.audio.auditionGeneration();
  EXPECT_FALSE(rig.audio.startEditPreview(constantAudio(100, 1.0f, 44100), generation, 0, 0, false, nullptr));
  EXPECT_FALSE(rig.audio.startEditPreview(constantAudio(100), generation + 1, 0, 0, false, nullptr));
  // Frame 100 is one past the last frame of a 100-frame source, which leaves nothing to play.
  EXPECT_FALSE(rig.audio.startEditPreview(constantAudio(100), generation, 100, 0, false, nullptr));
  EXPECT_FALSE(rig.audio.startEditPreview(nullptr, generation, 0, 0, false, nullptr));
  EXPECT_FALSE(rig.audio.startStreamedPreview(constantPreview(0.5f, 100, 44100), generation, 0, 0, 1.0f));
  EXPECT_FALSE(rig.audio.startStreamedPreview(constantPreview(0.5f), generation, 0, 0, 1.5f));
  // Checked after the whole run of refusals: a refused start must leave the engine without an
  // audition.
  EXPECT_FALSE(rig.audio.auditionActive());
  // An end past the source plays to the source's end.
  EXPECT_TRUE(rig.audio.startEditPreview(constantAudio(100), generation, 10, 5000, false, nullptr));
  // The length is the end position after clamping, 100, not the 90 frames left to play. The
  // horizon is what takes the start at frame 10 into account.
  EXPECT_EQ(rig.audio.auditionLength(), 100u);
  EXPECT_DOUBLE_EQ(rig.audio.auditionHorizon(), 90.0 / 48000.0);
}

TEST(SamplerAudioAudition, ALoadingAuditionWaitsForQueuedPadTriggersAndItsGuard) {
  EngineRig rig;
  EngineKit kit = EngineKit(48000);
  kit.constant(1, 48000, 0.25f);
  kit.layer(0, 1);
  ASSERT_TRUE(rig.install(kit));
  rig.settle(1.0f);
  auto preview = constantPreview(0.5f);
  // Captures the audition session and the count of triggered pads at the time of the request, so
  // that a later start can tell whether a pad was hit in between.
  SamplerAudio::PreviewStartGuard guard{rig.audio.auditionSession(), rig.audio.lastTriggeredPad().count, 0, false};

  // Until a render takes it, the trigger sits in the queue, and that alone is enough to refuse the
  // start. The render of 64 frames empties the queue, after which the refusal comes from the
  // changed count.
  rig.audio.queuePadTrigger(0, 1.0f, {}, 0.0, false);
  EXPECT_FALSE(rig.audio.startStreamedPreview(preview, rig.audio.auditionGeneration(), 0, 0, 1.0f, guard));
  rig.render(64);
  // The pad hit since the request cancels it.
  EXPECT_FALSE(rig.audio.startStreamedPreview(preview, rig.audio.auditionGeneration(), 0, 0, 1.0f, guard));
  // Only the count is refreshed and the session stays as captured, so the acceptance that follows
  // shows that the count was what blocked the start.
  guard.lastTriggeredCount = rig.audio.lastTriggeredPad().count;
  EXPECT_TRUE(rig.audio.startStreamedPreview(preview, rig.audio.auditionGeneration(), 0, 0, 1.0f, guard));
  EXPECT_TRUE(rig.audio.isAuditionSource(nullptr, preview));
}

TEST(SamplerAudioAudition, APadHitHandsALoadingAuditionOverThroughItsTail) {
  EngineRig rig;
  EngineKit kit = EngineKit(48000);
  kit.constant(1, 48000, 0.25f);
  kit.layer(0, 1);
  ASSERT_TRUE(rig.install(kit));
  rig.settle(1.0f);
  auto preview = constantPreview(0.5f);
  const SamplerAudio::PreviewStartGuard guard{rig.audio.auditionSession(), rig.audio.lastTriggeredPad().count, 0,
                                              false};
  ASSERT_TRUE(rig.audio.startStreamedPreview(preview, rig.audio.auditionGeneration(), 0, 0, 1.0f, guard));
  auto out = rig.render(256);
  // Frame 200 is well past the fade-in, so the audition is at its steady level before the pad is
  // hit. The tail check below relies on that.
  ASSERT_NEAR(out[0][200], 0.5f, 1e-6f);

  rig.audio.queuePadTrigger(0, 1.0f, {}, 0.0, false);
  out = rig.render(512);
  EXPECT_FALSE(rig.audio.auditionActive());
  // The tail starts where the audition was and fades to nothing under the pad.
  EXPECT_NEAR(out[0][0], 0.5f, 0.02f);
  EXPECT_LT(out[0][100], 0.5f);
  // The 144-frame tail is over by frame 400, so only the pad's constant 0.25 remains.
  EXPECT_NEAR(out[0][400], 0.25f, 1e-6f);
  // The tail alone falls by about 0.5/143, or 0.0035, per frame. A hard cut from 0.5 to 0.25 would
  // step by 0.25 and break the bound.
  for (std::size_t i = 1; i < 400; ++i)
    EXPECT_LT(std::fabs(out[0][i] - out[0][i - 1]), 0.05f) << i;
}

// The fade-in starts at gain 0, so a streamed audition first sounds at its
// second frame, which the record names.
TEST(SamplerAudioAudition, AStreamedAuditionRecordsItsFirstFrameThatSounds) {
  AuditionRig rig;
  auto preview = constantPreview(0.5f);
  // Tracking is switched on before the start so that the first audible frame cannot be missed.
  preview->setFirstOutputTracking(true);
  ASSERT_TRUE(rig.audio.startStreamedPreview(preview, rig.audio.auditionGeneration(), 0, 0, 1.0f));
  const auto out = rig.render(256);
  ASSERT_EQ(out[0][0], 0.0f);
  ASSERT_NE(out[0][1], 0.0f);
  const auto first = preview->firstOutput();
  ASSERT_TRUE(first);
  // The start is at frame 0, so position and frame within the callback are both 1 here; with a
  // later start they would differ.
  EXPECT_EQ(first->position, 1u);
  EXPECT_EQ(first->frameInCallback, 1u);
  EXPECT_EQ(first->callbackFrames, 256u);
}

TEST(SamplerAudioAudition, EqualizerListenLevelsOfSilenceAreAbout120DecibelsDown) {
  AuditionRig rig;
  auto audio = constantAudio(48000, 0.0f);
  auto eq = std::make_unique<engine::LiveEqualizer>(engine::makeLiveEqualizer({}, 48000, 1, 0.0));
  ASSERT_TRUE(startEdit(rig.audio, audio, true, std::move(eq)));
  // Levels exist only after a block has been rendered, and taking them uses them up: the second
  // take after the render is empty again.
  EXPECT_FALSE(rig.audio.takeEqualizerListenLevels(audio).has_value());
  rig.render(256);
  const auto levels = rig.audio.takeEqualizerListenLevels(audio);
  ASSERT_TRUE(levels.has_value());
  // True silence would be minus infinity in decibels. The reading stays finite at the level of an
  // amplitude of 1e-6, since 20 * log10(1e-6) is -120.
  EXPECT_NEAR(levels->first, -120.0f, 0.01f);
  EXPECT_NEAR(levels->second, -120.0f, 0.01f);
  EXPECT_FALSE(rig.audio.takeEqualizerListenLevels(audio).has_value());
  EXPECT_TRUE(rig.audio.stopEqualizerListen(audio));
  EXPECT_FALSE(rig.audio.auditionActive());
}

TEST(SamplerAudioAudition, SwitchSourceEngineRefusesOutOfRangeValuesAndKeepsSameOnes) {
  AuditionRig rig;
  auto audio = constantAudio(48000, 0.25f);
  ASSERT_TRUE(rig.audio.startPreview(audio, rig.audio.auditionGeneration(), 0, 0, 0, 1.0, 0, nullptr));
  EXPECT_FALSE(rig.audio.switchSourceEngine(audio, 0, 16.0, 0, nullptr));
  EXPECT_FALSE(rig.audio.switchSourceEngine(audio, 2600, 1.0, 0, nullptr));
  // NaN compares false with everything, so a range check written as "below the minimum or above
  // the maximum" would let it through.
  EXPECT_FALSE(rig.audio.switchSourceEngine(audio, 0, std::numeric_limits<double>::quiet_NaN(), 0, nullptr));
  const auto session = rig.audio.auditionSession();
  // 0 and 1.0 are the values the preview was started with, so the call succeeds without opening a
  // new audition session.
  EXPECT_TRUE(rig.audio.switchSourceEngine(audio, 0, 1.0, 256, nullptr));
  EXPECT_EQ(rig.audio.auditionSession(), session);
  EXPECT_TRUE(rig.audio.switchSourceEngine(audio, 200, 1.5, 256, nullptr));
  rig.render(4096);
  EXPECT_TRUE(rig.audio.auditionActive());
  EXPECT_GT(rig.audio.auditionPlayhead(), 0u);
  EXPECT_FALSE(rig.audio.switchSourceEngine(constantAudio(100), 0, 1.0, 256, nullptr));
}

TEST(SamplerAudioAudition, SwappingInAShorterRenderingWhileLoopingWrapsThePosition) {
  AuditionRig rig;
  auto first = constantAudio(1000, 0.5f);
  ASSERT_TRUE(startEdit(rig.audio, first, true));
  rig.render(700);
  ASSERT_EQ(rig.audio.auditionPlayhead(), 700u);
  auto shorter = constantAudio(300, 0.25f);
  ASSERT_TRUE(rig.audio.swapAuditionAudio(first, shorter, rig.audio.auditionGeneration(), true));
  rig.render(1);
  // Frame 700 wraps to 700 mod 300 = 100 in the shorter audio, and the single rendered frame moves
  // it to 101.
  EXPECT_EQ(rig.audio.auditionPlayhead(), 101u);
  EXPECT_TRUE(std::isinf(rig.audio.auditionHorizon()));
  // Not looping, a position past the end ends the audition.
  auto shortest = constantAudio(50, 0.25f);
  // The playhead at 101 is past the 50 frames of the new audio. The swap itself still succeeds and
  // ends the audition at once, without a render.
  ASSERT_TRUE(rig.audio.swapAuditionAudio(shorter, shortest, rig.audio.auditionGeneration(), false));
  EXPECT_FALSE(rig.audio.auditionActive());
}

TEST(SamplerAudioAudition, SeekRestartsTheAuditionAtAFrame) {
  AuditionRig rig;
  ASSERT_TRUE(startEdit(rig.audio, constantAudio(1000, 0.5f)));
  rig.render(100);
  EXPECT_TRUE(rig.audio.seekAudition(5000)); // clamped to the last frame
  EXPECT_EQ(rig.audio.auditionPlayhead(), 999u);
  EXPECT_TRUE(rig.audio.seekAudition(400));
  rig.render(10);
  EXPECT_EQ(rig.audio.auditionPlayhead(), 410u);
  rig.audio.stopPreview();
  // A stopped audition cannot be revived by a seek, even though its tail has not been rendered
  // yet.
  EXPECT_FALSE(rig.audio.seekAudition(10));
}

TEST(SamplerAudioAudition, ARememberedLoadingHitPlaysOnceItsSoundHasLoaded) {
  EngineRig rig;
  EngineKit kit = EngineKit(48000);
  kit.constant(1, 48000, 0.25f);
  kit.layer(3, 1);
  ASSERT_TRUE(rig.install(kit));
  rig.settle(1.0f);
  // Hits on pad 3 from here on are kept under this session instead of sounding, which is why the
  // render below stays silent with no active voice.
  const auto session = rig.audio.beginLoadingPads(prototype::PadSet::of(3));
  rig.audio.queuePadTrigger(3, 0.5f, {}, 0.0, false);
  auto out = rig.render(64);
  EXPECT_EQ(out[0][40], 0.0f);
  EXPECT_EQ(rig.audio.padStatus(3).active, 0);

  const auto hit = rig.audio.takeLoadingTrigger(session);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->pad, 3u);
  EXPECT_EQ(hit->velocity, 0.5f);
  // Taking the hit removes it, so one press cannot be played twice.
  EXPECT_FALSE(rig.audio.takeLoadingTrigger(session).has_value());

  SamplerAudio::PreviewStartGuard guard{rig.audio.auditionSession(), 0, rig.audio.triggerCount(), true};
  ASSERT_TRUE(rig.audio.playLoadedAudition(3, 0.5f, rig.audio.auditionGeneration(), guard));
  // A stop in between drops it.
  rig.audio.stopAllSounds();
  rig.render(64);
  EXPECT_EQ(rig.audio.padStatus(3).active, 0);
  EXPECT_FALSE(rig.audio.playLoadedAudition(3, 0.5f, rig.audio.auditionGeneration() - 1, guard));

  // The guard is rebuilt after the stop, so that it holds the current session and trigger count
  // rather than those from before it.
  guard = {rig.audio.auditionSession(), 0, rig.audio.triggerCount(), true};
  ASSERT_TRUE(rig.audio.playLoadedAudition(3, 0.5f, rig.audio.auditionGeneration(), guard));
  out = rig.render(64);
  EXPECT_EQ(rig.audio.padStatus(3).active, 1);
}

TEST(SamplerAudioAudition, ACueAuditionLoopsItsRangeWhileHeldAndPlaysOnWhenReleased) {
  AuditionRig rig;
  auto audio = constantAudio(4800, 0.5f);
  ASSERT_TRUE(startEdit(rig.audio, audio));
  rig.render(10);
  // A cue may only be started on the source being auditioned. The other refusals cover an empty
  // range, a zero id for the gui owner and a midi owner.
  EXPECT_FALSE(rig.audio.startCuePlayback(constantAudio(4800), 1000, 1100, {prototype::TriggerOwner::gui, 5}));
  EXPECT_FALSE(rig.audio.startCuePlayback(audio, 1100, 1100, {prototype::TriggerOwner::gui, 5}));
  EXPECT_FALSE(rig.audio.startCuePlayback(audio, 1000, 1100, {prototype::TriggerOwner::gui, 0}));
  EXPECT_FALSE(rig.audio.startCuePlayback(audio, 1000, 1100, {prototype::TriggerOwner::midi, 60}));
  ASSERT_TRUE(rig.audio.startCuePlayback(audio, 1000, 1100, {prototype::TriggerOwner::gui, 5}));
  rig.render(64);
  EXPECT_GE(rig.audio.auditionPlayhead(), 1000u);
  // 64 + 450 frames go round the 100-frame range about five times, so a playhead still inside 1000
  // to 1100 shows that the loop holds.
  rig.render(450);
  EXPECT_GE(rig.audio.auditionPlayhead(), 1000u);
  EXPECT_LT(rig.audio.auditionPlayhead(), 1100u);
  EXPECT_TRUE(std::isinf(rig.audio.auditionHorizon()));

  // Releasing the owner ends the hold: the audition plays on to its end.
  rig.audio.setHeldPadRepeat(true);
  // The id matches the 5 given to startCuePlayback; that is how the release finds the hold. The
  // next render takes it from the queue, and 400 more frames carry the playhead past 1100.
  rig.audio.queuePadRelease(5);
  rig.render(64);
  rig.render(400);
  EXPECT_GT(rig.audio.auditionPlayhead(), 1100u);
  EXPECT_FALSE(std::isinf(rig.audio.auditionHorizon()));
  rig.render(4800);
  EXPECT_FALSE(rig.audio.auditionActive());
}

TEST(SamplerAudioAudition, AnElasticCueLoopsThroughItsPreparedPlayback) {
  AuditionRig rig;
  auto audio = constantAudio(48000, 0.25f);
  ASSERT_TRUE(rig.audio.startPreview(audio, rig.audio.auditionGeneration(), 0, 0, 0, 1.0, 0, nullptr));
  rig.render(256);
  ASSERT_TRUE(rig.audio.startCuePlayback(audio, 9600, 12000, {prototype::TriggerOwner::gui, 3}));
  // 40 blocks of 256 are 10240 frames, more than four rounds of the 2400-frame cue. The same
  // amount after the cue is stopped leaves the range but stays well short of the source's 48000
  // frames.
  for (int i = 0; i < 40; ++i)
    rig.render(256);
  EXPECT_TRUE(rig.audio.auditionActive());
  EXPECT_GE(rig.audio.auditionPlayhead(), 9600u);
  EXPECT_LT(rig.audio.auditionPlayhead(), 12000u);
  rig.audio.stopCueAudition();
  for (int i = 0; i < 40; ++i)
    rig.render(256);
  EXPECT_GT(rig.audio.auditionPlayhead(), 12000u);
}

TEST(SamplerAudioAudition, PitchedStreamedAndLoopingAuditionsRenderWithoutAllocatingOrLocking) {
  if (!RealtimeWatch::available())
    GTEST_SKIP() << "allocation counting is off in sanitizer builds";
  AuditionRig rig;
  // The buffers are allocated before a watched region opens, so their allocations are not counted
  // against the callback.
  std::vector<float> left(256), right(256);
  float* outputs[] = {left.data(), right.data()};
  // Calls the device callback directly instead of rig.render, so that the watched region covers
  // the engine's own work and nothing from the rig. Starting and stopping happen outside the
  // region.
  const auto callbacks = [&](int n) {
    for (int i = 0; i < n; ++i) {
      RealtimeRegion region("the audio callback");
      rig.audio.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, {});
    }
  };
  for (std::uint8_t engine : {std::uint8_t{0}, std::uint8_t{1}}) {
    SCOPED_TRACE(int{engine});
    auto audio = constantAudio(48000, 0.25f);
    ASSERT_TRUE(rig.audio.startPreview(audio, rig.audio.auditionGeneration(), 0, 0, 300, 1.2, engine, nullptr));
    callbacks(20);
    // A held cue that comes round again restarts its playback on the audio thread.
    ASSERT_TRUE(rig.audio.startCuePlayback(audio, 4800, 6000, {prototype::TriggerOwner::gui, 3}));
    // 10240 frames against a 1200-frame cue make the range come round repeatedly, which exercises
    // the restart inside the region.
    callbacks(40);
    EXPECT_TRUE(rig.audio.auditionActive());
  }
  ASSERT_TRUE(rig.audio.startStreamedPreview(constantPreview(0.25f), rig.audio.auditionGeneration(), 0, 0, 1.0f));
  callbacks(20);
  ASSERT_TRUE(startEdit(rig.audio, constantAudio(1000, 0.25f), true));
  callbacks(20);
  rig.audio.stopPreview();
  // The first block contains the whole 144-frame stop tail, and the second runs with nothing left
  // to play.
  callbacks(2);
}
