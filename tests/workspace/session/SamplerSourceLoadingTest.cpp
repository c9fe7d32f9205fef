/*
 * Runs a session's sampler loads from files, remembered sources, host regions and restores, and
 * checks what reaches the view. The fixture installs recording hooks, so a test starts a load,
 * pumps messages until neither a load nor a stem lookup is running, and compares the recorded
 * status, alert and install with the session's own state. The job calls a start hook that can hold
 * it, which lets a test reset, load again or swap the output while the job is known to be running.
 * A held job has to be let go before the wait for its end, or that wait runs into its time limit.
 */
#include "decoding/SampleImport.h"
#include "decoding/SamplerRenderRoot.h"
#include "decoding/SamplerStemStorage.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "stems/cache/StemDependencyManifest.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/session/SessionFixture.h"
#include "workspace/session/SamplerStemSet.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace sorvane::test {
namespace {

using prototype::HostAudioRegion;
using prototype::LoadedSample;
using prototype::SamplerCue;
using Session = prototype::workspace::Session;

// One second of the loop, which SetUp writes at 48000 Hz; the frame numbers in the region cases
// are offsets into it.
constexpr std::uint64_t loopFrames = 48000;
// Compared word for word, both for a second load and for the refusals that share this message.
constexpr const char* busyText = "Finish the current operation before loading another sample.";
// A load, a cue assignment or a kit prepared again for a new output can take
// many times longer on a loaded machine than on an idle one.
constexpr int settleMs = 60000;

// Copies the same noise to both channels. The ASSERT macros return from this helper only, so after
// a failed write the calling test is marked as failed but runs on.
void writeStereoWav(const juce::File& file, double rate, std::uint64_t frames, int seed) {
  juce::WavAudioFormat wav;
  file.getParentDirectory().createDirectory();
  auto stream = file.createOutputStream();
  ASSERT_NE(stream, nullptr);
  // The writer takes over the released stream. Its destructor, at the end of this function,
  // completes the WAV header and closes the file, so the file can be read once the helper has
  // returned.
  std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.release(), rate, 2, 24, {}, 0));
  ASSERT_NE(writer, nullptr);
  const auto samples = noise(frames, static_cast<std::uint32_t>(seed), 0.5f, 1);
  juce::AudioBuffer<float> buffer(2, static_cast<int>(frames));
  for (int ch = 0; ch < 2; ++ch)
    buffer.copyFrom(ch, 0, samples.data(), static_cast<int>(frames));
  ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()));
}

// Imports directly and without the session, so no hook runs and the install count stays as it is.
// Tests use the result as a remembered source or as the reference for a comparison.
LoadedSample importedSource(const juce::File& file) {
  return prototype::loadedSampleOf(prototype::importSampleSource(
      file, 1ull << 30, 1ull << 30, nullptr, [] { return false; }, prototype::SampleLoadPurpose::Preview));
}

// The session with the view's side of a load recorded, as the Sampler page
// binds it.
class SamplerSourceLoadingTest : public SessionTest {
protected:
  // Starts the output first, because a load without one is refused. The hooks are kept in a member
  // so that a test can change one of them and set the whole group again.
  void SetUp() override {
    SessionTest::SetUp();
    startOutput();
    loop = juce::File((temp / "loop.wav").string());
    writeStereoWav(loop, 48000, loopFrames, 3);
    // Published events and kept stems are looked for below this root, which lies in the test's own
    // temp folder.
    session->samplerStems().setRenderRoot(juce::File((temp / "renders").string()));
    // status and alerted hold only the latest message, so a test that expects silence has to clear
    // status first.
    session->samplerStatus().setHandler([this](const juce::String& text, bool alert) {
      status = text;
      alerted = alert;
      statuses.add(text);
    });
    hooks.setSourceBusy = [this](bool busy, bool) { viewBusy = busy; };
    hooks.install = [this](const LoadedSample& source, const Session::SamplerSourceInstall& install) {
      installed.emplace(source);
      shown = install;
      ++installs;
    };
    hooks.clear = [this] { ++clears; };
    // Null stands for no open source. Otherwise the pointer leads into the fixture's optional and
    // holds until the next install or a reset of installed.
    hooks.openSource = [this]() -> const LoadedSample* { return installed ? &*installed : nullptr; };
    session->samplerSources().setHooks(hooks);
    // Runs on the job's thread while the test goes on pumping messages, which is why the two flags
    // are atomic. started is set before the spin, so the test can tell that the job has really
    // begun.
    session->samplerLoad().setStartHook([this] {
      started = true;
      while (hold.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
  }

  // A test that left early on a failed ASSERT may still hold a job. Without this the job would
  // spin on while the base fixture takes the session down.
  void TearDown() override {
    hold = false;
    SessionTest::TearDown();
  }

  // Waits for the stem lookup as well as the load, since the checks on stems are only meaningful
  // once both have ended. Returns false when the time runs out, hence the ASSERT_TRUE around the
  // calls.
  bool loaded() {
    return pumpUntil(
        [this] { return !session->samplerSources().loadInFlight() && !session->samplerStems().lookupRunning(); },
        settleMs);
  }

  // Holds the next load at its start.
  void holdNextLoad() {
    // Call this before load(). An earlier load leaves started true, and waitForStart() would then
    // return before the new job had run.
    hold = true;
    started = false;
  }
  bool waitForStart() {
    return pumpUntil([this] { return started.load(); }, settleMs);
  }

  // Reports the stop before the assignment destroys the old device, and only then hands the new
  // one to the engine.
  void restartOutput(double rate) {
    session->engineAudio().audioDeviceStopped();
    device = std::make_unique<FakeAudioDevice>(rate);
    session->engineAudio().audioDeviceAboutToStart(device.get());
  }

  TempFolder temp;
  juce::File loop;
  juce::String status;
  juce::StringArray statuses;
  bool alerted = false;
  bool viewBusy = false;
  int installs = 0, clears = 0;
  std::optional<LoadedSample> installed;
  std::optional<Session::SamplerSourceInstall> shown;
  Session::SamplerSourceHooks hooks;
  std::atomic<bool> hold{false}, started{false};
};

// 44100 frames at 44100 Hz last one second, so the playback copy made for the 48000 Hz output has
// 48000 frames, while the source keeps its own rate.
TEST_F(SamplerSourceLoadingTest, AFileBecomesTheSourceAtTheOutputRate) {
  const juce::File file((temp / "44k.wav").string());
  writeStereoWav(file, 44100, 44100, 5);
  session->samplerLoad().load(file, std::nullopt, false, -1, std::nullopt);
  // Nothing has been pumped yet, so load() itself must have set the flag, the busy state and the
  // text before returning.
  EXPECT_TRUE(session->samplerSources().loadInFlight());
  EXPECT_TRUE(viewBusy);
  EXPECT_EQ(status, "Loading source sample...");
  ASSERT_TRUE(loaded());
  ASSERT_EQ(installs, 1);
  EXPECT_FALSE(viewBusy);
  EXPECT_EQ(installed->displayName, "44k");
  ASSERT_TRUE(session->samplerSources().source());
  EXPECT_EQ(session->samplerSources().source()->audio->sampleRate(), 44100u);
  ASSERT_NE(shown->playback, nullptr);
  EXPECT_EQ(shown->playback->sampleRate(), 48000u);
  EXPECT_EQ(shown->playback->frameCount(), 48000u);
  // Compares pointers: the view and the session share one playback buffer.
  EXPECT_EQ(session->samplerSources().playback(), shown->playback);
  // No stems were separated from it.
  EXPECT_FALSE(session->samplerStems().available());
}

// A refusal must leave the generation alone, and the held load must still land as the only
// install.
TEST_F(SamplerSourceLoadingTest, ASecondLoadIsRefusedAndTheFirstGoesOn) {
  holdNextLoad();
  session->samplerLoad().load(loop, std::nullopt, false, -1, std::nullopt);
  ASSERT_TRUE(waitForStart());
  const auto generation = session->samplerSources().generation();
  session->samplerLoad().load(loop, std::nullopt, false, -1, std::nullopt);
  EXPECT_EQ(status, busyText);
  EXPECT_TRUE(alerted);
  EXPECT_EQ(session->samplerSources().generation(), generation);
  hold = false;
  ASSERT_TRUE(loaded());
  EXPECT_EQ(installs, 1);

  // Each of the other refusals, with nothing started.
  struct Case {
    const char* name;
    std::function<void()> arrange, restore;
    const char* text;
  };
  // Each case sets up one obstacle and takes it away again, so that the next case is refused for
  // its own reason alone.
  const Case cases[]{
      {"a confirmation dialog", [this] { session->document().setConfirmationOpen(true); },
       [this] { session->document().setConfirmationOpen(false); }, busyText},
      {"a menu or chooser",
       [this] {
         hooks.interactionOpen = [] { return true; };
         session->samplerSources().setHooks(hooks);
       },
       [this] {
         hooks.interactionOpen = nullptr;
         session->samplerSources().setHooks(hooks);
       },
       busyText},
      {"a cue assignment waiting",
       [this] {
         // Relies on the first half of the test, whose finished load filled installed.
         session->cueAssignment().setWaiting(
             prototype::workspace::SamplerCueAssignmentPart::Request{*installed, {}, session->state()->kit.id()});
       },
       [this] { session->cueAssignment().setWaiting(std::nullopt); }, busyText},
      {"no output", [this] { session->engineAudio().audioDeviceStopped(); }, [this] { startOutput(); },
       "Choose an available audio output before loading a sample."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto before = session->samplerSources().generation();
    session->samplerLoad().load(loop, std::nullopt, false, -1, std::nullopt);
    EXPECT_EQ(status, c.text);
    EXPECT_TRUE(alerted);
    // Checked without pumping: a refusal happens within load(), so nothing may be in flight when
    // it returns.
    EXPECT_FALSE(session->samplerSources().loadInFlight());
    EXPECT_EQ(session->samplerSources().generation(), before);
    c.restore();
  }
}

TEST_F(SamplerSourceLoadingTest, AResetDropsTheRunningLoad) {
  // The job carries its own copy of the start hook, and so does a result it
  // posts: once the token is gone, the job has ended and nothing it sent is
  // still waiting in the message queue.
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> jobAlive = token;
  // Captures the token by value, so each copy of the hook adds an owner that jobAlive can observe.
  session->samplerLoad().setStartHook([this, token] {
    started = true;
    while (hold.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  holdNextLoad();
  session->samplerLoad().load(loop, std::nullopt, false, -1, std::nullopt);
  // The order matters. load() has already given the job its copy, so clearing the session's hook
  // and then the local token leaves the job and its posted result as the only owners.
  session->samplerLoad().setStartHook({});
  token.reset();
  ASSERT_TRUE(waitForStart());
  const auto generation = session->samplerSources().generation();
  // Gives the reset a waiting assignment to drop; without it the later check on waiting() would
  // prove nothing.
  session->cueAssignment().setWaiting(
      prototype::workspace::SamplerCueAssignmentPart::Request{importedSource(loop), {}, session->state()->kit.id()});
  session->samplerLoad().reset();
  // Exactly one step: the reset counts as a single new request.
  EXPECT_EQ(session->samplerSources().generation(), generation + 1);
  EXPECT_FALSE(session->samplerSources().loadInFlight());
  EXPECT_FALSE(session->cueAssignment().waiting());
  EXPECT_FALSE(viewBusy);
  EXPECT_EQ(clears, 1);
  hold = false;
  // The job ends without a result: nothing is installed, no message.
  status.clear();
  // loadInFlight() is already false after the reset, so loaded() would say nothing about the job.
  // Only the expired token shows that it has ended.
  ASSERT_TRUE(pumpUntil([&jobAlive] { return jobAlive.expired(); }, settleMs));
  EXPECT_EQ(installs, 0);
  EXPECT_FALSE(session->samplerSources().source());
  EXPECT_TRUE(status.isEmpty());
}

// The retry and the queued change belong to the old source, so they must be gone as soon as the
// call returns, not when the new source lands. That is why the checks come before loaded().
TEST_F(SamplerSourceLoadingTest, ALoadAndAResetForgetTheOldSourcesRetryAndQueuedChanges) {
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const Case cases[]{
      {"a load", [this] { session->samplerLoad().load(loop, std::nullopt, false, -1, std::nullopt); }},
      {"a reset", [this] { session->samplerLoad().reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int retries = 0;
    session->samplerOperations().setRetryAction([&retries] { ++retries; });
    session->samplerParameters().queueChange({});
    c.act();
    EXPECT_FALSE(session->samplerOperations().retryOffered());
    EXPECT_TRUE(session->samplerParameters().queued().empty());
    EXPECT_FALSE(session->samplerParameters().baseline());
    ASSERT_TRUE(loaded());
    // Calling retry() after the load has ended shows that the old action was really dropped and
    // not just no longer offered.
    session->samplerOperations().retry();
    EXPECT_EQ(retries, 0);
  }
}

// The end of a range is exclusive: 12000 to 36000 gives 24000 frames, and 1 to 48000 gives 47999.
// An end of 48000 is accepted and 48001 is refused. A part of the recording is written out as
// event.wav, while the full range keeps using loop.wav.
TEST_F(SamplerSourceLoadingTest, HostEventsLoadTheirRangeOrTheWholeRecording) {
  const auto outside = "Could not load sample: loop.wav: The dragged event extends outside its source recording.";
  struct Case {
    const char* name;
    std::uint64_t start, end;
    bool otherFile;
    std::uint64_t frames; // 0: refused
    bool published;
  };
  const Case cases[]{
      {"the whole recording", 0, loopFrames, false, loopFrames, false},
      {"a range", 12000, 36000, false, 24000, true},
      {"a range to the end", 1, loopFrames, false, loopFrames - 1, true},
      {"an end beyond the recording", 0, loopFrames + 1, false, 0, false},
      {"an empty range", 500, 500, false, 0, false},
      {"a start after the end", 600, 500, false, 0, false},
      {"another recording's event", 0, 100, true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the previous case's sample, which could otherwise pass for this one's or hide a
    // refusal.
    installed.reset();
    status.clear();
    HostAudioRegion region{c.otherFile ? juce::File((temp / "other.wav").string()) : loop, c.start, c.end, "Verse",
                           96.0};
    session->samplerLoad().load(loop, std::nullopt, false, -1, region);
    ASSERT_TRUE(loaded());
    if (c.frames == 0) {
      EXPECT_EQ(status, outside);
      EXPECT_TRUE(alerted);
      EXPECT_FALSE(installed);
      continue;
    }
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->audio->frameCount(), c.frames);
    EXPECT_EQ(installed->displayName, "Verse");
    ASSERT_TRUE(installed->tempo);
    EXPECT_DOUBLE_EQ(*installed->tempo, 96.0);
    EXPECT_EQ(installed->file.getFileName(), c.published ? "event.wav" : "loop.wav");
    // A published event's folder stays once the load succeeded.
    EXPECT_EQ(installed->file.existsAsFile(), true);
    if (c.published) {
      const auto first = importedSource(loop);
      // The length alone would not show where the cut was made, so the event's first frame is
      // compared with the recording's frame at the start of the range.
      EXPECT_FLOAT_EQ(installed->audio->sampleAt(0, 0), first.audio->sampleAt(c.start, 0));
    }
  }
}

// A confirmed annotation wins, so 100 is used although the file says 140. Without one the file's
// tempo counts if it is in range: 20.0 is taken, 19.99 and 300.5 are not. Everything else falls
// back to 120 and is reported as not known, and a tempo marked unknown does so even with a usable
// 140.
TEST_F(SamplerSourceLoadingTest, TheSourceTempoComesFromItsAnnotationsOrItsKnownTempo) {
  const auto base = importedSource(loop);
  const auto annotated = [&](domain::AnnotationState state, double bpm, std::optional<double> tempo) {
    // Works on a copy, so that the annotations of one case do not reach the next.
    auto copy = base;
    domain::SourceMusicAnnotations annotations;
    annotations.tempoState = state;
    annotations.confirmedBpm = state == domain::AnnotationState::confirmed ? bpm : 0.0;
    copy.source = copy.source.withAnnotations(annotations);
    copy.tempo = tempo;
    return copy;
  };
  struct Case {
    const char* name;
    LoadedSample source;
    double bpm;
    bool known;
  };
  const Case cases[]{
      {"confirmed", annotated(domain::AnnotationState::confirmed, 100.0, 140.0), 100.0, true},
      {"known from the file", annotated(domain::AnnotationState::none, 0, 140.0), 140.0, true},
      {"the lowest tempo", annotated(domain::AnnotationState::none, 0, 20.0), 20.0, true},
      {"below the range", annotated(domain::AnnotationState::none, 0, 19.99), 120.0, false},
      {"above the range", annotated(domain::AnnotationState::none, 0, 300.5), 120.0, false},
      {"not finite", annotated(domain::AnnotationState::none, 0, std::numeric_limits<double>::quiet_NaN()), 120.0,
       false},
      {"marked unknown", annotated(domain::AnnotationState::unknown, 0, 140.0), 120.0, false},
      {"no tempo", annotated(domain::AnnotationState::none, 0, std::nullopt), 120.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shown.reset();
    // An empty file together with a sample loads that remembered source instead of reading from
    // disk.
    session->samplerLoad().load({}, c.source, false, -1, std::nullopt);
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(shown);
    EXPECT_DOUBLE_EQ(shown->tempo.sourceBpm, c.bpm);
    EXPECT_EQ(shown->tempoKnown, c.known);
    EXPECT_DOUBLE_EQ(session->samplerSources().tempo().sourceBpm, c.bpm);
  }
}

// The output is swapped while the job is held, so the change falls within the load every time.
// Both kinds of load end with an alert and no install, but with different texts.
TEST_F(SamplerSourceLoadingTest, ADeviceChangeDuringALoad) {
  const auto known = importedSource(loop);
  struct Case {
    const char* name;
    bool file;
    const char* text;
  };
  const Case cases[]{
      // The audition of a file load notices first and abandons the load.
      {"a file load", true, "The audio output changed. Load the source again."},
      {"a remembered source", false, "The project or audio output changed. Load the source again."},
  };
  double rate = 48000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    holdNextLoad();
    if (c.file)
      session->samplerLoad().load(loop, std::nullopt, false, -1, std::nullopt);
    else
      session->samplerLoad().load({}, known, false, 3, std::nullopt);
    ASSERT_TRUE(waitForStart());
    // Flips the rate so that each restart is a real change: the first case moves from 48000 to
    // 44100, the second back to 48000.
    rate = rate == 48000 ? 44100 : 48000;
    restartOutput(rate);
    // A file load reports the change while its job is still held, so its text is awaited before
    // the release. For a remembered source the condition holds at once, and the text comes only
    // after the job goes on.
    ASSERT_TRUE(pumpUntil([&] { return status == c.text || !c.file; }, settleMs));
    hold = false;
    ASSERT_TRUE(loaded());
    EXPECT_EQ(status, c.text);
    EXPECT_TRUE(alerted);
    EXPECT_EQ(installs, 0);
    EXPECT_FALSE(session->samplerSources().restorePending());
    // Lets the session settle on the new output before the next case starts a load and changes the
    // device again.
    ASSERT_TRUE(pumpUntil([this] { return session->outputCurrent() && idle(); }, settleMs));
  }
}

// Unlike an ordinary load, a restore that meets a device change raises no alert. It marks itself
// as pending again, and a later restore() call picks it up.
TEST_F(SamplerSourceLoadingTest, ARestoreThatMetADeviceChangeWaitsAndLoadsAgain) {
  // A kit whose pads 1 and 2 hold cues of the loop.
  const auto source = importedSource(loop);
  session->cueAssignment().request(source, {{0, 0, 24000, 0, domain::StretchEngine::Signalsmith},
                                            {1, 24000, 0, 0, domain::StretchEngine::Signalsmith}});
  ASSERT_TRUE(pumpUntil([this] { return idle() && !session->cueAssignment().inFlight(); }, settleMs));
  // Pad indices count from 0, so pads 1 and 2 are 0 and 1. Both hold the same source, which is
  // listed once, by the lower index.
  ASSERT_EQ(session->samplerMenus().reopenablePads(), std::vector<int>{0});

  holdNextLoad();
  session->samplerSources().setRestorePending(true);
  session->samplerLoad().restore();
  ASSERT_TRUE(waitForStart());
  // Starting the restore takes the pending flag down. Only because of that does the wait below
  // prove that the device change raised it again.
  EXPECT_FALSE(session->samplerSources().restorePending());
  restartOutput(44100);
  hold = false;
  ASSERT_TRUE(pumpUntil([this] { return session->samplerSources().restorePending(); }, settleMs));
  EXPECT_EQ(status, "Restoring sampler source...");
  EXPECT_FALSE(alerted);
  EXPECT_EQ(installs, 0);

  // Once the kit is prepared for the new output, the retry loads it.
  ASSERT_TRUE(pumpUntil(
      [this] {
        // Asked again at every check, since a single call could come before the kit is ready for
        // the new output.
        session->samplerLoad().restore();
        return installs == 1 && !session->samplerSources().loadInFlight();
      },
      settleMs));
  EXPECT_FALSE(session->samplerSources().restorePending());
  EXPECT_EQ(installed->source.id(), source.source.id());
  EXPECT_EQ(shown->playback->sampleRate(), 44100u);
  // A restore with a source open does nothing.
  session->samplerSources().setRestorePending(true);
  // No load starts, yet the pending flag is still taken down, so the restore is not tried again
  // later.
  session->samplerLoad().restore();
  EXPECT_FALSE(session->samplerSources().loadInFlight());
  EXPECT_FALSE(session->samplerSources().restorePending());
}

TEST_F(SamplerSourceLoadingTest, AnOrlithFailureLoadsTheSourceForSignalsmith) {
  const auto base = importedSource(loop);
  // The pool thread may reserve no processing memory for this one load.
  std::optional<std::uint64_t> previousCap;
  // Works as a toggle: one call limits the thread, the next puts the old limit back and empties
  // previousCap. The first load thus runs capped and the second lifts the cap at its start, which
  // needs both to run on the same pool thread. previousCap is captured by reference, so both loads
  // have to end within this test.
  session->samplerLoad().setStartHook([&previousCap] {
    if (previousCap)
      engine::AudioProcessingMemory::restoreThreadLimit(*std::exchange(previousCap, std::nullopt));
    else
      previousCap = engine::AudioProcessingMemory::limitThread(1);
  });
  session->samplerLoad().load({}, base, false, -1, std::nullopt);
  ASSERT_TRUE(loaded());
  ASSERT_EQ(installs, 1);
  EXPECT_EQ(shown->orlith, nullptr);
  EXPECT_EQ(shown->engine, domain::StretchEngine::Signalsmith);
  // Only the fixed beginning is compared, because the reason for the failure follows it.
  EXPECT_TRUE(
      shown->orlithNotice.startsWith("Orlith preview is unavailable. Choose Signalsmith or use a shorter source. "));
  EXPECT_EQ(status, shown->orlithNotice);
  EXPECT_TRUE(alerted);

  // A clean source gets its analysis.
  session->samplerLoad().load({}, base, false, -1, std::nullopt);
  ASSERT_TRUE(loaded());
  EXPECT_NE(shown->orlith, nullptr);
  EXPECT_EQ(shown->engine, domain::StretchEngine::Orlith);
}

TEST_F(SamplerSourceLoadingTest, RetainedStemsOfTheSourceAreFound) {
  const auto source = importedSource(loop);
  const auto root = session->samplerStems().renderRoot();
  const auto folder = createSamplerRenderDirectory(root, true);
  ASSERT_TRUE(SamplerStemStorage::openLease(folder, SamplerStemStorage::Kind::audio, false, true));
  SamplerStemFiles files;
  // A different seed for each file gives the four stems different audio.
  for (std::size_t i = 0; i < 4; ++i) {
    files.files[i] = folder.getChildFile("stems").getChildFile(kStemFileNames[i]);
    writeStereoWav(files.files[i], 44100, 44100, static_cast<int>(i) + 10);
  }
  const std::atomic<bool> noCancel{false};
  // Verified and committed for the normal preset before the load starts, so that the load's own
  // lookup has something to find. The same record must not answer for the extended preset at the
  // end.
  const auto receipt =
      SamplerStemCache::verify(source, files, root, noCancel, nullptr, {}, stems::DemucsPreset::normal,
                               juce::String(stems::currentStemProcessingIdentity(stems::DemucsPreset::normal)), false);
  ASSERT_TRUE(receipt);
  ASSERT_TRUE(receipt->commit(noCancel));

  session->samplerLoad().load(loop, std::nullopt, false, -1, std::nullopt);
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(session->samplerStems().available());
  EXPECT_EQ(session->samplerStems().published().files[1].getFileName(), "drums.wav");
  ASSERT_NE(session->samplerStems().live().pcm[3], nullptr);
  // Their preview plays at the output rate.
  ASSERT_NE(session->samplerStems().live().preview, nullptr);
  // The stem files were written at 44100 Hz, so this rate shows that the preview was converted for
  // the output.
  EXPECT_EQ(session->samplerStems().live().preview->sampleRate(), 48000u);

  // A reset forgets them, and another quality has none.
  session->samplerLoad().reset();
  EXPECT_FALSE(session->samplerStems().available());
  EXPECT_EQ(session->samplerStems().live().preview, nullptr);
  session->samplerStems().choosePreset(stems::DemucsPreset::extended);
  session->samplerLoad().load(loop, std::nullopt, false, -1, std::nullopt);
  ASSERT_TRUE(loaded());
  EXPECT_FALSE(session->samplerStems().available());
}

} // namespace
} // namespace sorvane::test
