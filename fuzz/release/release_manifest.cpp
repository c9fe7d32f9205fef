// The release manifest reader on arbitrary bytes: a manifest it returns has
// a checked inventory that every component is found in.
#include "release/ReleaseManifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace unified = sorvane::update::unified;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto manifest = unified::parseManifest(text);
    const auto inventory = unified::parseInventory(manifest.inventory, unified::releaseInventoryLimits);
    for (const auto& component : manifest.components)
      if (!inventory.contains(component.path) || !inventory.contains(component.identity))
        std::abort();
  } catch (const std::exception&) {
  }
  return 0;
}
