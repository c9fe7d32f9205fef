/*
 * Finds and prunes earlier renders of a sampler source. Entries are matched by the identity of
 * their source audio, their stem files and their selection, and a lookup also requires the same
 * tempo and an existing file. Pruning before an append keeps one entry for each such combination.
 */
#include "workspace/session/SamplerSourceHistory.h"

#include "sampler/SourceTempo.h"

#include <algorithm>
#include <string>

namespace sorvane::prototype::workspace {
namespace {

// An expired entry matches nothing, not even a null source.
bool ofSource(const SamplerSourceHistoryEntry& entry, const std::shared_ptr<const engine::DecodedAudio>& source) {
  const auto audio = entry.sourceAudio.lock();
  return audio != nullptr && audio == source;
}

// A tempo as a render's file holds it: written with 8 decimals, read back as
// a 32-bit float.
std::optional<float> writtenTempo(const std::optional<double>& bpm) {
  if (!bpm)
    return std::nullopt;
  // Takes the same path as the file, so rounding cannot make equal tempos differ: 120.1 becomes
  // the text 120.10000000 and then the nearest float, which is not the double 120.1.
  return std::stof(juce::String(*bpm, 8).toStdString());
}

} // namespace

const SamplerSourceHistoryEntry* findSourceHistoryEntry(const SamplerSourceHistory& history, const LoadedSample& source,
                                                        const SamplerStemFiles& stems, int selection) {
  const auto tempo = writtenTempo(sourceTempoOf(source));
  for (const auto& entry : history) {
    if (!ofSource(entry, source.audio) || entry.stems.files != stems.files || entry.selection != selection)
      continue;
    const auto rendered = sourceTempoOf(entry.rendered);
    // Two unknown tempos match, but a known one never matches an unknown one.
    if (rendered.has_value() != tempo.has_value() || (rendered && static_cast<float>(*rendered) != *tempo))
      continue;
    // Checked last, so the disk is asked only about entries that match otherwise. If the file is
    // gone the search goes on.
    if (entry.rendered.file.existsAsFile())
      return &entry;
  }
  return nullptr;
}

void pruneHistoryForStems(SamplerSourceHistory& history, const std::shared_ptr<const engine::DecodedAudio>& source,
                          const SamplerStemFiles& stems) {
  std::erase_if(history, [&](const SamplerSourceHistoryEntry& entry) {
    if (entry.sourceAudio.expired())
      return true;
    // Entries with selection 0 use no stem, so new stems do not outdate them.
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
