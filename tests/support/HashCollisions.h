#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sorvane::test {

// libstdc++'s std::hash<std::string> is MurmurHash64A with a fixed seed.
// Each 8-byte block's mixing can be undone, so after a free first block a
// second one that leads to any chosen state can be solved for; of those, the
// ones of ASCII bytes make names that all hash alike.
constexpr std::uint64_t mixMultiplier = 0xc6a4a7935bd1e995ull;
constexpr std::uint64_t hashSeed = 0xc70f6907ull;

inline std::uint64_t inverseOf(std::uint64_t m) {
  std::uint64_t x = m;
  for (int i = 0; i < 6; ++i)
    x *= 2 - m * x;
  return x;
}

inline std::uint64_t mixBlock(std::uint64_t k) {
  k *= mixMultiplier;
  k ^= k >> 47;
  return k * mixMultiplier;
}

inline std::uint64_t unmixBlock(std::uint64_t k) {
  const std::uint64_t inverse = inverseOf(mixMultiplier);
  k *= inverse;
  k ^= k >> 47;
  return k * inverse;
}

// Bytes 1 to 127: each can be written in a JSON name, escaped if need be.
inline bool writable(std::uint64_t block) {
  for (int i = 0; i < 8; ++i) {
    const auto c = static_cast<unsigned char>(block >> (8 * i));
    if (c == 0 || c > 0x7f)
      return false;
  }
  return true;
}

// `count` distinct names of 16 ASCII bytes, none NUL, that
// std::hash<std::string> maps to one value.
inline std::vector<std::string> collidingNames(std::size_t count) {
  constexpr std::size_t length = 16;
  const std::uint64_t start = hashSeed ^ (length * mixMultiplier);
  const std::uint64_t target = 0x0123456789abcdefull;
  const std::uint64_t inverse = inverseOf(mixMultiplier);
  std::vector<std::string> names;
  // The first block counts up in base 75 from '0', so no two names repeat.
  for (std::uint64_t counter = 0; names.size() < count; ++counter) {
    std::uint64_t first = 0;
    for (std::uint64_t i = 0, rest = counter; i < 8; ++i, rest /= 75)
      first |= ('0' + rest % 75) << (8 * i);
    const std::uint64_t afterFirst = (start ^ mixBlock(first)) * mixMultiplier;
    const std::uint64_t second = unmixBlock(afterFirst ^ (target * inverse));
    if (!writable(second))
      continue;
    std::string name(length, '\0');
    for (int i = 0; i < 8; ++i) {
      name[static_cast<std::size_t>(i)] = static_cast<char>(first >> (8 * i));
      name[static_cast<std::size_t>(8 + i)] = static_cast<char>(second >> (8 * i));
    }
    names.push_back(std::move(name));
  }
  return names;
}

// A name as a JSON string, control bytes, quotes and backslashes escaped.
inline std::string jsonQuoted(const std::string& name) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '"' || c == '\\') {
      out += "\\u00";
      out += hex[byte >> 4];
      out += hex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// An object of these names, each with the value 0.
inline std::string objectOfNames(const std::vector<std::string>& names) {
  std::string text = "{";
  for (std::size_t k = 0; k < names.size(); ++k)
    text += (k > 0 ? "," : "") + jsonQuoted(names[k]) + ":0";
  return text + "}";
}

} // namespace sorvane::test
