// The WAV export's staged-file readers on arbitrary file contents: the
// format is the export's own (one or two channels, 16 or 24 bits or float,
// as many frames as the bytes hold), the file is whatever stands on disk.
// Every fault is one of their exceptions, never a crash or a read past a
// buffer.
#include "workspace/StagedWavFiles.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// One file per fuzzing process, removed when it ends.
struct ScratchFile {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("fuzz_staged_wav_" + std::to_string(::getpid()) + ".wav");
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

const std::filesystem::path& scratch() {
  static const ScratchFile file;
  return file.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  if (size < 1 || size > (1u << 20))
    return 0;
  const std::uint8_t choice = data[0];
  const bool isFloat = (choice & 1) != 0;
  IntegerWavExportSoundAnalysis format;
  format.fileName = "pad-1.wav";
  format.channels = (choice & 2) != 0 ? 2 : 1;
  format.sampleRate = (choice & 4) != 0 ? 44100 : 48000;
  const std::uint32_t bits = isFloat ? 32 : (choice & 8) != 0 ? 24 : 16;
  const std::size_t header = isFloat ? 58 : 44;
  const std::size_t fileBytes = size - 1;
  const std::size_t frameBytes = format.channels * (bits / 8);
  format.frames = fileBytes > header ? (fileBytes - header) / frameBytes : 0;
  if (format.frames == 0)
    format.frames = 1;
  {
    std::ofstream out(scratch(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(fileBytes));
  }
  IntegerWavExportExecution execution;
  const ExportDigest expected{};
  try {
    if (isFloat)
      verifyStagedFloatWav(scratch(), format, expected, 0, 1, execution);
    else
      verifyStagedIntegerWav(scratch(), format, bits, expected, 0, 1, execution);
  } catch (const std::exception&) {
    // Every refusal is a standard exception with its text.
  }
  return 0;
}
