/*
 * Tests the controller-profile codec from both sides: profiles are encoded and read back, and
 * hand-built or damaged blobs must be refused with an exact message. A blob is a 24-byte envelope
 * header followed by a payload, so envelope faults are made by editing a good blob, and payload
 * faults by wrapping hand-written bytes in a valid envelope. The revision digests are compared
 * with fixed answers, because a round trip alone would not notice a change in the hashed bytes.
 */
#include "kit/ControllerProfileState.h"
#include "kit/StateEnvelope.h"
#include "platform/Hex.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/StateBytes.h"

#include <gtest/gtest.h>

#include <functional>

namespace sorvane::state {
namespace {

using domain::ControllerAction;
using domain::ControllerActionBinding;
using domain::ControllerProfile;
using Blob = std::vector<std::uint8_t>;

// The fixed last byte keeps the ID from being nil even with a seed of 0, which matters because the
// decoder refuses an all-zero ID.
ControllerProfileId profileId(std::uint8_t seed) {
  ControllerProfileId::Bytes bytes{};
  bytes[0] = seed;
  bytes[15] = 0xc1;
  return ControllerProfileId(bytes);
}

// Notes on pads 0 and 127, a note on Stop all sounds and a CC on Move Start.
ControllerProfile fullProfile() {
  ControllerProfile p("Pad controller \xe2\x99\xaa", 2);
  // Given out of order on purpose: the profile keeps notes sorted, and the payload requires them
  // strictly ascending.
  p.setPadNotes(0, {38, 36});
  p.setPadNotes(127, {127});
  p.bindAction(ControllerAction::stopAllSounds, {0, 1, 60, true});
  p.bindAction(ControllerAction::moveStart, {1, 16, 119, true});
  return p;
}

std::string hex(const ControllerProfileRevision& r) {
  return platform::toLowerHex(r);
}

// Turns a decode result into text, so that a table can hold refusals and successes in the same
// column.
std::string decodeError(std::span<const std::uint8_t> blob) {
  const auto r = decodeControllerProfile(blob);
  return r ? "(decoded)" : r.error();
}

// A payload written by hand from the field table.
test::StateBytes payloadStart(std::uint8_t padCountLow = 128) {
  test::StateBytes b;
  // Writes the ID, the length-prefixed name and the 16-bit pad count. Callers append the pads and
  // actions, or stop early to provoke a truncation.
  b.bytes(profileId(1).bytes()).string("P").u16(padCountLow);
  return b;
}

// Appends pads without notes from index from up to 127, so a test can write its faulty pads by
// hand and fill in the rest. Index 17 becomes bank 1, slot 1, note count 0. It changes b in place
// and returns it for chaining.
test::StateBytes& emptyPads(test::StateBytes& b, std::size_t from = 0) {
  for (std::size_t i = from; i < 128; ++i)
    b.u8(static_cast<std::uint8_t>(i / 16)).u8(static_cast<std::uint8_t>(i % 16)).u16(0);
  return b;
}

TEST(ControllerProfileState, RoundTripsBothLayouts) {
  struct Case {
    std::optional<unsigned> bank;
    std::uint32_t wire, schema;
    int lastByte;
  };
  // Without a shared bank the encoder picks wire format 4 with schema 1; with one it picks 5 and 2
  // and adds a last byte holding the bank plus one. Bank 0 gives 1 and bank 7 gives 8, which
  // leaves 0 free to mean no bank. The -1 marks the layout that has no such byte to check.
  const Case cases[] = {{std::nullopt, 4, 1, -1}, {0u, 5, 2, 1}, {7u, 5, 2, 8}};
  for (const Case& c : cases) {
    IdentifiedControllerProfile in{profileId(3), fullProfile()};
    in.profile.setSharedBank(c.bank);
    const auto encoded = encodeControllerProfile(in);
    ASSERT_TRUE(encoded) << encoded.error();
    const Blob& blob = encoded.value();
    test::writeFuzzSeed("fuzz_state_blobs", "profile-" + std::to_string(c.wire) + "-" + std::to_string(c.lastByte),
                        blob);
    // The versions are read from the raw header because the decoded profile compares equal
    // whichever layout carried it.
    const auto header = state_envelope_detail::readHeader(blob);
    EXPECT_EQ(header.wireFormatVersion, c.wire);
    EXPECT_EQ(header.schemaVersion, c.schema);
    if (c.lastByte >= 0) {
      EXPECT_EQ(blob.back(), c.lastByte);
    }
    const auto decoded = decodeControllerProfile(blob);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded.value(), in);
  }
}

TEST(ControllerProfileState, ActionCountFollowsTheLastNewerActionAssigned) {
  // Bytes: 16 ID, 4 + name, 2, 128 x 4 pad heads, notes, then the action count.
  const auto actionCountOf = [](const ControllerProfile& p) {
    const Blob blob = encodeControllerProfile({profileId(1), p}).value();
    // For the one-letter name this is 24 + 16 + 4 + 1 + 2 + 512 = 559, the offset of the count
    // when no pad has notes. A note takes one byte, so the loop adds the note counts.
    std::size_t at = 24 + 16 + 4 + p.name().size() + 2 + 128 * 4;
    for (std::size_t i = 0; i < 128; ++i)
      at += p.padNotes(i).size();
    return blob[at];
  };
  ControllerProfile p("P", 2);
  EXPECT_EQ(actionCountOf(p), 16);
  p.bindAction(ControllerAction::moveStartFast, {1, 2, 3, true});
  EXPECT_EQ(actionCountOf(p), 17);
  // The empty binding unassigns action 16 again. The count still becomes 18, since it runs up to
  // the last assigned newer action and the records are positional: action 17 can't be written
  // without a record for 16.
  p.bindAction(ControllerAction::moveStartFast, {});
  p.bindAction(ControllerAction::moveEndFast, {1, 2, 4, true});
  EXPECT_EQ(actionCountOf(p), 18);

  // Sixteen records decode with actions 16 and 17 unassigned.
  test::StateBytes b = payloadStart();
  // Both newer actions lie past the sixteen records, so the decoder has to leave them unassigned
  // rather than fail.
  emptyPads(b).u8(16);
  for (int j = 0; j < 16; ++j)
    b.u8(0);
  const auto decoded = decodeControllerProfile(test::envelopeBlob(controllerProfileStateMagic, 4, 1, b.data()));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_FALSE(decoded.value().profile.actionBinding(ControllerAction::moveEndFast).present);
  EXPECT_FALSE(decoded.value().profile.sharedBank());
}

TEST(ControllerProfileState, EveryEnvelopeRefusalFiresInItsOrder) {
  const Blob good = encodeControllerProfile({profileId(1), fullProfile()}).value();
  // Edits a copy of the good blob and then recomputes the checksum, so that the edited field is
  // what gets refused and not a stale CRC. Blobs shorter than the 24-byte header have no complete
  // checksum field to refresh. Passing false keeps the old checksum, which the CRC row relies on.
  const auto edited = [&](std::function<void(Blob&)> edit, bool refreshCrc = true) {
    Blob b = good;
    edit(b);
    if (refreshCrc && b.size() >= 24)
      test::refreshEnvelopeCrc(b);
    return b;
  };
  const std::string p = "Could not decode controller-profile state: ";
  // Several rows break more than one rule, and the expected message shows which check wins. The
  // first blob is all zeros and so has a wrong magic too, yet its size is reported.
  const std::pair<Blob, std::string> rows[] = {
      {Blob(controllerProfileStateMaxBytes + 1, 0), "Controller-profile state exceeds the bounded blob size"},
      {Blob(good.begin(), good.begin() + 23), "Controller-profile state header is truncated"},
      {edited([](Blob& b) { b[7] = 'G'; }), "Controller-profile state magic is not recognized"},
      {edited([](Blob& b) { test::storeU32At(b, 8, 3); }),
       "Controller-profile state uses an unsupported wire-format version"},
      {edited([](Blob& b) { test::storeU32At(b, 8, 6); }),
       "Controller-profile state uses an unsupported wire-format version"},
      {edited([](Blob& b) { test::storeU32At(b, 12, 0); }), "Controller-profile schema version zero is invalid"},
      {edited([](Blob& b) { test::storeU32At(b, 12, 3); }),
       "Controller-profile state uses an unsupported future schema version"},
      {edited([](Blob& b) { test::storeU32At(b, 16, controllerProfilePayloadMaxBytes + 1); }),
       "Controller-profile payload exceeds the bounded blob size"},
      {edited([](Blob& b) { b.pop_back(); }), "Controller-profile state payload is truncated"},
      {edited([](Blob& b) { b.push_back(0); }), "Controller-profile state contains trailing bytes"},
      {edited([](Blob& b) { b[60] ^= 4; }, false), "Controller-profile state failed its CRC32 corruption check"},
      {edited([](Blob& b) { test::storeU32At(b, 8, 5); }), "Controller-profile state uses an unsupported layout"},
      {edited([](Blob& b) {
         // Versions 4 and 2 are both accepted separately, but wire 4 goes with schema 1 and wire 5
         // with schema 2. A crossed pair is refused as a layout.
         test::storeU32At(b, 8, 4);
         test::storeU32At(b, 12, 2);
       }),
       "Controller-profile state uses an unsupported layout"},
  };
  for (const auto& [blob, message] : rows)
    EXPECT_EQ(decodeError(blob), p + message);
}

TEST(ControllerProfileState, PayloadRulesNameTheirFailure) {
  using Bytes = test::StateBytes;
  // Wraps a payload in a valid envelope, so decoding gets as far as the payload rules. The
  // defaults are the layout without a shared bank.
  const auto blob = [](const Bytes& b, std::uint32_t wire = 4, std::uint32_t schema = 1) {
    return test::envelopeBlob(controllerProfileStateMagic, wire, schema, b.data());
  };
  // Takes the payload by value, so the shared allPads can be extended in several rows without one
  // row affecting another. A zero byte is a complete record for an unassigned action.
  const auto withActions = [](Bytes b, std::uint8_t count) {
    b.u8(count);
    for (int j = 0; j < count; ++j)
      b.u8(0);
    return b;
  };
  Bytes swapped = payloadStart();
  // Slot 1 comes before slot 0. The remaining pads are in order, which leaves the swap as the one
  // fault.
  swapped.u8(0).u8(1).u16(0).u8(0).u8(0).u16(0);
  emptyPads(swapped, 2);
  Bytes repeated = payloadStart();
  // Two equal notes: strictly ascending rules out duplicates as well as a wrong order.
  repeated.u8(0).u8(0).u16(2).u8(60).u8(60);
  emptyPads(repeated, 1);
  Bytes high = payloadStart();
  high.u8(0).u8(0).u16(1).u8(128);
  emptyPads(high, 1);
  Bytes tooMany = payloadStart();
  // No notes follow the count, so the expected message also proves that the count is checked
  // before any note is read.
  tooMany.u8(0).u8(0).u16(129);
  Bytes allPads = payloadStart();
  emptyPads(allPads);
  Bytes nilId;
  // Apart from the zero ID, this payload is complete once its actions are added, so nothing else
  // can be the cause of the refusal.
  nilId.fill(16, 0).string("P").u16(128);
  emptyPads(nilId);
  Bytes badBinding = allPads;
  // Sixteen records, the first two present with the same kind 0, channel 1 and number 60. The
  // clash between actions is found although each record is valid alone. A present record is the
  // flag followed by kind, channel and number.
  badBinding.u8(16).u8(1).u8(0).u8(1).u8(60).u8(1).u8(0).u8(1).u8(60);
  for (int j = 2; j < 16; ++j)
    badBinding.u8(0);
  Bytes shortNotes = payloadStart();
  // Announces three notes but holds one, so the read of the second fails.
  shortNotes.u8(0).u8(0).u16(3).u8(1);

  const std::string p = "Could not decode controller-profile state: ";
  // The same extra zero byte appears under both layouts: with wire 4 it is a trailing field and is
  // refused, while with wire 5 it is the shared bank byte and means no bank. Rows that end early
  // name the first field that could not be read.
  const std::pair<Blob, std::string> rows[] = {
      {blob(Bytes().fill(10, 1)), "Controller-profile ID is truncated"},
      {blob(Bytes().bytes(profileId(1).bytes()).u32(0)), "Controller-profile name must not be empty"},
      {blob(Bytes().bytes(profileId(1).bytes()).u32(65537)), "Controller-profile name exceeds the bounded UTF-8 size"},
      {blob(Bytes().bytes(profileId(1).bytes()).u32(4).text("ab")), "Controller-profile name is truncated"},
      {blob(Bytes().bytes(profileId(1).bytes()).string(std::string("a\0", 2))),
       "Controller-profile name must not contain a null byte"},
      {blob(Bytes().bytes(profileId(1).bytes()).string("\xff")), "Controller-profile name must contain valid UTF-8"},
      {blob(payloadStart(127)), "Controller-profile state must contain exactly 128 pads"},
      {blob(payloadStart()), "Controller-profile pad bank is truncated"},
      {blob(swapped), "Controller-profile pads must use canonical bank/slot order"},
      {blob(repeated), "Controller-profile notes must be strictly ascending"},
      {blob(high), "Controller-profile note is outside MIDI [0, 127]"},
      {blob(tooMany), "Controller-profile pad note count exceeds 128"},
      {blob(shortNotes), "Controller-profile MIDI note is truncated"},
      {blob(allPads), "Controller action count is truncated"},
      {blob(withActions(allPads, 19)), "Controller action count is invalid"},
      {blob(Bytes(allPads).u8(1).u8(2)), "Controller action presence must be boolean"},
      {blob(Bytes(allPads).u8(1).u8(1).u8(0)), "Controller signal channel is truncated"},
      {blob(withActions(allPads, 16), 5, 2), "Shared controller bank is truncated"},
      {blob(withActions(allPads, 16).u8(9), 5, 2), "Shared controller bank must be zero or a bank in [1, 8]"},
      {blob(withActions(allPads, 16).u8(0)), "Controller-profile payload contains trailing fields"},
      {blob(withActions(nilId, 16)), "Controller-profile ID must not be nil"},
      {blob(badBinding), "This MIDI signal is already assigned to another action"},
      {blob(withActions(allPads, 16).u8(0), 5, 2), "(decoded)"},
  };
  // The success marker carries no error prefix, so it is compared as it stands.
  for (const auto& [bytes, message] : rows)
    EXPECT_EQ(decodeError(bytes), message == "(decoded)" ? message : p + message);
}

TEST(ControllerProfileRevisionDigest, MatchesItsKnownAnswers) {
  // Empty profile: SHA-256 of the 557 bytes prefix, 0, 01000000, 8000 and 128 x (bank, slot, 00, 00).
  const ControllerProfile empty("Empty", 2);
  EXPECT_EQ(hex(controllerProfileRevision(empty).value()),
            "4132f5291ab28e43f783c1aa48d5f57a33ade47e069ffbe2ca28d4690be02a71");
  // The legacy digest of the same profile has a different value, so the two kinds can't be
  // compared with each other.
  EXPECT_EQ(hex(legacyControllerProfileRevision(empty)),
            "ba4c1443100f4eb0b3a1c9400cc78f1b240203d2bbee6c22d3c4e96d5ab3e2b3");

  ControllerProfile full = fullProfile();
  EXPECT_EQ(hex(controllerProfileRevision(full).value()),
            "faee6020c5a324e918000b8c80738bee2be3ec5100a2287c897d752025764172");
  EXPECT_EQ(hex(legacyControllerProfileRevision(full)),
            "d94fdbc93d5c127b96ab60d0d9b2229c6d867b9c251ad3cb2ed1f6381b18418a");
  // The shared bank is part of the hashed data: setting it alone changes the current digest.
  full.setSharedBank(3u);
  EXPECT_EQ(hex(controllerProfileRevision(full).value()),
            "20abc3dd4ba7fa295e5e86c4030d99b4fef5895072a33ff4d69231a741da1ff4");
}

TEST(ControllerProfileRevisionDigest, FollowsNotesAndActionsButNotTheName) {
  ControllerProfile p = fullProfile();
  const auto base = controllerProfileRevision(p).value();
  p.rename("Another name");
  EXPECT_EQ(controllerProfileRevision(p).value(), base);
  // The legacy digest ignores the name as well, so the renamed profile matches a fresh one.
  EXPECT_EQ(legacyControllerProfileRevision(p), legacyControllerProfileRevision(fullProfile()));
  ControllerProfile moreNotes = p;
  moreNotes.setPadNotes(64, {1});
  EXPECT_NE(controllerProfileRevision(moreNotes).value(), base);
  ControllerProfile moreActions = p;
  moreActions.bindAction(ControllerAction::bank3, {0, 2, 10, true});
  EXPECT_NE(controllerProfileRevision(moreActions).value(), base);
}

TEST(ControllerProfileRevisionDigest, LegacyDigestRefusesNewerFeatures) {
  // The legacy function reports refusals by throwing, unlike controllerProfileRevision, which
  // returns a result holding the error.
  const auto messageOf = [](const ControllerProfile& p) {
    try {
      legacyControllerProfileRevision(p);
    } catch (const profile_codec_detail::CodecError& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  ControllerProfile shared = fullProfile();
  // Bank 0 is still a shared bank. The refusal depends on whether the optional is set, not on its
  // value.
  shared.setSharedBank(0u);
  EXPECT_EQ(messageOf(shared), "Legacy revision cannot contain a shared bank");
  ControllerProfile newer = fullProfile();
  newer.bindAction(ControllerAction::moveEndFast, {1, 3, 3, true});
  EXPECT_EQ(messageOf(newer), "Legacy revision cannot contain newer actions");
}

TEST(ControllerProfileState, OnlyTheCurrentSchemaVersionCanBeEncodedOrRevised) {
  // A profile can be constructed with a later schema version and keeps it, so the encoder and the
  // digest have to refuse it themselves, each with its own prefix.
  const ControllerProfile future("Future", 3);
  EXPECT_EQ(encodeControllerProfile({profileId(1), future}).error(),
            "Could not encode controller-profile state: Controller profile must use the current schema version");
  EXPECT_EQ(controllerProfileRevision(future).error(),
            "Could not calculate controller-profile revision digest: Controller profile must use the current schema "
            "version");
}

} // namespace
} // namespace sorvane::state
