#pragma once

// One request of the stem worker program for the application: the job
// folder, the leases, the worker's start, its events file followed to the
// end, cancellation through the cancel file, and the checks of its result.

#include "decoding/json/JsonFields.h"
#include "stems/runtime/StemDependencies.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <functional>

namespace sorvane {

class SamplerStemWorker {
public:
  enum class Command : std::int32_t { status = 0, setup = 1, separate = 2, warmup = 3 };

  struct Request {
    Command command = Command::status;
    stems::DemucsPreset preset = stems::DemucsPreset::normal;
    juce::File input;
    // Empty: "stems" in the job folder.
    juce::File output;
    // Empty: the default engine root.
    juce::File root;
  };

  struct Progress {
    juce::String message;
    double fraction = -1.0;
  };

  struct Result {
    // The last terminal event, or null.
    prototype::JsonNode event;
    juce::String error;
    juce::String log;
    bool cancelled = false;
    juce::File directory;

    bool succeeded() const { return !cancelled && error.isEmpty() && json::isObject(event); }
  };

  using ProgressCallback = std::function<void(const Progress&)>;

  // Blocks for the whole run; never throws. The cancel flag is only read;
  // the callback runs on this thread.
  static Result run(const Request& request, const std::atomic<bool>& cancel, const ProgressCallback& progress);

  // Shorter stall time-out and grace for the tests; zero restores the
  // command's own.
  static void setTimingForTests(std::chrono::milliseconds stall, std::chrono::milliseconds grace);
  // Called once the folder and the leases are held, just before the start.
  static void setBeforeStartHookForTests(std::function<void()> hook);
};

// "status", "setup", "separate" or "warmup"; empty for any other value.
juce::String stemWorkerCommandName(SamplerStemWorker::Command command);
// The processing memory a command reserves while it runs.
std::uint64_t stemProcessingReservation(SamplerStemWorker::Command command);
// 3 + 0.35 (normal) or 1.2 (extended) seconds per second of audio.
double estimatedStemSeconds(double durationSeconds, stems::DemucsPreset preset);

} // namespace sorvane
