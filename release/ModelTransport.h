#pragma once

#include "platform/UniqueFd.h"
#include "release/DependencyManifest.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace sorvane::dependencies {

struct FileRecipe {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  bool executable = false;
  std::vector<std::uint32_t> blobs;
};

struct BlobDescriptor {
  std::uint32_t encoding = 0;
  std::uint64_t storedLength = 0;
  std::uint64_t outputLength = 0;
  std::uint64_t offset = 0;
};

// A "model.svm" transport: every file of the model's authenticated inventory
// as a recipe of blobs, raw or half-precision floats widened on output. All
// structure is checked against the inventory when it is opened; the bytes
// are streamed, never held whole.
class ModelTransport {
public:
  static ModelTransport open(const Component& component, const std::filesystem::path& transport);

  // Decodes every recipe and compares its SHA-256 with the inventory.
  void verifyDecodedHashes();
  // Feeds the decoded bytes of one recipe to `sink` in pieces.
  void decodeRecipe(const FileRecipe& recipe, const std::function<void(std::span<const std::uint8_t>)>& sink);

  std::uint32_t readU32();
  void readBytes(std::uint8_t* into, std::size_t count);

  const std::vector<FileRecipe>& recipes() const { return recipes_; }
  const std::vector<BlobDescriptor>& blobs() const { return blobs_; }

private:
  std::uint64_t readU64();

  platform::UniqueFd fd_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
  std::vector<FileRecipe> recipes_;
  std::vector<BlobDescriptor> blobs_;
};

// Whether the source folder holds exactly one "model.svm" for a model.
bool findModelTransportSource(const Component& component, const std::filesystem::path& source);
// Creates every file of the inventory below `destination`, each new; files
// flagged executable get mode 0700, the others 0600.
void reconstructModel(ModelTransport& transport, const std::filesystem::path& destination);
void verifyModelTransport(const Component& component, const std::filesystem::path& transport);
void reconstructModelTransport(const Component& component, const std::filesystem::path& transport,
                               const std::filesystem::path& destination);

// IEEE 754 binary16 to binary32, exact: zeros keep their sign, subnormals
// are normalized, NaN payloads move up by 13 bits.
std::uint32_t halfToFloatBits(std::uint16_t half);

} // namespace sorvane::dependencies
