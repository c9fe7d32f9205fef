/*
 * Drives the sampler's stem job from a click to its recorded outcome: reuse of stems in memory,
 * separation by a fake worker, refusal, failure, cancellation and supersession. Environment
 * variables steer the fake worker, so a test picks its mode before it starts a job. A job that
 * needs work runs off the test's thread while the test pumps the message loop. Its effects are
 * then read from the recorded progress and statuses, the readiness log and a file that counts
 * worker runs. A test that must act during a job first parks it with holdJobs.
 */
#include "platform/MemoryStatus.h"
#include "stems/cache/SamplerStemWorker.h"
#include "tests/stems/cache/StemCacheFixture.h"
#include "tests/workspace/session/SessionTestSupport.h"
#include "tests/workspace/session/StemSessionFixture.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>

namespace fs = std::filesystem;

namespace sorvane::test {
namespace {

using prototype::workspace::SamplerStemSet;
using Preset = stems::DemucsPreset;

// Compared as a whole string with both progress texts and statuses, so a change of wording in the
// session must be made here too.
constexpr const char* chooseText = "Choose the parts to include, then Apply mix.";

class StemJobTest : public StemSessionTest {
protected:
  // The base SetUp has to come first, because the source, the playback and the counter path all
  // need its session and temp folder.
  void SetUp() override {
    StemSessionTest::SetUp();
    loadSource();
    // The source is already at the 48 kHz output rate, so its decoded audio can serve as the
    // playback without conversion.
    session->samplerSources().setPlayback(session->samplerSources().source()->audio);
    counter = temp / "runs.txt";
    ::setenv("SORVANE_FAKE_STEM_COUNT", counter.c_str(), 1);
    // Overwrites whatever mode the process inherited, so that each test starts from the same
    // worker behaviour.
    mode("");
    applyMixShown = true;
    // A worker that reports an error and then hangs is stopped quickly.
    SamplerStemWorker::setTimingForTests(std::chrono::milliseconds(5000), std::chrono::milliseconds(300));
  }
  // The environment, the memory provider and the worker timing are process-wide and would reach
  // later tests if they were left in place.
  void TearDown() override {
    ::unsetenv("SORVANE_FAKE_STEM_MODE");
    ::unsetenv("SORVANE_FAKE_STEM_COUNT");
    // Also covers a test that a failed ASSERT ended before it could put the provider back itself.
    platform::setMemoryStatusProvider({});
    SamplerStemWorker::setTimingForTests({}, {});
    StemSessionTest::TearDown();
  }

  // Has to be called before the job starts its worker, since a process gets its environment when
  // it is launched.
  static void mode(const char* name) { ::setenv("SORVANE_FAKE_STEM_MODE", name, 1); }
  // Counts the lines of the counter file. Before the first run the file does not exist, the stream
  // fails to open and the result is 0.
  int workerRuns() const {
    std::ifstream in(counter);
    int lines = 0;
    for (std::string line; std::getline(in, line);)
      ++lines;
    return lines;
  }
  // Stems of the source installed as a stem job leaves them, with or
  // without their preview.
  void installStems(bool withPreview, Preset preset = Preset::normal) {
    SamplerStemSet set;
    makeStems(set);
    // 48000 is the rate of the test output; a preview at another rate would not count as ready
    // there.
    if (withPreview)
      prototype::workspace::prepareStemPreview(set, 48000, 16, session->samplerSources().playback(),
                                               [] { return false; });
    session->samplerOperations().installStems(set, preset);
  }
  // Event names in the order they were logged, so that one comparison checks both which events
  // came and that there were no others.
  std::vector<juce::String> events() const {
    std::vector<juce::String> names;
    for (const auto& line : readinessLines())
      names.push_back(line["event"].toString());
    return names;
  }
  // Holds every stem job at its start until `release` is set.
  void holdJobs() {
    // The hook blocks the job's own thread, which leaves the test free to pump messages. It also
    // returns once the job is told to stop, so a held job can still be cancelled or drained
    // without `release`.
    session->samplerOperations().setStemJobStartHook([this](const std::function<bool()>& stopped) {
      held = true;
      while (!release.load() && !stopped())
        juce::Thread::sleep(2);
    });
  }
  // Counts direct subfolders; before the first job has made the parent folder the answer is 0.
  int stemFolders() const {
    const auto folder = renderRoot.getChildFile("Stem Audio");
    return folder.isDirectory() ? folder.getNumberOfChildFiles(juce::File::findDirectories) : 0;
  }

  fs::path counter;
  // Atomic because the job's thread sets `held` and polls `release` while the test's thread does
  // the reverse.
  std::atomic<bool> held{false}, release{false};
};

// With files, preset and preview all matching, the call finishes before it returns. That is why
// the test checks at once and does not pump the message loop.
TEST_F(StemJobTest, StemsInMemoryAreOfferedAtOnceWithoutANewGeneration) {
  ASSERT_TRUE(openReadinessLog());
  installStems(true);
  // Read after the install, so that any change seen later comes from the click.
  const auto generation = session->samplerStems().requestGeneration();
  session->samplerOperations().runStemJob(false);
  EXPECT_FALSE(session->samplerOperations().busy());
  EXPECT_EQ(session->samplerStems().requestGeneration(), generation);
  ASSERT_FALSE(progress.empty());
  EXPECT_FALSE(progress.back().running);
  EXPECT_EQ(progress.back().text, chooseText);
  const auto lines = readinessLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["event"].toString(), "reused");
  EXPECT_TRUE(static_cast<bool>(lines[0]["memory_reuse"]));
  EXPECT_EQ(static_cast<juce::int64>(lines[0]["generation"]), static_cast<juce::int64>(generation));
  EXPECT_TRUE(static_cast<bool>(lines[0]["apply_ready"]));
  EXPECT_EQ(lines[0]["provenance_path"].toString(),
            session->samplerStems().published().files[0].getSiblingFile("provenance.json").getFullPathName());
  EXPECT_EQ(lines[0]["scope"].toString(),
            "Accepted GUI stem request to logical Apply-ready; excludes first paint, physical audio and optional "
            "background cache publication. CPU is application-process only, excluding worker processes. Opt-in "
            "observer overhead included.");
}

// The argument of runStemJob tells a plain click (false) from a retry (true). The click settles
// for the files without a new generation, while the retry takes a new one, checks the same files
// again and builds the missing preview, still without a worker.
TEST_F(StemJobTest, StemFilesWithoutAPlayablePreviewAreReusedOnAClickAndCheckedAgainOnARetry) {
  ASSERT_TRUE(openReadinessLog());
  installStems(false);
  const auto generation = session->samplerStems().requestGeneration();
  session->samplerOperations().runStemJob(false);
  EXPECT_EQ(session->samplerStems().requestGeneration(), generation);
  EXPECT_EQ(events(), std::vector<juce::String>{"reused"});

  session->samplerOperations().runStemJob(true);
  // Checked before any pumping: the generation moves when the job is accepted, not when it ends.
  EXPECT_EQ(session->samplerStems().requestGeneration(), generation + 1);
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(lastStatus(), chooseText);
  EXPECT_EQ(workerRuns(), 0) << "the stems in memory were used";
  ASSERT_NE(session->samplerStems().live().preview, nullptr);
  EXPECT_EQ(session->samplerStems().live().preview->sampleRate(), 48000u);
  const auto lines = readinessLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["event"].toString(), "published");
  EXPECT_TRUE(static_cast<bool>(lines[1]["retry"]));
  EXPECT_TRUE(static_cast<bool>(lines[1]["memory_reuse"]));
  EXPECT_FALSE(static_cast<bool>(lines[1]["cache_reuse"]));
  EXPECT_TRUE(lines[1].hasProperty("playback_ready"));
  // The property is absent, not merely false, when no worker was called.
  EXPECT_FALSE(lines[1].hasProperty("worker_call_started"));
}

// The installed stems were made with the extended preset while normal is chosen, so they cannot be
// reused and the full path runs: worker, verification, preview, publication.
TEST_F(StemJobTest, StemsOfTheOtherPresetStartASeparationThatIsVerifiedRecordedAndOffered) {
  ASSERT_TRUE(openReadinessLog());
  installStems(true, Preset::extended);
  const auto before = session->samplerStems().published();
  session->samplerOperations().runStemJob(false);
  ASSERT_TRUE(session->samplerOperations().busy());
  EXPECT_EQ(progress.back().text, "Separating vocals, drums, bass and instruments...");
  EXPECT_TRUE(progress.back().running);
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(workerRuns(), 1);
  EXPECT_EQ(lastStatus(), chooseText);
  EXPECT_FALSE(statuses.back().alert);
  EXPECT_NE(session->samplerStems().published().files, before.files);
  EXPECT_EQ(session->samplerStems().madeWith(), Preset::normal);
  for (const auto& file : session->samplerStems().published().files)
    EXPECT_TRUE(file.existsAsFile()) << file.getFullPathName();
  // Stem files lie one level below the job's folder, hence two parents up. The source copy and the
  // cache receipt are looked for in that upper folder.
  const auto folder = session->samplerStems().published().files[0].getParentDirectory().getParentDirectory();
  EXPECT_FALSE(folder.getChildFile("source.wav").exists()) << "the worker's copy of the source is removed";

  // Worker progress, then verification, each in its own share of the bar.
  bool finalizing = false;
  // Each match overwrites the flag, so the last such report decides. The fraction is a computed
  // double and is therefore compared with a tolerance.
  for (const auto& p : progress)
    if (p.text == "Finalizing separated stems...")
      finalizing = std::abs(p.fraction - 0.9) < 1e-9;
  EXPECT_TRUE(finalizing);
  EXPECT_TRUE(sawProgress("Verifying vocals (1/4)..."));
  EXPECT_TRUE(sawProgress("Verifying instruments (4/4)..."));
  EXPECT_TRUE(sawProgress("Preparing stem playback..."));

  // One job gives one line, however many progress steps it reported.
  const auto lines = readinessLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["event"].toString(), "published");
  EXPECT_TRUE(static_cast<bool>(lines[0]["apply_ready"]));
  EXPECT_TRUE(lines[0].hasProperty("worker_call_started"));
  EXPECT_TRUE(lines[0].hasProperty("worker_call_finished"));
  EXPECT_FALSE(lines[0]["worker_processing"].toString().isEmpty());
  EXPECT_EQ(lines[0]["preset"].toString(), "normal");
  // The receipt is written in the background; the next lookup finds it.
  EXPECT_TRUE(pumpUntil([&] { return folder.getChildFile("cache-receipt.json").existsAsFile(); }));
}

// Neither a click nor a retry is queued behind the running job: the generation stays put and the
// worker has run once by the end.
TEST_F(StemJobTest, ASecondClickWhileAJobRunsIsIgnored) {
  holdJobs();
  session->samplerOperations().runStemJob(false);
  const auto generation = session->samplerStems().requestGeneration();
  // Waits until the job has really reached its hook, so that the next calls meet a running job and
  // not one still about to start.
  ASSERT_TRUE(pumpUntil([this] { return held.load(); }));
  session->samplerOperations().runStemJob(false);
  session->samplerOperations().runStemJob(true);
  EXPECT_EQ(session->samplerStems().requestGeneration(), generation);
  release = true;
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(workerRuns(), 1);
}

// A kit preparation blocks the sampler's actions although the sampler itself reports neither busy
// nor in progress. The blocked calls are dropped without a status or a queue, so the user has to
// click again afterwards.
TEST_F(StemJobTest, NothingStartsBesideAKitPreparationAndTheClickWorksOnceItEnds) {
  holdPreparations = true;
  ASSERT_TRUE(session->preparationFlow().request({}, 0, stateWithSounds(*session->state(), {{0, {}}}),
                                                 workspace_state::Change::padPlayback, "change playback on pad 1"));
  ASSERT_TRUE(session->preparations().inFlight());
  EXPECT_FALSE(session->samplerOperations().inProgress()) << "the preparation is not the sampler's own hold";
  const auto generation = session->samplerStems().requestGeneration();
  int retries = 0;
  session->samplerOperations().setRetryAction([&retries] { ++retries; });
  // Emptied here so that the later check sees just what the four blocked calls report.
  progress.clear();

  session->samplerOperations().runStemJob(false);
  session->samplerOperations().runStemJob(true);
  session->samplerOperations().retry();
  session->samplerOperations().chooseStemPreset(Preset::extended);
  EXPECT_FALSE(session->samplerOperations().busy());
  EXPECT_EQ(session->samplerStems().requestGeneration(), generation);
  // The message after << is evaluated only when the check fails, so back() is not called on an
  // empty vector.
  EXPECT_TRUE(progress.empty()) << progress.back().text;
  EXPECT_EQ(retries, 0);
  EXPECT_EQ(session->samplerStems().preset(), Preset::normal);

  holdPreparations = false;
  // The preparation's end arrives through the message loop, so letting go of the hold is not
  // enough by itself.
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  session->samplerOperations().retry();
  EXPECT_EQ(retries, 1);
  session->samplerOperations().runStemJob(false);
  EXPECT_TRUE(session->samplerOperations().busy());
  EXPECT_EQ(progress.back().text, "Separating vocals, drums, bass and instruments...");
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(workerRuns(), 1);
}

// The load is refused, not postponed: no load is in flight after the call, and the old source is
// still there once the job has ended.
TEST_F(StemJobTest, ASourceLoadWaitsForTheRunningJob) {
  holdJobs();
  session->samplerOperations().runStemJob(false);
  ASSERT_TRUE(pumpUntil([this] { return held.load(); }));
  const auto before = session->samplerSources().source()->audio;
  writeWav(temp / "other.wav", 48000, 2, 4800, 7);
  session->samplerLoad().load(fileOf(temp / "other.wav"), std::nullopt, false, -1, std::nullopt);
  EXPECT_FALSE(session->samplerSources().loadInFlight());
  EXPECT_EQ(lastStatus(), "Finish the current operation before loading another sample.");
  release = true;
  ASSERT_TRUE(waitUntilIdle());
  // Compares the identity of the decoded audio, so even a fresh decode of the same file would fail
  // here.
  EXPECT_EQ(session->samplerSources().source()->audio, before);
  EXPECT_TRUE(session->samplerStems().available()) << "the stems are the source's own";
}

// Unlike a source load, a cue assignment is kept: it waits without starting a preparation and goes
// ahead when the job ends.
TEST_F(StemJobTest, ACueAssignmentWaitsForTheRunningJob) {
  holdJobs();
  session->samplerOperations().runStemJob(false);
  ASSERT_TRUE(pumpUntil([this] { return held.load(); }));
  session->cueAssignment().request(*session->samplerSources().source(),
                                   {{0, 0, 2400, 0, domain::StretchEngine::Orlith}});
  EXPECT_TRUE(session->cueAssignment().waiting());
  EXPECT_FALSE(session->preparations().inFlight());
  release = true;
  ASSERT_TRUE(waitUntilIdle());
  // The end of the job merely lets the assignment begin, so a second wait covers its own
  // preparation before the pad is read.
  ASSERT_TRUE(pumpUntil(
      [this] { return idle() && !session->cueAssignment().waiting() && !session->cueAssignment().inFlight(); }));
  EXPECT_EQ(session->state()->kit.pad(0).layers().size(), 1u);
}

// The cases share one session and run in turn, so each sets its mode and clears what the previous
// one recorded. None of them installs stems, and each must leave an alert, the retry offer and the
// same text in the failure hook.
TEST_F(StemJobTest, FailuresEndWithTheirReasonAndTheRetryOffer) {
  struct Case {
    const char* name;
    const char* fakeMode;
    bool lowMemory;
    juce::String reason;
  };
  const Case cases[] = {
      {"a stem outside the output folder", "outside", false,
       "Could not prepare stems: The stem engine returned an unexpected output location."},
      {"the worker's own error", "error", false, "Could not prepare stems: The fake stem engine failed."},
      {"no room for the separation", "", true, "Could not prepare stems: "},
  };
  // Reasons are matched as prefixes, because the low-memory text goes on after the part given
  // here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mode(c.fakeMode);
    if (c.lowMemory)
      platform::setMemoryStatusProvider([] {
        // The 64-bit operands are needed: 4 << 30 is 4294967296, which does not fit in a 32-bit
        // int.
        return platform::MemoryStatus{std::uint64_t{4} << 30, std::uint64_t{1} << 30, true};
      });
    // Both counts are taken per case, since earlier cases have already made folders and run the
    // worker.
    const int folders = stemFolders();
    const int runs = workerRuns();
    retryableFailure.clear();
    session->samplerOperations().runStemJob(false);
    ASSERT_TRUE(waitUntilIdle());
    platform::setMemoryStatusProvider({});
    ASSERT_FALSE(statuses.empty());
    EXPECT_TRUE(statuses.back().text.startsWith(c.reason)) << statuses.back().text;
    EXPECT_TRUE(statuses.back().alert);
    EXPECT_EQ(retryableFailure, statuses.back().text);
    EXPECT_TRUE(session->samplerOperations().retryOffered());
    EXPECT_FALSE(session->samplerStems().available());
    if (c.lowMemory) {
      // Refused before a folder is made or the worker starts. An earlier
      // case's failed folder may still be going away meanwhile.
      EXPECT_LE(stemFolders(), folders);
      EXPECT_EQ(workerRuns(), runs);
    }
  }
}

// A retry is tied to the decoded audio that failed, not to equal content. The same file written
// and decoded again with the same rate and length is refused, and putting the first source back
// makes the retry work.
TEST_F(StemJobTest, RetryRunsOnlyForTheSameAudio) {
  mode("outside");
  session->samplerOperations().runStemJob(false);
  ASSERT_TRUE(waitUntilIdle());
  ASSERT_TRUE(session->samplerOperations().retryOffered());
  // Copied by value, because loading the next source replaces what the session holds.
  const auto original = *session->samplerSources().source();
  const auto originalPlayback = session->samplerSources().playback();
  loadSource(48000, 4800);
  const auto generation = session->samplerStems().requestGeneration();
  session->samplerOperations().retry();
  EXPECT_EQ(session->samplerStems().requestGeneration(), generation) << "another decoded source";
  session->samplerSources().install(original, originalPlayback);
  session->samplerOperations().retry();
  EXPECT_EQ(session->samplerStems().requestGeneration(), generation + 1);
  // The mode is still "outside", so this job fails again; the wait just lets it finish before the
  // teardown.
  ASSERT_TRUE(waitUntilIdle());
}

// Cancelling takes effect for the user at once: status and busy flag change inside the call. The
// stopped job reports to the log later, which is why the event needs its own wait.
TEST_F(StemJobTest, CancelWhileTheWorkerRunsStopsItAndAppliesNothing) {
  ASSERT_TRUE(openReadinessLog());
  mode("stall");
  session->samplerOperations().runStemJob(false);
  // This text shows that the job has got as far as its worker, so the cancel meets a running one.
  ASSERT_TRUE(pumpUntil([this] { return sawProgress("Loading the stem engine"); }, 20000));
  session->samplerOperations().cancel();
  EXPECT_EQ(lastStatus(), "Processing cancelled. The source and cue pads are unchanged.");
  EXPECT_FALSE(session->samplerOperations().busy());
  ASSERT_TRUE(pumpUntil([this] { return !events().empty(); }, 20000));
  EXPECT_EQ(events(), std::vector<juce::String>{"cancelled"});
  // The condition can't come true, so this simply pumps for 200 ms to let a late result show
  // itself before the final checks.
  pumpUntil([] { return false; }, 200);
  EXPECT_FALSE(session->samplerStems().available());
  EXPECT_EQ(lastStatus(), "Processing cancelled. The source and cue pads are unchanged.");
}

// The flags are raised before the pools are drained, so that the drain waits for a job already
// told to stop and not for a stalled worker.
TEST_F(StemJobTest, ClosingTheWorkspaceStopsARunningWorker) {
  mode("stall");
  session->samplerOperations().runStemJob(false);
  ASSERT_TRUE(pumpUntil([this] { return sawProgress("Loading the stem engine"); }, 20000));
  const auto start = juce::Time::getMillisecondCounterHiRes();
  session->raiseCancelFlags();
  session->drainPools();
  EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
  EXPECT_FALSE(session->samplerStems().available());
}

// The job finishes normally, but its generation is no longer the current one. Its stems are
// dropped and it does not clear the busy state.
TEST_F(StemJobTest, AResultAfterANewerStartIsOnlyRecordedAsSuperseded) {
  ASSERT_TRUE(openReadinessLog());
  holdJobs();
  session->samplerOperations().runStemJob(false);
  ASSERT_TRUE(pumpUntil([this] { return held.load(); }));
  // Another operation started meanwhile.
  session->samplerStems().supersedeRequests();
  release = true;
  // Waits for the log and not for idle, because the sampler stays busy here and waitUntilIdle
  // would time out.
  ASSERT_TRUE(pumpUntil([this] { return !events().empty(); }, 20000));
  EXPECT_EQ(events(), std::vector<juce::String>{"superseded"});
  EXPECT_FALSE(session->samplerStems().available());
  EXPECT_TRUE(session->samplerOperations().busy()) << "the newer operation's ending is its own";
}

// Starts without a preview and uses a retry, so the job has to build one and meets the budget of
// 1. The files and the preview are judged separately: the stems stay usable while the preview is
// left out.
TEST_F(StemJobTest, APreviewBeyondTheLiveAudioBudgetIsRefusedButTheStemsStayInstalled) {
  ASSERT_TRUE(openReadinessLog());
  installStems(false);
  session->preparedAudio().setBudget(1);
  session->samplerOperations().runStemJob(true);
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(lastStatus(), "The stem preview exceeds the live audio memory budget.");
  EXPECT_TRUE(statuses.back().alert);
  EXPECT_TRUE(session->samplerStems().available());
  EXPECT_EQ(session->samplerStems().live().preview, nullptr);
  const auto lines = readinessLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["event"].toString(), "error");
  // The log carries its own wording, different from the status shown to the user.
  EXPECT_EQ(lines[0]["error"].toString(), "Live audio memory budget exceeded");
  EXPECT_FALSE(static_cast<bool>(lines[0]["apply_ready"]));
}

// Sets the path that openReadinessLog would use but does not open the log, then checks that a job
// that would otherwise log "reused" makes no file there.
TEST_F(StemJobTest, WithTheLogOffNothingIsWritten) {
  log = temp / "readiness.jsonl";
  installStems(true);
  session->samplerOperations().runStemJob(false);
  EXPECT_EQ(progress.back().text, chooseText);
  EXPECT_FALSE(fs::exists(log));
}

} // namespace
} // namespace sorvane::test
