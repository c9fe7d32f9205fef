/*
 * Installs a stem set in the session and returns its preview to playback when the applied mix,
 * output rate, pitch and tempo allow it.
 */
#include "workspace/session/SamplerOperationPart.h"
#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

void SamplerOperationPart::installStems(SamplerStemSet set, stems::DemucsPreset preset) {
  if (sameStemFiles(set.files, session.samplerStems().published()) && session.samplerStems().liveIsPublished()) {
    // The same stems again: the source plays on as it did.
    if (set.preview == nullptr)
      set.preview = session.samplerStems().live().preview;
  } else {
    if (viewHooks.clearPreparedPlayback)
      viewHooks.clearPreparedPlayback();
    // Reads the set's files, so it has to run before install() takes the set by move.
    pruneHistoryForStems(
        renders, session.samplerSources().source() ? session.samplerSources().source()->audio : nullptr, set.files);
  }
  session.samplerStems().install(std::move(set), preset);
  if (viewHooks.stemPreset)
    viewHooks.stemPreset(static_cast<int>(session.samplerStems().preset()), session.samplerStems().presetMatches());
}

void SamplerOperationPart::restoreStemPreview() {
  if (!session.samplerStems().appliedMixCurrent())
    return;
  const int pitch = viewHooks.pitch ? viewHooks.pitch() : 0;
  const auto& live = session.samplerStems().live();
  // The prepared preview stands in only for an unshifted, unstretched source: at pitch 0 a tempo
  // of 120 to 120 passes, while 120 to 121 leaves playback as it is.
  if (!isStemSetReady(live, session.samplerStems().published(), shared.engineOutputRate()) || pitch != 0 ||
      session.samplerSources().tempo().sourceBpm != session.samplerSources().tempo().targetBpm)
    return;
  if (viewHooks.preparedPlayback)
    viewHooks.preparedPlayback(live.preview);
}

} // namespace sorvane::prototype::workspace
