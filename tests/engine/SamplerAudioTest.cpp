/*
 * Checks the engine from snapshot to output samples: a kit is compiled, installed, triggered
 * through the queue and rendered by direct callbacks, after which counters, pad status and samples
 * are read. Queued triggers take effect in a later callback, so the order of queueing, stopping,
 * installing and rendering is what many tests are about. Sounds are constant, so once the master
 * level has settled the expected output is the sample value times the level. Binding host locks
 * switches a rig to hosted behaviour, which some tests run beside the standalone one.
 */
#include "engine/SamplerAudio.h"

#include "tests/engine/SamplerAudioFixture.h"
#include "tests/support/RealtimeWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

using namespace sorvane;
using namespace sorvane::test;
using prototype::PadSet;
using prototype::SamplerAudio;
using prototype::TriggerOwner;

namespace {

// A streamed preview of a source whose every sample is `value`.
class ConstantSource : public prototype::StreamingPreview::Source {
public:
  explicit ConstantSource(float value) : value_(value) {}
  void open() override {}
  // The frame position is ignored since every position holds the same value. NaN passes through as
  // it is, which the non-finite mix test relies on.
  void read(std::uint64_t, std::span<float> samples) override { std::fill(samples.begin(), samples.end(), value_); }
  void close() noexcept override {}

private:
  float value_;
};

// Builds a preview of one mono leaf and primes it before handing it over, so a test can start it
// at once. The source moves into the leaf, which owns it from then on.
std::shared_ptr<prototype::StreamingPreview> constantPreview(float value, std::uint64_t frames = 48000,
                                                             std::uint32_t rate = 48000) {
  std::vector<prototype::StreamingPreview::Leaf> leaves;
  leaves.push_back({std::make_unique<ConstantSource>(value), rate, 1, frames});
  auto preview = prototype::StreamingPreview::create(std::move(leaves), rate, 1, nullptr, std::nullopt);
  preview->prime({}, 5000);
  return preview;
}

// One sound on pad 0. The rate must equal the device's or the install is refused; the default
// length is a second, so the voice outlasts the few blocks a test renders.
EngineKit oneSound(float value = 0.25f, std::uint64_t frames = 48000, std::uint32_t rate = 48000) {
  EngineKit kit(rate);
  kit.constant(1, frames, value);
  kit.layer(0, 1);
  return kit;
}

} // namespace

// Usable rates are whole numbers from 8000 to 192000, both ends included. Any other is stored as
// 0, which stands for no usable device and blocks installs.
TEST(SamplerAudio, KeepsOnlyWholeDeviceRatesInRangeAndRefusesInstallsWithoutOne) {
  struct Case {
    double rate;
    std::uint32_t stored;
  };
  const Case cases[] = {{48000.0, 48000},
                        {192000.0, 192000},
                        {8000.0, 8000},
                        {44100.5, 0},
                        {7999.0, 0},
                        {192001.0, 0},
                        {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    EngineRig rig(c.rate);
    EXPECT_EQ(rig.audio.deviceSampleRate(), c.stored);
    // A refused device rate still needs a kit compiled at a valid one, so that the install fails
    // for want of a device rate and not because of the snapshot.
    const auto rate = c.stored == 0 ? 48000u : c.stored;
    EXPECT_EQ(rig.install(oneSound(0.25f, 100, rate)), c.stored != 0);
    EXPECT_EQ(rig.audio.playbackReady(), c.stored != 0);
  }
  // A usable device starting later makes installs work again.
  EngineRig rig(44100.5);
  rig.device.setRate(44100.0);
  // The new rate counts only once the device announces its start; changing it on the device alone
  // tells the engine nothing.
  rig.audio.audioDeviceAboutToStart(&rig.device);
  EXPECT_TRUE(rig.install(oneSound(0.25f, 100, 44100)));
}

TEST(SamplerAudio, ASnapshotOfAnotherRateOrANullOneIsRefusedAndConsumed) {
  EngineRig rig(48000.0);
  auto other = oneSound(0.25f, 100, 44100).compile();
  EXPECT_FALSE(rig.audio.installPlaybackSnapshot(other));
  // The install takes the pointer by reference and empties it even when it refuses, so a caller
  // can't retry with the same snapshot and must compile another.
  EXPECT_EQ(other, nullptr);
  std::unique_ptr<const engine::PlaybackSnapshot> none;
  EXPECT_FALSE(rig.audio.installPlaybackSnapshot(none));
  EXPECT_FALSE(rig.audio.playbackReady());
}

TEST(SamplerAudio, StaleGenerationsAreRefusedAndTheOldKitKeepsPlaying) {
  EngineRig rig;
  ASSERT_TRUE(rig.install(oneSound(0.25f)));
  rig.settle(1.0f);
  // Both numbers are read before the attempts below. An install that names a generation goes ahead
  // only if it is still the current one.
  const auto audition = rig.audio.auditionGeneration();
  const auto output = rig.audio.outputGeneration();

  for (int which = 0; which < 2; ++which) {
    auto next = oneSound(0.5f).compile();
    if (which == 0)
      EXPECT_FALSE(rig.audio.installPlaybackSnapshot(next, audition - 1, std::nullopt));
    else
      EXPECT_FALSE(rig.audio.installPlaybackSnapshot(next, std::nullopt, output + 1));
    EXPECT_EQ(next, nullptr);
  }
  rig.audio.queuePadTrigger(0, 1.0f, {}, 0.0, false);
  const auto out = rig.render(64);
  // Still the first kit's 0.25: neither refused snapshot, whose sound is 0.5, reached the audio.
  EXPECT_NEAR(out[0][40], 0.25f, 1e-6f);

  auto current = oneSound(0.5f).compile();
  EXPECT_TRUE(rig.audio.installPlaybackSnapshot(current, audition, output));
}

TEST(SamplerAudio, ASameRateSnapshotSwapsIntoTheRunningKernelAndKeepsTheAudition) {
  EngineRig rig;
  ASSERT_TRUE(rig.install(oneSound(0.25f)));
  // Kept to compare addresses: a swap at the same rate must leave this very kernel in place,
  // because the audition lives on only if the kernel does.
  const auto* kernel = rig.audio.kernel();
  auto audio = std::make_shared<const engine::DecodedAudio>(48000, 1, std::vector<float>(48000, 0.1f));
  ASSERT_TRUE(rig.audio.startEditPreview(audio, rig.audio.auditionGeneration(), 0, 0, true, nullptr));
  const auto generation = rig.audio.auditionGeneration();

  ASSERT_TRUE(rig.install(oneSound(0.5f)));
  EXPECT_EQ(rig.audio.kernel(), kernel);
  EXPECT_TRUE(rig.audio.auditionActive());
  EXPECT_EQ(rig.audio.auditionGeneration(), generation);

  // Another device rate means a new kernel; the device start already ended
  // the audition.
  rig.device.setRate(44100.0);
  // The restart alone ends the audition, before any kit of the new rate is installed.
  rig.audio.audioDeviceAboutToStart(&rig.device);
  EXPECT_FALSE(rig.audio.auditionActive());
  ASSERT_TRUE(rig.install(oneSound(0.5f, 100, 44100)));
  ASSERT_NE(rig.audio.kernel(), nullptr);
  EXPECT_EQ(rig.audio.kernel()->sampleRate(), 44100u);
}

TEST(SamplerAudio, ATriggerQueuedBeforeAStopIsNotPlayedAfterIt) {
  EngineRig rig;
  ASSERT_TRUE(rig.install(oneSound(0.25f)));
  rig.settle(1.0f);

  rig.audio.queuePadTrigger(0, 1.0f, {}, 0.0, false);
  // No callback runs between the trigger and the stop, so the trigger is still waiting in the
  // queue when the stop must cancel it.
  rig.audio.stopAllSounds();
  auto out = rig.render(128);
  EXPECT_EQ(rig.audio.triggerCount(), 0u);
  EXPECT_EQ(out[0][100], 0.0f);

  // The stop epoch (held notes cleared) drops what is pending and resets
  // the kernel.
  rig.audio.queuePadTrigger(0, 1.0f, {}, 0.0, false);
  rig.audio.clearHeldMidiNotes();
  out = rig.render(128);
  EXPECT_EQ(out[0][100], 0.0f);
  // The count is 1 and not 2: the earlier stopAllSounds cancelled its trigger without a stop
  // epoch.
  EXPECT_EQ(rig.audio.statistics().stopEpochsApplied, 1u);

  // A trigger queued now plays.
  rig.audio.queuePadTrigger(0, 1.0f, {}, 0.0, false);
  out = rig.render(128);
  EXPECT_NEAR(out[0][100], 0.25f, 1e-6f);
}

TEST(SamplerAudio, AReleaseQueuedBeforeAHotSwapStillReachesItsVoice) {
  EngineRig rig;
  EngineKit kit = oneSound(0.25f);
  kit.mode(0, 1); // hold
  ASSERT_TRUE(rig.install(kit));
  ASSERT_TRUE(rig.audio.holdInUse());
  rig.settle(1.0f);
  rig.audio.queuePadTrigger(0, 1.0f, {TriggerOwner::gui, 7}, 0.0, false);
  rig.render(256);
  ASSERT_EQ(rig.audio.padStatus(0).active, 1);

  // The release is queued but not yet rendered when the same kit is installed again. Were the swap
  // to empty the queue, the held voice would sound on with nobody left to release it.
  rig.audio.queuePadRelease(7);
  ASSERT_TRUE(rig.install(kit));
  rig.render(64);
  EXPECT_EQ(rig.audio.padStatus(0).releasing, 1);
  // A released voice fades instead of ending at once: it reads as releasing after 64 frames and is
  // gone after 2048 more.
  rig.render(2048);
  EXPECT_EQ(rig.audio.padStatus(0).active, 0);
}

TEST(SamplerAudio, WithoutHoldOrRepeatAReleaseQueuesNothingAndAFullQueueReleasesAllGuiVoices) {
  EngineRig rig;
  EngineKit kit = oneSound(0.25f);
  ASSERT_TRUE(rig.install(kit));
  // 300 releases are more than the queue's 256 places, so a drop count of 0 shows that none was
  // queued. In this kit no pad needs a release.
  for (int i = 0; i < 300; ++i)
    rig.audio.queuePadRelease(5);
  EXPECT_EQ(rig.audio.statistics().droppedPadEvents, 0u);

  kit.mode(0, 1);
  ASSERT_TRUE(rig.install(kit));
  rig.settle(1.0f);
  rig.audio.queuePadTrigger(0, 1.0f, {TriggerOwner::gui, 9}, 0.0, false);
  rig.render(64);
  ASSERT_EQ(rig.audio.padStatus(0).active, 1);
  // 256 releases of another token fill the queue; the one that finds it
  // full widens into a release of every GUI-held voice.
  for (int i = 0; i < 257; ++i)
    rig.audio.queuePadRelease(5);
  EXPECT_EQ(rig.audio.statistics().droppedPadEvents, 1u);
  rig.render(64);
  // The voice belongs to token 9, which no release named, so only the widened release can have
  // reached it.
  EXPECT_EQ(rig.audio.padStatus(0).releasing, 1);
}

TEST(SamplerAudio, AtMost128QueuedTriggersAreTakenPerCallback) {
  EngineRig rig;
  EngineKit kit(48000);
  // The value is tiny so that 128 voices together add up to about 0.128, well below full scale.
  kit.constant(1, 4800, 0.001f);
  for (std::size_t pad = 0; pad < 128; ++pad)
    kit.layer(pad, 1);
  ASSERT_TRUE(rig.install(kit));
  // The 129th trigger wraps round to pad 0. It is the one left over for the second callback, which
  // is why the last pad reads 0 with a count of 129.
  for (std::size_t i = 0; i < 129; ++i)
    rig.audio.queuePadTrigger(i % 128, 1.0f, {}, 0.0, false);
  rig.render(64);
  EXPECT_EQ(rig.audio.triggerCount(), 128u);
  rig.render(64);
  EXPECT_EQ(rig.audio.triggerCount(), 129u);
  EXPECT_EQ(rig.audio.statistics().droppedPadEvents, 0u);
  EXPECT_EQ(rig.audio.lastTriggeredPad().pad, 0u);
  EXPECT_EQ(rig.audio.lastTriggeredPad().count, 129u);
  // Taking the set of hit pads also clears it, so the second call finds it empty.
  EXPECT_EQ(rig.audio.takePadsHit(), PadSet::all());
  EXPECT_TRUE(rig.audio.takePadsHit().empty());
}

TEST(SamplerAudio, OutputChannelsGetLeftRightOrTheirMid) {
  EngineRig rig;
  // An empty kit is enough here: the preview needs an installed snapshot but no pad with a sound.
  ASSERT_TRUE(rig.install(EngineKit(48000)));
  rig.settle(1.0f);
  std::vector<float> stereo;
  for (int i = 0; i < 48000; ++i) {
    stereo.push_back(0.4f);
    stereo.push_back(0.2f);
  }
  auto audio = std::make_shared<const engine::DecodedAudio>(48000, 2, std::move(stereo));
  ASSERT_TRUE(rig.audio.startEditPreview(audio, rig.audio.auditionGeneration(), 0, 0, true, nullptr));

  // A single output gets the mean of both sides, (0.4 + 0.2) / 2 = 0.3.
  auto one = rig.render(64, 1);
  EXPECT_NEAR(one[0][50], 0.3f, 1e-6f);
  auto three = rig.render(64, 3);
  EXPECT_NEAR(three[0][50], 0.4f, 1e-6f);
  EXPECT_NEAR(three[1][50], 0.2f, 1e-6f);
  // Outputs past the second are written with zeros. The buffers start at 9, so a channel left
  // untouched would show.
  for (float v : three[2])
    EXPECT_EQ(v, 0.0f);
}

TEST(SamplerAudio, ZeroFramesOrChannelsChangeNothing) {
  EngineRig rig;
  ASSERT_TRUE(rig.install(oneSound()));
  rig.audio.queuePadTrigger(0, 1.0f, {}, 0.0, false);
  rig.render(0);
  rig.render(64, 0);
  // The rig is not settled first, since settling renders a block and would raise this count. The
  // trigger count shows that such a callback returns before it takes anything from the queue.
  EXPECT_EQ(rig.audio.statistics().callbacksRendered, 0u);
  EXPECT_EQ(rig.audio.triggerCount(), 0u);
}

TEST(SamplerAudio, TheMasterLevelSlewsFromZeroToOneIn240Frames) {
  EngineRig rig;
  ASSERT_TRUE(rig.install(oneSound(0.25f)));
  // The level starts at the default 0.8, so it is first brought to 0; 512 frames are more than the
  // whole slew takes.
  rig.settle(0.0f);
  ASSERT_EQ(rig.audio.slewedLevel(), 0.0f);
  rig.audio.setMasterLevel(1.0f);
  // Each frame moves the level by 1/240: 120 frames reach 0.5 and 239 still fall short of 1.
  // Rounding may leave the 240th a hair off, and the next frame lands exactly on the target.
  rig.render(120);
  EXPECT_NEAR(rig.audio.slewedLevel(), 0.5f, 1e-5f);
  rig.render(119);
  EXPECT_LT(rig.audio.slewedLevel(), 1.0f);
  rig.render(1);
  EXPECT_NEAR(rig.audio.slewedLevel(), 1.0f, 1e-6f);
  rig.render(1);
  EXPECT_EQ(rig.audio.slewedLevel(), 1.0f);
}

TEST(SamplerAudio, SetMasterLevelClampsAndIgnoresNonFiniteValues) {
  SamplerAudio audio;
  EXPECT_EQ(audio.masterLevel(), 0.8f);
  audio.setMasterLevel(std::numeric_limits<float>::quiet_NaN());
  // Infinity is ignored like NaN and not clamped to 1, so the level stays at its default.
  audio.setMasterLevel(std::numeric_limits<float>::infinity());
  EXPECT_EQ(audio.masterLevel(), 0.8f);
  audio.setMasterLevel(1.7f);
  EXPECT_EQ(audio.masterLevel(), 1.0f);
  audio.setMasterLevel(-0.2f);
  EXPECT_EQ(audio.masterLevel(), 0.0f);
}

TEST(SamplerAudio, ANonFiniteMixPlaysSilenceAndIsCountedInBothBuilds) {
  // A streamed source that reads NaN reaches the mix unfiltered; the frame
  // becomes silence before the level, with or without the clipper.
  for (bool hostedBuild : {false, true}) {
    SCOPED_TRACE(hostedBuild);
    EngineRig rig;
    std::recursive_mutex hostMutex;
    juce::CriticalSection hostLock;
    if (hostedBuild)
      rig.audio.bindHostLocks(&hostMutex, &hostLock);
    ASSERT_TRUE(rig.install(oneSound(0.25f)));
    rig.settle(1.0f);
    auto preview = constantPreview(std::numeric_limits<float>::quiet_NaN());
    ASSERT_TRUE(rig.audio.startStreamedPreview(preview, rig.audio.auditionGeneration(), 0, 0, 1.0f));
    // A healthy pad sounds under the NaN preview. Its 0.25 is silenced too, because the sum of the
    // two is what is tested, frame by frame.
    rig.audio.queuePadTrigger(0, 1.0f, {}, 0.0, false);
    const auto out = rig.render(256);
    EXPECT_EQ(out[0][200], 0.0f);
    EXPECT_EQ(out[1][200], 0.0f);
    EXPECT_GT(rig.audio.statistics().nonFiniteFrames, 100u);
    EXPECT_TRUE(std::isfinite(rig.audio.renderStatus()));
  }
}

TEST(SamplerAudio, PadStatusOutOfRangeReadsAsNotSounding) {
  EngineRig rig;
  ASSERT_TRUE(rig.install(oneSound()));
  rig.audio.queuePadTrigger(0, 1.0f, {}, 0.0, false);
  rig.render(64);
  EXPECT_EQ(rig.audio.padStatus(0).active, 1);
  EXPECT_GT(rig.audio.padStatus(0).activity, 0u);
  // Pad 200 is beyond the 128 pads; reading it gives an empty status and not an error.
  EXPECT_EQ(rig.audio.padStatus(200).active, 0);
  EXPECT_EQ(rig.audio.padStatus(200).activity, 0u);
}

// The writer puts the same number into the activity, progress and position of each record, so a
// read that mixed two writes would show as a mismatch.
TEST(SamplerAudio, PadStatusReadsRacingWritesAreWholeOrZero) {
  prototype::PadStatusRecord record;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    engine::PadVoiceStatus s;
    s.active = 1;
    // Counting starts at 1 because activity 0 is how a read reports that it got no whole record.
    for (std::uint64_t i = 1; !done.load(); ++i) {
      s.progress = static_cast<double>(i);
      s.position = static_cast<double>(i);
      record.write(i, s);
    }
  });
  int whole = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // At least 200000 reads are made. On a machine where few come out whole, the loop goes on until
  // 100 have, or until ten seconds are over.
  for (int i = 0; i < 200000 || (whole < 100 && std::chrono::steady_clock::now() < deadline); ++i) {
    const auto v = record.read();
    if (v.activity == 0) {
      EXPECT_EQ(v.status.active, 0);
      continue;
    }
    ++whole;
    EXPECT_EQ(v.status.progress, static_cast<double>(v.activity));
    EXPECT_EQ(v.status.position, static_cast<double>(v.activity));
  }
  // The writer loops until it sees this flag, so it must be set before the join or the join would
  // never return.
  done = true;
  writer.join();
  EXPECT_GT(whole, 0);
}

TEST(SamplerAudio, CheckMidiTriggerOwnerNamesChannelAndNote) {
  EXPECT_THROW(SamplerAudio::checkMidiTriggerOwner(0, 60), std::invalid_argument);
  EXPECT_THROW(SamplerAudio::checkMidiTriggerOwner(1, 128), std::invalid_argument);
  EXPECT_THROW(SamplerAudio::checkMidiTriggerOwner(17, 0), std::invalid_argument);
  try {
    SamplerAudio::checkMidiTriggerOwner(0, 60);
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "MIDI trigger owner requires channel [1, 16] and note [0, 127]");
  }
  const auto owner = SamplerAudio::checkMidiTriggerOwner(16, 127);
  EXPECT_EQ(owner.kind, TriggerOwner::midi);
  // The id packs channel and note into one number: (16 - 1) * 128 + 127 = 2047.
  EXPECT_EQ(owner.id, 2047u);
}

TEST(SamplerAudio, QueuePadTriggerRefusesBadRequestsSilently) {
  EngineRig rig;
  ASSERT_TRUE(rig.install(oneSound()));
  struct Case {
    std::size_t pad;
    float velocity;
    TriggerOwner owner;
    double position;
  };
  // Each entry breaks one rule and is otherwise playable. The owner rules are that a MIDI owner
  // can't be passed to this call, a GUI owner needs a token other than 0, and a trigger without an
  // owner must not carry an id.
  const Case refused[] = {{128, 1.0f, {}, 0.0},
                          {0, 0.0f, {}, 0.0},
                          {0, 1.5f, {}, 0.0},
                          {0, std::numeric_limits<float>::quiet_NaN(), {}, 0.0},
                          {0, 1.0f, {}, 1.5},
                          {0, 1.0f, {}, -0.1},
                          {0, 1.0f, {TriggerOwner::midi, 60}, 0.0},
                          {0, 1.0f, {TriggerOwner::gui, 0}, 0.0},
                          {0, 1.0f, {TriggerOwner::none, 3}, 0.0}};
  for (const auto& c : refused)
    rig.audio.queuePadTrigger(c.pad, c.velocity, c.owner, c.position, false);
  rig.render(64);
  EXPECT_EQ(rig.audio.triggerCount(), 0u);
  // Position 1.0 is still in range, and a GUI owner with a token is accepted.
  rig.audio.queuePadTrigger(0, 1.0f, {TriggerOwner::gui, 3}, 1.0, false);
  rig.render(64);
  EXPECT_EQ(rig.audio.triggerCount(), 1u);
}

TEST(SamplerAudio, MuteAndSoloExcludeEachOtherAndStopPadsThatNoLongerAccept) {
  EngineRig rig;
  EngineKit kit(48000);
  kit.constant(1, 48000, 0.25f);
  kit.layer(0, 1);
  kit.layer(1, 1);
  ASSERT_TRUE(rig.install(kit));
  rig.settle(1.0f);

  rig.audio.setPadsMuted(PadSet::of(0), true);
  EXPECT_TRUE(rig.audio.isPadMuted(0));
  // Soloing a muted pad takes its mute away, and muting it again takes the solo away, so a pad is
  // never both. While any pad is soloed, the others refuse triggers.
  rig.audio.setPadsSoloed(PadSet::of(0), true);
  EXPECT_FALSE(rig.audio.isPadMuted(0));
  EXPECT_TRUE(rig.audio.isPadSoloed(0));
  EXPECT_FALSE(rig.audio.padAcceptsTrigger(1));
  rig.audio.setPadsMuted(PadSet::of(0), true);
  EXPECT_FALSE(rig.audio.isPadSoloed(0));
  EXPECT_TRUE(rig.audio.padAcceptsTrigger(1)); // the solo count went back to 0
  EXPECT_FALSE(rig.audio.padAcceptsTrigger(0));

  rig.audio.setPadsMuted(PadSet::of(0), false);
  rig.audio.queuePadTrigger(1, 1.0f, {}, 0.0, false);
  rig.render(64);
  ASSERT_EQ(rig.audio.padStatus(1).active, 1);
  rig.audio.setPadsSoloed(PadSet::of(0), true);
  // No block is rendered in between: the solo itself stops the voice of the pad it shuts out, and
  // the status shows it at once.
  EXPECT_EQ(rig.audio.padStatus(1).active, 0);
  // A muted or non-soloed pad's normal trigger is dropped at the callback.
  rig.audio.queuePadTrigger(1, 1.0f, {}, 0.0, false);
  rig.render(64);
  EXPECT_EQ(rig.audio.padStatus(1).active, 0);

  // Pad 0 is still soloed here; the reset removes the solo, and with it the block on pad 1.
  rig.audio.resetPadActivity();
  EXPECT_FALSE(rig.audio.isPadSoloed(0));
  EXPECT_TRUE(rig.audio.padAcceptsTrigger(1));
}

TEST(SamplerAudio, AnInvalidHostEventListSilencesTheCallbackAndResetsTheAudition) {
  EngineRig rig;
  ASSERT_TRUE(rig.install(oneSound(0.25f)));
  auto audio = std::make_shared<const engine::DecodedAudio>(48000, 1, std::vector<float>(48000, 0.1f));
  ASSERT_TRUE(rig.audio.startEditPreview(audio, rig.audio.auditionGeneration(), 0, 0, true, nullptr));
  // Event frames must not decrease within a block. A list that breaks this is dropped whole and
  // counted once, however many events it has.
  engine::KernelEvent events[2];
  events[0].frame = 10;
  events[1].frame = 5; // out of order
  std::vector<float> left(64, 9.0f), right(64, 9.0f);
  float* outputs[] = {left.data(), right.data()};
  rig.audio.renderBlock(outputs, 2, 64, events);
  EXPECT_EQ(rig.audio.statistics().droppedPadEvents, 1u);
  EXPECT_FALSE(rig.audio.auditionActive());
  for (float v : left)
    EXPECT_EQ(v, 0.0f);
}

TEST(SamplerAudio, HostEventsPlayAtTheirFrames) {
  EngineRig rig;
  ASSERT_TRUE(rig.install(oneSound(0.25f)));
  rig.settle(1.0f);
  // Only the frame is set: the event's defaults already play pad 0 at full velocity.
  engine::KernelEvent e;
  e.frame = 32;
  std::vector<float> left(64, 9.0f), right(64, 9.0f);
  float* outputs[] = {left.data(), right.data()};
  rig.audio.renderBlock(outputs, 2, 64, std::span<const engine::KernelEvent>(&e, 1));
  // Nothing sounds up to frame 31. Frame 33 need only be above zero and the full 0.25 is asked for
  // at frame 60, which leaves room for a short rise at the onset.
  EXPECT_EQ(left[31], 0.0f);
  EXPECT_GT(left[33], 0.0f);
  EXPECT_NEAR(left[60], 0.25f, 1e-6f);
}

TEST(SamplerAudio, ClearPlaybackLeavesTheEngineSilentAndNotReady) {
  EngineRig rig;
  ASSERT_TRUE(rig.install(oneSound(0.25f)));
  const auto silence = rig.audio.silenceCounter();
  rig.audio.clearPlayback();
  EXPECT_FALSE(rig.audio.playbackReady());
  EXPECT_EQ(rig.audio.kernel(), nullptr);
  EXPECT_GT(rig.audio.silenceCounter(), silence);
  // With no kernel left, a trigger is harmless and the callback still writes silence over the
  // buffers.
  rig.audio.queuePadTrigger(0, 1.0f, {}, 0.0, false);
  const auto out = rig.render(64);
  EXPECT_EQ(out[0][10], 0.0f);
}

TEST(SamplerAudio, ReplacePlaybackBuildsANewKernelAndTheNoteTable) {
  EngineRig rig;
  domain::ControllerProfile profile("Pads", 1);
  auto snapshot = oneSound(0.25f).compile();
  // The 128 pads make banks 0 to 7, so bank 8 is refused. The snapshot is used up all the same,
  // hence the second compile below.
  EXPECT_FALSE(rig.audio.replacePlayback(snapshot, profile, 8));
  EXPECT_EQ(snapshot, nullptr);
  snapshot = oneSound(0.25f).compile();
  const auto generation = rig.audio.outputGeneration();
  ASSERT_TRUE(rig.audio.replacePlayback(snapshot, profile, 0));
  EXPECT_TRUE(rig.audio.playbackReady());
  EXPECT_GT(rig.audio.outputGeneration(), generation);
  // The note table comes from the profile given to the same call; useControllerProfile was never
  // called on this rig.
  EXPECT_TRUE(rig.audio.notePads(36).test(0));
}

TEST(SamplerAudio, TheCallbackNeverAllocatesOrLocks) {
  if (!RealtimeWatch::available())
    GTEST_SKIP() << "allocation counting is off in sanitizer builds";
  EngineRig rig;
  EngineKit kit(48000);
  kit.constant(1, 48000, 0.01f);
  for (std::size_t pad = 0; pad < 16; ++pad)
    kit.layer(pad, 1);
  kit.mode(3, 1);
  ASSERT_TRUE(rig.install(kit));
  auto audio = std::make_shared<const engine::DecodedAudio>(48000, 2, std::vector<float>(96000, 0.01f));
  ASSERT_TRUE(rig.audio.startEditPreview(audio, rig.audio.auditionGeneration(), 0, 0, true, nullptr));
  // Allocated here, because the watched region below must not see an allocation made by the test
  // itself.
  std::vector<float> left(512), right(512);
  float* outputs[] = {left.data(), right.data()};
  // 40 blocks of 512 frames make 20480, less than the 48000 of the sounds, so voices run out only
  // through the stops or by being replaced.
  for (int block = 0; block < 40; ++block) {
    for (std::size_t pad = 0; pad < 16; ++pad)
      rig.audio.queuePadTrigger(pad, 0.5f, {TriggerOwner::gui, 1 + static_cast<std::uint32_t>(pad)}, 0.0, false);
    // Token 4 was given to pad 3 above, the one pad in hold mode, so this release has a voice to
    // act on.
    rig.audio.queuePadRelease(4);
    rig.audio.handleMidiPlaybackEvent({37, 1, 0.8f, false});
    rig.audio.handleMidiPlaybackEvent({37, 1, 0.0f, false});
    if (block == 10)
      rig.audio.stopAllSounds();
    if (block == 20)
      rig.audio.clearHeldMidiNotes();
    if (block == 30)
      rig.audio.dropGuiHeld();
    // The watch covers the callback alone: it begins after the queueing and ends with the loop
    // body. The stops at blocks 10, 20 and 30 put their handling inside it.
    RealtimeRegion region("the audio callback");
    rig.audio.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 512, {});
  }
  EXPECT_GT(rig.audio.statistics().audibleCallbacks, 0u);
}

TEST(SamplerAudioQueues, TriggersFromTheMessageAndMidiThreadsAreEachPlayedOrCountedAsDropped) {
  EngineRig rig;
  EngineKit kit(48000);
  kit.constant(1, 480, 0.001f);
  for (std::size_t pad = 0; pad < 16; ++pad)
    kit.layer(pad, 1);
  ASSERT_TRUE(rig.install(kit));
  rig.audio.useControllerProfile(domain::ControllerProfile("Pads", 1));
  constexpr int perThread = 20000;
  std::atomic<int> producersDone{0};
  std::thread gui([&] {
    // This thread hits pads 0 to 7. The other one plays notes 44 to 51, which the default mapping
    // turns into pads 8 to 15.
    for (int i = 0; i < perThread; ++i)
      rig.audio.queuePadTrigger(static_cast<std::size_t>(i % 8), 1.0f, {}, 0.0, false);
    ++producersDone;
  });
  std::thread midi([&] {
    for (int i = 0; i < perThread; ++i)
      rig.audio.handleMidiPlaybackEvent({static_cast<std::uint32_t>(44 + i % 8), 1, 1.0f, false});
    ++producersDone;
  });
  std::vector<float> left(64), right(64);
  float* outputs[] = {left.data(), right.data()};
  // The main thread plays the part of the audio thread and drains while both producers run.
  // Triggers that find no room are counted as dropped.
  while (producersDone.load() < 2)
    rig.audio.renderBlock(outputs, 2, 64, {});
  // Empties what was queued last: four callbacks take up to 4 * 128 = 512 triggers, enough for two
  // full queues of 256. Without them the sum below would come out short.
  for (int i = 0; i < 4; ++i)
    rig.audio.renderBlock(outputs, 2, 64, {});
  gui.join();
  midi.join();
  const auto stats = rig.audio.statistics();
  EXPECT_EQ(rig.audio.triggerCount() + stats.droppedPadEvents, 2u * perThread);
  EXPECT_GT(rig.audio.triggerCount(), 0u);
}

namespace {

// Prepares one started engine for each layer the pad plays now, at normal speed. The pitch is in
// cents and the engine takes semitones, so 200 becomes 2.0.
std::unique_ptr<engine::LiveElasticStart> startFor(const engine::PadLayerStates& states, std::int32_t pitch) {
  auto start = std::make_unique<engine::LiveElasticStart>();
  start->layerCount = states.count;
  start->sampleRate = states.sampleRate;
  start->pitch = pitch;
  for (std::size_t l = 0; l < states.count; ++l) {
    const auto& s = states.layers[l];
    // The copied state records what the start was made for and shares ownership of the audio,
    // which the engine below is given only by reference.
    start->layers[l] = s;
    start->engines[l] =
        std::make_unique<engine::ElasticPlayback>(states.sampleRate, static_cast<domain::StretchEngine>(s.engineKind));
    start->engines[l]->start(*s.audio, static_cast<std::uint64_t>(s.regionStart), s.regionLength, s.reverse,
                             pitch / 100.0, 1.0, 0.0, s.orlithSource.get());
  }
  return start;
}

} // namespace

TEST(SamplerAudio, PadLayerSlotsLiveUntilTheirPadNoLongerPlaysWhatTheyWereMadeFor) {
  EngineRig rig;
  const EngineKit kit = oneSound(0.25f);
  ASSERT_TRUE(rig.install(kit));
  const auto states = rig.audio.padLayerStates(0);
  ASSERT_EQ(states.count, 1u);
  // One generation ahead of the current is refused, as is pad 128, the first past the end.
  EXPECT_FALSE(rig.audio.installLiveElasticStarts(0, startFor(states, 200), rig.audio.auditionGeneration() + 1));
  EXPECT_FALSE(rig.audio.installLiveElasticStarts(128, startFor(states, 200), rig.audio.auditionGeneration()));
  ASSERT_TRUE(rig.audio.installLiveElasticStarts(0, startFor(states, 200), rig.audio.auditionGeneration()));
  EXPECT_TRUE(rig.audio.hasPadLayerSlot(0));
  std::vector<std::shared_ptr<const engine::DecodedAudio>> live;
  rig.audio.collectLiveAudio(live);
  ASSERT_EQ(live.size(), 1u);
  // The slot reports the very audio object the pad plays, not a copy, so whoever collects the
  // audio in use can compare pointers.
  EXPECT_EQ(live[0], states.layers[0].audio);

  // The same kit swapped in keeps the slot; garbage collection keeps it.
  ASSERT_TRUE(rig.install(kit));
  rig.render(64); // the audio thread takes the new snapshot
  rig.audio.collectGarbage();
  EXPECT_TRUE(rig.audio.hasPadLayerSlot(0));
  // Another sound on the pad makes it stale.
  ASSERT_TRUE(rig.install(oneSound(0.5f)));
  rig.render(64);
  rig.audio.collectGarbage();
  EXPECT_FALSE(rig.audio.hasPadLayerSlot(0));

  ASSERT_TRUE(rig.audio.installLiveElasticStarts(0, startFor(rig.audio.padLayerStates(0), 100),
                                                 rig.audio.auditionGeneration()));
  // Refreshing the pad drops its slot at once, with neither a render nor a garbage collection in
  // between.
  rig.audio.refreshPadLayers(0);
  EXPECT_FALSE(rig.audio.hasPadLayerSlot(0));
}

TEST(SamplerAudio, LiveSampleStatesNeedAReadyKernelAndAPadInRange) {
  // Never given a device or a kit, so there is no kernel to hold the state.
  SamplerAudio idle;
  EXPECT_FALSE(idle.setLiveSampleState(0, {}));
  EXPECT_FALSE(idle.hasLiveSampleStates());
  EngineRig rig;
  ASSERT_TRUE(rig.install(oneSound(0.25f)));
  EXPECT_TRUE(rig.audio.hasLiveSampleStates());
  EXPECT_FALSE(rig.audio.setLiveSampleState(128, {}));
  EXPECT_TRUE(rig.audio.setLiveSampleState(0, {}));
  rig.audio.clearLiveSampleState(0);
}

TEST(SamplerAudio, HostedOutputSkipsTheLevelTheClipperAndTheClampThatStandaloneApplies) {
  for (bool hostedBuild : {false, true}) {
    SCOPED_TRACE(hostedBuild);
    EngineRig rig;
    std::recursive_mutex hostMutex;
    juce::CriticalSection hostLock;
    if (hostedBuild)
      rig.audio.bindHostLocks(&hostMutex, &hostLock);
    ASSERT_TRUE(rig.install(EngineKit(48000)));
    rig.settle(0.5f);
    auto loud = std::make_shared<const engine::DecodedAudio>(48000, 1, std::vector<float>(48000, 1.5f));
    ASSERT_TRUE(rig.audio.startEditPreview(loud, rig.audio.auditionGeneration(), 0, 0, true, nullptr));
    const auto out = rig.render(256);
    // Standalone the level applies: 1.5 * 0.5 = 0.75, which is below the clamp. Hosted output
    // passes the 1.5 through.
    EXPECT_FLOAT_EQ(out[0][100], hostedBuild ? 1.5f : 0.75f);
    rig.settle(1.0f);
    const auto full = rig.render(256);
    // At level 1 the standalone mix is 1.5 and is held at 1.0.
    EXPECT_FLOAT_EQ(full[0][100], hostedBuild ? 1.5f : 1.0f);
    EXPECT_GT(rig.audio.statistics().overFullScaleFrames, 0u);
    const auto peaks = rig.audio.takeOutputPeaks();
    // The standalone peak is 1.5 although the output stops at 1.0, so it is measured before the
    // clamp. Hosted rendering records no peak, yet frames over full scale are counted in both.
    EXPECT_EQ(peaks.left, hostedBuild ? 0.0f : 1.5f);
  }
}

namespace sorvane::test {
namespace {

// Idle blocks cost only the silence, yet what moves on in silence still
// does: a master level change and a Warm switch made while nothing sounds
// have fully taken effect when the next pad plays, exactly as on an engine
// that started with them.
TEST(SamplerAudio, SilenceSkipsTheWorkButNotTheLevelOrWarmChangesMadeDuringIt) {
  const auto kit = oneSound(0.9f, 4800);
  EngineRig idled, fresh;
  ASSERT_TRUE(idled.install(kit));
  ASSERT_TRUE(fresh.install(kit));
  idled.settle(0.8f);
  // Checks that the blocks really are idle, so that the two changes below fall into a silent
  // stretch.
  for (int i = 0; i < 20; ++i)
    for (const auto& channel : idled.render(256))
      for (const float s : channel)
        ASSERT_EQ(s, 0.0f);
  idled.audio.setMasterLevel(0.3f);
  idled.audio.setWarm(true);
  // Set before this engine renders its first block, so it never runs without Warm.
  fresh.audio.setWarm(true);
  fresh.settle(0.3f);
  // Both engines get the same 2048 silent frames, time for the level and the Warm switch to finish
  // moving.
  for (int i = 0; i < 8; ++i) {
    idled.render(256);
    fresh.render(256);
  }
  idled.audio.queuePadTrigger(0, 1.0f, {}, 0.0, false);
  fresh.audio.queuePadTrigger(0, 1.0f, {}, 0.0, false);
  const auto a = idled.render(256), b = fresh.render(256);
  // Equality is exact, sample for sample: a level or switch still on its way in the idled engine
  // would show here.
  EXPECT_EQ(a, b);
  // Rules out that both are merely silent. At level 0.3 the 0.9 sound comes to about 0.27, while
  // the old level 0.8 would give about 0.72.
  EXPECT_GT(std::abs(a[0][100]), 0.1f);
  EXPECT_LT(std::abs(a[0][100]), 0.3f) << "the lower level applies";
}

} // namespace
} // namespace sorvane::test
