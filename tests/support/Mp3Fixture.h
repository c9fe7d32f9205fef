#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace sorvane::test {

// MP3 files made by the `ffmpeg` command (libmp3lame) from float samples,
// in the given folder. No ID3 tag is written unless asked for in
// `extraArguments`; ffmpeg writes its Xing/Info frame unless given
// "-write_xing", "0". Throws std::runtime_error when ffmpeg fails.
std::vector<std::uint8_t> encodeMp3(const std::filesystem::path& folder, std::span<const float> interleaved,
                                    unsigned channels, unsigned sampleRate,
                                    const std::vector<std::string>& extraArguments = {});

// Runs a program found on PATH with the arguments and waits; its exit code.
int runProgram(const std::vector<std::string>& argv);

} // namespace sorvane::test
