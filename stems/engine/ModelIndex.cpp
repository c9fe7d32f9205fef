/*
 * Reads the list of model files for a device and proves that the requested ones match it. The
 * index is parsed into entries keyed by identity, and verification then looks up each requested
 * identity, compares size and SHA-256 digest, and reports progress. Hashing polls for
 * cancellation, so a long check can be stopped between blocks. The Hann window is loaded
 * separately and checked by size and finite values, not by digest.
 */
#include "stems/engine/ModelIndex.h"

#include "platform/Hex.h"
#include "platform/RegularFileStream.h"
#include "platform/Sha256.h"
#include "platform/Utf8Validation.h"
#include "stems/engine/EngineBoundary.h"
#include "stems/engine/EngineErrors.h"
#include "stems/engineapi/EngineApi.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace sorvane::demucs::engine {

// Backslashes become slashes so that an index written with either separator yields the same
// components: "a\b" becomes "a/b". Invalid UTF-8 throws before any conversion.
std::filesystem::path utf8ToPath(std::string_view text) {
  if (!platform::isValidUtf8(text.data(), text.size()))
    throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), "utf8ToPath");
  std::string converted(text);
  for (auto& c : converted)
    if (c == '\\')
      c = '/';
  return std::filesystem::path(converted);
}

// Each entry is a line of whitespace-separated fields: identity, device, source digest, export
// digest, size and path. A path therefore cannot contain spaces. An index without entries for the
// device comes back empty rather than failing here.
ModelIndex readModelIndex(const std::filesystem::path& indexPath, std::string_view device) {
  std::ifstream in;
  if (!platform::openRegularFileStream(in, indexPath))
    throw std::runtime_error("Cannot open model index");
  ModelIndex index;
  std::string line;
  while (std::getline(in, line)) {
    // getline leaves the carriage return of a CRLF line ending, which would otherwise make a blank
    // line look like an entry.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty() || line.front() == '#')
      continue;
    std::istringstream fields(line);
    ModelIndexEntry entry;
    std::string path;
    // The stream's number reader takes a sign, and "-1" would wrap to the
    // largest size; a size starts with a digit.
    const bool read = static_cast<bool>(fields >> entry.identity >> entry.device >> entry.sourceWeightDigest >>
                                        entry.exportDigest >> std::ws) &&
                      std::isdigit(fields.peek()) != 0 && static_cast<bool>(fields >> entry.size >> path);
    if (!read || entry.sourceWeightDigest.size() != 64 || entry.exportDigest.size() != 64)
      throw std::runtime_error("Malformed model index");
    entry.path = utf8ToPath(path);
    // A root of either separator, or a climb anywhere, could leave the
    // models directory.
    if (entry.path.has_root_name() || entry.path.has_root_directory() || path.find("..") != std::string::npos)
      throw std::runtime_error("Unsafe model path");
    // Filtering follows validation, so a malformed line for another device still rejects the
    // index, while the same identity may appear once per device.
    if (entry.device != device)
      continue;
    if (index.contains(entry.identity))
      throw std::runtime_error("Duplicate model identity");
    // The key is a separate copy, because the entry that is moved in keeps its own identity too.
    auto identity = entry.identity;
    index.emplace(std::move(identity), std::move(entry));
  }
  return index;
}

std::string sha256File(const std::filesystem::path& path) {
  std::ifstream in;
  if (!platform::openRegularFileStream(in, path, std::ios::binary))
    throw std::runtime_error("Cannot read hash input: " + path.string());
  platform::Sha256 hash;
  std::vector<char> buffer(65536);
  while (in) {
    pollCancellation();
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the fail bit, yet its bytes still count:
    // 100000 bytes arrive as 65536 and then 34464.
    const auto got = in.gcount();
    if (got > 0)
      hash.update(buffer.data(), static_cast<std::size_t>(got));
  }
  // The loop also stops on a read error; without this check the digest of a partly read file would
  // be returned.
  if (!in.eof())
    throw std::runtime_error("SHA-256 final failed");
  const auto digest = hash.finish();
  return platform::toLowerHex(digest);
}

std::vector<float> readHannWindow(const std::filesystem::path& path) {
  // 4096 floats of 4 bytes make 16384 bytes, read as stored without conversion.
  if (std::filesystem::file_size(path) != 16384)
    throw Incompatible("Invalid Hann window size");
  std::ifstream in(path, std::ios::binary);
  std::vector<float> window(4096);
  if (!in.read(reinterpret_cast<char*>(window.data()), 16384))
    throw Incompatible("Invalid Hann window");
  for (const float v : window)
    if (!std::isfinite(v))
      throw Incompatible("Invalid Hann window");
  return window;
}

// Stops at the first identity that is absent or differs. The digest comparison is exact text
// against lowercase hex, so an index with uppercase digests does not match. An identity listed
// twice is hashed twice.
void verifyModelFiles(const ModelIndex& index, const std::filesystem::path& modelsDirectory,
                      const std::vector<std::string>& identities) {
  std::uint64_t checked = 0;
  for (const auto& identity : identities) {
    pollCancellation();
    const auto found = index.find(identity);
    if (found == index.end())
      throw Incompatible("Missing requested model identity");
    const auto path = modelsDirectory / found->second.path;
    const auto size = std::filesystem::file_size(path);
    // The size is compared first, so a wrong file is refused without reading it.
    if (size != found->second.size || sha256File(path) != found->second.exportDigest)
      throw Incompatible("Model hash/size mismatch: " + identity);
    // Counts files, not bytes: with three identities the reports are 1, 2 and 3 of 3.
    reportProgress(DemucsPhase::verify, ++checked, identities.size());
  }
}

} // namespace sorvane::demucs::engine
