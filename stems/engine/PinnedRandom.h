#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace sorvane::demucs::engine {

// The 32-bit Mersenne Twister loaded from a pinned state, drawing bounded
// integers the way the reference run's random module does, so every draw
// can be matched against it. Each draw may be written to a schedule stream.
class PinnedRandom {
public:
  PinnedRandom(const std::array<std::uint32_t, 624>& state, std::ostream* schedule);

  // A value in [0, n), n at least 1: the top bits(n) bits of each output,
  // rejecting values of n or more.
  std::uint32_t belowN(std::uint32_t n);

  std::uint64_t calls() const { return calls_; }
  std::uint64_t words() const { return words_; }

private:
  std::uint32_t next();

  std::array<std::uint32_t, 624> state_;
  std::size_t position_ = 624;
  std::ostream* schedule_ = nullptr;
  std::uint64_t calls_ = 0;
  std::uint64_t words_ = 0;
};

// Loads the first 624 words of the state file; Incompatible "Invalid pinned
// CPython MT state" when it cannot.
PinnedRandom readPinnedMtState(const std::filesystem::path& statePath, std::ostream* schedule);

// Writes the bytes as a JSON string literal: quote and backslash escaped,
// control bytes as \u00xx, everything else unchanged.
void jsonQuoted(std::ostream& out, std::string_view bytes);

// A path as UTF-8 text.
std::string pathToUtf8(const std::filesystem::path& path);

} // namespace sorvane::demucs::engine
