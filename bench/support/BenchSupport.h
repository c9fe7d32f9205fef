#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::bench {

// True when scripts/bench --brief runs us (CI): use small inputs, one pass.
bool briefMode();

// A private scratch folder for this benchmark process, removed at exit.
const std::filesystem::path& scratchFolder();

// Runs a peer program (argv form, no shell) with its output sent to
// /dev/null or to `stdoutFile`, and returns its wall time in seconds, or
// nothing when it could not run or failed.
std::optional<double> timeCommand(const std::vector<std::string>& argv,
                                  const std::optional<std::filesystem::path>& stdoutFile = std::nullopt);

// Runs a program and returns its standard output, or nothing on failure.
std::optional<std::string> commandOutput(const std::vector<std::string>& argv);

// Bytes per second that `openssl speed -evp sha256` reports for 16 KiB
// blocks on this machine, or nothing when it cannot run.
std::optional<double> opensslSha256BytesPerSecond();

// Prints one comparison line: "<what>: ours X, <peer> Y, ratio Z".
void printComparison(const std::string& what, double oursPerSecond, const std::string& peer,
                     std::optional<double> peerPerSecond, const std::string& unit);

} // namespace sorvane::bench
