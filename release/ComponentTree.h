#pragma once

#include "release/DependencyManifest.h"
#include "release/DependencyStore.h"

#include <filesystem>
#include <string>

namespace sorvane::dependencies {

// SHA-256 over the file-system identity of the folder and every entry in it:
// it changes whenever anything in the folder is replaced, rewritten, touched
// or renamed. Requires the folder's content to be exactly the inventory by
// name.
std::string treeIdentity(const Component& component, const std::filesystem::path& folder,
                         const CancellationPredicate& cancelled);

// root / "verified-identities" / kind-id.receipt
std::filesystem::path verifiedIdentityPath(const std::filesystem::path& root, const Component& component);

// The 158-byte ready record binding the component to a tree identity.
std::string readyRecord(const Component& component, const std::string& tree);

// Verifies the folder in full between two tree identities and, when they
// agree, publishes the ready record.
void publishVerifiedIdentity(const Store& store, const Component& component, const std::filesystem::path& folder);

} // namespace sorvane::dependencies
