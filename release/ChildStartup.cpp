/*
 * Creates a child of the selected release, has the store register it, and only then lets it run.
 * The constructor passes admitChild a callback that checks the executable and creates the held
 * child; resume refuses to act until that admission has succeeded. startAsyncChild does the whole
 * sequence on a background thread, polls for the exit and delivers the code or the failure through
 * a future.
 */
#include "release/ChildStartup.h"

#include "platform/ChildStartup.h"
#include "platform/Utf8Validation.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace sorvane::update::lifecycle {

namespace {

[[noreturn]] void failText(const char* text) {
  throw std::runtime_error(text);
}

// Leaves out the release folder, which the creating callback compares separately.
bool sameRelease(const Selection& a, const Selection& b) {
  return a.slot == b.slot && a.number == b.number && a.digest == b.digest && a.generation == b.generation;
}

} // namespace

// The child is set as soon as it exists, registered only after the store has accepted it. In
// between, destroying the record ends the held child.
struct ChildStartup::Record {
  ProcessIdentity process;
  bool registered = false;
  std::optional<platform::ChildStartup> child;
};

// Resolves links on both sides, then compares the paths element by element. A text prefix would
// not do: "/r/A" is a prefix of "/r/AB/tool", but the elements "A" and "AB" differ.
fs::path verifyChildExecutable(const Selection& admitted, const fs::path& executable) {
  if (executable.empty() || executable.is_absolute())
    failText("The child executable must belong to the selected runtime.");
  for (const auto& element : executable)
    if (element == "..")
      failText("The child executable escapes the selected runtime.");
  const fs::path directory = fs::canonical(admitted.releaseDirectory);
  const fs::path candidate = fs::canonical(directory / executable);
  auto inner = candidate.begin();
  for (const auto& element : directory) {
    if (inner == candidate.end() || *inner != element)
      failText("The child executable escapes the selected runtime.");
    ++inner;
  }
  // Having no element left means the path is the release folder itself, as for ".".
  if (inner == candidate.end() || !fs::is_regular_file(fs::status(candidate)))
    failText("The child executable is not a runtime file.");
  return candidate;
}

ChildStartup::ChildStartup(const ReleaseStore& store, const Selection& selection, const fs::path& executable,
                           std::vector<std::string> arguments, Observer observer)
    : record_(std::make_unique<Record>()) {
  if (selection.number == 0 || !selection.error.empty())
    failText("Cannot start a child without a selected release.");
  // A program receives its arguments as null-terminated strings, so a null byte inside one would
  // cut it short.
  for (const auto& argument : arguments)
    if (argument.find('\0') != std::string::npos)
      failText("The child arguments contain a null byte.");
  for (const auto& argument : arguments)
    if (!platform::isValidUtf8(argument.data(), argument.size()))
      failText("The child arguments are not valid UTF-8.");

  Record& record = *record_;
  // Runs inside admitChild, under its lock, which is why capturing locals by reference works. What
  // it throws comes back as the error text of the answer and is thrown again at the end of the
  // constructor.
  const auto create = [&](const Selection& admitted) -> ProcessIdentity {
    if (!sameRelease(admitted, selection) || admitted.releaseDirectory != selection.releaseDirectory)
      failText("The child release does not match its executable.");
    const fs::path program = verifyChildExecutable(admitted, executable);
    platform::ChildSpec spec;
    spec.executable = program;
    spec.arguments = arguments;
    spec.environment = platform::childEnvironment();
    spec.workingDirectory = program.parent_path();
    try {
      // Stored in the record before anything else can fail, so that every later failure still
      // finds the child there to clean up.
      record.child.emplace(spec);
    } catch (const std::system_error&) {
      failText("Cannot create the protected child.");
    }
    const auto identity = identifyProcess(static_cast<std::uint64_t>(record.child->pid()));
    if (!identity)
      failText("Cannot identify the protected child.");
    record.process = *identity;
    // This call happens while admitChild holds admission.lock; the "registered" one comes after
    // the lock is released. An exception from the observer here makes the admission fail.
    if (observer)
      observer("created", record.process);
    return record.process;
  };

  const Selection answer = store.admitChild({selection.number, selection.digest}, create, probeProcess);
  if (answer.number != 0 && answer.error.empty() && sameRelease(answer, selection)) {
    record.registered = true;
    if (observer)
      observer("registered", record.process);
    return;
  }
  // The unique_ptr member is destroyed on the way out, killing a held child.
  throw std::runtime_error(answer.error.empty() ? "Cannot admit the protected child." : answer.error);
}

ChildStartup::~ChildStartup() = default;

// Works once: a second call returns false, as does a call without a registered child.
bool ChildStartup::resume() noexcept {
  Record& record = *record_;
  if (!record.registered || !record.child || record.child->isResumed())
    return false;
  return record.child->resume();
}

std::optional<std::uint32_t> ChildStartup::tryWait() noexcept {
  Record& record = *record_;
  // Answers 1 rather than nothing, so a caller polling a child that was never resumed does not
  // loop forever.
  if (!record.child || !record.child->isResumed())
    return 1u;
  const auto code = record.child->tryWait();
  if (!code)
    return std::nullopt;
  // A negative code becomes 1, while 0 and positive codes such as 137 pass unchanged.
  return *code < 0 ? 1u : static_cast<std::uint32_t>(*code);
}

// Maps codes as tryWait does, but blocks until the child has ended.
std::uint32_t ChildStartup::wait() noexcept {
  Record& record = *record_;
  if (!record.child || !record.child->isResumed())
    return 1;
  const int code = record.child->wait();
  return code < 0 ? 1u : static_cast<std::uint32_t>(code);
}

const ProcessIdentity& ChildStartup::process() const noexcept {
  return record_->process;
}

std::future<ChildExit> startAsyncChild(fs::path releaseRoot, fs::path dependencyRoot,
                                       std::shared_ptr<const PayloadVerifier> verifier, Selection selection,
                                       fs::path executable, std::vector<std::string> arguments,
                                       platform::BackgroundThreads& owner) {
  if (!verifier)
    throw std::invalid_argument("A retained child payload verifier is required.");
  // Shared between the thread's function and the failure path at the end, since both need the same
  // promise. It also keeps the verifier alive, which the store receives by reference.
  struct Task {
    fs::path releaseRoot;
    fs::path dependencyRoot;
    std::shared_ptr<const PayloadVerifier> verifier;
    Selection selection;
    fs::path executable;
    std::vector<std::string> arguments;
    std::promise<ChildExit> promise;
  };
  auto task = std::make_shared<Task>(Task{std::move(releaseRoot),
                                          std::move(dependencyRoot),
                                          std::move(verifier),
                                          std::move(selection),
                                          std::move(executable),
                                          std::move(arguments),
                                          {}});
  std::future<ChildExit> result = task->promise.get_future();
  // The held child dies with the thread that created it, so this thread
  // creates it and stays until it has ended or the owner shuts down.
  const bool started = owner.start([task](const platform::BackgroundThreads::Stop& stop) {
    try {
      const ReleaseStore store(task->releaseRoot, task->dependencyRoot, *task->verifier);
      std::optional<ChildStartup> child;
      child.emplace(store, task->selection, task->executable, task->arguments);
      if (!child->resume()) {
        // Ends the held child before the future reports the failure.
        child.reset();
        throw std::runtime_error("Cannot resume the asynchronous release child.");
      }
      auto pause = std::chrono::milliseconds(5);
      std::optional<std::uint32_t> code;
      // Tests whether a code is present, not its value, so exit code 0 ends the loop too. The
      // pauses run 5, 10, 20, 40, 80 and then 100 ms, so a short child is noticed quickly and a
      // long one costs little.
      while (!(code = child->tryWait())) {
        // The resumed child goes on by itself; only the wait ends here.
        if (stop.waitFor(pause))
          throw std::runtime_error("Stopped waiting for the release child at shutdown.");
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
      }
      task->promise.set_value({child->process(), *code});
    } catch (...) {
      task->promise.set_exception(std::current_exception());
    }
  });
  // Relies on the function not having run when start returns false: a promise takes one result,
  // and setting a second one throws.
  if (!started)
    task->promise.set_exception(
        std::make_exception_ptr(std::runtime_error("Cannot start the asynchronous release child.")));
  return result;
}

} // namespace sorvane::update::lifecycle
