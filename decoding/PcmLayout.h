#pragma once

#include "decoding/RestrictedTrack.h"

#include <cstdint>
#include <functional>
#include <span>

namespace sorvane::prototype {

// Parses an in-memory CAF or AIFF-C file and completes its PCM track.
RestrictedTrack parseRestrictedPcmBuffer(std::span<const std::uint8_t> bytes,
                                         const std::function<bool()>& shouldCancel);

// Channels, rate, frames and the 2^30-sample budget of a PCM track.
void checkPcmTrackBudget(const RestrictedTrack& track);

// Converts one stored sample (`track.storageBytes` bytes) of the track's layout.
float convertPcmSample(const std::uint8_t* stored, const RestrictedTrack& layout);

// Refuses a layout the PCM readers do not handle.
void requireSupportedPcmLayout(const RestrictedTrack& track);

} // namespace sorvane::prototype
