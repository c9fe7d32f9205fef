/*
 * Replays a Mersenne Twister from a stored state and holds small text helpers for JSON and paths.
 * next() regenerates all 624 words before the first output, since the position starts at the end.
 * belowN() draws through next() and counts calls and words, so two generators loaded from one
 * state agree as long as they are asked for the same bounds in the same order.
 */
#include "stems/engine/PinnedRandom.h"

#include "platform/JsonQuoted.h"
#include "platform/RegularFileStream.h"
#include "platform/Utf8Validation.h"
#include "stems/engine/EngineErrors.h"

#include <bit>
#include <fstream>
#include <system_error>

namespace sorvane::demucs::engine {

PinnedRandom::PinnedRandom(const std::array<std::uint32_t, 624>& state, std::ostream* schedule)
    : state_(state), schedule_(schedule) {}

std::uint32_t PinnedRandom::next() {
  constexpr std::size_t n = 624, m = 397;
  if (position_ >= n) {
    for (std::size_t i = 0; i < n; ++i) {
      // Updates in place, so ascending order matters: from i = 227 on, the word at i + 397 wraps
      // round to one already renewed in this pass.
      const std::uint32_t y = (state_[i] & 0x80000000u) | (state_[(i + 1) % n] & 0x7fffffffu);
      state_[i] = state_[(i + m) % n] ^ (y >> 1) ^ ((y & 1u) != 0 ? 0x9908B0DFu : 0u);
    }
    position_ = 0;
  }
  std::uint32_t y = state_[position_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

std::uint32_t PinnedRandom::belowN(std::uint32_t n) {
  const int k = std::bit_width(n);
  std::uint64_t used = 0;
  std::uint32_t r = 0;
  do {
    // For n = 22051, k is 15: the top 15 bits give 0 to 32767, and 22051 or more is drawn again. n
    // = 1 still takes one bit and rejects a 1, so it uses a varying number of words. n = 0 would
    // shift by 32, which is undefined.
    r = next() >> (32 - k);
    ++used;
  } while (r >= n);
  if (schedule_ != nullptr) {
    *schedule_ << "{\"call\":" << calls_ << ",\"n\":" << n << ",\"value\":" << r << ",\"mt_words\":" << used << "}\n";
    if (!*schedule_)
      throw std::runtime_error("Cannot write random schedule receipt");
  }
  ++calls_;
  words_ += used;
  return r;
}

PinnedRandom readPinnedMtState(const std::filesystem::path& statePath, std::ostream* schedule) {
  std::ifstream in;
  platform::openRegularFileStream(in, statePath);
  std::array<std::uint32_t, 624> state{};
  for (auto& word : state) {
    // Read wide so a value of 2^32 or more is refused, not wrapped.
    std::uint64_t value = 0;
    if (!(in >> value) || value > 0xffffffffu)
      throw Incompatible("Invalid pinned CPython MT state");
    word = static_cast<std::uint32_t>(value);
  }
  return PinnedRandom(state, schedule);
}

void jsonQuoted(std::ostream& out, std::string_view bytes) {
  std::string quoted;
  platform::appendJsonQuoted(quoted, bytes);
  out << quoted;
}

std::string pathToUtf8(const std::filesystem::path& path) {
  // string() gives the platform's narrow encoding; the bytes are checked here, not converted.
  const std::string text = path.string();
  if (!platform::isValidUtf8(text.data(), text.size()))
    throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), "pathToUtf8");
  return text;
}

} // namespace sorvane::demucs::engine
