#pragma once

// The worker's command line: one command, then option names and values in
// pairs, each of the eleven names at most once.

#include "stems/runtime/StemDependencies.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::stems {

// The absolute, lexically normal path of an option value; a value not
// starting with "/" throws std::runtime_error "Stem paths must be absolute.".
std::filesystem::path absolutePathOf(std::string_view utf8);

} // namespace sorvane::stems

namespace sorvane::stems::worker_detail {

struct CommandLine {
  std::string command;
  std::map<std::string, std::string> options;

  std::optional<std::string> option(const std::string& name) const;
};

inline constexpr const char* kUsage = "Usage: SorvaneStemWorker status|runtime|setup|warmup|separate --root PATH";

// Steps 1 to 3 of the validation: usage, command, options.
CommandLine parseCommandLine(int argc, const char* const* argv);

// "--backend" or the processor's default; "mps" is known and refused.
std::string chooseBackend(const CommandLine& line);
// "--preset": "normal" (the default) or "extended".
DemucsPreset choosePreset(const CommandLine& line);

} // namespace sorvane::stems::worker_detail
