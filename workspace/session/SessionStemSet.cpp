/*
 * Installs a stem set for the sampler source and hands its live preview back to playback when that
 * matches the applied sound.
 */
#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

void Session::installSamplerStems(SamplerStemSet set, stems::DemucsPreset preset) {
  if (sameStemFiles(set.files, sourceStems.published()) && sourceStems.liveIsPublished()) {
    // The same stems again: the source plays on as it did.
    if (set.preview == nullptr)
      set.preview = sourceStems.live().preview;
  } else {
    if (samplerProcessing.clearPreparedPlayback)
      samplerProcessing.clearPreparedPlayback();
    // Has to come before the install, which moves the set away together with the files compared
    // here.
    pruneHistoryForStems(sourceHistory, sources.source() ? sources.source()->audio : nullptr, set.files);
  }
  sourceStems.install(std::move(set), preset);
  if (samplerProcessing.stemPreset)
    samplerProcessing.stemPreset(static_cast<int>(sourceStems.preset()), sourceStems.presetMatches());
}

// The raw stems stand in for the source only with a current mix, pitch 0 and equal tempos, such as
// 120 to 120; otherwise playback is left alone.
void Session::restoreStemPreview() {
  if (!sourceStems.appliedMixCurrent())
    return;
  const int pitch = samplerProcessing.pitch ? samplerProcessing.pitch() : 0;
  const auto& live = sourceStems.live();
  if (!isStemSetReady(live, sourceStems.published(), engineOutputRate()) || pitch != 0 ||
      sources.tempo().sourceBpm != sources.tempo().targetBpm)
    return;
  if (samplerProcessing.preparedPlayback)
    samplerProcessing.preparedPlayback(live.preview);
}

} // namespace sorvane::prototype::workspace
