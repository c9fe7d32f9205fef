/*
 * Drives the processor block by block with timed MIDI and judges the result by the level of the
 * output. Most pads play constant sounds, so a stretch of silence or a step in level shows at
 * which sample an event took effect. The tests cover note timing, dropped messages, gain and warm
 * parameters, stop-all bindings, and the ways in which learning, capture and cues take notes.
 * State carries over from one render to the next within a rig, so table cases build a new rig
 * each.
 */
#include "tests/plugin/PluginFixture.h"
#include "tests/support/RealtimeWatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sorvane::plugin {
namespace {

using test::cc;
using test::level;
using test::notes;
using test::off;
using test::on;
using test::PluginKit;
using test::PluginRig;

// Pad 0 (note 36) plays a long constant sound in the given mode, pad 1
// (note 37) a second one.
PluginKit kitOf(std::uint8_t mode = 0) {
  // Mode 0 is one-shot and ignores note off, mode 1 holds the sound until note off. The two levels
  // differ so that a test can tell one pad from both.
  PluginKit kit;
  kit.constant(0, 1, 48000, 0.25f, mode);
  kit.constant(1, 2, 48000, 0.125f, mode);
  return kit;
}

// Kind 0 binds a note and kind 1 a controller; number is the note or controller number.
state::ControllerProfileBinding stopAllOn(std::uint8_t kind, std::uint8_t channel, std::uint8_t number) {
  domain::ControllerProfile profile("Stop", 1);
  profile.bindAction(domain::ControllerAction::stopAllSounds, {kind, channel, number, true});
  return state::bindControllerProfile({test::testId<state::ControllerProfileId>(9), profile}).value();
}

TEST(PluginBlocks, NotesStartAtTheirSamplePosition) {
  PluginRig rig;
  rig.install(kitOf());
  const auto out = rig.render(512, notes({{100, on(36)}, {300, on(37)}}));
  // The range ends before 101, so sample 100 itself is still silent: the note starts there and is
  // first heard one sample later.
  EXPECT_EQ(level(out, 0, 101), 0.0f);
  EXPECT_GT(level(out, 101, 102), 0.0f);
  EXPECT_NEAR(out.getSample(0, 299), out.getSample(0, 250), 1e-6);
  // The second sound adds up to 0.125, so 20 samples after its start a rise of 0.05 is already
  // visible.
  EXPECT_GT(out.getSample(0, 320), out.getSample(0, 250) + 0.05f);
  EXPECT_EQ(rig.processor.droppedMidi(), 0u);
}

TEST(PluginBlocks, HoldPadsReleaseOnNoteOffEvenAtTheSameSample) {
  const struct {
    const char* what;
    std::uint8_t mode;
    juce::MidiBuffer midi;
    bool sounding;
  } cases[] = {
      {"hold, on alone", 1, notes({{0, on(36)}}), true},
      {"hold, on and off at 0", 1, notes({{0, on(36)}, {0, off(36)}}), false},
      {"hold, two offs at 0", 1, notes({{0, on(36)}, {0, off(36)}, {0, off(36)}}), false},
      {"one-shot, on and off at 0", 0, notes({{0, on(36)}, {0, off(36)}}), true},
  };
  for (const auto& c : cases) {
    PluginRig rig;
    rig.install(kitOf(c.mode));
    // Gives the release time to finish before the level is measured; at 48 kHz 5 ms is 240
    // samples, well within 1024.
    rig.render(1024, c.midi);
    // The 5 ms gate release has long ended.
    EXPECT_EQ(level(rig.render(512), 0, 512) > 0.0f, c.sounding) << c.what;
    EXPECT_EQ(rig.processor.droppedMidi(), 0u) << c.what;
  }
}

TEST(PluginBlocks, MessagesThatCannotBeAppliedAreCountedAsDropped) {
  const struct {
    const char* what;
    juce::MidiBuffer midi;
    std::uint64_t dropped;
    bool sounding;
  } cases[] = {
      {"out of order",
       [] {
         auto midi = notes({{100, cc(1, 0)}});
         // MidiBuffer::addEvent would sort the note in before the controller, so a helper has to
         // append it out of order.
         test::appendUnsorted(midi, on(36), 50);
         return midi;
       }(),
       1, false},
      {"beyond the block", notes({{512, on(36)}}), 1, false},
      {"clock and transport",
       notes({{0, juce::MidiMessage::midiClock()},
              {0, juce::MidiMessage::midiStart()},
              {0, juce::MidiMessage::midiContinue()},
              {0, juce::MidiMessage::midiStop()}}),
       0, false},
      {"active sensing", notes({{0, juce::MidiMessage(0xFE)}}), 1, false},
      {"program change", notes({{0, juce::MidiMessage::programChange(1, 3)}, {1, on(36)}}), 1, true},
  };
  for (const auto& c : cases) {
    PluginRig rig;
    rig.install(kitOf());
    const auto out = rig.render(512, c.midi);
    EXPECT_EQ(rig.processor.droppedMidi(), c.dropped) << c.what;
    EXPECT_EQ(level(out, 0, 512) > 0.0f, c.sounding) << c.what;
  }
}

TEST(PluginBlocks, MoreThan1024EventsGiveTheBlockUp) {
  // 1024 events are the most a block may bring. With 1025 the whole block is given up and counted
  // as one drop, not as 1025.
  for (const int count : {1024, 1025}) {
    PluginRig rig;
    rig.install(kitOf());
    juce::MidiBuffer midi;
    // The note goes first, so it would sound if the events before the limit were still applied.
    // The fillers stay at positions 1 to 400, inside the block, so that none is dropped for its
    // position.
    midi.addEvent(on(36), 0);
    for (int i = 1; i < count; ++i)
      midi.addEvent(cc(1, i % 128), 1 + i % 400);
    const auto out = rig.render(512, midi);
    EXPECT_EQ(level(out, 0, 512) > 0.0f, count == 1024) << count;
    EXPECT_EQ(rig.processor.droppedMidi(), count == 1024 ? 0u : 1u) << count;
    // All voices were reset, not only the block's output.
    EXPECT_EQ(level(rig.render(512), 0, 512) > 0.0f, count == 1024) << count;
  }
}

TEST(PluginBlocks, OutputGainScalesWithZeroSilentAndNaNAsOne) {
  const auto played = [](float gain) {
    PluginRig rig;
    rig.install(kitOf());
    // setValue takes JUCE's normalized value and is called through the parameter's base class.
    static_cast<juce::AudioProcessorParameter&>(rig.processor.gainParameter()).setValue(gain);
    return rig.render(256, notes({{0, on(36)}})).getSample(0, 200);
  };
  const float full = played(1.0f);
  EXPECT_GT(full, 0.0f);
  EXPECT_EQ(played(0.0f), 0.0f);
  EXPECT_NEAR(played(0.5f), full * 0.5f, 1e-7);
  EXPECT_EQ(played(std::numeric_limits<float>::quiet_NaN()), full);
}

TEST(PluginBlocks, SwitchingWarmRampsOverEightMilliseconds) {
  for (const double rate : {48000.0, 44100.0}) {
    PluginRig rig;
    rig.install(kitOf(), rate);
    // The length is rounded up: 48000 gives 384 samples, while 44100 gives 352.8 and so 353.
    const auto ramp = static_cast<std::uint64_t>(std::ceil(rate * 0.008));
    EXPECT_EQ(rig.processor.warmClipper().rampLength(), ramp) << rate;
    rig.render(256, notes({{0, on(36)}}));
    EXPECT_EQ(rig.processor.warmClipper().mix(), 0.0);
    rig.processor.warmParameter() = true;
    // Stops one sample short of the ramp's end, 383 of 384 at 48 kHz, so that the next single
    // sample must complete it.
    rig.render(static_cast<int>(ramp) - 1);
    EXPECT_GT(rig.processor.warmClipper().mix(), 0.9) << rate;
    EXPECT_LT(rig.processor.warmClipper().mix(), 1.0) << rate;
    rig.render(1);
    EXPECT_EQ(rig.processor.warmClipper().mix(), 1.0) << rate;
  }
}

TEST(PluginBlocks, BuffersOtherThanStereoRenderNothing) {
  for (const int channels : {1, 6}) {
    PluginRig rig;
    rig.install(kitOf());
    // The engine's callback count tells a block that was never rendered from one that was rendered
    // silent.
    const auto before = rig.processor.engine().statistics().callbacksRendered;
    const auto out = rig.render(256, notes({{0, on(36)}}), channels);
    EXPECT_EQ(level(out, 0, 256), 0.0f) << channels;
    EXPECT_EQ(rig.processor.engine().statistics().callbacksRendered, before) << channels;
  }
}

TEST(PluginBlocks, LearningCapturesNotesWithoutPlayingThem) {
  PluginRig rig;
  rig.install(kitOf());
  rig.processor.setMidiCaptureOpen(true);
  rig.processor.setControllerLearning(true);
  const auto out =
      rig.render(256, notes({{0, on(36)}, {10, cc(7, 100)}, {20, juce::MidiMessage::aftertouchChange(1, 36, 5)}}));
  EXPECT_EQ(level(out, 0, 256), 0.0f);
  // The aftertouch message is not captured, so two of the three remain.
  ASSERT_EQ(rig.processor.capturedCount(), 2u);
  // 0x90 is a note on and 0xB0 a controller message, both on channel 1.
  EXPECT_EQ(rig.processor.captured(0).status, 0x90);
  EXPECT_EQ(rig.processor.captured(0).data1, 36);
  EXPECT_EQ(rig.processor.captured(1).status, 0xB0);
  EXPECT_EQ(rig.processor.captured(1).data2, 100);
}

TEST(PluginBlocks, AllSoundOffAndAllNotesOffSilenceFromTheirPosition) {
  for (const int number : {120, 123}) {
    PluginRig rig;
    rig.install(kitOf());
    // The pad is one-shot, so a note off would not end it; these controllers do, at once and
    // without a tail. Sending the message twice at one position must do no harm.
    const auto out = rig.render(512, notes({{0, on(36)}, {200, cc(number, 0)}, {200, cc(number, 0)}}));
    EXPECT_GT(level(out, 0, 200), 0.0f) << number;
    EXPECT_EQ(level(out, 200, 512), 0.0f) << number;
  }
}

// Controller 20 on channel 1 stops all sounds. Notes at 0, 200 and 400;
// controller messages at 100, 300 and 500: whether each stretch after a
// controller message still sounds says whether it fired.
TEST(PluginBlocks, TheStopAllControllerFiresOnEachPress) {
  const struct {
    const char* what;
    std::array<int, 3> values;
    std::array<bool, 3> silencedAfter;
  } cases[] = {
      {"press, release, press", {127, 0, 127}, {true, false, true}},
      {"press, press, release", {127, 127, 0}, {true, false, false}},
  };
  for (const auto& c : cases) {
    PluginKit kit = kitOf();
    kit.binding = stopAllOn(1, 1, 20);
    PluginRig rig;
    rig.install(kit);
    const auto out = rig.render(1200, notes({{0, on(36)},
                                             {100, cc(20, c.values[0])},
                                             {200, on(37)},
                                             {300, cc(20, c.values[1])},
                                             {400, on(36)},
                                             {500, cc(20, c.values[2])}}));
    for (int i = 0; i < 3; ++i) {
      // Message i sits at 100, 300 or 500, and the 100 samples after it end before the next note
      // starts.
      const int from = 100 + 200 * i;
      EXPECT_EQ(level(out, from, from + 100) == 0.0f, c.silencedAfter[static_cast<std::size_t>(i)])
          << c.what << ", message " << i;
    }
    EXPECT_EQ(rig.processor.droppedMidi(), 0u);
  }
}

TEST(PluginBlocks, AStopAllNoteFiresEveryTimeAndDoesNotPlay) {
  PluginKit kit = kitOf();
  kit.binding = stopAllOn(0, 1, 37);
  PluginRig rig;
  rig.install(kit);
  // No note off comes between the two stop notes, so unlike a controller a note needs no release
  // before it fires again. Pad 1 has a sound on note 37, and the silence after 100 shows that it
  // did not play.
  const auto out = rig.render(600, notes({{0, on(36)}, {100, on(37)}, {200, on(36)}, {300, on(37)}}));
  EXPECT_GT(level(out, 0, 100), 0.0f);
  EXPECT_EQ(level(out, 100, 200), 0.0f);
  EXPECT_GT(level(out, 200, 300), 0.0f);
  EXPECT_EQ(level(out, 300, 600), 0.0f);
}

TEST(PluginBlocks, PeaksFollowTheBlockAndBypassClearsThem) {
  PluginRig rig;
  rig.install(kitOf());
  rig.render(256, notes({{0, on(36)}}));
  EXPECT_NEAR(rig.processor.outputPeaks().left, 0.25f, 1e-6);
  juce::AudioBuffer<float> buffer(2, 256);
  juce::MidiBuffer midi;
  {
    // These calls go straight to the processor, so the test takes the callback lock itself.
    const juce::ScopedLock lock(rig.processor.getCallbackLock());
    rig.processor.processBlockBypassed(buffer, midi);
  }
  EXPECT_EQ(rig.processor.outputPeaks().left, 0.0f);
  // Bypass also ended the note, which as a one-shot would otherwise still be sounding.
  EXPECT_EQ(level(rig.render(256), 0, 256), 0.0f);
}

TEST(PluginBlocks, ProcessBlockNeitherAllocatesNorLocks) {
  PluginKit kit = kitOf(1);
  kit.binding = stopAllOn(1, 1, 20);
  PluginRig rig;
  rig.install(kit);
  rig.processor.setMidiCaptureOpen(true);
  rig.processor.warmParameter() = true;
  // The buffers and the lock are made ready before the watched region, because building them
  // allocates and locking is itself watched. The events take the block through notes, releases,
  // stop-all, capture, all notes off and clock.
  auto first = notes({{0, on(36)}, {10, on(37)}, {20, off(36)}, {30, cc(7, 1)}, {40, cc(20, 127)}});
  auto second = notes({{0, on(36)}, {5, cc(123, 0)}, {9, juce::MidiMessage::midiClock()}, {11, off(37)}});
  juce::AudioBuffer<float> buffer(2, 512);
  const juce::ScopedLock lock(rig.processor.getCallbackLock());
  {
    const test::RealtimeRegion region("processBlock");
    rig.processor.processBlock(buffer, first);
    rig.processor.processBlock(buffer, second);
    rig.processor.processBlockBypassed(buffer, second);
  }
}

} // namespace
} // namespace sorvane::plugin

namespace sorvane::plugin {
namespace {

TEST(PluginBlocks, ThePadPickAndTheNoteCaptureTakeNotesBeforeTheyPlay) {
  {
    PluginRig rig;
    rig.install(kitOf());
    rig.processor.engine().setMidiPadSelectArmed(true);
    EXPECT_EQ(level(rig.render(256, notes({{0, on(36)}})), 0, 256), 0.0f);
    EXPECT_TRUE(rig.processor.engine().acknowledgeMidiPadSelect());
    // The armed pick took the first note alone, so the next one plays again.
    EXPECT_GT(level(rig.render(256, notes({{0, on(37)}})), 0, 256), 0.0f) << "the pick is one-shot";
  }
  {
    PluginRig rig;
    rig.install(kitOf());
    rig.processor.engine().setMidiCapture(true);
    EXPECT_EQ(level(rig.render(256, notes({{0, on(36)}, {10, on(90)}})), 0, 256), 0.0f);
    const auto noted = rig.processor.engine().takeMidiNotification();
    ASSERT_TRUE(noted.has_value());
    EXPECT_EQ(noted->kind, prototype::SamplerAudio::MidiNotification::noteOn);
    EXPECT_TRUE(noted->pads.test(0));
    // Capture keeps notes from sounding but still tracks which are held, by channel and note.
    EXPECT_TRUE(rig.processor.engine().isMidiNoteHeld(1, 36));
  }
}

TEST(PluginBlocks, AnArmedCueTakesTheNoteOfASoundingSource) {
  PluginKit kit = kitOf();
  PluginRig rig;
  rig.install(kit);
  rig.render(4800, notes({{0, on(36)}}));
  // Clears the hit left by the first note, so that the last check sees the second one alone.
  rig.processor.engine().takePadsHit();
  const auto& id = kit.samples[0]->source.id();
  std::array<std::uint8_t, 16> identity{};
  // std::copy does not check the target, so the id must be no longer than 16 bytes.
  std::copy(id.bytes().begin(), id.bytes().end(), identity.begin());
  ASSERT_NE(rig.processor.engine().armCueTriggers(prototype::PadSet::of(0), 0, false, identity, 48000) & 1u, 0u);
  rig.render(64, notes({{0, on(36)}}));
  const auto hit = rig.processor.engine().takeCueHit();
  ASSERT_TRUE(hit.has_value());
  EXPECT_TRUE(hit->pads.test(0));
  // The first note began 4800 samples earlier, so the cue lands at about that frame of the
  // sounding source. A tolerance of 2 allows for the start of the note.
  EXPECT_NEAR(static_cast<double>(hit->startFrame), 4800.0, 2.0);
  EXPECT_EQ(hit->owner, (prototype::TriggerOwner{prototype::TriggerOwner::midi, 36}));
  EXPECT_TRUE(rig.processor.engine().takePadsHit().test(0));
}

} // namespace
} // namespace sorvane::plugin
