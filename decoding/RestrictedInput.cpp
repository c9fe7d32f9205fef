/*
 * Recognises a restricted container by its first bytes and hands the input to the parser for it,
 * from memory or from a stream. Both entries ask for cancellation first, then check the size,
 * sniff and dispatch, and return the parser's own record. The buffer entry serves all four
 * containers, the stream entry ADTS and MP4.
 */
#include "decoding/RestrictedInput.h"

#include "decoding/AdtsParser.h"
#include "decoding/Mp4Parser.h"
#include "decoding/PcmLayout.h"
#include "decoding/RestrictedErrors.h"
#include "platform/Cancellation.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstring>

namespace sorvane::prototype {

using namespace restricted_detail;

RestrictedSniff sniffRestrictedContainer(std::span<const std::uint8_t> bytes) {
  // Compares four bytes without a bounds check, so each use has to test the size first.
  const auto at = [&](std::size_t offset, const char* text) {
    return std::memcmp(bytes.data() + offset, text, 4) == 0;
  };
  if (bytes.size() >= 4 && at(0, "caff"))
    return {RestrictedContainer::Caf, true};
  if (bytes.size() >= 12 && at(0, "FORM") && at(8, "AIFC"))
    return {RestrictedContainer::AiffC, true};
  if (bytes.size() >= 8 && at(4, "ftyp"))
    return {RestrictedContainer::Mp4, true};
  // The mask drops two bits that vary between ADTS headers but keeps the layer bits, which are 0
  // in ADTS. 0xFF 0xF1 gives 0xF0 and passes; the MP3 header 0xFF 0xFB gives 0xF2 and is refused.
  if (bytes.size() >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xF6) == 0xF0)
    return {RestrictedContainer::Adts, true};
  return {};
}

RestrictedTrack parseRestrictedBuffer(std::span<const std::uint8_t> bytes, const std::function<bool()>& shouldCancel) {
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  if (bytes.size() > restrictedFileBytesLimit)
    throwFileTooLarge();
  const RestrictedSniff sniff = sniffRestrictedContainer(bytes);
  if (!sniff.recognised)
    throwProfileError();
  switch (sniff.container) {
  case RestrictedContainer::Caf:
  case RestrictedContainer::AiffC:
    return parseRestrictedPcmBuffer(bytes, shouldCancel);
  case RestrictedContainer::Mp4:
    return parseMp4Buffer(bytes, shouldCancel);
  case RestrictedContainer::Adts:
    return parseAdtsBuffer(bytes, shouldCancel);
  }
  throwProfileError();
}

RestrictedTrack parseRestrictedStream(juce::InputStream& stream, const std::function<bool()>& shouldCancel) {
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  const juce::int64 length = stream.getTotalLength();
  if (length < 2 || static_cast<std::uint64_t>(length) > restrictedFileBytesLimit || !stream.setPosition(0))
    throwProfileError();
  std::array<std::uint8_t, 12> head{};
  const int wanted = static_cast<int>(std::min<juce::int64>(length, 12));
  if (stream.read(head.data(), wanted) != wanted)
    throwProfileError();
  // A file shorter than 12 bytes leaves zeros at the end of head; they can't complete a tag, since
  // no tag holds a zero byte.
  const RestrictedSniff sniff = sniffRestrictedContainer(head);
  if (sniff.recognised && sniff.container == RestrictedContainer::Adts)
    return parseAdtsStream(stream, shouldCancel);
  if (sniff.recognised && sniff.container == RestrictedContainer::Mp4)
    return parseMp4Stream(stream, shouldCancel);
  // CAF and AIFF-C end here too, although they were recognised.
  throwProfileError();
}

} // namespace sorvane::prototype
