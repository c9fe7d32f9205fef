#pragma once

#include "decoding/TempoMetadata.h"
#include "tests/support/FuzzSeeds.h"
#include "tests/support/TempoTagFixtures.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sorvane::prototype::tempo_test_support {

inline constexpr std::optional<double> none = std::nullopt;

inline std::span<const std::uint8_t> view(const test::Bytes& b) {
  return {b.data(), b.size()};
}

// Every whole image a tempo test reads is also a fuzz seed.
inline std::optional<double> readImage(const std::string& name, const test::Bytes& image) {
  test::writeFuzzSeed("fuzz_tempo_tags", name, image);
  return readTempoMetadata(view(image));
}

} // namespace sorvane::prototype::tempo_test_support
