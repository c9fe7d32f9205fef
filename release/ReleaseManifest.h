#pragma once

#include "release/Json.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::update::lifecycle {

// A release's number and the SHA-256 of its signed manifest text: the key by
// which releases are prepared, selected and verified.
struct ReleaseIdentity {
  std::uint64_t release = 0;
  std::string digest;

  friend bool operator==(const ReleaseIdentity&, const ReleaseIdentity&) = default;
};

} // namespace sorvane::update::lifecycle

namespace sorvane::update::unified {

struct ArchiveDescriptor {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

struct DependencyDescriptor {
  std::string path;
  std::string sha256;
};

struct ReleaseComponent {
  std::string kind;
  std::string path;
  std::string identity;
};

struct InventoryEntry {
  std::string path;
  bool directory = false;
  std::uint64_t size = 0;
  std::string sha256;
  bool executable = false;
};

struct InventoryLimits {
  std::uint64_t maxEntries = 0;
  std::uint64_t maxExpandedBytes = 0;
  std::uint64_t headroomReserve = 0;
};

// What every caller in the release library passes.
inline constexpr InventoryLimits releaseInventoryLimits{10000, 8589934592ull, 67108864ull};
inline constexpr std::size_t maxManifestBytes = 4194304;

struct Manifest {
  std::uint64_t release = 0;
  std::string digest;
  std::string platform;
  std::string architecture;
  std::string version;
  std::string source;
  std::uint64_t launcherProtocol = 0;
  ArchiveDescriptor archive;
  DependencyDescriptor dependencies;
  std::vector<ReleaseComponent> components;
  std::vector<InventoryEntry> inventory;

  lifecycle::ReleaseIdentity identity() const { return {release, digest}; }
};

// Throws std::runtime_error "Unified release: " + reason.
[[noreturn]] void fail(const std::string& reason);
void require(bool condition, const char* reason);

// The value must be an object holding every key; other keys are not looked at.
void requireFields(const dependencies::json::Value& value, std::initializer_list<std::string_view> keys);
bool booleanValue(const dependencies::json::Value& value);

bool isSafeInventoryPath(std::string_view path);
bool isValidVersion(std::string_view version);
bool isValidArchiveUrl(std::string_view url);

// Checks the entries against the limits and each other; every parent folder
// must be listed as a directory entry. Keys are ordered byte-wise.
std::map<std::string, InventoryEntry> parseInventory(const std::vector<InventoryEntry>& entries,
                                                     const InventoryLimits& limits);

// Parses and checks a manifest text. Only call it on bytes whose signature
// has been verified.
Manifest parseManifest(std::string_view text);

// "sorvane-release-identity-v1\nrelease=N\nversion=V\nsource=S\n".
std::string releaseIdentityText(const Manifest& manifest);

} // namespace sorvane::update::unified
