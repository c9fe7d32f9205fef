/*
 * Creates uniquely named work folders, recognises their names and removes them. The constructor
 * makes one folder under a parent, and the destructor deletes it through removeStagingFolder
 * unless keep() was called first. isStagingFolderName repeats the layout that stagingFolderName
 * builds, so the two must change together.
 */
#include "platform/StagingFolder.h"

#include "platform/Hex.h"
#include "platform/Random.h"

#include <stdexcept>
#include <system_error>

namespace sorvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view namePrefix = ".sorvane-";
constexpr std::size_t uuidDigits = 32;
constexpr int removalAttempts = 10;

} // namespace

std::string stagingFolderName(std::string_view kind) {
  return std::string(namePrefix) + std::string(kind) + "-" + toLowerHex(randomUuidBytes());
}

bool isStagingFolderName(std::string_view name, std::string_view kind) noexcept {
  // Length of everything before the digits: for kind "export" 9 + 6 + 1 = 16, so a full name has
  // 48 characters. The size test comes first and keeps the later indexing in range.
  const std::size_t head = namePrefix.size() + kind.size() + 1;
  if (name.size() != head + uuidDigits || !name.starts_with(namePrefix) ||
      name.substr(namePrefix.size(), kind.size()) != kind || name[head - 1] != '-')
    return false;
  return name.find_first_not_of("0123456789abcdef", head) == std::string_view::npos;
}

bool removeStagingFolder(const fs::path& folder, const std::function<bool(const fs::path&)>& mayRemove) {
  std::error_code ec;
  const auto status = fs::symlink_status(folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw fs::filesystem_error("symlink_status", folder, ec);
  if (!fs::exists(status))
    return true;
  if (!fs::is_directory(status))
    return false;
  if (mayRemove && !mayRemove(folder))
    return false;
  // remove succeeds only on an empty folder; on a full one it fails, the entries are deleted, and
  // the next pass tries again.
  for (int attempt = 0; attempt < removalAttempts; ++attempt) {
    ec.clear();
    fs::remove(folder, ec);
    if (!ec)
      return true;
    if (ec != std::errc::directory_not_empty && ec != std::errc::permission_denied)
      return false;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
      fs::remove_all(entry.path(), ignored);
  }
  return false;
}

StagingFolder::StagingFolder(const fs::path& parent, std::string_view kind, const char* existsMessage)
    : path_(parent / stagingFolderName(kind)) {
  std::error_code ec;
  const bool created = fs::create_directory(path_, ec);
  if (ec)
    throw fs::filesystem_error("create_directory", path_, ec);
  // create_directory reports an existing folder as false without an error. Throwing from the
  // constructor means the destructor does not run, so the folder that was already there stays.
  if (!created)
    throw std::runtime_error(existsMessage);
}

StagingFolder::~StagingFolder() {
  if (kept_)
    return;
  try {
    removeStagingFolder(path_);
  } catch (...) {
    // Clean-up on the way out never fails the work it followed.
  }
}

} // namespace sorvane::platform
