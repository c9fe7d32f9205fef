#pragma once

#include "workspace/PreparedIntegerWavExport.h"
#include "workspace/WorkspaceState.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace sorvane::prototype::workspace {

struct WavExportScope {
  juce::String label;
  std::vector<IntegerWavExportSound> sounds;
};

// A scope as the options offer it.
struct WavExportScopeChoice {
  juce::String label;
  // The source rate of each sound of the scope.
  std::vector<double> sourceRates;
};

// One WAV export from the chosen destination to its outcome. The message
// thread owns every field except the prepared export, which the pool step
// in flight owns, and the latest progress, guarded by its mutex.
struct WavExportJob {
  IntegerWavExportRequest request;
  WavExportOptions options;
  std::vector<WavExportScope> scopes;
  int scopeIndex = 0;
  // Shared with every step; the execution points at it.
  std::shared_ptr<std::atomic<bool>> cancelFlag;
  IntegerWavExportExecution execution;
  std::unique_ptr<PreparedIntegerWavExport> prepared;
  double maximumGain = 1.0;
  double excessDecibels = 0.0;
  workspace_state::SharedState kitState;
  std::vector<std::weak_ptr<const engine::DecodedAudio>> liveAudio;
  std::vector<std::shared_ptr<const engine::DecodedAudio>> liveBuffers;
  std::vector<juce::File> kitFiles;
  std::uint64_t liveAudioBudget = 0;
  juce::File optionsFile;
  std::uint64_t changeCounterAtStart = 0;
  std::uint64_t exportId = 0;
  bool captured = false;
  std::mutex progressLock;
  IntegerWavExportProgress latestProgress;

  bool cancelled() const { return cancelFlag != nullptr && cancelFlag->load(); }
  void cancel() { cancelFlag->exchange(true); }
  IntegerWavExportProgress progress();
  // Each scope in order; a job with none offers its request alone, unlabelled.
  std::vector<WavExportScopeChoice> scopeChoices() const;
};

// A new job's cancel flag and the progress callback, which holds the job
// only weakly.
void attachWavExportExecution(const std::shared_ptr<WavExportJob>& job);

// The pool's steps. Preparation: the kit-file check, the live memory check
// and the prepared export; returns the error text (empty on success).
juce::String prepareWavExportJob(WavExportJob& job);

struct WavExportWriteOutcome {
  juce::String error;
  bool succeeded = false;
  juce::String choicesWarning;
};
// Finalize at the gain and policy, then remember the options the export
// used with `remember` (its text, or what it throws, is the warning).
WavExportWriteOutcome writeWavExportJob(WavExportJob& job, double gain, WavClippingPolicy policy,
                                        const std::function<juce::String(const WavExportOptions&)>& remember);

} // namespace sorvane::prototype::workspace
