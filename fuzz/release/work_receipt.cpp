// Work ownership receipts on arbitrary bytes: a receipt that reads back
// names a component whose identity matches its inventory, or it throws.
#include "release/DependencyManifest.h"
#include "release/WorkReceipts.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path folder = [] {
    auto made = std::filesystem::temp_directory_path() / ("sorvane-fuzz-receipt-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made);
    return made;
  }();
  // Registered once the path exists, so it runs before the path goes.
  static const int cleanup = std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  (void)cleanup;
  // The name a receipt of this (made-up) owner would carry.
  const auto receipt = folder / ("model-" + std::string(64, 'a') + ".json");
  std::ofstream(receipt, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  try {
    const auto component = sorvane::dependencies::parseWorkReceipt(receipt, "incoming");
    if (sorvane::dependencies::componentIdentity(component) != component.id)
      std::abort();
  } catch (const std::exception&) {
  }
  return 0;
}
