#pragma once

#include "decoding/Mp4Boxes.h"
#include "decoding/RestrictedTrack.h"

#include <functional>

namespace juce {
class InputStream;
}

namespace sorvane::prototype {

// Top-level walk of an MP4 file in memory; fragmented files go to the
// fragmented parser.
RestrictedTrack parseMp4Buffer(ByteSpan bytes, const std::function<bool()>& shouldCancel);
// The same walk over a stream: reads box headers and the `moov`, skips the `mdat`.
RestrictedTrack parseMp4Stream(juce::InputStream& stream, const std::function<bool()>& shouldCancel);

} // namespace sorvane::prototype
