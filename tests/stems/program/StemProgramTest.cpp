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
#include "tests/stems/StemWorkerFixture.h"
#include "tests/support/JackDummyServer.h"
#include "tests/support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace sorvane::test {
namespace {

using stems::testing::stemGeneration;

// A separation runs a real engine, which a loaded machine makes slow.
constexpr int separationTimeoutMs = 600000;

// Window points of the Sampler page at 1060 x 800: its view button, "Load
// sample", and "Separate stems" along the transport row.
constexpr int samplerButtonX = 762, viewButtonY = 33;
constexpr int loadSampleX = 103, sourceRowY = 136;
constexpr int separateStemsX = 686, transportY = 196;
const juce::Rectangle<int> waveformArea(40, 220, 980, 280);
constexpr const char* stemWindowTitle = "Separate stems";

// 16-bit stereo at 48 kHz: two tones, a little apart on the right.
bool writeSource(const juce::File& file, int seconds) {
  juce::AudioBuffer<float> sound(2, seconds * 48000);
  for (int i = 0; i < sound.getNumSamples(); ++i) {
    const double t = i / 48000.0;
    sound.setSample(0, i, static_cast<float>(0.3 * std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * t)));
    sound.setSample(1, i, static_cast<float>(0.25 * std::sin(2.0 * juce::MathConstants<double>::pi * 331.0 * t)));
  }
  juce::WavAudioFormat wav;
  auto stream = std::make_unique<juce::FileOutputStream>(file);
  if (!stream->openedOk())
    return false;
  std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 48000, 2, 16, {}, 0));
  if (writer == nullptr)
    return false;
  stream.release();
  return writer->writeFromAudioSampleBuffer(sound, 0, sound.getNumSamples());
}

// Frames of a stem at the engine's 44100 Hz, or -1.
std::int64_t framesOf(const juce::File& file) {
  juce::WavAudioFormat wav;
  std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
  return reader != nullptr && reader->sampleRate == 44100.0 ? reader->lengthInSamples : -1;
}

bool clickAt(unsigned long id, juce::Point<int> at) {
  return runToEnd({"xdotool", "mousemove", "--window", std::to_string(id), std::to_string(at.x), std::to_string(at.y),
                   "click", "1"}) == 0;
}

// The "sampler_stems" lines of a program's readiness log.
std::vector<juce::var> stemLines(const fs::path& log) {
  std::vector<juce::var> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto parsed = juce::JSON::parse(juce::String::fromUTF8(line.c_str()));
    if (parsed.getProperty("kind", {}).toString() == "sampler_stems")
      lines.push_back(parsed);
  }
  return lines;
}

// One process as /proc shows it, unless it is gone or a zombie; the start
// time tells a reused pid from the one seen.
struct ProcessEntry {
  pid_t parent = 0;
  pid_t group = 0;
  unsigned long long started = 0;
};
std::optional<ProcessEntry> processEntry(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text))
    return std::nullopt;
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size())
    return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string state, skip;
  ProcessEntry entry;
  fields >> state >> entry.parent >> entry.group;
  // Fields 6 to 21, then the start time (field 22).
  for (int i = 6; i <= 21; ++i)
    fields >> skip;
  fields >> entry.started;
  if (!fields || state == "Z")
    return std::nullopt;
  return entry;
}

std::vector<std::string> commandLineOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  for (std::string argument; std::getline(in, argument, '\0');)
    arguments.push_back(argument);
  return arguments;
}

std::map<pid_t, ProcessEntry> allProcesses() {
  std::map<pid_t, ProcessEntry> all;
  for (const auto& item : fs::directory_iterator("/proc")) {
    const auto name = item.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (const auto entry = processEntry(pid))
      all[pid] = *entry;
  }
  return all;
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
    const auto all = allProcesses();
    std::set<pid_t> family{program};
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& [pid, entry] : all)
        if (family.contains(entry.parent) && family.insert(pid).second) {
          seen[pid] = entry.started;
          grew = true;
          // The worker holds its render child between fork and exec, when
          // the child still shows the worker's own command line.
          const bool renderChild = std::any_of(separations.begin(), separations.end(),
                                               [&](const auto& worker) { return worker.first == entry.parent; });
          const auto arguments = commandLineOf(pid);
          if (!renderChild && arguments.size() > 1 && arguments[1] == "separate") {
            separations.insert({pid, entry.started});
            groups.insert(entry.group);
            for (std::size_t i = 2; i + 1 < arguments.size(); ++i)
              if (arguments[i] == "--events-file")
                eventsFile = arguments[i + 1];
          }
        }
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

// Columns of the waveform area with the drawn sound's gold on its centre
// line.
int waveformColumns(const juce::Image& shot) {
  int columns = 0;
  for (int x = waveformArea.getX() + 20; x < waveformArea.getRight() - 20; ++x)
    for (int y = 350; y < 366; ++y) {
      const auto p = shot.getPixelAt(x, y);
      if (p.getRed() > 150 && p.getGreen() > 90 && p.getGreen() < 210 && p.getBlue() < 120) {
        ++columns;
        break;
      }
    }
  return columns;
}

// Mean per-channel difference of two captures over one area.
double meanDifference(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area) {
  if (!a.getBounds().contains(area) || !b.getBounds().contains(area) || area.isEmpty())
    return 255.0;
  double sum = 0.0;
  for (int y = area.getY(); y < area.getBottom(); ++y)
    for (int x = area.getX(); x < area.getRight(); ++x) {
      const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
      sum += std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen()) +
             std::abs(p.getBlue() - q.getBlue());
    }
  return sum / (3.0 * area.getWidth() * area.getHeight());
}

// Pixels of `area` far from the colour at `background`: text drawn there.
int inkPixels(const juce::Image& shot, juce::Rectangle<int> area, juce::Point<int> background) {
  const auto base = shot.getPixelAt(background.x, background.y);
  int count = 0;
  for (int y = area.getY(); y < area.getBottom(); ++y)
    for (int x = area.getX(); x < area.getRight(); ++x) {
      const auto p = shot.getPixelAt(x, y);
      if (std::abs(p.getRed() - base.getRed()) + std::abs(p.getGreen() - base.getGreen()) +
              std::abs(p.getBlue() - base.getBlue()) >
          90)
        ++count;
    }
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
    ASSERT_TRUE(writeSource(short12, 12));
    ASSERT_TRUE(writeSource(long90, 90));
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
    ASSERT_TRUE(clickAt(run.window->id(), {samplerButtonX, viewButtonY}));
    juce::Thread::sleep(800);
  }

  // "Load sample", the file typed into JUCE's own chooser, until the
  // waveform shows.
  void load(Run& run, const juce::File& wav) {
    auto& window = *run.window;
    window.find(title, 1000);
    window.raise();
    const auto before = window.capture();
    ASSERT_TRUE(clickAt(window.id(), {loadSampleX, sourceRowY}));
    ASSERT_TRUE(waitForChooser(window, title, before, 30000).isValid()) << run.program->output();
    const auto box = chooserArea(window.size());
    ASSERT_EQ(
        atChooserPoint(window, box.getWidth() / 2, box.getHeight() - 64,
                       {"click", "1", "sleep", "0.3", "type", "--delay", "20", wav.getFullPathName().toStdString()}),
        0);
    ASSERT_EQ(runToEnd({"xdotool", "key", "--delay", "300", "Return", "Return"}), 0);
    juce::Image shot;
    for (const auto end = juce::Time::getMillisecondCounter() + 120000; juce::Time::getMillisecondCounter() < end;
         juce::Thread::sleep(200)) {
      window.find(title, 1000);
      shot = window.capture();
      if (shot.getWidth() > waveformArea.getRight() && waveformColumns(shot) > 800 && !showsChooserFrame(shot))
        break;
    }
    ASSERT_GT(waveformColumns(shot), 800) << wav.getFileName() << " never showed\n" << run.program->output();
    // The page looks the source's stems up as it loads.
    juce::Thread::sleep(1500);
  }

  // "Separate stems", until its window shows; the panel's points.
  StemPanelPoints openStems(Run& run, ProgramWindow& stemWindow) {
    for (int attempt = 0; attempt < 5 && !stemWindow.find(stemWindowTitle, 1000); ++attempt) {
      run.window->find(title, 1000);
      run.window->raise();
      clickAt(run.window->id(), {separateStemsX, transportY});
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
    ASSERT_TRUE(clickAt(stemWindow.id(), points.render()));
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
      EXPECT_EQ(framesOf(folders[0].getChildFile("stems").getChildFile(name)), 12 * 44100) << name;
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
    ASSERT_TRUE(clickAt(stemWindow.id(), points.render()));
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
      for (int x = area.getX(); x < area.getRight(); ++x) {
        const auto p = shot.getPixelAt(x, y);
        if (std::abs(p.getRed() - base.getRed()) + std::abs(p.getGreen() - base.getGreen()) +
                std::abs(p.getBlue() - base.getBlue()) >
            90)
          right = std::max(right, x);
      }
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
    EXPECT_GT(meanDifference(optionsEmpty, optionsWithStems, area), 4.0) << "stems change nothing there";
    EXPECT_LT(meanDifference(offered, optionsWithStems, area), meanDifference(offered, optionsEmpty, area) / 2);
  }
  EXPECT_NEAR(inkExtent(offered, points), inkExtent(optionsWithStems, points), 3) << "not the text of ready stems";
  // "Apply mix" with "Original" chosen keeps the source and closes the
  // window.
  ASSERT_TRUE(clickAt(stemWindow.id(), points.render()));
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
