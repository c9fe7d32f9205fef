#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sorvane::platform {

// One running program per user. The first launch holds a lock in the
// user's runtime folder and listens on a socket beside it; a later launch
// finds the lock taken, sends its arguments there and exits. Both ends check
// that the other runs as the same user.
class SingleInstance {
public:
  using Receiver = std::function<void(std::vector<std::string> arguments)>;

  struct Acquired {
    // Set in the first instance; it keeps the lock for its lifetime.
    std::unique_ptr<SingleInstance> instance;
    // True in a later launch, which then exits with exitCode: 0 once the
    // running instance acknowledged the list, 1 when it did not within 5 s.
    bool forwarded = false;
    int exitCode = 0;
    // Why neither happened (no usable folder, socket errors): the program
    // then runs on its own.
    std::string problem;
  };

  // Relative arguments are made absolute against the working folder before
  // they are sent; options (a leading "-") are sent as they are.
  static Acquired acquireOrForward(const std::vector<std::string>& arguments,
                                   const std::filesystem::path& folder = defaultFolder());

  // $XDG_RUNTIME_DIR/Sorvane, or /tmp/sorvane-<uid> without a usable runtime
  // folder.
  static std::filesystem::path defaultFolder();

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Lists that arrived before a receiver was set are passed on at once. The
  // receiver runs on the listening thread.
  void setReceiver(Receiver receiver);

private:
  SingleInstance(int folderFd, int lockFd, int listenFd, int wakeFd);
  void listen();
  void serve(int connection);

  int folderFd;
  int lockFd;
  int listenFd;
  int wakeFd;
  std::mutex mutex;
  Receiver receiver;
  std::vector<std::vector<std::string>> pending;
  std::thread listener;
};

} // namespace sorvane::platform
