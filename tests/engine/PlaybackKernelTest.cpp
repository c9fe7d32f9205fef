/*
 * Drives a PlaybackKernel block by block and checks the samples, voice counts and status it
 * reports against values worked out by hand. A Rig collects sounds, layers and pad settings in a
 * kit, compiles them into a snapshot and hands back an activated kernel; hit and held build
 * events, and run passes them to process with the two channels of a Block. The sounds are
 * constant-valued, so a rendered sample shows the gain, envelope or fade at its frame directly.
 * Kernel state carries over from one run to the next, so the order and length of the blocks are
 * part of the expected numbers.
 */
#include "engine/PlaybackKernel.h"

#include "kit/PadPlaybackSettingsFactory.h"
#include "tests/support/KitBuilders.h"
#include "tests/support/RealtimeWatch.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>

using namespace sorvane;
using namespace sorvane::engine;

namespace {

// The rate, channel count and frame count have to agree with the DecodedAudio prepared under the
// same seed, because compilation compares them and refuses a difference. The seed goes into the
// sample ID alone; the digests are the same for all sounds.
domain::SampleSource sourceAt(std::uint32_t seed, std::uint64_t frames, std::uint32_t rate, std::uint16_t channels) {
  domain::AudioFingerprint fp("sorvane.ieee754-f32le-interleaved", 1, test::testDigest(0xaa), rate, channels, frames);
  return domain::SampleSource(test::testId<domain::SampleId>(seed),
                              domain::SourceIdentity(test::testDigest(0x11), 1000 + frames, fp), test::testPath(),
                              std::nullopt, {});
}

// Selects Signalsmith because a default edit is prepared through Orlith, which these tests do not
// need. With pitch and time left alone, a voice of such a layer plays without an elastic renderer.
domain::SampleEditSettings plain() {
  domain::SampleEditSettings edit;
  edit.engine = domain::StretchEngine::Signalsmith;
  return edit;
}

// A kit of constant-valued mono sounds, compiled at the kit's rate.
struct Rig {
  // Shared by the sources, the prepared audio, the snapshot and the kernel, so one sample frame is
  // one output frame and no rate conversion blurs the expected values.
  std::uint32_t rate;
  domain::Kit kit = test::testKit();
  std::vector<PreparedSample> prepared;
  // Counts up with each layer, so two layers of the same sound on one pad still get different IDs.
  std::uint32_t nextLayer = 100;

  explicit Rig(std::uint32_t r = 48000) : rate(r) {}

  // Adds both halves of a sound: the source entry in the kit and the prepared audio under the same
  // ID. Compilation fails for a layer that has the first without the second.
  void sound(std::uint32_t seed, std::uint64_t frames, float value = 1.0f) {
    kit.addSource(sourceAt(seed, frames, rate, 1));
    prepared.emplace_back(test::testId<domain::SampleId>(seed),
                          std::make_shared<const DecodedAudio>(rate, 1, std::vector<float>(frames, value)), rate,
                          SampleConversionLimits{});
  }
  void layer(std::size_t pad, std::uint32_t seed, const domain::SampleEditSettings& edit = plain()) {
    kit.addLayer(pad, test::testLayer(nextLayer++, seed, edit));
  }
  // Times are in milliseconds and become frames at the rig's rate: 5 ms at 48000 Hz are 240
  // frames. The defaults for attack, decay and sustain give a pad without an envelope, and the pan
  // is fixed at 0.
  void playback(std::size_t pad, std::uint64_t limit, std::uint64_t choke, std::uint8_t mode,
                std::uint64_t releaseMs = 5, std::uint64_t attackMs = 0, std::uint64_t decayMs = 0,
                std::uint32_t sustain = 100) {
    kit.setPadPlayback(pad,
                       domain::makePadPlaybackSettings(limit, choke, mode, releaseMs, 0, attackMs, decayMs, sustain));
  }
  std::unique_ptr<const PlaybackSnapshot> compile() {
    return PlaybackSnapshot::compile(kit, prepared, rate, RendererIdentity::current(), {});
  }
  // Sounds, layers and pad settings have to be in the rig before this call, since the kit is
  // compiled here. The kernel needs both the snapshot and the activation before process will
  // render.
  std::unique_ptr<PlaybackKernel> kernel(std::size_t capacity = 256) {
    auto k = std::make_unique<PlaybackKernel>(capacity, 4096, rate);
    EXPECT_EQ(k->loadSnapshot(1, compile()), 0);
    k->activate();
    return k;
  }
};

// Splits a pad number into a bank and a slot of 16, so pad 18 becomes bank 1, slot 2. The event
// has no owner, which is fine for a trigger, while a release without an owner is refused.
KernelEvent hit(std::uint8_t pad, std::uint32_t frame = 0, float velocity = 1.0f) {
  KernelEvent e;
  e.frame = frame;
  e.bank = pad / 16;
  e.slot = pad % 16;
  e.velocity = velocity;
  return e;
}

// Owner kind 2 needs an ID other than 0. Kind 0 starts a voice and kind 1 releases what the same
// owner started on the pad.
KernelEvent held(std::uint8_t pad, std::uint32_t owner, std::uint8_t kind = 0) {
  KernelEvent e = hit(pad);
  e.ownerKind = 2;
  e.ownerId = owner;
  e.kind = kind;
  return e;
}

// Both channels start at 7.0 rather than at silence, so a frame that process leaves unwritten
// cannot pass for a zero.
struct Block {
  std::vector<float> left, right;
  explicit Block(std::size_t n) : left(n, 7.0f), right(n, 7.0f) {}
  // The result points into the two vectors, so the Block has to outlive the process call that
  // writes to it.
  KernelOutput out() { return {left.data(), left.size(), right.data(), right.size()}; }
};

std::uint8_t run(PlaybackKernel& k, Block& b, std::span<const KernelEvent> events = {}) {
  return k.process(events, b.out());
}

} // namespace

TEST(PlaybackKernel, ChecksItsConfigurationInOrderAndDerivesTheFadeLength) {
  struct Case {
    std::size_t capacity, block;
    std::uint32_t rate;
    const char* message;
  };
  // The first case breaks all three rules and the third breaks two, so the message shows the order
  // of the checks: capacity, then block size, then rate.
  for (const Case& c : {Case{0, 0, 0, "Playback voice capacity must be in [1, 256]"},
                        Case{257, 16, 48000, "Playback voice capacity must be in [1, 256]"},
                        Case{1, 0, 0, "Maximum playback block size must be positive"},
                        Case{1, 16, 0, "Playback kernel sample rate must be positive"}}) {
    try {
      PlaybackKernel k(c.capacity, c.block, c.rate);
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  struct Fade {
    std::uint32_t rate;
    std::uint64_t frames;
    std::size_t elastic;
  };
  // The fades match 3 ms rounded up, with a floor of 2 frames: 44100 Hz gives 132.3 and so 133,
  // while 333 Hz gives 0.999 and still gets 2. The elastic limit is 16 up to 48000 Hz and shrinks
  // above it, as in 16 * 48000 / 96000 = 8.
  for (const Fade& f : {Fade{333, 2, 16}, Fade{334, 2, 16}, Fade{8000, 24, 16}, Fade{44100, 133, 16},
                        Fade{48000, 144, 16}, Fade{96000, 288, 8}, Fade{192000, 576, 4}}) {
    PlaybackKernel k(256, 16, f.rate);
    EXPECT_EQ(k.fadeFrames(), f.frames) << f.rate;
    EXPECT_EQ(k.elasticVoiceLimit(), f.elastic) << f.rate;
  }
  // The rate alone would allow 4 elastic voices here, but a kernel of 3 voices cannot have more
  // than 3.
  EXPECT_EQ(PlaybackKernel(3, 16, 192000).elasticVoiceLimit(), 3u);
}

TEST(PlaybackKernel, RefusesBadBlocksWholeBeforeAnyEventTakesEffect) {
  Rig rig;
  rig.sound(1, 48000);
  rig.layer(0, 1);
  auto k = rig.kernel();

  struct Case {
    const char* name;
    std::vector<KernelEvent> events;
  };
  std::vector<Case> cases;
  // One more than the 128 events a block may carry.
  cases.push_back({"129 events", std::vector<KernelEvent>(129, hit(0))});
  // Frames count from 0, so 64 already lies outside a block of 64.
  cases.push_back({"frame at the block length", {hit(0, 64)}});
  cases.push_back({"NaN velocity", {hit(0, 0, std::nanf(""))}});
  KernelEvent e = hit(0);
  e.soundSelector = 3;
  cases.push_back({"sound selector 3", {e}});
  e = hit(0);
  e.kind = 2;
  cases.push_back({"kind 2", {e}});
  // The range of an owner ID depends on the owner kind: 2048 is too high for kind 1, 0 is too low
  // for kind 2, and without an owner the ID has to stay 0.
  e = hit(0);
  e.ownerKind = 1;
  e.ownerId = 2048;
  cases.push_back({"MIDI owner 2048", {e}});
  e = hit(0);
  e.ownerKind = 2;
  cases.push_back({"GUI owner 0", {e}});
  e = hit(0);
  e.ownerId = 3;
  cases.push_back({"no owner with an id", {e}});
  e = hit(0);
  e.kind = 1;
  cases.push_back({"release without owner", {e}});
  e = hit(0);
  e.startPosition = 1.5;
  cases.push_back({"position 1.5", {e}});
  // Both frames lie inside the block and the falling order alone is refused, so callers have to
  // sort events by frame. The first event would be valid by itself; the voice count of 0 below
  // shows that it is not started either.
  cases.push_back({"frames 5 then 4", {hit(0, 5), hit(0, 4)}});
  for (const auto& c : cases) {
    Block b(64);
    EXPECT_EQ(run(*k, b, c.events), PlaybackKernel::badEvents) << c.name;
    EXPECT_EQ(k->activeVoiceCount(), 0u) << c.name;
    // Refusal still writes silence: the 7.0 at the front of the block has become 0.
    EXPECT_EQ(b.left[0], 0.0f) << c.name;
  }
  std::vector<float> shared(128);
  // The right channel starts 32 frames into the 64 of the left one, so they overlap. The next call
  // keeps them apart but gives them different lengths.
  EXPECT_EQ(k->process({}, {shared.data(), 64, shared.data() + 32, 64}), PlaybackKernel::badOutput);
  EXPECT_EQ(k->process({}, {shared.data(), 64, shared.data() + 64, 32}), PlaybackKernel::badOutput);
  std::vector<float> big(8192);
  EXPECT_EQ(k->process({}, {big.data(), 4097, big.data() + 4097, 4097}), PlaybackKernel::badOutput);

  // This kernel is neither activated nor loaded, and the lack of activation is reported first.
  PlaybackKernel idle(16, 64, 48000);
  Block b(16);
  EXPECT_EQ(run(idle, b), PlaybackKernel::inactive);
  idle.activate();
  EXPECT_EQ(run(idle, b), PlaybackKernel::noSnapshot);
}

TEST(PlaybackKernel, VelocityAboveOneIsClampedAndZeroChangesNothing) {
  Rig rig;
  rig.sound(1, 4800, 0.5f);
  rig.layer(0, 1);
  // Pad 16 gets a layer so that slot 16 of bank 0, if it were simply added up to pad 16, would
  // start a voice and be noticed.
  rig.layer(16, 1);
  auto k = rig.kernel();
  Block b(64);
  // Zero and negative velocities are accepted and start nothing, unlike NaN, which makes process
  // refuse the whole block.
  const KernelEvent none[] = {hit(0, 0, 0.0f), hit(0, 0, -1.0f)};
  EXPECT_EQ(run(*k, b, none), 0);
  EXPECT_EQ(k->activeVoiceCount(), 0u);
  KernelEvent outside = hit(0);
  outside.slot = 16; // not pad 16
  // Bank 8 would begin at pad 128, past the last pad. Events with such addresses are ignored and
  // the block still returns 0.
  KernelEvent farBank = hit(0);
  farBank.bank = 8;
  const KernelEvent strays[] = {outside, farBank};
  EXPECT_EQ(run(*k, b, strays), 0);
  EXPECT_EQ(k->activeVoiceCount(), 0u);
  const KernelEvent loud[] = {hit(0, 0, 3.0f)};
  EXPECT_EQ(run(*k, b, loud), 0);
  EXPECT_EQ(k->activeVoiceCount(), 1u);
  // Past the click fade-in the frame is the sample at velocity 1.
  EXPECT_FLOAT_EQ(b.left[40], 0.5f);
  EXPECT_FLOAT_EQ(b.right[40], 0.5f);
}

TEST(PlaybackKernel, EnvelopeFollowsItsStages) {
  // 100 kHz makes 1 ms exactly 100 frames.
  Rig rig(100000);
  rig.sound(1, 100000);
  rig.layer(0, 1);
  rig.playback(0, 16, 0, 0, 5, 1, 1, 50);
  rig.layer(1, 1);
  auto k = rig.kernel();
  Block b(400);
  const KernelEvent events[] = {hit(0)};
  ASSERT_EQ(run(*k, b, events), 0);
  EXPECT_EQ(b.left[0], 0.0f);
  // The attack covers 100 frames in 99 steps. With w = i / 99 the level is w * (2 - w), so frame
  // 50 gives about 0.755 and frame 99 reaches exactly 1.
  EXPECT_FLOAT_EQ(b.left[50], static_cast<float>((50.0 / 99) * (2 - 50.0 / 99)));
  EXPECT_EQ(b.left[99], 1.0f);
  EXPECT_EQ(b.left[100], 1.0f);
  // The decay starts at frame 100 from level 1 and falls to the sustain level along a square; one
  // frame in, 98 / 99 of the way is left. Its last frame, 199, lands on 0.5.
  EXPECT_FLOAT_EQ(b.left[101], static_cast<float>(0.5 + 0.5 * (98.0 / 99) * (98.0 / 99)));
  EXPECT_EQ(b.left[199], 0.5f);
  EXPECT_EQ(b.left[399], 0.5f);

  // Attack 0, decay 0, sustain 100 %: no envelope at all, only the click fade-in.
  Block plainBlock(64);
  const KernelEvent other[] = {hit(1)};
  // The first pad's voice turns into a tail of about 300 frames at this rate. The six blocks of 64
  // make 384 frames, enough for it to die away, so the next hit is measured alone.
  k->fadeOutAllVoices();
  for (int i = 0; i < 6; ++i)
    run(*k, plainBlock);
  ASSERT_EQ(run(*k, plainBlock, other), 0);
  EXPECT_EQ(plainBlock.left[0], 0.0f); // click fade-in
  EXPECT_EQ(plainBlock.left[25], 1.0f);
  EXPECT_EQ(plainBlock.left[63], 1.0f);
}

TEST(PlaybackKernel, AStoppedVoiceFadesOutOverFMinusOneFrames) {
  Rig rig;
  rig.sound(1, 48000);
  rig.layer(0, 1);
  auto k = rig.kernel();
  Block b(64);
  const KernelEvent events[] = {hit(0)};
  run(*k, b, events);
  k->fadeOutAllVoices();
  EXPECT_EQ(k->activeVoiceCount(), 0u);
  // At 48000 Hz F is 144. The voice leaves the active count at once and goes on as a tail of 143
  // frames, the last of them at 1 / 143.
  EXPECT_EQ(k->tailCount(), 1u);
  EXPECT_EQ(k->remainingTailFrames(), 143u);
  Block t(200);
  run(*k, t);
  // The first tail frame still has the full level, so the output does not jump where the voice was
  // stopped.
  EXPECT_EQ(t.left[0], 1.0f);
  for (int i = 1; i < 143; ++i)
    ASSERT_FLOAT_EQ(t.left[i], static_cast<float>((143.0 - i) / 143.0)) << i;
  EXPECT_FLOAT_EQ(t.left[142], 1.0f / 143.0f);
  EXPECT_EQ(t.left[143], 0.0f);
  EXPECT_EQ(k->tailCount(), 0u);
}

TEST(PlaybackKernel, VoiceLimitStopsTheOldestAndChokeGroupsStopEachOther) {
  Rig rig;
  rig.sound(1, 48000, 0.25f);
  rig.layer(0, 1);
  rig.layer(1, 1);
  rig.layer(2, 1);
  rig.playback(0, 2, 0, 0);
  // A limit of 16 is not reached in this test, so on pads 1 and 2 it is choke group 3 that stops
  // voices. Pad 0 is in group 0 and keeps its two voices while the others choke.
  rig.playback(1, 16, 3, 0);
  rig.playback(2, 16, 3, 0);
  auto k = rig.kernel();
  Block b(32);
  const KernelEvent first[] = {hit(0)};
  run(*k, b, first);
  const std::uint64_t firstSequence = k->voice(0).sequenceLow;
  run(*k, b, first);
  run(*k, b, first);
  EXPECT_EQ(k->activeVoiceCount(), 2u);
  EXPECT_EQ(k->tailCount(), 1u);
  // Slots are reused, so a slot number does not tell which voice is left. The sequence numbers do:
  // both must be higher than that of the first hit.
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_GT(k->voice(i).sequenceLow, firstSequence);

  const KernelEvent a[] = {hit(1)};
  run(*k, b, a);
  run(*k, b, a);
  EXPECT_EQ(k->activeVoiceCount(), 3u); // B's own earlier voice was choked by the second hit
  const KernelEvent bHit[] = {hit(2)};
  run(*k, b, bHit);
  std::size_t onA = 0, onB = 0;
  // Goes through the kernel's whole capacity because a slot is not tied to a pad. Testing audio
  // first keeps an empty slot's pad number out of the count.
  for (std::size_t i = 0; i < 256; ++i) {
    onA += k->voice(i).audio && k->voice(i).pad == 1;
    onB += k->voice(i).audio && k->voice(i).pad == 2;
  }
  EXPECT_EQ(onA, 0u);
  EXPECT_EQ(onB, 1u);
  // The limit stopped one voice and choking stopped two. The oldest tail has played 4 blocks of
  // 32, which is 128 of its 143 frames, so all three still sound.
  EXPECT_EQ(k->tailCount(), 3u);
}

TEST(PlaybackKernel, HoldReleasesFromTheCurrentEnvelopeLevelOnlyForItsOwner) {
  Rig rig(100000);
  rig.sound(1, 100000);
  rig.layer(0, 1);
  rig.playback(0, 16, 0, 1, 1, 1, 0, 100); // hold, release 100 frames, attack 100 frames
  auto k = rig.kernel();
  Block b(50);
  const KernelEvent press[] = {held(0, 5)};
  run(*k, b, press);
  const KernelEvent stranger[] = {held(0, 6, 1)};
  run(*k, b, stranger);
  EXPECT_EQ(k->voice(0).releaseRemaining, 0u);
  // A new kernel puts the voice back to 50 frames, the middle of its attack; in the first kernel
  // it has already played 50 more.
  k = rig.kernel();
  Block d(50);
  run(*k, d, press);
  const KernelEvent release[] = {held(0, 5, 1)};
  Block e(1);
  run(*k, e, release);
  // The release arrives when the attack has reached w = 50 / 99, a level of about 0.755, and it
  // has to start from there and not from 1.
  const double w = 50.0 / 99.0;
  EXPECT_DOUBLE_EQ(k->voice(0).levelAtRelease, w * (2 - w));
  std::array<PadVoiceStatus, 128> status;
  k->padStatusRecords(status);
  EXPECT_EQ(status[0].active, 1);
  EXPECT_EQ(status[0].releasing, 1);
  EXPECT_DOUBLE_EQ(status[0].levelAtRelease, w * (2 - w));
  // The release lasts 100 frames and one is already rendered, so 200 more outlast it.
  Block rest(200);
  run(*k, rest);
  EXPECT_EQ(k->activeVoiceCount(), 0u);
  // Released output never exceeds the level it started from.
  for (float s : rest.left)
    EXPECT_LE(s, w * (2 - w) + 1e-6);
}

TEST(PlaybackKernel, StealsTheOldestWhenEverySlotIsBusyAndRefusesOverusedAudio) {
  Rig rig;
  rig.sound(1, 48000, 0.001f);
  // Two layers on each of 128 pads make 256 voices, the largest capacity a kernel accepts. The
  // pads are hit one per block, so age follows the pad number.
  for (std::size_t p = 0; p < 128; ++p) {
    rig.layer(p, 1);
    rig.layer(p, 1);
  }
  auto k = rig.kernel();
  Block b(4);
  for (std::uint8_t p = 0; p < 128; ++p) {
    const KernelEvent e[] = {hit(p)};
    run(*k, b, e);
  }
  EXPECT_EQ(k->activeVoiceCount(), 256u);
  const KernelEvent again[] = {hit(0)};
  run(*k, b, again);
  // Pad 0's two old voices were the oldest and are now tails; its new ones play.
  EXPECT_EQ(k->activeVoiceCount(), 256u);
  EXPECT_EQ(k->voice(0).pad, 0);
  EXPECT_EQ(k->voice(1).pad, 0);
  EXPECT_EQ(k->tailCount(), 2u);

  const PlaybackAsset& asset = *k->currentSnapshot()->assets()[0];
  const std::uint32_t uses = asset.voiceUses.load();
  // With 1024 uses on the asset the kernel starts no further voice of it and counts an error. The
  // count is shared state on the asset, so the real number is put back below for the voices that
  // still hold it.
  asset.voiceUses.store(1024);
  const std::uint32_t errors = k->errorCount();
  const KernelEvent refused[] = {hit(5)};
  run(*k, b, refused);
  EXPECT_GT(k->errorCount(), errors);
  asset.voiceUses.store(uses);
}

TEST(PlaybackKernel, ClampsTheOutputToTheFloatRange) {
  Rig rig;
  rig.sound(1, 4800, 3.0e38f);
  domain::SampleEditSettings loud = plain();
  // 24000 is +24 dB, a factor of about 15.8, which takes 3.0e38 far past the float maximum of
  // about 3.4e38. The output has to stop at that maximum instead of becoming infinite.
  loud.gain = 24000;
  rig.layer(0, 1, loud);
  auto k = rig.kernel();
  Block b(64);
  const KernelEvent e[] = {hit(0)};
  run(*k, b, e);
  EXPECT_EQ(b.left[40], std::numeric_limits<float>::max());
}

TEST(PlaybackKernel, RendersWithoutAllocatingOrLocking) {
  Rig rig;
  rig.sound(1, 96000, 0.01f);
  rig.sound(2, 96000, 0.02f);
  // Pad 0 plays direct, pad 1 needs an elastic voice for its pitch, and pad 2 is held and released
  // with an envelope, so one region watches all three kinds.
  domain::SampleEditSettings pitched = plain();
  pitched.pitchCents = 300;
  rig.layer(0, 1);
  rig.layer(1, 2, pitched);
  rig.playback(2, 16, 0, 1, 20, 5, 5, 60);
  rig.layer(2, 1);
  auto k = rig.kernel();
  Block b(256);
  // The events are built in advance because push_back allocates, and the region below must see
  // nothing but the rendering.
  std::vector<std::vector<KernelEvent>> blocks(60);
  for (int block = 0; block < 60; ++block) {
    // The block number doubles as the frame and ends at 57 here, so these hits come before the
    // press at 100 and the release at 200, and the events stay in the frame order process demands.
    if (block % 3 == 0)
      for (std::uint8_t p = 0; p < 2; ++p)
        blocks[block].push_back(hit(p, static_cast<std::uint32_t>(block)));
    if (block % 5 == 0) {
      KernelEvent press = held(2, 9);
      press.frame = 100;
      KernelEvent release = held(2, 9, 1);
      release.frame = 200;
      blocks[block].push_back(press);
      blocks[block].push_back(release);
    }
  }
  test::RealtimeRegion region("kernel render");
  for (const auto& events : blocks)
    ASSERT_EQ(k->process(events, b.out()), 0);
}

TEST(PlaybackKernel, WithEveryTailBusyTheLeastFadedTailIsFoldedIntoTheRingAndSoundsOnUnchanged) {
  Rig rig;
  rig.sound(1, 48000);
  for (std::size_t p = 0; p < 128; ++p) {
    rig.layer(p, 1);
    rig.layer(p, 1);
  }
  auto k = rig.kernel();
  // 128 events are the most one block may carry, and with two layers each they fill all 256
  // voices.
  std::vector<KernelEvent> all;
  for (std::uint8_t p = 0; p < 128; ++p)
    all.push_back(hit(p));
  Block b(64);
  ASSERT_EQ(run(*k, b, all), 0);
  k->fadeOutAllVoices();
  ASSERT_EQ(k->tailCount(), 256u);
  ASSERT_EQ(run(*k, b, all), 0); // the first tails are 64 frames into their fade
  ASSERT_EQ(k->activeVoiceCount(), 256u);
  // The 256 older tails still have 79 of their 143 frames to go when 256 more voices need a place.
  // The tail count stays at 256 because it does not include what moved into the ring.
  k->fadeOutAllVoices();
  EXPECT_EQ(k->tailCount(), 256u);
  EXPECT_EQ(k->remainingTailFrames(), 143u);
  Block t(160);
  ASSERT_EQ(run(*k, t), 0);
  for (int i = 0; i < 150; ++i) {
    // An older tail has played 64 frames, so its level at frame i is (143 - 64 - i) / 143. At
    // frame 0 the sum is 256 * 79 / 143 + 256, about 397.4; a tail cut off or restarted by the
    // move would change it.
    const double folded = i <= 78 ? 256.0 * (79 - i) / 143.0 : 0.0;
    const double fresh = i == 0 ? 256.0 : i < 143 ? 256.0 * (143 - i) / 143.0 : 0.0;
    ASSERT_NEAR(t.left[i], folded + fresh, 1e-3) << i;
  }
  EXPECT_EQ(k->tailCount(), 0u);
  EXPECT_EQ(k->errorCount(), 0u);
}

TEST(PlaybackKernel, PadOverridesAreCheckedAppliedToSoundingVoicesAndDroppedOnceTheKitHasThem) {
  Rig rig;
  rig.sound(1, 48000, 0.1f);
  rig.layer(0, 1);
  PlaybackKernel bare(16, 256, 48000);
  EXPECT_FALSE(bare.setPadElasticOverride(0, 100, 1000)); // no snapshot
  auto k = rig.kernel();
  // Pad 128, 2500 cents and 66 permille lie outside the accepted ranges, while 15000 permille lies
  // inside. The neutral 0 and 1000 are accepted as well and leave the voice below without an
  // elastic renderer.
  EXPECT_FALSE(k->setPadElasticOverride(128, 0, 1000));
  EXPECT_FALSE(k->setPadElasticOverride(0, 2500, 1000));
  EXPECT_FALSE(k->setPadElasticOverride(0, 0, 66));
  EXPECT_TRUE(k->setPadElasticOverride(0, 0, 15000));
  EXPECT_TRUE(k->setPadElasticOverride(0, 0, 1000));

  Block b(64);
  const KernelEvent e[] = {hit(0)};
  ASSERT_EQ(run(*k, b, e), 0);
  ASSERT_EQ(k->voice(0).elastic, nullptr);
  // An override also acts on a voice that is already sounding: it becomes elastic without being
  // hit again.
  ASSERT_TRUE(k->setPadElasticOverride(0, 700, 1000));
  EXPECT_NE(k->voice(0).elastic, nullptr);
  const KernelEvent again[] = {hit(0)};
  ASSERT_EQ(run(*k, b, again), 0);
  std::size_t elastic = 0;
  for (std::size_t i = 0; i < 2; ++i)
    elastic += k->voice(i).elastic != nullptr;
  EXPECT_EQ(elastic, 2u); // the new voice starts with the override too
  k->clearPadElasticOverride(0);
  EXPECT_FALSE(k->padElasticOverride(0).present);

  // A kit that now holds the override's values makes it disappear at pickup.
  ASSERT_TRUE(k->setPadElasticOverride(0, 700, 1000));
  Rig changed;
  changed.sound(1, 48000, 0.1f);
  domain::SampleEditSettings shifted = plain();
  shifted.pitchCents = 700;
  changed.layer(0, 1, shifted);
  auto next = changed.compile();
  ASSERT_EQ(k->swapSnapshot(2, next), 0);
  // This block gives the kernel the chance to pick up the new snapshot. The kit's 700 cents and
  // unchanged time equal the override, so it has nothing left to add.
  ASSERT_EQ(run(*k, b), 0);
  EXPECT_FALSE(k->padElasticOverride(0).present);
  EXPECT_EQ(k->errorCount(), 0u);
}

TEST(PlaybackKernel, RepeatingVoicesRetriggerUntilTheirOwnerReleasesThem) {
  Rig rig;
  rig.sound(1, 100);
  rig.layer(0, 1);
  auto k = rig.kernel();
  KernelEvent press = held(0, 9);
  press.repeatWhileHeld = 1;
  Block b(1000);
  const KernelEvent start[] = {press};
  ASSERT_EQ(run(*k, b, start), 0);
  // The sound ends every 100 frames and starts again at once.
  EXPECT_EQ(k->activeVoiceCount(), 1u);
  EXPECT_TRUE(k->voice(0).retriggered);
  // 1000 frames hold ten passes of 100, and the tenth ends together with the block, so the voice
  // stands at frame 0 of the eleventh.
  EXPECT_EQ(k->voice(0).rendered, 0u);
  EXPECT_GT(b.left[550], 0.5f);

  // Another owner's release changes nothing; the owner's own ends the
  // repetition and lets the sound play out.
  const KernelEvent other[] = {held(0, 8, 1)};
  ASSERT_EQ(run(*k, b, other), 0);
  EXPECT_EQ(k->activeVoiceCount(), 1u);
  // 50 frames bring the voice to the middle of a pass. The release then finds 50 frames left,
  // which fill the next short block exactly, so the voice ends with it.
  Block shortBlock(50);
  ASSERT_EQ(run(*k, shortBlock), 0);
  const KernelEvent own[] = {held(0, 9, 1)};
  ASSERT_EQ(run(*k, shortBlock, own), 0);
  EXPECT_EQ(k->activeVoiceCount(), 0u);
  ASSERT_EQ(run(*k, b), 0);
  EXPECT_EQ(k->activeVoiceCount(), 0u);

  // Stopping the repetition of a pad does the same without a release.
  ASSERT_EQ(run(*k, b, start), 0);
  k->stopRepeating(2, 0);
  // The voice was at the start of a pass when the repetition stopped, so it plays its 100 frames
  // once more and is gone well before this block ends.
  ASSERT_EQ(run(*k, b), 0);
  EXPECT_EQ(k->activeVoiceCount(), 0u);
  EXPECT_EQ(k->errorCount(), 0u);
}

TEST(PlaybackKernel, PadStatusFollowsTheNewestVoiceAndKeepsTheLastOne) {
  Rig rig;
  rig.sound(1, 1000);
  rig.layer(0, 1);
  rig.playback(0, 16, 0, 1, 10); // hold, 10 ms release
  auto k = rig.kernel();
  std::array<PadVoiceStatus, PlaybackKernel::padCount> status;
  Block b(250);
  const KernelEvent press[] = {held(0, 3)};
  ASSERT_EQ(run(*k, b, press), 0);
  k->padStatusRecords(status);
  EXPECT_EQ(status[0].active, 1);
  // 250 of 1000 frames are played. For an untrimmed sound running forwards, progress and position
  // are the same.
  EXPECT_DOUBLE_EQ(status[0].progress, 0.25);
  EXPECT_DOUBLE_EQ(status[0].position, 0.25);
  EXPECT_DOUBLE_EQ(status[0].level, 1.0);
  EXPECT_EQ(status[1].active, 0);

  const KernelEvent release[] = {held(0, 3, 1)};
  Block one(1);
  ASSERT_EQ(run(*k, one, release), 0);
  k->padStatusRecords(status);
  EXPECT_EQ(status[0].releasing, 1);
  EXPECT_DOUBLE_EQ(status[0].levelAtRelease, 1.0);
  // This is the place where the release came in, not the current one, which is already a frame
  // further.
  EXPECT_DOUBLE_EQ(status[0].releasePosition, 0.25);
  // 10 ms are 480 frames at 48000 Hz, given as a share of the 1000-frame sound.
  EXPECT_DOUBLE_EQ(status[0].releaseShare, 480.0 / 1000.0);
  EXPECT_LT(status[0].level, 1.0);

  // Once the release ends the pad keeps the voice's last place, silent.
  Block rest(500);
  ASSERT_EQ(run(*k, rest), 0);
  ASSERT_EQ(k->activeVoiceCount(), 0u);
  k->padStatusRecords(status);
  EXPECT_EQ(status[0].active, 0);
  EXPECT_EQ(status[0].releasing, 0);
  EXPECT_EQ(status[0].level, 0.0);
  // The voice ended 480 frames after frame 250, at about 0.73 of the sound and not at its end. The
  // tolerance is two frames.
  EXPECT_NEAR(status[0].progress, 0.25 + 480.0 / 1000.0, 0.002);
}
