#pragma once

// The dependency generation a stem command runs against: its identity
// texts, the lease of its components and their paths.

#include "release/DependencyManifest.h"
#include "release/DependencyStore.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace sorvane::stems {

enum class DemucsPreset { normal, extended };

std::string_view presetText(DemucsPreset preset);

} // namespace sorvane::stems

namespace sorvane::dependencies {

// The component paths of one dependency generation; `locks` holds the
// components shared-locked while any copy lives, and is empty when the
// paths were only resolved.
struct Paths {
  std::filesystem::path workerExecutable;
  std::filesystem::path runtimeDirectory;
  std::filesystem::path modelDirectory;
  std::string generationIdentity;
  Lease locks;
};

// SHA-256 of "protocol=" + protocol + "\n" + the component identity text.
std::string generationIdentity(const Manifest& manifest);

// Locks the manifest's components (the publication lock held meanwhile),
// verifies the worker component's tree and returns the paths. Every failure
// is std::runtime_error "Stem dependencies: " + the reason.
Paths leaseStemWorker(const std::filesystem::path& storeRoot, const Manifest& manifest,
                      const CancellationPredicate& cancelled);

// The same paths without locks, once the store confirms every component.
Paths resolveStemComponents(const Store& store, const Manifest& manifest);

} // namespace sorvane::dependencies

namespace sorvane::stems {

// The separation processing identity: system runtime identity +
// "/dependencies/" + generation + "/libtorch-" + version + "/" + backend +
// "/float32/" + preset.
std::string stemDependencyLayout(std::string_view generationIdentity, std::string_view backend, DemucsPreset preset,
                                 std::string_view systemRuntimeIdentity);

} // namespace sorvane::stems
