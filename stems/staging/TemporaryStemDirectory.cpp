#include "stems/staging/TemporaryStemDirectory.h"

#include "platform/Hex.h"
#include "platform/Random.h"

#include <cerrno>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sorvane::stems {

namespace {

namespace fs = std::filesystem;

const std::set<std::string> kStagedFiles = {"vocals.wav",      "drums.wav",     "bass.wav",      "other.wav",
                                            "provenance.json", "canonical.wav", "schedule.jsonl"};

// A regular file, not a link, with exactly one hard link.
bool plainFile(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

bool scratchFolderName(const std::string& name) {
  static const std::string prefix = ".canonical-";
  return name.size() > prefix.size() && name.size() <= 80 && name.rfind(prefix, 0) == 0 &&
         name.find_first_not_of("0123456789-", prefix.size()) == std::string::npos;
}

bool onlyExpectedEntries(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const auto status = entry.symlink_status();
    if (fs::is_regular_file(status)) {
      if (!kStagedFiles.contains(name) || !plainFile(entry.path()))
        return false;
    } else if (fs::is_directory(status) && scratchFolderName(name)) {
      for (const auto& inner : fs::directory_iterator(entry.path()))
        if (inner.path().filename() != "canonical.wav" || !plainFile(inner.path()))
          return false;
    } else {
      return false;
    }
  }
  return true;
}

} // namespace

bool removeTemporaryStemDirectory(const TemporaryStemDirectory& directory, bool force) {
  std::error_code ec;
  const auto status = fs::symlink_status(directory.path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw fs::filesystem_error("symlink_status", directory.path, ec);
  if (!fs::exists(status))
    return true;
  if (!fs::is_directory(status))
    return false;
  if (!force && !onlyExpectedEntries(directory.path))
    return false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    ec.clear();
    fs::remove(directory.path, ec);
    if (!ec)
      return true;
    if (ec != std::errc::directory_not_empty && ec != std::errc::permission_denied)
      return false;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(directory.path, ignored))
      fs::remove_all(entry.path(), ignored);
  }
  return false;
}

TemporaryStemDirectory::~TemporaryStemDirectory() {
  if (path.empty())
    return;
  bool gone = false;
  try {
    gone = removeTemporaryStemDirectory(*this, force);
  } catch (const std::exception&) {
  }
  if (gone && owner) {
    const fs::path ownerPath = owner->path();
    owner.reset();
    std::error_code ignored;
    fs::remove(ownerPath, ignored);
  }
  owner.reset();
}

TemporaryStemDirectory createTemporaryStemDirectory(const std::filesystem::path& parent, bool force) {
  fs::create_directories(parent);
  const auto uuid = platform::randomUuidBytes();
  const std::string name = ".sorvane-demucs-" + platform::toLowerHex(uuid);
  TemporaryStemDirectory directory;
  const fs::path folder = parent / name;
  const fs::path ownerPath = parent / (name + ".owner");
  auto owner = std::make_unique<ExclusiveOwnerFile>(ownerPath, true);
  if (!owner->valid())
    throw std::runtime_error("Could not claim the temporary stem directory.");
  const std::string identity = stagingIdentityText(name);
  const ssize_t written = ::write(owner->fd(), identity.data(), identity.size());
  if (written != static_cast<ssize_t>(identity.size()) || ::fsync(owner->fd()) != 0) {
    owner.reset();
    std::error_code ignored;
    fs::remove(ownerPath, ignored);
    throw std::runtime_error("Could not save temporary stem ownership.");
  }
  std::error_code ec;
  const bool created = fs::create_directory(folder, ec);
  if (ec || !created) {
    owner.reset();
    std::error_code ignored;
    fs::remove(ownerPath, ignored);
    if (ec)
      throw fs::filesystem_error("create_directory", folder, ec);
    throw std::runtime_error("Temporary stem directory already exists.");
  }
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  directory.path = folder;
  directory.force = force;
  directory.owner = std::move(owner);
  return directory;
}

} // namespace sorvane::stems
