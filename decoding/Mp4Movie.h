#pragma once

#include "decoding/Mp4Boxes.h"
#include "decoding/RestrictedTrack.h"

#include <functional>
#include <vector>

namespace sorvane::prototype {

// The iTunes gapless fields: priming, end padding and valid frames.
struct SmpbInfo {
  std::uint64_t priming = 0;
  std::uint64_t padding = 0;
  std::uint64_t validFrames = 0;
};

// Qualifies a non-fragmented `moov` (offsets of `moov` relative to the span,
// `mdat` absolute in the file) into the track's packets and trims.
RestrictedTrack parseMp4Movie(ByteSpan bytes, const Mp4Box& moov, const Mp4Box& mdat, Mp4BoxCounter& counter,
                              const std::function<bool()>& shouldCancel);

// Reads the single sample entry of an `stsd` payload; the track's sampleRate
// must already hold the media timescale.
void parseMp4SampleEntry(ByteSpan stsdPayload, RestrictedTrack& track, Mp4BoxCounter& counter,
                         const std::function<bool()>& shouldCancel);

// The AudioSpecificConfig of an `esds` payload; sets the track's channels.
std::vector<std::uint8_t> parseEsdsAudioConfig(ByteSpan esdsPayload, RestrictedTrack& track);

// Searches the `udta` children of `moov` for the one gapless tag.
bool findSmpbTag(ByteSpan bytes, const std::vector<Mp4Box>& moovChildren, Mp4BoxCounter& counter,
                 const std::function<bool()>& shouldCancel, SmpbInfo& info);
// Reads the gapless tag's `data` payload (type, locale, text).
SmpbInfo parseSmpbText(ByteSpan dataPayload);

} // namespace sorvane::prototype
