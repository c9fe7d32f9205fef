#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace sorvane::installer {

using Options = std::map<std::string, std::string>;

// "install" or "verify" with its options, read from the arguments after the
// program name: unique "--name value" pairs of the four known names, each
// with a value. Throws "Expected install or verify.", "Missing or duplicate
// installer argument." or "Unknown or empty installer argument.".
struct Request {
  std::string command;
  Options options;
};
Request readRequest(const std::vector<std::string>& arguments);

// The option as an absolute, lexically normal path; a missing option throws
// std::out_of_range, any other path "Installer paths must be absolute and
// normalized.".
std::filesystem::path requireNormalizedAbsolute(const Options& options, const std::string& name);

// One request: its reply line on `out` and 0, or its failure's text on
// `err` and 1. "install" checks every option, the payload and the roots
// before it changes anything on disk.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// The console entry: arguments that are not UTF-8 end with 2 and no output.
int processMain(int argc, char** argv);

} // namespace sorvane::installer
