#pragma once

// A JACK client of the test's own that records what reaches its two input
// ports. Header-only: only tests that link libjack include it.

#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace sorvane::test {

class JackPortReader {
public:
  explicit JackPortReader(std::size_t capacityFrames = 48000 * 4, const char* name = "sorvane-reader")
      : capacity_(capacityFrames) {
    for (auto& channel : recorded_)
      channel.assign(capacity_, 0.0f);
    // A loaded machine can keep the server from answering a new client in
    // time: each refused attempt is given up whole and tried again.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!join(name) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~JackPortReader() {
    if (client_ != nullptr) {
      jack_deactivate(client_);
      jack_client_close(client_);
    }
  }
  JackPortReader(const JackPortReader&) = delete;
  JackPortReader& operator=(const JackPortReader&) = delete;

  bool ready() const { return active_; }
  // True also when the connection is already there.
  bool connect(const std::string& from, int channel) {
    const int result = jack_connect(client_, from.c_str(), jack_port_name(ports_[channel]));
    return result == 0 || result == EEXIST;
  }
  // Whether anything still feeds the input: a client that closes takes its
  // connections with it.
  bool connected(int channel) const { return jack_port_connected(ports_[channel]) > 0; }
  // Full names of the audio output ports whose names start with `prefix`.
  std::vector<std::string> outputPorts(const std::string& prefix) const {
    std::vector<std::string> names;
    if (const char** found = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
      for (const char** p = found; *p != nullptr; ++p)
        if (std::string(*p).rfind(prefix, 0) == 0)
          names.emplace_back(*p);
      jack_free(found);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  void record(bool on) { recording_.store(on); }
  // Makes each cycle take `ms` more: on a server in synchronous mode that
  // holds every cycle back, as a loaded machine does, so whatever the server
  // makes visible at its next cycle (a connection a client just made) shows
  // that much later.
  void holdEachCycle(int ms) { holdUs_.store(ms * 1000); }
  std::size_t frames() const { return written_.load(); }
  std::size_t capacity() const { return capacity_; }
  const std::vector<float>& channel(int c) const { return recorded_[c]; }

private:
  bool join(const char* name) {
    jack_status_t status;
    client_ = jack_client_open(name, JackNoStartServer, &status);
    if (client_ == nullptr)
      return false;
    for (int c = 0; c < 2; ++c)
      ports_[c] = jack_port_register(client_, c == 0 ? "in_1" : "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &JackPortReader::process, this);
    active_ = ports_[0] != nullptr && ports_[1] != nullptr && jack_activate(client_) == 0;
    if (!active_) {
      jack_client_close(client_);
      client_ = nullptr;
      ports_[0] = ports_[1] = nullptr;
    }
    return active_;
  }

  static int process(jack_nframes_t n, void* arg) {
    auto& self = *static_cast<JackPortReader*>(arg);
    if (const int hold = self.holdUs_.load(); hold > 0)
      ::usleep(static_cast<useconds_t>(hold));
    if (!self.recording_.load())
      return 0;
    const std::size_t at = self.written_.load(std::memory_order_relaxed);
    const std::size_t take = std::min<std::size_t>(n, self.capacity_ - at);
    for (int c = 0; c < 2; ++c) {
      const auto* in = static_cast<const float*>(jack_port_get_buffer(self.ports_[c], n));
      std::copy_n(in, take, self.recorded_[c].begin() + static_cast<std::ptrdiff_t>(at));
    }
    self.written_.store(at + take, std::memory_order_release);
    return 0;
  }

  std::size_t capacity_;
  jack_client_t* client_ = nullptr;
  jack_port_t* ports_[2] = {};
  std::vector<float> recorded_[2];
  std::atomic<bool> recording_{false};
  std::atomic<int> holdUs_{0};
  std::atomic<std::size_t> written_{0};
  bool active_ = false;
};

} // namespace sorvane::test
