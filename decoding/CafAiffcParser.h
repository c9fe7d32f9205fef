#pragma once

#include "decoding/RestrictedTrack.h"

#include <cstdint>
#include <functional>
#include <span>

namespace juce {
class InputStream;
}

namespace sorvane::prototype {

// Linear PCM layouts of AIFF-C ("FORM" ... "AIFC") and CAF ("caff") files.
// The stream forms read chunk headers and the small format chunks only.
RestrictedTrack parseAiffCStream(juce::InputStream& stream, std::uint64_t length,
                                 const std::function<bool()>& shouldCancel);
RestrictedTrack parseAiffCBuffer(std::span<const std::uint8_t> bytes, const std::function<bool()>& shouldCancel);
RestrictedTrack parseCafStream(juce::InputStream& stream, std::uint64_t length,
                               const std::function<bool()>& shouldCancel);
RestrictedTrack parseCafBuffer(std::span<const std::uint8_t> bytes, const std::function<bool()>& shouldCancel);

} // namespace sorvane::prototype
