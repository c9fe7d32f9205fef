/*
 * Keeps the offered files, the set in memory and the recorded preset in step as stems are
 * installed, restored or dropped, and gives a disk lookup the flag that can stop it.
 */
#include "workspace/session/SamplerStemPart.h"

namespace sorvane::prototype::workspace {

bool SamplerStemPart::choosePreset(stems::DemucsPreset preset) {
  // Has to run before `chosen` is overwritten, or the unrecorded stems would be credited to the
  // new preset.
  if (offered && !recorded)
    recorded = chosen;
  chosen = preset;
  cancelLookup();
  return recorded && *recorded == preset;
}

void SamplerStemPart::applyMix(int selection, SamplerStemFiles files) {
  appliedSelection = selection;
  mixFiles = std::move(files);
}

void SamplerStemPart::install(SamplerStemSet set, stems::DemucsPreset preset) {
  // Copied first, because the move below leaves `set` without its files.
  publishedFiles = set.files;
  liveSet = std::move(set);
  offered = true;
  recorded = preset;
}

void SamplerStemPart::restore(SamplerStemSet set, bool offer) {
  publishedFiles = set.files;
  liveSet = std::move(set);
  offered = offer;
  if (!offered)
    recorded.reset();
}

void SamplerStemPart::forget() {
  publishedFiles = {};
  liveSet = {};
  offered = false;
  mixFiles = {};
  recorded.reset();
  appliedSelection = 0;
}

SamplerStemPart::CancelFlag SamplerStemPart::beginLookup() {
  lookupCancel = std::make_shared<std::atomic<bool>>(false);
  return lookupCancel;
}

void SamplerStemPart::cancelLookup() {
  if (lookupCancel != nullptr)
    lookupCancel->store(true);
  lookupCancel.reset();
}

} // namespace sorvane::prototype::workspace
