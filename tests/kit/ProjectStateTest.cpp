/*
 * Checks how project state (a kit, an optional controller-profile binding, a renderer identity and
 * a selected pad) is written to a blob and read back, and how a binding is resolved to a profile.
 * The helpers work in layers: payloadOf turns a Fields value into payload bytes, projectBlob puts
 * an envelope round them, and decodeError reduces the decoder's answer to a string that a table
 * can compare. The builders return new values and share no state, so a test can damage its own
 * copy. Comparing separately built values relies on builders and encoders being deterministic.
 */
#include "kit/ProjectState.h"
#include "kit/KitStateCodec.h"
#include "kit/StateEnvelope.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/KitBuilders.h"
#include "tests/support/StateBytes.h"

#include <gtest/gtest.h>

#include <functional>

namespace sorvane::state {
namespace {

using Blob = std::vector<std::uint8_t>;
using domain::ControllerAction;
using domain::ControllerProfile;
using domain::PadAddress;
using engine::RendererIdentity;

// The fixed last byte keeps the ID from being nil even for seed 0, and different seeds give
// different IDs.
ControllerProfileId profileId(std::uint8_t seed) {
  ControllerProfileId::Bytes bytes{};
  bytes[0] = seed;
  bytes[15] = 0xc1;
  return ControllerProfileId(bytes);
}

// Schema version 2 is one that bindControllerProfile can encode; version 3 can be constructed but
// is refused there. The contents don't depend on the seed, so profile(1) and profile(2) differ
// just in their ID.
IdentifiedControllerProfile profile(std::uint8_t seed = 1) {
  ControllerProfile p("Controller", 2);
  p.setPadNotes(3, {40, 41});
  p.bindAction(ControllerAction::nextBank, {0, 10, 90, true});
  return {profileId(seed), p};
}

domain::Kit kit() {
  domain::Kit k = test::testKit("Project kit");
  k.addSource(test::testSource(1));
  k.addLayer(4, test::testLayer(1, 1));
  return k;
}

// Bank 6 and slot 13 are nonzero and different, so a dropped or swapped field shows up; 13 would
// not even be a valid bank. Renderer availability isn't checked here, which lets a test pass in an
// identity that the encoder must refuse.
ProjectState stateWith(std::optional<ControllerProfileBinding> binding,
                       RendererIdentity renderer = RendererIdentity::current()) {
  return ProjectState{kit(), std::move(binding), std::move(renderer), PadAddress(6, 13)};
}

// Payload fields in wire order, held as a plain string and integers instead of RendererIdentity
// and PadAddress, so that a test can write version 0 or bank 8. With a valid kit filled in, the
// defaults form an acceptable unbound payload. Tests initialize the first two members by position,
// so their order must stay.
struct Fields {
  Blob kit;
  std::optional<ControllerProfileBinding> binding{};
  std::string renderer = "sorvane-direct";
  std::uint32_t version = 28;
  std::uint8_t bank = 0;
  std::uint8_t slot = 0;
};

// Builds the payload without calling encodeProjectState, which makes it an independent statement
// of the layout. A change to the wire format has to be repeated here.
test::StateBytes payloadOf(const Fields& f) {
  test::StateBytes b;
  // The presence byte is written in both cases; without a binding the renderer follows it
  // directly.
  b.u32(static_cast<std::uint32_t>(f.kit.size())).bytes(f.kit).u8(f.binding ? 1 : 0);
  // The 16-byte ID and 32-byte revision have fixed sizes and carry no length prefix. The snapshot
  // varies, so a 32-bit length goes before it.
  if (f.binding)
    b.bytes(f.binding->profileId.bytes())
        .bytes(f.binding->revision)
        .u32(static_cast<std::uint32_t>(f.binding->snapshot.size()))
        .bytes(f.binding->snapshot);
  b.string(f.renderer).u32(f.version).u8(f.bank).u8(f.slot);
  return b;
}

// Wraps whatever payload it gets, valid or not, under wire-format version 1 and schema version 3.
// A damaged payload thus gets past the envelope checks and fails at the payload rule under test.
Blob projectBlob(const test::StateBytes& payload) {
  return test::envelopeBlob(projectStateMagic, 1, 3, payload.data());
}

Blob kitBlob() {
  return encodeKitState(kit()).value();
}

ControllerProfileBinding binding() {
  return bindControllerProfile(profile()).value();
}

// A successful decode returns a marker instead of an empty string, so a blob that is wrongly
// accepted shows up plainly when compared with the expected message.
std::string decodeError(std::span<const std::uint8_t> blob) {
  const auto r = decodeProjectState(blob);
  return r ? "(decoded)" : r.error();
}

TEST(ProjectState, RoundTripsWithAndWithoutABinding) {
  for (bool bound : {false, true}) {
    // Wrapping the binding in std::optional gives both branches of the conditional a common type;
    // std::nullopt converts to it.
    const ProjectState in = stateWith(bound ? std::optional(binding()) : std::nullopt);
    const auto encoded = encodeProjectState(in);
    ASSERT_TRUE(encoded) << encoded.error();
    test::writeFuzzSeed("fuzz_state_blobs", bound ? "project-bound" : "project-unbound", encoded.value());
    const auto decoded = decodeProjectState(encoded.value());
    ASSERT_TRUE(decoded) << decoded.error();
    const ProjectState& out = decoded.value().state;
    EXPECT_EQ(decoded.value().schemaVersion, 3u);
    EXPECT_TRUE(out.kit.sameContent(in.kit));
    EXPECT_EQ(out.controllerBinding, in.controllerBinding);
    EXPECT_EQ(out.renderer, RendererIdentity::current());
    EXPECT_EQ(out.selectedPad, PadAddress(6, 13));
    // The payload layout, written by hand, is the same bytes.
    Fields f{kitBlob(), in.controllerBinding};
    f.bank = 6;
    f.slot = 13;
    // A round trip alone would still pass if encoder and decoder changed their layout together;
    // comparing with the hand-built blob would not.
    EXPECT_EQ(encoded.value(), projectBlob(payloadOf(f)));
  }
}

// Decoding keeps the stored version, here 27, so a caller can see which renderer the project was
// made with. Encoding that same state writes the current version, 28. A newer version or another
// algorithm is refused on encoding instead of being replaced.
TEST(ProjectState, AnOlderRendererIsReadAndSavedAsTheCurrentOne) {
  Fields f{kitBlob()};
  f.version = 27;
  const auto decoded = decodeProjectState(projectBlob(payloadOf(f)));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded.value().state.renderer, RendererIdentity("sorvane-direct", 27));
  const auto encoded = encodeProjectState(decoded.value().state);
  ASSERT_TRUE(encoded) << encoded.error();
  EXPECT_EQ(decodeProjectState(encoded.value()).value().state.renderer, RendererIdentity::current());

  EXPECT_EQ(encodeProjectState(stateWith(std::nullopt, RendererIdentity("sorvane-direct", 29))).error(),
            "Could not encode project state: Project requires a newer renderer version");
  EXPECT_EQ(encodeProjectState(stateWith(std::nullopt, RendererIdentity("other", 1))).error(),
            "Could not encode project state: Required renderer algorithm is unavailable");
}

// Envelope checks run in a fixed order, and a blob is reported under the first one it breaks. The
// oversized blob is all zeros, so its magic is wrong too, yet the size message must win.
TEST(ProjectState, EveryEnvelopeRefusalFiresInItsOrder) {
  const Blob good = encodeProjectState(stateWith(binding())).value();
  // Works on a copy of the good blob. The checksum is recomputed by default so that the intended
  // check fires, not the checksum one; the checksum row passes false to keep the stale value.
  // Blobs shorter than the 24-byte header have no complete checksum field to refresh.
  const auto edited = [&](std::function<void(Blob&)> edit, bool refreshCrc = true) {
    Blob b = good;
    edit(b);
    if (refreshCrc && b.size() >= 24)
      test::refreshEnvelopeCrc(b);
    return b;
  };
  // The 24-byte header plus this payload comes to exactly projectStateMaxBytes, the largest size
  // accepted.
  Blob maximal = test::envelopeBlob(projectStateMagic, 1, 3, Blob(projectStateMaxBytes - 24, 0));
  const std::string p = "Could not decode project state: ";
  // Appending or removing a byte leaves the stored length as it was, and refreshing the checksum
  // doesn't correct it, so both rows end in the length message.
  const std::pair<Blob, std::string> rows[] = {
      {Blob(projectStateMaxBytes + 1, 0), "Project state exceeds the bounded blob size"},
      {Blob(good.begin(), good.begin() + 23), "Project state header is truncated"},
      {edited([](Blob& b) { b[0] = 's'; }), "Project state magic is not recognized"},
      {edited([](Blob& b) { test::storeU32At(b, 8, 2); }), "Project state uses an unsupported wire-format version"},
      {edited([](Blob& b) { test::storeU32At(b, 12, 2); }), "Project state uses an unsupported schema version"},
      {edited([](Blob& b) { b.push_back(0); }), "Project state payload length does not match its envelope"},
      {edited([](Blob& b) { b.pop_back(); }), "Project state payload length does not match its envelope"},
      {edited([](Blob& b) { b[100] ^= 1; }, false), "Project state checksum does not match"},
      // Exactly at the bound passes the size check; its zero kit length fails later.
      {maximal, "Project state field exceeds its nonempty bounded size"},
  };
  for (const auto& [blob, message] : rows)
    EXPECT_EQ(decodeError(blob), p + message);
}

// The rows follow the payload from front to back. Hand-built prefixes stop inside or just before
// the field under test, while the other rows change one field of an otherwise valid payload.
TEST(ProjectState, EveryPayloadRuleNamesItsFailure) {
  const Blob kitBytes = kitBlob();
  const auto fields = [&] { return Fields{kitBytes, binding()}; };
  // Shortens the payload before the envelope is built, so the envelope length and checksum agree
  // with the shorter data and the failure comes from reading a field.
  const auto cut = [](test::StateBytes b, std::size_t drop) {
    Blob d = b.data();
    d.resize(d.size() - drop);
    return projectBlob(test::StateBytes().bytes(d));
  };
  const auto with = [&](std::function<void(Fields&)> edit) {
    Fields f = fields();
    edit(f);
    return projectBlob(payloadOf(f));
  };
  // The nested kit and snapshot blobs carry checksums of their own. Flipping a bit inside them
  // before the project envelope is made leaves the outer checksum valid, so the inner decoder's
  // message must come through.
  Blob corruptKit = kitBytes;
  corruptKit[60] ^= 1;
  // The snapshot still belongs to the profile with seed 1, so changing just the outer ID or
  // revision makes the two disagree.
  ControllerProfileBinding foreign = binding();
  foreign.profileId = profileId(9);
  ControllerProfileBinding stale = binding();
  stale.revision[0] ^= 1;
  ControllerProfileBinding broken = binding();
  broken.snapshot[30] ^= 1;

  const std::string p = "Could not decode project state: ";
  const std::string r = "Could not resolve controller-profile binding: ";
  // Sizes sit right at the boundaries. The ID needs 16 bytes, so 15 is truncated; the revision
  // needs 32, so 31 is truncated; fill(48, 1) supplies both and moves on to the snapshot length.
  // There 0 and 262145 are refused as lengths, while 10 is accepted but only 9 bytes follow.
  // Cutting 6 bytes from a full payload removes slot, bank and the 4-byte version, and cutting 1
  // removes just the slot.
  const std::pair<Blob, std::string> rows[] = {
      {projectBlob(test::StateBytes().u8(1).u8(0)), "Project state field is truncated"},
      {with([](Fields& f) { f.kit.clear(); }), "Project state field exceeds its nonempty bounded size"},
      {projectBlob(test::StateBytes().u32(kitStateMaxBytes + 1)),
       "Project state field exceeds its nonempty bounded size"},
      {projectBlob(test::StateBytes()
                       .u32(static_cast<std::uint32_t>(kitBytes.size()))
                       .bytes(Blob(kitBytes.begin(), kitBytes.end() - 1))),
       "Project state field is truncated"},
      {with([&](Fields& f) { f.kit = corruptKit; }),
       "Could not decode kit state: Kit state failed its CRC32 corruption check"},
      {projectBlob(test::StateBytes().u32(static_cast<std::uint32_t>(kitBytes.size())).bytes(kitBytes)),
       "Project state field is truncated"},
      {projectBlob(test::StateBytes().u32(static_cast<std::uint32_t>(kitBytes.size())).bytes(kitBytes).u8(2)),
       "Controller binding presence must use canonical byte 0 or 1"},
      {projectBlob(
           test::StateBytes().u32(static_cast<std::uint32_t>(kitBytes.size())).bytes(kitBytes).u8(1).fill(15, 1)),
       "Project state field is truncated"},
      {projectBlob(
           test::StateBytes().u32(static_cast<std::uint32_t>(kitBytes.size())).bytes(kitBytes).u8(1).fill(16, 0)),
       "Stable IDs must not use the nil UUID"},
      {projectBlob(test::StateBytes()
                       .u32(static_cast<std::uint32_t>(kitBytes.size()))
                       .bytes(kitBytes)
                       .u8(1)
                       .fill(16, 1)
                       .fill(31, 0)),
       "Project state field is truncated"},
      {projectBlob(test::StateBytes()
                       .u32(static_cast<std::uint32_t>(kitBytes.size()))
                       .bytes(kitBytes)
                       .u8(1)
                       .fill(48, 1)
                       .u32(0)),
       "Project state field exceeds its nonempty bounded size"},
      {projectBlob(test::StateBytes()
                       .u32(static_cast<std::uint32_t>(kitBytes.size()))
                       .bytes(kitBytes)
                       .u8(1)
                       .fill(48, 1)
                       .u32(262145)),
       "Project state field exceeds its nonempty bounded size"},
      {projectBlob(test::StateBytes()
                       .u32(static_cast<std::uint32_t>(kitBytes.size()))
                       .bytes(kitBytes)
                       .u8(1)
                       .fill(48, 1)
                       .u32(10)
                       .fill(9, 0)),
       "Project state field is truncated"},
      {with([&](Fields& f) { f.binding = foreign; }), r + "Embedded controller-profile ID does not match its binding"},
      {with([&](Fields& f) { f.binding = stale; }),
       r + "Embedded controller-profile revision does not match its binding"},
      {with([&](Fields& f) { f.binding = broken; }),
       r + "Embedded controller-profile snapshot is invalid: Could not decode controller-profile state: "
           "Controller-profile state failed its CRC32 corruption check"},
      {with([](Fields& f) { f.renderer = ""; }), "Project state field exceeds its nonempty bounded size"},
      {with([](Fields& f) { f.renderer = std::string(129, 'r'); }),
       "Project state field exceeds its nonempty bounded size"},
      {cut(payloadOf(fields()), 6), "Project state field is truncated"},
      {with([](Fields& f) { f.renderer = std::string("a\0b", 3); }),
       "Renderer algorithm ID must contain non-empty, valid UTF-8 without NUL"},
      {with([](Fields& f) { f.version = 0; }), "Renderer compatibility version must be positive"},
      {with([](Fields& f) { f.version = 29; }), "Project requires a newer renderer version"},
      {with([](Fields& f) { f.renderer = "sorvane-direct "; }), "Required renderer algorithm is unavailable"},
      {cut(payloadOf(fields()), 1), "Project state field is truncated"},
      {with([](Fields& f) { f.bank = 8; }), "Pad address must use bank [0, 7] and slot [0, 15]"},
      {with([](Fields& f) { f.slot = 16; }), "Pad address must use bank [0, 7] and slot [0, 15]"},
      {projectBlob(payloadOf(fields()).u8(0)), "Project state payload contains trailing data"},
  };
  for (const auto& [blob, message] : rows)
    EXPECT_EQ(decodeError(blob), p + message);
  // Removing the binding from the same base payload must still decode, which shows that the
  // binding is optional and that the remaining fields were valid.
  EXPECT_EQ(decodeError(with([](Fields& f) { f.binding.reset(); })), "(decoded)");
}

// A saved profile is used when exactly one has both the ID and the revision of the binding. With
// none or several, the embedded snapshot is used instead, so resolution still succeeds.
TEST(ControllerProfileBindingResolution, PrefersASingleMatchingSavedProfile) {
  const ControllerProfileBinding b = binding();
  EXPECT_EQ(b.profileId, profileId(1));
  EXPECT_EQ(b.revision, controllerProfileRevision(profile().profile).value());

  auto resolved = resolveControllerProfileBinding(b, {});
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_TRUE(resolved.value().fromSnapshot);
  EXPECT_EQ(resolved.value().profile, profile());

  // Renaming doesn't break the match, so the user's saved name wins over the one in the snapshot.
  // profile(2) has the same contents but another ID and must be passed over.
  IdentifiedControllerProfile renamed = profile();
  renamed.profile.rename("Saved copy");
  std::vector<IdentifiedControllerProfile> saved{profile(2), renamed};
  resolved = resolveControllerProfileBinding(b, saved);
  ASSERT_TRUE(resolved);
  EXPECT_FALSE(resolved.value().fromSnapshot);
  EXPECT_EQ(resolved.value().profile.profile.name(), "Saved copy");

  // Two equal matches leave no single choice, so the result falls back to the snapshot.
  saved.push_back(renamed);
  EXPECT_TRUE(resolveControllerProfileBinding(b, saved).value().fromSnapshot);

  // Changed pad notes give another revision, so this saved profile no longer matches although its
  // ID does.
  IdentifiedControllerProfile edited = profile();
  edited.profile.setPadNotes(9, {1});
  const std::vector<IdentifiedControllerProfile> changed{edited};
  EXPECT_TRUE(resolveControllerProfileBinding(b, changed).value().fromSnapshot);
}

// A binding may carry the legacy revision of its snapshot. It is accepted on encoding and decoding
// and comes back unchanged, not upgraded to the present form of revision.
TEST(ControllerProfileBindingResolution, AcceptsALegacyRevisionOfTheSnapshot) {
  ControllerProfileBinding b = binding();
  b.revision = legacyControllerProfileRevision(profile().profile);
  EXPECT_TRUE(resolveControllerProfileBinding(b, {}));
  const ProjectState state = stateWith(b);
  const auto encoded = encodeProjectState(state);
  ASSERT_TRUE(encoded) << encoded.error();
  EXPECT_EQ(decodeProjectState(encoded.value()).value().state.controllerBinding, b);

  // Flipping a bit in the last of the 32 bytes shows that the comparison runs to the end. The
  // encoder verifies the binding as well, so a mismatched one can't be saved.
  ControllerProfileBinding wrong = b;
  wrong.revision[31] ^= 0x80;
  EXPECT_EQ(encodeProjectState(stateWith(wrong)).error(),
            "Could not encode project state: Could not resolve controller-profile binding: Embedded "
            "controller-profile revision does not match its binding");
}

// Constructing a profile with schema version 3 succeeds; the failure appears when binding tries to
// encode the snapshot, and the message names both steps. verifyControllerProfileBinding reports by
// exception, unlike the functions here that return a result with an error.
TEST(ControllerProfileBindingResolution, BindingAProfileThatCannotBeEncodedFails) {
  IdentifiedControllerProfile future{profileId(1), ControllerProfile("Future", 3)};
  EXPECT_EQ(bindControllerProfile(future).error(),
            "Could not create controller-profile binding: Could not encode controller-profile state: Controller "
            "profile must use the current schema version");
  ControllerProfileBinding empty{profileId(1), {}, {}};
  EXPECT_THROW(verifyControllerProfileBinding(empty), std::invalid_argument);
}

} // namespace
} // namespace sorvane::state
