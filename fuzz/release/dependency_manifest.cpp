// The dependency manifest reader on arbitrary bytes: it returns a manifest
// whose three components all carry their computed identities, or throws.
#include "release/DependencyManifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto manifest = sorvane::dependencies::parseManifestBytes(text);
    if (manifest.components.size() != 3)
      std::abort();
    sorvane::dependencies::componentIdentityText(manifest);
  } catch (const std::exception&) {
  }
  return 0;
}
