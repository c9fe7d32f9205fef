/*
 * Turns an identified controller profile into a checksummed blob and back, and computes digests
 * that identify a mapping's content. Encoding validates the profile, writes the payload and then
 * puts an envelope header in front of it. Decoding goes the other way: it checks the envelope,
 * then parses the fields, then rebuilds the profile through its own setters. The digests share the
 * pad layout of the payload but have their own version prefixes. Encoding, decoding and the
 * current revision run inside the guarded helper, while the legacy revision throws to its caller.
 */
#include "kit/ControllerProfileState.h"

#include "kit/BoundedBytes.h"
#include "kit/StateEnvelope.h"
#include "platform/Sha256.h"
#include "platform/Utf8Validation.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace sorvane::state {
namespace profile_codec_detail {
namespace {

constexpr std::size_t nameMaxBytes = 65536;
constexpr std::size_t padCount = domain::ControllerProfile::padCount;
constexpr std::size_t slotsPerBank = domain::PadAddress::slotsPerBank;
constexpr std::size_t actionCount = domain::controllerActionCount;

// Stricter than ControllerProfile itself, which only demands a name that is not empty. It runs on
// encoding and decoding alike, so the writer cannot produce a name that the reader would refuse.
void requireName(std::string_view name) {
  if (name.empty())
    throw CodecError("Controller-profile name must not be empty");
  if (name.size() > nameMaxBytes)
    throw CodecError("Controller-profile name exceeds the bounded UTF-8 size");
  if (name.find('\0') != std::string_view::npos)
    throw CodecError("Controller-profile name must not contain a null byte");
  if (!prototype::isValidUtf8(name.data(), name.size()))
    throw CodecError("Controller-profile name must contain valid UTF-8");
}

// Strict ascent also rules out duplicates, so a set of notes has exactly one stored form and one
// digest. setPadNotes already delivers this order; for decoded bytes it has to be proved here.
void requireNotes(std::span<const std::uint8_t> notes) {
  if (notes.size() > 128)
    throw CodecError("Controller-profile pad note count exceeds 128");
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (notes[i] >= 128)
      throw CodecError("Controller-profile note is outside MIDI [0, 127]");
    if (i > 0 && notes[i] <= notes[i - 1])
      throw CodecError("Controller-profile notes must be strictly ascending");
  }
}

const domain::ControllerActionBinding& bindingAt(const domain::ControllerProfile& profile, std::size_t index) {
  return profile.actionBinding(static_cast<domain::ControllerAction>(index));
}

void raiseCodecError(const std::string& message) {
  throw CodecError(message);
}

constexpr BlobBound profileBlobBound{controllerProfileStateMaxBytes,
                                     "Controller-profile state exceeds the bounded blob size", raiseCodecError};

// Feeds the hasher through a 64-byte block buffer; no copy of the input is built.
class DigestFeed {
public:
  void put(std::uint8_t byte) {
    block_[used_++] = byte;
    // Draining as soon as the block is full keeps used_ below 64 between calls, so the write above
    // stays inside the array.
    if (used_ == block_.size())
      drain();
  }
  void put(std::string_view text) {
    for (char c : text)
      put(static_cast<std::uint8_t>(c));
  }
  void putU16(std::uint16_t v) {
    put(static_cast<std::uint8_t>(v));
    put(static_cast<std::uint8_t>(v >> 8));
  }
  void putU32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      put(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  ControllerProfileRevision finish() {
    // Passes on the partial last block, which is empty when the input length is a multiple of 64.
    drain();
    return hasher_.finish();
  }

private:
  void drain() {
    hasher_.update(block_.data(), used_);
    used_ = 0;
  }
  platform::Sha256 hasher_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t used_ = 0;
};

// The note count in front of each list keeps neighbouring pads apart, so moving a note from one
// pad to the next changes the digest. A pad with notes 60 and 64 feeds its bank, its slot, then 02
// 00 3C 40. Any change to this layout alters the current and the legacy revisions.
void feedPads(DigestFeed& feed, const domain::ControllerProfile& profile) {
  feed.putU32(1);
  feed.putU16(static_cast<std::uint16_t>(padCount));
  for (std::size_t i = 0; i < padCount; ++i) {
    const auto& notes = profile.padNotes(i);
    feed.put(static_cast<std::uint8_t>(i / slotsPerBank));
    feed.put(static_cast<std::uint8_t>(i % slotsPerBank));
    feed.putU16(static_cast<std::uint16_t>(notes.size()));
    for (std::uint8_t note : notes)
      feed.put(note);
  }
}

// The version text and the closing zero byte keep the digest inputs of different revision formats
// distinct, even for equal content.
void feedPrefix(DigestFeed& feed, std::string_view version) {
  feed.put("sorvane/controller-profile/revision/");
  feed.put(version);
  feed.put(std::uint8_t{0});
}

// The profile's name and ID are not fed, so renaming a profile keeps its revision. Pads, bound
// actions and the shared bank all count.
ControllerProfileRevision currentRevision(const domain::ControllerProfile& profile) {
  requireEncodableProfile(profile);
  DigestFeed v3;
  feedPrefix(v3, "v3");
  feedPads(v3, profile);
  for (std::size_t j = 0; j < actionCount; ++j) {
    const auto& binding = bindingAt(profile, j);
    // Unbound actions leave no trace, so each bound one must carry its index. Bank 1 (index 2) on
    // CC 20, channel 1, feeds 02 01 01 14. An action appended to the enum would not change the
    // digest of profiles that leave it unbound.
    if (!binding.present)
      continue;
    v3.put(static_cast<std::uint8_t>(j));
    v3.put(binding.kind);
    v3.put(binding.channel);
    v3.put(binding.number);
  }
  const ControllerProfileRevision digest = v3.finish();
  // Without a shared bank the plain v3 digest is the result. With one, that digest is hashed again
  // together with the bank, so sharing bank 0 still differs from sharing none.
  if (!profile.sharedBank())
    return digest;
  DigestFeed v4;
  feedPrefix(v4, "v4");
  for (std::uint8_t b : digest)
    v4.put(b);
  // This is the zero-based bank, unlike the blob, which stores the bank plus one.
  v4.put(*profile.sharedBank());
  return v4.finish();
}

std::vector<std::uint8_t> encodeProfile(const IdentifiedControllerProfile& identified) {
  const domain::ControllerProfile& profile = identified.profile;
  requireEncodableProfile(profile);
  BoundedWriter w(profileBlobBound);
  w.putBytes(identified.id.bytes().data(), identified.id.bytes().size());
  requireName(profile.name());
  w.putU32(static_cast<std::uint32_t>(profile.name().size()));
  w.putBytes(reinterpret_cast<const std::uint8_t*>(profile.name().data()), profile.name().size());
  w.putU16(static_cast<std::uint16_t>(padCount));
  for (std::size_t i = 0; i < padCount; ++i) {
    const auto& notes = profile.padNotes(i);
    w.putU8(static_cast<std::uint8_t>(i / slotsPerBank));
    w.putU8(static_cast<std::uint8_t>(i % slotsPerBank));
    w.putU16(static_cast<std::uint16_t>(notes.size()));
    w.putBytes(notes.data(), notes.size());
  }
  // The last two actions are written only when needed. With neither bound the count is 16; with
  // only index 16 bound it is 17; with index 17 bound it is 18, and index 16 then gets a presence
  // byte even if unbound. The decoder leaves actions beyond the count unassigned.
  const std::size_t count = bindingAt(profile, 17).present ? 18 : bindingAt(profile, 16).present ? 17 : 16;
  w.putU8(static_cast<std::uint8_t>(count));
  for (std::size_t j = 0; j < count; ++j) {
    const auto& binding = bindingAt(profile, j);
    w.putU8(binding.present ? 1 : 0);
    if (binding.present) {
      w.putU8(binding.kind);
      w.putU8(binding.channel);
      w.putU8(binding.number);
    }
  }
  const bool shared = profile.sharedBank().has_value();
  // Written only in the shared layout, as bank plus one: bank index 0 becomes 1, because the
  // decoder reads 0 as no shared bank.
  if (shared)
    w.putU8(static_cast<std::uint8_t>(*profile.sharedBank() + 1));
  const std::vector<std::uint8_t>& payload = w.bytes();
  // The writer enforces the limit of a whole blob, so the payload's own limit needs this separate
  // check.
  if (payload.size() > controllerProfilePayloadMaxBytes)
    throw CodecError("Controller-profile payload exceeds the bounded blob size");

  // The two numbers change together, and the decoder accepts only the pairs 4 with 1 and 5 with 2.
  // This schema number belongs to the envelope; the profile's own schemaVersion() is 2 in both
  // cases.
  const std::uint32_t wire = shared ? 5 : 4;
  const std::uint32_t schema = shared ? 2 : 1;
  BoundedWriter blob(profileBlobBound);
  // The header is computed from the finished payload, which is why the payload has a writer of its
  // own.
  const auto header = state_envelope_detail::makeHeader(controllerProfileStateMagic, wire, schema, payload);
  blob.putBytes(header.data(), header.size());
  blob.putBytes(payload.data(), payload.size());
  return blob.take();
}

IdentifiedControllerProfile decodeProfile(std::span<const std::uint8_t> blob) {
  if (blob.size() > controllerProfileStateMaxBytes)
    throw CodecError("Controller-profile state exceeds the bounded blob size");
  // Must come before the magic comparison and readHeader, which read from the front of the blob.
  if (blob.size() < stateEnvelopeHeaderBytes)
    throw CodecError("Controller-profile state header is truncated");
  if (!std::equal(controllerProfileStateMagic.begin(), controllerProfileStateMagic.end(), blob.begin()))
    throw CodecError("Controller-profile state magic is not recognized");
  const StateEnvelopeHeader header = state_envelope_detail::readHeader(blob);
  if (header.wireFormatVersion != 4 && header.wireFormatVersion != 5)
    throw CodecError("Controller-profile state uses an unsupported wire-format version");
  if (header.schemaVersion == 0)
    throw CodecError("Controller-profile schema version zero is invalid");
  if (header.schemaVersion != 1 && header.schemaVersion != 2)
    throw CodecError("Controller-profile state uses an unsupported future schema version");
  if (header.payloadByteCount > controllerProfilePayloadMaxBytes)
    throw CodecError("Controller-profile payload exceeds the bounded blob size");
  // The payload limit was checked first, so this sum is bounded. The blob must match it exactly,
  // and a short blob and a long one get different messages.
  const std::size_t expected = stateEnvelopeHeaderBytes + header.payloadByteCount;
  if (blob.size() < expected)
    throw CodecError("Controller-profile state payload is truncated");
  if (blob.size() > expected)
    throw CodecError("Controller-profile state contains trailing bytes");
  const auto payload = blob.subspan(stateEnvelopeHeaderBytes);
  // The checksum takes in both version numbers and the payload size as well as the payload. No
  // field is parsed until it matches.
  if (stateEnvelopeCrc32(header.wireFormatVersion, header.schemaVersion, header.payloadByteCount, payload) !=
      header.crc32)
    throw CodecError("Controller-profile state failed its CRC32 corruption check");
  // Each number was accepted by itself above; this refuses mixed pairs such as wire format 5 with
  // schema 1, which have no defined layout.
  const bool withSharedBank = header.wireFormatVersion == 5 && header.schemaVersion == 2;
  if (!withSharedBank && !(header.wireFormatVersion == 4 && header.schemaVersion == 1))
    throw CodecError("Controller-profile state uses an unsupported layout");

  BoundedReader r(payload, raiseCodecError);
  ControllerProfileId::Bytes id{};
  std::memcpy(id.data(), r.take(id.size(), "Controller-profile ID"), id.size());
  const std::uint32_t nameSize = r.readU32("Controller-profile name size");
  if (nameSize == 0)
    throw CodecError("Controller-profile name must not be empty");
  // Tested before take, so an oversized length is reported as such and not as a truncated name.
  if (nameSize > nameMaxBytes)
    throw CodecError("Controller-profile name exceeds the bounded UTF-8 size");
  const std::uint8_t* nameBytes = r.take(nameSize, "Controller-profile name");
  const std::string name(reinterpret_cast<const char*>(nameBytes), nameSize);
  requireName(name);
  if (r.readU16("Controller-profile pad count") != padCount)
    throw CodecError("Controller-profile state must contain exactly 128 pads");
  std::array<std::vector<std::uint8_t>, padCount> pads;
  for (std::size_t i = 0; i < padCount; ++i) {
    const std::uint8_t bank = r.readU8("Controller-profile pad bank");
    const std::uint8_t slot = r.readU8("Controller-profile pad slot");
    // Bank and slot repeat what the position already says. Demanding the canonical values means
    // that pads cannot be missing, repeated or reordered.
    if (bank != i / slotsPerBank || slot != i % slotsPerBank)
      throw CodecError("Controller-profile pads must use canonical bank/slot order");
    const std::uint16_t count = r.readU16("Controller-profile pad note count");
    // Checked before the reserve and the read loop, since the 16-bit field could claim up to
    // 65,535 notes.
    if (count > 128)
      throw CodecError("Controller-profile pad note count exceeds 128");
    pads[i].reserve(count);
    for (std::uint16_t n = 0; n < count; ++n)
      pads[i].push_back(r.readU8("Controller-profile MIDI note"));
    requireNotes(pads[i]);
  }
  const std::uint8_t actions = r.readU8("Controller action count");
  // Fewer than 18 actions is valid, since the encoder leaves out unused trailing ones. The
  // bindings start out absent, so those not stored stay unassigned.
  if (actions > actionCount)
    throw CodecError("Controller action count is invalid");
  std::array<domain::ControllerActionBinding, actionCount> bindings{};
  for (std::size_t j = 0; j < actions; ++j) {
    const std::uint8_t presence = r.readU8("Controller action presence");
    if (presence > 1)
      throw CodecError("Controller action presence must be boolean");
    // A presence of 0 has no signal bytes behind it, so the next byte belongs to the following
    // action.
    if (presence == 1) {
      bindings[j].kind = r.readU8("Controller signal kind");
      bindings[j].channel = r.readU8("Controller signal channel");
      bindings[j].number = r.readU8("Controller signal number");
      bindings[j].present = true;
    }
  }
  std::optional<unsigned> sharedBank;
  if (withSharedBank) {
    const std::uint8_t byte = r.readU8("Shared controller bank");
    if (byte > domain::PadAddress::bankCount)
      throw CodecError("Shared controller bank must be zero or a bank in [1, 8]");
    // Undoes the encoder's offset: 3 means bank index 2, and 0 leaves the optional empty.
    if (byte > 0)
      sharedBank = byte - 1u;
  }
  // The fields must use up the whole payload. A shared-bank byte in a layout 4 blob, for instance,
  // ends up here.
  if (!r.atEnd())
    throw CodecError("Controller-profile payload contains trailing fields");

  if (std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; }))
    throw CodecError("Controller-profile ID must not be nil");
  requireName(name);
  for (const auto& notes : pads)
    requireNotes(notes);

  // The decoded profile gets schema version 2 whichever envelope schema it came from, as
  // requireEncodableProfile demands, so it can be encoded again.
  domain::ControllerProfile profile(name, 2);
  for (std::size_t i = 0; i < padCount; ++i)
    profile.setPadNotes(i, std::vector<unsigned>(pads[i].begin(), pads[i].end()));
  // Signal kind, channel and number have only been read so far. bindAction checks their ranges and
  // refuses a signal used by two actions, with standard exceptions and not CodecError.
  for (std::size_t j = 0; j < actionCount; ++j)
    profile.bindAction(static_cast<domain::ControllerAction>(j), bindings[j]);
  profile.setSharedBank(sharedBank);
  return {ControllerProfileId(id), std::move(profile)};
}

} // namespace

// Common gate for the encoder and both revision functions. A ControllerProfile can hold a later
// schema version or a name that is not valid UTF-8, so a constructed profile is not necessarily an
// encodable one.
void requireEncodableProfile(const domain::ControllerProfile& profile) {
  if (profile.schemaVersion() != 2)
    throw CodecError("Controller profile must use the current schema version");
  requireName(profile.name());
  for (std::size_t i = 0; i < padCount; ++i)
    requireNotes(profile.padNotes(i));
}

} // namespace profile_codec_detail

StateResult<std::vector<std::uint8_t>> encodeControllerProfile(const IdentifiedControllerProfile& profile) {
  return state_result_detail::guarded<std::vector<std::uint8_t>>(
      "Could not encode controller-profile state: ", [&] { return profile_codec_detail::encodeProfile(profile); });
}

StateResult<IdentifiedControllerProfile> decodeControllerProfile(std::span<const std::uint8_t> blob) {
  return state_result_detail::guarded<IdentifiedControllerProfile>(
      "Could not decode controller-profile state: ", [&] { return profile_codec_detail::decodeProfile(blob); });
}

StateResult<ControllerProfileRevision> controllerProfileRevision(const domain::ControllerProfile& profile) {
  return state_result_detail::guarded<ControllerProfileRevision>(
      "Could not calculate controller-profile revision digest: ",
      [&] { return profile_codec_detail::currentRevision(profile); });
}

// Rebuilds the v2 digest and throws CodecError directly for a profile that this form cannot
// express, namely one with a shared bank or with action 16 or 17 bound.
ControllerProfileRevision legacyControllerProfileRevision(const domain::ControllerProfile& profile) {
  using profile_codec_detail::CodecError;
  if (profile.sharedBank())
    throw CodecError("Legacy revision cannot contain a shared bank");
  profile_codec_detail::requireEncodableProfile(profile);
  profile_codec_detail::DigestFeed feed;
  profile_codec_detail::feedPrefix(feed, "v2");
  profile_codec_detail::feedPads(feed, profile);
  feed.put(std::uint8_t{16});
  // Unlike v3, this form feeds a presence byte for each of the 16 actions, bound or not, so
  // position identifies the action and no index is fed.
  for (std::size_t j = 0; j < 16; ++j) {
    const auto& binding = profile_codec_detail::bindingAt(profile, j);
    feed.put(binding.present ? 1 : 0);
    if (binding.present) {
      feed.put(binding.kind);
      feed.put(binding.channel);
      feed.put(binding.number);
    }
  }
  // Without this check, two profiles that differ only in the fast move actions would get the same
  // digest.
  if (profile_codec_detail::bindingAt(profile, 16).present || profile_codec_detail::bindingAt(profile, 17).present)
    throw CodecError("Legacy revision cannot contain newer actions");
  return feed.finish();
}

} // namespace sorvane::state
