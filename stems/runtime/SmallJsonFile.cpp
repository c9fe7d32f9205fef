#include "stems/runtime/SmallJsonFile.h"

#include "decoding/json/BoundedJson.h"
#include "platform/ReadFully.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane::stems {

bool isLink(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

namespace {

std::optional<std::string> readSmallText(const std::filesystem::path& file, std::size_t limit) {
  // O_NONBLOCK keeps a FIFO from waiting for a writer before it is refused;
  // for the regular file it is, reads are unchanged.
  int fd;
  do
    fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  const platform::UniqueFd owned(fd);
  struct stat status {};
  if (!owned || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 1 ||
      static_cast<std::uint64_t>(status.st_size) > limit)
    return std::nullopt;
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  // A file that grew while it was read is not the file that was measured.
  char extra = 0;
  if (platform::readFully(fd, text.data(), text.size()) != text.size() || platform::readFully(fd, &extra, 1) != 0)
    return std::nullopt;
  return text;
}

} // namespace

prototype::JsonNode readSmallJsonRecord(const std::filesystem::path& file, std::size_t limit) {
  try {
    const auto text = readSmallText(file, limit);
    return text ? prototype::readBoundedJson(text->data(), text->size(), limit) : prototype::JsonNode();
  } catch (const std::exception&) {
    return {};
  }
}

} // namespace sorvane::stems
