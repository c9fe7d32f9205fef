#pragma once

#include <cstdint>
#include <filesystem>

namespace sorvane {

enum class WavDestinationKind : std::uint8_t { notFound, regularFile, directory, symbolicLink, junction };

// Enough of a path's state to notice another program replacing, resizing or
// touching it between preparation and publication.
struct WavDestinationIdentity {
  WavDestinationKind kind = WavDestinationKind::notFound;
  std::uint64_t fileId = 0;
  std::uint64_t size = 0;
  std::uint64_t lastWriteTime = 0;

  friend bool operator==(const WavDestinationIdentity&, const WavDestinationIdentity&) = default;
};

// Examines the path without following links; anything but the expected kind
// (or nothing) throws std::runtime_error.
WavDestinationIdentity identifyWavDestination(const std::filesystem::path& path, bool expectDirectory);

void requireUnchangedDestination(const std::filesystem::path& path, const WavDestinationIdentity& expected,
                                 bool expectDirectory);

} // namespace sorvane
