#pragma once

#include <cstdint>
#include <limits>

namespace sorvane::prototype {

// Memory estimates add up to the largest value, which the pool refuses as
// over budget, instead of wrapping round to a small one.
constexpr std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

constexpr std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) noexcept {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                     : a * b;
}

} // namespace sorvane::prototype
