// The canonical reader on arbitrary file bytes: it must refuse or read every
// frame it claims, and a conversion to 44.1 kHz must never crash or leave
// its scratch folder behind.
#include "stems/canonical/Canonicalize.h"
#include "stems/canonical/WavReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
  static const fs::path path = [] {
    auto p = fs::temp_directory_path() / ("sorvane-fuzz-canonical-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path input = folder() / "in.wav";
  const fs::path output = folder() / "out.wav";
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    auto source = demucs::canonical::openPcmSource(input, {});
    const std::uint64_t frames = std::min<std::uint64_t>(source->frames(), 1 << 16);
    std::vector<float> samples(2 * frames);
    source->readFrames(0, frames, samples.data());
  } catch (const std::exception&) {
  }
  // The generated kernel keeps the run free of kernel files.
  std::error_code ec;
  fs::remove(output, ec);
  try {
    demucs::canonical::canonicalize({input, output, {}, true}, {});
  } catch (const std::exception&) {
  }
  for (const auto& entry : fs::directory_iterator(folder()))
    if (entry.path().filename().string().rfind(".canonical-", 0) == 0)
      std::abort();
  return 0;
}
