/*
 * Runs one separation in a child process and vets what comes back. renderInChild fills in the
 * request, startRenderChild creates the pipes and the held child, reports its identity, resumes it
 * and sends the request, and drain then splits the progress pipe into lines for
 * RenderProgressReader. The reader forwards progress and keeps one receipt or one error, which is
 * judged only after the child has exited and the pipe is empty. The RenderChild object owns the
 * process and the read end of the pipe, so leaving by an exception also ends the child.
 */
#include "stems/worker/RenderChild.h"

#include "decoding/json/BoundedJson.h"
#include "decoding/json/JsonFields.h"
#include "decoding/json/JsonWriter.h"
#include "platform/identity.h"
#include "release/ProcessIdentity.h"
#include "stems/profile/CpuArithmeticProfile.h"
#include "stems/runtime/WorkerText.h"
#include "stems/worker/ReceiptText.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace sorvane::stems::worker_detail {
namespace {

// Closes at scope end whatever is still held, so each early failure in startRenderChild leaves
// nothing open. An entry of -1 has been released or never opened.
struct Descriptors {
  std::vector<int> fds;
  ~Descriptors() {
    for (const int fd : fds)
      if (fd >= 0)
        ::close(fd);
  }
  int add(int fd) {
    fds.push_back(fd);
    return fd;
  }
  void close(int& fd) {
    // The entry is cleared as well as the caller's variable; otherwise the destructor would close
    // the same number again, which may belong to another file by then.
    for (auto& held : fds)
      if (held == fd)
        held = -1;
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
};

void makePipe(int (&ends)[2], const char* failure) {
  if (::pipe2(ends, O_CLOEXEC) != 0)
    fail(failure);
}

// The inherited environment without the loader's variables (as for every
// child) and without the arithmetic controls, then with the backend's
// profile, which the loader and OpenMP read only at start.
std::vector<std::string> childEnvironment(const std::string& backend) {
  // "cpu-avx2" selects profile 1 and every other backend profile 0. The same number picks the
  // profile's name and the entry in each control's list of values.
  const int profile = backend == "cpu-avx2" ? 1 : 0;
  std::vector<std::string> result;
  for (auto& variable : platform::childEnvironment()) {
    const std::string_view name = std::string_view(variable).substr(0, variable.find('='));
    bool controlled = name == kCpuProfileVariable;
    for (const auto& control : kCpuControls)
      controlled = controlled || name == control.name;
    // Inherited settings are dropped rather than overridden, so each controlled name appears once,
    // with the value appended below.
    if (!controlled)
      result.push_back(std::move(variable));
  }
  result.push_back(std::string(kCpuProfileVariable) + "=" + std::string(cpuProfileNameOf(profile)));
  for (const auto& control : kCpuControls)
    result.push_back(std::string(control.name) + "=" + std::string(control.values[static_cast<std::size_t>(profile)]));
  return result;
}

void writeAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // A pipe may take fewer bytes than offered, so the loop goes on from where the last write
    // stopped; an interrupted write is simply repeated.
    const ssize_t wrote = ::write(fd, bytes, size);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0)
      fail("Could not deliver the stem render request.");
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

using json::isInteger;

} // namespace

std::string renderRequestText(const RenderRequest& request) {
  auto* object = new juce::DynamicObject();
  // The var holds a counted reference to the object, so it is freed on every way out.
  const juce::var holder(object);
  object->setProperty("schema", 1);
  object->setProperty("manifest", text(request.manifest.string()));
  object->setProperty("manifest_sha256", text(request.manifestDigest));
  object->setProperty("system_runtime_sha256", text(request.systemRuntimeDigest));
  // An absent cancel file is sent as JSON null, not as an empty path.
  object->setProperty("cancel", request.cancel.empty() ? juce::var() : juce::var(text(request.cancel.string())));
  object->setProperty("input", text(request.input.string()));
  object->setProperty("output", text(request.output.string()));
  object->setProperty("frames", static_cast<juce::int64>(request.frames));
  object->setProperty("preset", request.preset == DemucsPreset::extended ? "extended" : "normal");
  object->setProperty("backend", text(request.backend));
  object->setProperty("preprocessing", text(request.preprocessing));
  object->setProperty("generation", text(request.generation));
  return json::write(holder);
}

prototype::JsonNode parseRenderRequestObject(std::string_view requestText) {
  // The limit equals kMaxRenderRequestBytes. Only the object shape and the schema number are
  // checked here; the other members are checked by work() as it comes to them.
  auto request = prototype::readBoundedJson(requestText.data(), requestText.size(), 65536);
  if (!json::isObject(request) || !isInteger(request["schema"], 1))
    fail("Invalid private stem render request.");
  return request;
}

RenderChild::~RenderChild() {
  // Ends and reaps the group's leader if it still runs. The signal to the group below then reaches
  // members that outlived it.
  terminate();
  // As a job closing does: whatever the child started goes with it. The
  // group's id cannot be taken again while any member lives.
  if (pid > 0)
    ::kill(-pid, SIGKILL);
  if (progressPipe >= 0)
    ::close(progressPipe);
}

bool RenderChild::exited() {
  // A child that was never started counts as exited, which makes terminate() do nothing for it;
  // its exitCode stays -1.
  if (exitCode >= 0 || process == nullptr)
    return true;
  const auto code = process->tryWait();
  if (!code)
    return false;
  // A negative exitCode means "not reaped yet" in this class, so a negative code from tryWait is
  // stored as 1.
  exitCode = *code < 0 ? 1 : *code;
  return true;
}

void RenderChild::terminate() noexcept {
  if (exited())
    return;
  // The child leads its own process group, so everything it started goes too.
  process->kill();
  // The wait reaps the killed child, and the stored code is 128 + 9 = 137, the shell's convention
  // for SIGKILL.
  process->wait();
  exitCode = 128 + SIGKILL;
}

bool RenderChild::drain(const std::function<void(std::string_view)>& handler) {
  char buffer[16384];
  // One read of at most 16384 bytes for each call; callers repeat the call to empty the pipe.
  const ssize_t got = ::read(progressPipe, buffer, sizeof buffer);
  if (got == 0)
    return false;
  if (got < 0) {
    // An interrupted read says nothing about the pipe's contents, so the caller is told to try
    // again.
    if (errno == EINTR)
      return true;
    // Empty for now: after the child's exit that is the end, even when
    // something the child started still holds the write end open.
    if (errno == EAGAIN)
      return false;
    fail("Could not receive stem render progress.");
  }
  pending.append(buffer, static_cast<std::size_t>(got));
  // Tested before lines are taken out, so the bound covers the unfinished tail together with the
  // bytes just read.
  if (pending.size() > kMaxPendingProgressBytes)
    fail("Stem render progress exceeded its bound.");
  for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
    const std::string line = pending.substr(0, end);
    // The line is removed before the handler sees it, so a handler that throws does not leave it
    // pending. Only the line feed is cut off: the carriage return written by emit stays at the
    // end, where JSON counts it as white space.
    pending.erase(0, end + 1);
    handler(line);
  }
  return true;
}

void startRenderChild(RenderChild& child, const fs::path& executable, std::string_view request, int diagnostics,
                      const std::string& backend, const std::function<void(pid_t, std::uint64_t)>& started) {
  // Refused before any pipe or process exists. The child's readRenderRequest applies the same
  // range to the length it receives.
  if (request.empty() || request.size() > kMaxRenderRequestBytes)
    fail("Invalid stem render request size.");
  // Entries are found by position later: 0 and 1 are the request pipe, 2 and 3 the progress pipe,
  // 4 the pidfd. Keep this order of add() calls.
  Descriptors held;
  int requestPipe[2], progress[2];
  makePipe(requestPipe, "Could not create stem request pipe.");
  held.add(requestPipe[0]);
  held.add(requestPipe[1]);
  makePipe(progress, "Could not create stem progress pipe.");
  held.add(progress[0]);
  held.add(progress[1]);
  // A pidfd of this very process. The child polls it to learn whether its parent still runs, which
  // a bare pid could not tell once the number is taken again.
  const int parent = held.add(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
  if (parent < 0)
    fail("Could not bind the stem render parent.");
  // A negative diagnostics descriptor ends in the failure below; there is no silent run without
  // diagnostics.
  const int diagnosticsCopy = diagnostics < 0 ? -1 : held.add(::fcntl(diagnostics, F_DUPFD_CLOEXEC, 0));
  if (diagnosticsCopy < 0)
    fail("Could not inherit stem diagnostics.");
  const int null = held.add(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null < 0)
    fail("Could not open the stem render input handle.");

  // Held until its identity is registered, then resumed, so the start
  // ticks named in "engine_process" belong to the program before it runs.
  // Exactly five descriptors cross: input, output and error, the two pipe
  // ends and the parent's pidfd; everything else is closed.
  platform::ChildSpec spec;
  spec.executable = executable;
  // The three numbers are the child's descriptors from the table below: 3 reads the request, 4
  // writes progress, 5 is the parent's pidfd.
  spec.arguments = {kRenderChildSwitch, "3", "4", "5"};
  spec.environment = childEnvironment(backend);
  spec.descriptors = {{null, 0},           {diagnosticsCopy, 1}, {diagnosticsCopy, 2},
                      {requestPipe[0], 3}, {progress[1], 4},     {parent, 5}};
  try {
    child.process = std::make_unique<platform::ChildStartup>(spec);
  } catch (const std::system_error&) {
    fail("Could not create the stem render process.");
  }
  const pid_t pid = child.process->pid();
  // Set before anything below can throw, because the destructor needs it to kill the group.
  child.pid = pid;
  try {
    const auto identity = update::identifyProcess(static_cast<std::uint64_t>(pid));
    // A start time of 0 is refused too: the reader later matches the receipt against this value.
    if (!identity || identity->birth == 0)
      fail("Could not identify the stem render process.");
    child.creation = identity->birth;
    // Runs while the child is still held. If it throws, the catch block ends the child before it
    // has run.
    started(pid, child.creation);
    if (!child.process->resume())
      fail("Could not create the stem render process.");
    // drain() relies on EAGAIN to return when the pipe is empty. The two ends of a pipe have
    // separate flags, so the child's writes still block when it is full.
    const int flags = ::fcntl(progress[0], F_GETFL);
    if (flags < 0 || ::fcntl(progress[0], F_SETFL, flags | O_NONBLOCK) != 0)
      fail("Could not read stem render progress.");
    child.progressPipe = progress[0];
    // The read end now belongs to the child object. Entry 2 is progress[0]; left in place, it
    // would be closed here and again by ~RenderChild.
    held.fds[2] = -1;
    held.close(requestPipe[0]);
    // While this process kept a write end open, reading the pipe could never report its end.
    held.close(progress[1]);
    const std::uint32_t length = static_cast<std::uint32_t>(request.size());
    // Lowest byte first, as readRenderRequest puts it together: a request of 300 bytes is
    // announced as 2C 01 00 00.
    const unsigned char prefix[4] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                                     static_cast<unsigned char>(length >> 16),
                                     static_cast<unsigned char>(length >> 24)};
    writeAll(requestPipe[1], prefix, sizeof prefix);
    writeAll(requestPipe[1], request.data(), request.size());
    held.close(requestPipe[1]);
  } catch (...) {
    // Ends the child at once, whichever step failed; the caller's object still closes the pipe if
    // it had taken it over.
    child.terminate();
    throw;
  }
}

RenderProgressReader::RenderProgressReader(Events& events, const Watchdog& watchdog, pid_t child,
                                           std::uint64_t creation, std::string systemRuntimeDigest,
                                           std::string generation, std::string backend)
    : events_(events), watchdog_(watchdog), child_(child), creation_(creation),
      systemRuntimeDigest_(std::move(systemRuntimeDigest)), generation_(std::move(generation)),
      backend_(std::move(backend)) {}

void RenderProgressReader::line(std::string_view lineText) {
  watchdog_.check();
  const auto record = prototype::readBoundedJson(lineText.data(), lineText.size(), kMaxPendingProgressBytes);
  if (!json::isObject(record) || !isInteger(record["protocol"], 2))
    fail("Invalid private stem progress.");
  const juce::String event = json::text(record["event"]);
  // True until a receipt or an error has been stored, so a child can report only one outcome.
  const bool first = receipt.isNull() && error.empty();
  if (event == "progress") {
    const auto* fraction = record.find("progress");
    // Each member may be missing, but one that is present must have the right type; the number
    // test also covers the dereference below.
    if ((fraction != nullptr && !json::isNumber(*fraction)) || !json::isAbsentOrText(record, "phase") ||
        !json::isAbsentOrText(record, "message"))
      fail("Invalid private stem progress.");
    // A missing fraction is passed as -1.0, which Events::progress takes as none and leaves out of
    // the event.
    events_.progress(json::text(record["phase"]), json::text(record["message"]),
                     fraction != nullptr ? *fraction->number() : -1.0);
    return;
  }
  if (event == "engine_result" && first) {
    const auto& candidate = record["receipt"];
    const auto& process = candidate["engine_process"];
    // Ties the receipt to this run: the child's pid and start ticks, this process as parent, and
    // the runtime digest, generation and arithmetic profile expected for it. The start ticks
    // travel as text, so they are compared as text.
    const bool same = json::isObject(candidate) && json::isObject(process) && isInteger(process["pid"], child_) &&
                      process["creation_filetime"].isString() &&
                      json::text(process["creation_filetime"]) == juce::String(std::to_string(creation_)) &&
                      isInteger(process["parent_pid"], ::getpid()) &&
                      json::text(candidate["system_runtime_sha256"]) == text(systemRuntimeDigest_) &&
                      json::text(candidate["verified_generation_identity"]) == text(generation_) &&
                      json::text(candidate["arithmetic_profile"]) == text(arithmeticProfileName(backend_));
    if (!same)
      fail("The stem render child returned another identity.");
    receipt = candidate;
    // The receipt is written out again later, so its numbers are respelled once here.
    settleNumbers(receipt);
    return;
  }
  if (event == "engine_error" && first) {
    error = firstCodePoints(json::text(record["message"]).toStdString(), 2048);
    // An empty error means "no error" to the code that reads it, so a failure without a message
    // must get one.
    if (error.empty())
      error = "The native stem render process failed.";
    return;
  }
  // Unknown names end here, and so does a second result or error, since first is false by then.
  fail("Unexpected private stem progress event.");
}

prototype::JsonNode renderInChild(const dependencies::Paths& paths, const fs::path& input, const fs::path& output,
                                  std::uint64_t frames, const std::string& preprocessing, const std::string& backend,
                                  DemucsPreset preset, Events& events, Watchdog& watchdog,
                                  const RenderChildAuthority& authority) {
  RenderRequest request;
  request.manifest = authority.manifest;
  request.manifestDigest = authority.manifestDigest;
  request.systemRuntimeDigest = authority.systemRuntimeDigest;
  request.cancel = authority.cancel;
  request.input = input;
  request.output = output;
  request.frames = frames;
  request.preset = preset;
  request.backend = backend;
  request.preprocessing = preprocessing;
  request.generation = paths.generationIdentity;

  RenderChild child;
  // Released before the child's record kills the group, so the watcher never
  // signals a group id that may have been taken again.
  struct HeldGroup {
    Watchdog& watchdog;
    ~HeldGroup() { watchdog.holdRenderGroup(0); }
  } held{watchdog};
  // Descriptor 2 makes the child's output and error go to this process's standard error.
  startRenderChild(child, paths.workerExecutable, renderRequestText(request), 2, backend,
                   [&](pid_t pid, std::uint64_t creation) {
                     // Comes before the event, so the watchdog already knows the group if emit
                     // throws.
                     watchdog.holdRenderGroup(pid);
                     events.emit("engine_process", {{"pid", static_cast<juce::int64>(pid)},
                                                    {"creation_filetime", juce::String(std::to_string(creation))},
                                                    {"parent_pid", static_cast<juce::int64>(::getpid())}});
                   });
  RenderProgressReader reader(events, watchdog, child.pid, child.creation, authority.systemRuntimeDigest,
                              paths.generationIdentity, backend);
  const auto handler = [&](std::string_view line) { reader.line(line); };
  // The result of drain() is ignored here because false may only mean that nothing has arrived
  // yet. Reading while the child runs also keeps it from blocking on a full pipe.
  while (!child.exited()) {
    watchdog.check();
    child.drain(handler);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The child may have written its last records just before exiting, so the pipe is emptied before
  // the outcome is judged.
  while (child.drain(handler))
    watchdog.check();
  watchdog.check();
  // What remains has no line feed, so the last record was cut short.
  if (!child.pending.empty())
    fail("Truncated private stem progress.");
  // Success needs all three: exit code 0, a receipt and no reported error. The child's own message
  // is preferred to the general one.
  if (child.exitCode != 0 || !json::isObject(reader.receipt) || !reader.error.empty())
    fail(reader.error.empty() ? "The native stem render process failed." : reader.error);

  // Works on a copy, so the returned receipt keeps its engine_process as it was received.
  auto fields = reader.receipt["engine_process"];
  for (const char* name : {"arithmetic_profile", "system_runtime_sha256", "arithmetic_observation"})
    fields.set(name, reader.receipt[name]);
  events.emit("engine_process_complete", fields);
  return reader.receipt;
}

} // namespace sorvane::stems::worker_detail
