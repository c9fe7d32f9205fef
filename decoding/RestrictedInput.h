#pragma once

#include "decoding/RestrictedTrack.h"

#include <cstdint>
#include <functional>
#include <span>

namespace juce {
class InputStream;
}

namespace sorvane::prototype {

struct RestrictedSniff {
  RestrictedContainer container = RestrictedContainer::Adts;
  bool recognised = false;
};

// Chooses the container from at most the first 12 bytes.
RestrictedSniff sniffRestrictedContainer(std::span<const std::uint8_t> bytes);

// Qualifies a whole file in memory: ADTS, MP4 (plain or fragmented), CAF or AIFF-C.
RestrictedTrack parseRestrictedBuffer(std::span<const std::uint8_t> bytes, const std::function<bool()>& shouldCancel);

// Qualifies an ADTS or MP4 file from a stream without loading its audio payload.
RestrictedTrack parseRestrictedStream(juce::InputStream& stream, const std::function<bool()>& shouldCancel);

} // namespace sorvane::prototype
