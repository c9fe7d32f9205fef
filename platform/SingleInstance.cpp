/*
 * Lets one process per folder own a lock and a socket, and passes the arguments of later launches
 * to it. acquireOrForward() opens the folder and tries the lock: the winner binds the socket and
 * starts a listening thread, while a launch that finds it busy connects, sends its encoded
 * arguments and waits for a one-byte acknowledgement. The thread serves one connection at a time
 * and hands each list to the receiver, or queues it until setReceiver() supplies one. A mutex
 * guards the receiver and the queue. Destruction wakes and joins the thread before the descriptors
 * close.
 */
#include "platform/SingleInstance.h"

#include "platform/InstanceMessage.h"
#include "platform/OfdLock.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sorvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto forwardTimeout = std::chrono::seconds(5);
constexpr auto receiveTimeout = std::chrono::seconds(2);
constexpr const char* lockName = "instance.lock";
constexpr const char* socketName = "instance.sock";

// Resetting to -1 makes a second call harmless and lets callers test the descriptor for failure.
void closeFd(int& fd) {
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

// Creates the folder 0700 if needed and opens it without following a link.
// It must be ours; a group or world bit is cleared in the runtime folder and
// refused in the shared /tmp fallback.
std::filesystem::path sharedFallbackFolder() {
  return "/tmp/sorvane-" + std::to_string(::geteuid());
}

// Returns a descriptor the caller must close, or -1 with the reason in `problem`. Only the last
// folder of the path is created, so its parent must exist.
int openPrivateFolder(const std::filesystem::path& folder, std::string& problem) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    problem = "Could not create " + folder.string() + ": " + std::strerror(errno);
    return -1;
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    problem = "Could not open " + folder.string() + ": " + std::strerror(errno);
    return -1;
  }
  struct stat info {};
  // The checks use the open descriptor, so replacing the path afterwards cannot change what was
  // checked.
  bool usable = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
  // Mode 0750 leaves 050 after the mask: the runtime folder is then set to 0700, the /tmp one
  // refused.
  if (usable && (info.st_mode & 077) != 0) {
    const bool shared = folder == sharedFallbackFolder();
    usable = !shared && ::fchmod(fd, 0700) == 0;
  }
  if (!usable) {
    ::close(fd);
    problem = folder.string() + " is not a private folder of this user";
    return -1;
  }
  return fd;
}

// The socket is reached through the folder descriptor already checked, which
// also keeps the address short whatever the folder's path.
sockaddr_un socketAddress(int folderFd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // With descriptor 7 this gives /proc/self/fd/7/instance.sock, so the folder must stay open while
  // the address is used for bind or connect.
  std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folderFd, socketName);
  return address;
}

bool peerIsSameUser(int socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof credentials &&
         credentials.uid == ::geteuid();
}

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Never negative, because poll() would take that as waiting without limit; a passed deadline
  // gives 0, which only looks.
  return left <= 0 ? 0 : static_cast<int>(left);
}

// The receiving process may have another working folder. From /music, "a/../song.wav" becomes
// "/music/song.wav", while "-x", "/tmp/b.wav" and an empty argument stay as they are.
std::vector<std::string> absoluteArguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> result;
  std::filesystem::path here;
  std::error_code error;
  for (const auto& argument : arguments) {
    if (argument.empty() || argument[0] == '-' || argument[0] == '/') {
      result.push_back(argument);
      continue;
    }
    if (here.empty())
      here = std::filesystem::current_path(error);
    // Without a readable working folder the argument is sent unchanged.
    result.push_back(here.empty() ? argument : (here / argument).lexically_normal().string());
  }
  return result;
}

// Returns the exit code for the later launch: 0 only after the acknowledgement, 1 for every
// failure.
int forward(int folderFd, const std::vector<std::string>& arguments) {
  const auto message = encodeInstanceMessage(absoluteArguments(arguments));
  if (!message)
    return 1;
  const auto deadline = Clock::now() + forwardTimeout;
  const auto address = socketAddress(folderFd);
  int socket = -1;
  // The running instance may hold the lock a moment before it listens.
  while (true) {
    socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
      return 1;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      break;
    const int error = errno;
    closeFd(socket);
    // ENOENT means the socket file is not there yet, ECONNREFUSED that nobody listens on it yet.
    // Both are retried every 50 ms until the deadline; other errors except EINTR give up at once.
    if ((error != ECONNREFUSED && error != ENOENT && error != EINTR) || Clock::now() >= deadline)
      return 1;
    ::usleep(50 * 1000);
  }
  int code = 1;
  if (peerIsSameUser(socket)) {
    std::size_t sent = 0;
    while (sent < message->size()) {
      // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
      // the process.
      const auto n = ::send(socket, message->data() + sent, message->size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      sent += static_cast<std::size_t>(n);
    }
    // Entered only when the whole message went out, and repeated only after a signal; the time
    // spent connecting counts against the same deadline.
    while (sent == message->size()) {
      pollfd wait{socket, POLLIN, 0};
      const int ready = ::poll(&wait, 1, millisecondsUntil(deadline));
      if (ready < 0 && errno == EINTR)
        continue;
      std::uint8_t ack = 0;
      if (ready == 1 && ::recv(socket, &ack, 1, 0) == 1)
        code = 0;
      break;
    }
  }
  closeFd(socket);
  return code;
}

} // namespace

std::filesystem::path SingleInstance::defaultFolder() {
  // A relative value, a missing folder or one owned by another user leads to the /tmp fallback.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    struct stat info {};
    if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid())
      return std::filesystem::path(runtime) / "Sorvane";
  }
  return sharedFallbackFolder();
}

SingleInstance::Acquired SingleInstance::acquireOrForward(const std::vector<std::string>& arguments,
                                                          const std::filesystem::path& folder) {
  Acquired result;
  int folderFd = openPrivateFolder(folder, result.problem);
  if (folderFd < 0)
    return result;
  int lockFd = ::openat(folderFd, lockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lockFd < 0) {
    result.problem = std::string("Could not open the instance lock: ") + std::strerror(errno);
    closeFd(folderFd);
    return result;
  }
  const auto lock = tryLockRange(lockFd, 0, 1, true);
  // Another process holds the lock, so only the folder descriptor is still needed, to reach its
  // socket.
  if (lock == LockResult::busy) {
    closeFd(lockFd);
    result.forwarded = true;
    result.exitCode = forward(folderFd, arguments);
    closeFd(folderFd);
    return result;
  }
  int listenFd = -1;
  int wakeFd = -1;
  if (lock == LockResult::acquired) {
    // Holding the lock, any socket file left is a dead instance's.
    ::unlinkat(folderFd, socketName, 0);
    const auto address = socketAddress(folderFd);
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (listenFd < 0 || wakeFd < 0 ||
        ::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 16) != 0) {
      result.problem = std::string("Could not listen for later launches: ") + std::strerror(errno);
      closeFd(listenFd);
      closeFd(wakeFd);
    }
  } else {
    result.problem = std::string("Could not lock the instance lock: ") + std::strerror(errno);
  }
  // Covers a failed lock and a failed socket alike, as both leave listenFd at -1. Closing the lock
  // file lets a later launch try again.
  if (listenFd < 0) {
    closeFd(lockFd);
    closeFd(folderFd);
    return result;
  }
  // From here the object owns all four descriptors and closes them in its destructor.
  result.instance.reset(new SingleInstance(folderFd, lockFd, listenFd, wakeFd));
  return result;
}

SingleInstance::SingleInstance(int folder, int lock, int listening, int wake)
    : folderFd(folder), lockFd(lock), listenFd(listening), wakeFd(wake) {
  // Started last, when the descriptors, mutex and queue that listen() uses are ready.
  listener = std::thread([this] { listen(); });
}

SingleInstance::~SingleInstance() {
  const std::uint64_t one = 1;
  // Nobody reads this counter back, so it stays readable and stops the thread whether it waits in
  // listen() or in serve().
  [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
  // The thread must be gone before its descriptors close. The socket file is then removed while
  // the lock is still held; after the release, the unlink could hit a new owner's socket.
  listener.join();
  ::unlinkat(folderFd, socketName, 0);
  closeFd(listenFd);
  closeFd(wakeFd);
  closeFd(lockFd);
  closeFd(folderFd);
}

// Queued lists are delivered in arrival order on the calling thread, with the mutex held, so the
// receiver must not call setReceiver() itself. An empty receiver makes later lists queue again.
void SingleInstance::setReceiver(Receiver newReceiver) {
  std::lock_guard lock(mutex);
  receiver = std::move(newReceiver);
  if (!receiver)
    return;
  for (auto& arguments : pending)
    receiver(std::move(arguments));
  pending.clear();
}

void SingleInstance::listen() {
  while (true) {
    pollfd waits[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    // Checked before the listening socket, so a waiting connection cannot delay shutdown.
    if (waits[1].revents != 0)
      return;
    if ((waits[0].revents & POLLIN) == 0)
      continue;
    const int connection = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
      continue;
    serve(connection);
    ::close(connection);
  }
}

// Returning early sends no acknowledgement; the sender then sees the connection close and exits
// with 1.
void SingleInstance::serve(int connection) {
  if (!peerIsSameUser(connection))
    return;
  InstanceMessageDecoder decoder;
  // Set once for the whole message, so a client sending a byte at a time cannot hold up later
  // launches beyond it.
  const auto deadline = Clock::now() + receiveTimeout;
  std::uint8_t buffer[4096];
  while (decoder.status() == InstanceMessageDecoder::Status::needMore) {
    pollfd waits[2] = {{connection, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(waits, 2, millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0 || waits[1].revents != 0)
      return;
    const auto n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    decoder.feed(buffer, static_cast<std::size_t>(n));
  }
  if (decoder.status() != InstanceMessageDecoder::Status::complete)
    return;
  {
    // Held during the receiver call too, so setReceiver() returns only after a running delivery
    // has ended, and no list slips between the test and the queue.
    std::lock_guard lock(mutex);
    if (receiver)
      receiver(decoder.arguments());
    else
      pending.push_back(decoder.arguments());
  }
  // Sent once the receiver has returned or the list is queued, so for a queued list it confirms
  // arrival, not handling.
  const std::uint8_t ack = 1;
  [[maybe_unused]] const auto sent = ::send(connection, &ack, 1, MSG_NOSIGNAL);
}

} // namespace sorvane::platform
