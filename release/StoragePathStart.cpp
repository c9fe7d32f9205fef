#include "release/StoragePathStart.h"

#include "platform/Folders.h"

#include <algorithm>

namespace sorvane::update::storage_detail {

namespace {

const std::filesystem::path& trustedBase() {
  static const std::filesystem::path base = [] {
    try {
      return platform::folders::data().parent_path();
    } catch (...) {
      return std::filesystem::path();
    }
  }();
  return base;
}

} // namespace

std::size_t trustedPrefixLength(const std::filesystem::path& absolute) {
  const auto& base = trustedBase();
  if (base.empty())
    return 1;
  auto a = absolute.begin();
  std::size_t matched = 0;
  for (auto b = base.begin(); b != base.end(); ++b, ++a, ++matched) {
    if (b->empty())
      return 1;
    if (a == absolute.end() || *a != *b)
      return 1;
  }
  return std::max<std::size_t>(1, matched);
}

} // namespace sorvane::update::storage_detail
