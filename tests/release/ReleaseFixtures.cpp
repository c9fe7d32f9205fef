/*
 * Builds the releases, components and model transports that the release tests work on, with
 * hashes, sizes and signatures that agree with each other. A fixture holds its files in memory; a
 * manifest is derived from them on demand, turned into JSON, signed and written next to the files.
 * Executables must be signed before the manifest is taken, because the manifest lists the
 * signature files too. Keys, certificates and signed results are made once per process and shared,
 * so repeated calls give identical bytes.
 */
#include "tests/release/ReleaseFixtures.h"

#include "platform/identity.h"
#include "release/DependencyStore.h"
#include "release/ModelTransport.h"
#include "release/PayloadVerifier.h"
#include "release/PublisherTrust.h"
#include "tests/support/SigningFixtures.h"

#include <fstream>
#include <sys/stat.h>

namespace sorvane::test {

dependencies::Component makeComponent(const std::string& kind,
                                      const std::vector<std::pair<std::string, std::string>>& files, bool executable) {
  dependencies::Component component;
  component.kind = kind;
  component.version = "1.0.0";
  component.platform = std::string(platform::identity::platformTag);
  component.architecture = std::string(platform::identity::architecture);
  component.archive = {"https://downloads.example.test/" + kind + ".zip", std::string(64, 'b'), 4096};
  // Signature files stay non-executable even in a component whose other files are programs.
  for (const auto& [path, bytes] : files)
    component.files.push_back(
        {path, dependencies::sha256Hex(bytes), bytes.size(), executable && !path.ends_with(".p7s")});
  // The id is computed from the fields filled in above, so this step comes last; changing a field
  // afterwards leaves the id out of date.
  component.id = dependencies::componentIdentity(component);
  return component;
}

std::vector<dependencies::Component> makeComponents() {
  std::vector<dependencies::Component> components;
  // The worker is the one kind whose files are marked executable.
  for (const auto& [kind, files] : componentSources())
    components.push_back(makeComponent(kind, files, kind == "worker"));
  return components;
}

void installSampleComponents(const std::filesystem::path& root, const std::filesystem::path& scratch) {
  const dependencies::Store store(root);
  const auto components = makeComponents();
  const auto sources = componentSources();
  // Both lists come from componentSources() in the same order, so index i names the same component
  // in each. The files go to a scratch folder per kind first, and the store installs from there.
  for (std::size_t i = 0; i < components.size(); ++i) {
    writeFiles(scratch / sources[i].first, sources[i].second);
    store.install(components[i], scratch / sources[i].first);
  }
}

// `extra` is pasted in as raw JSON before the components, so when it is not empty it must end with
// a comma.
std::string dependencyManifestJson(const std::vector<dependencies::Component>& components, const std::string& extra) {
  std::string list;
  for (const auto& component : components)
    list += (list.empty() ? "" : ",") + componentJson(component);
  return R"({"protocol":2,"schema":2,"platform":")" + std::string(platform::identity::platformTag) +
         R"(","architecture":")" + std::string(platform::identity::architecture) + R"(",)" + extra +
         R"("components":[)" + list + "]}";
}

ReleaseFixture sampleRelease(std::uint64_t release) {
  // The version and source repeat the literals in ReleaseFixture::manifest(); change them
  // together, or the identity files will contradict the manifest.
  const std::string identityText = "sorvane-release-identity-v1\nrelease=" + std::to_string(release) +
                                   "\nversion=3.7.1\nsource=" + std::string(40, 'c') + "\n";
  ReleaseFixture fixture;
  fixture.release = release;
  fixture.files = {{"Sorvane", "standalone program"},
                   {"update-worker", "update worker program"},
                   {"Sorvane.vst3/Contents/x86_64-linux/Sorvane.so", "plug-in module"},
                   {"identity/standalone.txt", identityText},
                   {"identity/vst3.txt", identityText},
                   {"identity/worker.txt", identityText},
                   {"dependencies.json", dependencyManifestJson(makeComponents())}};
  fixture.directories = {"Sorvane.vst3", "Sorvane.vst3/Contents", "Sorvane.vst3/Contents/x86_64-linux", "identity"};
  fixture.executables = {"Sorvane", "update-worker"};
  fixture.components = {{"standalone", "Sorvane", "identity/standalone.txt"},
                        {"vst3", "Sorvane.vst3", "identity/vst3.txt"},
                        {"worker", "update-worker", "identity/worker.txt"}};
  return fixture;
}

// Hashes and sizes are computed from the files as they are now, so call it after the last change.
// The result is a separate copy and does not follow later edits.
update::unified::Manifest ReleaseFixture::manifest() const {
  update::unified::Manifest manifest;
  manifest.release = release;
  manifest.platform = std::string(platform::identity::platformTag);
  manifest.architecture = std::string(platform::identity::architecture);
  manifest.version = "3.7.1";
  manifest.source = std::string(40, 'c');
  manifest.launcherProtocol = 1;
  manifest.archive = archive;
  for (const auto& directory : directories)
    manifest.inventory.push_back({directory, true, 0, "", false});
  for (const auto& [path, bytes] : files)
    manifest.inventory.push_back(
        {path, false, bytes.size(), dependencies::sha256Hex(bytes), executables.contains(path)});
  // A fixture without its dependency file still gives a manifest, with 64 zeros as the hash,
  // instead of failing here.
  const auto dependency = files.find(dependencyPath);
  manifest.dependencies = {dependencyPath, dependency == files.end() ? std::string(64, '0')
                                                                     : dependencies::sha256Hex(dependency->second)};
  manifest.components = components;
  return manifest;
}

// Files already in the folder are overwritten, but those the fixture does not know are left in
// place.
void ReleaseFixture::writeTo(const std::filesystem::path& folder) const {
  std::filesystem::create_directories(folder);
  for (const auto& directory : directories)
    std::filesystem::create_directories(folder / directory);
  for (const auto& [path, bytes] : files) {
    std::filesystem::create_directories((folder / path).parent_path());
    // The unnamed stream is destroyed at the end of the statement, so the bytes are written and
    // the file closed before its mode is set.
    std::ofstream(folder / path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod((folder / path).c_str(), executables.contains(path) ? 0700 : 0600);
  }
}

// Values are inserted without escaping, so a quote or backslash in a path or version would break
// the JSON. The text is what gets signed and hashed, so even a change in field order gives a
// different release identity.
std::string releaseManifestJson(const update::unified::Manifest& manifest) {
  std::string components;
  for (const auto& component : manifest.components)
    components += (components.empty() ? "" : ",") + std::string(R"({"kind":")") + component.kind + R"(","path":")" +
                  component.path + R"(","identity":")" + component.identity + R"("})";
  std::string inventory;
  for (const auto& entry : manifest.inventory)
    inventory += (inventory.empty() ? "" : ",") + std::string(R"({"path":")") + entry.path + R"(","type":")" +
                 (entry.directory ? "directory" : "file") + R"(","size":)" + std::to_string(entry.size) +
                 R"(,"sha256":")" + entry.sha256 + R"(","executable":)" + (entry.executable ? "true" : "false") + "}";
  return R"({"protocol":1,"platform":")" + manifest.platform + R"(","architecture":")" + manifest.architecture +
         R"(","release":)" + std::to_string(manifest.release) + R"(,"version":")" + manifest.version +
         R"(","source":")" + manifest.source + R"(","launcherProtocol":)" + std::to_string(manifest.launcherProtocol) +
         R"(,"archive":{"url":")" + manifest.archive.url + R"(","size":)" + std::to_string(manifest.archive.size) +
         R"(,"sha256":")" + manifest.archive.sha256 + R"("},"dependencies":{"path":")" + manifest.dependencies.path +
         R"(","sha256":")" + manifest.dependencies.sha256 + R"("},"components":[)" + components + R"(],"inventory":[)" +
         inventory + "]}";
}

void writeFiles(const std::filesystem::path& folder, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [path, bytes] : files) {
    std::filesystem::create_directories((folder / path).parent_path());
    std::ofstream(folder / path, std::ios::binary | std::ios::trunc) << bytes;
  }
}

namespace {

// Lowest byte first, whatever the machine's own order: 258 is written as the bytes 2, 1, 0, 0.
void putU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>(value >> (8 * i)));
}

void putU64(std::string& out, std::uint64_t value) {
  // The low half goes first, so the eight bytes are little-endian as a whole.
  putU32(out, static_cast<std::uint32_t>(value));
  putU32(out, static_cast<std::uint32_t>(value >> 32));
}

} // namespace

// Encoding 0 is stored as it is. Any other value is treated as 16-bit floats that widen to 32
// bits, so the output is twice as long: the bytes 00 3C (1.0) become 00 00 80 3F. An odd last byte
// is dropped.
std::string decodeBlob(const TransportBlob& blob) {
  if (blob.encoding == 0)
    return blob.stored;
  std::string out;
  for (std::size_t i = 0; i + 1 < blob.stored.size(); i += 2) {
    // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended and spoiling
    // the other half.
    const auto half = static_cast<std::uint16_t>(static_cast<unsigned char>(blob.stored[i]) |
                                                 static_cast<unsigned char>(blob.stored[i + 1]) << 8);
    putU32(out, dependencies::halfToFloatBits(half));
  }
  return out;
}

// The header holds the counts, then the recipes, then the blob table; the stored bytes of the
// blobs follow. A recipe lists blob indices, and its file is the decoded blobs joined in that
// order, so one blob can serve several files.
TransportFixture makeTransport(const std::vector<std::pair<std::string, std::vector<std::uint32_t>>>& recipes,
                               const std::vector<TransportBlob>& blobs) {
  TransportFixture fixture;
  std::string header = "SVMODL01";
  putU32(header, 1);
  putU32(header, 1);
  putU32(header, static_cast<std::uint32_t>(recipes.size()));
  putU32(header, static_cast<std::uint32_t>(blobs.size()));
  for (const auto& [path, indices] : recipes) {
    std::string bytes;
    for (const auto index : indices)
      bytes += decodeBlob(blobs.at(index));
    fixture.files.emplace_back(path, bytes);
    putU32(header, static_cast<std::uint32_t>(path.size()));
    header += path;
    // This is the decoded length of the file, not the number of bytes stored for it.
    putU64(header, bytes.size());
    putU32(header, static_cast<std::uint32_t>(indices.size()));
    for (const auto index : indices)
      putU32(header, index);
  }
  std::string data;
  // The table gives the stored and the decoded size but no offset, so the data must be appended in
  // table order.
  for (const auto& blob : blobs) {
    putU32(header, blob.encoding);
    putU64(header, blob.stored.size());
    putU64(header, decodeBlob(blob).size());
    data += blob.stored;
  }
  fixture.bytes = header + data;
  // The component describes the files after decoding, so its hashes do not depend on how the blobs
  // were stored.
  fixture.component = makeComponent("model", fixture.files);
  return fixture;
}

namespace {

const std::string testPolicy = "1.3.6.1.4.1.311.97.7.1.2.3";

struct Signer {
  RsaKey releaseKey{3072};
  TestAuthority authority;
  // The initialiser calls `authority`, and members are initialised in the order of declaration, so
  // `authority` must stay above `leaf`.
  Leaf leaf = [this] {
    LeafOptions options;
    options.subject = {{"O", "Sorvane Audio"}, {"CN", "Sorvane Test Publisher"}};
    options.usages = {"codeSigning," + testPolicy};
    return authority.issue(options);
  }();
};

// One signer serves the whole process, so the trust returned by testTrust() fits the signatures
// made elsewhere in these fixtures.
const Signer& signer() {
  static const Signer made;
  return made;
}

// Signatures carry their signing time, so each release is signed once per
// process and every caller sees the same bytes.
ReleaseFixture signedFixture(std::uint64_t release, const std::map<std::string, std::string>& replaced,
                             std::string& text) {
  static std::map<std::string, std::pair<ReleaseFixture, std::string>> made;
  // The key is the release number plus the path and content hash of each replacement. The map is
  // sorted by path, so equal replacements give equal keys.
  std::string key = std::to_string(release);
  for (const auto& [path, bytes] : replaced)
    key += "\n" + path + "=" + dependencies::sha256Hex(bytes);
  const auto found = made.find(key);
  if (found != made.end()) {
    text = found->second.second;
    // Returned by value, so a caller can change its fixture without touching the stored one.
    return found->second.first;
  }
  auto fixture = sampleRelease(release);
  // at() throws for a path the sample release does not have, so a mistyped replacement fails
  // instead of adding a file.
  for (const auto& [path, bytes] : replaced)
    fixture.files.at(path) = bytes;
  // The order matters: replacements first, so that the signatures cover the new content, then
  // signing, then the manifest, which has to list the signature files.
  signExecutables(fixture);
  text = releaseManifestJson(fixture.manifest());
  made.emplace(key, std::pair{fixture, text});
  return fixture;
}

} // namespace

std::vector<std::pair<std::string, std::string>>
signComponentFiles(const std::string& kind, std::vector<std::pair<std::string, std::string>> files) {
  // This component serves only to get each file's hash, size and executable flag for the signing
  // rule. It keeps the order of `files`, so both can be read with the same index.
  const auto component = makeComponent(kind, files, kind == "worker");
  std::vector<std::pair<std::string, std::string>> signatures;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& file = component.files[i];
    if (update::unified::isSignedExecutable({file.path, false, file.size, file.sha256, file.executable}))
      signatures.emplace_back(files[i].first + ".p7s", signDetached(signer().leaf, files[i].second));
  }
  // Appended after the loop, because growing `files` inside it would raise the loop's limit beyond
  // the entries of `component`.
  files.insert(files.end(), signatures.begin(), signatures.end());
  return files;
}

std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> componentSources() {
  // Signed once per process, like the releases, so every caller sees the
  // same components.
  static const auto sources = [] {
    // The signing happens inside the static's initialiser; callers get a copy of the finished
    // list.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> made = {
        {"worker", {{"SorvaneStemWorker", "worker program"}}},
        {"runtime", {{"lib/libc10.so.1.13", "runtime one"}, {"lib/libtorch.so.1.13", "runtime two"}}},
        {"model", {{"model.ts", "model weights"}, {"model-index.tsv", "index"}}}};
    for (auto& [kind, files] : made)
      files = signComponentFiles(kind, files);
    return made;
  }();
  return sources;
}

// Call it after the last change to the files and before taking the manifest that is to be
// published, since it adds a .p7s file beside each signed one.
void signExecutables(ReleaseFixture& fixture) {
  std::vector<std::pair<std::string, std::string>> signatures;
  for (const auto& entry : fixture.manifest().inventory)
    if (update::unified::isSignedExecutable(entry))
      signatures.emplace_back(entry.path + ".p7s", signDetached(signer().leaf, fixture.files.at(entry.path)));
  for (auto& [path, bytes] : signatures)
    fixture.files[path] = bytes;
}

// The signature covers the exact text passed in, so the same string goes into the envelope and the
// signing call.
std::string signedEnvelope(const std::string& manifestText) {
  return envelopeJson(manifestText, signer().releaseKey.signHex(manifestText));
}

update::unified::ReleaseTrust testTrust() {
  update::unified::ReleaseTrust trust;
  trust.rsaKeyHex = signer().releaseKey.publicKeyHex();
  trust.platform = std::string(platform::identity::platformTag);
  trust.architecture = std::string(platform::identity::architecture);
  // Written last attribute first, the reverse of the order in which Signer gives them to the
  // certificate.
  trust.publisherSubject = "CN=Sorvane Test Publisher, O=Sorvane Audio";
  trust.publisherPolicyOid = testPolicy;
  trust.publisherAnchorsPem = signer().authority.certificatePem();
  return trust;
}

update::lifecycle::ReleaseIdentity writeSignedRelease(const std::filesystem::path& folder, std::uint64_t release,
                                                      const std::map<std::string, std::string>& replaced) {
  std::string text;
  const auto fixture = signedFixture(release, replaced, text);
  fixture.writeTo(folder);
  // The folder exists only once writeTo() has run, so the manifest is written second.
  update::unified::writeExtractedManifest(folder, envelopeJson(text, signer().releaseKey.signHex(text)));
  // The identity is the hash of the manifest text alone, without the envelope and its signature.
  return {release, dependencies::sha256Hex(text)};
}

update::lifecycle::ReleaseIdentity signedReleaseIdentity(std::uint64_t release,
                                                         const std::map<std::string, std::string>& replaced) {
  std::string text;
  // Called for `text` only. With the same arguments it gives the identity writeSignedRelease()
  // returns, before or after that call and without touching the disk.
  signedFixture(release, replaced, text);
  return {release, dependencies::sha256Hex(text)};
}

} // namespace sorvane::test
