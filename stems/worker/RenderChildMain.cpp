/*
 * Is the child's side of a render: it takes over three inherited descriptors, reads one request,
 * runs the engine and reports a receipt or an error as an event line. renderChildMain first
 * arranges to die with the worker, then checks the descriptors and the parent before it believes
 * the request. work() next checks the request, the runtime, the manifest, the program's own file
 * and the output folder, and only then loads the engine. Errors inside work() go out on the
 * progress pipe, while earlier ones are thrown to the caller because no event stream exists yet.
 */
#include "decoding/json/JsonFields.h"
#include "decoding/json/JsonWriter.h"
#include "platform/StagingFolder.h"
#include "platform/identity.h"
#include "release/ProcessIdentity.h"
#include "stems/profile/CpuArithmeticProfile.h"
#include "stems/runtime/LoadedSharedCrt.h"
#include "stems/runtime/RuntimeFileLock.h"
#include "stems/runtime/WorkerText.h"
#include "stems/staging/TemporaryStemDirectory.h"
#include "stems/worker/CommandLine.h"
#include "stems/worker/EngineLoader.h"
#include "stems/worker/EngineRun.h"
#include "stems/worker/ReceiptText.h"
#include "stems/worker/RenderChild.h"
#include "stems/worker/StandardStreams.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace id = sorvane::platform::identity;

namespace sorvane::stems::worker_detail {
namespace {

// The pid behind a pidfd, from the kernel's description of the descriptor.
pid_t pidOfPidfd(int fd) {
  // A line "Pid:" followed by a tab and 4321 gives 4321, as stol skips the tab. Without such a
  // line the result is 0, and the kernel shows -1 for a process already reaped; readRenderRequest
  // refuses both.
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string line;
  while (std::getline(info, line))
    if (line.rfind("Pid:", 0) == 0)
      return static_cast<pid_t>(std::stol(line.substr(4)));
  return 0;
}

// The worker's death ends this child and, when the child leads its own
// process group (as the worker starts it), everything in that group: what a
// job closing with the worker would end.
void endWithTheWorker(int) {
  // Signal 0 as target means the caller's whole group, so it is used only by the group's leader;
  // otherwise unrelated processes sharing the group would die too. These calls are all allowed
  // inside a signal handler.
  if (::getpgrp() == ::getpid())
    ::kill(0, SIGKILL);
  ::kill(::getpid(), SIGKILL);
}

bool parentRuns(int parentFd) {
  // With a timeout of 0 the poll answers at once. A poll that fails returns -1 and so also counts
  // as a parent that is gone.
  pollfd entry{parentFd, POLLIN, 0};
  // A pidfd becomes readable once its process has exited.
  return ::poll(&entry, 1, 0) == 0;
}

void readExactly(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::read(fd, bytes, size);
    if (got < 0 && errno == EINTR)
      continue;
    // A read of 0 means the writer closed the pipe before sending all the bytes, which is as fatal
    // here as an error.
    if (got <= 0)
      fail("Incomplete private stem render request.");
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
}

bool isFifo(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
}

fs::path requestPath(const prototype::JsonNode& request, const char* member) {
  return absolutePathOf(json::text(request[member]).toStdString());
}

using json::isInteger;

// The child's work once its progress pipe is open; every failure is
// reported on that pipe by the caller.
int work(const std::string& requestText, int parentFd, Events& events, Watchdog& watchdog) {
  const auto request = parseRenderRequestObject(requestText);
  const std::string cancelText = json::text(request["cancel"]).toStdString();
  // Started before the locking, leasing and loading below, so the watchdog's checks already work
  // during those steps. An empty path stands for no cancel file.
  watchdog.start(cancelText.empty() ? fs::path() : absolutePathOf(cancelText));

  // The copy gets number 3 or higher, so it can never land on one of the standard descriptors that
  // are redirected below.
  const int diagnosticsFd = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  std::FILE* diagnostics = diagnosticsFd < 0 ? nullptr : ::fdopen(diagnosticsFd, "a");
  if (diagnostics == nullptr) {
    // fdopen takes the descriptor over only when it succeeds; after a failure it must be closed by
    // hand.
    if (diagnosticsFd >= 0)
      ::close(diagnosticsFd);
    fail("Could not open private stem render diagnostics.");
  }
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> diagnosticsOwner(diagnostics, std::fclose);
  try {
    requireSharedCrt(true);
    redirectStandardStreams(diagnosticsFd);
  } catch (const std::exception&) {
    fail("Could not initialize the native stem runtime environment or diagnostics.");
  }

  // Lives until the function returns and is verified again after the engine is loaded and after
  // the separation, so the receipt's digest describes one unchanged file.
  const RuntimeFileLock systemLock(systemRuntimeFilePath());
  if (json::text(request["system_runtime_sha256"]) != text(systemLock.sha256()))
    fail("The system runtime changed before stem inference.");

  const std::string manifestDigest = json::text(request["manifest_sha256"]).toStdString();
  // A SHA-256 digest written in hexadecimal has 64 characters.
  if (manifestDigest.size() != 64)
    fail("Missing private stem manifest authority.");
  const auto manifest = dependencies::parseManifest(requestPath(request, "manifest"), manifestDigest);
  if (manifest.protocol != 2 || manifest.platform != id::platformTag || manifest.architecture != id::architecture)
    fail("The stem render child requires its authenticated generation.");

  // Always the default store: a development root in a request is never
  // honoured, because any local process can start a child with its pipes.
  const dependencies::Store store(dependencies::defaultStoreRoot());
  // The callback gives the watchdog a turn during the lease; its own answer is false each time.
  const auto paths = dependencies::leaseStemWorker(store.root, manifest, [&] {
    watchdog.check();
    return false;
  });
  struct stat self {
  }, leased{};
  // Device and inode together name a file whatever its path, so this proves that the running
  // program is the leased executable. stat follows the link in /proc, whereas lstat does not, so a
  // symbolic link at the leased path would not match.
  if (::stat("/proc/self/exe", &self) != 0 || ::lstat(paths.workerExecutable.c_str(), &leased) != 0 ||
      self.st_dev != leased.st_dev || self.st_ino != leased.st_ino ||
      json::text(request["generation"]) != text(paths.generationIdentity))
    fail("The stem render child belongs to another generation.");
  dependencies::resolveStemComponents(store, manifest);
  watchdog.check();

  const auto& framesValue = request["frames"];
  const std::string preset = json::text(request["preset"]).toStdString();
  const std::string backend = json::text(request["backend"]).toStdString();
  arithmeticProfileName(backend);
  // The type test must come first because integer() is dereferenced after it. Requiring at least 1
  // also means the cast to unsigned below keeps the value.
  if (!isInteger(framesValue) || *framesValue.integer() < 1 || (preset != "normal" && preset != "extended"))
    fail("Invalid private stem render geometry.");
  const auto frames = static_cast<std::uint64_t>(*framesValue.integer());

  const fs::path output = requestPath(request, "output");
  struct stat outputStatus {};
  // lstat does not follow links, so a symbolic link with a fitting name is refused even if it
  // points to a folder.
  if (!platform::isStagingFolderName(output.filename().string(), stagingKind) ||
      ::lstat(output.c_str(), &outputStatus) != 0 || !S_ISDIR(outputStatus.st_mode))
    fail("The stem render output is not owned staging.");

  EngineApi engine;
  loadEngineApi(engine, paths, backend, nullptr);
  // Has to follow the load, since it looks at the libraries that are then in the process; both
  // checks are repeated after the run.
  verifyLoadedSharedCrt(systemLock);
  systemLock.verify();

  auto receipt = separateWithEngine(
      engine, paths, requestPath(request, "input"), output, frames, json::text(request["preprocessing"]).toStdString(),
      backend, preset == "normal" ? DemucsPreset::normal : DemucsPreset::extended, events, watchdog);
  watchdog.check();
  verifyLoadedSharedCrt(systemLock);
  systemLock.verify();

  const auto self_identity = update::currentProcessIdentity();
  if (!self_identity.isValid())
    fail("Could not identify stem inference.");
  auto process = prototype::JsonNode::ofObject();
  process.set("pid", prototype::JsonNode::ofInteger(::getpid()));
  // Taken from the pidfd, not from getppid(), whose answer changes when the parent dies. The
  // parent compares it with its own pid.
  process.set("parent_pid", prototype::JsonNode::ofInteger(pidOfPidfd(parentFd)));
  // Sent as text because RenderProgressReader accepts only a string here.
  process.set("creation_filetime", prototype::JsonNode::ofText(std::to_string(self_identity.birth)));
  process.set("libraries", json::toNode(runtimeLibraries(engine)));
  process.set("engine", textNode(engineModulePath(engine)));
  receipt.set("engine_process", std::move(process));
  receipt.set("system_runtime_sha256", textNode(systemLock.sha256()));
  auto fields = prototype::JsonNode::ofObject();
  fields.set("receipt", std::move(receipt));
  events.emit("engine_result", fields);
  watchdog.stop();
  return 0;
}

} // namespace

int parseInheritedHandle(const char* value) {
  if (value == nullptr || *value == '\0')
    fail("Missing private stem render handle.");
  unsigned long long number = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9')
      fail("Invalid private stem render handle.");
    const unsigned digit = static_cast<unsigned>(*c - '0');
    // Tested before multiplying, so the number cannot wrap round: with 1844674407370955161
    // gathered, a further 5 still fits 64 bits, but a 6 is refused.
    if (number > (~0ull - digit) / 10)
      fail("Invalid private stem render handle.");
    number = number * 10 + digit;
  }
  // Standard input is never a valid handle here, and a larger number would not fit the int below.
  if (number == 0 || number > static_cast<unsigned long long>(INT_MAX))
    fail("Unbound private stem render handle.");
  const int fd = static_cast<int>(number);
  const int flags = ::fcntl(fd, F_GETFD);
  // Only a descriptor the parent meant to hand over (not close-on-exec).
  if (flags < 0 || (flags & FD_CLOEXEC) != 0)
    fail("Unbound private stem render handle.");
  return fd;
}

std::string readRenderRequest(int requestFd, int parentFd) {
  const pid_t parent = pidOfPidfd(parentFd);
  // The pidfd must name a running process that is also our direct parent. Checked before the first
  // read, so a child whose worker has gone does not wait for a request.
  if (!isFifo(requestFd) || parent <= 0 || !parentRuns(parentFd) || ::getppid() != parent)
    fail("The stem render parent is unavailable.");
  unsigned char prefix[4];
  readExactly(requestFd, prefix, sizeof prefix);
  // The casts come before the shifts because an unsigned char would be promoted to signed int,
  // where a high top byte does not fit.
  const std::uint32_t length = static_cast<std::uint32_t>(prefix[0]) | static_cast<std::uint32_t>(prefix[1]) << 8 |
                               static_cast<std::uint32_t>(prefix[2]) << 16 |
                               static_cast<std::uint32_t>(prefix[3]) << 24;
  // Checked before the string is allocated, so a wrong prefix cannot ask for up to 4 GiB.
  if (length < 1 || length > kMaxRenderRequestBytes)
    fail("Invalid private stem request length.");
  std::string request(length, '\0');
  readExactly(requestFd, request.data(), request.size());
  return request;
}

int renderChildMain(int argc, const char* const* argv) {
  // Dies with the worker; the parent check below closes the window before
  // this took effect.
  struct sigaction ending {};
  ending.sa_handler = endWithTheWorker;
  sigemptyset(&ending.sa_mask);
  // A signal with a handler is asked for so that the whole group can be ended. If either call
  // fails, the kernel sends SIGKILL instead, which ends this process alone.
  if (::sigaction(SIGRTMIN, &ending, nullptr) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGRTMIN) != 0)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The program name, the switch and three descriptor numbers.
  if (argc != 5)
    fail("Invalid private stem render invocation.");
  const int requestFd = parseInheritedHandle(argv[2]);
  const int progressFd = parseInheritedHandle(argv[3]);
  const int parentFd = parseInheritedHandle(argv[4]);
  // The numbers must differ because each descriptor is closed separately. They are marked
  // close-on-exec only after parsing, as parseInheritedHandle refuses one that already is.
  if (requestFd == progressFd || requestFd == parentFd || progressFd == parentFd || !isFifo(progressFd))
    fail("Invalid private stem render handles.");
  ::fcntl(requestFd, F_SETFD, FD_CLOEXEC);
  ::fcntl(progressFd, F_SETFD, FD_CLOEXEC);
  ::fcntl(parentFd, F_SETFD, FD_CLOEXEC);
  const std::string request = readRenderRequest(requestFd, parentFd);
  ::close(requestFd);
  std::FILE* progress = ::fdopen(progressFd, "w");
  if (progress == nullptr) {
    ::close(progressFd);
    fail("Could not open private stem render progress.");
  }
  // Takes the stream over and closes it on return. It stands outside the try block so that the
  // handlers can still report on it.
  Events events(progress);
  Watchdog watchdog;
  try {
    return work(request, parentFd, events, watchdog);
  } catch (const Cancelled&) {
    // A cancelled run sends no error record; the parent sees only the exit code.
    return 130;
  } catch (const std::exception& error) {
    // The pipe itself may be what failed, so a second failure is swallowed and the exit code 1 has
    // to tell the parent.
    try {
      // Cut so that the parent's reader takes it, control characters and all.
      const std::string message = eventText(error.what());
      events.emit("engine_error",
                  {{"message", juce::String::fromUTF8(message.data(), static_cast<int>(message.size()))}});
    } catch (const std::exception&) {
      // Nothing more can be reported.
    }
    return 1;
  }
}

} // namespace sorvane::stems::worker_detail
