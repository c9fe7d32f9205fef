// The shown window's CPU time with nothing playing and nothing changing on
// screen, beside the same figure with one pad sounding. The real program runs
// for 20 s (2 s in brief mode) per repetition under an X server and a JACK
// server on the dummy driver; its CPU time (user + system, per thread) comes
// from /proc. Median of three repetitions, after a warm-up.
#include "app/ui/PreferenceFiles.h"
#include "bench/support/BenchSupport.h"
#include "tests/support/JackDummyServer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

pid_t spawnQuiet(const std::vector<std::string>& args, int stdoutFd = -1) {
  std::vector<char*> argv;
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int runQuiet(const std::vector<std::string>& args) {
  const pid_t pid = spawnQuiet(args);
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void stopChild(pid_t pid) {
  if (pid <= 0)
    return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid)
      return;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// An X server of our own when none is given.
class XServer {
public:
  XServer() {
    if (std::getenv("DISPLAY") != nullptr)
      return;
    int fds[2];
    if (::pipe(fds) != 0)
      return;
    pid_ = spawnQuiet(
        {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, -1);
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(fds[0]);
    if (!number.empty())
      ::setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  ~XServer() { stopChild(pid_); }
  bool ready() const { return std::getenv("DISPLAY") != nullptr; }

private:
  pid_t pid_ = -1;
};

// Clock ticks of user and system time per thread name.
std::map<std::string, long long> threadTicks(pid_t pid) {
  std::map<std::string, long long> ticks;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
      continue;
    // Other threads take the program's name too: the main thread is named
    // apart.
    const bool main = task.path().filename() == std::to_string(pid);
    const std::string name = main ? "main" : text.substr(open + 1, close - open - 1);
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
      if (i == 14)
        utime = std::stoll(field);
      if (i == 15) {
        stime = std::stoll(field);
        break;
      }
    }
    ticks[name] += utime + stime;
  }
  return ticks;
}

struct Figure {
  double total = 0.0;
  std::map<std::string, double> byThread;
};

// Percent of one core over `seconds`, in all and per thread name.
Figure measure(pid_t pid, double seconds) {
  const auto before = threadTicks(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto after = threadTicks(pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double perTick = 100.0 / (double)::sysconf(_SC_CLK_TCK) / wall;
  Figure figure;
  for (const auto& [name, ticks] : after) {
    const auto was = before.find(name);
    const double used = (double)(ticks - (was != before.end() ? was->second : 0)) * perTick;
    figure.byThread[name] += used;
    figure.total += used;
  }
  return figure;
}

Figure median(std::vector<Figure> figures) {
  std::sort(figures.begin(), figures.end(), [](const Figure& a, const Figure& b) { return a.total < b.total; });
  return figures[figures.size() / 2];
}

std::string describe(const Figure& figure) {
  std::vector<std::pair<double, std::string>> threads;
  for (const auto& [name, percent] : figure.byThread)
    if (percent >= 0.05)
      threads.emplace_back(percent, name);
  std::sort(threads.rbegin(), threads.rend());
  char line[64];
  std::snprintf(line, sizeof line, "%.2f %% of a core", figure.total);
  std::string text = line;
  for (std::size_t i = 0; i < threads.size() && i < 5; ++i) {
    std::snprintf(line, sizeof line, "%s%s %.2f %%", i == 0 ? " (" : ", ", threads[i].second.c_str(), threads[i].first);
    text += line;
  }
  return threads.empty() ? text : text + ")";
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

// A WAV of `seconds` of a quiet stereo tone, 16-bit 48 kHz.
void writeTone(const fs::path& path, int seconds) {
  const std::uint32_t frames = 48000u * (std::uint32_t)seconds, bytes = frames * 4;
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(48000);
  u32(48000 * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  std::vector<std::int16_t> block(48000 * 2);
  for (std::size_t i = 0; i < 48000; ++i)
    block[2 * i] = block[2 * i + 1] =
        (std::int16_t)(3000.0 * std::sin(2.0 * 3.14159265358979 * 220.0 * (double)i / 48000.0));
  for (int s = 0; s < seconds; ++s)
    out.write(reinterpret_cast<const char*>(block.data()), (std::streamsize)(block.size() * 2));
}

std::optional<std::string> windowOf(pid_t pid) {
  const auto out = sorvane::bench::commandOutput({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
  if (!out || out->empty())
    return std::nullopt;
  return out->substr(0, out->find('\n'));
}

} // namespace

int main() {
  const bool brief = sorvane::bench::briefMode();
  const double seconds = brief ? 2.0 : 20.0;
  XServer display;
  if (!display.ready()) {
    std::printf("idle window: skipped, no X server\n");
    return 0;
  }
  const auto home = sorvane::bench::scratchFolder() / "home";
  for (const char* sub : {"config", "data", "cache"})
    fs::create_directories(home / sub);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  sorvane::test::JackDummyServer server(48000, 256);
  if (!server.running()) {
    std::printf("idle window: skipped, no JACK server\n");
    return 0;
  }
  // Without the factory kit: pad 1 holds the command line's file alone.
  if (!sorvane::ui::saveStartupPreference(true, sorvane::ui::startupPreferenceFile()).isEmpty()) {
    std::printf("idle window: could not save the startup preference\n");
    return 1;
  }
  const auto sound = sorvane::bench::scratchFolder() / "long tone.wav";
  writeTone(sound, brief ? 30 : 120);

  const pid_t program = spawnQuiet({SORVANE_PROGRAM, sound.string()});
  if (program <= 0) {
    std::printf("idle window: the program did not start\n");
    return 1;
  }
  std::optional<std::string> window;
  for (int i = 0; i < 600 && !window; ++i) {
    std::this_thread::sleep_for(100ms);
    window = windowOf(program);
  }
  if (!window) {
    stopChild(program);
    std::printf("idle window: no window appeared\n");
    return 1;
  }
  // Warm-up: the factory kit and the file load, the output settles.
  std::this_thread::sleep_for(brief ? 3s : 10s);

  std::vector<Figure> idle;
  for (int r = 0; r < 3; ++r)
    idle.push_back(measure(program, seconds));

  // Pad 1 holds the long tone: struck once, it sounds through every
  // repetition.
  runQuiet({"xdotool", "windowfocus", "--sync", *window, "key", "1"});
  std::this_thread::sleep_for(500ms);
  std::vector<Figure> playing;
  for (int r = 0; r < 3; ++r)
    playing.push_back(measure(program, seconds));
  stopChild(program);

  std::printf("idle window, %.0f s per repetition: %s\n", seconds, describe(median(idle)).c_str());
  std::printf("one pad sounding: %s\n", describe(median(playing)).c_str());
  std::printf("machine load: %s\n", loadAverage().c_str());
  return 0;
}
