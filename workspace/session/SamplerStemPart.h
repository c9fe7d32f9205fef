#pragma once

#include "stems/cache/SamplerStemCache.h"
#include "workspace/LoadingAudition.h"
#include "workspace/session/SamplerStemSet.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace sorvane::prototype::workspace {

// The stems of the sampler's source: whether the stem engine is set up,
// the set offered and the one in memory, the preset chosen and the one the
// offered stems were made with, the applied mix, the generation of stem
// jobs and the lookup that finds a loaded source's stems on disk.
//
// Threads: message thread only. A job takes copies and the generation when
// it starts and hands its result back to the message thread, where the
// session compares the generation before it installs anything here.
class SamplerStemPart {
public:
  using CancelFlag = workspace_state::CancelFlag;

  // Asked once: setting the engine up takes a restart to be seen.
  bool supported() const { return engineReady; }
  void setSupported(bool ready) { engineReady = ready; }

  bool available() const { return offered; }
  const SamplerStemFiles& published() const { return publishedFiles; }
  // The stems in memory; a running render may have put other files there.
  const SamplerStemSet& live() const { return liveSet; }
  bool liveIsPublished() const { return sameStemFiles(liveSet.files, publishedFiles); }

  stems::DemucsPreset preset() const { return chosen; }
  // What the offered stems were made with; empty when not recorded.
  const std::optional<stems::DemucsPreset>& madeWith() const { return recorded; }
  // An unrecorded set matches any preset.
  bool presetMatches() const { return !recorded || *recorded == chosen; }
  stems::DemucsPreset offeredPreset() const { return recorded.value_or(chosen); }
  // The user's choice. Stems offered without a recorded preset were made
  // with the one chosen until now; a running lookup for it stops. True when
  // the offered stems were made with `preset`.
  bool choosePreset(stems::DemucsPreset preset);

  // 0: the source alone; 1 to 4 a single stem; 16 plus a mask, a mix.
  int selection() const { return appliedSelection; }
  const SamplerStemFiles& mix() const { return mixFiles; }
  // The source alone, or a mix made from the stems now offered.
  bool appliedMixCurrent() const { return appliedSelection == 0 || sameStemFiles(mixFiles, publishedFiles); }
  void applyMix(int selection, SamplerStemFiles files);

  // A new set made with `preset`, offered and in memory.
  void install(SamplerStemSet set, stems::DemucsPreset preset);
  // A set kept from before, offered or not; one not offered has no preset.
  void restore(SamplerStemSet set, bool offer);
  void replaceLive(SamplerStemSet set) { liveSet = std::move(set); }
  void setLivePreview(std::shared_ptr<StreamingPreview> preview) { liveSet.preview = std::move(preview); }
  // No stems, and the source alone; the chosen preset stays.
  void forget();

  // Every stem job, processing and trim takes the generation it starts
  // with; a later one (or a cancel) makes it stale.
  std::uint64_t requestGeneration() const { return generation; }
  bool isCurrentRequest(std::uint64_t request) const { return request == generation; }
  std::uint64_t supersedeRequests() { return ++generation; }

  // A processing plays the stems live while it renders them.
  bool renderMode() const { return rendering; }
  void setRenderMode(bool on) { rendering = on; }

  CancelFlag beginLookup();
  bool lookupRunning() const { return lookupCancel != nullptr; }
  bool isLookup(const CancelFlag& flag) const { return flag != nullptr && flag == lookupCancel; }
  // Raises the running lookup's flag and forgets it.
  void cancelLookup();
  // The lookup landed.
  void endLookup() { lookupCancel.reset(); }

  // Where stems are rendered and found; empty: the default root.
  const juce::File& renderRoot() const { return root; }
  void setRenderRoot(juce::File folder) { root = std::move(folder); }

private:
  bool engineReady = false;
  bool offered = false;
  SamplerStemFiles publishedFiles;
  SamplerStemSet liveSet;
  stems::DemucsPreset chosen = stems::DemucsPreset::normal;
  std::optional<stems::DemucsPreset> recorded;
  int appliedSelection = 0;
  SamplerStemFiles mixFiles;
  std::uint64_t generation = 0;
  bool rendering = false;
  CancelFlag lookupCancel;
  juce::File root;
};

} // namespace sorvane::prototype::workspace
