/*
 * Reads the dependency manifest and refuses any that does not describe exactly one worker, one
 * runtime and one model for a supported target. parseManifestBytes fills each component from JSON,
 * has validateInventory check its fields and files, and then compares its id with the hash from
 * componentIdentity. The small predicates at the top define which texts are allowed, and the
 * hashing relies on them to keep its fields apart.
 */
#include "release/DependencyManifest.h"

#include "platform/identity.h"
#include "release/DependencyStore.h"
#include "release/Json.h"

#include <algorithm>

namespace sorvane::dependencies {

namespace {

bool isTargetPlatform(std::string_view platform) {
  return platform == platform::identity::platformTag;
}

bool isTargetArchitecture(std::string_view architecture) {
  return architecture == "x86_64" || architecture == "arm64";
}

// Changes only A to Z, whatever the locale, so the same paths collide on every machine.
char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return lowerAscii(c); });
  return out;
}

// Allows neither slashes nor line breaks; the latter matters because componentIdentity puts the
// version on a line of its own.
bool isVersionText(std::string_view version) {
  if (version.empty() || version.size() > 128 || version == "." || version == "..")
    return false;
  return std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// Looks only at the part before the first dot, in any case: "Con.txt" and "lpt1.bin" are reserved,
// while "com10" is not, having five characters.
bool isReservedDeviceStem(std::string_view segment) {
  const std::string stem = lowerAscii(segment.substr(0, segment.find('.')));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul")
    return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9';
}

std::uint64_t integerMember(const json::Value& object, std::string_view key) {
  return json::failNotInteger(object.member(key));
}

} // namespace

bool Manifest::hasRequiredKinds(const std::set<std::string>& kinds) {
  return kinds == std::set<std::string>{"model", "runtime", "worker"};
}

bool isComponentKind(std::string_view kind) {
  return kind == "worker" || kind == "runtime" || kind == "model";
}

// Capital digits are refused, so two hashes can be compared as plain text.
bool isSha256Hex(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isArchiveUrl(std::string_view text) {
  constexpr std::string_view scheme = "https://";
  if (text.size() < 8 || text.size() > 4096 || !text.starts_with(scheme))
    return false;
  const std::string_view rest = text.substr(scheme.size());
  // Without a slash, find gives npos and the whole rest is the authority. An '@' is refused there
  // but allowed later in the path.
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty() || authority.find('@') != std::string_view::npos)
    return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    // char may be signed, so bytes above 0x7f could be negative; the cast makes the range test
    // treat them as large values. The range also keeps out spaces and control characters.
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x21 && byte <= 0x7e && c != '\\' && c != '#';
  });
}

// Judges the text alone, without touching the disk. The path must be relative, with '/' as its
// separator.
bool isSafeComponentPath(std::string_view path) {
  if (path.empty() || path.size() > 512 || path.front() == '/' || path.back() == '/')
    return false;
  for (const char c : path)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-' || c == ' ' || c == '/'))
      return false;
  std::size_t start = 0;
  // For "a/b" the segments are [0,1) and [2,3); start then becomes 4, beyond the size of 3, and
  // the loop ends. Two slashes in a row give an empty segment, which is refused.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == ".." || segment.back() == '.' || segment.back() == ' ' ||
        isReservedDeviceStem(segment))
      return false;
    start = end + 1;
  }
  return true;
}

// Throws on the first broken rule. Only a model may name "any" as platform or architecture; the
// other kinds must name a supported target.
void Component::validateInventory() const {
  const bool model = kind == "model";
  if (!isComponentKind(kind) || !isVersionText(version) ||
      !(isTargetPlatform(platform) || (model && platform == "any")) ||
      !(isTargetArchitecture(architecture) || (model && architecture == "any")))
    fail("invalid component identity");
  if (files.empty() || files.size() > 256)
    fail("invalid component inventory");
  // Holds lowercase paths, so "Lib/a" and "lib/A" count as duplicates; on a file system that
  // ignores case they would be one file.
  std::set<std::string> lowered;
  std::uint64_t total = 0;
  for (const auto& file : files) {
    if (!isSafeComponentPath(file.path) || !isSha256Hex(file.sha256) || file.size > maxComponentBytes)
      fail("invalid component inventory");
    if (!lowered.insert(lowerAscii(file.path)).second)
      fail("duplicate component file");
    // total never exceeds the limit, so the subtraction cannot wrap and the sum cannot overflow.
    // With a limit of 100 and a total of 70, a file of 40 fails because 40 > 30.
    if (file.size > maxComponentBytes - total)
      fail("component exceeds size limit");
    total += file.size;
  }
  // Tests each parent of each path: "a/b/c" looks up "a" and "a/b". A file listed under such a
  // name would have to be a folder as well.
  for (const auto& path : lowered)
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      if (lowered.count(path.substr(0, slash)) != 0)
        fail("file and directory inventory conflict");
}

// Hashes the description of the component, not its id or archive fields, so moving the archive to
// another address leaves the id unchanged. Sorting makes the id independent of the order in which
// the manifest lists the files.
std::string componentIdentity(const Component& component) {
  component.validateInventory();
  std::vector<ComponentFile> sorted = component.files;
  // std::string compares as unsigned bytes through char_traits<char>.
  std::sort(sorted.begin(), sorted.end(),
            [](const ComponentFile& a, const ComponentFile& b) { return a.path < b.path; });
  std::string text =
      component.kind + "\n" + component.version + "\n" + component.platform + "\n" + component.architecture + "\n";
  // An executable file "bin/w" of 5 bytes gives "bin/w", "5", its hash and "x", with tabs between.
  // Paths can hold neither tab nor line break, so two different inventories cannot give the same
  // text.
  for (const auto& file : sorted)
    text +=
        file.path + "\t" + std::to_string(file.size) + "\t" + file.sha256 + "\t" + (file.executable ? "x" : "-") + "\n";
  return sha256Hex(text);
}

// Recomputes each id instead of relying on the parser, so a manifest built or altered in memory is
// checked too.
std::string componentIdentityText(const Manifest& manifest) {
  if (manifest.components.size() != 3 || manifest.protocol != 2)
    fail("incomplete dependency manifest");
  // Sets sort their entries, so the lines come out as model, runtime, worker whatever the
  // manifest's order. A repeated kind leaves the set of kinds too small and fails below.
  std::set<std::string> lines;
  std::set<std::string> kinds;
  for (const auto& component : manifest.components) {
    component.validateInventory();
    if (componentIdentity(component) != component.id)
      fail("component identity mismatch");
    lines.insert(component.kind + "/" + component.id);
    kinds.insert(component.kind);
  }
  if (lines.size() != 3 || !Manifest::hasRequiredKinds(kinds))
    fail("invalid dependency generation");
  std::string text;
  for (const auto& line : lines)
    text += line + "\n";
  return text;
}

// The hash is taken from the same bytes that are parsed, so the file cannot change between check
// and use. An empty expectedSha256 skips the comparison; any other text must be a well-formed
// hash.
Manifest parseManifest(const std::filesystem::path& file, std::string_view expectedSha256) {
  const std::string bytes = readBoundedFile(file, maxManifestBytes);
  if (!expectedSha256.empty() && (!isSha256Hex(expectedSha256) || sha256Hex(bytes) != expectedSha256))
    fail("manifest differs from the calling application's authenticated pin");
  return parseManifestBytes(bytes);
}

Manifest parseManifestBytes(std::string_view bytes) {
  // Repeats the limit for callers who pass bytes directly rather than through parseManifest.
  if (bytes.size() > maxManifestBytes)
    fail("missing or oversized file: manifest");
  const json::Value root = json::parse(bytes, 10000);
  const std::uint64_t protocol = integerMember(root, "protocol");
  if (protocol != 2 || integerMember(root, "schema") != 2)
    fail("unsupported manifest or worker protocol");
  Manifest manifest;
  manifest.protocol = 2;
  manifest.platform = root.member("platform").string();
  manifest.architecture = root.member("architecture").string();
  if (!isTargetPlatform(manifest.platform) || !isTargetArchitecture(manifest.architecture))
    fail("unsupported target");
  // The mere presence of the member is refused, whatever its value.
  if (root.members.count("developmentRoot") != 0)
    fail("development paths are forbidden in production manifests");
  const json::Value& components = root.member("components");
  if (components.kind != json::Kind::array || components.elements.size() != 3)
    fail("three exact components are required");
  std::set<std::string> kinds;
  for (const json::Value& element : components.elements) {
    Component component;
    component.kind = element.member("kind").string();
    component.version = element.member("version").string();
    component.platform = element.member("platform").string();
    component.architecture = element.member("architecture").string();
    component.id = element.member("id").string();
    const json::Value& archive = element.member("archive");
    component.archive.url = archive.member("url").string();
    component.archive.sha256 = archive.member("sha256").string();
    component.archive.size = integerMember(archive, "size");
    const json::Value& files = element.member("files");
    if (files.kind != json::Kind::array || files.elements.size() > 256)
      fail("invalid inventory");
    for (const json::Value& entry : files.elements) {
      ComponentFile file;
      const json::Value& executable = entry.member("executable");
      if (executable.kind != json::Kind::boolean)
        fail("invalid executable flag");
      file.executable = executable.boolean;
      file.path = entry.member("path").string();
      file.sha256 = entry.member("sha256").string();
      file.size = integerMember(entry, "size");
      component.files.push_back(std::move(file));
    }
    // Runs before the pin test, so a malformed inventory is reported as such and not as a
    // differing pin.
    component.validateInventory();
    const bool model = component.kind == "model";
    // Refuses a second component of the same kind and an id that does not follow from the
    // contents. A model marked "any" fits every manifest target; otherwise platform and
    // architecture must equal the manifest's own.
    const bool pinned = !kinds.contains(component.kind) && isSha256Hex(component.id) &&
                        component.id == componentIdentity(component) &&
                        (component.platform == manifest.platform || (model && component.platform == "any")) &&
                        (component.architecture == manifest.architecture || (model && component.architecture == "any"));
    if (!pinned)
      fail("component pin does not match manifest");
    // The component id does not cover the archive fields, so they need checks of their own.
    if (!isSha256Hex(component.archive.sha256) || component.archive.size < 1 ||
        component.archive.size > maxComponentBytes || !isArchiveUrl(component.archive.url))
      fail("invalid authenticated archive location");
    // The kind must be noted before the next line moves the component away.
    kinds.insert(component.kind);
    manifest.components.push_back(std::move(component));
  }
  if (!Manifest::hasRequiredKinds(kinds))
    fail("incompatible dependency component kinds");
  return manifest;
}

} // namespace sorvane::dependencies
