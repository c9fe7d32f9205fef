#pragma once

#include "analysis/ReadinessLog.h"
#include "decoding/ImportPhaseScope.h"
#include "kit/SampleSource.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace sorvane::workspace_state {

// The timing of one sampler source load, from acceptance to the painted
// ready state. Exists only while the readiness log is on.
struct ImportReadiness {
  std::uint64_t requestId = 0;
  std::uint64_t generation = 0;
  int outputRate = 0;
  bool hosted = false;
  juce::String sourcePath;
  readiness::Stamp started;
  prototype::ImportPhaseRecorder timing;

  // The "sampler_import" record of one event, as handed to the log.
  juce::var makeRecord(const juce::String& event, const readiness::Stamp& at, const domain::SampleSource* source,
                       bool withPhases) const;
  // Writes that record while the log is on; a record that cannot be built is
  // skipped.
  void record(const juce::String& event, const readiness::Stamp& at, const domain::SampleSource* source,
              bool withPhases) const noexcept;
};

// A new record with its "request" event written; empty while the log is off
// or when anything fails.
std::shared_ptr<ImportReadiness> makeImportReadiness(const juce::String& sourcePath, std::uint64_t generation,
                                                     int outputRate, bool hosted, const readiness::Stamp& start);

// The source's file digest, audio digest, frames, rate and channels.
void addSourceFields(juce::DynamicObject& record, const domain::SampleSource& source);

} // namespace sorvane::workspace_state
