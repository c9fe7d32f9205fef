// Writes the engine's two pinned processing assets and the header that pins
// their digests: the Hann window of the tensor library's spectral transform
// (4096 points, periodic, float32) and the state of the reference random
// generator after seeding it with 0.
// Usage: sorvane_write_engine_assets <asset folder> <digest header>
#include "platform/Hex.h"
#include "platform/Sha256.h"

#include <torch/torch.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The reference generator's seeding: init_genrand(19650218), then the key
// [0] mixed in, as its random module does for seed 0.
std::array<std::uint32_t, 624> seededState() {
  constexpr std::uint32_t n = 624;
  std::array<std::uint32_t, 624> mt{};
  mt[0] = 19650218u;
  for (std::uint32_t i = 1; i < n; ++i)
    mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + i;
  const std::uint32_t key[1] = {0};
  std::uint32_t i = 1, j = 0;
  for (std::uint32_t k = n; k > 0; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + key[j] + j;
    ++i;
    ++j;
    if (i >= n) {
      mt[0] = mt[n - 1];
      i = 1;
    }
    if (j >= 1)
      j = 0;
  }
  for (std::uint32_t k = n - 1; k > 0; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - i;
    ++i;
    if (i >= n) {
      mt[0] = mt[n - 1];
      i = 1;
    }
  }
  mt[0] = 0x80000000u;
  return mt;
}

std::string digestOf(const std::string& bytes) {
  const auto digest =
      sorvane::platform::Sha256::of(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return sorvane::platform::toLowerHex(digest);
}

// Writes only when the content differs, so the build does not redo what
// depends on an unchanged file.
void writeIfChanged(const fs::path& path, const std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  const std::string old{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.is_open() && old == bytes)
    return;
  in.close();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush())
    throw std::runtime_error("cannot write " + path.string());
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sorvane_write_engine_assets <asset folder> <digest header>\n");
    return 2;
  }
  try {
    const fs::path folder = argv[1];
    const fs::path header = argv[2];
    fs::create_directories(folder);
    fs::create_directories(header.parent_path());

    const auto window = torch::hann_window(4096, torch::TensorOptions().dtype(torch::kFloat32)).contiguous();
    std::string hann(16384, '\0');
    std::memcpy(hann.data(), window.data_ptr<float>(), hann.size());

    std::ostringstream state;
    for (const auto word : seededState())
      state << word << '\n';
    // The reference state's trailing position: the next output regenerates
    // the whole block.
    state << 624 << '\n';

    writeIfChanged(folder / "hann.f32", hann);
    writeIfChanged(folder / "cpython-seed0-mt19937-state.txt", state.str());
    std::ostringstream text;
    text << "#pragma once\n// Made at build time by sorvane_write_engine_assets.\n#include <string_view>\n"
         << "namespace sorvane::demucs::engine {\n"
         << "inline constexpr std::string_view kPinnedHannSha256 = \"" << digestOf(hann) << "\";\n"
         << "inline constexpr std::string_view kPinnedRandomStateSha256 = \"" << digestOf(state.str()) << "\";\n"
         << "} // namespace sorvane::demucs::engine\n";
    writeIfChanged(header, text.str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sorvane_write_engine_assets: %s\n", e.what());
    return 1;
  }
}
