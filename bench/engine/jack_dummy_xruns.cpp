// The engine's callback as a JACK client of a server on the dummy driver,
// 48 kHz, 64-frame periods, with 64 voices sounding (16 of them stretched)
// and an audition: the xruns the server reports over 60 s, the time the
// callback took per period, and the machine load, beside the same client
// playing every voice straight. A measurement, never a test: a busy machine
// (and a server without real-time priority) makes xruns that the engine
// does not.
#include "bench/engine/CallbackRig.h"
#include "bench/support/BenchSupport.h"

#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace sorvane;
using namespace sorvane::bench::callback_rig;

double runSeconds() {
  return bench::briefMode() ? 3.0 : 60.0;
}

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Client {
  Rig* rig = nullptr;
  jack_port_t* ports[2] = {nullptr, nullptr};
  std::atomic<int> xruns{0};
  std::atomic<bool> measuring{false};
  // Written by the process thread only while measuring; read after.
  std::vector<double> times;
  std::size_t count = 0;
};

int process(jack_nframes_t frames, void* arg) {
  auto& c = *static_cast<Client*>(arg);
  float* outputs[] = {static_cast<float*>(jack_port_get_buffer(c.ports[0], frames)),
                      static_cast<float*>(jack_port_get_buffer(c.ports[1], frames))};
  const double start = bench::threadSeconds();
  c.rig->audio.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, static_cast<int>(frames), {});
  if (c.measuring.load(std::memory_order_relaxed) && c.count < c.times.size())
    c.times[c.count++] = bench::threadSeconds() - start;
  return 0;
}

int xrun(void* arg) {
  auto& c = *static_cast<Client*>(arg);
  if (c.measuring.load(std::memory_order_relaxed))
    c.xruns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// One measured run of a client on the server; false when it cannot start.
bool measure(jack_client_t* jack, bool stretched) {
  Rig rig(runSeconds() + 5.0, stretched);
  Client client;
  client.rig = &rig;
  client.times.assign(static_cast<std::size_t>(runSeconds() * rate / block) + 1000, 0.0);
  client.ports[0] = jack_port_register(jack, "out_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  client.ports[1] = jack_port_register(jack, "out_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(jack, process, &client);
  jack_set_xrun_callback(jack, xrun, &client);
  if (client.ports[0] == nullptr || client.ports[1] == nullptr || jack_activate(jack) != 0) {
    std::printf("JACK dummy xruns: the client could not start; nothing measured\n");
    return false;
  }
  // A second of warm-up, then the measured run.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto before = bench::machineLoad();
  client.measuring = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(runSeconds()));
  client.measuring = false;
  const auto after = bench::machineLoad();
  jack_deactivate(jack);
  jack_port_unregister(jack, client.ports[0]);
  jack_port_unregister(jack, client.ports[1]);
  client.times.resize(client.count);
  const auto d = bench::distribution(client.times);
  const double period = static_cast<double>(block) / rate;
  std::printf(
      "%s: JACK dummy server, 48 kHz, %d-frame periods, %zu voices (%zu elastic) + audition, %.0f s: %d xruns%s; "
      "%zu periods, callback processor time mean %.1f %%, 99.9th percentile %.1f %%, maximum %.1f %% of a "
      "period (%s before, %s after)\n",
      stretched ? "ours" : "peer, all voices straight", block, rig.audio.kernel()->activeVoiceCount(), rig.elastic,
      runSeconds(), client.xruns.load(), stretched ? " (target none)" : "", client.count, 100.0 * d.mean / period,
      100.0 * d.p999 / period, 100.0 * d.maximum / period, before.c_str(), after.c_str());
  std::fflush(stdout);
  return true;
}

} // namespace

int main() {
  // JACK servers started side by side trip over its shared registry: take
  // turns with the tests' servers, machine-wide, but wait no more than 30 s
  // (5 s in brief mode) for a turn, then try alongside.
  const int lock = ::open("/tmp/sorvane-jack-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  bool turn = false;
  for (int i = 0; lock >= 0 && i < (bench::briefMode() ? 50 : 300) && !turn; ++i) {
    turn = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
    if (!turn)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!turn)
    std::printf("JACK dummy xruns: other JACK servers are running; measuring alongside them\n");
  const std::string server = "sorvane-bench-" + std::to_string(::getpid());
  // Real-time scheduling, as on a device, where the system grants it;
  // otherwise a server without it, whose xruns count the machine's load too.
  pid_t jackd = -1;
  jack_client_t* jack = nullptr;
  bool realtime = false;
  for (const bool rt : {true, false}) {
    jackd = spawn({"jackd", rt ? "--realtime" : "--no-realtime", "-n", server, "-d", "dummy", "-r",
                   std::to_string(rate), "-p", std::to_string(block)});
    if (jackd <= 0)
      continue;
    const pid_t waiter = spawn({"jack_wait", "-s", server, "-w", "-t", "10"});
    if (waiter > 0 && waitFor(waiter) == 0) {
      jack_status_t status{};
      jack = jack_client_open("sorvane-bench", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                              server.c_str());
    }
    if (jack != nullptr && (!rt || jack_is_realtime(jack))) {
      realtime = rt;
      break;
    }
    if (jack != nullptr)
      jack_client_close(jack);
    jack = nullptr;
    ::kill(jackd, SIGTERM);
    waitFor(jackd);
    jackd = -1;
  }
  if (jack != nullptr)
    std::printf("JACK dummy server %s real-time scheduling\n", realtime ? "with" : "without");
  int result = 0;
  if (jack == nullptr) {
    std::printf("JACK dummy xruns: the dummy server did not come up; nothing measured\n");
  } else {
    // The peer, in the same run: the same client playing all 64 voices
    // straight, which shows the xruns the machine's load makes alone.
    for (const bool stretched : {true, false})
      if (!measure(jack, stretched))
        result = 1;
    jack_client_close(jack);
  }
  if (jackd > 0) {
    ::kill(jackd, SIGTERM);
    waitFor(jackd);
  }
  if (lock >= 0)
    ::close(lock);
  return result;
}
