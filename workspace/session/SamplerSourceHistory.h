#pragma once

#include "decoding/LoadedSample.h"
#include "stems/cache/SamplerStemCache.h"

#include <memory>
#include <vector>

namespace sorvane::prototype::workspace {

// One processed result of the sampler's source, kept so that choosing the
// same part again reuses it. Every reference is weak: the history never keeps
// audio alive, and an entry whose source audio is gone is dropped.
struct SamplerSourceHistoryEntry {
  std::weak_ptr<const engine::DecodedAudio> sourceAudio;
  SamplerStemFiles stems;
  // 0 none, 1 to 4 one stem, 16 plus a mask a mix.
  int selection = 0;
  // Its audio emptied.
  LoadedSample rendered;
  std::weak_ptr<const engine::DecodedAudio> renderedAudio;
  std::weak_ptr<const engine::DecodedAudio> renderedPlayback;
};

using SamplerSourceHistory = std::vector<SamplerSourceHistoryEntry>;

// New stems for `source`: entries whose source is gone go, and so do those
// of the same source made from stems other than `stems` with a stem choice.
void pruneHistoryForStems(SamplerSourceHistory& history, const std::shared_ptr<const engine::DecodedAudio>& source,
                          const SamplerStemFiles& stems);

// Before a render of `source` is appended: entries whose source is gone go,
// and so does an earlier entry of the same source, stems and choice.
void pruneHistoryForPublication(SamplerSourceHistory& history,
                                const std::shared_ptr<const engine::DecodedAudio>& source,
                                const SamplerStemFiles& stems, int selection);

// The first render of `source` from `stems` and `selection` that can be
// reused: its source audio alive, the same tempo written into it and its
// file still there. Null when none.
const SamplerSourceHistoryEntry* findSourceHistoryEntry(const SamplerSourceHistory& history, const LoadedSample& source,
                                                        const SamplerStemFiles& stems, int selection);

} // namespace sorvane::prototype::workspace
