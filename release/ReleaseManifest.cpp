/*
 * Parses a release manifest and refuses it at the first rule it breaks, by throwing through
 * require and fail. parseManifest checks the identity fields, then hands the inventory to
 * parseInventory, whose map of recorded entries is where the dependency descriptor and the
 * components are looked up; the inventory must come first because both refer to its paths.
 * releaseIdentityText renders the release number, version and source as fixed text. Nothing here
 * touches the file system, so whether the files match the manifest is not settled by a successful
 * parse.
 */
#include "release/ReleaseManifest.h"

#include "platform/identity.h"
#include "release/DependencyManifest.h"
#include "release/DependencyStore.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace sorvane::update::unified {

namespace json = dependencies::json;

namespace {

constexpr std::string_view retainedManifestName = ".sorvane-release.json";

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool isLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); });
}

bool isDigitGroups(std::string_view text) {
  int groups = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view group =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (group.empty() || !std::all_of(group.begin(), group.end(), isDigit))
      return false;
    ++groups;
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  return groups == 2 || groups == 3;
}

std::uint64_t integerOf(const json::Value& value) {
  return json::failNotInteger(value);
}

} // namespace

void fail(const std::string& reason) {
  throw std::runtime_error("Unified release: " + reason);
}

void require(bool condition, const char* reason) {
  if (!condition)
    fail(reason);
}

// Checks presence only: extra keys pass, so a manifest may carry fields this code does not read.
void requireFields(const json::Value& value, std::initializer_list<std::string_view> keys) {
  require(value.kind == json::Kind::object, "invalid manifest fields");
  for (const auto key : keys)
    require(value.members.count(std::string(key)) != 0, "missing manifest field");
}

bool booleanValue(const json::Value& value) {
  require(value.kind == json::Kind::boolean, "boolean required");
  return value.boolean;
}

bool isSafeInventoryPath(std::string_view path) {
  if (path.empty() || path.size() > 512 || path.front() == '/' || path.back() == '/')
    return false;
  // Backslash, colon and non-ASCII bytes fall outside this set, so "/" is the only separator and
  // letter case can be folded by ASCII rules alone.
  for (const char c : path)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '.' || c == '_' || c == '-' ||
          c == '+' || c == ' ' || c == '/'))
      return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    // Windows drops trailing dots and spaces, so "a." and "a" could meet as one file there.
    if (segment.empty() || segment.size() > 255 || segment == "." || segment == ".." || segment.back() == ' ' ||
        segment.back() == '.')
      return false;
    // Windows device names are reserved whatever follows the first dot, so "AUX.txt" is refused by
    // its stem "aux". Of the numbered ones com0 to com9 and lpt0 to lpt9 are refused; "com10" has
    // five characters and passes.
    const std::string stem = lowerAscii(segment.substr(0, segment.find('.')));
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul")
      return false;
    if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && isDigit(stem[3]))
      return false;
    start = end + 1;
  }
  // The retained envelope sits in the same folder, so neither its name in any letter case nor a
  // path below it may be listed. ".sorvane-release.json.bak" is still allowed.
  const std::string lowered = lowerAscii(path);
  return lowered != retainedManifestName && !lowered.starts_with(std::string(retainedManifestName) + "/");
}

bool isValidVersion(std::string_view version) {
  if (version.empty() || version.size() > 128)
    return false;
  // The part after the first hyphen must be digits only: "1.2.3-45" passes, "1.2.3-rc1" and "1.2-"
  // do not.
  const std::size_t hyphen = version.find('-');
  if (hyphen != std::string_view::npos) {
    const std::string_view build = version.substr(hyphen + 1);
    if (build.empty() || !std::all_of(build.begin(), build.end(), isDigit))
      return false;
  }
  return isDigitGroups(version.substr(0, hyphen));
}

bool isValidArchiveUrl(std::string_view url) {
  return dependencies::isArchiveUrl(url);
}

std::map<std::string, InventoryEntry> parseInventory(const std::vector<InventoryEntry>& entries,
                                                     const InventoryLimits& limits) {
  require(!entries.empty() && entries.size() <= limits.maxEntries, "inventory entry limit");
  std::map<std::string, InventoryEntry> recorded;
  std::set<std::string> lowered;
  std::uint64_t total = 0;
  for (const auto& entry : entries) {
    // The lower-cased set catches names that differ only by case, such as lib/A.so and lib/a.so,
    // which would overwrite each other on a case-insensitive file system.
    require(isSafeInventoryPath(entry.path) && lowered.insert(lowerAscii(entry.path)).second,
            "unsafe or colliding inventory path");
    if (entry.directory)
      require(entry.size == 0 && entry.sha256.empty() && !entry.executable, "invalid inventory metadata");
    else
      require(entry.sha256.size() == 64 && isLowerHex(entry.sha256), "invalid inventory metadata");
    // The size is compared first so the subtraction cannot wrap, and the sum is formed only once
    // it fits. With a limit of 100 and a total of 70, a size of 40 fails because 70 is more than
    // 60.
    require(entry.size <= limits.maxExpandedBytes && total <= limits.maxExpandedBytes - entry.size,
            "expanded inventory limit");
    total += entry.size;
    recorded.emplace(entry.path, entry);
  }
  for (const auto& [path, entry] : recorded)
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const auto parent = recorded.find(path.substr(0, slash));
      require(parent != recorded.end() && parent->second.directory, "missing or conflicting inventory directory");
    }
  return recorded;
}

Manifest parseManifest(std::string_view text) {
  require(!text.empty() && text.size() <= maxManifestBytes, "manifest size limit");
  const json::Value root = json::parse(text, 100000);
  requireFields(root, {"protocol", "platform", "architecture", "release", "version", "source", "launcherProtocol",
                       "archive", "dependencies", "components", "inventory"});
  require(integerOf(root.member("protocol")) == 1, "unsupported package protocol");

  Manifest manifest;
  manifest.platform = root.member("platform").string();
  manifest.architecture = root.member("architecture").string();
  manifest.release = integerOf(root.member("release"));
  // The digest covers the exact bytes received, so the same JSON with other spacing has another
  // digest.
  manifest.digest = dependencies::sha256Hex(text);
  manifest.version = root.member("version").string();
  manifest.source = root.member("source").string();
  manifest.launcherProtocol = integerOf(root.member("launcherProtocol"));
  require(manifest.launcherProtocol == 1, "unsupported launcher protocol");
  // A build accepts only its own platform tag; another platform's release is
  // refused, never translated.
  require(manifest.platform == platform::identity::platformTag, "unsupported platform");
  require(manifest.architecture == "arm64" || manifest.architecture == "x86_64", "unsupported architecture");
  require(manifest.release >= 1 && manifest.release <= 999999999999999999ull && isValidVersion(manifest.version),
          "invalid release identity");
  require((manifest.source.size() == 40 || manifest.source.size() == 64) && isLowerHex(manifest.source),
          "invalid source identity");

  const json::Value& archive = root.member("archive");
  requireFields(archive, {"url", "size", "sha256"});
  manifest.archive.url = archive.member("url").string();
  manifest.archive.sha256 = archive.member("sha256").string();
  manifest.archive.size = integerOf(archive.member("size"));
  // The upper bound is inclusive: an archive of exactly 4 GiB passes and an empty one does not.
  require(isValidArchiveUrl(manifest.archive.url) && dependencies::isSha256Hex(manifest.archive.sha256) &&
              manifest.archive.size >= 1 && manifest.archive.size <= 4294967296ull,
          "invalid archive descriptor");

  const json::Value& dependencyValue = root.member("dependencies");
  requireFields(dependencyValue, {"path", "sha256"});
  manifest.dependencies.path = dependencyValue.member("path").string();
  manifest.dependencies.sha256 = dependencyValue.member("sha256").string();
  require(isSafeInventoryPath(manifest.dependencies.path) && dependencies::isSha256Hex(manifest.dependencies.sha256),
          "invalid dependency descriptor");

  const json::Value& inventory = root.member("inventory");
  // Counted before the loop, so an oversized array is refused before its entries are copied.
  require(inventory.kind == json::Kind::array && inventory.elements.size() <= releaseInventoryLimits.maxEntries,
          "inventory limit");
  for (const json::Value& element : inventory.elements) {
    requireFields(element, {"path", "type", "size", "sha256", "executable"});
    const std::string type = element.member("type").string();
    require(type == "file" || type == "directory", "invalid entry type");
    InventoryEntry entry;
    entry.path = element.member("path").string();
    entry.size = integerOf(element.member("size"));
    entry.sha256 = element.member("sha256").string();
    entry.executable = booleanValue(element.member("executable"));
    entry.directory = type == "directory";
    manifest.inventory.push_back(std::move(entry));
  }
  const auto recorded = parseInventory(manifest.inventory, releaseInventoryLimits);
  const auto dependencyEntry = recorded.find(manifest.dependencies.path);
  // Ties the descriptor to the inventory: a check of the files against the inventory then also
  // covers the dependency manifest's digest.
  require(dependencyEntry != recorded.end() && !dependencyEntry->second.directory &&
              dependencyEntry->second.sha256 == manifest.dependencies.sha256,
          "dependency manifest missing from inventory");

  const json::Value& components = root.member("components");
  require(components.kind == json::Kind::array, "components array required");
  std::set<std::string> kinds;
  std::set<std::string> paths;
  std::set<std::string> identities;
  for (const json::Value& element : components.elements) {
    requireFields(element, {"kind", "path", "identity"});
    ReleaseComponent component;
    component.kind = element.member("kind").string();
    component.path = element.member("path").string();
    component.identity = element.member("identity").string();
    require(!component.kind.empty() && component.kind.size() <= 64 &&
                std::all_of(component.kind.begin(), component.kind.end(),
                            [](char c) { return (c >= 'a' && c <= 'z') || isDigit(c) || c == '-' || c == '_'; }),
            "invalid component kind");
    // Paths and identities are kept in separate sets, so a component may use one file as both its
    // path and its identity, but no two components may share a kind, a path or an identity.
    require(kinds.insert(component.kind).second && paths.insert(component.path).second &&
                identities.insert(component.identity).second,
            "duplicate or unsafe component");
    require(isSafeInventoryPath(component.path) && isSafeInventoryPath(component.identity),
            "duplicate or unsafe component");
    const auto pathEntry = recorded.find(component.path);
    const auto identityEntry = recorded.find(component.identity);
    require(pathEntry != recorded.end() && identityEntry != recorded.end() && !identityEntry->second.directory,
            "component inventory missing");
    if (component.kind == "worker")
      require(!pathEntry->second.directory && pathEntry->second.executable, "worker executable required");
    manifest.components.push_back(std::move(component));
  }
  // Kinds are unique by now, so this means exactly one of each; other kinds may be present as
  // well.
  require(kinds.contains("standalone") && kinds.contains("vst3") && kinds.contains("worker"),
          "unified package formats missing");
  return manifest;
}

std::string releaseIdentityText(const Manifest& manifest) {
  // For release 7 and version 1.2.3 the second and third lines are "release=7" and
  // "version=1.2.3". In a parsed manifest the version holds only digits, dots and a hyphen and the
  // source only hex, so neither can add a line of its own.
  return "sorvane-release-identity-v1\nrelease=" + std::to_string(manifest.release) + "\nversion=" + manifest.version +
         "\nsource=" + manifest.source + "\n";
}

} // namespace sorvane::update::unified
