#pragma once

#include "decoding/LoadedSample.h"
#include "decoding/SamplerViewRenderDirectory.h"
#include "engine/OrlithPreparationCache.h"
#include "engine/PreparedSample.h"
#include "engine/orlith/SourceAnalysis.h"
#include "kit/SampleEditSettings.h"
#include "sampler/SamplerCue.h"
#include "workspace/session/SamplerStemSet.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace sorvane::prototype::workspace {

// A source that a sampler operation rendered, waiting to become the
// sampler's current source. Its producer fills it on the workspace pool; the
// message thread publishes it.
struct ProcessedSamplerSource {
  // A new unprocessed source that publication makes the sampler's own, with
  // the stems that belong to it.
  struct RetainedSource {
    LoadedSample source;
    SamplerStemSet stems{};
    bool stemsAvailable = false;
    juce::String text;
  };

  LoadedSample source;
  // The source at the output rate.
  std::shared_ptr<const engine::DecodedAudio> playback{};
  int selection = 0;
  SamplerTempoOptions tempo{};
  // Holds a stem mix; null otherwise.
  std::shared_ptr<workspace_state::SamplerViewRenderDirectory> renderDirectory{};
  std::int32_t pitch = 0;
  engine::OrlithPreparationCache pitchContext{};
  std::optional<engine::PreparedSample> prepared{};
  std::optional<RetainedSource> previous{};
  // The stems a mix was made from; empty for the source itself.
  SamplerStemFiles stems{};
  bool tempoOptionsFlag = false;
  domain::StretchEngine engine = domain::StretchEngine::Orlith;
  std::shared_ptr<const orlith::PreparedSource> orlith{};
  juce::String orlithNotice{};
  std::optional<std::uint64_t> outputEpoch{};
};

} // namespace sorvane::prototype::workspace
