/*
 * Drives a ControllerMidiInput with raw MIDI messages and checks which output each one reaches:
 * pad playback, panic, clock, button actions, boundary moves or the learning queue. Messages go in
 * from a short-lived second thread, where pads, panics and clock bytes are recorded at once.
 * Actions, moves and queued events appear only when the test thread calls timerCallback(), so a
 * test sends first, then ticks, then looks. Recordings land in one Seen per test, and mappings are
 * installed with changeProfiles(), which also starts a new generation.
 */
#include "controller/ControllerMidiInput.h"
#include "platform/Folders.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace sorvane::prototype {
namespace {

using domain::ControllerAction;
using domain::ControllerActionBinding;
using domain::ControllerProfile;
using namespace std::chrono_literals;

// The bytes go in as given, so a test can build messages that break the MIDI rules, such as a data
// byte of 0x80.
juce::MidiMessage bytes3(int a, int b, int c) {
  return juce::MidiMessage(a, b, c);
}
// Channels count from 1 here but from 0 in the status byte: channel 2 gives 0x91. Velocity 0 makes
// the message a note off.
juce::MidiMessage noteOn(int channel, int note, int velocity) {
  return bytes3(0x90 + channel - 1, note, velocity);
}
// Same channel offset as noteOn(): channel 16 gives 0xBF.
juce::MidiMessage cc(int channel, int number, int value) {
  return bytes3(0xB0 + channel - 1, number, value);
}

// The fields are kind, channel, number and present; kind 0 is a note and kind 1 a controller.
ControllerActionBinding noteSignal(int channel, int note) {
  return {0, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(note), true};
}
ControllerActionBinding ccSignal(int channel, int number) {
  return {1, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(number), true};
}

// Every binding has its own signal, so one message can fire at most one action. Show Edit sits on
// note 60 of channel 2 to leave note 60 of channel 1 free for a pad, and Bank 1 takes 119, the
// highest controller number a binding accepts.
ControllerProfile mappedProfile(const char* name = "Mapped") {
  ControllerProfile p(name, 2);
  p.bindAction(ControllerAction::nextBank, ccSignal(1, 20));
  p.bindAction(ControllerAction::bank1, ccSignal(1, 119));
  p.bindAction(ControllerAction::bank2, noteSignal(1, 62));
  p.bindAction(ControllerAction::showEdit, noteSignal(2, 60));
  p.bindAction(ControllerAction::stopAllSounds, noteSignal(1, 61));
  p.bindAction(ControllerAction::moveStart, ccSignal(1, 21));
  p.bindAction(ControllerAction::moveStartFast, ccSignal(1, 22));
  return p;
}

// What the callbacks saw. MIDI-thread callbacks only run inside the sending
// thread, which the test joins before it looks.
struct Seen {
  // Filled while a message is being handled, with no timer tick needed.
  std::vector<ControllerMidiInput::MidiPlaybackEvent> pads;
  std::vector<std::pair<std::uint8_t, double>> clock;
  int panics = 0;
  int releases = 0;
  // Filled from here on only by timerCallback(), on the test's own thread.
  std::vector<ControllerAction> actions;
  std::vector<ControllerMidiInput::MidiEvent> queued;
  std::vector<std::pair<ControllerAction, double>> moves;
};

// Turns each callback and virtual hook of the input into an entry in the test's Seen, which must
// outlive this object.
class RecordingInput : public ControllerMidiInput {
public:
  // The lambdas capture the parameter and not seen_, because the base class is built before seen_
  // is bound.
  RecordingInput(Seen& seen, ControllerInput kind = ControllerInput::Host, juce::File file = {})
      : ControllerMidiInput(
            file, [&seen] { ++seen.panics; }, [&seen](const MidiPlaybackEvent& e) { seen.pads.push_back(e); },
            [&seen] { ++seen.releases; }, [&seen](std::uint8_t b, double t) { seen.clock.emplace_back(b, t); }, kind),
        seen_(seen) {
    onAction = [&seen](ControllerAction a) { seen.actions.push_back(a); };
    onBoundaryMove = [&seen](ControllerAction a, double f) { seen.moves.emplace_back(a, f); };
  }
  // The input has to stop while this class is still whole: once the base destructor runs, the
  // overrides below and seen_ are gone.
  ~RecordingInput() override { shutdownInput(); }

  // A plain bool is enough, because tests set it before they start the sending thread.
  bool learning = false;

protected:
  bool learningActive() const override { return learning; }
  void handleQueuedMidi(const MidiEvent& e) override { seen_.queued.push_back(e); }

private:
  Seen& seen_;
};

// Joining before returning does two jobs: all recordings are visible to the test without a lock,
// and the next timerCallback() finds the whole batch waiting instead of part of it.
void sendFromMidiThread(ControllerMidiInput& input, const std::vector<juce::MidiMessage>& messages) {
  std::thread midi([&] {
    for (const auto& m : messages)
      input.handleIncomingMidiMessage(nullptr, m);
  });
  midi.join();
}

class ControllerMidiInputTest : public ::testing::Test {
protected:
  // Makes sure JUCE's message manager exists before a test builds an input.
  ControllerMidiInputTest() { juce::MessageManager::getInstance(); }
  void map(RecordingInput& input, const ControllerProfile& profile = mappedProfile()) {
    // Index 0 selects the given profile, and nullopt means that no project profile takes its
    // place.
    input.changeProfiles({profile, ControllerProfile("Other", 2)}, 0, std::nullopt);
  }
  Seen seen;
};

TEST_F(ControllerMidiInputTest, DecisionTreeFromTheMidiThread) {
  RecordingInput input(seen);
  map(input);
  // The clock callback reports seconds while JUCE counts milliseconds, hence the factor. The two
  // readings bracket the times checked below.
  const double before = juce::Time::getMillisecondCounterHiRes() * 0.001;
  sendFromMidiThread(input, {
                                noteOn(2, 60, 100),   // Show Edit on channel 2
                                noteOn(1, 60, 127),   // same note on channel 1 plays a pad
                                noteOn(2, 60, 0),     // velocity 0 is a note off
                                bytes3(0x81, 60, 64), // note off
                                cc(5, 120, 0),
                                cc(16, 123, 0),  // panic on any channel
                                cc(1, 121, 127), // reset controllers: ignored
                                cc(1, 119, 127), // an action button
                                cc(1, 30, 127),  // unassigned controller
                                bytes3(0xC0, 5, 0),
                                bytes3(0xE0, 0, 64),   // program change, pitch wheel
                                bytes3(0x90, 0x80, 1), // data byte with the top bit
                                juce::MidiMessage(0xF9, 0.0),
                                juce::MidiMessage(0xFE, 0.0),
                                juce::MidiMessage(0xFA, 0.0),
                                juce::MidiMessage(0xF8, 0.0),
                                juce::MidiMessage(0xFB, 0.0),
                                juce::MidiMessage(0xFC, 0.0),
                            });
  const double after = juce::Time::getMillisecondCounterHiRes() * 0.001;
  // One note on and two note offs. The note on that fired Show Edit plays no pad, yet the note
  // offs of that same signal still come through, so a pad can't be left sounding.
  ASSERT_EQ(seen.pads.size(), 3u);
  EXPECT_EQ(seen.pads[0].channel, 1);
  EXPECT_EQ(seen.pads[0].note, 60u);
  EXPECT_FLOAT_EQ(seen.pads[0].velocity, 1.0f);
  EXPECT_FALSE(seen.pads[0].noteOff);
  EXPECT_EQ(seen.pads[1].channel, 2);
  EXPECT_TRUE(seen.pads[1].noteOff);
  EXPECT_EQ(seen.pads[1].velocity, 0.0f);
  EXPECT_TRUE(seen.pads[2].noteOff);
  // Controllers 120 and 123 count, on channels where nothing is bound.
  EXPECT_EQ(seen.panics, 2);
  // 0xFA, 0xF8, 0xFB and 0xFC arrive in the order sent; 0xF9 and 0xFE are dropped.
  ASSERT_EQ(seen.clock.size(), 4u);
  EXPECT_EQ(seen.clock[0].first, 0xFA);
  EXPECT_EQ(seen.clock[1].first, 0xF8);
  EXPECT_EQ(seen.clock[3].first, 0xFC);
  EXPECT_GE(seen.clock[0].second, before);
  EXPECT_LE(seen.clock[3].second, after);

  // Button actions wait for this tick and then run in the order of their messages.
  input.timerCallback();
  EXPECT_EQ(seen.actions, (std::vector<ControllerAction>{ControllerAction::showEdit, ControllerAction::bank1}));
  // Only the played note reaches learning; the unassigned controller does not.
  ASSERT_EQ(seen.queued.size(), 1u);
  EXPECT_EQ(seen.queued[0].number, 60);
  EXPECT_EQ(seen.queued[0].channel, 1);
  EXPECT_FALSE(seen.queued[0].controller);
}

TEST_F(ControllerMidiInputTest, HeldControllerFiresOnceUntilReleased) {
  RecordingInput input(seen);
  map(input);
  // Only 0 releases the button: 127 fires, 90 and 60 still count as held, 0 lets go, and even a
  // value as low as 5 fires again. That makes two actions.
  sendFromMidiThread(input, {cc(1, 20, 127), cc(1, 20, 90), cc(1, 20, 60), cc(1, 20, 0), cc(1, 20, 5)});
  input.timerCallback();
  EXPECT_EQ(seen.actions, (std::vector<ControllerAction>{ControllerAction::nextBank, ControllerAction::nextBank}));
}

TEST_F(ControllerMidiInputTest, StopPressesCoalesceAndSurviveAFullQueue) {
  RecordingInput input(seen);
  map(input);
  // No note off is needed between presses, since each note on of a bound note fires by itself.
  std::vector<juce::MidiMessage> presses(400, noteOn(1, 62, 100)); // Bank 2, more than the queue holds
  presses.push_back(noteOn(1, 61, 100));
  presses.push_back(noteOn(1, 61, 100));
  presses.push_back(noteOn(1, 61, 100));
  sendFromMidiThread(input, presses);
  input.timerCallback();
  const auto stops = std::count(seen.actions.begin(), seen.actions.end(), ControllerAction::stopAllSounds);
  const auto banks = std::count(seen.actions.begin(), seen.actions.end(), ControllerAction::bank2);
  // Three presses before one tick collapse into a single stop.
  EXPECT_EQ(stops, 1);
  EXPECT_GE(banks, 255);
  // Fewer than 400 proves that presses were lost, so the stops sent afterwards really did meet a
  // full queue.
  EXPECT_LT(banks, 400);
  // The stop runs ahead of the bank presses although it was sent last.
  EXPECT_EQ(seen.actions.front(), ControllerAction::stopAllSounds);
}

TEST_F(ControllerMidiInputTest, AControllerLostToAFullQueueIsReArmed) {
  RecordingInput input(seen);
  map(input);
  std::vector<juce::MidiMessage> fill(300, noteOn(1, 62, 100));
  fill.push_back(cc(1, 20, 127)); // lost: the queue is full
  sendFromMidiThread(input, fill);
  input.timerCallback();
  // Proves that the press was lost, which the rest of the test depends on.
  EXPECT_EQ(std::count(seen.actions.begin(), seen.actions.end(), ControllerAction::nextBank), 0);
  // Still held above 0, but re-armed: this value fires.
  sendFromMidiThread(input, {cc(1, 20, 90)});
  input.timerCallback();
  // Without the re-arming, 90 after 127 would count as still held and never fire, as in the
  // held-controller test.
  EXPECT_EQ(std::count(seen.actions.begin(), seen.actions.end(), ControllerAction::nextBank), 1);
}

TEST_F(ControllerMidiInputTest, AProfileChangeDropsWorkOfTheOlderGeneration) {
  RecordingInput input(seen);
  map(input);
  // Installing the mapping may already have released notes, so the count below is relative to this
  // value.
  const int releases = seen.releases;
  const auto generation = input.generation();
  // One piece of pending work for each route: a button, a stop, a relative move and a plain note
  // for learning.
  sendFromMidiThread(input, {cc(1, 20, 127), noteOn(1, 61, 100), cc(1, 21, 64), noteOn(1, 40, 90)});
  // The user selects the other profile before the timer runs.
  input.changeProfiles(input.savedProfiles(), 0, std::nullopt);
  // The generation rises even though the profiles and the index are the same as before; work is
  // dropped by generation, not by comparing mappings.
  EXPECT_EQ(input.generation(), generation + 1);
  EXPECT_EQ(seen.releases, releases + 1);
  input.timerCallback();
  // This includes the stop, which gets past a full queue but not past a change of generation.
  EXPECT_TRUE(seen.actions.empty());
  EXPECT_TRUE(seen.moves.empty());
  EXPECT_TRUE(seen.queued.empty());
  // The button states were cleared: a held controller fires again.
  sendFromMidiThread(input, {cc(1, 20, 127)});
  input.timerCallback();
  EXPECT_EQ(seen.actions, std::vector<ControllerAction>{ControllerAction::nextBank});
}

TEST_F(ControllerMidiInputTest, WhileLearningNothingFiresAndEverythingIsQueued) {
  RecordingInput input(seen);
  map(input);
  // Both switches are set for this state: the mapping goes quiet, and learningActive() starts to
  // answer true.
  input.setMappingLive(false);
  input.learning = true;
  sendFromMidiThread(
      input, {noteOn(1, 61, 100), noteOn(1, 40, 100), cc(1, 20, 127), cc(1, 20, 0), cc(1, 123, 0), noteOn(1, 40, 0)});
  input.timerCallback();
  EXPECT_TRUE(seen.actions.empty());
  // Controller 123 still panics during learning and is not offered as a signal to learn.
  EXPECT_EQ(seen.panics, 1);
  ASSERT_EQ(seen.pads.size(), 1u); // only the note off
  EXPECT_TRUE(seen.pads[0].noteOff);
  // Six messages went in. The panic and the note off take their own routes, which leaves two notes
  // and both values of controller 20; even the bound stop note is queued instead of firing.
  ASSERT_EQ(seen.queued.size(), 4u);
  EXPECT_EQ(seen.queued[2].number, 20);
  EXPECT_TRUE(seen.queued[2].controller);
  EXPECT_TRUE(seen.queued[3].controller); // a release reaches learning too
}

TEST_F(ControllerMidiInputTest, RelativeMoveUsesTheLatestValuePerTick) {
  RecordingInput input(seen);
  map(input);
  sendFromMidiThread(input, {cc(1, 21, 60)});
  input.timerCallback(); // the first value is only the reference
  EXPECT_TRUE(seen.moves.empty());
  sendFromMidiThread(input, {cc(1, 21, 70)});
  input.timerCallback();
  ASSERT_EQ(seen.moves.size(), 1u);
  EXPECT_EQ(seen.moves[0].first, ControllerAction::moveStart);
  // From 60 to 70 is 10 of the 127 steps, reported as a fraction of the full range.
  EXPECT_NEAR(seen.moves[0].second, 10.0 / 127.0, 1e-6);

  seen.moves.clear();
  // Falls from 70 to 0 and becomes the first of the two moves counted below, which leaves 0 as the
  // reference for the sweep.
  sendFromMidiThread(input, {cc(1, 21, 0)});
  input.timerCallback();
  std::vector<juce::MidiMessage> sweep;
  for (int v = 1; v <= 127; ++v)
    sweep.push_back(cc(1, 21, v));
  sendFromMidiThread(input, sweep);
  input.timerCallback();
  ASSERT_EQ(seen.moves.size(), 2u);
  // The 127 messages of the sweep give one move, from 0 straight to 127: 127 / 127 = 1.
  EXPECT_DOUBLE_EQ(seen.moves[1].second, 1.0);
}

// A callback still running when the message thread stops the input or
// destroys the page: both wait for it before touching anything.
TEST_F(ControllerMidiInputTest, QuiesceAndDestructionWaitForACallbackInFlight) {
  // One round stops the input with quiesceInput(), the other destroys it.
  for (const bool destroy : {false, true}) {
    std::atomic<bool> entered{false}, release{false}, callbackDone{false}, stopped{false};
    std::atomic<bool> doneBeforeReturn{false};
    // The plain class is used because RecordingInput's destructor calls shutdownInput() itself and
    // would hide whether the base destructor waits.
    auto input = std::make_unique<ControllerMidiInput>(
        juce::File(), nullptr,
        [&](const ControllerMidiInput::MidiPlaybackEvent&) {
          entered = true;
          // Holds the MIDI thread inside the callback until the test lets go.
          while (!release)
            std::this_thread::yield();
          callbackDone = true;
        },
        [&] { doneBeforeReturn = callbackDone.load(); }, nullptr, ControllerInput::Host);
    // A raw pointer, because one round resets the unique_ptr from another thread while this one is
    // still in use.
    ControllerMidiInput* const page = input.get();
    std::thread midi([&] { page->handleIncomingMidiMessage(nullptr, noteOn(1, 40, 0)); });
    while (!entered)
      std::this_thread::yield();
    std::thread message([&] {
      if (destroy)
        input.reset();
      else
        input->quiesceInput();
      stopped = true;
    });
    // Gives a stop that fails to wait time to return. A correct one stays blocked however long
    // this takes, so a slow machine can't cause a false failure.
    std::this_thread::sleep_for(50ms);
    // Must not end the test early: leaving with the threads unjoined would terminate the program.
    EXPECT_FALSE(stopped) << (destroy ? "destruction" : "quiesce") << " did not wait";
    release = true;
    midi.join();
    message.join();
    EXPECT_TRUE(doneBeforeReturn);
    if (!destroy) {
      // Stopped: nothing is processed until the input starts again.
      entered = false;
      // `release` is still true, so the callback would return at once if it did run.
      input->handleIncomingMidiMessage(nullptr, noteOn(1, 40, 0));
      EXPECT_FALSE(entered);
    }
  }
}

TEST_F(ControllerMidiInputTest, AStoppedInputProcessesNothingUntilStarted) {
  RecordingInput input(seen);
  map(input);
  input.quiesceInput();
  sendFromMidiThread(input, {noteOn(1, 40, 100)});
  EXPECT_TRUE(seen.pads.empty());
  // Publishing the profile is what starts the input again.
  input.publishProfile();
  sendFromMidiThread(input, {noteOn(1, 40, 100)});
  // Exactly one pad: the note sent while stopped is discarded, not held back for later.
  EXPECT_EQ(seen.pads.size(), 1u);
}

TEST_F(ControllerMidiInputTest, ABlockedStoreShowsItsPopupOnce) {
  test::TempFolder temp;
  RecordingInput input(seen, ControllerInput::Devices, juce::File((temp / "p.json").string()));
  auto plain = input.showStatus("Saved.", false);
  EXPECT_EQ(plain.text, "Saved.");
  EXPECT_TRUE(plain.labelTooltip.empty());
  EXPECT_FALSE(plain.popup);
  // The second argument asks for a popup whatever the text is.
  EXPECT_TRUE(input.showStatus("Look.", true).popup);

  input.setProfileStoreError("Broken file");
  const auto first = input.showStatus("Saved.", false);
  const std::string blocked = "Profile saving is blocked. Original file preserved. Move or repair it, then restart.\n";
  EXPECT_EQ(first.text, blocked + "Saved.");
  // The details hold the error, the file's path and then the visible text, one below the other.
  EXPECT_EQ(first.details, "Broken file\n" + (temp / "p.json").string() + "\n" + blocked + "Saved.");
  EXPECT_EQ(first.labelTooltip, first.details);
  EXPECT_TRUE(first.popup);
  // The block has been announced, so later messages keep the prefix but open no popup unless one
  // is asked for.
  EXPECT_FALSE(input.showStatus("Again.", false).popup);
  EXPECT_EQ(input.statusText(), blocked + "Again.");
  EXPECT_TRUE(input.showStatus("Again.", true).popup);
  // Refusing to save is what keeps the unreadable file intact; no new file appears in its place.
  EXPECT_FALSE(input.saveProfiles());
  EXPECT_FALSE(std::filesystem::exists(temp / "p.json"));
}

TEST_F(ControllerMidiInputTest, ProfileFileAndSaving) {
  test::TempFolder temp;
  {
    RecordingInput host(seen);
    // Succeeds without writing, as the check on the file below shows.
    EXPECT_TRUE(host.saveProfiles()); // the host project keeps the mapping
    EXPECT_EQ(host.profileFile().getFullPathName().toStdString(),
              (platform::folders::config() / "Fenwold" / "controller-profiles-v1.json").string())
        << "beside the browser library, under the configuration folder";
    EXPECT_FALSE(host.profileFile().exists());
    // With nothing loaded there are three profiles, the first of them active.
    EXPECT_EQ(host.activeProfile().name(), "Controller 1");
    EXPECT_EQ(host.savedProfiles().size(), 3u);
  }
  const juce::File file((temp / "profiles.json").string());
  RecordingInput devices(seen, ControllerInput::Devices, file);
  // The texts depend on the hardware, so they are checked only on a machine without MIDI inputs.
  if (devices.devices().isEmpty()) {
    EXPECT_EQ(devices.statusText(), "Connect a controller, then press Refresh.");
    EXPECT_EQ(devices.selectedItemId(), 1);
  }
  devices.changeProfiles({mappedProfile("Saved")}, 0, std::nullopt);
  ASSERT_TRUE(devices.saveProfiles());
  EXPECT_EQ(readControllerProfileFile(file).value().profiles.at(0), mappedProfile("Saved"));
  // A project profile is saved with the project, not in the file.
  file.deleteFile();
  // The third argument overrides the saved profile at index 0 as the active one.
  devices.changeProfiles({mappedProfile("Saved")}, 0, ControllerProfile("Project", 2));
  EXPECT_EQ(devices.activeProfile().name(), "Project");
  EXPECT_TRUE(devices.saveProfiles());
  // The file was deleted above, so any write would have brought it back.
  EXPECT_FALSE(file.exists());
}

} // namespace
} // namespace sorvane::prototype
