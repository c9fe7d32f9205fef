#pragma once

#include "kit/ControllerProfileState.h"
#include "kit/Kit.h"
#include "kit/PadAddress.h"
#include "kit/RendererIdentity.h"
#include "kit/StateResult.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sorvane::state {

inline constexpr std::size_t projectStateMaxBytes = 19922944;
inline constexpr std::uint32_t projectWireFormatVersion = 1;
inline constexpr std::uint32_t projectSchemaVersion = 3;

// The controller profile a project was saved with: its ID, its revision and a
// complete controller-profile blob of it.
struct ControllerProfileBinding {
  ControllerProfileId profileId;
  ControllerProfileRevision revision{};
  std::vector<std::uint8_t> snapshot;

  friend bool operator==(const ControllerProfileBinding&, const ControllerProfileBinding&) = default;
};

struct ResolvedControllerProfile {
  IdentifiedControllerProfile profile;
  bool fromSnapshot = true; // false when taken from the saved profiles
};

// Everything a project file holds.
struct ProjectState {
  domain::Kit kit;
  std::optional<ControllerProfileBinding> controllerBinding;
  engine::RendererIdentity renderer;
  domain::PadAddress selectedPad;
};

struct DecodedProjectState {
  ProjectState state;
  std::uint32_t schemaVersion;
};

// The project blob "SRVNPROJ", or "Could not encode project state: " and the
// reason. The current renderer is written, whatever older version the state
// names.
StateResult<std::vector<std::uint8_t>> encodeProjectState(const ProjectState& state);
StateResult<DecodedProjectState> decodeProjectState(std::span<const std::uint8_t> blob);

StateResult<ControllerProfileBinding> bindControllerProfile(const IdentifiedControllerProfile& profile);
StateResult<ResolvedControllerProfile>
resolveControllerProfileBinding(const ControllerProfileBinding& binding,
                                std::span<const IdentifiedControllerProfile> savedProfiles);

// Resolves against no saved profiles; throws std::invalid_argument with the
// resolution's text when that fails.
void verifyControllerProfileBinding(const ControllerProfileBinding& binding);

// Throws std::invalid_argument unless the renderer is current or an older
// version of this build's algorithm.
void requireRendererAvailable(const engine::RendererIdentity& renderer);

} // namespace sorvane::state
