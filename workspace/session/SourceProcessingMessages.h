#pragma once

#include "workspace/WorkspaceState.h"
#include "workspace/session/ProcessedSamplerSource.h"
#include "workspace/session/SamplerStemSet.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace sorvane::prototype::workspace {

// What a source processing job hands back once it ends.
struct SourceProcessingOutcome {
  std::uint64_t generation = 0;
  std::shared_ptr<const workspace_state::State> captured;
  std::uint64_t outputEpoch = 0;
  // Null when no cue pad had to change.
  std::shared_ptr<const workspace_state::State> next;
  // Empty when the job failed.
  std::optional<ProcessedSamplerSource> result;
  juce::String error;
};

// The live stem preview a processing job built in stem render mode.
struct OriginalPreviewUpdate {
  std::uint64_t generation = 0;
  std::uint64_t outputEpoch = 0;
  LoadedSample source;
  // The source at the output rate.
  std::shared_ptr<const engine::DecodedAudio> playback;
  SamplerStemSet stems;
};

} // namespace sorvane::prototype::workspace
