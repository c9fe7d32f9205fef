/*
 * Decides at start-up whether this process may go on as the selected release's standalone program
 * or must run that program as a child and pass on its exit code. Selection comes first and yields
 * a CurrentRelease, which the other steps take as input. They read the manifest again, map a
 * component to a file on disk and compare that file with the running executable. Errors travel as
 * exceptions up to delegateToSelectedRelease, which turns them into exit code 1.
 */
#include "release/StartupDelegation.h"

#include "platform/Utf8Validation.h"
#include "platform/identity.h"
#include "release/ChildStartup.h"
#include "release/ProductionConfiguration.h"
#include "release/RelativeLongPath.h"
#include "release/SignedEnvelope.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace sorvane::update::unified {

std::shared_ptr<const PayloadVerifier> productionVerifier() {
  // Initialization of a local static runs once even with several threads. If productionTrust
  // throws, the static stays unset and the next call tries again.
  static const std::shared_ptr<const PayloadVerifier> verifier =
      std::make_shared<const PayloadVerifier>(productionTrust());
  return verifier;
}

} // namespace sorvane::update::unified

namespace sorvane::update::lifecycle {

namespace {

[[noreturn]] void failText(const char* text) {
  throw std::runtime_error(text);
}

// The status of a path, with "does not exist" as nullopt; other errors
// throw.
std::optional<fs::file_status> statusOf(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) {
    // A file where a folder was expected, or a name too long to exist, counts as absent just like
    // a missing entry.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
        error == std::errc::filename_too_long)
      return std::nullopt;
    throw fs::filesystem_error("status", path, error);
  }
  if (status.type() == fs::file_type::not_found)
    return std::nullopt;
  return status;
}

std::string readCommandLine() {
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    failText("Cannot parse standalone arguments.");
  std::string bytes;
  char buffer[4096];
  // A file in /proc does not tell its length beforehand, so it is read until read returns 0. An
  // interrupted read is repeated and loses nothing.
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      ::close(fd);
      failText("Cannot parse standalone arguments.");
    }
    if (got == 0)
      break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

} // namespace

std::vector<std::string> standaloneArguments() {
  const std::string bytes = readCommandLine();
  std::vector<std::string> arguments;
  std::size_t start = 0;
  bool first = true;
  // Each argument ends with a NUL byte, and the first one, the program name, is skipped. For
  // "app", "-x" and an empty argument the 8 bytes split at 3, 6 and 7, which gives "-x" and "".
  // Empty arguments are thus kept.
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    // A last piece without its NUL runs to the end of the bytes; start then passes the size and
    // the loop stops.
    if (end == std::string::npos)
      end = bytes.size();
    if (!first) {
      std::string argument = bytes.substr(start, end - start);
      if (!platform::isValidUtf8(argument.data(), argument.size()))
        failText("Standalone arguments are not valid Unicode.");
      arguments.push_back(std::move(argument));
    }
    first = false;
    start = end + 1;
  }
  return arguments;
}

CurrentRelease selectCurrentRelease(fs::path releaseRoot, fs::path dependencyRoot,
                                    std::shared_ptr<const unified::PayloadVerifier> verifier) {
  if (!verifier)
    failText("No selected authenticated release.");
  const ReleaseStore store(releaseRoot, dependencyRoot, *verifier);
  Selection selection = store.select(currentProcessIdentity(), probeProcess, std::nullopt);
  if (selection.number == 0 || !selection.error.empty())
    throw std::runtime_error(selection.error);
  // The moves come last, once the store has finished its work with the roots and the verifier.
  return {std::move(releaseRoot), std::move(dependencyRoot), std::move(verifier), std::move(selection)};
}

CurrentRelease selectCurrentRelease() {
  const auto& configuration = unified::productionConfiguration();
  return selectCurrentRelease(configuration.releaseRoot, configuration.dependencyRoot, unified::productionVerifier());
}

// The file may have changed since the selection, so the signature is checked again, and the
// release number and digest must still equal the selected ones. A validly signed manifest of
// another release is refused here too.
unified::Manifest readSelectedManifest(const CurrentRelease& current) {
  const Selection& selection = current.selection;
  if (selection.number == 0 || !selection.error.empty() || !current.verifier)
    failText("No selected authenticated release.");
  const std::string envelope =
      unified::readRetainedManifest(selection.releaseDirectory / unified::retainedManifestFileName);
  unified::Manifest manifest = unified::parseEnvelope(envelope, current.verifier->trust());
  if (manifest.release != selection.number || manifest.digest != selection.digest)
    failText("Selected release manifest changed.");
  return manifest;
}

fs::path resolveComponentExecutable(const fs::path& releaseDirectory, const unified::ReleaseComponent& component) {
  const fs::path candidate = releaseDirectory / fs::path(component.path);
  const auto status = statusOf(candidate);
  // A component that is a plain file is its own executable, whatever its kind. Just "vst3" may be
  // a folder, and its module is then looked up inside.
  if (status && fs::is_regular_file(*status))
    return candidate;
  if (component.kind != "vst3")
    failText("Selected component is not an executable.");
  fs::path module = candidate.filename();
  module.replace_extension(platform::identity::moduleSuffix);
  const fs::path executable = candidate / "Contents" / platform::identity::pluginBundleFolder / module;
  // The module must lie below the bundle: an empty or absolute relative path, or one that begins
  // with "..", is refused before its status is asked for.
  const fs::path inner = unified::relativeLongPath(executable, candidate);
  const bool contained = !inner.empty() && !inner.is_absolute() && *inner.begin() != "..";
  const auto moduleStatus = contained ? statusOf(executable) : std::nullopt;
  if (!moduleStatus || !fs::is_regular_file(*moduleStatus))
    failText("Selected executable escapes its component.");
  return executable;
}

fs::path componentExecutable(const CurrentRelease& current, std::string_view kind) {
  const unified::Manifest manifest = readSelectedManifest(current);
  for (const auto& component : manifest.components)
    if (component.kind == kind)
      return resolveComponentExecutable(current.selection.releaseDirectory, component);
  failText("Selected release is missing a required component.");
}

fs::path productComponentExecutable(const CurrentRelease& current, int kind) {
  static constexpr std::string_view names[] = {"standalone", "vst3", "au"};
  // The range is checked before the number is used as an index into the three names.
  if (kind < 0 || kind > 2)
    failText("Unknown product component.");
  return componentExecutable(current, names[kind]);
}

// Without an address the answer comes from the process's own link in /proc; with one, from the
// loaded object that contains the address. Both are made canonical, which throws if the file no
// longer exists.
fs::path currentPayloadExecutable(const void* address) {
  if (address == nullptr) {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error || self.empty())
      failText("Cannot identify payload executable.");
    return fs::canonical(self);
  }
  Dl_info info{};
  // A module name that is not absolute is refused, since it would be resolved against the current
  // directory, which may have changed since loading.
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] != '/')
    failText("Cannot identify payload module.");
  return fs::canonical(info.dli_fname);
}

void verifyDirectPayload(const CurrentRelease& current, const void* address) {
  const fs::path running = currentPayloadExecutable(address);
  const unified::Manifest manifest = readSelectedManifest(current);
  for (const auto& component : manifest.components) {
    if (component.kind != "standalone" && component.kind != "vst3" && component.kind != "au" &&
        component.kind != "worker")
      continue;
    // Files are compared by identity, not by spelling, so two paths to one file match. A listed
    // component that cannot be resolved throws at once, even if a later one would match.
    if (fs::equivalent(resolveComponentExecutable(current.selection.releaseDirectory, component), running))
      return;
  }
  failText("Direct payload does not belong to the selected authenticated release.");
}

DelegationResult delegateToSelectedRelease() noexcept {
  try {
    // This comes before the selection, so a build without production settings goes on without
    // touching a store.
    if (!unified::hasProductionSettings(unified::compiledProductionSettings()))
      return {0, false};
    const CurrentRelease current = selectCurrentRelease();
    const fs::path standalone = productComponentExecutable(current, 0);
    const fs::path running = currentPayloadExecutable();
    // The right program still has to pass verifyDirectPayload, which authenticates the manifest
    // once more. A failure there lands in the catch below and stops the start.
    if (fs::equivalent(standalone, running)) {
      verifyDirectPayload(current);
      return {0, false};
    }
    const ReleaseStore store(current.releaseRoot, current.dependencyRoot, *current.verifier);
    std::vector<std::string> arguments = standaloneArguments();
    // The child is given its program as a path relative to the release directory, together with
    // the selection it belongs to.
    const fs::path relative = unified::relativeLongPath(standalone, current.selection.releaseDirectory);
    ChildStartup child(store, current.selection, relative, std::move(arguments));
    if (!child.resume())
      return {1, true};
    // Blocks until the child ends, so this process lives as long as the program it started.
    return {static_cast<int>(child.wait()), true};
  } catch (...) {
    // The function is noexcept, so an exception that got past this point would end the process
    // through std::terminate.
    return {1, true};
  }
}

} // namespace sorvane::update::lifecycle
