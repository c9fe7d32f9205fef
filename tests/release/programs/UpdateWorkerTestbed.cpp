// The update worker's program with a configuration the test writes instead
// of the production one: the file named by "--config" holds one
// "name=<hex of value>" line per setting. Never shipped.
#include "release/updater/WorkerCommandLine.h"

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

namespace worker = sorvane::update::worker;

namespace {

// Turns two hex digits at a time into one byte: "4a6" gives the single byte 0x4a, and the odd last
// digit is dropped. A pair that does not start with a hex digit makes std::stoi throw.
std::string unhex(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// Shared by the whole program because the two folder callbacks in main take no arguments and can
// find their values only here.
std::map<std::string, std::string> settings;

// Fills settings as a side effect. A missing "config", "root" or "dependencies" option throws from
// at().
worker::Configuration configure(const worker::OptionMap& options) {
  std::ifstream in(options.at("config"));
  std::string line;
  while (std::getline(in, line)) {
    // Lines without "=" are skipped; a name that appears twice keeps its last value.
    const auto equals = line.find('=');
    if (equals != std::string::npos)
      settings[line.substr(0, equals)] = unhex(line.substr(equals + 1));
  }
  worker::Configuration configuration;
  configuration.releaseRoot = options.at("root");
  configuration.dependencyRoot = options.at("dependencies");
  // operator[] turns a setting the file does not name into an empty string instead of an error.
  configuration.endpoint = settings["endpoint"];
  configuration.trust.rsaKeyHex = settings["rsaKeyHex"];
  configuration.trust.platform = settings["platform"];
  configuration.trust.architecture = settings["architecture"];
  configuration.trust.publisherSubject = settings["publisherSubject"];
  configuration.trust.publisherPolicyOid = settings["publisherPolicyOid"];
  configuration.trust.publisherAnchorsPem = settings["publisherAnchorsPem"];
  configuration.transport.testCertificateAuthoritiesPem = settings["authorities"];
  return configuration;
}

} // namespace

int main(int argc, char** argv) {
  worker::WorkerEnvironment environment;
  environment.makeConfiguration = configure;
  // Unlike the lookups in configure, at() throws when the setting is absent, which includes a call
  // before configure has read the file.
  environment.releaseRoot = [] { return std::filesystem::path(settings.at("releaseRoot")); };
  environment.dependencyRoot = [] { return std::filesystem::path(settings.at("dependencyRoot")); };
  return worker::dispatch(argc, argv, environment);
}
