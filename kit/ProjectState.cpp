/*
 * Turns a project state into one checksummed blob and back, and ties controller profiles to
 * projects. The blob is an envelope header and a payload holding the kit, an optional controller
 * binding, the renderer and the selected pad. encodeProject and decodeProject must agree on the
 * order and width of these fields. Both verify a binding by resolving it against its own snapshot
 * alone. The inner functions throw, and the public ones pass them through guarded to return a
 * StateResult.
 */
#include "kit/ProjectState.h"

#include "kit/BoundedBytes.h"
#include "kit/KitStateBuffer.h"
#include "kit/KitStateCodec.h"
#include "kit/StateEnvelope.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace sorvane::state {
namespace {

// For the places that test the remaining bytes themselves; the text matches what a short read
// reports.
[[noreturn]] void truncated() {
  throw std::invalid_argument("Project state field is truncated");
}
// Covers a length of zero as well as one above the field's limit.
[[noreturn]] void oversized() {
  throw std::invalid_argument("Project state field exceeds its nonempty bounded size");
}

// Every failure of the project codec is a std::invalid_argument.
void raiseInvalidArgument(const std::string& message) {
  throw std::invalid_argument(message);
}

// Both the payload writer and the blob writer carry this bound, since the header is added to a
// payload that may already be near the limit.
constexpr BlobBound projectBlobBound{projectStateMaxBytes, "Project state exceeds the bounded blob size",
                                     raiseInvalidArgument};
// Every short read names this field: "Project state field is truncated".
constexpr std::string_view field = "Project state field";

std::vector<std::uint8_t> encodeProject(const ProjectState& state) {
  // The renderer and the binding are tested before the kit is encoded, so an unusable state fails
  // before that work.
  requireRendererAvailable(state.renderer);
  if (state.controllerBinding)
    verifyControllerProfileBinding(*state.controllerBinding);
  auto kit = encodeKitState(state.kit);
  if (!kit)
    throw std::invalid_argument(kit.error());
  const std::vector<std::uint8_t>& kitBlob = kit.value();

  BoundedWriter payload(projectBlobBound);
  // An upper estimate that counts the renderer ID at its full 128 bytes. With a 1,000-byte kit and
  // no binding it reserves 4 + 1,000 + 1 + 4 + 128 + 4 + 2 = 1,143 bytes; the 14-byte current ID
  // leaves 114 of them unused.
  payload.reserve(4 + kitBlob.size() + 1 +
                  (state.controllerBinding ? 52 + state.controllerBinding->snapshot.size() : 0) + 4 + 128 + 4 + 2);
  payload.putU32(static_cast<std::uint32_t>(kitBlob.size()));
  payload.putBytes(kitBlob);
  payload.putU8(state.controllerBinding ? 1 : 0);
  if (state.controllerBinding) {
    const ControllerProfileBinding& binding = *state.controllerBinding;
    payload.putBytes(binding.profileId.bytes());
    payload.putBytes(binding.revision);
    payload.putU32(static_cast<std::uint32_t>(binding.snapshot.size()));
    payload.putBytes(binding.snapshot);
  }
  // The state's own renderer was only checked above. A project loaded with version 27 is therefore
  // stored as version 28, and builds with a lower version will then refuse it.
  const engine::RendererIdentity current = engine::RendererIdentity::current();
  payload.putU32(static_cast<std::uint32_t>(current.algorithmId().size()));
  payload.putBytes(reinterpret_cast<const std::uint8_t*>(current.algorithmId().data()), current.algorithmId().size());
  payload.putU32(current.compatibilityVersion());
  payload.putU8(state.selectedPad.bank());
  payload.putU8(state.selectedPad.slot());

  const auto& body = payload.bytes();
  BoundedWriter blob(projectBlobBound);
  blob.reserve(stateEnvelopeHeaderBytes + body.size());
  // Made after the payload is complete because the header carries its length and checksum.
  const auto header =
      state_envelope_detail::makeHeader(projectStateMagic, projectWireFormatVersion, projectSchemaVersion, body);
  blob.putBytes(header.data(), header.size());
  blob.putBytes(body);
  return blob.take();
}

// Checks run from the outside in: size, magic, versions, length, checksum, then the fields. A
// matching checksum shows only that the bytes are unchanged, so each length and value is still
// tested as it is read.
DecodedProjectState decodeProject(std::span<const std::uint8_t> blob) {
  if (blob.size() > projectStateMaxBytes)
    throw std::invalid_argument("Project state exceeds the bounded blob size");
  // Also keeps the magic comparison inside the blob and the payload length subtraction below from
  // wrapping around.
  if (blob.size() < stateEnvelopeHeaderBytes)
    throw std::invalid_argument("Project state header is truncated");
  if (!std::equal(projectStateMagic.begin(), projectStateMagic.end(), blob.begin()))
    throw std::invalid_argument("Project state magic is not recognized");
  const StateEnvelopeHeader header = state_envelope_detail::readHeader(blob);
  // Both versions must match exactly. With schema 3 current, a blob of schema 2 is refused just
  // like one of schema 4.
  if (header.wireFormatVersion != projectWireFormatVersion)
    throw std::invalid_argument("Project state uses an unsupported wire-format version");
  if (header.schemaVersion != projectSchemaVersion)
    throw std::invalid_argument("Project state uses an unsupported schema version");
  // Equality is required, so bytes appended after the payload are refused as well as missing ones.
  if (header.payloadByteCount != blob.size() - stateEnvelopeHeaderBytes)
    throw std::invalid_argument("Project state payload length does not match its envelope");
  const auto payload = blob.subspan(stateEnvelopeHeaderBytes);
  // The versions and the length go into the checksum too, so damage to those header fields is
  // detected along with damage to the payload.
  if (stateEnvelopeCrc32(header.wireFormatVersion, header.schemaVersion, header.payloadByteCount, payload) !=
      header.crc32)
    throw std::invalid_argument("Project state checksum does not match");

  BoundedReader r(payload, raiseInvalidArgument);
  const std::uint32_t kitLength = r.readU32(field);
  // The length comes from the blob itself, so it is bounded before a span is taken with it.
  if (kitLength == 0 || kitLength > kitStateMaxBytes)
    oversized();
  auto kit = decodeKitState(r.span(kitLength, field));
  if (!kit)
    throw std::invalid_argument(kit.error());

  if (r.remaining() < 1)
    truncated();
  const std::uint8_t presence = r.readU8(field);
  // Other nonzero bytes are not read as true, which leaves one accepted encoding for each case.
  if (presence > 1)
    throw std::invalid_argument("Controller binding presence must use canonical byte 0 or 1");
  std::optional<ControllerProfileBinding> binding;
  if (presence == 1) {
    ControllerProfileId::Bytes id{};
    const auto idBytes = r.span(id.size(), field);
    std::copy(idBytes.begin(), idBytes.end(), id.begin());
    const ControllerProfileId profileId(id); // refuses the nil UUID
    ControllerProfileRevision revision{};
    const auto revisionBytes = r.span(revision.size(), field);
    std::copy(revisionBytes.begin(), revisionBytes.end(), revision.begin());
    const std::uint32_t snapshotLength = r.readU32(field);
    if (snapshotLength == 0 || snapshotLength > controllerProfileStateMaxBytes)
      oversized();
    const auto snapshot = r.span(snapshotLength, field);
    // The snapshot is copied, so the binding does not depend on the caller's blob staying alive.
    binding = ControllerProfileBinding{profileId, revision, {snapshot.begin(), snapshot.end()}};
    verifyControllerProfileBinding(*binding);
  }

  const std::uint32_t rendererLength = r.readU32(field);
  if (rendererLength == 0 || rendererLength > engine::RendererIdentity::maximumAlgorithmIdBytes)
    oversized();
  // The 4 is the version after the ID, so both are known to be present before either is read. An
  // ID of 14 bytes needs 18 bytes left.
  if (r.remaining() < std::size_t{rendererLength} + 4)
    truncated();
  const auto rendererBytes = r.span(rendererLength, field);
  const std::uint32_t rendererVersion = r.readU32(field);
  // The constructor adds its own refusals: invalid UTF-8, a NUL inside the ID, or version zero.
  engine::RendererIdentity renderer(std::string(rendererBytes.begin(), rendererBytes.end()), rendererVersion);
  requireRendererAvailable(renderer);

  if (r.remaining() < 2)
    truncated();
  const std::uint8_t bank = r.readU8(field);
  const std::uint8_t slot = r.readU8(field);
  const domain::PadAddress selected(bank, slot);
  // Surplus bytes inside the payload would pass the length and checksum tests, so they are caught
  // here.
  if (r.remaining() != 0)
    throw std::invalid_argument("Project state payload contains trailing data");
  return {ProjectState{std::move(kit).value().kit, std::move(binding), std::move(renderer), selected},
          projectSchemaVersion};
}

// First proves that the snapshot agrees with the binding's ID and revision, then looks for a saved
// profile to use in its place. A saved profile is taken only when it alone has the ID and its
// revision equals the snapshot's; otherwise the snapshot is returned.
ResolvedControllerProfile resolve(const ControllerProfileBinding& binding,
                                  std::span<const IdentifiedControllerProfile> saved) {
  auto decoded = decodeControllerProfile(binding.snapshot);
  if (!decoded)
    throw std::runtime_error("Embedded controller-profile snapshot is invalid: " + decoded.error());
  if (decoded.value().id != binding.profileId)
    throw std::runtime_error("Embedded controller-profile ID does not match its binding");
  // Computed afresh from the decoded profile, so the stored revision is tested against the
  // content.
  const auto revision = controllerProfileRevision(decoded.value().profile);
  if (!revision)
    throw std::runtime_error("Embedded controller-profile revision is invalid: " + revision.error());
  // A binding may carry either form of revision. The saved profiles are compared with the value
  // computed above, so a binding with the legacy form can still match one.
  if (revision.value() != binding.revision &&
      legacyControllerProfileRevision(decoded.value().profile) != binding.revision)
    throw std::runtime_error("Embedded controller-profile revision does not match its binding");

  // Exactly 4,096 saved profiles are still searched; a longer list is skipped and the snapshot
  // used.
  if (saved.size() > 4096)
    return {std::move(decoded).value(), true};
  const IdentifiedControllerProfile* match = nullptr;
  std::size_t matches = 0;
  for (const IdentifiedControllerProfile& profile : saved) {
    // The loop goes on after a hit because a duplicated ID is ambiguous and must lead to the
    // snapshot.
    if (profile.id == binding.profileId) {
      match = &profile;
      ++matches;
    }
  }
  if (matches == 1) {
    // A saved profile whose revision cannot be computed is no error here; the snapshot takes over.
    const auto savedRevision = controllerProfileRevision(match->profile);
    if (savedRevision && savedRevision.value() == revision.value())
      return {*match, false};
  }
  return {std::move(decoded).value(), true};
}

} // namespace

void requireRendererAvailable(const engine::RendererIdentity& renderer) {
  switch (renderer.availability()) {
  case engine::RendererAvailability::current:
  case engine::RendererAvailability::olderVersion:
    return;
  case engine::RendererAvailability::unknownAlgorithm:
    throw std::invalid_argument("Required renderer algorithm is unavailable");
  case engine::RendererAvailability::newerVersion:
    throw std::invalid_argument("Project requires a newer renderer version");
  }
  // Reached only by a value outside the enumeration, which is refused like an unavailable
  // renderer.
  throw std::invalid_argument("Required renderer is unavailable");
}

void verifyControllerProfileBinding(const ControllerProfileBinding& binding) {
  const auto resolved = resolveControllerProfileBinding(binding, {});
  if (!resolved)
    throw std::invalid_argument(resolved.error());
}

StateResult<std::vector<std::uint8_t>> encodeProjectState(const ProjectState& state) {
  return state_result_detail::guarded<std::vector<std::uint8_t>>("Could not encode project state: ",
                                                                 [&] { return encodeProject(state); });
}

StateResult<DecodedProjectState> decodeProjectState(std::span<const std::uint8_t> blob) {
  return state_result_detail::guarded<DecodedProjectState>("Could not decode project state: ",
                                                           [&] { return decodeProject(blob); });
}

// Snapshot and revision are taken from the same profile, which is the agreement that resolve later
// tests.
StateResult<ControllerProfileBinding> bindControllerProfile(const IdentifiedControllerProfile& profile) {
  return state_result_detail::guarded<ControllerProfileBinding>("Could not create controller-profile binding: ", [&] {
    auto snapshot = encodeControllerProfile(profile);
    if (!snapshot)
      throw std::runtime_error(snapshot.error());
    const auto revision = controllerProfileRevision(profile.profile);
    if (!revision)
      throw std::runtime_error(revision.error());
    return ControllerProfileBinding{profile.id, revision.value(), std::move(snapshot).value()};
  });
}

StateResult<ResolvedControllerProfile>
resolveControllerProfileBinding(const ControllerProfileBinding& binding,
                                std::span<const IdentifiedControllerProfile> savedProfiles) {
  return state_result_detail::guarded<ResolvedControllerProfile>("Could not resolve controller-profile binding: ",
                                                                 [&] { return resolve(binding, savedProfiles); });
}

} // namespace sorvane::state
