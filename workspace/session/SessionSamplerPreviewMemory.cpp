/*
 * Keeps sampler previews inside the live audio budget. One method reports how much room is left,
 * which a load takes as its limit before it decodes; the other decides on audio that already
 * exists, just before it is installed.
 */
#include "workspace/session/Session.h"

#include "workspace/LiveAudioTally.h"

namespace sorvane::prototype::workspace {

std::uint64_t Session::remainingLiveAudioBudget() const {
  LiveAudioTally tally(liveAudioBudget);
  tally.addHolds(retainedWorkspaceAudio);
  if (sources.source())
    tally.add(sources.source()->audio);
  tally.add(sources.playback());
  if (samplerViewAudio) {
    const auto view = samplerViewAudio();
    tally.add(view.source);
    tally.add(view.playback);
  }
  return tally.remaining();
}

// Puts the candidate source and its extra audio beside what is already held, along with the
// analyses' audio in the session's cache and, when given, in the context cache. A refusal shows
// the status message and returns false, so callers must ask before they replace anything.
bool Session::admitSamplerPreviewAudio(const LoadedSample& source,
                                       const std::shared_ptr<const engine::DecodedAudio>& extra,
                                       const engine::OrlithPreparationCache* context) {
  AccountedAudio added;
  if (sources.source())
    added.push_back(sources.source()->audio);
  added.push_back(sources.playback());
  if (samplerViewAudio)
    added.push_back(samplerViewAudio().source);
  added.push_back(source.audio);
  added.push_back(extra);
  for (const auto& retained : orlithPreparationCache.retainedAudio())
    added.push_back(retained);
  if (context != nullptr)
    for (const auto& retained : context->retainedAudio())
      added.push_back(retained);
  if (admitLiveAudio(retainedWorkspaceAudio, added, liveAudioBudget))
    return true;
  samplerStatus().show(
      "Sampler preview exceeds the live audio memory budget. Use a shorter source or clear undo history.", true);
  return false;
}

} // namespace sorvane::prototype::workspace
