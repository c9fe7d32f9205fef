#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sorvane::test {

// Round-trip tests hand their encoded values to the fuzzers as seeds: when
// SORVANE_FUZZ_SEEDS names a folder, the bytes go to <folder>/<fuzzer>/<name>.
// Without it this does nothing.
void writeFuzzSeed(const std::string& fuzzer, const std::string& name, std::span<const std::uint8_t> bytes);

} // namespace sorvane::test
