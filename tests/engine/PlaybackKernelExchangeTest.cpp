/*
 * Checks how a kernel moves from one compiled snapshot to the next while voices sound. Snapshots
 * go in through loadSnapshot before activate and through swapSnapshot after it, under rising
 * generation numbers; process picks up the newest one, and reclaimSnapshotSlots, called from the
 * control side, gives back what the pickups retired. The helpers build a one-sound kit, compile it
 * and render short blocks. Two tests run process on its own thread beside the swaps, with a stop
 * flag and a failure counter between the threads; the others step both sides by hand.
 */
#include "engine/PlaybackKernel.h"

#include "engine/OrlithPreparationCache.h"

#include "tests/support/KitBuilders.h"
#include "tests/support/RealtimeWatch.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace sorvane;
using namespace sorvane::engine;

namespace {

// The kit's half of a sound. The seed yields the same SampleId here as in the PreparedSample, and
// callers give both the same frame count, so that the two describe one sound.
domain::SampleSource monoSource(std::uint32_t seed, std::uint64_t frames) {
  domain::AudioFingerprint fp("sorvane.ieee754-f32le-interleaved", 1, test::testDigest(0xaa), 48000, 1, frames);
  return domain::SampleSource(test::testId<domain::SampleId>(seed),
                              domain::SourceIdentity(test::testDigest(0x11), 1000 + frames, fp), test::testPath(),
                              std::nullopt, {});
}

PreparedSample monoSound(std::uint32_t seed, std::uint64_t frames, float value) {
  return PreparedSample(test::testId<domain::SampleId>(seed),
                        std::make_shared<const DecodedAudio>(48000, 1, std::vector<float>(frames, value)), 48000,
                        SampleConversionLimits{});
}

domain::SampleEditSettings plain() {
  domain::SampleEditSettings edit;
  edit.engine = domain::StretchEngine::Signalsmith;
  return edit;
}

// Pad 0 plays the given sound.
std::unique_ptr<const PlaybackSnapshot> snapshotOf(std::uint32_t seed, const PreparedSample& sound,
                                                   std::uint64_t frames) {
  domain::Kit kit = test::testKit();
  kit.addSource(monoSource(seed, frames));
  kit.addLayer(0, test::testLayer(500 + seed, seed, plain()));
  const PreparedSample samples[] = {sound};
  return PlaybackSnapshot::compile(kit, samples, 48000, RendererIdentity::current(), {});
}

// The samples are thrown away; callers look at the result code and at the kernel's state
// afterwards. The event is a local that the span points to, so it has to outlive the process call.
std::uint8_t render(PlaybackKernel& k, std::size_t frames, bool trigger = false) {
  std::vector<float> left(frames), right(frames);
  KernelEvent hit;
  const std::span<const KernelEvent> events =
      trigger ? std::span<const KernelEvent>(&hit, 1) : std::span<const KernelEvent>();
  return k.process(events, {left.data(), frames, right.data(), frames});
}

} // namespace

TEST(PlaybackKernelExchange, RefusesZeroAndStaleGenerationsAndKeepsTheSnapshotWithTheCaller) {
  const PreparedSample sound = monoSound(1, 4800, 0.5f);
  PlaybackKernel k(16, 256, 48000);
  // Neither refusal here counts as a load: generation 3 is still accepted two lines on, with no
  // need to start from 1.
  EXPECT_EQ(k.loadSnapshot(0, snapshotOf(1, sound, 4800)), 2);
  EXPECT_EQ(k.loadSnapshot(1, nullptr), 3);
  EXPECT_EQ(k.loadSnapshot(3, snapshotOf(1, sound, 4800)), 0);
  EXPECT_EQ(k.loadSnapshot(4, snapshotOf(1, sound, 4800)), 0); // still inactive: a fresh load
  k.activate();
  EXPECT_EQ(k.loadSnapshot(5, snapshotOf(1, sound, 4800)), 1);

  auto next = snapshotOf(1, sound, 4800);
  EXPECT_EQ(k.swapSnapshot(0, next), 2);
  // Generations may skip numbers, here from 4 to 7, as long as they rise. On success the kernel
  // takes the snapshot and leaves the caller's pointer empty.
  EXPECT_EQ(k.swapSnapshot(7, next), 0);
  EXPECT_FALSE(next);
  next = snapshotOf(1, sound, 4800);
  // Both 5 and a repeated 7 are stale against the accepted 7, although no process call has picked
  // that one up yet. A refused swap leaves the pointer filled, so the caller can try again under a
  // newer number.
  EXPECT_EQ(k.swapSnapshot(5, next), 5);
  EXPECT_EQ(k.swapSnapshot(7, next), 5);
  EXPECT_TRUE(next);
  std::unique_ptr<const PlaybackSnapshot> empty;
  EXPECT_EQ(k.swapSnapshot(8, empty), 3);

  PlaybackKernel other(16, 256, 44100);
  // The snapshot was compiled for 48000 and this kernel runs at 44100, so it is refused. The
  // kernel then has nothing to play, and process reports that even though it is active.
  EXPECT_EQ(other.loadSnapshot(1, snapshotOf(1, sound, 4800)), 4);
  other.activate();
  EXPECT_EQ(render(other, 16), PlaybackKernel::noSnapshot);
}

TEST(PlaybackKernelExchange, ThreeSwapsInARowPickUpOnlyTheNewest) {
  const PreparedSample sound = monoSound(1, 4800, 0.5f);
  PlaybackKernel k(16, 256, 48000);
  ASSERT_EQ(k.loadSnapshot(1, snapshotOf(1, sound, 4800)), 0);
  k.activate();
  std::vector<const PlaybackSnapshot*> published;
  for (std::uint64_t g = 2; g <= 4; ++g) {
    auto s = snapshotOf(1, sound, 4800);
    // The address is noted before the swap, which empties the pointer. It serves only for
    // comparing with currentSnapshot later.
    published.push_back(s.get());
    ASSERT_EQ(k.swapSnapshot(g, s), 0) << g;
  }
  // Publishing alone changes nothing for the audio side: generation 1 stays in use until the next
  // process call.
  EXPECT_EQ(k.inUseGeneration(), 1u);
  ASSERT_EQ(render(k, 32), 0);
  EXPECT_EQ(k.inUseGeneration(), 4u);
  EXPECT_EQ(k.currentSnapshot(), published.back());
  // Generations 2 and 3 were replaced before any pickup, so they were never in use and do not show
  // in this count.
  EXPECT_EQ(k.reclaimSnapshotSlots(), 1u); // generation 1, retired at the pickup
  EXPECT_EQ(k.errorCount(), 0u);
  // Every slot but the one in use is free again: swaps keep succeeding.
  for (std::uint64_t g = 5; g <= 12; ++g) {
    auto s = snapshotOf(1, sound, 4800);
    ASSERT_EQ(k.swapSnapshot(g, s), 0) << g;
    // Rendering on even numbers only makes each odd generation go unheard: 5 is replaced by 6
    // before a block runs, 7 by 8, and so on. The loop never reclaims, so the swaps have to find a
    // free slot without that help.
    if (g % 2 == 0) {
      ASSERT_EQ(render(k, 8), 0);
    }
  }
  ASSERT_EQ(render(k, 8), 0);
  EXPECT_EQ(k.inUseGeneration(), 12u);
  EXPECT_EQ(k.errorCount(), 0u);
}

TEST(PlaybackKernelExchange, OldAudioLivesUntilItsLastVoiceEnds) {
  std::weak_ptr<const DecodedAudio> oldAudio;
  PlaybackKernel k(16, 4096, 48000);
  {
    // The inner scope drops the test's own reference to the audio. From then on the weak pointer
    // shows whether the kernel's side still keeps it alive.
    const PreparedSample first = monoSound(1, 9600, 0.5f);
    oldAudio = first.prepared();
    ASSERT_EQ(k.loadSnapshot(1, snapshotOf(1, first, 9600)), 0);
  }
  k.activate();
  ASSERT_EQ(render(k, 64, true), 0);
  ASSERT_EQ(k.activeVoiceCount(), 1u);

  const PreparedSample second = monoSound(2, 4800, 0.25f);
  auto next = snapshotOf(2, second, 4800);
  ASSERT_EQ(k.swapSnapshot(2, next), 0);
  ASSERT_EQ(render(k, 64), 0);
  EXPECT_EQ(k.inUseGeneration(), 2u);
  EXPECT_EQ(k.activeVoiceCount(), 1u);
  // The old snapshot's slot can go while its sound cannot: the voice still plays it, so the asset
  // moves to the retired ones and the audio stays alive.
  EXPECT_EQ(k.reclaimSnapshotSlots(), 1u);
  EXPECT_FALSE(oldAudio.expired());
  EXPECT_EQ(k.retiredAssetCount(), 1u);

  // The voice plays its old sound on to its end.
  std::vector<float> left(4096), right(4096);
  // The voice has played 64 + 64 = 128 frames, so index 100 is frame 228 of the old sound. This
  // block ends at frame 4224, the next at 8320, and the one after runs past the end at 9600.
  ASSERT_EQ(k.process({}, {left.data(), 4096, right.data(), 4096}), 0);
  EXPECT_FLOAT_EQ(left[100], 0.5f);
  ASSERT_EQ(render(k, 4096), 0);
  ASSERT_EQ(render(k, 4096), 0);
  EXPECT_EQ(k.activeVoiceCount(), 0u);
  EXPECT_FALSE(oldAudio.expired()); // only the control side frees it
  // With the voice gone, this second reclaim finds the retired asset unused and lets go of the
  // audio.
  k.reclaimSnapshotSlots();
  EXPECT_TRUE(oldAudio.expired());
  EXPECT_EQ(k.retiredAssetCount(), 0u);
  EXPECT_EQ(k.errorCount(), 0u);
}

TEST(PlaybackKernelExchange, PickupAllocatesNothingAndSwapsRunBesideTheAudioThread) {
  const PreparedSample sound = monoSound(1, 48000, 0.1f);
  PlaybackKernel k(64, 256, 48000);
  ASSERT_EQ(k.loadSnapshot(1, snapshotOf(1, sound, 48000)), 0);
  k.activate();

  constexpr int swaps = 200;
  std::vector<std::unique_ptr<const PlaybackSnapshot>> ready;
  // Compiling happens before the audio thread starts, so that the loop below holds little but
  // swaps and reclaims and meets the running blocks as often as it can.
  for (int i = 0; i < swaps; ++i)
    ready.push_back(snapshotOf(1, sound, 48000));

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> failures{0};
  std::thread audio([&] {
    // The buffers are allocated before the watch begins, so that they do not count against the
    // audio thread.
    std::vector<float> left(256), right(256);
    KernelEvent hit;
    int block = 0;
    test::RealtimeWatch watch;
    while (!stop.load()) {
      const std::span<const KernelEvent> events =
          (block++ % 4 == 0) ? std::span<const KernelEvent>(&hit, 1) : std::span<const KernelEvent>();
      if (k.process(events, {left.data(), 256, right.data(), 256}) != 0)
        failures.fetch_add(1);
    }
    watch.stop();
    // The large step keeps two kinds of failure apart in one counter: 1000003 would mean that the
    // watch saw an allocation or a lock and that three calls failed besides.
    if (watch.allocations() != 0 || watch.locks() != 0)
      failures.fetch_add(1000000);
  });
  for (int i = 0; i < swaps; ++i) {
    // Index 0 publishes generation 2, because the load took 1; index 199 publishes 201, the number
    // awaited below.
    if (k.swapSnapshot(static_cast<std::uint64_t>(i) + 2, ready[i]) != 0)
      failures.fetch_add(1);
    k.reclaimSnapshotSlots();
    std::this_thread::yield();
  }
  // Intermediate generations may be passed over, but the last has to be picked up while the audio
  // thread still runs. Stopping earlier could leave it published and unused.
  while (k.inUseGeneration() != swaps + 1)
    std::this_thread::yield();
  stop = true;
  audio.join();
  EXPECT_EQ(failures.load(), 0u);
  EXPECT_EQ(k.errorCount(), 0u);
  // Deactivating waits until the thread has been joined, so no process call can overlap it.
  k.deactivate();
  k.reclaimSnapshotSlots();
}

namespace {

// Pad 0 plays a sine with the given engine and pitch; pad 1 the same plainly.
std::unique_ptr<const PlaybackSnapshot> sineSnapshot(const PreparedSample& sound, domain::StretchEngine engine,
                                                     std::int32_t pitch, OrlithPreparationCache* cache = nullptr) {
  domain::Kit kit = test::testKit();
  kit.addSource(monoSource(1, sound.prepared()->frameCount()));
  domain::SampleEditSettings edit;
  edit.engine = engine;
  edit.pitchCents = pitch;
  kit.addLayer(0, test::testLayer(500, 1, edit));
  // Pad 1 keeps the same unpitched layer in each snapshot, which gives the tests a voice that pad
  // 0's changes of engine or pitch should leave alone.
  kit.addLayer(1, test::testLayer(501, 1, plain()));
  const PreparedSample samples[] = {sound};
  PitchPreparationContext context;
  context.cache = cache;
  return PlaybackSnapshot::compile(kit, samples, 48000, RendererIdentity::current(), context);
}

// The id is fixed to seed 1 because sineSnapshot names that seed in its source and in both layers.
PreparedSample sineSound(std::uint64_t frames) {
  return PreparedSample(test::testId<domain::SampleId>(1),
                        std::make_shared<const DecodedAudio>(48000, 1, test::sine(frames, 48000, 250.0)), 48000,
                        SampleConversionLimits{});
}

KernelEvent hitPad(std::uint8_t pad) {
  KernelEvent e;
  e.slot = pad;
  return e;
}

} // namespace

TEST(PlaybackKernelExchange, VoicesMoveOntoTheNewSnapshotAndRestartWhereTheirEngineChanges) {
  using domain::StretchEngine;
  const PreparedSample sound = sineSound(96000);
  // Four voices are few enough that the hits at the end of the test fill the kernel and force a
  // steal.
  PlaybackKernel k(4, 1024, 48000);
  ASSERT_EQ(k.loadSnapshot(1, sineSnapshot(sound, StretchEngine::Signalsmith, 0)), 0);
  k.activate();
  std::vector<float> left(256), right(256);
  const KernelEvent hits[] = {hitPad(0), hitPad(1)};
  ASSERT_EQ(k.process(hits, {left.data(), 256, right.data(), 256}), 0);
  ASSERT_EQ(k.voice(0).elastic, nullptr);
  // The sequence number stands for the voice's age. It is kept here to show later that a restart
  // does not make the voice younger.
  const std::uint64_t sequence = k.voice(0).sequenceLow;

  // Another engine at unchanged pitch: the voice only takes the new layer.
  auto orlith = sineSnapshot(sound, StretchEngine::Orlith, 0);
  // The asset's address has to be read before the swap takes the snapshot away.
  const PlaybackAsset* orlithAsset = orlith->padLayers(0).first[0].asset;
  ASSERT_EQ(k.swapSnapshot(2, orlith), 0);
  ASSERT_EQ(render(k, 256), 0);
  EXPECT_EQ(k.voice(0).audio, orlithAsset);
  EXPECT_EQ(k.voice(0).engineKind, 1);
  EXPECT_EQ(k.tailCount(), 0u);

  // The kit now pitches the pad: the sounding voice takes the pitch.
  auto pitched = sineSnapshot(sound, StretchEngine::Orlith, 300);
  ASSERT_EQ(k.swapSnapshot(3, pitched), 0);
  ASSERT_EQ(render(k, 256), 0);
  // Going from 0 to 300 cents needs an engine where there was none, yet leaves no tail, unlike the
  // change of engine further down.
  ASSERT_NE(k.voice(0).elastic, nullptr);
  EXPECT_EQ(k.voice(0).elastic->engine(), StretchEngine::Orlith);
  EXPECT_EQ(k.tailCount(), 0u);

  // Back to the other engine while pitched: the voice restarts on it at
  // its place, fading in while the old one fades out in a tail.
  const std::uint64_t rendered = k.voice(0).rendered;
  auto back = sineSnapshot(sound, StretchEngine::Signalsmith, 300);
  ASSERT_EQ(k.swapSnapshot(4, back), 0);
  {
    test::RealtimeRegion region("pickup that restarts a voice");
    // One frame is enough to trigger the pickup and keeps the numbers exact: the restarted voice
    // is one frame past its origin and has used one frame of its fade-in.
    ASSERT_EQ(k.process({}, {left.data(), 1, right.data(), 1}), 0);
  }
  EXPECT_EQ(k.activeVoiceCount(), 2u);
  EXPECT_EQ(k.tailCount(), 1u);
  // The restart may land in another slot, so the voice is searched for by pad. The start value 4
  // is no valid slot and fails the check below if nothing matches.
  std::size_t moved = 4;
  for (std::size_t i = 0; i < 4; ++i)
    if (k.voice(i).audio != nullptr && k.voice(i).pad == 0)
      moved = i;
  ASSERT_LT(moved, 4u);
  const KernelVoice& v = k.voice(moved);
  ASSERT_NE(v.elastic, nullptr);
  EXPECT_EQ(v.elastic->engine(), StretchEngine::Signalsmith);
  EXPECT_EQ(v.sequenceLow, sequence);
  EXPECT_EQ(v.rendered, rendered + 1);
  EXPECT_EQ(v.clickOrigin, rendered);
  EXPECT_EQ(v.clickInFrames, k.fadeFrames() - 1);

  // It is still the oldest voice: the next start with every slot busy
  // steals it, not pad 1's voice.
  const KernelEvent more[] = {hitPad(1), hitPad(1), hitPad(1)};
  // Two slots are busy and two free, so the first two hits fill the kernel and the third has to
  // steal. Had the restart given pad 0's voice a new age, pad 1's first voice would go instead.
  ASSERT_EQ(k.process(more, {left.data(), 256, right.data(), 256}), 0);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(k.voice(i).pad, 1) << i;
  EXPECT_EQ(k.errorCount(), 0u);
}

// Every pickup moves the sounding voices to the other engine, restarting
// them, while the control side keeps swapping and reclaiming.
TEST(PlaybackKernelExchange, RestartingPickupsRunBesideSwapsWithoutAllocating) {
  using domain::StretchEngine;
  const PreparedSample sound = sineSound(96000);
  // One cache serves the first snapshot and the 24 compiled below, which use the same sound and
  // pitch over and over.
  OrlithPreparationCache cache;
  PlaybackKernel k(16, 256, 48000);
  ASSERT_EQ(k.loadSnapshot(1, sineSnapshot(sound, StretchEngine::Signalsmith, 300, &cache)), 0);
  k.activate();
  constexpr int swaps = 24;
  std::vector<std::unique_ptr<const PlaybackSnapshot>> ready;
  for (int i = 0; i < swaps; ++i)
    ready.push_back(sineSnapshot(sound, i % 2 == 0 ? StretchEngine::Orlith : StretchEngine::Signalsmith, 300, &cache));

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> failures{0};
  std::thread audio([&] {
    std::vector<float> left(256), right(256);
    const KernelEvent hits[] = {hitPad(0), hitPad(1)};
    int block = 0;
    test::RealtimeWatch watch;
    while (!stop.load()) {
      const std::span<const KernelEvent> events =
          (block++ % 8 == 0) ? std::span<const KernelEvent>(hits) : std::span<const KernelEvent>();
      if (k.process(events, {left.data(), 256, right.data(), 256}) != 0)
        failures.fetch_add(1);
    }
    watch.stop();
    if (watch.allocations() != 0 || watch.locks() != 0)
      failures.fetch_add(1000000);
  });
  for (int i = 0; i < swaps; ++i) {
    // Waiting for the previous generation keeps any from being skipped. If generation 2 were
    // passed over, the kernel would go from Signalsmith in 1 to Signalsmith in 3, and no voice
    // would have to restart.
    while (k.inUseGeneration() != static_cast<std::uint64_t>(i) + 1)
      std::this_thread::yield();
    if (k.swapSnapshot(static_cast<std::uint64_t>(i) + 2, ready[i]) != 0)
      failures.fetch_add(1);
    k.reclaimSnapshotSlots();
  }
  while (k.inUseGeneration() != swaps + 1)
    std::this_thread::yield();
  stop = true;
  audio.join();
  EXPECT_EQ(failures.load(), 0u);
  EXPECT_EQ(k.errorCount(), 0u);
  k.deactivate();
  k.reclaimSnapshotSlots();
  // By now the retired assets have to be gone, since no voice is left to hold them after the
  // kernel was deactivated.
  EXPECT_EQ(k.retiredAssetCount(), 0u);
}
