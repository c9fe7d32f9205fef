#pragma once

#include "decoding/DecodedAudio.h"
#include "engine/StreamingPreview.h"
#include "stems/cache/SamplerStemCache.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace sorvane::prototype::workspace {

// The stems of the sampler's source as the workspace holds them: the four
// files with the lease of their folder, their decoded PCM and a streamed
// preview that plays any mix of them at the output rate. A plain value;
// copies share the PCM, the preview and the lease.
struct SamplerStemSet {
  SamplerStemFiles files;
  SamplerStemPreviews pcm;
  std::shared_ptr<StreamingPreview> preview;

  // All four PCM files are there.
  bool complete() const;
};

// The same four files, in order (leases are not compared).
bool sameStemFiles(const SamplerStemFiles& a, const SamplerStemFiles& b);

// The set names exactly `files` and has a preview at `outputRate` that has
// not failed.
bool isStemSetReady(const SamplerStemSet& set, const SamplerStemFiles& files, int outputRate);

// Builds the set's streamed mix preview at `outputRate` with `playback` (the
// source at that rate) as the unmixed source, primes it for up to 5000 ms
// and stores it in the set, replacing any earlier one. `audible` is the
// preview's first audible-source mask (16: the source alone). Background
// thread; throws what the preview throws.
void prepareStemPreview(SamplerStemSet& set, int outputRate, std::uint32_t audible,
                        std::shared_ptr<const engine::DecodedAudio> playback, const std::function<bool()>& cancel);

// The audible-source mask of a stem selection: 16 for the source alone (0),
// one stem for 1 to 15, the mix's mask above.
std::uint32_t audibleSourcesOfSelection(int selection);

} // namespace sorvane::prototype::workspace
