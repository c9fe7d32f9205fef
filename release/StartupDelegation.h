#pragma once

#include "release/PayloadVerifier.h"
#include "release/ReleaseManifest.h"
#include "release/ReleaseStore.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::update::unified {

// The one verifier of the process, built from the production trust on first
// use (thread-safe) and kept until exit. Throws when the build has no
// production configuration.
std::shared_ptr<const PayloadVerifier> productionVerifier();

} // namespace sorvane::update::unified

namespace sorvane::update::lifecycle {

// The release this process was admitted to, with the stores and the
// verifier it was selected through.
struct CurrentRelease {
  std::filesystem::path releaseRoot;
  std::filesystem::path dependencyRoot;
  std::shared_ptr<const unified::PayloadVerifier> verifier;
  Selection selection;
};

struct DelegationResult {
  int exitCode = 0;
  // True when another release's program ran (or the check failed) and this
  // process must exit with exitCode without starting its own application.
  bool handled = false;
};

// The release start-up check every start of the program passes first: the
// selected release's own "standalone" program goes on (answer not handled);
// anything else starts that program as a protected child with this
// process's arguments and answers its exit code. Every failure answers exit
// code 1, silently. A build without production configuration (development
// and test builds) has no release store to consult and always goes on.
// Never throws.
DelegationResult delegateToSelectedRelease() noexcept;

// This process's arguments after the program name, each strict UTF-8
// ("Standalone arguments are not valid Unicode.").
std::vector<std::string> standaloneArguments();

// Admits (and registers) this process to the current release of the
// production stores; throws the store's message when none is usable.
CurrentRelease selectCurrentRelease();
// The same for given stores and verifier.
CurrentRelease selectCurrentRelease(std::filesystem::path releaseRoot, std::filesystem::path dependencyRoot,
                                    std::shared_ptr<const unified::PayloadVerifier> verifier);

// The executable of the first component of the given kind ("standalone",
// "vst3", "au" or "worker").
std::filesystem::path componentExecutable(const CurrentRelease& current, std::string_view kind);
// Kind 0 "standalone", 1 "vst3", 2 "au"; others throw "Unknown product
// component.".
std::filesystem::path productComponentExecutable(const CurrentRelease& current, int kind);
// A regular file at the component's path, or for "vst3" the module inside
// the bundle folder: "<name>.vst3/Contents/x86_64-linux/<name>.so".
std::filesystem::path resolveComponentExecutable(const std::filesystem::path& releaseDirectory,
                                                 const unified::ReleaseComponent& component);
// The selected release's manifest, read again and authenticated again.
unified::Manifest readSelectedManifest(const CurrentRelease& current);
// The canonical path of this process's executable, or of the module holding
// `address`.
std::filesystem::path currentPayloadExecutable(const void* address = nullptr);
// Throws unless that executable is one of the selected release's programs
// or modules.
void verifyDirectPayload(const CurrentRelease& current, const void* address = nullptr);

} // namespace sorvane::update::lifecycle
