/*
 * Drives a plug-in processor through the calls a host makes and checks what it reports and what it
 * plays. Two tests build a bare processor and the others use a rig that installs a kit and renders
 * blocks. The usual path is a kit, a prepared rate, then note 36 in a block whose level is
 * compared with zero. Order matters, because a processor that is unprepared, refused its rate or
 * released gives silence. The last test follows saved state through the decoder instead of
 * listening.
 */
#include "tests/plugin/PluginFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace sorvane::plugin {
namespace {

using test::level;
using test::notes;
using test::on;
using test::PluginKit;
using test::PluginRig;

PluginKit toneKit(std::uint32_t rate = 48000) {
  PluginKit kit;
  kit.constant(0, 1, rate, 0.25f, 0, rate);
  return kit;
}

// Nothing has prepared this processor yet, hence the host rate of 0. A gain of 1 and warm switched
// off are the defaults that the host state test further down has to move away from.
TEST(PluginProcessor, StartsWithModernTrapAndAnswersTheHost) {
  PluginProcessor processor{juce::File(), juce::File()};
  EXPECT_EQ(processor.statusText(), PluginProcessor::readyText);
  EXPECT_EQ(processor.project().kit.name(), "Modern Trap");
  EXPECT_TRUE(processor.startupErrorText().isEmpty());
  EXPECT_EQ(processor.hostRate(), 0u);
  EXPECT_EQ(processor.getName(), "Sorvane");
  EXPECT_TRUE(processor.hasEditor());
  EXPECT_TRUE(processor.acceptsMidi());
  EXPECT_FALSE(processor.producesMidi() || processor.isMidiEffect() || processor.supportsMPE());
  EXPECT_EQ(processor.getNumPrograms(), 1);
  EXPECT_EQ(processor.getProgramName(0), "Default");
  EXPECT_EQ(processor.getProgramName(1), "");
  EXPECT_EQ(processor.getTotalNumInputChannels(), 0);
  EXPECT_EQ(processor.getTotalNumOutputChannels(), 2);
  EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
  const auto& parameters = processor.getParameters();
  ASSERT_EQ(parameters.size(), 2);
  EXPECT_EQ(processor.gainParameter().getParameterID(), "master.gain");
  EXPECT_EQ(processor.gainParameter().getName(64), "Output gain");
  EXPECT_EQ(processor.gainParameter().get(), 1.0f);
  EXPECT_EQ(processor.warmParameter().getParameterID(), "master.warm");
  EXPECT_EQ(processor.warmParameter().getName(64), "Master Warm");
  EXPECT_FALSE(processor.warmParameter().get());
  // Prepared only for rate 0 until the host prepares it: blocks are silent.
  juce::AudioBuffer<float> buffer(2, 256);
  // A kit is loaded and a note starts at sample 0, so silence here comes from the missing
  // preparation and not from having nothing to play.
  auto midi = notes({{0, on(36)}});
  {
    const juce::ScopedLock lock(processor.getCallbackLock());
    processor.processBlock(buffer, midi);
  }
  EXPECT_EQ(level(buffer, 0, 256), 0.0f);
}

// What a host does with an instrument taken off a track and added again
// before the transport rolls: the first instance is asked for its state,
// prepared, runs stopped blocks and goes; a new one does the same, then the
// roll brings note 36 at sample 4800. Both play the built-in kick from the
// same frame, sample for sample, at every block size.
TEST(PluginProcessor, AnInstanceAddedAfterARemovedOnePlaysTheNoteOnItsFrameAtEveryBlockSize) {
  constexpr int noteAt = 4800, rolled = 9600;
  const auto play = [](PluginProcessor& processor, int block) {
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    processor.setRateAndBufferSizeDetails(48000.0, block);
    processor.prepareToPlay(48000.0, block);
    std::vector<float> out;
    const juce::ScopedLock lock(processor.getCallbackLock());
    // The stopped blocks carry no note and their output is dropped, so index 0 of the result is
    // the first rolling sample and an onset compares directly with noteAt.
    for (int stopped = 0; stopped < 4; ++stopped) {
      juce::AudioBuffer<float> buffer(2, block);
      juce::MidiBuffer none;
      processor.processBlock(buffer, none);
    }
    for (int at = 0; at < rolled; at += block) {
      juce::AudioBuffer<float> buffer(2, block);
      // The note goes in as an offset within its block: at 256 frames the block starting at 4608
      // gets it at 192, at 2048 the one starting at 4096 gets it at 704. None of the four sizes
      // puts it on a block's first sample, so a start rounded to a block edge would show.
      auto midi = noteAt >= at && noteAt < at + block ? notes({{noteAt - at, on(36)}}) : juce::MidiBuffer();
      processor.processBlock(buffer, midi);
      out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
    }
    return out;
  };
  // When no sample passes the threshold the result is the output's length, at least 9600, which
  // fails the upper bound of 4816 instead of passing for an onset.
  const auto onset = [](const std::vector<float>& out) {
    const auto found = std::find_if(out.begin(), out.end(), [](float v) { return std::fabs(v) > 1e-4f; });
    return static_cast<int>(found - out.begin());
  };
  for (const int block : {256, 512, 1024, 2048}) {
    auto first = std::make_unique<PluginProcessor>(juce::File(), juce::File());
    const auto played = play(*first, block);
    first->releaseResources();
    first.reset();
    const int at = onset(played);
    EXPECT_GE(at, noteAt) << block;
    EXPECT_LT(at, noteAt + 16) << block;
    PluginProcessor second{juce::File(), juce::File()};
    const auto again = play(second, block);
    EXPECT_EQ(onset(again), at) << block;
    EXPECT_EQ(again, played) << block;
  }
}

TEST(PluginProcessor, TheStartUpPreferenceCanAskForAnEmptyProject) {
  PluginRig rig;
  EXPECT_EQ(rig.processor.project().kit.name(), "Empty kit");
  EXPECT_EQ(rig.processor.statusText(), "Load a .sorvane project to play it in your host.");
  EXPECT_EQ(rig.processor.project().kit.pads().size(), 128u);
}

TEST(PluginProcessor, OnlyWholeRatesFrom8To192KilohertzPlay) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    double rate;
    bool plays;
  } cases[] = {{8000.0, true}, {192000.0, true}, {7999.0, false}, {192001.0, false}, {44100.5, false},
               {inf, false},   {-inf, false},    {nan, false},    {-48000.0, false}, {0.0, false}};
  for (const auto& c : cases) {
    PluginRig rig;
    // The rig can already play at 48 kHz, so a refused rate must take that preparation away and
    // not leave the old one in force.
    rig.install(toneKit(), 48000.0);
    rig.processor.prepareToPlay(c.rate, 512);
    const auto out = rig.render(256, notes({{0, on(36)}}));
    EXPECT_EQ(level(out, 0, 256) > 0.0f, c.plays) << c.rate;
    // The cast is evaluated only for rates that play, since converting NaN, an infinity or -48000
    // to an unsigned integer is undefined.
    EXPECT_EQ(rig.processor.hostRate(), c.plays ? static_cast<std::uint32_t>(c.rate) : 0u) << c.rate;
    if (!c.plays) {
      EXPECT_EQ(rig.processor.statusText(),
                "Could not restore project: This build requires an integer host rate from 8 to 192 kHz.")
          << c.rate;
    }
  }
}

TEST(PluginProcessor, OnlyOneStereoOutputWithoutInputIsSupported) {
  PluginRig rig;
  using Layout = juce::AudioProcessor::BusesLayout;
  const auto stereo = juce::AudioChannelSet::stereo();
  const auto layout = [](juce::Array<juce::AudioChannelSet> in, juce::Array<juce::AudioChannelSet> out) {
    Layout l;
    l.inputBuses = in;
    l.outputBuses = out;
    return l;
  };
  EXPECT_TRUE(rig.processor.isBusesLayoutSupported(layout({}, {stereo})));
  EXPECT_FALSE(rig.processor.isBusesLayoutSupported(layout({stereo}, {stereo})));
  EXPECT_FALSE(rig.processor.isBusesLayoutSupported(layout({}, {stereo, stereo})));
  EXPECT_FALSE(rig.processor.isBusesLayoutSupported(layout({}, {juce::AudioChannelSet::mono()})));
  EXPECT_FALSE(rig.processor.isBusesLayoutSupported(layout({}, {})));
}

TEST(PluginProcessor, ResetSilencesWithoutUnpreparing) {
  PluginRig rig;
  rig.install(toneKit());
  EXPECT_GT(level(rig.render(256, notes({{0, on(36)}})), 0, 256), 0.0f);
  // The note still sounds in a second block without a new event. The silence after reset is
  // therefore reset's doing and not the end of the sound.
  EXPECT_GT(level(rig.render(256), 0, 256), 0.0f);
  const auto generation = rig.processor.playbackGeneration();
  rig.processor.reset();
  EXPECT_EQ(level(rig.render(256), 0, 256), 0.0f);
  EXPECT_EQ(rig.processor.hostRate(), 48000u);
  EXPECT_EQ(rig.processor.playbackGeneration(), generation);
  EXPECT_GT(level(rig.render(256, notes({{0, on(36)}})), 0, 256), 0.0f);
}

TEST(PluginProcessor, ReleaseResourcesSilencesUntilPreparedAgain) {
  PluginRig rig;
  rig.install(toneKit());
  rig.processor.releaseResources();
  EXPECT_EQ(rig.processor.hostRate(), 0u);
  EXPECT_EQ(level(rig.render(256, notes({{0, on(36)}})), 0, 256), 0.0f);
  // The kit is not installed again: preparing alone brings the sound back, here at a different
  // rate from the one before the release.
  rig.processor.prepareToPlay(44100.0, 512);
  EXPECT_GT(level(rig.render(256, notes({{0, on(36)}})), 0, 256), 0.0f);
}

TEST(PluginProcessor, TheHostStateSavesTheProjectAndTheMasterControls) {
  PluginRig rig;
  rig.install(toneKit());
  // Both controls leave their defaults of 1 and off, so a save that ignored them would fail. 0.5
  // is exact in binary, which allows the plain equality below.
  rig.processor.gainParameter() = 0.5f;
  rig.processor.warmParameter() = true;
  juce::MemoryBlock saved;
  rig.processor.getStateInformation(saved);
  const auto decoded = decodeHostState({static_cast<const std::uint8_t*>(saved.getData()), saved.getSize()});
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.state->outputGain, 0.5f);
  EXPECT_TRUE(decoded.state->warm);
  EXPECT_EQ(decoded.state->project.kit.id(), rig.processor.project().kit.id());

  // A blob this build cannot read is kept byte for byte.
  PluginRig other;
  const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  other.processor.setStateInformation(junk, sizeof(junk));
  EXPECT_EQ(other.processor.statusText(), "Saved by another Sorvane version; your DAW session is kept unchanged");
  juce::MemoryBlock kept;
  other.processor.getStateInformation(kept);
  EXPECT_EQ(kept, juce::MemoryBlock(junk, sizeof(junk)));
}

} // namespace
} // namespace sorvane::plugin
