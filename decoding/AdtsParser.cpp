/*
 * Indexes AAC audio in ADTS framing without decoding it. Both entry points give one shared walk
 * the input length and a callback that fetches seven header bytes, from memory or from a stream.
 * The walk hops from header to header by the stored frame length and records where each payload
 * lies, then describes the track from the first header. It never searches for a sync word, so a
 * single malformed frame refuses the whole input.
 */
#include "decoding/AdtsParser.h"

#include "decoding/RestrictedErrors.h"
#include "platform/Cancellation.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstring>

namespace sorvane::prototype {

using namespace restricted_detail;

namespace {

constexpr std::uint64_t headerBytes = 7;

// `readHeader(offset, header)` fills the 7 header bytes at the offset or refuses.
template <typename ReadHeader>
RestrictedTrack walkAdts(std::uint64_t length, ReadHeader&& readHeader, const std::function<bool()>& shouldCancel) {
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  RestrictedTrack track;
  track.container = RestrictedContainer::Adts;
  track.codec = RestrictedCodec::Aac;
  std::uint8_t firstId = 0;
  unsigned firstIndex = 0;
  unsigned firstChannels = 0;
  std::uint64_t at = 0;
  std::array<std::uint8_t, headerBytes> h{};
  while (at < length) {
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    const std::uint64_t left = length - at;
    // One to six trailing bytes are refused, which also keeps the buffer callback's unchecked
    // memcpy in bounds.
    if (left < headerBytes)
      throwProfileError();
    readHeader(at, h.data());
    // Both accepted second bytes mean no CRC, so the payload always starts right after seven
    // bytes.
    if (h[0] != 0xFF || (h[1] != 0xF1 && h[1] != 0xF9))
      throwProfileError();
    // Only AAC LC with one raw data block per frame passes; the fixed 1024 samples per packet
    // below rely on that.
    if ((h[2] >> 6) != 1 || (h[6] & 0x03) != 0)
      throwProfileError();
    const unsigned index = (h[2] >> 2) & 0x0F;
    if (index > 12)
      throwProfileError();
    const unsigned channelConfiguration = ((h[2] & 0x01) << 2) | (h[3] >> 6);
    const std::uint64_t frameLength =
        (static_cast<std::uint64_t>(h[3] & 0x03) << 11) | (static_cast<std::uint64_t>(h[4]) << 3) | (h[5] >> 5);
    // The length includes the header: bytes 0x2E and 0x7F with zero high bits give 368 + 3 = 371,
    // a 364-byte payload. Requiring more than seven also guarantees that the walk advances.
    if (frameLength <= headerBytes || frameLength > left)
      throwProfileError();
    if (track.packets.empty()) {
      firstId = h[1];
      firstIndex = index;
      firstChannels = channelConfiguration;
    } else if (h[1] != firstId || index != firstIndex || channelConfiguration != firstChannels) {
      throwProfileError();
    }
    addRestrictedPacket(track, at + headerBytes, frameLength - headerBytes, 1024);
    at += frameLength;
  }
  if (track.packets.empty())
    throwProfileError();
  track.sampleRate = aacSamplingFrequency(firstIndex);
  track.channels = static_cast<std::uint16_t>(firstChannels);
  // Rebuilds the two-byte AudioSpecificConfig, which ADTS doesn't carry: index 4 with 2 channels
  // gives 0x12 0x10.
  track.codecConfig = {static_cast<std::uint8_t>(0x10 | (firstIndex >> 1)),
                       static_cast<std::uint8_t>(((firstIndex & 1) << 7) | (firstChannels << 3))};
  track.frames = track.codedFrames;
  track.declaredFrames = track.codedFrames;
  track.primingFrames = 0;
  track.trimSource = RestrictedTrimSource::None;
  checkRestrictedTrackBudget(track);
  return track;
}

} // namespace

RestrictedTrack parseAdtsBuffer(ByteSpan bytes, const std::function<bool()>& shouldCancel) {
  return walkAdts(
      bytes.size(),
      [&](std::uint64_t at, std::uint8_t* header) { std::memcpy(header, bytes.data() + at, headerBytes); },
      shouldCancel);
}

RestrictedTrack parseAdtsStream(juce::InputStream& stream, const std::function<bool()>& shouldCancel) {
  const juce::int64 length = stream.getTotalLength();
  if (length <= 0 || static_cast<std::uint64_t>(length) > restrictedFileBytesLimit)
    throwProfileError();
  return walkAdts(
      static_cast<std::uint64_t>(length),
      [&](std::uint64_t at, std::uint8_t* header) {
        if (!stream.setPosition(static_cast<juce::int64>(at)) ||
            stream.read(header, static_cast<int>(headerBytes)) != static_cast<int>(headerBytes))
          throwProfileError();
      },
      shouldCancel);
}

} // namespace sorvane::prototype
