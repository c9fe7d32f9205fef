// Writes the shipped ".jkr" coefficient files into the folder given as the
// only argument, one per source rate that has a file.
#include "stems/canonical/ResamplingKernel.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write-kernel-files <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  for (std::uint32_t rate : {8000u, 16000u, 22050u, 32000u, 48000u, 88200u, 96000u, 176400u, 192000u}) {
    const auto bytes = demucs::canonical::kernelFileBytes(rate);
    const auto path = folder / (std::to_string(rate) + ".jkr");
    const auto temp = folder / (std::to_string(rate) + ".jkr.partial");
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", temp.c_str());
      return 1;
    }
    std::filesystem::rename(temp, path);
  }
  return 0;
}
