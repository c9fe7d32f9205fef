/*
 * Computes SHA-256 digests incrementally over one OpenSSL context that each hasher owns. Bytes go
 * in through update(), and finish() returns the digest and readies the context for the next
 * message. The static helpers feed a local hasher from memory, a stream or a descriptor; ofFile()
 * adds checks before and after ofDescriptor().
 */
#include "platform/Sha256.h"

#include <cerrno>
#include <fcntl.h>
#include <istream>
#include <openssl/evp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace sorvane::platform {
namespace {

constexpr std::size_t readChunk = 1 << 16;

[[noreturn]] void libraryFailure() {
  throw std::runtime_error("SHA-256 could not be computed by the crypto library");
}

// Closes the file on every way out of ofFile(), the throwing ones included.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0)
      ::close(fd);
  }
};

// The change time is compared too, since a write followed by restoring the modification time still
// moves it.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

Sha256::Sha256() {
  context_ = EVP_MD_CTX_new();
  if (context_ == nullptr)
    libraryFailure();
  start();
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(context_);
}

// The source is left with a null context: it can be destroyed or assigned to, but update() and
// finish() on it throw std::logic_error.
Sha256::Sha256(Sha256&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(context_);
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

void Sha256::start() {
  if (EVP_DigestInit_ex2(context_, EVP_sha256(), nullptr) != 1)
    libraryFailure();
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  update(bytes.data(), bytes.size());
}

void Sha256::update(const void* bytes, std::size_t size) {
  if (context_ == nullptr)
    throw std::logic_error("SHA-256 hasher was moved from");
  // Empty input never reaches the library, so a null pointer with size 0 is accepted.
  if (size != 0 && EVP_DigestUpdate(context_, bytes, size) != 1)
    libraryFailure();
}

Sha256::Digest Sha256::finish() {
  if (context_ == nullptr)
    throw std::logic_error("SHA-256 hasher was moved from");
  Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digestSize)
    libraryFailure();
  // A finalised context takes no more data until it is initialised again, so this makes the hasher
  // reusable.
  start();
  return digest;
}

Sha256::Digest Sha256::of(std::span<const std::uint8_t> bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

Sha256::Digest Sha256::ofStream(std::istream& in) {
  Sha256 hasher;
  std::vector<char> buffer(readChunk);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually falls short and sets the fail bit, yet its bytes count: 70000 bytes
    // arrive as 65536 and then 4464.
    hasher.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  // The loop also ends on a failure before the end; without this check the digest of a truncated
  // input would be returned.
  if (in.bad() || !in.eof())
    throw std::runtime_error("SHA-256 input stream could not be read completely");
  return hasher.finish();
}

Sha256::Digest Sha256::ofDescriptor(int fd, std::uint64_t* byteCount) {
  Sha256 hasher;
  std::vector<std::uint8_t> buffer(readChunk);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR)
        continue;
      throw std::system_error(errno, std::generic_category(), "Could not read the file to hash");
    }
    if (got == 0)
      break;
    hasher.update(buffer.data(), static_cast<std::size_t>(got));
    total += static_cast<std::uint64_t>(got);
  }
  // Written only after end of file was reached, so a read error leaves the caller's count
  // untouched.
  if (byteCount != nullptr)
    *byteCount = total;
  return hasher.finish();
}

Sha256::Digest Sha256::ofFile(const std::filesystem::path& file, std::uint64_t* byteCount) {
  Descriptor d;
  // O_NONBLOCK keeps a FIFO from waiting for a writer; it changes nothing
  // for the regular files that pass the check below.
  do
    d.fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  while (d.fd < 0 && errno == EINTR);
  if (d.fd < 0)
    throw std::system_error(errno, std::generic_category(), "Could not open the file to hash");
  // Taken from the open descriptor, not the path, so it describes the very file that is read even
  // if the path is replaced meanwhile.
  struct stat before {};
  if (::fstat(d.fd, &before) != 0)
    throw std::system_error(errno, std::generic_category(), "Could not inspect the file to hash");
  if (!S_ISREG(before.st_mode))
    throw std::runtime_error("The file to hash is not a regular file");
  std::uint64_t total = 0;
  const Digest digest = ofDescriptor(d.fd, &total);
  struct stat after {};
  if (::fstat(d.fd, &after) != 0)
    throw std::system_error(errno, std::generic_category(), "Could not inspect the file to hash");
  // The byte total must also match the first size: a file of 1000 bytes that yields 900 is
  // refused.
  if (!sameFile(before, after) || total != static_cast<std::uint64_t>(before.st_size))
    throw std::runtime_error("The file changed while it was hashed");
  if (byteCount != nullptr)
    *byteCount = total;
  return digest;
}

} // namespace sorvane::platform
