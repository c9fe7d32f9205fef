#pragma once

#include <array>
#include <string_view>

namespace sorvane::prototype::factory_table {

// The SHA-256 of every embedded factory sound file, written by the generator
// that made the files in the same build.
struct SoundIdentity {
  std::string_view fileName;
  std::string_view sha256Hex;
};

extern const std::array<SoundIdentity, 96> soundIdentities;

} // namespace sorvane::prototype::factory_table
