/*
 * Runs the stem worker client against a fake worker whose behaviour is picked by an environment
 * variable, and checks what the client makes of it. The fixture holds one request, one cancel flag
 * and the progress received; its run() sets the mode, starts the client and returns the result.
 * The tests cover success, broken event lines, stalls, cancels at different moments and processes
 * left behind. One test also feeds lines straight to the event reader, without a process. The
 * timing limits and the start hook are static, so the fixture resets them after each test.
 */
#include "stems/cache/SamplerStemWorker.h"
#include "release/DependencyStore.h"
#include "stems/cache/StemDependencyManifest.h"
#include "stems/cache/StemWorkerEvents.h"
#include "stems/staging/TemporaryStemDirectory.h"
#include "tests/stems/cache/StemCacheFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sorvane {
namespace {

using test::fileOf;
using Command = SamplerStemWorker::Command;

// Lines the fake counts and the mode it plays, for one run.
struct FakeMode {
  // The worker inherits these variables from the test process. They are global to it, so two modes
  // cannot be in force at once.
  FakeMode(const std::string& mode, const fs::path& counter) {
    ::setenv("SORVANE_FAKE_STEM_MODE", mode.c_str(), 1);
    ::setenv("SORVANE_FAKE_STEM_COUNT", counter.c_str(), 1);
  }
  // Also clears the pid file's variable, which the constructor does not set: a test sets it
  // beforehand, and it lasts for one run.
  ~FakeMode() {
    ::unsetenv("SORVANE_FAKE_STEM_MODE");
    ::unsetenv("SORVANE_FAKE_STEM_COUNT");
    ::unsetenv("SORVANE_FAKE_STEM_PIDS");
  }
};

// The fake adds a line for each run. A file that was never created counts as 0, which is how a
// test shows that no worker started.
int countRuns(const fs::path& counter) {
  std::ifstream in(counter);
  int lines = 0;
  for (std::string line; std::getline(in, line);)
    ++lines;
  return lines;
}

// Polls for up to a second (200 times 5 ms). Signal 0 delivers nothing and only asks whether the
// process exists; a zombie still answers it, so the state letter in /proc is read as well.
bool processIsGone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (::kill(pid, 0) != 0)
      return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class StemWorkerClient : public test::TempFolderTest {
protected:
  void SetUp() override {
    test::fakeGeneration();
    // 4800 frames at 48 kHz are a tenth of a second.
    test::writeWav(temp / "source.wav", 48000, 2, 4800);
    request.command = Command::separate;
    request.input = fileOf(temp / "source.wav");
    request.root = fileOf(temp / "engine");
  }
  // Both settings belong to the class and not to an object, so without this a short stall limit or
  // a hook would reach into the next test.
  void TearDown() override {
    SamplerStemWorker::setTimingForTests({}, {});
    SamplerStemWorker::setBeforeStartHookForTests({});
  }

  // The mode lasts exactly as long as the run. Progress starts afresh, but the request, the cancel
  // flag and the run counter carry over between calls within a test.
  SamplerStemWorker::Result run(const std::string& mode) {
    const FakeMode fake(mode, counter);
    progress.clear();
    return SamplerStemWorker::run(request, cancel,
                                  [this](const SamplerStemWorker::Progress& p) { progress.push_back(p); });
  }

  SamplerStemWorker::Request request;
  std::atomic<bool> cancel{false};
  std::vector<SamplerStemWorker::Progress> progress;
  // The base class is constructed first, so the temporary folder already exists when this path is
  // built.
  fs::path counter = temp / "runs";
};

TEST_F(StemWorkerClient, ASeparationSucceedsWithItsProcessingIdentity) {
  const auto result = run("");
  ASSERT_TRUE(result.succeeded()) << result.error;
  EXPECT_EQ(json::text(result.event["event"]), "complete");
  EXPECT_EQ(json::text(result.event["processing"]),
            juce::String(stems::currentStemProcessingIdentity(stems::DemucsPreset::normal)));
  // The 4800 frames at 48 kHz become 4800 * 44100 / 48000 = 4410.
  EXPECT_EQ(result.event["frames"].integer().value_or(-1), 4410);
  const juce::File stems = result.directory.getChildFile("stems");
  EXPECT_EQ(json::text(result.event["stems"]["bass"]), stems.getChildFile("bass.wav").getFullPathName());
  EXPECT_TRUE(stems.getChildFile("other.wav").existsAsFile());
  // With no output requested, the result gets a directory of its own under the engine root's Jobs
  // folder, and the stems lie inside it.
  EXPECT_EQ(result.directory.getParentDirectory(), fileOf(temp / "engine" / "Jobs"));
  EXPECT_TRUE(result.log.contains("fake stem worker separate"));
  EXPECT_FALSE(result.directory.getChildFile("cancel").exists());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().message, "Stems ready");
  EXPECT_EQ(countRuns(counter), 1);

  // An events file that appears late is not an error.
  request.output = fileOf(temp / "late");
  EXPECT_TRUE(run("late-events").succeeded());
  // A new output for the next runs, because a directory that already exists is refused.
  request.output = fileOf(temp / "other-commands");
  request.command = Command::status;
  EXPECT_EQ(json::text(run("").event["event"]), "status");
  request.command = Command::warmup;
  EXPECT_TRUE(run("").succeeded());
}

// A worker killed part way leaves its staging folder beside its output; the
// next separation removes it, and never a live worker's.
TEST_F(StemWorkerClient, TheNextSeparationRemovesAKilledWorkersStagingFolder) {
  const fs::path audio = temp / "renders" / "Stem Audio";
  // Forks a process that stages files under the given folder, then either dies at once or holds on
  // to its claim. Returns its pid, the pipe's read end, which the caller closes, and the staging
  // path.
  const auto stage = [&](const std::string& folder, bool kill) {
    int report[2];
    EXPECT_EQ(::pipe(report), 0);
    const pid_t worker = ::fork();
    if (worker == 0) {
      auto staging = stems::createTemporaryStemDirectory(audio / folder, false);
      std::ofstream(staging.path / "canonical.wav") << std::string(4096, 'x');
      std::ofstream(staging.path / "vocals.wav");
      // Sent only after the files are written, so once the parent has read the path the staging
      // folder is complete.
      const std::string name = staging.path.string();
      (void)!::write(report[1], name.data(), name.size());
      // SIGKILL runs no destructors, so the folder and its owner file stay behind.
      if (kill)
        ::raise(SIGKILL);
      for (;;)
        ::pause(); // held until the test ends it
    }
    char name[512] = {};
    const auto got = ::read(report[0], name, sizeof name);
    ::close(report[1]);
    EXPECT_GT(got, 0);
    return std::make_tuple(worker, report[0], fs::path(std::string(name, static_cast<std::size_t>(got))));
  };
  const auto [killed, killedPipe, abandoned] = stage(std::string(32, 'a'), true);
  int status = 0;
  // The killed process must be over before the separation starts, or its folder could still count
  // as a live worker's.
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  const auto [live, livePipe, held] = stage(std::string(32, 'b'), false);
  ASSERT_TRUE(fs::exists(abandoned / "canonical.wav"));

  // The output lies in a third folder beside the two staged ones, so the sweep has to look into
  // the neighbouring folders and not only into its own.
  request.output = fileOf(audio / std::string(32, 'c') / "stems");
  fs::create_directories(audio / std::string(32, 'c'));
  ASSERT_TRUE(run("").succeeded());
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_FALSE(fs::exists(abandoned.string() + ".owner"));
  EXPECT_TRUE(fs::exists(held / "canonical.wav"));
  EXPECT_TRUE(fs::exists(held.string() + ".owner"));
  ::kill(live, SIGKILL);
  ASSERT_EQ(::waitpid(live, &status, 0), live);
  ::close(killedPipe);
  ::close(livePipe);
}

TEST_F(StemWorkerClient, FailuresOfTheWorker) {
  // The first limit is how long a worker may stay silent, the second the grace between the cancel
  // and the kill.
  SamplerStemWorker::setTimingForTests(std::chrono::milliseconds(5000), std::chrono::milliseconds(300));
  struct Case {
    const char* mode;
    const char* error;
  };
  // An empty error means that the run must succeed. The first two modes mark the limit from both
  // sides: a line of 65536 is accepted, one of 65537 is refused.
  const Case cases[]{
      {"long-line-65536", ""},
      {"long-line-65537", "Stem worker event exceeded its size limit"},
      {"blank-pending", ""},
      {"shrink", ""},
      {"bad-fraction", "Stem worker returned an invalid progress fraction"},
      {"bad-fraction-bool", "Stem worker returned an invalid progress fraction"},
      {"runtime", "Stem worker returned an unknown progress event"},
      {"wrong-terminal", "The local stem worker stopped before completing its request"},
      {"exit-1", "The local stem worker stopped before completing its request"},
      {"error", "The fake stem engine failed."},
      {"other-processing", "The stem result belongs to a different processing configuration"},
  };
  for (const auto& c : cases) {
    const auto result = run(c.mode);
    EXPECT_EQ(result.error, juce::String(c.error)) << c.mode;
    EXPECT_EQ(result.succeeded(), std::string(c.error).empty()) << c.mode;
    // A failure must not pass for a cancel, which the caller is told of separately.
    EXPECT_FALSE(result.cancelled) << c.mode;
  }
}

TEST_F(StemWorkerClient, AStallIsCancelledThenKilledAfterTheGrace) {
  SamplerStemWorker::setTimingForTests(std::chrono::milliseconds(300), std::chrono::milliseconds(400));
  auto result = run("stall");
  EXPECT_EQ(result.error, "The local stem worker stopped reporting progress");
  EXPECT_TRUE(result.directory.getChildFile("cancel").existsAsFile());
  EXPECT_EQ(result.directory.getChildFile("cancel").loadFileAsString(), "cancel\r\n");
  // This worker honoured the cancel file.
  EXPECT_EQ(json::text(result.event["event"]), "cancelled");

  const auto start = std::chrono::steady_clock::now();
  result = run("stall-deaf");
  EXPECT_EQ(result.error, "The local stem worker stopped reporting progress");
  // The deaf worker ignores the cancel file, so the run lasts at least the whole stall limit and
  // the whole grace: 300 + 400 = 700 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
  // It was killed before it could send a terminal event, so there is none to hand on.
  EXPECT_TRUE(result.event.isNull());
}

TEST_F(StemWorkerClient, TheProgressRules) {
  ASSERT_TRUE(run("progress-rules").succeeded());
  std::vector<std::pair<juce::String, double>> seen;
  for (const auto& p : progress)
    seen.emplace_back(p.message, p.fraction);
  // Finds the first report with that message. The messages checked by ASSERT_NE or EXPECT_EQ
  // against the end are the ones whose presence is itself in question.
  const auto find = [&](const char* message) {
    return std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == message; });
  };
  EXPECT_EQ(find("Hidden load"), seen.end());
  EXPECT_EQ(find("Hidden write"), seen.end());
  ASSERT_NE(find("No fraction"), seen.end());
  EXPECT_EQ(find("No fraction")->second, 0.5);
  EXPECT_EQ(find("Edge one")->second, 1.0);
  EXPECT_EQ(find("Edge zero")->second, 0.0);
  // Before inference a load phase is shown, without a fraction.
  EXPECT_EQ(find("Loading the stem engine")->second, -1.0);

  // From here the lines go straight into the reader. One reader and one result serve many lines,
  // so what an earlier line left in them matters.
  StemWorkerEvents events(fileOf(temp / "events.jsonl"), false);
  SamplerStemWorker::Result result;
  EXPECT_TRUE(events.handleLine(R"({"protocol":2,"event":"progress","progress":0.4})", result, {}));
  EXPECT_TRUE(events.handleLine(R"({"protocol":2,"event":"progress"})", result, {}));
  // A fraction of -1 stands for none: the 0.4 of the earlier line is not carried over to an event
  // that names no progress.
  EXPECT_EQ(events.tracker().fraction, -1.0);
  // The protocol must be written as an integer; 2.0 is refused although its value is equal.
  EXPECT_FALSE(events.handleLine(R"({"protocol":2.0,"event":"progress"})", result, {}));
  EXPECT_EQ(result.error, "Stem worker returned an invalid progress event");
  EXPECT_FALSE(events.handleLine(R"({"protocol":2,"event":"engine_process","pid":0,"parent_pid":1,
                                     "creation_filetime":"1"})",
                                 result, {}));
  EXPECT_EQ(result.error, "Stem worker returned an invalid inference process receipt");
  // An array is no object.
  const std::string process = R"({"protocol":2,"event":"engine_process_complete","pid":1,"parent_pid":1,)"
                              R"("creation_filetime":"1","engine":"e","libraries":)";
  EXPECT_TRUE(events.handleLine(process + "{}}", result, {}));
  // The result is reused, so an old message is cleared first; otherwise it could satisfy the next
  // check on its own.
  result.error.clear();
  EXPECT_FALSE(events.handleLine(process + "[]}", result, {}));
  EXPECT_EQ(result.error, "Stem worker returned an invalid inference process receipt");
  // Each field takes only its own kind.
  const struct {
    const char* line;
    const char* error;
  } wrongKinds[] = {
      {R"({"protocol":2,"event":"progress","progress":"inf"})", "Stem worker returned an invalid progress fraction"},
      {R"({"protocol":2,"event":"progress","progress":"1e999"})", "Stem worker returned an invalid progress fraction"},
      {R"({"protocol":2,"event":"progress","message":0e0})", "Stem worker returned an invalid progress event"},
      {R"({"protocol":2,"event":"progress","phase":0e0})", "Stem worker returned an invalid progress event"},
      {R"({"protocol":2,"event":"progress","message":null})", "Stem worker returned an invalid progress event"},
  };
  for (const auto& c : wrongKinds) {
    result.error.clear();
    EXPECT_FALSE(events.handleLine(c.line, result, {})) << c.line;
    EXPECT_EQ(result.error, c.error) << c.line;
  }
  // A terminal event is kept as read, names the client does not know
  // included, in their order.
  std::string terminal = R"({"protocol":2,"event":"complete","processing":"p")";
  // Counts down, so "unknown 1" is written last. That lets the check of the last member prove that
  // the order was kept.
  for (int i = 2000; i > 0; --i)
    terminal += ",\"unknown " + std::to_string(i) + "\":" + std::to_string(i);
  terminal += "}";
  result = SamplerStemWorker::Result{};
  EXPECT_TRUE(events.handleLine(terminal, result, {}));
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(json::text(result.event["processing"]), "p");
  // The 2000 unknown members plus protocol, event and processing.
  ASSERT_EQ(result.event.size(), 2003u);
  EXPECT_EQ(result.event.members.back().key, "unknown 1");
  EXPECT_EQ(result.event["unknown 7"].integer(), 7);
}

TEST_F(StemWorkerClient, CancelBeforeAndAfterTheLeases) {
  cancel = true;
  auto result = run("");
  EXPECT_TRUE(result.cancelled);
  // Cancelled before anything was prepared, so not even a directory is named.
  EXPECT_EQ(result.directory, juce::File());
  cancel = false;
  // The hook fires after the directory is made but before the worker starts. The run count of 0
  // below covers both this run and the one before.
  SamplerStemWorker::setBeforeStartHookForTests([this] { cancel = true; });
  result = run("");
  EXPECT_TRUE(result.cancelled);
  EXPECT_TRUE(result.directory.isDirectory());
  EXPECT_TRUE(result.error.isEmpty());
  EXPECT_EQ(countRuns(counter), 0);
  SamplerStemWorker::setBeforeStartHookForTests({});

  // Cancelled while the run waits for a busy store.
  cancel = false;
  const auto& generation = test::fakeGeneration();
  // The test holds the store's publication lock itself until the end of its scope, so the run can
  // only end through the cancel.
  const dependencies::store_detail::Lock busy(generation.storeRoot / "locks" / "publication.lock", false, false);
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  result = run("");
  canceller.join();
  EXPECT_TRUE(result.cancelled);
  // A cancel during this wait sets the cancelled flag and an error text as well, unlike the one
  // from the hook, which leaves the error empty.
  EXPECT_EQ(result.error, "Could not run the stem worker: Stem dependencies: operation cancelled");
}

TEST_F(StemWorkerClient, RequestsThatNeverStartAWorker) {
  request.input = fileOf(temp / "absent.wav");
  EXPECT_EQ(run("").error, "The stem source sample is missing");
  // Made valid again, so that the refusal that follows can only come from the output.
  request.input = fileOf(temp / "source.wav");
  request.output = fileOf(temp.path());
  EXPECT_EQ(run("").error, "The stem output directory already exists");
  EXPECT_EQ(countRuns(counter), 0);
}

TEST_F(StemWorkerClient, NoGrandchildOutlivesTheRun) {
  ::setenv("SORVANE_FAKE_STEM_PIDS", (temp / "pids").c_str(), 1);
  ASSERT_TRUE(run("grandchild").succeeded());
  pid_t grandchild = 0;
  std::ifstream(temp / "pids") >> grandchild;
  ASSERT_GT(grandchild, 0);
  // The grandchild is no child of this process and cannot be waited for with waitpid, hence the
  // polling.
  EXPECT_TRUE(processIsGone(grandchild));
}

TEST_F(StemWorkerClient, PathsBeyondTheBasicPlaneSurvive) {
  // Four bytes of UTF-8 for a single character, which UTF-16 can only hold as a surrogate pair. It
  // has to survive in the input, in the root and in the paths the worker reports back.
  const std::string note = "\xf0\x9f\x8e\xb5";
  test::writeWav(temp / ("source-" + note + ".wav"), 44100, 2, 3000);
  request.input = fileOf(temp / ("source-" + note + ".wav"));
  request.root = fileOf(temp / ("engine-" + note));
  const auto result = run("");
  ASSERT_TRUE(result.succeeded()) << result.error;
  const juce::String vocals = json::text(result.event["stems"]["vocals"]);
  EXPECT_TRUE(vocals.contains(juce::String::fromUTF8(note.c_str())));
  EXPECT_TRUE(juce::File(vocals).existsAsFile());
  // This source is already at 44.1 kHz, so the frame count stays the same.
  EXPECT_EQ(result.event["frames"].integer().value_or(-1), 3000);
}

TEST(StemEstimate, SecondsPerPreset) {
  // The figures fit a fixed 3 seconds plus 0.35 per second of audio for normal and 1.2 for
  // extended: 3 + 35 = 38 and 3 + 120 = 123. A negative or NaN length counts as zero and leaves
  // the 3.
  EXPECT_DOUBLE_EQ(estimatedStemSeconds(100, stems::DemucsPreset::normal), 38.0);
  EXPECT_DOUBLE_EQ(estimatedStemSeconds(100, stems::DemucsPreset::extended), 123.0);
  EXPECT_DOUBLE_EQ(estimatedStemSeconds(-1, stems::DemucsPreset::extended), 3.0);
  EXPECT_DOUBLE_EQ(estimatedStemSeconds(std::nan(""), stems::DemucsPreset::normal), 3.0);
  // A value that matches no command gives an empty name.
  EXPECT_EQ(stemWorkerCommandName(static_cast<Command>(7)), juce::String());
}

} // namespace
} // namespace sorvane
