#pragma once

#include "analysis/ReadinessLog.h"
#include "decoding/LoadedSample.h"
#include "stems/cache/SamplerStemCache.h"
#include "stems/cache/SamplerStemWorker.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace sorvane::prototype::workspace {

// The timing of one stem request, from the accepted click to the moment the
// mix can be applied. Exists only while the readiness log is on. The job
// writes its stamps and notes before it posts; the message thread reads
// them after, so no lock is needed.
class StemReadiness {
public:
  readiness::Stamp started, workerDequeued, workerCallStarted, workerCallFinished, outputsVerified, playbackReady;
  std::uint64_t requestId = 0;
  std::uint64_t generation = 0;
  bool hosted = false, retry = false, memoryReuse = false, cacheReuse = false;
  juce::String requestedBackend, workerBackend, workerProcessing, workerJobDirectory, provenancePath;

  // Stamps one milestone now.
  static void stamp(readiness::Stamp& into) { into = readiness::captureStamp(); }

  void noteReuse(bool memory, bool cache, const SamplerStemFiles& files);
  void noteProvenanceOf(const juce::File& stem);
  void noteWorkerResult(const SamplerStemWorker::Result& result, const juce::File& output);

  // The "sampler_stems" record of one event, as handed to the log.
  juce::var makeRecord(const juce::String& event, const readiness::Stamp& at, const LoadedSample* source,
                       stems::DemucsPreset preset, bool applyReady, const juce::String& message) const;
  // Takes the "at" stamp first and writes the record while the log is on.
  // Never throws.
  void record(const juce::String& event, const std::optional<LoadedSample>& source, stems::DemucsPreset preset,
              bool applyReady, const juce::String& message) const noexcept;
};

// A new record, or null while the log is off or when it cannot be made.
std::shared_ptr<StemReadiness> makeStemReadiness(const readiness::Stamp& start, std::uint64_t generation, bool hosted,
                                                 bool retry);

} // namespace sorvane::prototype::workspace
