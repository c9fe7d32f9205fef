#pragma once

#include "kit/Sha256Digest.h"

#include <compare>
#include <cstdint>

namespace sorvane::prototype {

// The bytes of a sample file: its SHA-256 and length, ordered by the digest
// bytes and then the length. Collect and recovery match files by it.
struct SourceBytesKey {
  domain::Sha256Digest sha256{};
  std::uint64_t byteLength = 0;

  friend auto operator<=>(const SourceBytesKey&, const SourceBytesKey&) = default;
};

} // namespace sorvane::prototype
