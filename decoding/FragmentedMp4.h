#pragma once

#include "decoding/Mp4Boxes.h"
#include "decoding/RestrictedTrack.h"

#include <functional>

namespace juce {
class InputStream;
}

namespace sorvane::prototype {

// What the `moov` of a fragmented file says about its one track.
struct FragmentedTrackDefaults {
  std::uint32_t trackId = 0;
  std::uint32_t defaultSampleDuration = 0;
  std::uint32_t defaultSampleSize = 0;
  std::uint32_t defaultSampleFlags = 0;
  std::uint32_t movieTimescale = 0;
  std::uint64_t mediaDuration = 0;
  std::uint64_t movieDuration = 0;
  std::uint64_t trackDuration = 0;
};

// One parsed `moof` with its `mdat`, absolute offsets.
struct MovieFragment {
  std::uint64_t moofStart = 0;
  std::uint64_t mdatEnd = 0;
  std::uint64_t durationFrames = 0;
};

// Qualifies a fragmented AAC-LC file; the stream may be positioned anywhere.
RestrictedTrack parseFragmentedMp4Stream(juce::InputStream& stream, const std::function<bool()>& shouldCancel);
// The same over a whole file in memory, without copying it.
RestrictedTrack parseFragmentedMp4Buffer(ByteSpan bytes, const std::function<bool()>& shouldCancel);

} // namespace sorvane::prototype
