// The strict record reader on arbitrary bytes: it either builds a tree or
// throws its one fixed text; a tree read back from a small budget never holds
// more values than the budget allowed.
#include "release/Json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace {

std::size_t countValues(const sorvane::dependencies::json::Value& value, int depth) {
  if (depth > 8)
    std::abort();
  std::size_t count = 1;
  for (const auto& [key, member] : value.members)
    count += countValues(member, depth + 1);
  for (const auto& element : value.elements)
    count += countValues(element, depth + 1);
  return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t budget = size == 0 ? 1 : 1 + data[0] % 64;
  try {
    const auto value = sorvane::dependencies::json::parse(text, budget);
    if (countValues(value, 0) > budget)
      std::abort();
  } catch (const std::runtime_error& error) {
    if (std::string_view(error.what()) != "Invalid dependency manifest JSON")
      std::abort();
  }
  return 0;
}
