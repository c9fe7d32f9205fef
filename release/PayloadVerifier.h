#pragma once

#include "platform/UniqueFd.h"
#include "release/DependencyManifest.h"
#include "release/ReleaseManifest.h"
#include "release/ReleaseTrust.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::update::lifecycle {

// What the lifecycle store asks of a verifier of an expanded release folder.
class PayloadVerifier {
public:
  virtual ~PayloadVerifier() = default;
  virtual dependencies::Manifest verify(const std::filesystem::path& releaseDirectory,
                                        const ReleaseIdentity& expected) const = 0;
};

} // namespace sorvane::update::lifecycle

namespace sorvane::update::unified {

inline constexpr std::string_view retainedManifestFileName = ".sorvane-release.json";
inline constexpr std::size_t maxIdentityFileBytes = 4096;

// Re-reads the retained envelope, re-verifies it against the trust it holds,
// checks the release is the expected one and the folder is exactly its
// inventory, then the identity files, the dependency manifest and the
// publisher signatures. Immutable; one instance serves every thread.
class PayloadVerifier final : public lifecycle::PayloadVerifier {
public:
  explicit PayloadVerifier(ReleaseTrust trust) : trust_(std::move(trust)) {}

  dependencies::Manifest verify(const std::filesystem::path& releaseDirectory,
                                const lifecycle::ReleaseIdentity& expected) const override;
  const ReleaseTrust& trust() const noexcept { return trust_; }

private:
  const ReleaseTrust trust_;
};

// The folder holds exactly the inventory: listed folders and regular files
// of one link with their sizes and digests, the retained envelope at the top,
// tolerated shell files, and nothing else.
void verifyRuntimeTree(const std::filesystem::path& directory, const std::vector<InventoryEntry>& entries);

// A regular file of one link and at most `limit` bytes, on a path without
// links or mount points.
std::string readManifestFile(const std::filesystem::path& path, std::size_t limit);
std::string readRetainedManifest(const std::filesystem::path& path);

// Writes the envelope as the folder's new ".sorvane-release.json".
void writeExtractedManifest(const std::filesystem::path& directory, std::string_view envelope);
// Creates a new file 0600 that did not exist.
platform::UniqueFd createExtractedFile(const std::filesystem::path& path);

// Every element of the path exists and none is a link or a mount point.
void requireUnredirectedPath(const std::filesystem::path& path);
void requireStorageHeadroom(const std::filesystem::path& path, std::uint64_t size, std::uint64_t reserve);

} // namespace sorvane::update::unified

namespace sorvane::dependencies {

// ".ds_store", "thumbs.db" or "desktop.ini" in any letter case: files that
// file managers leave behind.
bool isShellMetadataFile(const std::filesystem::path& path);

} // namespace sorvane::dependencies
