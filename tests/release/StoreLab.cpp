/*
 * Gives the release tests real stores and real child processes to work with. StoreLab lays out an
 * empty release store and a filled dependency store, then publishes signed sample releases into
 * them. The free functions run a program to its end, split the report it wrote, and store the test
 * trust where the test builds read their settings.
 */
#include "tests/release/StoreLab.h"

#include "platform/ChildStartup.h"
#include "platform/Folders.h"
#include "platform/Hex.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace sorvane::test {

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

// A missing report gives an empty list instead of an exception, so callers must check the size
// before they index.
std::vector<std::string> probeReport(const fs::path& file) {
  std::vector<std::string> fields;
  if (!fs::exists(file))
    return fields;
  const std::string bytes = fileBytes(file);
  std::size_t start = 0;
  // A field counts only once its NUL is found, so text after the last NUL is dropped. An empty
  // field is kept: "cwd=/x", NUL, NUL gives "cwd=/x" and "".
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    fields.push_back(bytes.substr(start, end - start));
  return fields;
}

int runProgram(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& folder) {
  platform::ChildSpec spec;
  spec.executable = program;
  spec.arguments = arguments;
  spec.environment = platform::childEnvironment();
  spec.workingDirectory = folder;
  platform::ChildStartup child(spec);
  // Throwing here keeps a failed start from being mistaken for an exit code of the program.
  if (!child.resume())
    throw std::runtime_error("cannot start " + program.string());
  return child.wait();
}

void writeTestProductionSettings() {
  const auto trust = testTrust();
  // The file holds one value per line without names, so the position alone identifies a value; the
  // order must match what the reader expects.
  const std::string values[] = {"https://updates.example.test/feed/linux/v1.json",
                                trust.rsaKeyHex,
                                trust.teamIdentifier,
                                "",
                                trust.publisherSubject,
                                trust.publisherPolicyOid,
                                trust.publisherPolicyArc,
                                trust.publisherAnchorsPem,
                                trust.publisherCrlPem};
  fs::create_directories(platform::folders::data());
  std::ofstream out(platform::folders::data() / "test-production-settings", std::ios::trunc);
  // Hexadecimal keeps a value on one line even if it contains line breaks, as PEM text does.
  for (const auto& value : values)
    out << platform::toLowerHex({reinterpret_cast<const std::uint8_t*>(value.data()), value.size()}) << "\n";
}

// The body uses the members because the first two parameters have already been moved from.
StoreLab::StoreLab(fs::path release, fs::path dependency, const fs::path& scratch)
    : releaseRoot(std::move(release)), dependencyRoot(std::move(dependency)), verifier(testTrust()) {
  update::lifecycle::createDirectories(releaseRoot / "slots");
  update::lifecycle::createDirectories(releaseRoot / "members");
  // A default state is written up front, so the store has a state record to read before the first
  // release is published.
  update::lifecycle::writeRecordAtomically(releaseRoot / "state.json",
                                           update::lifecycle::serializeState(update::lifecycle::State()));
  installSampleComponents(dependencyRoot, scratch);
}

update::lifecycle::Ticket StoreLab::publish(std::uint64_t release,
                                            const std::map<std::string, std::string>& replaced) const {
  const auto s = store();
  // Replaced files may be whole built modules, over a gigabyte under the
  // sanitizers.
  std::uint64_t budget = 1ull << 30;
  for (const auto& entry : replaced)
    budget += entry.second.size();
  // The identity and the files come from the same release and replacements; the two calls must
  // keep the same arguments, or the prepared folder would not match its identity.
  const auto ticket = s.prepareWith(signedReleaseIdentity(release, replaced), budget,
                                    [&](const update::lifecycle::Ticket&, const fs::path& directory) {
                                      writeSignedRelease(directory, release, replaced);
                                    });
  s.publishReady(ticket, {}, {});
  return ticket;
}

// Publishing alone leaves the release waiting; selecting with this process's identity is what
// activates it.
update::lifecycle::Selection StoreLab::publishAndAdmit(std::uint64_t release,
                                                       const std::map<std::string, std::string>& replaced) const {
  publish(release, replaced);
  return store().select(update::currentProcessIdentity(), update::probeProcess, std::nullopt);
}

} // namespace sorvane::test
