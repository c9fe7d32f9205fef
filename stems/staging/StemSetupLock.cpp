#include "stems/staging/StemSetupLock.h"

#include <cstdint>
#include <stdexcept>

namespace sorvane::stems {

namespace {

// Code points of UTF-8 text; bytes that do not decode count as themselves,
// so a name that is not valid UTF-8 still hashes deterministically.
template <typename Visit> void forEachCodePoint(const std::string& text, Visit visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    std::uint32_t value = length == 1   ? lead
                          : length == 2 ? (lead & 0x1F)
                          : length == 3 ? (lead & 0x0F)
                                        : (lead & 0x07);
    bool ok = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      ok = (next & 0xC0) == 0x80;
      value = (value << 6) | (next & 0x3F);
    }
    if (!ok) {
      visit(lead);
      ++i;
    } else {
      visit(value);
      i += length;
    }
  }
}

} // namespace

std::string stemSetupLockName(const std::filesystem::path& engineRoot) {
  if (!engineRoot.is_absolute())
    throw std::invalid_argument("Stem paths must be absolute.");
  std::string text = std::filesystem::canonical(engineRoot.lexically_normal()).string();
  if (text.empty())
    throw std::runtime_error("Could not identify the stem setup directory.");
  // No case folding: file names here are case-sensitive, so "eng" and
  // "ENG" are two roots and need two locks.
  std::uint64_t hash = 0;
  forEachCodePoint(text, [&](std::uint32_t codePoint) { hash = hash * 101 + codePoint; });
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  do {
    hex.insert(hex.begin(), digits[hash & 0xF]);
    hash >>= 4;
  } while (hash != 0);
  return "SorvaneDemucsSetup-" + hex;
}

} // namespace sorvane::stems
