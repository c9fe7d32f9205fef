#pragma once

#include "release/PayloadVerifier.h"
#include "release/ReleaseManifest.h"
#include "release/ReleaseStore.h"

#include <filesystem>

namespace sorvane::installer {

// Puts a verified payload into the store as a ready release (which the next
// admission activates) after installing its dependency components from
// `dependencySource` ("<kind>/<identity>" folders). Never downgrades: a
// newer active or pending release stays, and the same release is checked,
// repaired from the payload or replaced when damaged. Answers the store's
// current selection afterwards.
update::lifecycle::Selection
installRelease(const update::lifecycle::ReleaseStore& store, const update::unified::PayloadVerifier& verifier,
               const update::unified::Manifest& envelope, const std::filesystem::path& payload,
               const std::filesystem::path& dependencySource, const update::lifecycle::ProcessProbe& probe);

} // namespace sorvane::installer
