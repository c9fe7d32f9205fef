/*
 * Runs one worker process from preparation to judged result. The run first gathers what the worker
 * depends on (memory reservation, job folder and lease, dependency lease, runtime lock), then
 * launches it, follows its events file in a polling loop and checks the final event against the
 * request. These holders are locals of one function, so they outlast the process and are released
 * on every way out, exceptions included. The result is filled in by reference along the way, which
 * lets the outer call still report the job folder and log after a throw.
 */
#include "stems/cache/SamplerStemWorker.h"

#include "decoding/SamplerStemStorage.h"
#include "decoding/json/JsonFields.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "decoding/paths/ExtendedLengthPath.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "stems/cache/SamplerStemCache.h"
#include "stems/cache/StemDependencyManifest.h"
#include "stems/cache/StemWorkerEvents.h"
#include "stems/cache/StemWorkerLaunch.h"
#include "stems/runtime/RuntimeFileLock.h"
#include "stems/runtime/StemReadiness.h"
#include "stems/staging/TemporaryStemDirectory.h"

#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace sorvane {
namespace {

using Command = SamplerStemWorker::Command;

// Zero or less means no override, and the command's own time applies. They are atomic because a
// run may read them on another thread than the one that sets them.
std::atomic<std::int64_t> stallForTests{0};
std::atomic<std::int64_t> graceForTests{0};

constexpr std::int64_t kPollMilliseconds = 80;

// A static local, built at first use. No lock guards it, so set the hook before a run begins.
std::function<void()>& beforeStartHook() {
  static std::function<void()> hook;
  return hook;
}

// The longest silence allowed between two changes in the events file, not a limit on the whole
// run: 30 seconds for status, two minutes for the rest.
std::int64_t stallTimeout(Command command) {
  if (const auto value = stallForTests.load(); value > 0)
    return value;
  return command == Command::status ? 30000 : 120000;
}

// How long a worker may take to end by itself after the cancel file is written, before it is
// terminated. A warmup gets only a quarter of a second, the other commands 7.8 seconds.
std::int64_t graceAfterCancel(Command command) {
  if (const auto value = graceForTests.load(); value > 0)
    return value;
  return command == Command::warmup ? 250 : 7800;
}

const char* memoryLabel(Command command) {
  return command == Command::setup || command == Command::warmup ? "Stem preparation" : "Stem separation";
}

// The name the last event must carry for the command to count as finished. Setup and warmup share
// "ready", so checkCompletion looks at further fields for a warmup.
juce::String expectedEvent(Command command) {
  switch (command) {
  case Command::status:
    return "status";
  case Command::separate:
    return "complete";
  case Command::setup:
  case Command::warmup:
    return "ready";
  }
  return {};
}

// A counter for measuring intervals, not the time of day, so setting the system clock doesn't
// disturb the time-outs.
std::int64_t nowMilliseconds() {
  return static_cast<std::int64_t>(juce::Time::getMillisecondCounterHiRes());
}

// Looks at the entry itself, so a symbolic link whose target is gone still counts as existing.
// isRegularFile follows links instead, and accepts a link that leads to a regular file.
bool entryExists(const juce::File& file) {
  struct stat status {};
  return ::lstat(stems::extendedLengthPathOf(file).c_str(), &status) == 0;
}

bool isRegularFile(const juce::File& file) {
  struct stat status {};
  return ::stat(stems::extendedLengthPathOf(file).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// "cancel" and CR LF, moved over the cancel file.
bool writeCancelFile(const juce::File& file) {
  try {
    platform::PendingFile pending(stems::extendedLengthPathOf(file), platform::AtomicFileTexts{});
    static constexpr char text[] = "cancel\r\n";
    // The size less one leaves out the terminating zero, so the file holds exactly 8 bytes.
    pending.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text), sizeof text - 1));
    pending.flush();
    pending.commit();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A worker killed in an earlier job left its staging folder beside that
// job's output folder; each separation sweeps those beside every output
// folder next to its own. Only folders no live worker holds go.
void sweepAbandonedStaging(const std::filesystem::path& output) {
  // Goes up two levels: for "jobs/a/stems" this is "jobs", and each folder directly in it, "a"
  // included, is swept.
  const std::filesystem::path outputs = output.parent_path().parent_path();
  std::error_code error;
  int examined = 0;
  // A folder that can't be read ends the sweep quietly, since leftovers must not stop a new
  // separation. The cap of 4096 entries bounds the time spent here.
  for (std::filesystem::directory_iterator it(outputs, error), end; !error && it != end && examined < 4096;
       it.increment(error), ++examined) {
    std::error_code ignored;
    // The status of the entry itself is asked for, so a link to a folder is not followed out of
    // this tree.
    if (std::filesystem::is_directory(it->symlink_status(ignored)))
      stems::sweepStaleTemporaryDirectories(it->path(), false);
  }
}

juce::String cut(const juce::String& text, int limit) {
  return text.substring(0, limit);
}

// One started run: the steps that may throw, with what they hold.
class WorkerRun {
public:
  // Keeps references only, so the object must not outlive the call that made it. `started` tells
  // the caller whether a process was ever launched.
  WorkerRun(const SamplerStemWorker::Request& request, const std::atomic<bool>& cancel,
            const SamplerStemWorker::ProgressCallback& progress, SamplerStemWorker::Result& result, bool& started)
      : request_(request), cancel_(cancel), progress_(progress), result_(result), started_(started) {}

  void run();

private:
  void watch(StemWorkerProcess& process, StemWorkerEvents& events, const juce::File& cancelFile);
  void checkCompletion(StemWorkerProcess& process, const std::string& backend, const std::string& processing);

  const SamplerStemWorker::Request& request_;
  const std::atomic<bool>& cancel_;
  const SamplerStemWorker::ProgressCallback& progress_;
  SamplerStemWorker::Result& result_;
  bool& started_;
};

void WorkerRun::run() {
  const Command command = request_.command;
  // Reserved first and held until this function returns, so the reservation covers the worker's
  // whole life.
  const engine::AudioProcessingMemory::Scoped memory(stemProcessingReservation(command), memoryLabel(command));

  const juce::File engineRoot = stems::fileFromExtendedLengthPath(
      stems::extendedLengthPathOf(request_.root == juce::File() ? stems::defaultStemEngineRoot() : request_.root));
  const juce::File localData = stems::fileFromExtendedLengthPath(platform::folders::data().parent_path());
  const juce::File job = stemWorkerJobDirectory(engineRoot, localData);
  // Recorded before anything is created, so that a later exception can still be reported together
  // with this folder's log.
  result_.directory = job;

  // Old job folders are collected before this run's folder is created and leased. Neither optional
  // check is passed, so only the limits and the storage's own rules decide.
  SamplerStemCache::collectFolders(job.getParentDirectory(), SamplerStemStorage::Kind::diagnostics,
                                   kStemJobFolderLimits, {}, {});
  if (!job.isDirectory() && !job.createDirectory())
    throw std::runtime_error("Could not create stem storage.");
  const auto jobLease = SamplerStemStorage::openLease(job, SamplerStemStorage::Kind::diagnostics, false, true);
  if (!jobLease)
    throw std::runtime_error("Could not retain the owned stem directory.");

  const auto manifestFile = stems::stemDependencyManifestFile();
  const auto manifest = stems::loadStemDependencyManifest(manifestFile);
  const auto store = stems::openStemDependencyStore(manifest);
  // The callback lets the wait for the lease notice a cancel request, as the polling loop isn't
  // running yet.
  const auto workerLease = dependencies::leaseStemWorker(store.root, manifest, [this] { return cancel_.load(); });

  const std::string backend(stems::preferredStemBackend());
  // One lock supplies the hash for both the processing identity and the worker's argument, so the
  // two describe the same file. It stays in scope for the verify() call after the worker has
  // ended.
  const stems::RuntimeFileLock runtimeLock(stems::systemRuntimeFilePath());
  const auto runtimeIdentity = stems::systemRuntimeIdentity(runtimeLock.sha256(), backend);
  const auto processing = stems::stemProcessingIdentity(manifest, request_.preset, runtimeIdentity);

  const juce::File eventsFile = job.getChildFile("events.jsonl");
  const juce::File cancelFile = job.getChildFile("cancel");
  juce::StringArray arguments{stems::fileFromExtendedLengthPath(workerLease.workerExecutable).getFullPathName(),
                              stemWorkerCommandName(command),
                              "--root",
                              engineRoot.getFullPathName(),
                              "--dependency-manifest",
                              juce::String::fromUTF8(manifestFile.c_str()),
                              "--events-file",
                              eventsFile.getFullPathName(),
                              "--log-file",
                              job.getChildFile("worker.log").getFullPathName(),
                              "--cancel-file",
                              cancelFile.getFullPathName(),
                              "--preset",
                              juce::String(std::string(stems::presetText(request_.preset))),
                              "--backend",
                              juce::String(backend),
                              "--system-runtime-sha256",
                              juce::String(runtimeLock.sha256()),
                              "--manifest-sha256",
                              juce::String(std::string(stems::pinnedStemManifestSha256()))};

  if (command == Command::separate) {
    const juce::File input = stems::fileFromExtendedLengthPath(stems::extendedLengthPathOf(request_.input));
    if (input == juce::File() || !isRegularFile(input)) {
      // Returning here leaves started_ false, so the caller hands back this message as it is,
      // without a log or a later look at the cancel flag.
      result_.error = "The stem source sample is missing";
      return;
    }
    const juce::File output = request_.output == juce::File() ? job.getChildFile("stems") : request_.output;
    // Any existing entry is refused, even an empty folder or a dangling link, so a separation
    // never starts on top of earlier output.
    if (entryExists(stems::fileFromExtendedLengthPath(stems::extendedLengthPathOf(output)))) {
      result_.error = "The stem output directory already exists";
      return;
    }
    arguments.addArray({"--input", request_.input.getFullPathName(), "--output", output.getFullPathName()});
    sweepAbandonedStaging(stems::extendedLengthPathOf(output));
  }

  if (beforeStartHook())
    beforeStartHook()();
  // The last look at the flag before a process exists. Taking the leases and hashing can take
  // time, and a cancel during them should not cost a launch.
  if (cancel_.load()) {
    result_.cancelled = true;
    return;
  }
  StemWorkerProcess process;
  if (!launchStemWorker(process, arguments)) {
    result_.error = "Could not start the local stem worker";
    return;
  }
  started_ = true;
  StemWorkerEvents events(eventsFile, command == Command::separate);
  watch(process, events, cancelFile);
  // Catches a cancel that came after the loop's last look. A cancelled or failed run skips the
  // completion check, so its first error is not replaced by a less exact one.
  result_.cancelled = result_.cancelled || cancel_.load();
  runtimeLock.verify();
  if (!result_.cancelled && result_.error.isEmpty())
    checkCompletion(process, backend, processing);
  result_.log = readLogTail(job.getChildFile("worker.log"));
}

// Polls until the worker ends, its events become unreadable, or its grace runs out. A cancel and a
// stall take the same way out: write the cancel file once, keep reading events during the grace,
// then terminate. A separation silent for just over 120 seconds gets its error then and is killed
// about 7.8 seconds later if it still runs.
void WorkerRun::watch(StemWorkerProcess& process, StemWorkerEvents& events, const juce::File& cancelFile) {
  const Command command = request_.command;
  const std::int64_t start = nowMilliseconds();
  std::int64_t lastActivity = start;
  std::uint64_t lastConsumed = 0;
  std::optional<std::int64_t> cancelSentAt;
  bool readable = true;
  for (;;) {
    if (process.hasEnded())
      break;
    // Unreadable events end the loop with no cancel file and no grace. The flag also prevents
    // another poll below.
    if (!events.poll(result_, progress_)) {
      readable = false;
      break;
    }
    const std::int64_t now = nowMilliseconds();
    if (cancel_.load())
      result_.cancelled = true;
    // Any change in the consumed count is a sign of life, whatever the event says.
    if (events.consumed() != lastConsumed) {
      lastConsumed = events.consumed();
      lastActivity = now;
    }
    // The test for an empty error keeps the first failure and stops this one from being set again
    // on each pass.
    if (now - lastActivity > stallTimeout(command) && result_.error.isEmpty())
      result_.error = "The local stem worker stopped reporting progress";
    if (result_.cancelled || result_.error.isNotEmpty()) {
      if (!cancelSentAt) {
        cancelSentAt = now;
        // Without the cancel file the worker can't be told to stop, so waiting out the grace would
        // be pointless.
        if (!writeCancelFile(cancelFile))
          break;
      }
      if (now - *cancelSentAt >= graceAfterCancel(command))
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds));
  }
  // The process may have ended since the loop broke, so it is asked again. A worker that ended by
  // itself gets one more poll, because it may have written its terminal event between the last
  // poll and its exit.
  if (!process.hasEnded())
    process.terminate();
  else if (readable)
    events.poll(result_, progress_);
}

// An exit code of 0 is not enough: the last event must also be the one this command ends with. On
// any mismatch the event stays in the result, but the error makes succeeded() false.
void WorkerRun::checkCompletion(StemWorkerProcess& process, const std::string& backend, const std::string& processing) {
  const auto exitCode = process.exitCode();
  const prototype::JsonNode& event = result_.event;
  if (!exitCode || *exitCode != 0 || !json::isObject(event) ||
      json::text(event["event"]) != expectedEvent(request_.command)) {
    result_.error = "The local stem worker stopped before completing its request";
    return;
  }
  // The field must be a true boolean, not merely present, and the backend must be the one asked
  // for, or the warmup prepared something else.
  if (request_.command == Command::warmup && !(event["warmup"].isBoolean() && event["warmup"].boolean &&
                                               json::text(event["backend"]) == juce::String(backend))) {
    result_.error = "The stem worker returned another preparation result";
    return;
  }
  // Compared with the identity worked out before the launch, so stems made under another manifest,
  // preset or runtime are not taken for this request's.
  if (request_.command == Command::separate && json::text(event["processing"]) != juce::String(processing))
    result_.error = "The stem result belongs to a different processing configuration";
}

} // namespace

juce::String stemWorkerCommandName(Command command) {
  switch (command) {
  case Command::status:
    return "status";
  case Command::setup:
    return "setup";
  case Command::separate:
    return "separate";
  case Command::warmup:
    return "warmup";
  }
  return {};
}

std::uint64_t stemProcessingReservation(Command command) {
  // 3221225472 bytes are 3 GiB. A status request reserves nothing.
  return command == Command::status ? 0 : 3221225472ull;
}

double estimatedStemSeconds(double durationSeconds, stems::DemucsPreset preset) {
  // NaN, infinite and negative lengths count as 0, which gives the fixed 3 seconds. For 200
  // seconds of audio the estimate is 3 + 70 = 73 seconds, or 3 + 240 = 243 with the extended
  // preset.
  const double duration = std::isfinite(durationSeconds) && durationSeconds > 0 ? durationSeconds : 0.0;
  return 3.0 + (preset == stems::DemucsPreset::extended ? 1.2 : 0.35) * duration;
}

void SamplerStemWorker::setTimingForTests(std::chrono::milliseconds stall, std::chrono::milliseconds grace) {
  stallForTests = stall.count();
  graceForTests = grace.count();
}

void SamplerStemWorker::setBeforeStartHookForTests(std::function<void()> hook) {
  beforeStartHook() = std::move(hook);
}

SamplerStemWorker::Result SamplerStemWorker::run(const Request& request, const std::atomic<bool>& cancel,
                                                 const ProgressCallback& progress) {
  Result result;
  if (cancel.load()) {
    result.cancelled = true;
    return result;
  }
  try {
    bool started = false;
    WorkerRun(request, cancel, progress, result, started).run();
    // A run that stopped before the launch has already set its error or cancelled flag. Returning
    // now keeps a cancel that arrives later from being added to it.
    if (!started)
      return result;
  } catch (const std::exception& error) {
    result.error = "Could not run the stem worker: " + cut(juce::String::fromUTF8(error.what()), 1024);
    // The directory is still empty when the throw came before the job folder was chosen, and then
    // there is no log to read.
    if (result.directory != juce::File())
      result.log = readLogTail(result.directory.getChildFile("worker.log"));
  } catch (...) {
    result.error = "Could not run the local stem worker";
    if (result.directory != juce::File())
      result.log = readLogTail(result.directory.getChildFile("worker.log"));
  }
  // Also reached after an exception, so a cancel that made a step throw is reported as cancelled
  // as well as with its error.
  result.cancelled = result.cancelled || cancel.load();
  return result;
}

} // namespace sorvane
