#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>

struct evp_md_ctx_st;

namespace sorvane::platform {

// SHA-256 through OpenSSL's EVP interface. The one hasher for every program.
// Failures of the library, of reading or of the file checks throw
// std::system_error (errno) or std::runtime_error.
class Sha256 {
public:
  static constexpr std::size_t digestSize = 32;
  using Digest = std::array<std::uint8_t, digestSize>;

  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(const void* bytes, std::size_t size);
  void update(std::uint8_t byte) { update(&byte, 1); }

  // Returns the digest of everything fed since construction or the last
  // finish, and starts over.
  Digest finish();

  static Digest of(std::span<const std::uint8_t> bytes);

  // Reads the stream to its end; a stream that fails before its end throws.
  static Digest ofStream(std::istream& in);

  // Reads the descriptor from its current offset to end of file. The bytes
  // hashed are counted in `byteCount` when given.
  static Digest ofDescriptor(int fd, std::uint64_t* byteCount = nullptr);

  // Opens the path without following a final link, requires a regular file,
  // hashes through that descriptor and refuses a file whose identity, size or
  // times changed while it was read.
  static Digest ofFile(const std::filesystem::path& file, std::uint64_t* byteCount = nullptr);

private:
  void start();
  evp_md_ctx_st* context_ = nullptr;
};

} // namespace sorvane::platform
