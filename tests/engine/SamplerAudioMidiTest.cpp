/*
 * Drives the engine through its MIDI side and checks what it plays or reports. A note passes from
 * the controller profile's note table into a queue that the next rendered block drains, so the
 * tests send notes, render, and only then read pad status or samples. Clock ticks take another
 * path: they build up a tempo that is read at a caller-given time, which lets the tests use
 * invented times instead of waiting. Capture, pad select and cue arming each divert a hit before
 * it can sound.
 */
#include "engine/SamplerAudio.h"

#include "tests/engine/SamplerAudioFixture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace sorvane;
using namespace sorvane::test;
using prototype::PadSet;
using prototype::SamplerAudio;

namespace {

// Seconds between two MIDI clock ticks at 120 BPM, with 24 ticks to a quarter note: 60 / 2880,
// about 0.0208.
constexpr double tick120 = 60.0 / (120.0 * 24.0);

// A kit whose pads 0 and 1 hold while their note is down.
struct MidiRig : EngineRig {
  // Both pads share one sound of a second, long enough not to end by itself during a test.
  // Settling at level 1 makes a sounding pad read as exactly the sample value, 0.25.
  MidiRig() {
    EngineKit kit(48000);
    kit.constant(1, 48000, 0.25f);
    kit.layer(0, 1);
    kit.layer(1, 1);
    kit.mode(0, 1);
    kit.mode(1, 1);
    EXPECT_TRUE(install(kit));
    audio.useControllerProfile(domain::ControllerProfile("Pads", 1));
    settle(1.0f);
  }
  // The closing false marks a note-on, so velocity 0 tests the release rule and not the note-off
  // flag.
  void note(std::uint32_t n, float velocity, std::int32_t channel = 1) {
    audio.handleMidiPlaybackEvent({n, channel, velocity, false});
  }
};

} // namespace

// The default mapping wraps around the 128 pads: note 35 lies one below pad 0's note and so lands
// on pad 127.
TEST(SamplerAudioMidi, WithoutPadNotesPadIIsNoteIPlus36) {
  SamplerAudio audio;
  domain::ControllerProfile profile("Pads", 1);
  audio.useControllerProfile(profile);
  EXPECT_EQ(audio.notePads(36), PadSet::of(0));
  EXPECT_EQ(audio.notePads(35), PadSet::of(127));
  EXPECT_EQ(audio.notePads(37), PadSet::of(1));

  profile.setPadNotes(5, {60, 61});
  audio.useControllerProfile(profile);
  EXPECT_EQ(audio.notePads(60), PadSet::of(5));
  EXPECT_EQ(audio.notePads(61), PadSet::of(5));
  // Giving one pad its own notes ends the default mapping for the others, so note 36 now plays
  // nothing.
  EXPECT_TRUE(audio.notePads(36).empty());
}

TEST(SamplerAudioMidi, ASharedBankServesTheCurrentBankAndFollowsBankChanges) {
  SamplerAudio audio;
  domain::ControllerProfile profile("Pads", 1);
  profile.setSharedBank(2);
  audio.selectControllerBank(3);
  audio.useControllerProfile(profile);
  // Entry 32 (bank 2, slot 0) keeps its default note 68 and plays slot 0 of bank 3.
  EXPECT_EQ(audio.notePads(68), PadSet::of(48));
  // Sixteen slots make a bank: note 83 is entry 47, the last of bank 2, and plays pad 3 * 16 + 15
  // = 63. After the change to bank 5 slot 0 is pad 80.
  EXPECT_EQ(audio.notePads(83), PadSet::of(63));
  EXPECT_TRUE(audio.notePads(36).empty());
  audio.selectControllerBank(5);
  EXPECT_EQ(audio.notePads(68), PadSet::of(80));
  audio.selectControllerBank(9); // ignored
  EXPECT_EQ(audio.controllerBank(), 5u);
}

TEST(SamplerAudioMidi, ANoteOnPlaysItsPadAndVelocityZeroReleasesLikeANoteOff) {
  for (bool velocityZero : {true, false}) {
    SCOPED_TRACE(velocityZero);
    MidiRig rig;
    rig.note(36, 1.0f);
    EXPECT_TRUE(rig.audio.isMidiNoteHeld(1, 36));
    auto out = rig.render(64);
    EXPECT_NEAR(out[0][40], 0.25f, 1e-6f);
    EXPECT_EQ(rig.audio.lastTriggeredPad().pad, 0u);
    if (velocityZero)
      rig.note(36, 0.0f);
    else
      rig.audio.handleMidiPlaybackEvent({36, 1, 0.5f, true});
    EXPECT_FALSE(rig.audio.isMidiNoteHeld(1, 36));
    rig.render(64);
    EXPECT_EQ(rig.audio.padStatus(0).releasing, 1);
  }
}

// Channels run from 1 to 16, notes from 0 to 127 and velocities up to 1. A refused hit must not
// mark its note as held either.
TEST(SamplerAudioMidi, OutOfRangeNotesChannelsAndVelocitiesAreIgnored) {
  MidiRig rig;
  rig.note(36, 1.0f, 0);
  rig.note(36, 1.0f, 17);
  rig.note(128, 1.0f, 1);
  rig.note(36, 1.5f, 1);
  rig.note(36, -0.1f, 1);
  rig.note(36, std::numeric_limits<float>::quiet_NaN(), 1);
  rig.audio.releasePadFromMidi(128, 1);
  rig.audio.releasePadFromMidi(36, 0);
  rig.render(64);
  EXPECT_EQ(rig.audio.triggerCount(), 0u);
  EXPECT_FALSE(rig.audio.isMidiNoteHeld(1, 36));
}

TEST(SamplerAudioMidi, ANoteOffThatFindsTheQueueFullReleasesEveryMidiHeldVoice) {
  MidiRig rig;
  rig.note(36, 1.0f);
  rig.render(64);
  ASSERT_EQ(rig.audio.padStatus(0).active, 1);
  // 256 hits of another note fill the queue.
  for (int i = 0; i < 256; ++i)
    rig.note(40, 1.0f, 2);
  // Note 40 is pad 4, which has no layer, and comes from channel 2, so nothing queued concerns pad
  // 0. With no room for this release, the engine lets go of all MIDI-held notes instead of leaving
  // pad 0 stuck.
  rig.audio.releasePadFromMidi(36, 1);
  EXPECT_EQ(rig.audio.statistics().droppedPadEvents, 1u);
  EXPECT_FALSE(rig.audio.isMidiNoteHeld(2, 40));
  rig.render(64);
  EXPECT_EQ(rig.audio.padStatus(0).releasing, 1);
}

TEST(SamplerAudioMidi, AClockAt120BpmIsKnownAfter25Ticks) {
  engine::MidiClockTempo clock;
  double t = 10.0;
  for (int i = 0; i < 24; ++i, t += tick120)
    clock.tick(t);
  // 24 ticks span only 23 intervals; the 25th tick completes the 24 that a tempo needs.
  EXPECT_EQ(clock.tempo(), 0.0);
  clock.tick(t);
  EXPECT_NEAR(clock.tempo(), 120.0, 1e-6);
  EXPECT_EQ(clock.acceptTime(), t);
}

TEST(SamplerAudioMidi, TheClockToleratesShortGapsAndStartsOverAfterTenIntervals) {
  struct Case {
    int gap; // intervals between two ticks
    bool kept;
  };
  for (const Case c : {Case{2, true}, Case{4, true}, Case{11, false}}) {
    SCOPED_TRACE(c.gap);
    engine::MidiClockTempo clock;
    double t = 1.0;
    for (int i = 0; i < 48; ++i, t += tick120)
      clock.tick(t);
    ASSERT_NEAR(clock.tempo(), 120.0, 1e-6);
    // The loop left t one interval past the last tick, so adding gap - 1 puts the next tick
    // exactly gap intervals after it. The 48 ticks gave 47 intervals, and a tolerated gap adds the
    // 48th.
    t += (c.gap - 1) * tick120;
    clock.tick(t);
    if (c.kept) {
      EXPECT_EQ(clock.intervalCount(), 48u);
      EXPECT_GT(clock.tempo(), 0.0);
    } else {
      EXPECT_EQ(clock.intervalCount(), 0u);
      EXPECT_EQ(clock.tempo(), 0.0);
      EXPECT_EQ(clock.lastClockTime(), t);
    }
  }
}

TEST(SamplerAudioMidi, TempiOutsideTwentyToThreeHundredAndBackwardTimesAreNeverAccepted) {
  for (double bpm : {301.0, 19.0}) {
    SCOPED_TRACE(bpm);
    engine::MidiClockTempo clock;
    const double dt = 60.0 / (bpm * 24.0);
    // 100 ticks are far more than the 25 needed, so only the tempo itself can be the reason for
    // refusal.
    for (int i = 0; i < 100; ++i)
      clock.tick(1.0 + i * dt);
    EXPECT_EQ(clock.tempo(), 0.0);
  }
  engine::MidiClockTempo clock;
  for (int i = 0; i < 30; ++i)
    clock.tick(5.0 + i * tick120);
  ASSERT_GT(clock.tempo(), 0.0);
  clock.tick(4.0);
  EXPECT_EQ(clock.tempo(), 0.0);
  EXPECT_EQ(clock.intervalCount(), 0u);
  clock.tick(std::numeric_limits<double>::quiet_NaN());
  // -1 stands for no tick seen: a NaN time leaves no last tick behind.
  EXPECT_EQ(clock.lastClockTime(), -1.0);
}

TEST(SamplerAudioMidi, StandaloneTheEffectiveTempoIsTheKitTempoAndTheClockIsReportedWhileFresh) {
  SamplerAudio audio;
  audio.setKitTempo({100.0, true});
  audio.setKitTempo({400.0, false}); // ignored
  EXPECT_EQ(audio.kitTempo().tempo, 100.0);
  double t = 50.0;
  for (int i = 0; i < 25; ++i, t += tick120)
    audio.handleMidiClock(0xF8, t);
  audio.handleMidiClock(0xFA, t + 100.0); // start: not a tick
  // The loop advanced t once after the final tick. Ages are measured from here: 1.5 s still counts
  // as fresh, 2.5 s does not, nor does a time before the tick.
  const double last = t - tick120;
  auto tempo = audio.effectiveTempo(last + 1.5);
  EXPECT_NEAR(tempo.tempo, 120.0, 1e-6);
  EXPECT_FALSE(tempo.hosted);
  // The clock's 120 is only reported; the tempo in effect stays the kit's 100.
  EXPECT_EQ(audio.effectiveTempoValue(), 100.0);
  EXPECT_EQ(audio.effectiveTempo(last + 2.5).tempo, 0.0);
  EXPECT_EQ(audio.effectiveTempo(last - 1.0).tempo, 0.0);
  audio.resetMidiClock();
  EXPECT_EQ(audio.effectiveTempo(last).tempo, 0.0);
  // The intervals before the reset are gone: ten more ticks are not enough.
  for (int i = 0; i < 10; ++i, t += tick120)
    audio.handleMidiClock(0xF8, t);
  EXPECT_EQ(audio.effectiveTempo(t).tempo, 0.0);
}

TEST(SamplerAudioMidi, HostedTheEffectiveTempoFollowsAFreshHostTempoWhenAsked) {
  SamplerAudio audio;
  std::recursive_mutex mutex;
  juce::CriticalSection lock;
  audio.bindHostLocks(&mutex, &lock);
  audio.setKitTempo({100.0, true});
  audio.setHostTransport(90.0, 10.0);
  EXPECT_EQ(audio.effectiveTempo(11.0).tempo, 90.0);
  EXPECT_TRUE(audio.effectiveTempo(11.0).hosted);
  EXPECT_EQ(audio.effectiveTempoValue(), 90.0);
  // Called for its effect: the value read below follows the latest evaluation. At 13.0 the host
  // tempo is 3 s old, so the kit's 100 takes over.
  audio.effectiveTempo(13.0);
  EXPECT_EQ(audio.effectiveTempoValue(), 100.0);
}

TEST(SamplerAudioMidi, CaptureTurnsHitsIntoNotificationsInsteadOfSound) {
  MidiRig rig;
  rig.audio.setMidiCapture(true);
  EXPECT_FALSE(rig.audio.takeMidiNotification().has_value());
  rig.note(37, 1.0f);
  auto out = rig.render(64);
  EXPECT_EQ(out[0][40], 0.0f);
  const auto n = rig.audio.takeMidiNotification();
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->kind, SamplerAudio::MidiNotification::noteOn);
  EXPECT_EQ(n->pads, PadSet::of(1));
  EXPECT_EQ(n->owner.id, 37u);
  rig.audio.releasePadFromMidi(37, 1);
  rig.render(64);
  const auto off = rig.audio.takeMidiNotification();
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(off->kind, SamplerAudio::MidiNotification::noteOff);
}

TEST(SamplerAudioMidi, AnArmedPadSelectTakesTheNextHitInsteadOfPlayingIt) {
  MidiRig rig;
  rig.audio.setMidiPadSelectArmed(true);
  // The low two bits hold the state: 1 armed, 2 hit taken, 3 acknowledged. The bits above count
  // arming changes, so the final 8 is two changes and state 0.
  EXPECT_EQ(rig.audio.midiPadSelectWord() & 3u, 1u);
  EXPECT_FALSE(rig.audio.acknowledgeMidiPadSelect());
  rig.note(36, 1.0f);
  rig.render(64);
  EXPECT_EQ(rig.audio.padStatus(0).active, 0);
  EXPECT_EQ(rig.audio.midiPadSelectWord() & 3u, 2u);
  EXPECT_TRUE(rig.audio.acknowledgeMidiPadSelect());
  EXPECT_EQ(rig.audio.midiPadSelectWord() & 3u, 3u);
  rig.audio.setMidiPadSelectArmed(false);
  // Each arming change counts: on, then off.
  EXPECT_EQ(rig.audio.midiPadSelectWord(), 8u);
}

TEST(SamplerAudioMidi, ArmedCuePadsReportHitsAndOtherPadsPlay) {
  MidiRig rig;
  auto audio = std::make_shared<const engine::DecodedAudio>(48000, 1, std::vector<float>(48000, 0.1f));
  ASSERT_TRUE(rig.audio.startEditPreview(audio, rig.audio.auditionGeneration(), 0, 0, true, nullptr));
  rig.render(100);
  const auto word = rig.audio.armCueTriggers(PadSet::of(0), 0, true, {}, 0);
  EXPECT_EQ(word & 1u, 1u);
  rig.note(36, 1.0f);
  rig.note(37, 1.0f);
  rig.render(64);
  const auto hit = rig.audio.takeCueHit();
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->pads, PadSet::of(0));
  // The preview had played 100 frames before the block that took the hit.
  EXPECT_EQ(hit->startFrame, 100u);
  EXPECT_EQ(rig.audio.padStatus(0).active, 0);
  EXPECT_EQ(rig.audio.padStatus(1).active, 1);
  // Disarming ends the session: later hits of it are discarded.
  rig.audio.disarmCueTriggers(false);
  EXPECT_FALSE(rig.audio.takeCueHit().has_value());
}
