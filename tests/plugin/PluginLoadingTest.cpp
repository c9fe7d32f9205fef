/*
 * Checks how the processor opens project files and recovers a retained kit whose sounds have
 * moved, including refusals, failures and overlaps. Both jobs take a cancel callback that they
 * call while working, and the tests use it to change the rate, start a second job or restore a
 * newer state at that moment. Recovery also takes the sequence number of the retained kit it is
 * meant for, so a stale request can be told apart. The outcome is read from the result, the status
 * text, the kit in use and what a listening host is told.
 */
#include "tests/plugin/SavedKitFixture.h"

#include "kit/ProjectFile.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace sorvane::plugin {
namespace {

using namespace sorvane::test;

constexpr const char* busy = "Another project is already loading. Try again when it finishes.";
constexpr const char* recoveryOvertaken =
    "The saved project or host rate changed. Locate sounds again for the current recall.";

// A rig playing the tone kit at 48 kHz, with a project file of real sounds.
struct LoadRig {
  PluginRig rig;
  SavedKit saved;
  // Must stay below the saved kit, since members are built in declaration order and this one reads
  // its folder.
  juce::File file = domain::fileOf(saved.temp / "Song.sorvane");
  PluginProcessor& processor = rig.processor;

  LoadRig() {
    rig.install(toneKit());
    state::writeProjectFile(file, saved.project, juce::File());
  }
  // The saved kit retained because its sound moved; returns where it went.
  fs::path retainMoved() {
    // The blob holds gain 0.25 and warm on, the values a recovery is later expected to apply.
    const auto blob = saved.blob(0.25f, true);
    const auto moved = saved.temp / "Elsewhere" / "renamed.wav";
    fs::create_directories(moved.parent_path());
    // A rename, not a copy, leaves nothing at the old path. Folder and file name both change, so
    // neither leads to the sound.
    fs::rename(saved.wav, moved);
    restore(processor, blob);
    EXPECT_TRUE(processor.hasRetainedProject());
    return moved;
  }
};

TEST(PluginLoading, LoadingInstallsTheProjectAndKeepsTheMasterControls) {
  LoadRig r;
  // Both controls are set before the load and must survive it, unlike in a recovery, which brings
  // back the saved values.
  r.processor.gainParameter() = 0.7f;
  r.processor.warmParameter() = false;
  const auto generation = r.processor.playbackGeneration();
  const auto result = r.processor.loadProject(r.file, {});
  ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
  EXPECT_EQ(r.processor.statusText(), PluginProcessor::readyText);
  EXPECT_EQ(r.processor.project().kit.id(), r.saved.project.kit.id());
  EXPECT_GT(r.processor.playbackGeneration(), generation);
  EXPECT_FLOAT_EQ(r.processor.gainParameter().get(), 0.7f);
  EXPECT_FALSE(r.processor.warmParameter().get());
  EXPECT_GT(level(r.rig.render(256, notes({{0, on(36)}})), 0, 256), 0.0f);
}

TEST(PluginLoading, LoadsThatCannotGoAheadChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(LoadRig&)> before; // set-up
    std::function<void(LoadRig&)> during; // from the load's first cancel check
    std::function<bool()> cancel;         // the user's answers (null: never)
    // An empty text means that the load must succeed.
    std::string result;
  };
  int calls = 0;
  const std::vector<Case> cases = {
      {"retained",
       [](LoadRig& r) {
         restore(r.processor, {1, 2, 3});
       },
       {},
       {},
       "The saved DAW kit is kept unchanged. Choose Keep Current Kit before opening another project."},
      {"rate changed",
       {},
       [](LoadRig& r) { r.processor.prepareToPlay(44100.0, 512); },
       {},
       "The project or host rate changed while loading. Open the project again."},
      {"cancelled once", {}, {}, [&calls] { return ++calls == 1; }, "Project loading cancelled."},
      {"second load",
       {},
       [](LoadRig& r) {
         // Another thread, as the editor would start it.
         auto second = std::async(std::launch::async, [&] { return r.processor.loadProject(r.file, {}); });
         // The first load waits here inside its own cancel check, so the refusal has to come at
         // once; a second load that queued behind it would hang the test.
         EXPECT_EQ(second.get().getErrorMessage(), busy);
         // No kit is retained in this case, so the busy answer must come ahead of any complaint
         // about that.
         auto recovery = std::async(std::launch::async, [&] { return r.processor.recoverSounds({}, 1, {}); });
         EXPECT_EQ(recovery.get().getErrorMessage(), busy);
       },
       {},
       ""},
  };
  for (const auto& c : cases) {
    LoadRig r;
    if (c.before)
      c.before(r);
    // Read after the set-up, so the retained case is compared with the state that the restore left
    // behind.
    const auto kit = r.processor.project().kit.id();
    const auto status = r.processor.statusText();
    bool done = false;
    const auto result = r.processor.loadProject(r.file, [&] {
      // The cancel check can be called many times; the flag keeps the interference to the first
      // call.
      if (c.during && !done) {
        done = true;
        c.during(r);
      }
      // Calling an empty std::function throws, so a case without its own answers gives false here.
      return c.cancel ? c.cancel() : false;
    });
    if (c.result.empty()) {
      EXPECT_TRUE(result.wasOk()) << c.name << ": " << result.getErrorMessage();
      // A successful load replaces the kit and status, so the unchanged checks below do not apply.
      continue;
    }
    EXPECT_EQ(result.getErrorMessage(), juce::String(c.result)) << c.name;
    EXPECT_EQ(r.processor.project().kit.id(), kit) << c.name;
    EXPECT_EQ(r.processor.statusText(), status) << c.name << ": the status is left alone";
  }
  EXPECT_EQ(calls, 1) << "a cancel that answered true is not asked again";
}

TEST(PluginLoading, AFailedLoadOrRecoverySaysWhatFailed) {
  LoadRig r;
  const auto missing = r.processor.loadProject(domain::fileOf(r.saved.temp / "Gone.sorvane"), {});
  EXPECT_TRUE(missing.getErrorMessage().startsWith("Could not open project: ")) << missing.getErrorMessage();
  // A load that fails on its file also writes its error to the status, while the refused and
  // cancelled loads above leave the status alone.
  EXPECT_EQ(r.processor.statusText(), missing.getErrorMessage());

  r.retainMoved();
  // With no files chosen there is nowhere to find the moved sound.
  const auto unfound = r.processor.recoverSounds({}, r.processor.retainedSequence(), {});
  EXPECT_TRUE(unfound.getErrorMessage().startsWith("Could not locate sounds: ")) << unfound.getErrorMessage();
  EXPECT_TRUE(unfound.getErrorMessage().endsWith(retainedSentence));
  EXPECT_TRUE(r.processor.hasRetainedProject()) << "the saved kit stays for another try";
}

TEST(PluginLoading, RecoveryFindsMovedSoundsAmongChosenFilesAndAppliesTheSavedControls) {
  LoadRig r;
  const auto moved = r.retainMoved();
  // Differs from the saved 0.25, so the gain check below can pass only if the recovery applied the
  // saved value.
  r.processor.gainParameter() = 0.9f;
  const auto sequence = r.processor.retainedSequence();
  // A wrong sequence is refused without using up the retained kit: the next call succeeds with the
  // right one.
  EXPECT_EQ(r.processor.recoverSounds({domain::fileOf(moved)}, sequence + 1, {}).getErrorMessage(),
            "The saved project changed. Locate sounds again for the current recall.");
  // The project file among the choices is not a sound; it must be passed over without failing the
  // recovery.
  const auto result =
      r.processor.recoverSounds({domain::fileOf(r.saved.temp / "Song.sorvane"), domain::fileOf(moved)}, sequence, {});
  ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
  EXPECT_EQ(r.processor.statusText(), "Sounds recovered. Save your DAW song to keep the new file locations.");
  EXPECT_FALSE(r.processor.hasRetainedProject());
  EXPECT_FLOAT_EQ(r.processor.gainParameter().get(), 0.25f);
  EXPECT_TRUE(r.processor.warmParameter().get());
  EXPECT_EQ(r.processor.project().kit.id(), r.saved.project.kit.id());
  EXPECT_GT(level(r.rig.render(256, notes({{0, on(36)}})), 0, 256), 0.0f);

  // Another version's state cannot be recovered.
  restore(r.processor, {7, 7, 7});
  EXPECT_EQ(r.processor.recoverSounds({}, r.processor.retainedSequence(), {}).getErrorMessage(),
            "This saved kit requires a compatible Sorvane version before its sounds can be located.");
}

// What a host hears of the processor, and whether on the message thread.
class HostEar : public juce::AudioProcessorListener {
public:
  void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override {
    // juce::String writes 0.25 and 1, as the expected list has them, where std::to_string would
    // give 0.250000.
    hear("changed " + std::to_string(index) + " " + juce::String(value).toStdString());
  }
  void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override {
    hear("begin " + std::to_string(index));
  }
  void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override {
    hear("end " + std::to_string(index));
  }
  void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override {
    // Other kinds of change are left out, so the list holds only parameter events and changed
    // state.
    if (details.nonParameterStateChanged)
      hear("state");
  }
  std::vector<std::string> heard() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }

private:
  void hear(const std::string& what) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // JUCE calls listeners on the notifying thread, so a call from the wrong one gets a prefix
    // that breaks the comparison.
    heard_.push_back((juce::MessageManager::existsAndIsCurrentThread() ? "" : "off the message thread: ") + what);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> heard_;
};

// A recovery ends on the editor's job thread; the host must still hear both
// saved controls and a changed state, on its message thread, or it never
// offers to save the song with the sounds' new locations.
TEST(PluginLoading, TheHostHearsARecoverysControlsAndChangedStateOnItsMessageThread) {
  // The message manager takes the thread that creates it as the message thread, so it is fetched
  // here on the test's own thread.
  auto* messages = juce::MessageManager::getInstance();
  LoadRig r;
  const auto moved = r.retainMoved();
  HostEar ear;
  // Added after the retained state is restored, to hear the recovery alone.
  r.processor.addListener(&ear);
  const auto sequence = r.processor.retainedSequence();
  const auto result = std::async(std::launch::async, [&] {
                        return r.processor.recoverSounds({domain::fileOf(moved)}, sequence, {});
                      }).get();
  ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
  // The message thread delivers the pending update.
  EXPECT_TRUE(messages->isThisTheMessageThread());
  // No message loop runs in this test, so the pending update is carried out by hand on this
  // thread.
  r.processor.handleUpdateNowIfNeeded();
  const std::vector<std::string> expected = {"begin 0",     "changed 0 0.25", "end 0", "begin 1",
                                             "changed 1 1", "end 1",          "state"};
  EXPECT_EQ(ear.heard(), expected);
  // The listener is destroyed before the processor, which must not keep a pointer to it.
  r.processor.removeListener(&ear);
}

TEST(PluginLoading, ARestoreDuringARecoveryWins) {
  LoadRig r;
  const auto moved = r.retainMoved();
  const std::vector<std::uint8_t> newer = {4, 2, 4, 2};
  bool done = false;
  const auto result = r.processor.recoverSounds({domain::fileOf(moved)}, r.processor.retainedSequence(), [&] {
    if (!done) {
      done = true;
      // The sequence was read before the call, so this restore makes the running recovery stale.
      restore(r.processor, newer);
    }
    // Never cancels, so the refusal has to come from the recovery's own check.
    return false;
  });
  EXPECT_EQ(result.getErrorMessage(), recoveryOvertaken);
  EXPECT_EQ(r.processor.statusText(), otherVersion) << "the newer state's own status";
  // The newer bytes come back unchanged, which shows that the overtaken recovery wrote nothing
  // over them.
  EXPECT_EQ(save(r.processor), newer);
}

} // namespace
} // namespace sorvane::plugin
