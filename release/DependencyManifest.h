#pragma once

#include "platform/PrivateFiles.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::dependencies {

// Where a component's archive is downloaded from; empty for a component read
// back from a work receipt.
struct ComponentArchive {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

struct ComponentFile {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
  bool executable = false;
};

// One of the stem separator's three components: its declaration, its
// identity and the complete inventory of its files.
struct Component {
  std::string kind;
  std::string version;
  std::string platform;
  std::string architecture;
  std::string id;
  ComponentArchive archive;
  std::vector<ComponentFile> files;

  // Throws unless the declaration and inventory are well formed: known kind,
  // version and target, 1 to 256 safe paths without case-folded duplicates or
  // a file standing where another entry needs a folder, 8 GiB in all.
  void validateInventory() const;

  // Throws unless `folder` holds exactly this inventory: every listed file
  // with its size and digest, no link, no folder without a listed file below
  // it and no other file but the shell's own; the folders and listed files
  // must pass the owner rule and be writable by nobody else.
  void verifyTree(const std::filesystem::path& folder, const std::function<bool()>& cancelled,
                  platform::OwnerRule owners = platform::OwnerRule::currentUser) const;
};

struct Manifest {
  std::string platform;
  std::string architecture;
  std::int32_t protocol = 0;
  std::vector<Component> components;

  // True when `kinds` is exactly {"worker", "runtime", "model"}.
  static bool hasRequiredKinds(const std::set<std::string>& kinds);
};

inline constexpr std::uint64_t maxComponentBytes = 8589934592ull;
inline constexpr std::size_t maxManifestBytes = 1048576;

// Reads and checks a dependency manifest file. A non-empty `expectedSha256`
// must be the lower-case SHA-256 of the file's bytes.
Manifest parseManifest(const std::filesystem::path& file, std::string_view expectedSha256);
// The same checks on bytes already in memory (the file form reads and pins,
// then calls this).
Manifest parseManifestBytes(std::string_view bytes);

// SHA-256 of the canonical text of a component's declaration and its
// inventory sorted by path; the archive and the declared id take no part.
std::string componentIdentity(const Component& component);
// "model/<id>\nruntime/<id>\nworker/<id>\n" after checking every declared id.
std::string componentIdentityText(const Manifest& manifest);

bool isSafeComponentPath(std::string_view path);
bool isComponentKind(std::string_view kind);
bool isSha256Hex(std::string_view text);
bool isArchiveUrl(std::string_view text);

} // namespace sorvane::dependencies
