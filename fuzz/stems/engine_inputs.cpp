// The engine's readers of its input files on arbitrary bytes: the model
// index, the canonical input with its range reads, and the pinned random
// state. Each must refuse or read what it claims, never crash.
#include "stems/engine/CanonicalWavReader.h"
#include "stems/engine/ModelIndex.h"
#include "stems/engine/PinnedRandom.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const fs::path& file() {
  static const fs::path path = [] {
    auto folder = fs::temp_directory_path() / ("sorvane-fuzz-engine-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder / "input";
  }();
  return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  using namespace sorvane::demucs::engine;
  try {
    const auto index = readModelIndex(file(), "cpu");
    for (const auto& [identity, entry] : index)
      if (entry.path.has_root_directory() || entry.exportDigest.size() != 64)
        __builtin_trap();
  } catch (const std::exception&) {
  }
  try {
    auto reader = readCanonicalWav(file());
    std::vector<float> samples;
    const std::uint64_t count = std::min<std::uint64_t>(reader.frames, 4096);
    readWavRange(reader, reader.frames - count, count, samples);
    if (samples.size() != 2 * count)
      __builtin_trap();
  } catch (const std::exception&) {
  }
  try {
    auto random = readPinnedMtState(file(), nullptr);
    if (random.belowN(22051) >= 22051)
      __builtin_trap();
  } catch (const std::exception&) {
  }
  return 0;
}
