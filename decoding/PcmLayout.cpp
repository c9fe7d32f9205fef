/*
 * Holds the rules for which PCM tracks are accepted and the one conversion from stored bytes to
 * float. parseRestrictedPcmBuffer picks a parser by the file's first four bytes and applies the
 * size limits; decodeNativePcm and PcmPreviewReader repeat those limits and add the layout check
 * before converting.
 */
#include "decoding/PcmLayout.h"

#include "decoding/CafAiffcParser.h"
#include "decoding/RestrictedErrors.h"
#include "platform/Cancellation.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace sorvane::prototype {

using namespace restricted_detail;

void checkPcmTrackBudget(const RestrictedTrack& track) {
  if ((track.channels != 1 && track.channels != 2) || track.frames == 0 || track.sampleRate < 8000 ||
      track.sampleRate > 192000)
    throwPcmLayoutError();
  // Dividing the limit avoids overflowing frames * channels, and the test above has ruled out zero
  // channels.
  if (track.frames > restrictedDecodedSampleLimit / track.channels)
    throwPcmDecodedBudget();
}

void requireSupportedPcmLayout(const RestrictedTrack& track) {
  const bool container = track.container == RestrictedContainer::Caf || track.container == RestrictedContainer::AiffC;
  // Accepted are 32-bit float, 16-bit integers in 2 bytes, and 24-bit integers in 3 or 4 bytes.
  const bool layout =
      (track.sampleKind == 1 && track.validBits == 32 && track.storageBytes == 4) ||
      (track.sampleKind == 0 && ((track.validBits == 16 && track.storageBytes == 2) ||
                                 (track.validBits == 24 && (track.storageBytes == 3 || track.storageBytes == 4))));
  if (track.codec != RestrictedCodec::Pcm || !track.hasPcmLayout || !container || track.byteOrder > 1 || !layout)
    throwPcmLayoutError();
}

float convertPcmSample(const std::uint8_t* stored, const RestrictedTrack& layout) {
  const unsigned count = layout.storageBytes;
  if (count == 0 || count > 8)
    throwPcmLayoutError();
  std::uint64_t value = 0;
  for (unsigned i = 0; i < count; ++i) {
    // Builds the value from the most significant byte down; byteOrder 1 means big-endian.
    const std::uint8_t byte = layout.byteOrder == 1 ? stored[i] : stored[count - 1 - i];
    value = (value << 8) | byte;
  }
  float result = 0.0f;
  if (layout.sampleKind == 1) {
    result = std::bit_cast<float>(static_cast<std::uint32_t>(value));
    if (!std::isfinite(result))
      throwPcmLayoutError();
  } else if (layout.validBits == 24 && count == 4) {
    // 24-bit samples in 4 bytes sit in the upper three, so the lowest must be zero. The shift then
    // keeps the sign: 0x80000000 becomes -8388608, or -1.0.
    if ((value & 0xFF) != 0)
      throwPcmLayoutError();
    const std::int32_t sample = static_cast<std::int32_t>(static_cast<std::uint32_t>(value)) >> 8;
    result = static_cast<float>(static_cast<double>(sample) * 0x1p-23);
  } else if (layout.validBits == 16) {
    const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
    result = static_cast<float>(static_cast<double>(sample) * 0x1p-15);
  } else {
    // Moves the 24-bit sign to bit 31 and back: 0xFFFFFF becomes -1, not 16777215.
    const std::int32_t sample = static_cast<std::int32_t>(static_cast<std::uint32_t>(value << 8)) >> 8;
    result = static_cast<float>(static_cast<double>(sample) * 0x1p-23);
  }
  // Turns negative zero into positive zero, because restorePortablePcm refuses the negative bit
  // pattern.
  return result == 0.0f ? 0.0f : result;
}

RestrictedTrack parseRestrictedPcmBuffer(std::span<const std::uint8_t> bytes,
                                         const std::function<bool()>& shouldCancel) {
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  if (bytes.size() > restrictedFileBytesLimit)
    throwPcmFileBudget();
  RestrictedTrack track = (bytes.size() >= 4 && std::memcmp(bytes.data(), "caff", 4) == 0)
                              ? parseCafBuffer(bytes, shouldCancel)
                              : parseAiffCBuffer(bytes, shouldCancel);
  checkPcmTrackBudget(track);
  track.codedFrames = track.frames;
  track.declaredFrames = track.frames;
  track.sourceBits = track.validBits;
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  return track;
}

} // namespace sorvane::prototype
