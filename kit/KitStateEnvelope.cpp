/*
 * Opens and builds the envelope around a kit payload: the magic, then wire version, schema
 * version, payload length and CRC32 as 32-bit numbers, then the payload. openKitEnvelope checks
 * the outside of a blob and returns the schema with a view of the payload, leaving the payload's
 * content undecoded. That view points into the caller's blob, which must outlive it.
 */
#include "kit/KitStateEnvelope.h"

#include "kit/KitStateBuffer.h"
#include "kit/StateEnvelope.h"

#include <algorithm>

namespace sorvane::state::kit_codec_detail {

KitEnvelope openKitEnvelope(std::span<const std::uint8_t> blob) {
  if (blob.size() > kitStateMaxBytes)
    throw CodecError("Kit state exceeds the bounded blob size");
  if (blob.size() < stateEnvelopeHeaderBytes)
    throw CodecError("Kit state header is truncated");
  // The size test above has to come first, because this comparison reads the magic's full length
  // without looking at the blob's end.
  if (!std::equal(kitStateMagic.begin(), kitStateMagic.end(), blob.begin()))
    throw CodecError("Kit state magic is not recognized");
  KitStateReader header(blob.subspan(8, 16));
  const std::uint32_t wire = header.readU32("Wire-format version");
  const std::uint32_t schema = header.readU32("Kit schema version");
  const std::uint32_t length = header.readU32("Payload byte count");
  const std::uint32_t crc = header.readU32("Payload CRC32");
  if (wire != kitWireFormatVersion)
    throw CodecError("Kit state uses an unsupported wire-format version");
  if (schema < oldestKitSchemaVersion)
    throw CodecError("Kit state uses an unsupported older schema version");
  if (schema > newestKitSchemaVersion)
    throw CodecError("Kit state uses an unknown future schema version");
  if (length > kitPayloadMaxBytes)
    throw CodecError("Kit payload exceeds the bounded blob size");
  // The length was bounded first, so this sum stays small. The blob must match it exactly: one
  // byte less is truncated, one more is trailing.
  const std::size_t expected = stateEnvelopeHeaderBytes + length;
  if (blob.size() < expected)
    throw CodecError("Kit state payload is truncated");
  if (blob.size() > expected)
    throw CodecError("Kit state contains trailing bytes");
  const auto payload = blob.subspan(stateEnvelopeHeaderBytes, length);
  // The CRC covers the version and length fields as well as the payload, so a changed schema
  // number fails too.
  if (stateEnvelopeCrc32(wire, schema, length, payload) != crc)
    throw CodecError("Kit state failed its CRC32 corruption check");
  return {schema, payload};
}

std::vector<std::uint8_t> wrapKitPayload(std::span<const std::uint8_t> payload, std::uint32_t schemaVersion) {
  if (payload.size() > kitPayloadMaxBytes)
    throw CodecError("Kit payload exceeds the bounded blob size");
  KitStateWriter blob;
  blob.reserve(stateEnvelopeHeaderBytes + payload.size());
  blob.putBytes(kitStateMagic);
  blob.putU32(kitWireFormatVersion);
  // Written as given; openKitEnvelope refuses a schema outside 18 to 23.
  blob.putU32(schemaVersion);
  blob.putU32(static_cast<std::uint32_t>(payload.size()));
  blob.putU32(
      stateEnvelopeCrc32(kitWireFormatVersion, schemaVersion, static_cast<std::uint32_t>(payload.size()), payload));
  blob.putBytes(payload);
  return blob.take();
}

} // namespace sorvane::state::kit_codec_detail
