#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::demucs::engine {

struct ModelIndexEntry {
  std::string identity;
  std::string device;
  std::string sourceWeightDigest;
  std::string exportDigest;
  std::uint64_t size = 0;
  std::filesystem::path path;
};

// Ordered by plain byte comparison of the identity.
using ModelIndex = std::map<std::string, ModelIndexEntry>;

// Reads `model-index.tsv`, keeping the rows of `device`. Every row is checked
// (fields, digests, path safety) whatever its device.
ModelIndex readModelIndex(const std::filesystem::path& indexPath, std::string_view device);

// SHA-256 of the file's bytes as 64 lower-case hex digits; polls for
// cancellation before every 64 KiB read.
std::string sha256File(const std::filesystem::path& path);

// `hann.f32`: exactly 4096 finite little-endian floats.
std::vector<float> readHannWindow(const std::filesystem::path& path);

// UTF-8 text to a path; '\' separates like '/'. Throws std::system_error for
// text that is not UTF-8.
std::filesystem::path utf8ToPath(std::string_view text);

// Checks each requested model file against its index entry, size first, in
// the given order, reporting verify progress after each.
void verifyModelFiles(const ModelIndex& index, const std::filesystem::path& modelsDirectory,
                      const std::vector<std::string>& identities);

// The pinned digests of the two processing assets, made at build time
// (ProcessingAssets.cpp, which the fuzz build leaves out).
struct PinnedAssetDigests {
  std::string hann;
  std::string randomState;
};
const PinnedAssetDigests& pinnedAssetDigests();

// Throws Incompatible when `hann.f32` or the random state file is not the
// pinned one; returns the three digests (index, Hann, state) for the receipt.
struct ProcessingAssetDigests {
  std::string index;
  std::string hann;
  std::string randomState;
};
ProcessingAssetDigests checkProcessingAssets(const std::filesystem::path& indexPath,
                                             const std::filesystem::path& hannPath,
                                             const std::filesystem::path& statePath);

} // namespace sorvane::demucs::engine
