// A "model.svm" transport on arbitrary bytes against a small authenticated
// model inventory: opening checks every structural bound, and decoding never
// reads outside the file or past a recipe.
#include "release/DependencyStore.h"
#include "release/ModelTransport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

sorvane::dependencies::Component model() {
  sorvane::dependencies::Component component;
  component.kind = "model";
  component.version = "1.0.0";
  component.platform = "any";
  component.architecture = "any";
  component.files = {{"a.txt", sorvane::dependencies::sha256Hex("raw bytes"), 9, false},
                     {"a/b", sorvane::dependencies::sha256Hex(std::string(16, '\0')), 16, false}};
  component.id = sorvane::dependencies::componentIdentity(component);
  return component;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto component = model();
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("sorvane-fuzz-" + std::to_string(::getpid()) + ".svm");
  // Registered once the path exists, so it runs before the path goes.
  static const int cleanup = std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  });
  (void)cleanup;
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  try {
    sorvane::dependencies::verifyModelTransport(component, file);
  } catch (const std::exception&) {
  }
  return 0;
}
