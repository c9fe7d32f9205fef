#pragma once

#include "kit/SampleEditSettings.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class ProjectDocument;
class PreparationFlowPart;

// A loaded pad's sound replaced by another file, keeping or resetting the
// pad's edits, or bounced with its edits to a new file: each checks the
// workspace and the output, reports a refusal on the session's status and
// hands the work to one preparation (one undo step).
//
// Threads: message thread only. It holds no state of its own; every call
// reads the session as it is.
class SoundReplacementPart {
public:
  SoundReplacementPart(SessionShared& shared, ProjectDocument& document, PreparationFlowPart& preparationFlow)
      : shared(shared), document(document), preparationFlow(preparationFlow) {}
  SoundReplacementPart(const SoundReplacementPart&) = delete;
  SoundReplacementPart& operator=(const SoundReplacementPart&) = delete;

  // `policy` 0 keeps the pad's edits, 1 resets them. Silently nothing for
  // an empty file, a pad out of range or not loaded, or a busy workspace.
  void replace(const juce::File& file, int pad, std::uint8_t policy,
               const std::optional<domain::SampleEditSettings>& settings,
               const std::optional<std::uint64_t>& expectedAuditionGeneration);
  void bounce(const juce::File& destination, int pad, const std::optional<domain::SampleEditSettings>& settings);

private:
  SessionShared& shared;
  ProjectDocument& document;
  PreparationFlowPart& preparationFlow;
};

} // namespace sorvane::prototype::workspace
