/*
 * Handles the installer's command line: it parses the request, verifies the payload, optionally
 * installs it, and writes one JSON line or an error text. Both commands share the first half, in
 * which the retained manifest in the runtime folder is parsed against the verifier's trust and the
 * payload is checked against the identity it yields. Only "install" goes on to the roots, the
 * recovery of an old store folder and installRelease. Failures below run arrive as exceptions and
 * become exit code 1.
 */
#include "release/installer/Installer.h"

#include "platform/Utf8Validation.h"
#include "release/LifecycleRecords.h"
#include "release/ProductionConfiguration.h"
#include "release/ReleaseRoot.h"
#include "release/SignedEnvelope.h"
#include "release/StartupDelegation.h"
#include "release/installer/InstallRelease.h"
#include "release/installer/LegacyStoreRecovery.h"

#include <iostream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace sorvane::installer {

namespace {

[[noreturn]] void failText(const char* text) {
  throw std::runtime_error(text);
}

} // namespace

Request readRequest(const std::vector<std::string>& arguments) {
  if (arguments.empty() || (arguments[0] != "install" && arguments[0] != "verify"))
    failText("Expected install or verify.");
  Request request{arguments[0], {}};
  // Options come in pairs after the command. For "install --root" the index is 1 and the size 2,
  // so the value is missing and the request fails; emplace reports a repeated name.
  for (std::size_t i = 1; i < arguments.size(); i += 2) {
    if (i + 1 >= arguments.size() || !request.options.emplace(arguments[i], arguments[i + 1]).second)
      failText("Missing or duplicate installer argument.");
  }
  for (const auto& [name, value] : request.options)
    if ((name != "--root" && name != "--dependencies" && name != "--runtime" && name != "--dependency-source") ||
        value.empty())
      failText("Unknown or empty installer argument.");
  return request;
}

fs::path requireNormalizedAbsolute(const Options& options, const std::string& name) {
  const fs::path path(options.at(name));
  // Comparing with the normalized form refuses a path such as /a/../b instead of rewriting it.
  if (!path.is_absolute() || path != path.lexically_normal())
    failText("Installer paths must be absolute and normalized.");
  return path;
}

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  // Answered before readRequest, which would refuse this word as a command.
  if (arguments.size() == 1 && arguments[0] == "capabilities") {
    out << "{\"modelTransport\":1}\n" << std::flush;
    return 0;
  }
  try {
    const Request request = readRequest(arguments);
    const fs::path runtime = requireNormalizedAbsolute(request.options, "--runtime");
    const auto verifier = update::unified::productionVerifier();
    const update::unified::Manifest envelope = update::unified::parseEnvelope(
        update::unified::readRetainedManifest(runtime / update::unified::retainedManifestFileName), verifier->trust());
    verifier->verify(runtime, envelope.identity());
    // "verify" ends here, so it needs only --runtime; other known options are accepted but not
    // looked at.
    if (request.command == "verify") {
      out << "{\"verified\":true,\"release\":" << envelope.release << "}\n" << std::flush;
      return 0;
    }

    const fs::path root = requireNormalizedAbsolute(request.options, "--root");
    const fs::path dependencies = requireNormalizedAbsolute(request.options, "--dependencies");
    // The root options cannot redirect an installation; they must repeat the configured production
    // paths exactly.
    if (root != update::unified::productionReleaseRoot() || dependencies != update::unified::productionDependencyRoot())
      failText("Installer roots differ from the shared production configuration.");
    bool recovered = false;
    if (root == update::lifecycle::defaultReleaseRoot())
      recovered = recoverEmptyLegacyStore(root.parent_path().parent_path().parent_path());
    const update::lifecycle::ReleaseStore store(root, dependencies, *verifier);
    // Read only now: the recovery above only moves an empty folder aside,
    // which any later install would do as well.
    const fs::path source = requireNormalizedAbsolute(request.options, "--dependency-source");
    const update::lifecycle::Selection selection =
        installRelease(store, *verifier, envelope, runtime, source, update::probeProcess);
    const update::lifecycle::State state = store.readState();
    // Read from the state after the installation: true while at least one slot is still ready,
    // whichever release it holds.
    bool pending = false;
    for (const auto& slot : state.slots)
      pending = pending || slot.phase == update::lifecycle::Phase::ready;
    out << "{\"release\":" << selection.number << ",\"pending\":" << (pending ? "true" : "false")
        << (recovered ? ",\"recoveredEmptyLegacyStore\":true" : "") << "}\n"
        << std::flush;
    return 0;
  } catch (const std::exception& failure) {
    // A missing option lands here too, since std::out_of_range is a std::exception.
    err << failure.what() << "\n" << std::flush;
    return 1;
  }
}

int processMain(int argc, char** argv) {
  std::vector<std::string> arguments;
  // Starts at 1 to leave out the program name.
  for (int i = 1; i < argc; ++i) {
    const std::string argument(argv[i]);
    if (!platform::isValidUtf8(argument.data(), argument.size()))
      return 2;
    arguments.push_back(argument);
  }
  return run(arguments, std::cout, std::cerr);
}

} // namespace sorvane::installer
