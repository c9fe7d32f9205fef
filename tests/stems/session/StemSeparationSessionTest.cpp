// Separating stems from the workspace session through the real worker
// program, with the test generation's silent model: once, then again after
// a restart, when the stems come from the cache and the worker stays idle;
// and a cancel while the worker runs.
#include "analysis/ReadinessLog.h"
#include "stems/cache/SamplerStemCache.h"
#include "stems/cache/SamplerStemWorker.h"
#include "stems/cache/StemDependencyManifest.h"
#include "tests/stems/StemSourceFixture.h"
#include "tests/stems/StemWorkerFixture.h"
#include "tests/support/ProcessTable.h"
#include "tests/support/ReadinessLines.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/session/SessionFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>

namespace fs = std::filesystem;

namespace sorvane::test {
namespace {

using stems::testing::stemFrames;
using stems::testing::stemGeneration;
using stems::testing::stemGenerationDataHome;
using stems::testing::writeStemSource;

constexpr const char* chooseText = "Choose the parts to include, then Apply mix.";
constexpr const char* cancelledText = "Processing cancelled. The source and cue pads are unchanged.";
// The source at the engine's 44100 Hz.
constexpr std::int64_t canonicalFrames = 12 * 44100;

// This process's descendants as /proc shows them now, with their start times.
std::map<pid_t, unsigned long long> descendants() {
  std::map<pid_t, unsigned long long> found;
  for (const auto& [pid, entry] : descendantsOf(::getpid(), allProcesses()))
    found[pid] = entry.started;
  return found;
}

bool running(pid_t pid, unsigned long long started) {
  const auto entry = processEntry(pid);
  return entry && entry->started == started;
}

// A separation runs a real engine, which a loaded machine under a sanitizer
// makes slow.
constexpr int separationTimeoutMs = 600000;

std::atomic<int> workerStarts{0};

class StemSeparationSessionTest : public SessionTest {
protected:
  void SetUp() override {
    // The manifest, the store and the worker are the test generation's; the
    // data home is named before the generation is made, as making it fixes
    // this process's data folder.
    ::setenv("XDG_DATA_HOME", stemGenerationDataHome().c_str(), 1);
    const auto& generation = stemGeneration();
    stems::setStemDependencyManifestForTests(generation.manifestFile, generation.manifestSha256);
    ::setenv("SORVANE_READINESS_LOG", readinessLog().c_str(), 1);
    ASSERT_TRUE(readiness::enabled());
    earlierLines = allStemLines().size();
    workerStarts = 0;
    SamplerStemWorker::setBeforeStartHookForTests([] { ++workerStarts; });
    source = juce::File((temp / "twelve seconds.wav").string());
    ASSERT_NO_FATAL_FAILURE(writeStemSource(source, 12));
    renderRoot = juce::File((temp / "renders").string());
    ASSERT_NO_FATAL_FAILURE(start());
  }
  void TearDown() override {
    SessionTest::TearDown();
    SamplerStemWorker::setBeforeStartHookForTests({});
  }

  // A session as the program starts one, its sampler page recorded.
  void start() {
    SessionTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startOutput(48000.0));
    session->samplerStems().setRenderRoot(renderRoot);
    session->samplerStatus().setHandler([this](const juce::String& text, bool alert) {
      status = text;
      alerted = alert;
    });
    auto hooks = session->samplerOperations().hooks();
    hooks.progress = [this](bool, const juce::String& text, bool, bool, double) { progress.add(text); };
    // The page offers Apply mix once stems are there to mix.
    hooks.applyMixOffered = [this] { return session->samplerStems().available(); };
    session->samplerOperations().setHooks(std::move(hooks));
  }
  void restart() {
    SessionTest::TearDown();
    ASSERT_NO_FATAL_FAILURE(start());
  }
  void load() {
    session->samplerLoad().load(source, std::nullopt, false, -1, std::nullopt);
    ASSERT_TRUE(pumpUntil(
        [this] { return !session->samplerSources().loadInFlight() && !session->samplerStems().lookupRunning(); },
        120000));
    ASSERT_TRUE(session->samplerSources().source());
  }
  // Render, to the end of what it started.
  void render() {
    session->samplerOperations().runStemJob(false);
    ASSERT_TRUE(pumpUntil([this] { return !session->samplerOperations().busy(); }, separationTimeoutMs))
        << progress.joinIntoString("\n");
  }

  // The log opens once per process, so tests run together share one.
  static fs::path readinessLog() {
    static const TempFolder folder;
    return folder / "readiness.jsonl";
  }
  static std::vector<juce::var> allStemLines() { return readinessLinesOf(readinessLog(), "sampler_stems"); }
  // This test's lines.
  std::vector<juce::var> stemLines() const {
    auto lines = allStemLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(earlierLines, lines.size())));
    return lines;
  }
  // Committed records only: a record being written has a temporary name.
  static int recordsIn(const juce::File& folder) {
    int count = 0;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*.json"))
      count += file.getFileName().contains("_temp") ? 0 : 1;
    return count;
  }
  juce::Array<juce::File> stemFolders() const {
    return renderRoot.getChildFile("Stem Audio").findChildFiles(juce::File::findDirectories, false);
  }

  TempFolder temp;
  juce::File source, renderRoot;
  juce::String status;
  bool alerted = false;
  juce::StringArray progress;
  std::size_t earlierLines = 0;
};

TEST_F(StemSeparationSessionTest, TheFirstRenderRunsTheWorkerAndAfterARestartTheCacheServesTheStems) {
  ASSERT_NO_FATAL_FAILURE(load());
  EXPECT_FALSE(session->samplerStems().available());
  ASSERT_NO_FATAL_FAILURE(render());
  // The machine-wide processing budget refuses while a shared machine is
  // short of memory; such a run checked nothing.
  if (status.contains(" MiB of additional memory; "))
    GTEST_SKIP() << status;
  ASSERT_EQ(status, chooseText) << progress.joinIntoString("\n");
  EXPECT_FALSE(alerted);
  EXPECT_EQ(workerStarts.load(), 1);
  EXPECT_TRUE(progress.contains("Separating vocals, drums, bass and instruments..."));
  EXPECT_TRUE(progress.contains("Verifying instruments (4/4)..."));

  auto lines = stemLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["event"].toString(), "published");
  EXPECT_TRUE(static_cast<bool>(lines[0]["apply_ready"]));
  EXPECT_TRUE(lines[0].hasProperty("worker_call_started"));
  EXPECT_FALSE(static_cast<bool>(lines[0]["cache_reuse"]));

  // One stem folder: the four stems at the source's canonical length, the
  // worker's copy of the source gone, the receipt written in the background.
  const auto folders = stemFolders();
  ASSERT_EQ(folders.size(), 1);
  const auto folder = folders[0];
  for (std::size_t i = 0; i < 4; ++i) {
    const auto file = folder.getChildFile("stems").getChildFile(kStemFileNames[i]);
    EXPECT_EQ(session->samplerStems().published().files[i], file);
    EXPECT_EQ(stemFrames(file), canonicalFrames) << file.getFullPathName();
  }
  EXPECT_FALSE(folder.getChildFile("source.wav").exists());
  EXPECT_TRUE(pumpUntil([&] { return folder.getChildFile("cache-receipt.json").existsAsFile(); }, 60000));
  const auto cache = renderRoot.getChildFile("Stem Cache");
  EXPECT_TRUE(pumpUntil([&] { return recordsIn(cache) == 1 && recordsIn(cache.getChildFile("current")) == 1; }, 60000))
      << "the receipt and the current record";

  // The same file in a new session: the stems are offered as it loads, and
  // Render offers them again without the worker.
  ASSERT_NO_FATAL_FAILURE(restart());
  ASSERT_NO_FATAL_FAILURE(load());
  ASSERT_TRUE(session->samplerStems().available());
  EXPECT_EQ(session->samplerStems().published().files[0].getParentDirectory().getParentDirectory(), folder);
  ASSERT_NO_FATAL_FAILURE(render());
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_EQ(progress[progress.size() - 1], chooseText);
  EXPECT_EQ(workerStarts.load(), 1) << "the worker ran again";
  EXPECT_EQ(stemFolders().size(), 1);
  lines = stemLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["event"].toString(), "reused");
  EXPECT_TRUE(static_cast<bool>(lines[1]["apply_ready"]));
  EXPECT_FALSE(lines[1].hasProperty("worker_call_started"));
}

TEST_F(StemSeparationSessionTest, CancelWhileTheWorkerRunsStopsItAndItsChildrenAndPublishesNothing) {
  source = juce::File((temp / "ninety seconds.wav").string());
  ASSERT_NO_FATAL_FAILURE(writeStemSource(source, 90));
  ASSERT_NO_FATAL_FAILURE(load());
  session->samplerOperations().runStemJob(false);
  // The first line the worker itself reports, then cancel; every process
  // below this one seen meanwhile must go.
  const int startLines = progress.size();
  std::map<pid_t, unsigned long long> seen;
  ASSERT_TRUE(pumpUntil(
      [&] {
        seen.merge(descendants());
        return progress.size() > startLines || !session->samplerOperations().busy();
      },
      separationTimeoutMs));
  if (status.contains(" MiB of additional memory; "))
    GTEST_SKIP() << status;
  ASSERT_TRUE(session->samplerOperations().busy()) << status;
  seen.merge(descendants());
  session->samplerOperations().cancel();
  EXPECT_EQ(status, cancelledText);
  EXPECT_FALSE(session->samplerOperations().busy());
  ASSERT_FALSE(seen.empty()) << "no worker ran";
  EXPECT_EQ(workerStarts.load(), 1);

  ASSERT_TRUE(pumpUntil([this] { return !stemLines().empty(); }, separationTimeoutMs));
  const auto lines = stemLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["event"].toString(), "cancelled");
  EXPECT_TRUE(pumpUntil(
      [&] {
        for (const auto& [pid, started] : seen)
          if (running(pid, started))
            return false;
        return true;
      },
      60000))
      << "a worker process is left";
  // Nothing of the run is published: its folder holds its retention marker
  // at most, until retention takes it.
  for (const auto& folder : stemFolders())
    for (const auto& entry :
         folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
      EXPECT_EQ(entry.getFileName(), ".sorvane-stem-retention") << entry.getFullPathName();
  EXPECT_FALSE(session->samplerStems().available());
  EXPECT_EQ(status, cancelledText);
}

} // namespace
} // namespace sorvane::test
