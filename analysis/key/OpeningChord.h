#pragma once

#include "analysis/key/ChannelLayout.h"
#include "analysis/key/WhitenedProfiles.h"

#include <atomic>
#include <vector>

namespace sorvane::engine::key_detail {

struct OpeningOnset {
  std::uint64_t frame = 0;
  bool found = false;
};

struct ChordRoot {
  std::int32_t root = -1;
  bool found = false;
};

// The root of the chord a short source opens with, from the first three
// quarters of a second after the music starts; only for a source analysed
// as one whole window. Writes openingRoot and openingPresent.
void compareOpeningChord(const DecodedAudio& audio, const KeyDetection& result, const std::atomic<bool>* cancel,
                         KeyDiagnostics& diagnostics, ChannelLayout layout);

// The first block of about 23 ms whose power reaches a tenth of the loudest.
OpeningOnset findOpeningOnset(const DecodedAudio& audio, DetectionRange window, ChannelLayout layout,
                              const std::atomic<bool>* cancel);

// A root held by at least a fifth of the frames, starting with a run of three.
ChordRoot estimateChordRoot(const std::vector<PitchClassProfile>& frames, std::size_t channels);

} // namespace sorvane::engine::key_detail
