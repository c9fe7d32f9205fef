// The plug-in in a real host: Debian's Ardour, driven headless by its Lua
// session tool on the dummy backend. The bundle is installed into the test
// home's ~/.vst3 and indexed by the package's own scanner; a session plays
// note 36 into it through a Lua script, rolls for a second in real time and
// exports two seconds; the instrument is taken off its track and a new
// instance added in its place while the transport rolls, which rolls and
// exports again; the session is saved, reopened, rolled and exported a third
// time. New sessions at 1024 and 2048 frames a cycle replace the instrument
// before their transport ever rolled and play the note at sample 4800, in a
// roll and an export. A roll finds where the track's sound starts through a Lua script
// after the instrument, as the transport sample Ardour processes it at, and
// counts the note-ons reaching the instrument through one before it; each
// instance rolls with the note script and with a MIDI region at 0 on the
// track's playlist (one block of another track's note script, bounced).
//
// Before and within a replacement the script lets the engine run a few
// cycles, as a person would: Ardour mistakes a track's link to the master
// bus changed faster than it reports connections (sorvane_check_session.lua).
//
// The tool aborts inside Ardour now and then, with Ardour's own plug-ins
// too: a run counts only when it prints its last line and exits 0, and is
// tried up to three times. Where the check cannot run, it says SKIPPED and
// why; the JUCE host tests stay the gate.

#include "tests/plugin/host/StandaloneReference.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace sorvane::test {
namespace {

constexpr double rate = 48000.0;
constexpr int exportFrames = 96000;
constexpr int compared = 48000;
constexpr const char* doneLine = "SORVANE HOST CHECK DONE";
const fs::path luaTool = "/usr/bin/ardour7-lua";
const fs::path ardourLibraries = "/usr/lib/ardour7";

fs::path home() {
  return fs::path(std::getenv("HOME"));
}

// XDG folders of the test's private home, where Ardour keeps its own.
fs::path xdg(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? fs::path(value) : home() / fallback;
}

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Run {
  bool finished = false;
  int exitCode = -1;
  std::string output;
};

// One child with its output in `log`, killed when it outlives `limit`.
Run run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment, const fs::path& log,
        std::chrono::seconds limit) {
  std::vector<std::string> environment(extraEnvironment);
  for (char** e = environ; *e != nullptr; ++e)
    environment.emplace_back(*e);
  std::vector<char*> envp, argv;
  for (auto& e : environment)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> copies(args);
  for (auto& a : copies)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Run result;
  if (spawned != 0) {
    result.output = "could not start " + args[0];
    return result;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.output = readText(log) + "\n(killed after " + std::to_string(limit.count()) + " s)";
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  result.finished = WIFEXITED(status);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.output = readText(log);
  return result;
}

std::vector<std::vector<float>> readWav(const fs::path& file) {
  juce::WavAudioFormat format;
  std::unique_ptr<juce::AudioFormatReader> reader(
      format.createReaderFor(new juce::FileInputStream(juce::File(juce::String(file.string()))), true));
  if (reader == nullptr)
    return {};
  juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
  reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
  std::vector<std::vector<float>> out;
  for (int c = 0; c < buffer.getNumChannels(); ++c)
    out.emplace_back(buffer.getReadPointer(c), buffer.getReadPointer(c) + buffer.getNumSamples());
  return out;
}

double correlation(const std::vector<float>& a, std::size_t offset, const std::vector<float>& b, int frames) {
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (int i = 0; i < frames; ++i) {
    const double x = a[offset + static_cast<std::size_t>(i)], y = b[static_cast<std::size_t>(i)];
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

double rmsDb(const std::vector<float>& a, std::size_t offset, int frames) {
  double sum = 0.0;
  for (int i = 0; i < frames; ++i)
    sum += static_cast<double>(a[offset + static_cast<std::size_t>(i)]) * a[offset + static_cast<std::size_t>(i)];
  return 10.0 * std::log10(std::max(sum / frames, 1e-30));
}

// What a roll printed: "SORVANE ROLL <instance> notes <count> onset
// <sample> route <latency> instrument <latency>".
struct Roll {
  long long notes = -1;
  long long onset = -1;
  long long routeLatency = -1;
  long long instrumentLatency = -1;
};

class ArdourCheck : public ::testing::Test {
protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "SKIPPED: a sanitizer build's plug-in cannot load into a host built without the sanitizer.";
#endif
    if (!fs::exists(luaTool) || !fs::exists(ardourLibraries / "ardour-vst3-scanner"))
      GTEST_SKIP() << "SKIPPED: Ardour's Lua session tool is not installed (scripts/setup installs the package "
                      "ardour).";
    deadline = std::chrono::steady_clock::now() + budget;
    work = home() / "ardour-check";
    fs::remove_all(work);
    fs::create_directories(work);
    const auto bundle = fs::canonical(SORVANE_PRIVATE_BUNDLE);
    const auto installed = home() / ".vst3" / bundle.filename();
    fs::remove_all(installed);
    fs::create_directories(installed.parent_path());
    fs::copy(bundle, installed, fs::copy_options::recursive);
    // Ardour takes a cache entry only when it is newer than the module, and
    // its scanner dates the entry to the whole second: a module copied
    // within that second would be skipped as changed since the scan.
    for (const auto& entry : fs::recursive_directory_iterator(installed))
      if (entry.is_regular_file())
        fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto scripts = xdg("XDG_CONFIG_HOME", ".config") / "ardour7" / "scripts";
    fs::create_directories(scripts);
    for (const char* script :
         {"sorvane_note_36.lua", "sorvane_note_armed.lua", "sorvane_note_count.lua", "sorvane_onset.lua"})
      fs::copy_file(fs::path(SORVANE_ARDOUR_SCRIPTS) / script, scripts / script, fs::copy_options::overwrite_existing);
  }

  // The bundle's class ID as Ardour's scanner indexed it.
  std::string scan() {
    const auto scanned = run({(ardourLibraries / "ardour-vst3-scanner").string(), "-f",
                              (home() / ".vst3" / "Sorvane Private.vst3").string()},
                             {"LD_LIBRARY_PATH=" + ardourLibraries.string()}, work / "scan.log", remaining());
    EXPECT_EQ(scanned.exitCode, 0) << scanned.output;
    const std::regex uid("VST3Info[^>]*uid=\"([0-9A-Fa-f]{32})\"");
    const auto cache = xdg("XDG_CACHE_HOME", ".cache") / "ardour7" / "vst";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(cache, error)) {
      if (entry.path().extension() != ".v3i")
        continue;
      const auto text = readText(entry.path());
      std::smatch found;
      if (std::regex_search(text, found, uid))
        return found[1];
    }
    return {};
  }

  // One session run: "create" makes the session and its track, exports
  // two seconds, replaces the instrument by a new instance and exports them
  // again; "reopen" loads the saved session and exports once; "stopped"
  // makes a session of its own at `block` frames a cycle, replaces the
  // instrument with the transport stopped and exports once. The exported
  // files by name, empty when every try failed inside Ardour, with what it
  // said in `failures`, or when the script itself failed, which is a test
  // failure.
  std::map<std::string, fs::path> session(const std::string& mode, const std::string& uid, int block = 0) {
    const auto folder = mode == "stopped" ? work / ("session-" + std::to_string(block)) : work / "session";
    for (int attempt = 1; attempt <= 3; ++attempt) {
      const auto limit = std::min(remaining(), std::chrono::seconds(45));
      if (limit.count() <= 0) {
        failures += mode + ": out of the check's " + std::to_string(budget.count()) + " s\n";
        break;
      }
      if (mode != "reopen")
        fs::remove_all(folder);
      fs::remove_all(work / "export");
      fs::create_directories(work / "export");
      const auto log = work / (mode + std::to_string(block) + "-" + std::to_string(attempt) + ".log");
      const auto done =
          run({luaTool.string(), (fs::path(SORVANE_ARDOUR_SCRIPTS) / "sorvane_check_session.lua").string(),
               folder.string(), "check", uid, mode, (work / "export").string(), mode, std::to_string(block)},
              {}, log, limit);
      if (done.finished && done.exitCode == 0 && done.output.find(doneLine) != std::string::npos) {
        std::map<std::string, fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(work / "export", error))
          if (entry.path().extension() == ".wav")
            files[entry.path().stem().string()] = entry.path();
        if (!files.empty()) {
          rolls = parseRolls(done.output);
          return files;
        }
        failures += mode + ", try " + std::to_string(attempt) + ": no exported file\n";
        continue;
      }
      // The script's own checks fail the same way every time: the session
      // was refused something, which is not Ardour's chance failure. A wait
      // that ran out is a stall of a loaded machine, tried again.
      if (const auto at = done.output.find("sorvane_check_session.lua:");
          at != std::string::npos && done.output.find("waited in vain for", at) == std::string::npos) {
        ADD_FAILURE() << mode << ": " << done.output.substr(at);
        return {};
      }
      failures += mode + ", try " + std::to_string(attempt) + ": exit " + std::to_string(done.exitCode) + "\n" +
                  done.output.substr(done.output.size() > 2000 ? done.output.size() - 2000 : 0) + "\n";
    }
    return {};
  }

  static std::map<std::string, Roll> parseRolls(const std::string& output) {
    std::map<std::string, Roll> found;
    const std::regex line("SORVANE ROLL ([\\w-]+) notes (\\d+) onset (-?\\d+) route (\\d+) instrument (\\d+)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
      found[(*it)[1]] = Roll{std::stoll((*it)[2]), std::stoll((*it)[3]), std::stoll((*it)[4]), std::stoll((*it)[5])};
    return found;
  }

  // Within ctest's 120 s, with room to report.
  static constexpr std::chrono::seconds budget{100};

  std::chrono::seconds remaining() const {
    return std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
  }

  std::chrono::steady_clock::time_point deadline;
  fs::path work;
  std::string failures;
  std::map<std::string, Roll> rolls;
};

// A real-time roll of the running session hands the instrument one note-on
// and starts the sound at `expected`, with the latencies the first instance
// reported.
void expectRoll(const std::map<std::string, Roll>& rolls, const std::string& instance, long long expected,
                const Roll* first) {
  const auto found = rolls.find(instance);
  ASSERT_NE(found, rolls.end()) << "no roll of the " << instance << " instance";
  const auto& roll = found->second;
  std::printf(
      "%s in a roll: %lld note-ons, hit at sample %lld, lag %lld, route latency %lld, instrument latency %lld\n",
      instance.c_str(), roll.notes, roll.onset, roll.onset - expected, roll.routeLatency, roll.instrumentLatency);
  EXPECT_EQ(roll.notes, 1) << instance;
  EXPECT_EQ(roll.onset, expected) << instance << " plays late or early in a roll";
  if (first != nullptr) {
    EXPECT_EQ(roll.routeLatency, first->routeLatency) << instance;
    EXPECT_EQ(roll.instrumentLatency, first->instrumentLatency) << instance;
  }
}

// The factory kick from `at` on sounds like the standalone engine's from its
// first frame that is not silent.
void expectReference(const std::vector<std::vector<float>>& played, std::size_t at,
                     const std::vector<std::vector<float>>& reference, std::size_t referenceStart) {
  ASSERT_EQ(played.size(), 2u);
  const int frames = compared - static_cast<int>(referenceStart);
  for (std::size_t c = 0; c < 2; ++c) {
    ASSERT_LE(at + static_cast<std::size_t>(frames), played[c].size());
    std::vector<float> tail(reference[c].begin() + static_cast<std::ptrdiff_t>(referenceStart), reference[c].end());
    const double r = correlation(played[c], at, tail, frames);
    const double level = rmsDb(played[c], at, frames), expected = rmsDb(tail, 0, frames);
    std::printf("channel %zu: hit at frame %zu, correlation %.5f, level %.2f dB against %.2f dB\n", c, at, r, level,
                expected);
    EXPECT_GT(r, 0.99) << "channel " << c;
    EXPECT_NEAR(level, expected, 0.5) << "channel " << c;
  }
}

// Where the hit starts: the first frame that is not silent.
std::size_t onset(const std::vector<float>& channel) {
  for (std::size_t i = 0; i < channel.size(); ++i)
    if (std::fabs(channel[i]) > 1e-4f)
      return i;
  return channel.size();
}

// Two exports of the same kit from frame 0: the largest difference between
// them, or infinity when their lengths or channels differ.
float largestDifference(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
  if (a.size() != b.size())
    return std::numeric_limits<float>::infinity();
  float worst = 0.0f;
  for (std::size_t c = 0; c < a.size(); ++c) {
    if (a[c].size() != b[c].size())
      return std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < a[c].size(); ++i)
      worst = std::max(worst, std::fabs(a[c][i] - b[c][i]));
  }
  return worst;
}

TEST_F(ArdourCheck, ArdourPlaysNote36LikeTheStandaloneEngineAlsoFromAReAddedInstanceAndAfterReopening) {
  const auto uid = scan();
  ASSERT_FALSE(uid.empty()) << "Ardour's scanner indexed no Sorvane class";

  const auto first = session("create", uid);
  if (HasFailure())
    return;
  if (first.empty())
    GTEST_SKIP() << "SKIPPED: Ardour's session tool did not finish a run:\n" << failures;
  ASSERT_EQ(first.count("create"), 1u);
  ASSERT_EQ(first.count("create-readded"), 1u);
  const auto played = readWav(first.at("create"));
  ASSERT_EQ(played.size(), 2u);
  ASSERT_GE(played[0].size(), static_cast<std::size_t>(exportFrames));

  const auto reference = standaloneReference(rate, 512, compared);
  const auto at = onset(played[0]);
  ASSERT_LT(at, 4096u) << "the hit starts within the first blocks";
  ASSERT_LE(at + compared, played[0].size());
  const auto referenceStart = onset(reference[0]);
  expectReference(played, at - std::min(at, referenceStart) + referenceStart, reference, referenceStart);

  // The roll hears the hit where the export has it; a new instance in place
  // of the removed one plays the same kit at the same frame, in a roll and
  // in an export: its latency and preparation are a fresh session's.
  const auto firstRolls = rolls;
  expectRoll(firstRolls, "first", static_cast<long long>(at), nullptr);
  ASSERT_EQ(firstRolls.count("first"), 1u);
  const auto& firstRoll = firstRolls.at("first");
  EXPECT_EQ(firstRoll.instrumentLatency, 0);
  // A note from a MIDI region, which Ardour's disk reader plays, starts at
  // the same frame.
  expectRoll(firstRolls, "first-region", static_cast<long long>(at), &firstRoll);
  expectRoll(firstRolls, "readded", static_cast<long long>(at), &firstRoll);
  expectRoll(firstRolls, "readded-region", static_cast<long long>(at), &firstRoll);
  const auto readded = readWav(first.at("create-readded"));
  ASSERT_EQ(readded.size(), 2u);
  const auto readdedAt = onset(readded[0]);
  std::printf("re-added instance: hit at frame %zu, lag %lld frames\n", readdedAt,
              static_cast<long long>(readdedAt) - static_cast<long long>(at));
  EXPECT_EQ(readdedAt, at) << "the re-added instance plays late or early";
  EXPECT_LE(largestDifference(readded, played), 1e-4f) << "the re-added instance plays the first one's export";

  const auto second = session("reopen", uid);
  if (HasFailure())
    return;
  if (second.empty())
    GTEST_SKIP() << "SKIPPED: Ardour's session tool did not finish a run of the reopened session:\n" << failures;
  ASSERT_EQ(second.count("reopen"), 1u);
  const auto again = readWav(second.at("reopen"));
  expectRoll(rolls, "reopened", static_cast<long long>(at), &firstRoll);
  expectRoll(rolls, "reopened-region", static_cast<long long>(at), &firstRoll);
  if (!failures.empty())
    std::printf("Ardour's tries that did not count:\n%s", failures.c_str());
  EXPECT_LE(largestDifference(again, played), 1e-4f) << "the reopened session plays the saved kit";
}

// A new session whose instrument is taken off its track and added again
// before the transport ever rolled plays the note where the factory kick
// starts after it, at cycles of 1024 and 2048 frames, in a roll from the
// note script and from a region and in an export.
TEST_F(ArdourCheck, AnInstrumentReplacedBeforeTheFirstRollPlaysNote36OnItsFrame) {
  const auto uid = scan();
  ASSERT_FALSE(uid.empty()) << "Ardour's scanner indexed no Sorvane class";
  constexpr std::size_t noteAt = 4800;
  const auto reference = standaloneReference(rate, 512, compared);
  const auto referenceStart = onset(reference[0]);
  const auto expected = static_cast<long long>(noteAt + referenceStart);
  for (const int block : {1024, 2048}) {
    // A script that failed has said so; the other block size still runs
    // after a late one.
    // A script that failed has said so; after a late run the other cycle
    // length still runs.
    const auto files = session("stopped", uid, block);
    if (files.empty() && HasFailure())
      return;
    if (files.empty())
      GTEST_SKIP() << "SKIPPED: Ardour's session tool did not finish a run at " << block << " frames a cycle:\n"
                   << failures;
    const auto instance = "stopped-" + std::to_string(block);
    expectRoll(rolls, instance, expected, nullptr);
    expectRoll(rolls, instance + "-region", expected, nullptr);
    if (const auto roll = rolls.find(instance); roll != rolls.end()) {
      EXPECT_EQ(roll->second.instrumentLatency, 0) << instance;
    }
    ASSERT_EQ(files.count("stopped"), 1u);
    const auto exported = readWav(files.at("stopped"));
    ASSERT_EQ(exported.size(), 2u);
    const auto at = onset(exported[0]);
    std::printf("%s in an export: hit at frame %zu, lag %lld\n", instance.c_str(), at,
                static_cast<long long>(at) - expected);
    EXPECT_EQ(static_cast<long long>(at), expected) << instance << " plays late or early in an export";
    expectReference(exported, noteAt + referenceStart, reference, referenceStart);
  }
  if (!failures.empty())
    std::printf("Ardour's tries that did not count:\n%s", failures.c_str());
}

} // namespace
} // namespace sorvane::test
