#pragma once

#include "decoding/Mp4Boxes.h"
#include "decoding/RestrictedTrack.h"

#include <functional>

namespace juce {
class InputStream;
}

namespace sorvane::prototype {

// Walks a raw AAC-LC stream in ADTS framing, one packet per frame.
RestrictedTrack parseAdtsBuffer(ByteSpan bytes, const std::function<bool()>& shouldCancel);
// The same walk reading only each frame's 7 header bytes.
RestrictedTrack parseAdtsStream(juce::InputStream& stream, const std::function<bool()>& shouldCancel);

} // namespace sorvane::prototype
