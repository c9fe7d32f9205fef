// The program separating stems end to end: a test build that trusts the
// tests' stem generation, started under Xvfb on a JACK dummy server with its
// data folder on that generation. A 12-second file is separated through the
// real worker, then after a restart served from the cache without it; a
// 90-second one is cancelled with Escape while the worker runs.
#include "app/ui/AppearancePalette.h"
#include "app/ui/PreferenceFiles.h"
#include "stems/cache/StemDependencyManifest.h"
#include "tests/app/GuiFixture.h"
#include "tests/app/ProgramChooser.h"
#include "tests/app/ProgramPlayback.h"
#include "tests/app/ProgramProcess.h"
#include "tests/app/ProgramSamplerPage.h"
#include "tests/stems/StemSourceFixture.h"
#include "tests/stems/StemWorkerFixture.h"
#include "tests/support/JackDummyServer.h"
#include "tests/support/ProcessTable.h"
#include "tests/support/ReadinessLines.h"
#include "tests/support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace sorvane::test {
namespace {

using stems::testing::stemFrames;
using stems::testing::stemGeneration;
using stems::testing::writeStemSource;

// A separation runs a real engine, which a loaded machine makes slow.
constexpr int separationTimeoutMs = 600000;

// "Separate stems" along the Sampler page's transport row.
constexpr int separateStemsX = 686;
constexpr const char* stemWindowTitle = "Separate stems";

// The "sampler_stems" lines of a program's readiness log.
std::vector<juce::var> stemLines(const fs::path& log) {
  return readinessLinesOf(log, "sampler_stems");
}

// The program's processes below it, seen over time: separation workers by
// their command, and the process groups they ran in.
struct ProgramFamily {
  pid_t program = 0;
  std::map<pid_t, unsigned long long> seen;
  std::set<std::pair<pid_t, unsigned long long>> separations;
  std::set<pid_t> groups;
  fs::path eventsFile;

  void look() {
    const auto separation = [](pid_t pid) {
      const auto arguments = commandLineOf(pid);
      return arguments.size() > 1 && arguments[1] == "separate";
    };
    for (const auto& [pid, entry] : descendantsOf(program, allProcesses())) {
      seen[pid] = entry.started;
      // The worker holds its render child between fork and exec, when the
      // child still shows the worker's own command line.
      if (!separation(pid) || separation(entry.parent))
        continue;
      separations.insert({pid, entry.started});
      groups.insert(entry.group);
      const auto arguments = commandLineOf(pid);
      for (std::size_t i = 2; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "--events-file")
          eventsFile = arguments[i + 1];
    }
  }
  // A process seen below the program, or one of the workers' groups, still
  // runs.
  bool anyLeft() const {
    const auto all = allProcesses();
    for (const auto& [pid, started] : seen)
      if (const auto it = all.find(pid); it != all.end() && it->second.started == started)
        return true;
    for (const auto& [pid, entry] : all)
      if (groups.contains(entry.group) && pid != program)
        return true;
    return false;
  }
};

// Whether the worker has reported progress in its events file.
bool workerReportedProgress(const fs::path& events) {
  if (events.empty())
    return false;
  std::ifstream in(events);
  for (std::string line; std::getline(in, line);) {
    const auto parsed = juce::JSON::parse(juce::String::fromUTF8(line.c_str()));
    if (parsed.getProperty("event", {}).toString() == "progress")
      return true;
  }
  return false;
}

// Committed records only: a record being written has a temporary name.
int recordsIn(const juce::File& folder) {
  int count = 0;
  for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*.json"))
    count += file.getFileName().contains("_temp") ? 0 : 1;
  return count;
}

// Pixels of `area` whose red stands well above their green and blue: the
// failure colour of the status line.
int redPixels(const juce::Image& shot, juce::Rectangle<int> area) {
  int count = 0;
  for (int y = area.getY(); y < area.getBottom(); ++y)
    for (int x = area.getX(); x < area.getRight(); ++x) {
      const auto p = shot.getPixelAt(x, y);
      count += p.getRed() > p.getGreen() + 60 && p.getRed() > p.getBlue() + 60 ? 1 : 0;
    }
  return count;
}

// The stem window's panel as it lays itself out from its size.
struct StemPanelPoints {
  int width = 0, height = 0;
  juce::Point<int> render() const { return {width - 90, height - 36}; }
  juce::Rectangle<int> status() const { return {64, height - 134, width - 98, 36}; }
  juce::Point<int> statusBackground() const { return {40, height - 80}; }
  juce::Rectangle<int> progress() const { return {34, height - 94, width - 68, 10}; }
  juce::Rectangle<int> tiles() const { return {20, 20, width - 40, 100}; }
  juce::Rectangle<int> mainButton() const { return {width - 160, height - 52, 140, 32}; }
};

class StemProgramTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    const auto& generation = stemGeneration();
    // The test build carries this generation's pin; a generation made anew
    // since the build is not the one it trusts.
    const juce::File beside = juce::File(SORVANE_PROGRAM).getSiblingFile("stem-dependencies.json");
    ASSERT_EQ(stems::testing::readText(beside.getFullPathName().toStdString()),
              stems::testing::readText(generation.manifestFile))
        << "the test build's manifest is not the generation's: build SorvaneStemTestBuild again";
    if (const char* data = std::getenv("XDG_DATA_HOME"))
      ownDataHome = data;
    ::setenv("XDG_DATA_HOME", generation.dataHome.c_str(), 1);
    dataFolder = fs::canonical(generation.dataHome) / "Sorvane";
    // The engine root the program uses, set up for this machine's backend.
    auto setup = stems::testing::commandOptions("setup", dataFolder / "SamplerEngine");
    for (std::size_t i = 0; i + 1 < setup.size(); ++i)
      if (setup[i] == "--backend")
        setup[i + 1] = std::string(stems::preferredStemBackend());
    const auto ran = stems::testing::runWorker(setup);
    ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
    stems::setStemDependencyManifestForTests(generation.manifestFile, generation.manifestSha256);
    ASSERT_TRUE(stems::stemEngineIsReady(juce::File())) << "setup left the engine not ready";
    // This test's renders only: the cache of an earlier run would answer
    // the first Render.
    renders = juce::File((dataFolder / "Sampler Renders").string());
    fs::remove_all(dataFolder / "Sampler Renders");
    short12 = juce::File((temp / "twelve seconds.wav").string());
    long90 = juce::File((temp / "ninety seconds.wav").string());
    ASSERT_NO_FATAL_FAILURE(writeStemSource(short12, 12));
    ASSERT_NO_FATAL_FAILURE(writeStemSource(long90, 90));
    ASSERT_EQ(ui::saveStartupPreference(true, ui::startupPreferenceFile()), "");
  }
  void TearDown() override {
    stems::setStemDependencyManifestForTests({}, {});
    ::setenv("XDG_DATA_HOME", ownDataHome.c_str(), 1);
    GuiTest::TearDown();
  }

  struct Run {
    std::unique_ptr<LoggedProgram> program;
    std::unique_ptr<ProgramWindow> window;
    fs::path log;
    ProgramFamily family;
  };

  // The program on its Sampler page, its readiness log in `logName`.
  void start(Run& run, const std::string& logName) {
    run.log = temp / logName;
    ::setenv("SORVANE_READINESS_LOG", run.log.c_str(), 1);
    run.program = std::make_unique<LoggedProgram>(std::vector<std::string>{}, temp.path(), temp / (logName + ".out"));
    ::unsetenv("SORVANE_READINESS_LOG");
    ASSERT_TRUE(run.program->started());
    run.family.program = run.program->id();
    run.window = std::make_unique<ProgramWindow>(run.program->id());
    ASSERT_TRUE(run.window->find(title, 60000)) << run.program->output();
    juce::Thread::sleep(2000);
    run.window->find(title, 1000);
    ASSERT_TRUE(clickWindow(run.window->id(), {samplerButtonX, viewButtonY}));
    juce::Thread::sleep(800);
  }

  // "Load sample", the file typed into JUCE's own chooser, until the
  // waveform shows.
  void load(Run& run, const juce::File& wav) {
    auto& window = *run.window;
    ASSERT_NO_FATAL_FAILURE(loadThroughChooser(window, *run.program, wav));
    const auto shot = captureWhen(window, 120000, [](const juce::Image& shot) {
      return shot.getWidth() > waveformArea.getRight() && waveformColumns(shot) > wholeWaveform &&
             !showsChooserFrame(shot);
    });
    ASSERT_GT(waveformColumns(shot), wholeWaveform) << wav.getFileName() << " never showed\n" << run.program->output();
    // The page looks the source's stems up as it loads.
    juce::Thread::sleep(1500);
  }

  // "Separate stems", until its window shows; the panel's points.
  StemPanelPoints openStems(Run& run, ProgramWindow& stemWindow) {
    for (int attempt = 0; attempt < 5 && !stemWindow.find(stemWindowTitle, 1000); ++attempt) {
      run.window->find(title, 1000);
      run.window->raise();
      clickWindow(run.window->id(), {separateStemsX, transportY});
    }
    EXPECT_TRUE(stemWindow.find(stemWindowTitle, 30000)) << "\"Separate stems\" opened no window\n"
                                                         << run.program->output();
    juce::Thread::sleep(500);
    stemWindow.find(stemWindowTitle, 1000);
    const auto size = stemWindow.size();
    return {size.getWidth(), size.getHeight()};
  }

  // Waits for the log's `count`th stem line, looking at the program's
  // processes meanwhile.
  bool waitForLines(Run& run, std::size_t count) {
    for (const auto end = juce::Time::getMillisecondCounter() + separationTimeoutMs;
         juce::Time::getMillisecondCounter() < end; juce::Thread::sleep(20)) {
      run.family.look();
      if (stemLines(run.log).size() >= count)
        return true;
    }
    return false;
  }

  juce::Array<juce::File> stemFolders() const {
    return renders.getChildFile("Stem Audio").findChildFiles(juce::File::findDirectories, false);
  }

  // Render on the 12-second file: the worker runs, the set is published
  // and recorded.
  void renderFirst(Run& run, const std::string& suffix) {
    ASSERT_NO_FATAL_FAILURE(load(run, short12));
    ProgramWindow stemWindow(run.program->id());
    const auto points = openStems(run, stemWindow);
    ASSERT_GT(points.width, 500) << run.program->output();
    optionsEmpty = stemWindow.capture();
    writeSnapshot("program-stems-options" + suffix, optionsEmpty);
    ASSERT_TRUE(clickWindow(stemWindow.id(), points.render()));
    ASSERT_TRUE(waitForLines(run, 1)) << "no stem line in the log\n" << run.program->output();
    const auto lines = stemLines(run.log);
    ASSERT_EQ(lines.size(), 1u);
    if (lines[0]["error"].toString().contains(" MiB of additional memory; "))
      GTEST_SKIP() << "the machine was short of memory: " << lines[0]["error"].toString();
    EXPECT_EQ(lines[0]["event"].toString(), "published") << juce::JSON::toString(lines[0]);
    EXPECT_TRUE(static_cast<bool>(lines[0]["apply_ready"]));
    EXPECT_TRUE(lines[0].hasProperty("worker_call_started"));
    EXPECT_EQ(run.family.separations.size(), 1u) << "separation workers seen";

    // "Choose the parts to include, then Apply mix." in the status line,
    // not in the failure colour.
    // The pointer off the button, which it would light.
    runToEnd({"xdotool", "mousemove", "--window", std::to_string(stemWindow.id()), "10", "10"});
    juce::Thread::sleep(500);
    stemWindow.find(stemWindowTitle, 1000);
    const auto chosen = stemWindow.capture();
    writeSnapshot("program-stems-choose" + suffix, chosen);
    EXPECT_GT(inkPixels(chosen, points.status(), points.statusBackground()), 150);
    EXPECT_LT(redPixels(chosen, points.status()), 20);
    optionsWithStems = chosen;

    // One stem folder: four stems at the source's canonical length, the
    // receipt beside them, the cache's receipt and current record.
    const auto folders = stemFolders();
    ASSERT_EQ(folders.size(), 1);
    for (const char* name : {"vocals.wav", "drums.wav", "bass.wav", "other.wav"})
      EXPECT_EQ(stemFrames(folders[0].getChildFile("stems").getChildFile(name)), 12 * 44100) << name;
    EXPECT_FALSE(folders[0].getChildFile("source.wav").exists());
    const auto cache = renders.getChildFile("Stem Cache");
    const auto recorded = [&] {
      return folders[0].getChildFile("cache-receipt.json").existsAsFile() && recordsIn(cache) == 1 &&
             recordsIn(cache.getChildFile("current")) == 1;
    };
    for (const auto end = juce::Time::getMillisecondCounter() + 60000;
         !recorded() && juce::Time::getMillisecondCounter() < end;)
      juce::Thread::sleep(100);
    EXPECT_TRUE(recorded()) << "the folder receipt, the cache receipt and the current record";
    firstFolder = folders[0];

    // Escape with nothing running closes the window and keeps the set.
    ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", std::to_string(stemWindow.id()), "key", "Escape"}), 0);
    for (const auto end = juce::Time::getMillisecondCounter() + 20000;
         stemWindow.count(stemWindowTitle) > 0 && juce::Time::getMillisecondCounter() < end;)
      juce::Thread::sleep(100);
    ASSERT_EQ(stemWindow.count(stemWindowTitle), 0);
  }

  // Render on the 90-second file, Escape once the worker reports progress.
  void renderAndCancel(Run& run, const std::string& suffix) {
    const auto linesBefore = stemLines(run.log).size();
    const auto separationsBefore = run.family.separations.size();
    run.family.eventsFile.clear();
    ASSERT_NO_FATAL_FAILURE(load(run, long90));
    ProgramWindow stemWindow(run.program->id());
    const auto points = openStems(run, stemWindow);
    ASSERT_GT(points.width, 500) << run.program->output();
    ASSERT_TRUE(clickWindow(stemWindow.id(), points.render()));
    bool progressed = false;
    for (const auto end = juce::Time::getMillisecondCounter() + separationTimeoutMs;
         !progressed && juce::Time::getMillisecondCounter() < end && stemLines(run.log).size() == linesBefore;
         juce::Thread::sleep(20)) {
      run.family.look();
      progressed = workerReportedProgress(run.family.eventsFile);
    }
    ASSERT_TRUE(progressed) << "the worker reported no progress\n" << run.program->output();
    stemWindow.find(stemWindowTitle, 1000);
    const auto rendering = stemWindow.capture();
    ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", std::to_string(stemWindow.id()), "key", "Escape"}), 0);
    writeSnapshot("program-stems-rendering" + suffix, rendering);
    // The progress bar shows while it renders.
    EXPECT_GT(areaDifference(rendering, points.progress(), points.progress().translated(0, 16)), 8.0);

    ASSERT_TRUE(waitForLines(run, linesBefore + 1)) << run.program->output();
    const auto lines = stemLines(run.log);
    ASSERT_EQ(lines.size(), linesBefore + 1);
    EXPECT_EQ(lines.back()["event"].toString(), "cancelled") << juce::JSON::toString(lines.back());
    EXPECT_EQ(run.family.separations.size(), separationsBefore + 1) << "separation workers seen";
    EXPECT_EQ(stemWindow.count(stemWindowTitle), 0) << "Escape left the window open";
    bool gone = false;
    for (const auto end = juce::Time::getMillisecondCounter() + 60000;
         !gone && juce::Time::getMillisecondCounter() < end; juce::Thread::sleep(100))
      gone = !run.family.anyLeft();
    EXPECT_TRUE(gone) << "a worker process is left";
    // Nothing of the run is published: a new folder holds its retention
    // marker at most, until retention takes it.
    for (const auto& folder : stemFolders()) {
      if (folder == firstFolder)
        continue;
      for (const auto& entry :
           folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        EXPECT_EQ(entry.getFileName(), ".sorvane-stem-retention") << entry.getFullPathName();
    }

    // The window opened again shows "Processing cancelled. The source and
    // cue pads are unchanged.", not as a failure.
    ProgramWindow again(run.program->id());
    const auto reopened = openStems(run, again);
    const auto cancelled = again.capture();
    writeSnapshot("program-stems-cancelled" + suffix, cancelled);
    EXPECT_GT(inkPixels(cancelled, reopened.status(), reopened.statusBackground()), 150);
    EXPECT_LT(redPixels(cancelled, reopened.status()), 20);
    // Longer than the text of a finished render.
    EXPECT_GT(inkExtent(cancelled, reopened), inkExtent(optionsWithStems, reopened) + 20);
    ASSERT_EQ(runToEnd({"xdotool", "windowfocus", "--sync", std::to_string(again.id()), "key", "Escape"}), 0);
  }

  // The right end of the status line's text.
  static int inkExtent(const juce::Image& shot, const StemPanelPoints& points) {
    const auto area = points.status();
    const auto base = shot.getPixelAt(points.statusBackground().x, points.statusBackground().y);
    int right = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
      for (int x = area.getX(); x < area.getRight(); ++x)
        if (inkOn(shot.getPixelAt(x, y), base))
          right = std::max(right, x);
    return right;
  }

  TempFolder temp;
  std::string ownDataHome;
  fs::path dataFolder;
  juce::File renders, short12, long90, firstFolder;
  // The stem window before the first Render, and once it had its stems.
  juce::Image optionsEmpty, optionsWithStems;
};

TEST_F(StemProgramTest, RenderSeparatesThenARestartReusesTheStemsAndEscapeCancelsALongerRender) {
  JackDummyServer server(48000, 256);
  if (!server.running())
    GTEST_SKIP() << "no JACK server could start";
  {
    Run first;
    ASSERT_NO_FATAL_FAILURE(start(first, "first.jsonl"));
    ASSERT_NO_FATAL_FAILURE(renderFirst(first, ""));
    EXPECT_EQ(closeProgram(*first.program, *first.window, "program-stems-not-closed"), 0) << first.program->output();
  }

  // Restarted, the same file: the stems are offered as it loads, with
  // "Apply mix" in the place of "Render stems", and no worker runs.
  Run second;
  ASSERT_NO_FATAL_FAILURE(start(second, "second.jsonl"));
  ASSERT_NO_FATAL_FAILURE(load(second, short12));
  ProgramWindow stemWindow(second.program->id());
  const auto points = openStems(second, stemWindow);
  const auto offered = stemWindow.capture();
  writeSnapshot("program-stems-offered", offered);
  // The tiles and the main button look as they did once the first run had
  // its stems, not as they did before it.
  for (const auto area : {points.tiles(), points.mainButton()}) {
    EXPECT_GT(areaDifference(optionsEmpty, area, optionsWithStems, area), 4.0) << "stems change nothing there";
    EXPECT_LT(areaDifference(offered, area, optionsWithStems, area),
              areaDifference(offered, area, optionsEmpty, area) / 2);
  }
  EXPECT_NEAR(inkExtent(offered, points), inkExtent(optionsWithStems, points), 3) << "not the text of ready stems";
  // "Apply mix" with "Original" chosen keeps the source and closes the
  // window.
  ASSERT_TRUE(clickWindow(stemWindow.id(), points.render()));
  for (const auto end = juce::Time::getMillisecondCounter() + 20000;
       stemWindow.count(stemWindowTitle) > 0 && juce::Time::getMillisecondCounter() < end; juce::Thread::sleep(20))
    second.family.look();
  EXPECT_EQ(stemWindow.count(stemWindowTitle), 0);
  // A moment more, for a worker that would start late.
  for (int look = 0; look < 100; ++look, juce::Thread::sleep(20))
    second.family.look();
  for (const auto& line : stemLines(second.log))
    EXPECT_FALSE(line.hasProperty("worker_call_started")) << juce::JSON::toString(line);
  EXPECT_TRUE(second.family.separations.empty()) << "the worker ran again";
  EXPECT_EQ(stemFolders().size(), 1);

  ASSERT_NO_FATAL_FAILURE(renderAndCancel(second, ""));
  EXPECT_EQ(closeProgram(*second.program, *second.window, "program-stems-not-closed"), 0) << second.program->output();
}

TEST_F(StemProgramTest, TheSameRendersInLight) {
  JackDummyServer server(48000, 256);
  if (!server.running())
    GTEST_SKIP() << "no JACK server could start";
  ASSERT_EQ(ui::saveAppearancePreference(ui::Appearance::Light, ui::appearancePreferenceFile()), "");
  Run run;
  ASSERT_NO_FATAL_FAILURE(start(run, "light.jsonl"));
  run.window->find(title, 1000);
  // The Light page's own background.
  EXPECT_TRUE(
      near(run.window->capture().getPixelAt(10, 400), ui::appearancePalette(ui::Appearance::Light).background(), 2));
  ASSERT_NO_FATAL_FAILURE(renderFirst(run, "-light"));
  ASSERT_NO_FATAL_FAILURE(renderAndCancel(run, "-light"));
  EXPECT_EQ(closeProgram(*run.program, *run.window, "program-stems-not-closed"), 0) << run.program->output();
}

} // namespace
} // namespace sorvane::test
