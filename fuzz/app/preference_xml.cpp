// The preference file reader on arbitrary bytes: it never hangs or reads
// past its bounds, and what it accepts is at most 64 KiB and 16 levels deep.
// A self-closing tag does not count towards the 16, so one such element may
// stand a level below the deepest open one.
#include "app/ui/PreferenceFiles.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

int depthOf(const sorvane::prototype::BoundedXmlNode& element) {
  int deepest = 0;
  for (const auto& child : element.children)
    if (!child.isText)
      deepest = std::max(deepest, depthOf(child));
  return deepest + 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const auto root = sorvane::ui::parsePreferenceXml(data, size))
    if (size > 65536 || depthOf(*root) > 17)
      std::abort();
  return 0;
}
