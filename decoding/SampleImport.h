#pragma once

#include "decoding/DecodedAudio.h"
#include "decoding/ImportRecords.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace sorvane::prototype {

inline constexpr std::uint64_t sampleFileCeiling = 4294967296ull;

// The one road from a file on disk to a sample source: one read of the file
// (snapshot and SHA-256), recognition by its first bytes, decoding within
// `decodedBudgetBytes`, the audio fingerprint, a fresh stable ID, the tempo,
// and for decoders whose output must be kept (with Commit or Prepare) a
// portable PCM rendition. A managed stem source's folder is leased while the
// import runs and marked as retained. With `expectedAudio` (audio just
// written into this WAV or AIFF file) the file must decode to exactly those
// samples and the result holds that very object. Throws the user's sentence
// on every refusal; returns only a complete result.
ImportedSample importSampleSource(const juce::File& file, std::uint64_t decodedBudgetBytes,
                                  std::uint64_t fileBudgetBytes,
                                  const std::shared_ptr<const engine::DecodedAudio>& expectedAudio,
                                  const std::function<bool()>& shouldCancel, SampleLoadPurpose purpose);

} // namespace sorvane::prototype
