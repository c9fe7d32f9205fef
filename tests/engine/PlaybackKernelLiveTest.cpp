/*
 * Checks the changes that reach pads while they sound, without a new snapshot: prepared elastic
 * starts, pad overrides and live equalizer states. LiveRig collects sounds and layers, compiles
 * them and hands out an active kernel; the tests then send hits and compare rendered samples,
 * voice fields and use counts. A live equalizer state needs its pool first and is refused on a pad
 * that already has an override, so the order of calls matters. Calls meant for the audio thread
 * are wrapped in a RealtimeRegion, and the last test shows how a snapshot pickup keeps or ends a
 * live state.
 */
#include "engine/PlaybackKernel.h"

#include "tests/support/KitBuilders.h"
#include "tests/support/RealtimeWatch.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace sorvane;
using namespace sorvane::engine;

namespace {

constexpr std::uint32_t rate = 48000;

domain::SampleEditSettings withEngine(domain::StretchEngine engine, std::int32_t pitch = 0) {
  domain::SampleEditSettings edit;
  edit.engine = engine;
  edit.pitchCents = pitch;
  return edit;
}

// Pads play layers of sounds given as mono samples at the kernel rate.
struct LiveRig {
  domain::Kit kit = test::testKit();
  std::vector<PreparedSample> prepared;
  // Counts up so that each layer of a rig gets its own id. A second rig starts at 100 again, so
  // its first layer has the same id as the first rig's.
  std::uint32_t nextLayer = 100;

  void sound(std::uint32_t seed, std::vector<float> samples) {
    // The length is read first, because the samples are moved away further down.
    const std::uint64_t frames = samples.size();
    domain::AudioFingerprint fp("sorvane.ieee754-f32le-interleaved", 1, test::testDigest(0xaa), rate, 1, frames);
    kit.addSource(domain::SampleSource(test::testId<domain::SampleId>(seed),
                                       domain::SourceIdentity(test::testDigest(0x11), 1000 + frames, fp),
                                       test::testPath(), std::nullopt, {}));
    prepared.emplace_back(test::testId<domain::SampleId>(seed),
                          std::make_shared<const DecodedAudio>(rate, 1, std::move(samples)), rate,
                          SampleConversionLimits{});
  }
  void layer(std::size_t pad, std::uint32_t seed, const domain::SampleEditSettings& edit) {
    kit.addLayer(pad, test::testLayer(nextLayer++, seed, edit));
  }
  // Can be called repeatedly: the rig keeps its kit and sounds, so a later call gives a separate
  // snapshot with the same content.
  std::unique_ptr<const PlaybackSnapshot> compile() const {
    return PlaybackSnapshot::compile(kit, prepared, rate, RendererIdentity::current(), {});
  }
  std::unique_ptr<PlaybackKernel> kernel() const {
    auto k = std::make_unique<PlaybackKernel>(64, 4096, rate);
    // The rig uses up generation 1, so swaps in the tests start at 2. EXPECT is used because
    // ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(k->loadSnapshot(1, compile()), 0);
    k->activate();
    return k;
  }
};

KernelEvent hit(std::uint8_t pad, double position = 0.0) {
  KernelEvent e;
  // Pads are numbered through all banks with 16 to a bank: pad 20 becomes bank 1, slot 4.
  e.bank = pad / 16;
  e.slot = pad % 16;
  e.startPosition = position;
  return e;
}

struct Block {
  std::vector<float> left, right;
  explicit Block(std::size_t n) : left(n), right(n) {}
  // The views point into the two vectors, so the block has to outlive the process call that fills
  // it.
  KernelOutput out() { return {left.data(), left.size(), right.data(), right.size()}; }
};

std::uint8_t run(PlaybackKernel& k, Block& b, std::span<const KernelEvent> events = {}) {
  return k.process(events, b.out());
}

const CompiledLayer& layerOf(const PlaybackKernel& k, std::size_t pad, std::size_t index = 0) {
  // The reference belongs to the snapshot in use and must not be kept across a swap that retires
  // it.
  return k.currentSnapshot()->padLayers(pad).first[index];
}

// A prepared start for the pad's layers at a pitch, as the workspace makes it.
std::unique_ptr<LiveElasticStart> prepareStart(const PlaybackKernel& k, std::size_t pad, std::int32_t pitch) {
  const PadLayerStates states = k.padLayerStates(pad);
  auto start = std::make_unique<LiveElasticStart>();
  start->layerCount = states.count;
  start->sampleRate = states.sampleRate;
  start->pitch = pitch;
  for (std::size_t l = 0; l < states.count; ++l) {
    const PadLayerState& s = states.layers[l];
    // The state is stored beside the engine so that the kernel can compare it with what the pad
    // plays when the start is set.
    start->layers[l] = s;
    start->engines[l] = std::make_unique<ElasticPlayback>(rate, static_cast<domain::StretchEngine>(s.engineKind));
    // Cents become semitones here, 300 giving 3.0. The engine starts at position 0.0 on the
    // exported region, so it covers just the trimmed part of the sound.
    start->engines[l]->start(*s.audio, static_cast<std::uint64_t>(s.regionStart), s.regionLength, s.reverse,
                             pitch / 100.0, 1.0, 0.0, s.orlithSource.get());
  }
  return start;
}

} // namespace

TEST(PlaybackKernelLive, PadLayerStatesExportWhatTheLayersPlay) {
  LiveRig rig;
  rig.sound(1, test::sine(9600, rate, 440.0));
  domain::SampleEditSettings reversed = withEngine(domain::StretchEngine::Signalsmith);
  reversed.reverse = true;
  reversed.trimStart = 1000;
  reversed.trimEnd = 5000;
  rig.layer(0, 1, withEngine(domain::StretchEngine::Signalsmith));
  rig.layer(0, 1, reversed);
  auto k = rig.kernel();

  const PadLayerStates states = k->padLayerStates(0);
  ASSERT_EQ(states.count, 2u);
  EXPECT_EQ(states.sampleRate, rate);
  EXPECT_EQ(states.layers[0].audio, layerOf(*k, 0).asset->audio);
  EXPECT_EQ(states.layers[0].regionStart, 0);
  EXPECT_EQ(states.layers[0].regionLength, 9600u);
  EXPECT_FALSE(states.layers[0].reverse);
  // A reversed range is exported from its lowest frame.
  EXPECT_EQ(states.layers[1].regionStart, 1000);
  // Trimming from 1000 to 5000 leaves 4000 frames. Direction travels in the separate flag, so
  // start and length read the same way for both layers.
  EXPECT_EQ(states.layers[1].regionLength, 4000u);
  EXPECT_TRUE(states.layers[1].reverse);
  EXPECT_EQ(states.layers[1].engineKind, 0);

  EXPECT_EQ(k->padLayerStates(1).count, 0u);   // no layers
  EXPECT_EQ(k->padLayerStates(128).count, 0u); // no such pad
  PlaybackKernel bare(16, 256, rate);
  // This kernel was never given a snapshot, and the export has to cope with that by reporting no
  // layers.
  EXPECT_EQ(bare.padLayerStates(0).count, 0u);
}

TEST(PlaybackKernelLive, LiveElasticStartsAreCheckedAndHitsContinueFromThem) {
  LiveRig rig;
  rig.sound(1, test::sine(48000, rate, 330.0));
  rig.layer(0, 1, withEngine(domain::StretchEngine::Signalsmith));
  auto k = rig.kernel();

  auto start = prepareStart(*k, 0, 300);
  EXPECT_FALSE(k->setLiveElasticStart(128, start.get()));
  // Each step spoils one field and then restores it, so every refusal comes from a single mismatch
  // and the same start is still good for the accepted call below.
  start->sampleRate = 44100;
  EXPECT_FALSE(k->setLiveElasticStart(0, start.get()));
  start->sampleRate = rate;
  start->layerCount = 2;
  EXPECT_FALSE(k->setLiveElasticStart(0, start.get()));
  start->layerCount = 1;
  start->layers[0].regionLength -= 1;
  EXPECT_FALSE(k->setLiveElasticStart(0, start.get()));
  start->layers[0].regionLength += 1;
  auto finished = prepareStart(*k, 0, 300);
  // Position 48000 is the end of a region of 48000 frames, so this engine has nothing left to
  // play, although its layer data matches the pad.
  finished->engines[0]->start(*finished->layers[0].audio, 0, 48000, false, 3.0, 1.0, 48000.0, nullptr);
  EXPECT_FALSE(k->setLiveElasticStart(0, finished.get()));
  EXPECT_EQ(k->liveElasticStart(0), nullptr);

  // Advance the prepared engine, so that a hit that copies it is heard
  // from there instead of from a fresh start.
  float l = 0.0f, r = 0.0f;
  for (int i = 0; i < 500; ++i)
    start->engines[0]->renderFrame(l, r);
  // The kernel hands back this same address, so the start stays owned by the test and has to live
  // for as long as it is set.
  ASSERT_TRUE(k->setLiveElasticStart(0, start.get()));
  EXPECT_EQ(k->liveElasticStart(0), start.get());
  ElasticPlayback reference(rate, domain::StretchEngine::Signalsmith);
  // The reference takes its own copy of the advanced state and can then be stepped frame by frame
  // beside the kernel's voice.
  ASSERT_TRUE(reference.copyStateFrom(*start->engines[0]));

  // The override uses the 300 cents that the start was prepared for, and the hit then takes up the
  // prepared engine.
  ASSERT_TRUE(k->setPadElasticOverride(0, 300, 1000));
  Block b(1024);
  const KernelEvent e[] = {hit(0)};
  {
    test::RealtimeRegion region("hit from a live elastic start");
    ASSERT_EQ(run(*k, b, e), 0);
  }
  ASSERT_NE(k->voice(0).elastic, nullptr);
  for (std::size_t i = 0; i < b.left.size(); ++i) {
    reference.renderFrame(l, r);
    if (i >= 16) { // past the click fade-in
      ASSERT_NEAR(b.left[i], l, 1e-6) << i;
    }
  }

  // Clearing the override drops the prepared start with it. Setting null afterwards still
  // succeeds, although there is nothing left to clear.
  k->clearPadElasticOverride(0);
  EXPECT_EQ(k->liveElasticStart(0), nullptr);
  EXPECT_TRUE(k->setLiveElasticStart(0, nullptr));
  EXPECT_EQ(k->errorCount(), 0u);
}

// Starts inside a sound or under a pad override start an engine on the audio
// thread; the pools and the engines' own storage are ready before it.
TEST(PlaybackKernelLive, ElasticStartsOnTheAudioThreadNeitherAllocateNorLock) {
  for (const auto engine : {domain::StretchEngine::Signalsmith, domain::StretchEngine::Orlith}) {
    SCOPED_TRACE(static_cast<int>(engine));
    LiveRig rig;
    rig.sound(1, test::sine(96000, rate, 220.0));
    rig.layer(0, 1, withEngine(engine));
    rig.layer(1, 1, withEngine(engine, 400));
    auto k = rig.kernel();
    Block b(256);
    const KernelEvent plain[] = {hit(0), hit(1)};
    ASSERT_EQ(run(*k, b, plain), 0);

    // The region lasts to the end of the loop body. It is declared after the kernel and the
    // buffers, so it closes before they are destroyed and their freeing does not count.
    test::RealtimeRegion region("elastic starts");
    ASSERT_TRUE(k->setPadElasticOverride(0, -700, 1300)); // the sounding voice starts an engine
    const KernelEvent inside[] = {hit(0, 0.5), hit(1, 0.25), hit(0)};
    ASSERT_EQ(run(*k, b, inside), 0);
    for (int i = 0; i < 8; ++i)
      ASSERT_EQ(run(*k, b), 0);
    // Two plain hits and three later ones make five voices, and each should run an engine: pad 0's
    // first voice through the override, pad 1's through its 400 cents.
    std::size_t engines = 0;
    for (std::size_t i = 0; i < 8; ++i)
      engines += k->voice(i).elastic != nullptr ? 1 : 0;
    EXPECT_EQ(engines, 5u);
    EXPECT_EQ(k->errorCount(), 0u);
  }
}

namespace {

// Default equalizer settings leave the gain as the one thing that changes, so expected levels can
// be worked out by hand.
LiveEqualizer gainOnly(std::uint16_t channels, double gainDb) {
  return makeLiveEqualizer(domain::SampleEqualizerSettings{}, rate, channels, gainDb);
}

domain::SampleEditSettings quieter() {
  domain::SampleEditSettings edit = withEngine(domain::StretchEngine::Signalsmith);
  // The unit is a thousandth of a decibel: -6000 gives the -6 dB that the crossfade test computes
  // with.
  edit.equalizer.outputGain = -6000;
  return edit;
}

} // namespace

TEST(PlaybackKernelLive, LiveSampleStatesAreRefusedWhereTheyCannotApply) {
  LiveRig rig;
  rig.sound(1, std::vector<float>(4800, 0.5f));
  rig.layer(0, 1, withEngine(domain::StretchEngine::Signalsmith));
  rig.layer(1, 1, withEngine(domain::StretchEngine::Signalsmith, 300)); // not the direct source
  rig.layer(3, 1, withEngine(domain::StretchEngine::Signalsmith));
  auto k = rig.kernel();
  const LiveEqualizer mono = gainOnly(1, -6.0), stereo = gainOnly(2, -6.0);

  EXPECT_FALSE(k->setLiveSampleState(0, mono, stereo)); // no pool yet
  ASSERT_TRUE(k->ensureLiveEqualizerPool());
  // Asking again once the pool exists succeeds as well, so callers need not remember whether they
  // did.
  ASSERT_TRUE(k->ensureLiveEqualizerPool());
  EXPECT_FALSE(k->setLiveSampleState(128, mono, stereo));
  // The first equalizer must be the mono one and the second the stereo one; swapped, they are
  // refused, as is one made for another rate.
  EXPECT_FALSE(k->setLiveSampleState(0, stereo, mono));
  EXPECT_FALSE(k->setLiveSampleState(0, makeLiveEqualizer({}, 44100, 1, 0.0), stereo));
  EXPECT_FALSE(k->setLiveSampleState(1, mono, stereo));
  EXPECT_FALSE(k->setLiveSampleState(2, mono, stereo)); // no layers
  ASSERT_TRUE(k->setPadElasticOverride(3, 100, 1000));
  EXPECT_FALSE(k->setLiveSampleState(3, mono, stereo));
  EXPECT_TRUE(k->setLiveSampleState(0, mono, stereo));
  EXPECT_TRUE(k->liveSampleStateActive(0));
  k->clearLiveSampleState(0);
  EXPECT_FALSE(k->liveSampleStateActive(0));

  // A snapshot of another renderer version takes no live states.
  const PlaybackSnapshot& current = *k->currentSnapshot();
  std::array<CompiledPad, PlaybackSnapshot::padCount> pads;
  for (std::size_t p = 0; p < pads.size(); ++p)
    pads[p] = current.pad(p);
  // Pads, layers and assets are taken over from the current snapshot, so the version is what sets
  // this one apart. Copying the shared pointers keeps the assets alive in both.
  auto older = std::make_unique<const PlaybackSnapshot>(
      rate, 27, std::vector<std::shared_ptr<PlaybackAsset>>(current.assets().begin(), current.assets().end()), pads,
      std::vector<CompiledLayer>(current.layers().begin(), current.layers().end()));
  PlaybackKernel other(16, 256, rate);
  ASSERT_EQ(other.loadSnapshot(1, std::move(older)), 0);
  ASSERT_TRUE(other.ensureLiveEqualizerPool());
  EXPECT_FALSE(other.setLiveSampleState(0, mono, stereo));
}

TEST(PlaybackKernelLive, AttachingCrossfadesFromTheSoundingAudioToTheEqualizedBase) {
  LiveRig rig;
  rig.sound(1, std::vector<float>(48000, 0.5f));
  rig.layer(0, 1, quieter()); // plays a render at -6 dB
  auto k = rig.kernel();
  ASSERT_TRUE(k->ensureLiveEqualizerPool());
  const CompiledLayer& layer = layerOf(*k, 0);
  // The kit's gain is rendered into an asset of its own, while baseAsset is the sound without it.
  // A live state has to work on the base, or the kit's gain would be applied twice.
  ASSERT_NE(layer.asset, layer.baseAsset);
  // The factors are about 0.501 and 0.251, so a voice on the 0.5 signal sounds at 0.2506 from the
  // kit and at 0.1256 live.
  const double kitGain = std::pow(10.0, -6.0 / 20.0), liveGain = std::pow(10.0, -12.0 / 20.0);

  Block b(64);
  const KernelEvent e[] = {hit(0)};
  ASSERT_EQ(run(*k, b, e), 0);
  ASSERT_NEAR(b.left[63], 0.5 * kitGain, 1e-4);
  // While it plays the render, the voice also holds the base, so that a live state can move it
  // there later.
  ASSERT_EQ(k->voice(0).heldBase, layer.baseAsset);

  const LiveEqualizer mono = gainOnly(1, -12.0), stereo = gainOnly(2, -12.0);
  {
    test::RealtimeRegion region("attach a live sample state");
    ASSERT_TRUE(k->setLiveSampleState(0, mono, stereo));
  }
  EXPECT_EQ(k->liveEqualizerSlotsInUse(), 1u);
  // The voice now plays the base itself: the extra hold is empty and the render's use count is
  // back to zero.
  EXPECT_EQ(k->voice(0).audio, layer.baseAsset);
  EXPECT_EQ(k->voice(0).heldBase, nullptr);
  EXPECT_EQ(layer.asset->voiceUses.load(), 0u);

  const std::uint64_t f = k->fadeFrames();
  Block x(f + 16);
  {
    test::RealtimeRegion region("render live-equalized voices");
    ASSERT_EQ(run(*k, x), 0);
  }
  for (std::uint64_t c = 0; c < f + 16; ++c) {
    // The blend is linear and reaches its end on the last fade frame, hence the division by f - 1.
    // It runs from 0.2506 at frame 0 to 0.1256 at f - 1 and stays there for the 16 frames after.
    const double t = c < f ? static_cast<double>(c) / static_cast<double>(f - 1) : 1.0;
    ASSERT_NEAR(x.left[c], 0.5 * kitGain * (1.0 - t) + 0.5 * liveGain * t, 1e-5) << c;
  }

  // A new hit attaches at once, without a crossfade.
  ASSERT_EQ(run(*k, b, e), 0);
  EXPECT_EQ(k->liveEqualizerSlotsInUse(), 2u);
  // Two live voices at 0.1256 each add up to 0.2512. Frame 40 is well past the new hit's short
  // fade-in.
  EXPECT_NEAR(b.left[40], 2 * 0.5 * liveGain, 1e-5);

  // Cleared, the state leaves sounding voices their slots; new hits play the kit.
  k->clearLiveSampleState(0);
  ASSERT_EQ(run(*k, b, e), 0);
  EXPECT_EQ(k->liveEqualizerSlotsInUse(), 2u);
  // The third voice plays the kit's render, so the sum is 0.2512 + 0.2506 = 0.5018.
  EXPECT_NEAR(b.left[40], 2 * 0.5 * liveGain + 0.5 * kitGain, 1e-4);

  // A stopped live voice is faded out at once: the slot goes with the voice.
  {
    test::RealtimeRegion region("stop live voices");
    k->fadeOutAllVoices();
  }
  EXPECT_EQ(k->tailCount(), 1u); // only the voice that plays the kit's render
  EXPECT_EQ(k->liveEqualizerSlotsInUse(), 0u);
  // One frame of the fade has already been used up by the stop itself.
  EXPECT_EQ(k->remainingTailFrames(), f - 1);
  Block rest(f);
  ASSERT_EQ(run(*k, rest), 0);
  // The first frame still has the level of all three voices, so the fade starts without a step
  // even though the live voices have given up their slots. The last frame is exactly zero.
  EXPECT_NEAR(rest.left[0], 2 * 0.5 * liveGain + 0.5 * kitGain, 1e-4);
  EXPECT_EQ(rest.left[f - 1], 0.0f);
  EXPECT_EQ(layer.asset->voiceUses.load(), 0u);
  EXPECT_EQ(layer.baseAsset->voiceUses.load(), 0u);
  EXPECT_EQ(k->errorCount(), 0u);
}

TEST(PlaybackKernelLive, VoicesLeaveTheLiveEqualizerOnlyOnceTheKitHoldsItsSettings) {
  LiveRig rig;
  rig.sound(1, test::sine(48000, rate, 200.0));
  rig.layer(0, 1, quieter());
  rig.layer(1, 1, quieter());
  auto k = rig.kernel();
  ASSERT_TRUE(k->ensureLiveEqualizerPool());
  // These are the settings that both pads' layers already carry, so a preview built from them
  // equals the kit's render.
  const domain::SampleEqualizerSettings kitSettings = quieter().equalizer;
  Block b(256);
  const KernelEvent e[] = {hit(0), hit(1)};
  ASSERT_EQ(run(*k, b, e), 0);
  // Pad 0 previews what the kit already has, pad 1 something else.
  ASSERT_TRUE(k->setLiveSampleState(0, makeLiveEqualizer(kitSettings, rate, 1, 0.0),
                                    makeLiveEqualizer(kitSettings, rate, 2, 0.0)));
  ASSERT_TRUE(k->setLiveSampleState(1, gainOnly(1, -3.0), gainOnly(2, -3.0)));
  ASSERT_EQ(k->liveEqualizerSlotsInUse(), 2u);

  // Overrides must be refused a live state, but may come once it is there.
  ASSERT_TRUE(k->setPadElasticOverride(0, 300, 1000));
  // Both sounding voices are asked to start an engine, which happens only for one that can first
  // go back to the kit's render without a change in sound.
  ASSERT_TRUE(k->setPadElasticOverride(1, 300, 1000));
  const KernelVoice& v0 = k->voice(0);
  EXPECT_EQ(v0.liveSlot, KernelVoice::noLiveSlot);
  EXPECT_EQ(v0.audio, layerOf(*k, 0).asset);
  // Voice 0 has gone back completely: its slot is free, it plays the render again and holds the
  // base as before the preview.
  EXPECT_EQ(v0.heldBase, layerOf(*k, 0).baseAsset);
  EXPECT_NE(v0.elastic, nullptr);
  const KernelVoice& v1 = k->voice(1);
  // Voice 1 previews -3 dB where the kit has -6, so leaving now would jump in level. It keeps its
  // slot and goes without an engine.
  EXPECT_NE(v1.liveSlot, KernelVoice::noLiveSlot);
  EXPECT_EQ(v1.elastic, nullptr);
  EXPECT_EQ(k->liveEqualizerSlotsInUse(), 1u);
  ASSERT_EQ(run(*k, b), 0);
  EXPECT_EQ(k->errorCount(), 0u);
}

TEST(PlaybackKernelLive, ALiveStateEndsWhenTheKitChangesWhatThePadPlays) {
  LiveRig rig;
  rig.sound(1, std::vector<float>(9600, 0.5f));
  rig.layer(0, 1, withEngine(domain::StretchEngine::Signalsmith));
  auto k = rig.kernel();
  ASSERT_TRUE(k->ensureLiveEqualizerPool());
  ASSERT_TRUE(k->setLiveSampleState(0, gainOnly(1, -3.0), gainOnly(2, -3.0)));
  Block b(16);

  // This is a new snapshot object with equal content. The state survives the pickup, so what
  // counts is what the pad plays and not which snapshot it comes from.
  auto same = rig.compile();
  ASSERT_EQ(k->swapSnapshot(2, same), 0);
  ASSERT_EQ(run(*k, b), 0);
  EXPECT_TRUE(k->liveSampleStateActive(0));

  LiveRig trimmed;
  trimmed.sound(1, std::vector<float>(9600, 0.5f));
  domain::SampleEditSettings edit = withEngine(domain::StretchEngine::Signalsmith);
  // A trim of 100 frames is the one difference from the first rig, and it is enough to end the
  // state at the next pickup.
  edit.trimStart = 100;
  trimmed.layer(0, 1, edit);
  auto next = trimmed.compile();
  ASSERT_EQ(k->swapSnapshot(3, next), 0);
  ASSERT_EQ(run(*k, b), 0);
  EXPECT_FALSE(k->liveSampleStateActive(0));
}
