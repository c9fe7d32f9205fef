#pragma once

#include "release/updater/WorkerRun.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace sorvane::update::worker {

using OptionMap = std::map<std::string, std::string>;

// Where the program's configuration and its required roots come from: the
// production configuration in the shipped program, the test's own in the
// test tree's copy.
struct WorkerEnvironment {
  std::function<Configuration(const OptionMap&)> makeConfiguration;
  std::function<std::filesystem::path()> releaseRoot;
  std::function<std::filesystem::path()> dependencyRoot;
};
WorkerEnvironment productionEnvironment();

// Strict UTF-8, or "Worker arguments are not valid Unicode.".
std::string utf8Arguments(std::string_view argument);
// Unique "--name value" pairs after the program name.
OptionMap parseArguments(int argc, const char* const* argv);
Configuration makeConfiguration(const OptionMap& options);
std::uint64_t parseUnsigned(std::string_view text);
std::string resultName(std::uint32_t kind);
// Writes "<number> <digest>\n" and flushes; throws "Cannot write the worker
// result." when standard output does not take it.
void printIdentity(const lifecycle::ReleaseIdentity& identity);

// Runs one command and returns the exit code; failures print one line on
// standard error and give 1.
int dispatch(int argc, const char* const* argv, const WorkerEnvironment& environment);
// The program's entry: background priority first, then dispatch.
int processMain(int argc, const char* const* argv);

} // namespace sorvane::update::worker
