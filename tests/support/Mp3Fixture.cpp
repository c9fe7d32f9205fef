/*
 * Writes float samples to a WAV file in the caller's folder, has a spawned ffmpeg process turn it
 * into an MP3 beside it, and returns the bytes of that MP3. Neither file is removed here, so the
 * folder's owner cleans up.
 */
#include "tests/support/Mp3Fixture.h"

#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"

#include <cstdio>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace sorvane::test {

// Returns -1 when the program can't be started or ends by a signal, so callers can treat anything
// but 0 as failure.
int runProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the wait below.
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

std::vector<std::uint8_t> encodeMp3(const std::filesystem::path& folder, std::span<const float> interleaved,
                                    unsigned channels, unsigned sampleRate,
                                    const std::vector<std::string>& extraArguments) {
  // Numbers the files so that calls sharing a folder within one process don't overwrite each
  // other.
  static int serial = 0;
  const std::string stem = "mp3-source-" + std::to_string(++serial);
  const auto source = folder / (stem + ".wav");
  const auto target = folder / (stem + ".mp3");
  const auto wav = wavFloatFile(static_cast<std::uint16_t>(channels), sampleRate, interleaved);
  {
    std::FILE* f = std::fopen(source.c_str(), "wb");
    if (f == nullptr)
      throw std::runtime_error("could not write the MP3 source");
    const bool written = std::fwrite(wav.data(), 1, wav.size(), f) == wav.size();
    // Closing comes first in the test, so the file is closed even after a short write.
    if (std::fclose(f) != 0 || !written)
      throw std::runtime_error("could not write the MP3 source");
  }
  std::vector<std::string> argv{"ffmpeg", "-nostdin",      "-hide_banner", "-loglevel",  "error",          "-y",
                                "-i",     source.string(), "-c:a",         "libmp3lame", "-id3v2_version", "0"};
  // ffmpeg applies options to the output named after them, so these go before the target.
  argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
  argv.push_back(target.string());
  if (runProgram(argv) != 0)
    throw std::runtime_error("ffmpeg could not encode the MP3 fixture");
  return readFile(target);
}

} // namespace sorvane::test
