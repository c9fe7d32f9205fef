/*
 * Reads a packed model file and turns it back into the separate files that a component's inventory
 * lists. ModelTransport::open checks the header against that inventory and fills the recipe and
 * blob tables, whose ranges the later steps rely on. decodeRecipe then walks the blobs of one
 * recipe, passing raw bytes through or widening half floats, and hands the pieces to a sink:
 * verifyDecodedHashes supplies a hasher, reconstructModel a file writer. Reads go through
 * readBytes and move the shared position_, so one object can serve only one decode at a time.
 */
#include "release/ModelTransport.h"

#include "platform/Hex.h"
#include "platform/PrivateFiles.h"
#include "platform/Sha256.h"
#include "release/DependencyStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sorvane::dependencies {

namespace {

// Bounds the header twice: open refuses a file larger than the inventory's total plus this, and
// later a parsed header longer than this.
constexpr std::uint64_t headerSlack = 16777216;
constexpr std::uint64_t maxRecipeEntries = 262144;
// Has to stay even: decodeRecipe cuts half-float blobs into pieces of this size, and an odd piece
// would split a two-byte value.
constexpr std::size_t chunkBytes = 65536;

// A zero errno is replaced by EIO, so the exception never carries a code that means success.
[[noreturn]] void systemFail(const char* text) {
  throw std::system_error(errno == 0 ? EIO : errno, std::generic_category(), text);
}

} // namespace

std::uint32_t halfToFloatBits(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  std::uint32_t exponent = (half >> 10) & 0x1fu;
  std::uint32_t mantissa = half & 0x3ffu;
  // All exponent bits set means infinity or NaN, which must become all ones in the wider field
  // too; rebiasing 31 like other exponents would give 143, an ordinary number.
  if (exponent == 0x1f)
    return sign | 0x7f800000u | (mantissa << 13);
  if (exponent == 0) {
    if (mantissa == 0)
      return sign;
    // Normalize: shift until the hidden bit appears.
    int shift = 0;
    // Each shift lowers the exponent by one. For 0x0001 ten shifts bring up bit 0x400, so the
    // exponent field is 127 - 15 + 1 - 10 = 103, which stands for 2 to the power -24. The loop
    // ends because a zero mantissa has already returned.
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      ++shift;
    }
    mantissa &= 0x3ffu;
    return sign | (static_cast<std::uint32_t>(127 - 15 + 1 - shift) << 23) | (mantissa << 13);
  }
  // Moves the exponent from bias 15 to bias 127: 0x3c00, which is 1.0, has exponent 15, becomes
  // 127 and gives 0x3f800000.
  return sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
}

std::uint32_t ModelTransport::readU32() {
  std::uint8_t bytes[4];
  readBytes(bytes, 4);
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint64_t ModelTransport::readU64() {
  // The low word gets its own statement because the operands of | have no fixed order of
  // evaluation, and the two reads must follow the file.
  const std::uint64_t low = readU32();
  return low | static_cast<std::uint64_t>(readU32()) << 32;
}

void ModelTransport::readBytes(std::uint8_t* into, std::size_t count) {
  // Written as a subtraction so that a huge count cannot overflow a sum; this needs position_
  // never to pass size_.
  if (count > size_ - position_)
    fail("truncated model transport");
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd_.get(), into + done, count - done, static_cast<off_t>(position_ + done));
    if (got < 0 && errno == EINTR)
      continue;
    // Zero bytes means the file now ends before the size recorded at open; retrying would loop
    // forever.
    if (got <= 0)
      fail("cannot read model transport");
    done += static_cast<std::size_t>(got);
  }
  position_ += count;
}

ModelTransport ModelTransport::open(const Component& component, const fs::path& transport) {
  if (component.kind != "model" || componentIdentity(component) != component.id)
    fail("model transport requires an authenticated model inventory");
  requireNoLinks(transport);
  const fs::path path = ioPath(transport);
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    fail("missing model transport");
  std::uint64_t total = 0;
  for (const auto& file : component.files)
    total += file.size;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > total + headerSlack)
    fail("oversized model transport");
  ModelTransport opened;
  int fd;
  do
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  opened.fd_ = platform::UniqueFd(fd);
  struct stat again {};
  // The path was examined by name before it was opened; equal inode and device numbers show that
  // the descriptor refers to that same file.
  if (!opened.fd_ || ::fstat(fd, &again) != 0 || again.st_ino != status.st_ino || again.st_dev != status.st_dev)
    fail("cannot open model transport");
  opened.size_ = size;

  std::uint8_t magic[8];
  opened.readBytes(magic, 8);
  if (std::memcmp(magic, "SVMODL01", 8) != 0)
    fail("unsupported model transport magic");
  const std::uint32_t formatVersion = opened.readU32();
  const std::uint32_t readerVersion = opened.readU32();
  if (formatVersion != 1 || readerVersion != 1)
    fail("unsupported model transport reader version");
  const std::uint32_t fileCount = opened.readU32();
  const std::uint32_t blobCount = opened.readU32();
  if (fileCount != component.files.size() || fileCount < 1 || fileCount > 256 || blobCount > 65536)
    fail("invalid model transport inventory counts");

  // Records must come in path order, so a sorted copy of the inventory can be walked in step with
  // them. As the counts are equal, a missing, extra or renamed file shows up as a mismatch at its
  // position.
  std::vector<ComponentFile> sorted = component.files;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  std::vector<bool> referenced(blobCount, false);
  std::uint64_t recipeEntries = 0;
  for (const auto& entry : sorted) {
    const std::uint32_t pathLength = opened.readU32();
    if (pathLength < 1 || pathLength > 512)
      fail("invalid model transport path length");
    std::string recordPath(pathLength, '\0');
    opened.readBytes(reinterpret_cast<std::uint8_t*>(recordPath.data()), pathLength);
    const std::uint64_t fileSize = opened.readU64();
    if (recordPath != entry.path || fileSize != entry.size)
      fail("model transport inventory differs");
    const std::uint32_t recipeCount = opened.readU32();
    // The running total is checked before reserve, so an absurd count is refused before memory is
    // set aside for it.
    recipeEntries += recipeCount;
    if (recipeEntries > maxRecipeEntries)
      fail("too many model transport recipes");
    FileRecipe recipe{entry.path, entry.size, entry.sha256, entry.executable, {}};
    recipe.blobs.reserve(recipeCount);
    for (std::uint32_t i = 0; i < recipeCount; ++i) {
      const std::uint32_t index = opened.readU32();
      if (index >= blobCount)
        fail("invalid model transport blob reference");
      // Marks the blob as used, since the table check below refuses one that no recipe mentions. A
      // blob may appear in several recipes, or repeatedly in one.
      referenced[index] = true;
      recipe.blobs.push_back(index);
    }
    opened.recipes_.push_back(std::move(recipe));
  }

  std::uint64_t stored = 0;
  for (std::uint32_t index = 0; index < blobCount; ++index) {
    BlobDescriptor blob;
    blob.encoding = opened.readU32();
    blob.storedLength = opened.readU64();
    blob.outputLength = opened.readU64();
    // stored never exceeds total, so total - stored cannot wrap. Encoding 1 needs an even stored
    // length because every two bytes become four.
    const bool sizesHold =
        referenced[index] && blob.storedLength >= 1 && blob.storedLength <= total && blob.outputLength <= total &&
        (blob.encoding == 0
             ? blob.outputLength == blob.storedLength
             : blob.encoding == 1 && blob.storedLength % 2 == 0 && blob.outputLength == 2 * blob.storedLength) &&
        blob.storedLength <= total - stored;
    if (!sizesHold)
      fail("invalid model transport blob sizes");
    // The table holds no offsets: blobs lie back to back in table order. Stored lengths 100 and 40
    // give 0 and 100 here; a 200-byte header later moves them to 200 and 300, and the file must be
    // 340 bytes long.
    blob.offset = stored;
    stored += blob.storedLength;
    opened.blobs_.push_back(blob);
  }
  const std::uint64_t headerLength = opened.position_;
  if (headerLength > headerSlack || stored != size - headerLength)
    fail("model transport length differs from its recipe");
  for (auto& blob : opened.blobs_)
    blob.offset += headerLength;
  for (const auto& recipe : opened.recipes_) {
    std::uint64_t sum = 0;
    for (const std::uint32_t index : recipe.blobs) {
      const std::uint64_t output = opened.blobs_[index].outputLength;
      // sum never passes recipe.size, so the subtraction cannot wrap. A repeated blob counts each
      // time it appears.
      if (output > recipe.size - sum)
        fail("model recipe exceeds pinned file size");
      sum += output;
    }
    if (sum != recipe.size)
      fail("model recipe does not fill pinned file size");
  }
  return opened;
}

void ModelTransport::decodeRecipe(const FileRecipe& recipe,
                                  const std::function<void(std::span<const std::uint8_t>)>& sink) {
  std::vector<std::uint8_t> input(chunkBytes);
  std::vector<std::uint8_t> output(2 * chunkBytes);
  for (const std::uint32_t index : recipe.blobs) {
    const BlobDescriptor& blob = blobs_[index];
    if (blob.offset > size_)
      fail("cannot seek model transport");
    // Blobs may be visited in any order, so each one sets position_ anew. The check above keeps it
    // within size_, as the subtraction in readBytes requires.
    position_ = blob.offset;
    std::uint64_t left = blob.storedLength;
    while (left > 0) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunkBytes));
      readBytes(input.data(), piece);
      left -= piece;
      if (blob.encoding == 0) {
        sink({input.data(), piece});
        continue;
      }
      // The pair at i fills four output bytes from 2 * i, low byte first whatever the host's byte
      // order: input bytes 2 and 3 become output bytes 4 to 7.
      for (std::size_t i = 0; i < piece; i += 2) {
        const auto half = static_cast<std::uint16_t>(input[i] | input[i + 1] << 8);
        const std::uint32_t bits = halfToFloatBits(half);
        for (int b = 0; b < 4; ++b)
          output[2 * i + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(bits >> (8 * b));
      }
      sink({output.data(), 2 * piece});
    }
  }
}

void ModelTransport::verifyDecodedHashes() {
  for (const auto& recipe : recipes_) {
    platform::Sha256 hasher;
    decodeRecipe(recipe, [&](std::span<const std::uint8_t> bytes) { hasher.update(bytes); });
    if (platform::toLowerHex(hasher.finish()) != recipe.sha256)
      fail("model transport decoded hash differs");
  }
}

bool findModelTransportSource(const Component& component, const fs::path& source) {
  const fs::path candidate = source / "model.svm";
  requireNoLinks(candidate);
  std::error_code error;
  const auto candidateStatus = fs::symlink_status(ioPath(candidate), error);
  // A source without the file is an ordinary "no", answered before the component's kind is looked
  // at. Once the file is there, anything that does not fit is an error.
  if (candidateStatus.type() == fs::file_type::not_found)
    return false;
  const auto sourceStatus = fs::symlink_status(ioPath(source), error);
  if (component.kind != "model" || sourceStatus.type() != fs::file_type::directory ||
      candidateStatus.type() != fs::file_type::regular)
    fail("invalid model transport source");
  for (const auto& entry : fs::directory_iterator(ioPath(source)))
    if (entry.path().filename() != "model.svm")
      fail("model transport source has extra files");
  return true;
}

void reconstructModel(ModelTransport& transport, const fs::path& destination) {
  for (const auto& recipe : transport.recipes()) {
    const fs::path output = ioPath(destination / recipe.path);
    createComponentDirectories(output.parent_path());
    requireNoLinks(output);
    std::error_code error;
    // A failed status query is refused too, as its type is not not_found. O_EXCL below still stops
    // a file that appears after this test.
    if (fs::symlink_status(output, error).type() != fs::file_type::not_found)
      fail("model reconstruction destination exists");
    requireNoLinks(output);
    int fd;
    do
      fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    platform::UniqueFd file(fd);
    // The launcher must be able to start what is installed, so the
    // inventory's flag decides the mode.
    if (!file || ::fchmod(fd, recipe.executable ? 0700 : 0600) != 0)
      systemFail("cannot create reconstructed model exclusively");
    transport.decodeRecipe(recipe, [&](std::span<const std::uint8_t> bytes) {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
          continue;
        if (written < 0)
          systemFail("cannot write reconstructed model");
        if (written == 0)
          fail("cannot write reconstructed model: no progress");
        done += static_cast<std::size_t>(written);
      }
    });
    // Flush and close are both checked because a delayed write error may surface only there.
    // release() gives up ownership first, so the descriptor is not closed twice.
    if (platform::syncRetrying(fd) != 0)
      systemFail("cannot flush reconstructed model");
    if (::close(file.release()) != 0)
      systemFail("cannot close reconstructed model");
  }
}

void verifyModelTransport(const Component& component, const fs::path& transport) {
  auto opened = ModelTransport::open(component, transport);
  opened.verifyDecodedHashes();
}

void reconstructModelTransport(const Component& component, const fs::path& transport, const fs::path& destination) {
  auto opened = ModelTransport::open(component, transport);
  reconstructModel(opened, destination);
}

} // namespace sorvane::dependencies
