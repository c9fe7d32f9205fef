#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

void Session::installSamplerStems(SamplerStemSet set, stems::DemucsPreset preset) {
  if (sameStemFiles(set.files, publishedStems) && sameStemFiles(set.files, liveStems.files)) {
    // The same stems again: the source plays on as it did.
    if (set.preview == nullptr)
      set.preview = liveStems.preview;
  } else {
    if (samplerProcessing.clearPreparedPlayback)
      samplerProcessing.clearPreparedPlayback();
    pruneHistoryForStems(sourceHistory, sources.source() ? sources.source()->audio : nullptr, set.files);
  }
  publishedStems = set.files;
  liveStems = std::move(set);
  stemsAvailable = true;
  availableStemPreset = preset;
  if (samplerProcessing.stemPreset)
    samplerProcessing.stemPreset(static_cast<int>(stemPreset), stemPreset == preset);
}

void Session::restoreStemPreview() {
  if (stemSelection != 0 && !sameStemFiles(mixStems, publishedStems))
    return;
  const int pitch = samplerProcessing.pitch ? samplerProcessing.pitch() : 0;
  if (!isStemSetReady(liveStems, publishedStems, engineOutputRate()) || pitch != 0 ||
      sources.tempo().sourceBpm != sources.tempo().targetBpm)
    return;
  if (samplerProcessing.preparedPlayback)
    samplerProcessing.preparedPlayback(liveStems.preview);
}

} // namespace sorvane::prototype::workspace
