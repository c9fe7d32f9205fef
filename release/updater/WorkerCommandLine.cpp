/*
 * Turns the command line into one worker action and an exit code. processMain prepares the process
 * and calls dispatch, which parses the options into a map, gets the configuration from the
 * environment, builds the verifier and the store, and then picks the command. Two commands only
 * verify something and print its identity; the third, the default, performs an update run. Results
 * go to standard output, while exceptions caught in dispatch become a line on standard error and
 * exit code 1.
 */
#include "release/updater/WorkerCommandLine.h"

#include "platform/Utf8Validation.h"
#include "release/LifecycleStorage.h"
#include "release/PayloadVerifier.h"
#include "release/ProductionConfiguration.h"
#include "release/ReleaseStore.h"
#include "release/SignedEnvelope.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sorvane::update::worker {

namespace fs = std::filesystem;

namespace {

// The reference points into the map, so the options must outlive it.
const std::string& required(const OptionMap& options, const std::string& name) {
  // The keyed lookup's own out-of-range error, as the design's map::at gives.
  const auto found = options.find(name);
  if (found == options.end())
    throw std::out_of_range("invalid map<K, T> key");
  return found->second;
}

// Equal element by element, so repeated separators do not matter.
bool samePath(const fs::path& a, const fs::path& b) {
  auto left = a.begin();
  auto right = b.begin();
  for (; left != a.end() && right != b.end(); ++left, ++right) {
    // A trailing separator gives an empty last element.
    if (left->empty() && right->empty())
      continue;
    if (*left != *right)
      return false;
  }
  // Tells whether a non-empty element is left over: "/a/b/" equals "/a/b", but "/a/b/c" does not.
  // The comparison is textual; ".." and symbolic links are not resolved.
  const auto rest = [](fs::path::iterator it, fs::path::iterator end) {
    for (; it != end; ++it)
      if (!it->empty())
        return true;
    return false;
  };
  return !rest(left, a.end()) && !rest(right, b.end());
}

// The results of both calls are ignored: if the system refuses, the worker runs at its normal
// priority.
void enterBackgroundMode() {
  // Both act on the calling thread only, so this runs before any thread.
  ::setpriority(PRIO_PROCESS, 0, 19);
  constexpr int ioprioWhoProcess = 1;
  // The class sits above the 13 bits of priority data, so the value passed is 3 << 13, or 24576.
  constexpr int ioprioClassIdle = 3;
  ::syscall(SYS_ioprio_set, ioprioWhoProcess, 0, ioprioClassIdle << 13);
}

} // namespace

// Stores the functions without calling them; the roots are asked for only when dispatch needs
// them.
WorkerEnvironment productionEnvironment() {
  return {makeConfiguration, unified::productionReleaseRoot, unified::productionDependencyRoot};
}

std::string utf8Arguments(std::string_view argument) {
  if (!platform::isValidUtf8(argument.data(), argument.size()))
    throw std::runtime_error("Worker arguments are not valid Unicode.");
  return std::string(argument);
}

// "--root /r --manual 1" gives root = "/r" and manual = "1". Names are not checked against a list
// here.
OptionMap parseArguments(int argc, const char* const* argv) {
  OptionMap options;
  // Steps over name and value together, so a value may itself begin with "--".
  for (int i = 1; i < argc; i += 2) {
    const std::string name = utf8Arguments(argv[i]);
    // The index test catches a last name without a value. A repeated name is an error; neither
    // value wins.
    if (name.size() < 2 || !name.starts_with("--") || i + 1 >= argc || options.contains(name.substr(2)))
      throw std::runtime_error("Worker arguments require unique --name value pairs.");
    options.emplace(name.substr(2), utf8Arguments(argv[i + 1]));
  }
  return options;
}

// Only the two roots come from the options. Trust and endpoint come from the production functions,
// so no option can replace them.
Configuration makeConfiguration(const OptionMap& options) {
  Configuration configuration;
  if (options.contains("config"))
    throw std::runtime_error("Production worker does not accept test configuration.");
  configuration.releaseRoot = fs::path(required(options, "root"));
  configuration.dependencyRoot = fs::path(required(options, "dependencies"));
  configuration.trust = unified::productionTrust();
  configuration.endpoint = unified::productionEndpoint();
  return configuration;
}

// Accepts digits only, so signs and spaces fail; leading zeros are allowed.
std::uint64_t parseUnsigned(std::string_view text) {
  if (text.empty())
    throw std::runtime_error("Expected unsigned integer.");
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      throw std::runtime_error("Expected unsigned integer.");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently. At
    // 1844674407370955161 a further digit 5 still fits and gives the largest 64-bit value, while a
    // 6 is refused.
    if (value > (UINT64_MAX - digit) / 10)
      throw std::runtime_error("Expected unsigned integer.");
    value = value * 10 + digit;
  }
  return value;
}

// An unlisted number gives "unknown" and does not throw, so a finished run can still be printed.
std::string resultName(std::uint32_t kind) {
  switch (kind) {
  case ready:
    return "ready";
  case upToDate:
    return "up-to-date";
  case busy:
    return "busy";
  case deferred:
    return "deferred";
  case cancelled:
    return "cancelled";
  case available:
    return "available";
  default:
    return "unknown";
  }
}

void printIdentity(const lifecycle::ReleaseIdentity& identity) {
  // The flush comes before the stream is tested, so a write that fails only on leaving the buffer
  // is noticed.
  std::cout << identity.release << ' ' << identity.digest << '\n' << std::flush;
  // The caller reads the outcome from this line: one it cannot have is a
  // failure, whatever the run did.
  if (!std::cout)
    throw std::runtime_error("Cannot write the worker result.");
}

int dispatch(int argc, const char* const* argv, const WorkerEnvironment& environment) {
  try {
    const auto options = parseArguments(argc, argv);
    const auto configuration = environment.makeConfiguration(options);
    const auto found = options.find("command");
    const std::string command = found == options.end() ? "run" : found->second;
    const unified::PayloadVerifier verifier(configuration.trust);
    const lifecycle::ReleaseStore store(configuration.releaseRoot, configuration.dependencyRoot, verifier);

    if (command == "verify-envelope") {
      // The printed identity comes from the parsed envelope, not from the options.
      const auto text = unified::readRetainedManifest(fs::path(required(options, "manifest")));
      printIdentity(unified::parseEnvelope(text, configuration.trust).identity());
      return 0;
    }
    if (command == "verify-slot") {
      // Here the caller states the identity it expects; it is printed only if verify returns
      // without throwing.
      const lifecycle::ReleaseIdentity identity{parseUnsigned(required(options, "number")),
                                                required(options, "digest")};
      verifier.verify(fs::path(required(options, "runtime")), identity);
      printIdentity(identity);
      return 0;
    }
    if (command == "run") {
      // Only "run" demands the environment's own roots; the verify commands above work with any
      // roots given.
      if (!samePath(configuration.releaseRoot, environment.releaseRoot()) ||
          !samePath(configuration.dependencyRoot, environment.dependencyRoot()))
        throw std::runtime_error("Worker roots differ from the shared production configuration.");
      Request request;
      const auto manual = options.find("manual");
      // "--manual 0" means the same as leaving it out, and a value that is not a number throws.
      request.manual = manual != options.end() && parseUnsigned(manual->second) != 0;
      const auto number = options.find("number");
      const auto digest = options.find("digest");
      // Run::execute skips its check of the launching release when no identity is set, so this
      // command insists on one.
      if (number == options.end() || digest == options.end())
        throw std::runtime_error("Production worker requires its selected release identity.");
      request.identity = lifecycle::ReleaseIdentity{parseUnsigned(number->second), digest->second};
      const auto result = run(configuration, request);
      std::cout << resultName(result.kind) << ' ';
      printIdentity(result.identity);
      // Only the option's presence counts, not its value. Adding 10 keeps the result kinds apart
      // from 0, plain success, and 1, failure.
      return options.contains("result-exit-code") ? static_cast<int>(10 + result.kind) : 0;
    }
    throw std::runtime_error("Unsupported worker command.");
  } catch (const std::exception& error) {
    std::cerr << "Sorvane update worker: " << error.what() << '\n' << std::flush;
    return 1;
  }
}

int processMain(int argc, const char* const* argv) {
  enterBackgroundMode();
  // With the signal ignored, writing to a closed pipe fails as an ordinary error, which
  // printIdentity can report; otherwise the process would be killed.
  std::signal(SIGPIPE, SIG_IGN);
  return dispatch(argc, argv, productionEnvironment());
}

} // namespace sorvane::update::worker
