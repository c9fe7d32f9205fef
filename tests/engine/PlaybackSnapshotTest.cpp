/*
 * Compiles small kits into PlaybackSnapshots and checks the frame counts, gains, steps and shared
 * assets that come out, and the errors for input that is refused. A Fixture keeps the kit and its
 * prepared audio side by side: addSample fills both under one ID, addLayer refers to a sample by
 * its seed, and compile passes them on with a PitchPreparationContext. That context carries the
 * cache, tempo, thread count, cancel flag and memory budget, so tests vary it to compare cached
 * with new work and one thread with several. Comparing pointers to assets and audio shows what is
 * shared rather than copied.
 */
#include "engine/PlaybackSnapshot.h"

#include "engine/OrlithPreparationCache.h"
#include "kit/PadPlaybackSettingsFactory.h"
#include "tests/support/KitBuilders.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

using namespace sorvane;
using namespace sorvane::engine;

namespace {

// addSample passes the sample's own seed on to the noise, so that mixing up two samples would show
// in the audio.
std::shared_ptr<const DecodedAudio> stereoNoise(std::uint64_t frames, std::uint32_t rate = 48000,
                                                std::uint64_t seed = 7) {
  return std::make_shared<const DecodedAudio>(rate, 2, test::noise(frames, seed, 0.4f, 2));
}

// Describes the sound at its own rate, in stereo. The audio prepared under the same ID has to
// match these facts, or compile refuses the layer that uses it.
domain::SampleSource sourceAt(std::uint32_t seed, std::uint64_t frames, std::uint32_t rate) {
  domain::AudioFingerprint fp("sorvane.ieee754-f32le-interleaved", 1, test::testDigest(0xaa), rate, 2, frames);
  return domain::SampleSource(test::testId<domain::SampleId>(seed),
                              domain::SourceIdentity(test::testDigest(0x11), 1000 + frames, fp), test::testPath(),
                              std::nullopt, {});
}

struct Fixture {
  domain::Kit kit = test::testKit();
  std::vector<PreparedSample> prepared;
  std::uint32_t nextLayer = 100;

  // rate belongs to the source and playbackRate is what its audio is prepared for. The second has
  // to equal the rate given to compile, even when the source is at 44100 Hz.
  domain::SampleId addSample(std::uint32_t seed, std::uint64_t frames = 48000, std::uint32_t rate = 48000,
                             std::uint32_t playbackRate = 48000) {
    kit.addSource(sourceAt(seed, frames, rate));
    prepared.emplace_back(test::testId<domain::SampleId>(seed), stereoNoise(frames, rate, seed), playbackRate,
                          SampleConversionLimits{});
    return test::testId<domain::SampleId>(seed);
  }
  void addLayer(std::size_t pad, std::uint32_t sampleSeed, const domain::SampleEditSettings& edit = {}) {
    kit.addLayer(pad, test::testLayer(nextLayer++, sampleSeed, edit));
  }
  std::unique_ptr<const PlaybackSnapshot> compile(const PitchPreparationContext& context = {},
                                                  std::uint32_t rate = 48000) {
    return PlaybackSnapshot::compile(kit, prepared, rate, RendererIdentity::current(), context);
  }
};

// The default edit uses Orlith, which attaches an analysis of the played range to the asset. Tests
// that look at plain assets, ranges or effects choose this engine instead.
domain::SampleEditSettings signalsmith() {
  domain::SampleEditSettings edit;
  edit.engine = domain::StretchEngine::Signalsmith;
  return edit;
}

} // namespace

TEST(PlaybackSnapshot, CompilesPadSettingsIntoFramesGainsAndSteps) {
  Fixture f;
  f.addSample(1);
  // Limit 4, choke group 3, mode 2, 5 ms release, pan fully left, no attack or decay, sustain 40
  // %. The next pad is panned half right, which lowers its left gain to 0.5 and leaves the right
  // one at 1.
  f.kit.setPadPlayback(0, domain::makePadPlaybackSettings(4, 3, 2, 5, -100, 0, 0, 40));
  f.kit.setPadPlayback(1, domain::makePadPlaybackSettings(16, 0, 1, 1, 50, 1, 2000, 100));
  f.addLayer(0, 1, signalsmith());
  f.addLayer(0, 1, signalsmith());
  f.addLayer(5, 1, signalsmith());
  const auto snap = f.compile();

  const CompiledPad& a = snap->pad(0);
  EXPECT_EQ(a.voiceLimit, 4);
  EXPECT_EQ(a.chokeGroup(), 3);
  EXPECT_EQ(a.playbackMode(), 2);
  EXPECT_EQ(a.releaseFrames, 240u);
  // The step divides by one less than the frame count, so that the last of the 240 frames lands
  // exactly on the end of the ramp. An attack of 0 frames gets a step of 0 instead of a division.
  EXPECT_DOUBLE_EQ(a.releaseStep, 1.0 / 239.0);
  EXPECT_EQ(a.leftGain, 1.0f);
  EXPECT_EQ(a.rightGain, 0.0f);
  EXPECT_EQ(a.attackFrames, 0u);
  EXPECT_EQ(a.attackStep, 0.0);
  EXPECT_DOUBLE_EQ(a.sustainLevel, 0.4);
  EXPECT_EQ(a.firstLayer, 0);
  EXPECT_EQ(a.layerCount, 2);

  const CompiledPad& b = snap->pad(1);
  EXPECT_EQ(b.releaseFrames, 48u);
  EXPECT_EQ(b.leftGain, 0.5f);
  EXPECT_EQ(b.rightGain, 1.0f);
  EXPECT_EQ(b.attackFrames, 48u);
  EXPECT_DOUBLE_EQ(b.attackStep, 1.0 / 47.0);
  EXPECT_EQ(b.decayFrames, 96000u);

  // Empty pads point at the layers compiled so far.
  EXPECT_EQ(snap->pad(1).firstLayer, 2);
  EXPECT_EQ(snap->pad(1).layerCount, 0);
  // The layers lie in one array in pad order. Pad 0 has entries 0 and 1 and pad 5 has entry 2, so
  // pads 1 to 5 start at 2 and the pads behind them at 3.
  EXPECT_EQ(snap->pad(5).firstLayer, 2);
  EXPECT_EQ(snap->pad(5).layerCount, 1);
  EXPECT_EQ(snap->pad(127).firstLayer, 3);
  EXPECT_EQ(snap->padAt(domain::PadAddress(0, 5)).layerCount, 1);
  EXPECT_EQ(snap->layersAt(domain::PadAddress(0, 5)).first, snap->layers().data() + 2);

  // Two plain layers of one sample share its base asset.
  ASSERT_EQ(snap->assets().size(), 1u);
  EXPECT_EQ(snap->layers()[0].asset, snap->layers()[1].asset);
  EXPECT_EQ(snap->layers()[0].asset, snap->layers()[0].baseAsset);
  EXPECT_EQ(snap->retainedAudio().size(), 1u);
  EXPECT_DOUBLE_EQ(snap->longestLayerSeconds(true), 1.0);

  try {
    (void)snap->pad(128);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Playback snapshot pad index must be in [0, 127]");
  }
  EXPECT_THROW((void)snap->padLayers(128), std::out_of_range);
}

TEST(PlaybackSnapshot, CompilesLayerRangesFadesGainAndDirection) {
  Fixture f;
  f.addSample(1);
  domain::SampleEditSettings reversed = signalsmith();
  reversed.trimStart = 1000;
  reversed.trimEnd = 5000;
  reversed.reverse = true;
  reversed.fadeIn = 480;
  reversed.fadeOut = 3999;
  reversed.gain = -6000;
  f.addLayer(0, 1, reversed);

  domain::SampleEditSettings shifted = signalsmith();
  shifted.pitchCents = 300;
  f.addLayer(1, 1, shifted);

  domain::SampleEditSettings slow = signalsmith();
  slow.trimEnd = 24000;
  slow.timePermille = 1500;
  f.addLayer(2, 1, slow);
  const auto snap = f.compile();

  const CompiledLayer& r = snap->layers()[0];
  // The end of a trim range is exclusive. Played backwards, 1000 to 5000 starts at the last frame
  // inside it, 4999, and stops one before its first, at 999, which still makes 4000 frames.
  EXPECT_EQ(r.startFrame, 4999);
  EXPECT_EQ(r.direction, -1);
  EXPECT_EQ(r.spanFrames, 4000u);
  EXPECT_EQ(r.length, 4000u);
  EXPECT_EQ(r.fadeInFrames, 480u);
  // A layer fade divides by its full frame count, unlike the release and attack steps of a pad,
  // which divide by one less.
  EXPECT_DOUBLE_EQ(r.fadeInStep, 1.0 / 480.0);
  EXPECT_EQ(r.fadeOutFrames, 3999u);
  // -6000 is -6 dB, and 10 to the power of -0.3 is about 0.5012.
  EXPECT_FLOAT_EQ(r.gain, 0.5011872f);
  EXPECT_DOUBLE_EQ(r.startFraction, 4999.0 / 48000.0);
  EXPECT_DOUBLE_EQ(r.endFraction, 999.0 / 48000.0);
  EXPECT_EQ(r.renderedFrames, 4000u);
  EXPECT_EQ(r.pitchTimeReady, 1);
  EXPECT_FALSE(r.elastic);
  // The identity keeps the numbers of the edit, the exclusive end of 5000 and the reverse flag,
  // while startFrame and direction are already worked out for playback. Trim, fades, gain and
  // reversal leave directSource at 1.
  EXPECT_EQ(r.identity.trimEnd, 5000u);
  EXPECT_EQ(r.identity.reverse, 1);
  EXPECT_EQ(r.identity.directSource, 1);

  const CompiledLayer& p = snap->layers()[1];
  ASSERT_TRUE(p.elastic);
  EXPECT_FALSE(p.elastic->finished());
  EXPECT_EQ(p.pitch, 300);
  // A pitch shift keeps the length, so 300 cents still give 48000 frames, but the layer needs an
  // elastic renderer and no longer counts as a direct source.
  EXPECT_EQ(p.length, 48000u);
  EXPECT_EQ(p.identity.directSource, 0);

  const CompiledLayer& s = snap->layers()[2];
  // 1500 permille stretch the trimmed 24000 frames to 36000.
  EXPECT_EQ(s.length, 36000u);
  EXPECT_EQ(s.renderedFrames, 36000u);
  EXPECT_TRUE(s.elastic);
  // The pitched layer is the longest with 48000 frames, or 1 second; the stretched one lasts 0.75
  // seconds.
  EXPECT_DOUBLE_EQ(snap->longestLayerSeconds(false), 1.0);
}

TEST(PlaybackSnapshot, ConvertsRangesAndFadesFromTheSourceRate) {
  Fixture f;
  f.addSample(1, 44100, 44100, 48000);
  domain::SampleEditSettings edit = signalsmith();
  edit.trimStart = 441;
  edit.trimEnd = 22050;
  edit.fadeIn = 441;
  edit.effects.shiftMilliseconds = 0;
  f.addLayer(0, 1, edit);
  const auto snap = f.compile();
  const CompiledLayer& l = snap->layers()[0];
  // Positions are scaled by 48000 / 44100, so 441 becomes 480 and 22050 becomes 24000. The fade is
  // scaled in the same way and lasts 10 ms at both rates.
  EXPECT_EQ(l.startFrame, 480);
  EXPECT_EQ(l.spanFrames, 24000u - 480u);
  EXPECT_EQ(l.fadeInFrames, 480u);
  // The edit leaves pitch and time alone, but the audio was converted from another rate, and that
  // is enough to make the source no longer direct.
  EXPECT_EQ(l.identity.directSource, 0);
}

TEST(PlaybackSnapshot, OrlithLayersOnDifferentRangesGetAnAssetEach) {
  Fixture f;
  f.addSample(1, 24000);
  // The two ranges meet at frame 12000 and share no frame, so one sample needs two analyses, while
  // the two layers with the same range get by with one.
  domain::SampleEditSettings first;
  first.trimEnd = 12000;
  domain::SampleEditSettings second;
  second.trimStart = 12000;
  f.addLayer(0, 1, first);
  f.addLayer(0, 1, first);
  f.addLayer(1, 1, second);
  const auto snap = f.compile();
  ASSERT_EQ(snap->assets().size(), 2u);
  const auto layers = snap->layers();
  EXPECT_EQ(layers[0].asset, layers[1].asset);
  EXPECT_NE(layers[0].asset, layers[2].asset);
  // The asset of the first range also serves as the sample's base asset. A layer's base can
  // therefore carry the analysis of a range that the layer does not play.
  EXPECT_EQ(layers[2].baseAsset, layers[0].asset);
  EXPECT_EQ(layers[0].asset->audio, layers[2].asset->audio);
  EXPECT_NE(layers[0].asset->orlithSource, layers[2].asset->orlithSource);
  EXPECT_EQ(layers[0].pitchTimeReady, 1);
  EXPECT_EQ(layers[2].pitchTimeReady, 1);
  // Both variants hold the same buffer: it is retained once.
  EXPECT_EQ(snap->retainedAudio().size(), 1u);
}

TEST(PlaybackSnapshot, RendersEffectsOnceAndReusesTheCachedRender) {
  Fixture f;
  f.addSample(1, 24000);
  domain::SampleEditSettings edit = signalsmith();
  edit.effects.lowPassHertz = 2000;
  edit.fadeIn = 100;
  edit.trimStart = 2000;
  edit.reverse = true;
  f.addLayer(0, 1, edit);
  f.addLayer(1, 1, edit);
  // The cache outlives both compiles, which is what lets the second one find the render of the
  // first.
  OrlithPreparationCache cache;
  PitchPreparationContext context;
  context.cache = &cache;
  const auto first = f.compile(context);
  const CompiledLayer& l = first->layers()[0];
  // Trim and reversal are already part of the rendered audio. The layer therefore reads the whole
  // render forwards from frame 0, although its edit is reversed; applying them again would trim
  // and turn the sound twice.
  EXPECT_EQ(l.startFrame, 0);
  EXPECT_EQ(l.direction, 1);
  EXPECT_NE(l.asset, l.baseAsset);
  EXPECT_EQ(l.spanFrames, l.asset->audio->frameCount());
  EXPECT_GE(l.spanFrames, 22000u); // the trimmed sound and its filter's ring
  EXPECT_EQ(first->layers()[1].asset, l.asset);
  // Two assets serve two layers: the untouched base of the sample and the one render that both
  // play.
  EXPECT_EQ(first->assets().size(), 2u);
  ASSERT_EQ(cache.renderedEntries().size(), 1u);

  const auto second = f.compile(context);
  // The count stays at 1 and the audio below is the same object, so the second compile neither
  // rendered again nor made a copy.
  EXPECT_EQ(cache.renderedEntries().size(), 1u);
  EXPECT_EQ(second->layers()[0].asset->audio, l.asset->audio);
}

TEST(PlaybackSnapshot, BedsAndAnalysesMadeAheadOnThreadsCompileWhatOneThreadCompiles) {
  Fixture f;
  f.addSample(1, 24000);
  f.addSample(2, 30000, 44100);
  // A synced delay depends on the tempo, so the second pass of the loop below needs new beds while
  // the caches still hold the entries of the first.
  domain::SampleEditSettings delay;
  delay.effects.delaySync = true;
  delay.effects.delayDivision = 3;
  delay.effects.delayPercent = 40;
  auto reverb = signalsmith();
  reverb.effects.reverbPercent = 30;
  domain::SampleEditSettings range;
  range.trimStart = 3000;
  range.trimEnd = 20000;
  f.addLayer(0, 1, delay);
  f.addLayer(1, 1, delay); // the same bed
  // The edit is the same, but the sample is another one and its source has another rate, so this
  // layer needs a bed of its own.
  f.addLayer(2, 2, delay);
  f.addLayer(3, 2, reverb);
  f.addLayer(4, 1, range);
  f.addLayer(4, 2);
  const auto compileWith = [&](unsigned threads, OrlithPreparationCache& cache, double tempo) {
    PitchPreparationContext context;
    context.cache = &cache;
    context.tempo = tempo;
    context.threads = threads;
    return f.compile(context);
  };
  // There is one cache per thread count, so that neither compile can pick up results the other has
  // made and hide a difference.
  OrlithPreparationCache inTurn, ahead;
  for (const double tempo : {120.0, 97.0}) {
    SCOPED_TRACE(tempo);
    const auto one = compileWith(1, inTurn, tempo);
    const auto many = compileWith(4, ahead, tempo);
    ASSERT_EQ(one->layers().size(), many->layers().size());
    for (std::size_t i = 0; i < one->layers().size(); ++i) {
      const auto &a = one->layers()[i], &b = many->layers()[i];
      EXPECT_EQ(a.asset->audio->samples().size(), b.asset->audio->samples().size()) << i;
      EXPECT_TRUE(std::equal(a.asset->audio->samples().begin(), a.asset->audio->samples().end(),
                             b.asset->audio->samples().begin()))
          << i;
      EXPECT_EQ(a.pitchTimeReady, b.pitchTimeReady) << i;
      // The analyses come from separate compiles and are separate objects, so they are compared by
      // presence and size and not by pointer.
      EXPECT_EQ(a.asset->orlithSource == nullptr, b.asset->orlithSource == nullptr) << i;
      if (a.asset->orlithSource && b.asset->orlithSource) {
        EXPECT_EQ(a.asset->orlithSource->memoryBytes(), b.asset->orlithSource->memoryBytes()) << i;
      }
      EXPECT_EQ(a.spanFrames, b.spanFrames) << i;
    }
    // The cache is left as the walk in turn leaves it, oldest first.
    ASSERT_EQ(inTurn.renderedEntries().size(), ahead.renderedEntries().size());
    // Compares entry by entry because the order counts as well as the content. Work that threads
    // finish out of turn still has to enter the cache in the order of the walk.
    for (std::size_t i = 0; i < inTurn.renderedEntries().size(); ++i)
      EXPECT_EQ(inTurn.renderedEntries()[i].edit, ahead.renderedEntries()[i].edit) << i;
    ASSERT_EQ(inTurn.preparedEntries().size(), ahead.preparedEntries().size());
    for (std::size_t i = 0; i < inTurn.preparedEntries().size(); ++i)
      EXPECT_EQ(inTurn.preparedEntries()[i].length, ahead.preparedEntries()[i].length) << i;
  }
}

TEST(PlaybackSnapshot, OlderRenderersCompileAndNewerOrForeignOnesRefuse) {
  Fixture f;
  f.addSample(1);
  f.addLayer(0, 1, signalsmith());
  EXPECT_NO_THROW((void)PlaybackSnapshot::compile(f.kit, f.prepared, 48000, RendererIdentity("sorvane-direct", 3), {}));
  // The first renderer has the accepted name but too high a version, the second a foreign name.
  // Both end in the same message.
  for (const auto& renderer : {RendererIdentity("sorvane-direct", 29), RendererIdentity("other", 28)}) {
    try {
      (void)PlaybackSnapshot::compile(f.kit, f.prepared, 48000, renderer, {});
      FAIL();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Required renderer is unavailable; no compatible fallback exists");
    }
  }
}

TEST(PlaybackSnapshot, RefusesWhatItCannotPlayWithTheFirstFailingRule) {
  // setup changes a fixture that compiles as it stands, so the message belongs to the rule that
  // the change breaks. The rate comes by reference because it is an argument of compile and not
  // part of the fixture.
  struct Case {
    const char* name;
    std::function<void(Fixture&, PitchPreparationContext&, std::uint32_t&)> setup;
    std::string message;
  };
  // These are static so that the setup lambdas can use them without a capture and the context can
  // refer to them for as long as the compile runs.
  static std::atomic<bool> cancelled{true};
  static std::shared_ptr<const DecodedAudio> large = stereoNoise(1000);
  static std::vector<std::shared_ptr<const DecodedAudio>> retained{large};
  const std::vector<Case> cases = {
      {"rate zero", [](Fixture&, PitchPreparationContext&, std::uint32_t& rate) { rate = 0; },
       "Playback snapshot sample rate must be positive"},
      {"cancelled", [](Fixture&, PitchPreparationContext& c, std::uint32_t&) { c.cancel = &cancelled; },
       "Playback preparation cancelled."},
      {"duplicate prepared IDs",
       [](Fixture& f, PitchPreparationContext&, std::uint32_t&) { f.prepared.push_back(f.prepared.front()); },
       "Prepared sample IDs must be unique"},
      {"over the live budget",
       [](Fixture&, PitchPreparationContext& c, std::uint32_t&) {
         c.retainedAudio = retained;
         // The sample takes 4 bytes * 2 channels * 48000 frames and the retained audio 8 bytes *
         // 1000 frames, 392000 bytes together. The budget has room for 999 of the retained frames,
         // so the total is over by one frame of 8 bytes.
         c.liveBudget = 4 * 2 * 48000 + 4 * 2 * 999;
       },
       "Pitch playback exceeds the 8 GiB live sound budget."},
      {"layer without prepared audio",
       [](Fixture& f, PitchPreparationContext&, std::uint32_t&) {
         // The kit knows sample 2, but no audio is prepared under its ID.
         f.kit.addSource(sourceAt(2, 48000, 48000));
         f.addLayer(3, 2, signalsmith());
       },
       "Every playback layer must have prepared decoded audio"},
      {"facts differ from the evidence",
       [](Fixture& f, PitchPreparationContext&, std::uint32_t&) {
         f.kit.addSource(sourceAt(2, 48000, 48000));
         // One frame fewer than the 48000 the source declares.
         f.prepared.emplace_back(test::testId<domain::SampleId>(2), stereoNoise(47999), 48000,
                                 SampleConversionLimits{});
         f.addLayer(3, 2, signalsmith());
       },
       "Prepared audio facts must match the kit's verified sample evidence"},
      {"prepared at another rate",
       [](Fixture& f, PitchPreparationContext&, std::uint32_t&) {
         f.kit.addSource(sourceAt(2, 44100, 44100));
         // Source and audio agree at 44100 Hz, so the comparison of facts passes and the target
         // rate of 48000 is what fails.
         f.prepared.emplace_back(test::testId<domain::SampleId>(2), stereoNoise(44100, 44100), 44100,
                                 SampleConversionLimits{});
         f.addLayer(3, 2, signalsmith());
       },
       "Playback snapshot compilation requires audio prepared at its target sample rate"},
      {"render over the budget",
       [](Fixture& f, PitchPreparationContext& c, std::uint32_t&) {
         domain::SampleEditSettings edit = signalsmith();
         edit.effects.reverbPercent = 50;
         f.addLayer(3, 1, edit);
         // The sample itself fits and leaves 1000 bytes, or 125 stereo frames, too few for the
         // reverb's render. This limit has its own message, different from that of the live budget
         // above.
         c.liveBudget = 4 * 2 * 48000 + 1000;
       },
       "Sample effects exceed the available sound memory budget."},
  };
  // Made ahead on threads or in turn, a compile fails with the same rule.
  for (const auto& c : cases)
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      // Each run gets a new fixture, since setup changes the kit and the prepared audio.
      Fixture f;
      f.addSample(1);
      f.addLayer(0, 1, signalsmith());
      PitchPreparationContext context;
      context.threads = threads;
      std::uint32_t rate = 48000;
      c.setup(f, context, rate);
      try {
        (void)f.compile(context, rate);
        // Without this line a compile that succeeds would skip the check of the message and the
        // case would pass.
        ADD_FAILURE() << "compiled";
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
}
