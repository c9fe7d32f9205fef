#include "workspace/session/SamplerSourceHistory.h"

#include <algorithm>

namespace sorvane::prototype::workspace {
namespace {

bool ofSource(const SamplerSourceHistoryEntry& entry, const std::shared_ptr<const engine::DecodedAudio>& source) {
  const auto audio = entry.sourceAudio.lock();
  return audio != nullptr && audio == source;
}

} // namespace

void pruneHistoryForStems(SamplerSourceHistory& history, const std::shared_ptr<const engine::DecodedAudio>& source,
                          const SamplerStemFiles& stems) {
  std::erase_if(history, [&](const SamplerSourceHistoryEntry& entry) {
    if (entry.sourceAudio.expired())
      return true;
    return ofSource(entry, source) && entry.selection != 0 && entry.stems.files != stems.files;
  });
}

void pruneHistoryForPublication(SamplerSourceHistory& history,
                                const std::shared_ptr<const engine::DecodedAudio>& source,
                                const SamplerStemFiles& stems, int selection) {
  std::erase_if(history, [](const SamplerSourceHistoryEntry& entry) { return entry.sourceAudio.expired(); });
  std::erase_if(history, [&](const SamplerSourceHistoryEntry& entry) {
    return ofSource(entry, source) && entry.stems.files == stems.files && entry.selection == selection;
  });
}

} // namespace sorvane::prototype::workspace
