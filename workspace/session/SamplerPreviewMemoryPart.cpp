/*
 * Weighs the sampler's audio against the live audio budget. remaining() gives a job the limit it
 * may work within, and admit() decides whether its finished result may be installed. Both gather
 * the workspace's source and playback together with what the view holds.
 */
#include "workspace/session/SamplerPreviewMemoryPart.h"

#include "workspace/session/Session.h"

#include "workspace/LiveAudioTally.h"

namespace sorvane::prototype::workspace {

std::uint64_t SamplerPreviewMemoryPart::remaining() const {
  const auto& sources = samplerSources;
  LiveAudioTally tally(preparedAudio.budget());
  tally.addHolds(preparedAudio.retained());
  if (sources.source())
    tally.add(sources.source()->audio);
  tally.add(sources.playback());
  // Without the hook the view adds nothing to the tally.
  if (viewAudio) {
    const auto view = viewAudio();
    tally.add(view.source);
    tally.add(view.playback);
  }
  return tally.remaining();
}

bool SamplerPreviewMemoryPart::admit(const LoadedSample& source,
                                     const std::shared_ptr<const engine::DecodedAudio>& extra,
                                     const engine::OrlithPreparationCache* context) {
  const auto& sources = samplerSources;
  AccountedAudio added;
  if (sources.source())
    added.push_back(sources.source()->audio);
  added.push_back(sources.playback());
  if (viewAudio)
    added.push_back(viewAudio().source);
  added.push_back(source.audio);
  added.push_back(extra);
  // Audio kept by the current pitch cache counts along with that of the new context. A null
  // context adds nothing.
  for (const auto& retained : preparedAudio.pitchCache().retainedAudio())
    added.push_back(retained);
  if (context != nullptr)
    for (const auto& retained : context->retainedAudio())
      added.push_back(retained);
  // The caller must not install the result when this fails; the user has then already been told
  // why.
  if (preparedAudio.admit(added))
    return true;
  samplerStatus.show(
      "Sampler preview exceeds the live audio memory budget. Use a shorter source or clear undo history.", true);
  return false;
}

} // namespace sorvane::prototype::workspace
