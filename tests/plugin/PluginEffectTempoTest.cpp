/*
 * Checks that synced delays and echoes follow the host tempo without needless compiles or loss of
 * sound. A played block reports a tempo, and a later pass compiles the kit for it, so the tests
 * play first and then pass. They read the outcome from the processor's change count, applied tempo
 * and notice, and in two tests from where the delay lands in rendered audio. The rig's clock
 * stands in for elapsed time, and its compile hook lets a test act in the middle of a pass.
 */
#include "tests/plugin/EffectTempoRig.h"
#include "tests/support/RealtimeWatch.h"
#include "workspace/LiveAudioAccounting.h"

#include <gtest/gtest.h>

namespace sorvane::plugin {
namespace {

using namespace sorvane::test;

// The tests match only the two ends of the notice, so the reason between them can vary.
constexpr const char* failurePrefix = "Could not update effects tempo: ";
constexpr const char* failureSuffix =
    " The previous sound is still playing. Change the tempo or edit the effects to retry.";

// The output of a note on pad 0 rendered from frame 0 for `seconds`.
juce::AudioBuffer<float> hit(TempoRig& r, double bpm, double seconds) {
  // 0.8 s gives 38400 frames, 75 blocks of 512, which reaches past the latest delay onset checked,
  // 32016.
  const int frames = static_cast<int>(seconds * 48000);
  juce::AudioBuffer<float> out(2, frames);
  out.clear();
  for (int at = 0; at < frames; at += 512) {
    const int n = std::min(512, frames - at);
    // Only the first block carries the note. Every block repeats the same tempo, so rendering
    // leaves no new tempo change pending.
    auto block = r.play(bpm, n, at == 0 ? notes({{0, on(36)}}) : juce::MidiBuffer{});
    for (int c = 0; c < 2; ++c)
      out.copyFrom(c, at, block, c, 0, n);
  }
  return out;
}

TEST(PluginEffectTempo, OnlyAnAudibleSyncedDelayOrEchoRecompiles) {
  // Starts from an audible synced delay, so each case shows the effect of just the fields it
  // changes. The echo cases also set the delay to 0 %, or the delay alone would call for a
  // compile.
  const auto with = [](auto change) {
    auto edit = syncedDelay();
    change(edit.effects);
    return edit;
  };
  struct Case {
    const char* name;
    domain::SampleEditSettings edit;
    bool synced;
  };
  const std::vector<Case> cases = {
      {"no effects", {}, false},
      {"unsynced delay", with([](auto& e) { e.delaySync = false; }), false},
      {"synced echo at 0 %", with([](auto& e) { e.delayPercent = 0, e.echoSync = true, e.echoPercent = 0; }), false},
      {"bypassed synced delay", with([](auto& e) { e.delayBypassed = true; }), false},
      {"bypassed effects", with([](auto& e) { e.bypassed = true; }), false},
      {"synced delay", syncedDelay(), true},
      {"synced echo", with([](auto& e) { e.delayPercent = 0, e.echoSync = true, e.echoPercent = 40; }), true},
  };
  for (const auto& c : cases) {
    TempoRig r;
    r.install(burstKit(c.edit));
    r.pass();
    for (const double bpm : {90.0, 100.0, 140.0}) {
      r.play(bpm);
      r.pass();
      // A second pass at an unchanged tempo must not compile again, or the count below would be
      // too high.
      r.pass();
    }
    // Four is the first pass, which compiles for the kit tempo before any block is played, plus
    // one each for 90, 100 and 140 BPM. Without an audible synced effect the applied tempo stays
    // 0.
    EXPECT_EQ(r.processor.effectTempoChanges(), c.synced ? 4u : 0u) << c.name;
    EXPECT_EQ(r.processor.appliedEffectTempo(), c.synced ? 140.0 : 0.0) << c.name;
    EXPECT_EQ(r.processor.effectTempoNotice(), juce::String()) << c.name;
  }
}

TEST(PluginEffectTempo, TheDelayMovesToTheHostBeat) {
  TempoRig r;
  r.install(burstKit(syncedDelay()));
  r.play(120.0);
  r.pass();
  // A quarter note lasts 60 / 120 = 0.5 s, which is 24000 frames at 48 kHz.
  EXPECT_EQ(echoOnset(hit(r, 120.0, 0.8), 480), 24000) << "a quarter note at 120 BPM";
  r.play(90.0);
  r.pass();
  EXPECT_EQ(r.processor.appliedEffectTempo(), 90.0);
  // 60000 / 90 = 666.67 ms is rounded to 667 ms, and 667 * 48 = 32016 frames; the unrounded time
  // would give 32000.
  EXPECT_EQ(echoOnset(hit(r, 90.0, 0.8), 480), 32016) << "667 ms, a quarter note at 90 BPM";
}

TEST(PluginEffectTempo, AHostTempoThatStopsFallsBackToTheKitTempoOnce) {
  TempoRig r;
  r.install(burstKit(syncedDelay()));
  r.play(90.0);
  r.pass();
  ASSERT_EQ(r.processor.appliedEffectTempo(), 90.0);
  const auto changes = r.processor.effectTempoChanges();
  r.clock->advance(1.9);
  r.pass();
  EXPECT_EQ(r.processor.effectTempoChanges(), changes) << "still within 2 s of the last host tempo";
  // 1.9 + 0.2 = 2.1 s since the last block, just past the 2 s limit, so the kit's 120 BPM takes
  // over.
  r.clock->advance(0.2);
  r.pass();
  EXPECT_EQ(r.processor.effectTempoChanges(), changes + 1);
  EXPECT_EQ(r.processor.appliedEffectTempo(), 120.0);
  // More silence from the host must not count as another change, since the kit tempo is already
  // applied.
  r.clock->advance(5.0);
  r.pass();
  EXPECT_EQ(r.processor.effectTempoChanges(), changes + 1);
}

TEST(PluginEffectTempo, ATempoChangeDuringACompileGivesTheNewestTempo) {
  TempoRig r;
  r.install(burstKit(syncedDelay()));
  r.pass();
  ASSERT_EQ(r.processor.effectTempoChanges(), 1u) << r.processor.effectTempoNotice();
  r.play(90.0);
  bool moved = false;
  // Runs inside the pass, once the 90 BPM compile is done but before its result is applied. The
  // flag makes the tempo move only once and later proves that the hook ran.
  r.clock->onCompiled = [&] {
    if (!moved) {
      moved = true;
      r.play(100.0);
    }
  };
  r.pass();
  EXPECT_TRUE(moved);
  EXPECT_EQ(r.processor.effectTempoChanges(), 1u) << "the compile for 90 BPM is dropped";
  // The dropped compile leaves the 120 BPM sound of the first pass in place; the newer tempo waits
  // for the next pass.
  EXPECT_EQ(r.processor.appliedEffectTempo(), 120.0);
  r.pass();
  EXPECT_EQ(r.processor.effectTempoChanges(), 2u);
  EXPECT_EQ(r.processor.appliedEffectTempo(), 100.0);
  EXPECT_EQ(r.processor.effectTempoNotice(), juce::String());
}

TEST(PluginEffectTempo, ABudgetFailureKeepsTheSoundUntilTheNextChange) {
  TempoRig r;
  r.install(burstKit(syncedDelay()));
  r.play(120.0);
  r.pass();
  ASSERT_EQ(r.processor.effectTempoChanges(), 1u) << r.processor.effectTempoNotice();
  // What is live now fits; a bed rendered for another tempo does not.
  const auto live = liveAudioBudgetBytes - r.processor.remainingLiveAudioBudget();
  // Leaves 64 bytes of room above what is live now, so the current sound still fits but a second
  // rendering does not.
  r.processor.setEffectTempoBudget(live + 64);
  r.play(90.0);
  r.pass();
  const auto notice = r.processor.effectTempoNotice();
  EXPECT_TRUE(notice.startsWith(failurePrefix)) << notice;
  EXPECT_TRUE(notice.endsWith(failureSuffix)) << notice;
  EXPECT_EQ(r.processor.effectTempoChanges(), 1u);
  // These blocks report 90 BPM again, the tempo that has just failed, so they do not count as a
  // change that would retry.
  EXPECT_EQ(echoOnset(hit(r, 90.0, 0.8), 480), 24000) << "the 120 BPM sound plays on";

  // The same tempo is not tried again, even with room; a change retries.
  r.processor.setEffectTempoBudget(liveAudioBudgetBytes);
  r.pass();
  EXPECT_EQ(r.processor.effectTempoChanges(), 1u);
  EXPECT_EQ(r.processor.effectTempoNotice(), notice);
  r.play(100.0);
  r.pass();
  EXPECT_EQ(r.processor.effectTempoChanges(), 2u);
  EXPECT_EQ(r.processor.appliedEffectTempo(), 100.0);
  EXPECT_EQ(r.processor.effectTempoNotice(), juce::String());
}

TEST(PluginEffectTempo, NothingCompilesWhileBypassedOrRetainedThenThePendingTempoDoes) {
  struct Case {
    const char* name;
    std::function<void(TempoRig&)> hold;    // leaves a tempo change pending
    std::function<void(TempoRig&)> release; // lets it through
    double pending;
  };
  const std::vector<Case> cases = {
      {"bypassed",
       [](TempoRig& r) {
         r.play(90.0);
         r.pass();
         // The 90 BPM compile is already done here, so the only change left to make is the return
         // to 120 BPM.
         r.bypassBlock(); // the host tempo is gone: the kit tempo is pending
       },
       [](TempoRig& r) { r.play(0.0); }, 120.0},
      {"retained",
       [](TempoRig& r) {
         const std::vector<std::uint8_t> unreadable = {1, 2, 3};
         r.processor.setStateInformation(unreadable.data(), 3);
         r.play(90.0);
       },
       [](TempoRig& r) { ASSERT_TRUE(r.processor.keepCurrentKit(r.processor.retainedSequence()).wasOk()); }, 90.0},
  };
  for (const auto& c : cases) {
    TempoRig r;
    r.install(burstKit(syncedDelay()));
    r.pass();
    c.hold(r);
    // Read after the hold, because the bypassed case has by then compiled once more for 90 BPM.
    const auto changes = r.processor.effectTempoChanges();
    const auto applied = r.processor.appliedEffectTempo();
    r.pass();
    r.pass();
    EXPECT_EQ(r.processor.effectTempoChanges(), changes) << c.name;
    EXPECT_EQ(r.processor.appliedEffectTempo(), applied) << c.name;
    c.release(r);
    r.pass();
    EXPECT_EQ(r.processor.effectTempoChanges(), changes + 1) << c.name;
    EXPECT_EQ(r.processor.appliedEffectTempo(), c.pending) << c.name;
  }
}

TEST(PluginEffectTempo, AHundredTempoChangesKeepTheRetainedAudioBoundedAndTheBlocksRealTime) {
  TempoRig r;
  r.install(burstKit(syncedDelay()));
  r.play(120.0);
  r.pass();
  r.play(121.0);
  r.pass();
  // The baseline is taken after two compiles, so it already reflects one replaced sound.
  const auto retained = r.processor.engine().retainedAudioCount();
  const auto live = liveAudioBudgetBytes - r.processor.remainingLiveAudioBudget();
  for (int i = 0; i < 100; ++i) {
    // Runs from 60 to 159 BPM. The first step comes from 121 and each later one differs by 1, so
    // every round is a real change.
    const double bpm = 60.0 + i;
    r.pass();
    juce::AudioBuffer<float> buffer(2, 64);
    // One sound plays on through every change.
    juce::MidiBuffer midi;
    if (i == 0)
      midi.addEvent(on(36), 0);
    // The tempo is set on the play head directly because this loop calls processBlock itself.
    r.head.bpm = bpm;
    {
      // The buffers are built and the lock is taken before the region opens, so their cost is not
      // counted against processBlock.
      const juce::ScopedLock lock(r.processor.getCallbackLock());
      const RealtimeRegion region("processBlock during tempo changes");
      r.processor.processBlock(buffer, midi);
    }
    r.pass();
    ASSERT_EQ(r.processor.appliedEffectTempo(), bpm);
  }
  // The two compiles before the loop plus one for each of its 100 rounds.
  EXPECT_EQ(r.processor.effectTempoChanges(), 102u);
  // The limits do not grow with the number of rounds: at most two more retained sounds, and at
  // most twice the live bytes, after 100 changes.
  EXPECT_LE(r.processor.engine().retainedAudioCount(), retained + 2);
  EXPECT_LE(liveAudioBudgetBytes - r.processor.remainingLiveAudioBudget(), live * 2);
}

} // namespace
} // namespace sorvane::plugin
