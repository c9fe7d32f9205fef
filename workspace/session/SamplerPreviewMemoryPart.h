#pragma once

#include "decoding/LoadedSample.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace sorvane::engine {
class OrlithPreparationCache;
}

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class PreparedAudioPart;
class SamplerSourcePart;
class SamplerStatusPart;

// The sampler's share of the live audio budget: what is left of it beside
// every live buffer and the sampler's own, which the sampler's jobs take as
// the limit of their conversions, and the admission of a sampler result
// before it is installed.
//
// Threads: message thread only. Jobs read nothing here: they take the
// remaining budget as a value when they start.
class SamplerPreviewMemoryPart {
public:
  // The sampler view's own buffers: its source, and what it shows and plays
  // of that source at the output rate.
  struct ViewAudio {
    std::shared_ptr<const engine::DecodedAudio> source;
    std::shared_ptr<const engine::DecodedAudio> playback;
  };

  SamplerPreviewMemoryPart(SessionShared& shared, PreparedAudioPart& preparedAudio, SamplerSourcePart& samplerSources,
                           SamplerStatusPart& samplerStatus)
      : shared(shared), preparedAudio(preparedAudio), samplerSources(samplerSources), samplerStatus(samplerStatus) {}
  SamplerPreviewMemoryPart(const SamplerPreviewMemoryPart&) = delete;
  SamplerPreviewMemoryPart& operator=(const SamplerPreviewMemoryPart&) = delete;

  // Bound by the Sampler page; empty: the view holds nothing of its own.
  void setViewAudio(std::function<ViewAudio()> audio) { viewAudio = std::move(audio); }
  // 0 when exhausted.
  std::uint64_t remaining() const;
  // Refuses a result, with an alert on the sampler's status line, unless
  // the new source, `extra` and `context`'s retained audio fit beside what
  // is live; admitted buffers count from then on.
  bool admit(const LoadedSample& source, const std::shared_ptr<const engine::DecodedAudio>& extra,
             const engine::OrlithPreparationCache* context);

private:
  SessionShared& shared;
  PreparedAudioPart& preparedAudio;
  SamplerSourcePart& samplerSources;
  SamplerStatusPart& samplerStatus;
  std::function<ViewAudio()> viewAudio;
};

} // namespace sorvane::prototype::workspace
