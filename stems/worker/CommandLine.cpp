/*
 * Turns the worker's arguments into a command and a map of options, then derives the backend and
 * the preset from that map. Parsing checks only the command, the option names and their pairing,
 * so a bad backend or preset value surfaces when its choose function is called. Refusals are
 * thrown as std::runtime_error.
 */
#include "stems/worker/CommandLine.h"

#include "decoding/paths/ExtendedLengthPath.h"
#include "stems/profile/CpuArithmeticProfile.h"

#include <array>
#include <stdexcept>

namespace sorvane::stems {

// The check stays lexical: a file object would fold repeated separators one
// pass at a time, which costs quadratic time on a hostile argument.
std::filesystem::path absolutePathOf(std::string_view utf8) {
  // The empty test comes first because front() on an empty view is undefined.
  if (utf8.empty() || utf8.front() != '/')
    throw std::runtime_error("Stem paths must be absolute.");
  return extendedLengthPath(std::filesystem::path(std::string(utf8)));
}

} // namespace sorvane::stems

namespace sorvane::stems::worker_detail {
namespace {

constexpr std::array<std::string_view, 5> kCommands{"status", "runtime", "setup", "warmup", "separate"};
constexpr std::array<std::string_view, 11> kOptions{"--root",
                                                    "--dependency-manifest",
                                                    "--manifest-sha256",
                                                    "--input",
                                                    "--output",
                                                    "--events-file",
                                                    "--log-file",
                                                    "--cancel-file",
                                                    "--preset",
                                                    "--backend",
                                                    "--system-runtime-sha256"};

[[noreturn]] void refuse(const char* message) {
  throw std::runtime_error(message);
}

template <std::size_t N> bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  for (const auto entry : list)
    if (entry == value)
      return true;
  return false;
}

} // namespace

std::optional<std::string> CommandLine::option(const std::string& name) const {
  // An absent option gives nullopt, but one passed with an empty value gives an empty string, so
  // defaults do not replace it.
  const auto found = options.find(name);
  if (found == options.end())
    return std::nullopt;
  return found->second;
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
  if (argc < 2)
    refuse(kUsage);
  CommandLine line;
  line.command = argv[1];
  if (!contains(kCommands, line.command))
    refuse("Unknown stem worker command.");
  for (int i = 2; i < argc; i += 2) {
    const std::string name = argv[i];
    // The bounds test guards the read of argv[i + 1] below. With argc 5, a name at index 4 has no
    // value, as 4 + 1 >= 5, and is refused.
    if (i + 1 >= argc || !contains(kOptions, name) || line.options.count(name) != 0)
      refuse("Invalid or duplicate stem worker option.");
    line.options.emplace(name, argv[i + 1]);
  }
  return line;
}

std::string chooseBackend(const CommandLine& line) {
  // The default follows the processor, while an explicit "cpu-avx2" without AVX2 support is
  // refused below and does not fall back to "cpu".
  const std::string backend = line.option("--backend").value_or(supportsAvx2() ? "cpu-avx2" : "cpu");
  if (backend != "cpu" && backend != "mps" && backend != "cpu-avx2")
    refuse("Unknown stem execution backend.");
  if (backend == "cpu-avx2" && !supportsAvx2())
    refuse("This stem backend requires CPU and operating-system AVX2 support.");
  if (backend == "mps")
    refuse("This stem backend is unavailable on this platform.");
  return backend;
}

DemucsPreset choosePreset(const CommandLine& line) {
  const std::string preset = line.option("--preset").value_or("normal");
  if (preset == "normal")
    return DemucsPreset::normal;
  if (preset == "extended")
    return DemucsPreset::extended;
  // refuse is declared noreturn, so this path needs no return value.
  refuse("Unknown Demucs preset.");
}

} // namespace sorvane::stems::worker_detail
