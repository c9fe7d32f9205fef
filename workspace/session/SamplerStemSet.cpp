/*
 * Compares stem sets by their files, builds the streamed preview that plays them, and turns a stem
 * selection into the mask that preview takes.
 */
#include "workspace/session/SamplerStemSet.h"

#include "engine/StreamedMixPreview.h"

#include <algorithm>

namespace sorvane::prototype::workspace {

namespace {
constexpr int primeTimeoutMs = 5000;
}

bool SamplerStemSet::complete() const {
  return std::all_of(pcm.begin(), pcm.end(), [](const auto& file) { return file != nullptr; });
}

bool sameStemFiles(const SamplerStemFiles& a, const SamplerStemFiles& b) {
  return a.files == b.files;
}

bool isStemSetReady(const SamplerStemSet& set, const SamplerStemFiles& files, int outputRate) {
  // The rate is tested above zero before the cast, so a negative one cannot wrap to a large
  // unsigned rate.
  return sameStemFiles(set.files, files) && set.preview != nullptr && outputRate > 0 &&
         set.preview->sampleRate() == static_cast<std::uint32_t>(outputRate) && !set.preview->hasFailed();
}

void prepareStemPreview(SamplerStemSet& set, int outputRate, std::uint32_t audible,
                        std::shared_ptr<const engine::DecodedAudio> playback, const std::function<bool()>& cancel) {
  std::vector<std::shared_ptr<const PreviewPcmFile>> sources(set.pcm.begin(), set.pcm.end());
  auto preview = createStreamedMixPreview(sources, static_cast<std::uint32_t>(std::max(outputRate, 0)), audible,
                                          std::move(playback));
  // Primed before it is stored: a throw here leaves the set's earlier preview in place.
  preview->prime(cancel, primeTimeoutMs);
  set.preview = std::move(preview);
}

std::uint32_t audibleSourcesOfSelection(int selection) {
  if (selection <= 0)
    return 16;
  // Selection 3 gives 1 << 2 = 4, the third stem alone; selection 21 gives 21 - 16 = 5, the first
  // and third together.
  if (selection < 16)
    return 1u << (selection - 1);
  return static_cast<std::uint32_t>(selection - 16);
}

} // namespace sorvane::prototype::workspace
