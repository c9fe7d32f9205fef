#include "release/RelativeLongPath.h"

namespace sorvane::update::unified {

std::filesystem::path relativeLongPath(const std::filesystem::path& path, const std::filesystem::path& base) {
  // The standard lexical rule is the containment rule: elements compared
  // exactly, "." and empty elements of the base ignored, ".." counted back.
  return path.lexically_relative(base);
}

bool isInsideOrSame(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto relative = relativeLongPath(path, root);
  return !relative.empty() && *relative.begin() != "..";
}

} // namespace sorvane::update::unified
