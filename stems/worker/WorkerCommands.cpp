/*
 * Carries out one worker command, from its options to its closing event and exit code. workerMain
 * opens the event stream and maps exceptions to events; run starts the watchdog, redirects output,
 * pins the system runtime, checks the manifest and leases the worker, then answers status at once
 * or loads the engine for the rest. Those steps fill one Command, which prepare and separate rely
 * on, so their order matters. Both build their results in temporary staging directories and
 * publish them after their checks have passed.
 */
#include "stems/worker/WorkerCommands.h"

#include "decoding/json/JsonWriter.h"
#include "platform/OfdLock.h"
#include "platform/UniqueFd.h"
#include "platform/identity.h"
#include "stems/canonical/Canonicalize.h"
#include "stems/canonical/WavReader.h"
#include "stems/profile/CpuArithmeticProfile.h"
#include "stems/runtime/LoadedSharedCrt.h"
#include "stems/runtime/RuntimeFileLock.h"
#include "stems/runtime/SmallJsonFile.h"
#include "stems/runtime/StemReadiness.h"
#include "stems/runtime/WorkerText.h"
#include "stems/staging/StemOutputChecks.h"
#include "stems/staging/StemPublication.h"
#include "stems/staging/StemSetupLock.h"
#include "stems/staging/TemporaryStemDirectory.h"
#include "stems/worker/CommandLine.h"
#include "stems/worker/EngineRun.h"
#include "stems/worker/ReceiptText.h"
#include "stems/worker/RenderChild.h"
#include "stems/worker/StandardStreams.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
namespace id = sorvane::platform::identity;

namespace sorvane::stems::worker_detail {
namespace {

constexpr const char* kModelName = "demucs-normal-extended-v1";

// Uses lstat, so a symbolic link counts as an entry even when its target is missing.
bool entryExists(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

struct StreamCloser {
  void operator()(std::FILE* stream) const noexcept {
    if (stream != nullptr)
      std::fclose(stream);
  }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// Stops and joins the watcher however the command ends.
struct WatcherStop {
  Watchdog& watchdog;
  ~WatcherStop() { watchdog.stop(); }
};

// The running program must be the leased worker file itself, not a copy.
void requireLeasedExecutable(const fs::path& leased) {
  // Device and inode decide, so a byte-identical copy at another inode fails. stat follows
  // /proc/self/exe to the running file, while lstat does not follow the leased path: a link there
  // has its own inode and is refused.
  struct stat self {
  }, worker{};
  if (::stat("/proc/self/exe", &self) != 0 || ::lstat(leased.c_str(), &worker) != 0 || self.st_dev != worker.st_dev ||
      self.st_ino != worker.st_ino)
    fail("The stem worker does not match the calling application's manifest.");
}

void checkSystemRuntime(const RuntimeFileLock& lock) {
  verifyLoadedSharedCrt(lock);
  lock.verify();
}

// result takes a reference to the object before any property is set, so the object is freed if a
// later step throws. A repeated name replaces the earlier value.
juce::var recordObject(const std::vector<std::pair<juce::String, juce::var>>& members) {
  auto* object = new juce::DynamicObject();
  const juce::var result(object);
  for (const auto& [name, value] : members)
    object->setProperty(juce::Identifier(name), value);
  return result;
}

// Multi-line JSON, carriage return and line feed ending each line.
std::string multiLineJson(const juce::var& value) {
  return juce::JSON::toString(value, false).toStdString();
}

// Returns only once all bytes are written and fsync has succeeded. An existing file is truncated,
// but a symbolic link as the last path element makes the open fail.
void writeWholeFile(const fs::path& file, const std::string& bytes, const char* failure) {
  int fd;
  do
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  const platform::UniqueFd owned(fd);
  std::size_t done = 0;
  // write may accept less than asked: if 60 of 100 bytes go through, done becomes 60 and the next
  // round offers the remaining 40. A failed open skips the loop and is reported below, together
  // with a failed fsync.
  while (owned && done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0)
      fail(failure);
    done += static_cast<std::size_t>(wrote);
  }
  if (!owned || ::fsync(fd) != 0)
    fail(failure);
}

// The setup lock of one engine root: an exclusive lock on a private file
// named after the root, taken in attempts of 10 ms.
class SetupLock {
public:
  explicit SetupLock(const fs::path& root) : path_(root / ("." + stemSetupLockName(root) + ".lock")) {}

  // Opens the lock file on the first call and keeps the descriptor for later attempts. False means
  // only that another holder still has the lock; open and lock errors throw. There is no explicit
  // unlock: the lock goes when the descriptor is closed with this object.
  bool tryTake() {
    if (!fd_) {
      int fd;
      do
        fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      while (fd < 0 && errno == EINTR);
      if (fd < 0)
        fail("Could not create the stem engine directory.");
      fd_ = platform::UniqueFd(fd);
    }
    // 10000000 ns are 10 ms, polled about every millisecond. The do loop tries at least once, even
    // if the deadline has already passed.
    const auto deadline = monotonicNanoseconds() + 10000000;
    do {
      const auto result = platform::tryLockRange(fd_.get(), 0, 1, true);
      if (result == platform::LockResult::acquired)
        return true;
      if (result == platform::LockResult::failed)
        fail("Could not create the stem engine directory.");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (monotonicNanoseconds() < deadline);
    return false;
  }

private:
  fs::path path_;
  platform::UniqueFd fd_;
};

// State of one command, filled step by step in run. Members are destroyed in reverse order, so
// engine goes first, while authority, paths and systemLock still exist; keep it last.
struct Command {
  Command(const CommandLine& l, Events& e, Watchdog& w) : line(l), events(e), watchdog(w) {}

  const CommandLine& line;
  Events& events;
  Watchdog& watchdog;
  fs::path root;
  std::string backend;
  DemucsPreset preset = DemucsPreset::normal;
  std::unique_ptr<RuntimeFileLock> systemLock;
  dependencies::Manifest manifest;
  dependencies::Paths paths;
  std::string runtimeIdentity;
  RenderChildAuthority authority;
  EngineApi engine;
};

// Proves that both presets run on this machine and records it, unless a matching record is already
// there. Setup compares the output with reference results; warmup makes the lighter check of the
// output alone and writes its own record.
void prepare(Command& c, bool warmup) {
  c.events.fractionsSuppressed = true;
  if (isLink(c.root))
    fail("Could not create the stem engine directory.");
  std::error_code error;
  fs::create_directories(c.root, error);
  // symlink_status does not follow a link at the end of the path, so a link to a directory is
  // refused here as well.
  if (error || !fs::is_directory(fs::symlink_status(c.root)))
    fail("Could not create the stem engine directory.");

  SetupLock lock(c.root);
  const auto firstAttempt = monotonicNanoseconds();
  // Warmup gives up after the first failed attempt of about 10 ms. Setup keeps trying for 120
  // seconds, counted from before the first attempt, and checks for cancellation and reports
  // progress between attempts.
  while (!lock.tryTake()) {
    c.watchdog.check();
    if (warmup)
      fail("Stem preparation is already running.");
    if (monotonicNanoseconds() - firstAttempt >= 120000000000ll)
      fail("Another stem setup is still running. Try again when it finishes.");
    c.events.progress("wait", "Waiting for stem setup to finish", -1);
  }

  const auto& generation = c.paths.generationIdentity;
  // Asked only once the lock is held: if another process finished the same setup during the wait,
  // its record is found here and the inference is skipped.
  const bool ready = warmup ? stemWarmupIsReady(c.root, c.manifest, generation, c.backend, c.runtimeIdentity)
                            : stemRuntimeIsReady(c.root, c.manifest, generation, c.backend, c.runtimeIdentity);
  if (!ready) {
    const fs::path input = c.paths.modelDirectory / "readiness" / "input.wav";
    const auto source = ::demucs::canonical::openPcmSource(input, {});
    const std::uint64_t frames = source->frames();
    if (frames < 2 || frames > 65536)
      fail("The stem preparation input has an invalid size.");
    const std::string backendFolder(c.backend == "cpu-avx2" ? id::readinessFolderAvx2 : id::readinessFolderCpu);
    // Each preset gets a fresh staging directory, so the check of the second cannot pick up files
    // left by the first.
    for (const auto preset : {DemucsPreset::normal, DemucsPreset::extended}) {
      c.watchdog.check();
      auto staging = createTemporaryStemDirectory(c.root, false);
      separateWithEngine(c.engine, c.paths, input, staging.path, frames, "readiness-canonical-v1", c.backend, preset,
                         c.events, c.watchdog);
      // The reference folder depends on both backend and preset: extended on cpu-avx2 is compared
      // with the "hq" folder under readinessFolderAvx2.
      if (warmup)
        verifyPreparationOutput(staging.path, frames, c.watchdog.flags());
      else
        verifyReferenceInference(c.paths.modelDirectory / "readiness" / backendFolder /
                                     (preset == DemucsPreset::normal ? "normal" : "hq"),
                                 staging.path, c.watchdog.flags());
    }
    c.watchdog.check();
    checkSystemRuntime(*c.systemLock);

    const fs::path folder = c.root / (warmup ? "Warmup" : "Readiness");
    if (isLink(c.root) || isLink(folder))
      fail("Could not create the stem readiness directory.");
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(fs::symlink_status(folder)))
      fail("Could not create the stem readiness directory.");

    // The true values added below can be constants, because a preset that fails its run or check
    // throws before this point. The component ids tie the record to the exact set of dependencies.
    std::vector<std::pair<juce::String, juce::var>> members{{"protocol", 2},
                                                            {"combination", text(generation)},
                                                            {"processing", text(c.runtimeIdentity)},
                                                            {"backend", text(c.backend)},
                                                            {"runtime_version", text(id::torchRuntimeVersion)}};
    if (warmup) {
      members.emplace_back("schema", 1);
      members.emplace_back("normal", true);
      members.emplace_back("extended", true);
    } else {
      members.emplace_back("inference_verified", true);
    }
    members.emplace_back("arithmetic_profile", text(arithmeticProfileName(c.backend)));
    for (const auto& component : c.manifest.components)
      members.emplace_back(text(component.kind), text(component.id));
    // The record is written in full and synced in a staging directory first, so publishReadiness
    // is never handed a half-written file.
    auto staging = createTemporaryStemDirectory(c.root, false);
    const fs::path record = staging.path / "provenance.json";
    writeWholeFile(record, multiLineJson(recordObject(members)), "Could not save stem readiness.");
    c.watchdog.check();
    publishReadiness(record, warmup ? stemWarmupFile(c.root, generation, c.backend)
                                    : stemReadinessFile(c.root, generation, c.backend));
  }
  // Also sent when the record already existed and no inference ran. The setup lock is still held
  // here.
  c.events.emit("ready", {{"model", juce::String(kModelName)}, {"backend", text(c.backend)}, {"warmup", warmup}});
}

// Converts the input to canonical.wav, runs the engine on that file and publishes the finished
// directory. Nothing is put at the output path before publishStems.
void separate(Command& c, const fs::path& input, const fs::path& output) {
  if (entryExists(output))
    fail("The stem output directory already exists.");
  // Staging is created in the output's parent directory, next to where the result will appear.
  auto staging = createTemporaryStemDirectory(output.parent_path(), false);

  // The kernel file the conversion reads must be one the model component
  // lists, pinned while the conversion runs.
  std::unique_ptr<RuntimeFileLock> kernelLock;
  ::demucs::canonical::Callbacks callbacks;
  callbacks.cancel = [&] { return c.watchdog.cancelled(); };
  callbacks.progress = [&](const ::demucs::canonical::Progress& p) {
    const double x = p.total == 0 ? 0.0 : static_cast<double>(p.done) / static_cast<double>(p.total);
    // Conversion takes up the first 8 percent of the progress: stage 2 covers 0 to 0.02 and stage
    // 3 covers 0.02 to 0.08. With 50 of 200 done in stage 3, x is 0.25 and the fraction 0.035. A
    // total of 0 gives x = 0 instead of a division by zero.
    const double fraction = p.stage == 2 ? 0.02 * x : p.stage == 3 ? 0.02 + 0.06 * x : p.stage == 4 ? 0.08 : 0.0;
    c.events.progress("preprocess", "Preparing audio", fraction);
  };
  callbacks.kernelCheck = [&](const fs::path& kernel) {
    c.watchdog.check();
    // The comparison is purely lexical: with model directory /m, the kernel /m/resample/a/../k
    // becomes resample/k, which must equal a listed path. A kernel outside the directory yields an
    // empty path or one starting with "..", and both are refused below.
    const fs::path relative = kernel.lexically_normal().lexically_relative(c.paths.modelDirectory);
    const std::string listed = relative.generic_string();
    const dependencies::ComponentFile* entry = nullptr;
    for (const auto& component : c.manifest.components)
      if (component.kind == "model")
        for (const auto& file : component.files)
          if (file.path == listed)
            entry = &file;
    fs::path prefix = c.paths.modelDirectory;
    // Walks down from the model directory and tests each step, since a link in a middle folder
    // would lead elsewhere although the text of the path matches.
    for (const auto& part : relative) {
      prefix /= part;
      if (entryExists(prefix) && isLink(prefix))
        fail("The resampling coefficients must use regular dependency paths.");
    }
    if (entry == nullptr || listed.empty() || listed.starts_with(".."))
      fail("The resampling coefficients do not match this dependency generation.");
    // The lock is taken before size and digest are compared, so the comparison concerns the pinned
    // file. Only a matching lock moves to kernelLock and outlives the callback.
    auto lock = std::make_unique<RuntimeFileLock>(kernel);
    if (lock->identity().size != entry->size || lock->sha256() != entry->sha256)
      fail("The resampling coefficients do not match this dependency generation.");
    kernelLock = std::move(lock);
  };
  callbacks.cleanupNote = [](const fs::path&, std::error_code) {
    std::fputs("Canonical temporary cleanup needs retry.\n", stderr);
  };

  ::demucs::canonical::CanonicalRequest request;
  request.input = input;
  request.output = staging.path / "canonical.wav";
  request.kernelDirectory = c.paths.modelDirectory / "resample";
  const auto converted = ::demucs::canonical::canonicalize(request, callbacks);
  // kernelLock is empty if the conversion never asked for a kernel check. Otherwise the file is
  // verified once more after its last use, then released.
  if (kernelLock) {
    kernelLock->verify();
    kernelLock.reset();
  }

  auto provenance = separateWithEngine(c.engine, c.paths, request.output, staging.path, converted.outputFrames,
                                       converted.method, c.backend, c.preset, c.events, c.watchdog);
  // Checked after the inference, so that the digest stored next describes the runtime the engine
  // really ran with.
  checkSystemRuntime(*c.systemLock);
  provenance.set("system_runtime_sha256", textNode(c.systemLock->sha256()));
  c.watchdog.check();
  std::error_code error;
  // The whole staging directory is handed to publishStems, so the canonical audio has to go first.
  // remove returns false for a missing file too, which therefore also counts as a failure.
  if (!fs::remove(request.output, error))
    fail("Could not remove the canonical audio temporary file.");
  const std::string processing =
      stemDependencyLayout(c.paths.generationIdentity, c.backend, c.preset, c.runtimeIdentity);
  provenance.set("processing", textNode(processing));
  writeWholeFile(staging.path / "provenance.json", json::writeMultiLine(provenance),
                 "Could not save stem provenance. Check available disk space.");
  c.events.progress("publish", "Finalizing separated stems", 0.99);
  // Last cancellation point before the result becomes visible.
  c.watchdog.check();
  publishStems(staging.path, output);
  // Must come after publishStems: once completed is set, the watcher no longer ends the process
  // over a late cancel request.
  c.watchdog.complete();
  c.events.progress("complete", "Stems ready", 1.0);

  auto* stems = new juce::DynamicObject();
  const juce::var stemList(stems);
  // The event names the files under the final output path, not under staging.
  for (const char* stem : {"vocals", "drums", "bass", "other"})
    stems->setProperty(stem, text((output / (std::string(stem) + ".wav")).string()));
  c.events.emit("complete", {{"model", juce::String(kModelName)},
                             {"backend", text(c.backend)},
                             {"preset", text(presetText(c.preset))},
                             {"processing", text(processing)},
                             {"stems", stemList},
                             {"sample_rate", juce::var(44100)},
                             {"frames", static_cast<juce::int64>(converted.outputFrames)}});
}

} // namespace

int run(int argc, const char* const* argv, Events& events) {
  const CommandLine line = parseCommandLine(argc, argv);

  Watchdog watchdog;
  const auto cancelOption = line.option("--cancel-file");
  // Started before the slower steps so that they can be cancelled too. Without the option the path
  // is empty and the watcher looks for no file.
  watchdog.start(cancelOption ? absolutePathOf(*cancelOption) : fs::path());
  // Locals are destroyed in reverse order, so the watcher keeps running while Command, and the
  // engine in it, is torn down, and is joined after that.
  const WatcherStop stopWatcher{watchdog};
  watchdog.check();

  // Switched before the diagnostics are opened, so a failure there is already reported in the
  // events file.
  if (const auto eventsFile = line.option("--events-file"))
    events.replaceStream(openEventsFile(absolutePathOf(*eventsFile)));

  const auto logOption = line.option("--log-file");
  // Has to precede loading the engine, whose libraries may print. Closing this stream when run
  // ends leaves descriptors 1 and 2 open, as they are duplicates of its descriptor.
  const Stream diagnostics(openDiagnosticStream(logOption ? absolutePathOf(*logOption) : fs::path()));

  const auto rootOption = line.option("--root");
  const auto manifestOption = line.option("--dependency-manifest");
  if (!rootOption || !manifestOption)
    fail("The stem worker requires its engine root and dependency manifest.");
  Command c(line, events, watchdog);
  c.root = absolutePathOf(*rootOption);
  c.backend = chooseBackend(line);
  c.preset = choosePreset(line);

  fs::path input, output;
  if (line.command == "separate") {
    const auto inputOption = line.option("--input");
    const auto outputOption = line.option("--output");
    if (!inputOption || !outputOption)
      fail("Separation requires input and output paths.");
    input = absolutePathOf(*inputOption);
    output = absolutePathOf(*outputOption);
    // An early refusal that spares the engine load; separate tests again, because the directory
    // may appear in the meantime.
    if (entryExists(output))
      fail("The stem output directory already exists.");
  }

  // Locked for the rest of the command. The caller's digest is optional, but if given it must
  // match the file as locked here.
  c.systemLock = std::make_unique<RuntimeFileLock>(systemRuntimeFilePath());
  const auto expectedRuntime = line.option("--system-runtime-sha256");
  if (expectedRuntime && *expectedRuntime != c.systemLock->sha256())
    fail("The system runtime changed before the stem worker started. Retry the operation.");
  c.runtimeIdentity = systemRuntimeIdentity(c.systemLock->sha256(), c.backend);

  const auto manifestDigest = line.option("--manifest-sha256");
  if (!manifestDigest)
    fail("An authenticated dependency manifest is required.");
  const fs::path manifestPath = absolutePathOf(*manifestOption);
  c.manifest = dependencies::parseManifest(manifestPath, *manifestDigest);
  if (c.manifest.protocol != 2 || c.manifest.platform != id::platformTag || c.manifest.architecture != id::architecture)
    fail("This stem worker requires a matching Demucs dependency generation.");

  const dependencies::Store store(dependencies::defaultStoreRoot());
  events.progress("verify", "Checking the stem engine", -1);
  c.paths = dependencies::leaseStemWorker(store.root, c.manifest, [&] { return watchdog.cancelled(); });
  requireLeasedExecutable(c.paths.workerExecutable);

  // Answered from the stored record without loading the engine or taking the setup lock. Not being
  // ready is a normal answer with exit code 0.
  if (line.command == "status") {
    const bool ready = stemRuntimeIsReady(c.root, c.manifest, c.paths.generationIdentity, c.backend, c.runtimeIdentity);
    events.emit(
        "status",
        {{"ready", ready}, {"supported", true}, {"model", juce::String(kModelName)}, {"backend", text(c.backend)}});
    return 0;
  }

  if (line.command != "separate")
    dependencies::resolveStemComponents(store, c.manifest);
  watchdog.check();
  events.progress("load", "Loading the stem engine", -1);
  c.authority = {manifestPath, cancelOption ? absolutePathOf(*cancelOption) : fs::path(), *manifestDigest,
                 c.systemLock->sha256()};
  // The runtime command only describes the engine and passes no authority. The other commands pass
  // a pointer into c, which stays valid as long as the engine member.
  loadEngineApi(c.engine, c.paths, c.backend, line.command == "runtime" ? nullptr : &c.authority);
  watchdog.check();
  checkSystemRuntime(*c.systemLock);

  if (line.command == "runtime") {
    events.emit(
        "runtime",
        {{"version", text(id::torchRuntimeVersion)},
         {"backend", text(c.backend)},
         {"processing", text(stemDependencyLayout(c.paths.generationIdentity, c.backend, c.preset, c.runtimeIdentity))},
         {"libraries", runtimeLibraries(c.engine)},
         {"engine", text(engineModulePath(c.engine))},
         {"arithmetic_profile", text(arithmeticProfileName(c.backend))},
         {"system_runtime_sha256", text(c.systemLock->sha256())}});
    return 0;
  }
  if (line.command == "setup" || line.command == "warmup") {
    prepare(c, line.command == "warmup");
    return 0;
  }
  separate(c, input, output);
  return 0;
}

// The event stream is duplicated before run redirects descriptor 1. The stems and the canonical
// conversion each have their own Cancelled type, and both handlers stand before the general one
// because handlers are tried in order.
int workerMain(int argc, const char* const* argv) {
  try {
    Events events(duplicateStandardOutput());
    try {
      const int code = run(argc, argv, events);
      events.close();
      return code;
    } catch (const Cancelled&) {
      events.emit("cancelled", {{"message", juce::String("Stem separation cancelled")}});
      events.close();
      return 130;
    } catch (const ::demucs::canonical::Cancelled&) {
      events.emit("cancelled", {{"message", juce::String("Stem separation cancelled")}});
      events.close();
      return 130;
    } catch (const std::exception& error) {
      events.error(error.what());
      events.close();
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Stem worker: %s\n", error.what());
    return 1;
  }
}

} // namespace sorvane::stems::worker_detail
