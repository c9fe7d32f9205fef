#include "workspace/session/SamplerOperationPart.h"
#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

void SamplerOperationPart::installStems(SamplerStemSet set, stems::DemucsPreset preset) {
  if (sameStemFiles(set.files, session.sourceStems.published()) && session.sourceStems.liveIsPublished()) {
    // The same stems again: the source plays on as it did.
    if (set.preview == nullptr)
      set.preview = session.sourceStems.live().preview;
  } else {
    if (viewHooks.clearPreparedPlayback)
      viewHooks.clearPreparedPlayback();
    pruneHistoryForStems(renders, session.sources.source() ? session.sources.source()->audio : nullptr, set.files);
  }
  session.sourceStems.install(std::move(set), preset);
  if (viewHooks.stemPreset)
    viewHooks.stemPreset(static_cast<int>(session.sourceStems.preset()), session.sourceStems.presetMatches());
}

void SamplerOperationPart::restoreStemPreview() {
  if (!session.sourceStems.appliedMixCurrent())
    return;
  const int pitch = viewHooks.pitch ? viewHooks.pitch() : 0;
  const auto& live = session.sourceStems.live();
  if (!isStemSetReady(live, session.sourceStems.published(), session.engineOutputRate()) || pitch != 0 ||
      session.sources.tempo().sourceBpm != session.sources.tempo().targetBpm)
    return;
  if (viewHooks.preparedPlayback)
    viewHooks.preparedPlayback(live.preview);
}

} // namespace sorvane::prototype::workspace
