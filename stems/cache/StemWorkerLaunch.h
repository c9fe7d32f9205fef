#pragma once

// Starting the stem worker: its process (own group, nothing inherited but
// the standard streams on /dev/null), the command-line limit it keeps, the
// job folder of a run and the tail of the worker's log.

#include "platform/ChildStartup.h"

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace sorvane {

// The started worker. Going away ends a worker that still runs, with every
// process of its group, and reaps it.
class StemWorkerProcess {
public:
  StemWorkerProcess() = default;
  ~StemWorkerProcess();
  StemWorkerProcess(const StemWorkerProcess&) = delete;
  StemWorkerProcess& operator=(const StemWorkerProcess&) = delete;

  bool started() const noexcept { return child_ != nullptr; }
  pid_t pid() const noexcept { return child_ ? child_->pid() : -1; }
  // True once the worker has exited (it is not reaped here).
  bool hasEnded() const noexcept;
  // The exit code once the worker has ended: 1 after terminate(), -1 when it
  // cannot be read. Whatever else of its group still runs is killed first.
  std::optional<int> exitCode() noexcept;
  // Kills the group and waits up to 1000 ms; the run then reads exit code 1.
  void terminate() noexcept;

private:
  friend bool launchStemWorker(StemWorkerProcess& process, const juce::StringArray& arguments);
  void killGroup() const noexcept;

  std::unique_ptr<platform::ChildStartup> child_;
  std::optional<int> exitCode_;
};

// Starts the first argument with the others as its argv. False for no
// arguments, a process already started, a command line that reaches 32767
// characters when quoted, or a start that fails.
bool launchStemWorker(StemWorkerProcess& process, const juce::StringArray& arguments);

// One argument quoted as the command-line parser of the design's platform
// reverses it. The worker gets its arguments as argv; the quoted length is
// only the limit the command line keeps.
juce::String quoteWindowsArgument(const juce::String& argument);
// The quoted arguments joined by single spaces, in UTF-16 code units.
std::size_t quotedCommandLineLength(const juce::StringArray& arguments);
inline constexpr std::size_t kStemCommandLineLimit = 32767;

// A new folder of 32 random hex digits in the engine root's "Jobs" folder,
// or, when that is not on a local volume, in "SamplerEngine/Jobs" of the
// Sorvane data folder. Throws std::runtime_error.
juce::File stemWorkerJobDirectory(const juce::File& engineRoot, const juce::File& localDataFolder);
// The path, or for a path not there yet its nearest existing folder, lies
// on a local volume, also once links are resolved.
bool resolvesToLocalVolume(const std::filesystem::path& path);
// An existing folder on a local volume, also once links are resolved.
bool isLocalDirectory(const std::filesystem::path& path);

// The last 4096 bytes of the file as UTF-8 text; empty when unreadable.
juce::String readLogTail(const juce::File& file);

} // namespace sorvane
