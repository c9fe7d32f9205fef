/*
 * Creates, sweeps and removes staging folders, each paired with an owner file beside it that bears
 * the folder's name plus ".owner". Creation sweeps the parent first, then claims and fills the
 * owner file before the folder exists. A sweep rebuilds a record around an abandoned pair and lets
 * the destructor do the removal, the same path a normal end takes. The owner file goes last and
 * only once the folder is gone, so a folder left behind can still be found by a later sweep.
 */
#include "stems/staging/TemporaryStemDirectory.h"

#include "platform/StagingFolder.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace sorvane::stems {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view ownerSuffix = ".owner";

const std::set<std::string> kStagedFiles = {"vocals.wav",      "drums.wav",     "bass.wav",      "other.wav",
                                            "provenance.json", "canonical.wav", "schedule.jsonl"};

// A regular file, not a link, with exactly one hard link.
bool plainFile(const fs::path& path) {
  // lstat judges the entry itself, so a symbolic link fails even when its target is a regular
  // file.
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

bool scratchFolderName(const std::string& name) {
  static const std::string prefix = ".canonical-";
  // The prefix has 11 characters, so an accepted name has 12 to 80: ".canonical-12-7" passes,
  // while ".canonical-" and ".canonical-a1" do not.
  return name.size() > prefix.size() && name.size() <= 80 && name.rfind(prefix, 0) == 0 &&
         name.find_first_not_of("0123456789-", prefix.size()) == std::string::npos;
}

bool onlyExpectedEntries(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // The status is taken without following links, so a link to a file or folder reaches the last
    // branch and is refused.
    const auto status = entry.symlink_status();
    if (fs::is_regular_file(status)) {
      if (!kStagedFiles.contains(name) || !plainFile(entry.path()))
        return false;
    } else if (fs::is_directory(status) && scratchFolderName(name)) {
      // An empty scratch folder passes; a folder nested inside it fails plainFile.
      for (const auto& inner : fs::directory_iterator(entry.path()))
        if (inner.path().filename() != "canonical.wav" || !plainFile(inner.path()))
          return false;
    } else {
      return false;
    }
  }
  return true;
}

bool ownerFileName(const std::string& name) {
  return name.ends_with(ownerSuffix) &&
         platform::isStagingFolderName(std::string_view(name).substr(0, name.size() - ownerSuffix.size()), stagingKind);
}

// The owner file holds exactly its folder's identity text.
bool ownerTextMatches(int fd, const std::string& identity) {
  struct stat info {};
  // Comparing the size first refuses an owner file that was only partly written or has text after
  // the identity.
  if (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) != identity.size())
    return false;
  char bytes[128];
  const std::size_t want = std::min<std::size_t>(identity.size(), sizeof bytes);
  return ::pread(fd, bytes, want, 0) == static_cast<ssize_t>(want) && identity.compare(0, want, bytes, want) == 0;
}

} // namespace

void sweepStaleTemporaryDirectories(const std::filesystem::path& parent, bool force) noexcept {
  try {
    // Names are gathered before anything is removed, because deleting entries during a directory
    // iteration leaves it unspecified which ones it still visits.
    std::vector<std::string> owners;
    std::error_code ec;
    int examined = 0;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end && examined < 4096;
         it.increment(ec), ++examined) {
      const std::string name = it->path().filename().string();
      if (ownerFileName(name))
        owners.push_back(name);
    }
    for (const auto& name : owners) {
      // The claim succeeds only once no worker holds the file any longer.
      auto owner = std::make_unique<ExclusiveOwnerFile>(parent / name, false);
      if (!owner->valid())
        continue;
      const std::string folderName = name.substr(0, name.size() - ownerSuffix.size());
      if (!ownerTextMatches(owner->fd(), stagingIdentityText(folderName)))
        continue;
      // The record's end removes the folder and then its owner file, or
      // leaves both when the folder holds anything unexpected.
      TemporaryStemDirectory stale;
      stale.path = parent / folderName;
      stale.force = force;
      stale.owner = std::move(owner);
    }
  } catch (...) {
    // A sweep is housekeeping: whatever fails is left for the next one.
  }
}

bool removeTemporaryStemDirectory(const TemporaryStemDirectory& directory, bool force) {
  if (force)
    return platform::removeStagingFolder(directory.path);
  return platform::removeStagingFolder(directory.path, onlyExpectedEntries);
}

TemporaryStemDirectory::~TemporaryStemDirectory() {
  // Creation that throws midway leaves the path empty, so its record removes nothing here.
  if (path.empty())
    return;
  bool gone = false;
  try {
    // An exception leaves gone false, which keeps the owner file beside the folder.
    gone = removeTemporaryStemDirectory(*this, force);
  } catch (const std::exception&) {
  }
  if (gone && owner) {
    // The path is copied because the reset destroys the object that supplies it.
    const fs::path ownerPath = owner->path();
    owner.reset();
    std::error_code ignored;
    fs::remove(ownerPath, ignored);
  }
  owner.reset();
}

TemporaryStemDirectory createTemporaryStemDirectory(const std::filesystem::path& parent, bool force) {
  fs::create_directories(parent);
  sweepStaleTemporaryDirectories(parent, force);
  const std::string name = platform::stagingFolderName(stagingKind);
  TemporaryStemDirectory directory;
  const fs::path folder = parent / name;
  const fs::path ownerPath = parent / (name + std::string(ownerSuffix));
  auto owner = std::make_unique<ExclusiveOwnerFile>(ownerPath, true);
  if (!owner->valid())
    throw std::runtime_error("Could not claim the temporary stem directory.");
  const std::string identity = stagingIdentityText(name);
  const ssize_t written = ::write(owner->fd(), identity.data(), identity.size());
  // A short write counts as failure, since a sweep accepts only the complete identity text.
  if (written != static_cast<ssize_t>(identity.size()) || ::fsync(owner->fd()) != 0) {
    owner.reset();
    std::error_code ignored;
    fs::remove(ownerPath, ignored);
    throw std::runtime_error("Could not save temporary stem ownership.");
  }
  std::error_code ec;
  // An existing folder yields false without an error; it is refused, so a record never adopts a
  // folder it did not make.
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
  // From here on the destructor is responsible for the folder; the failure paths above had to
  // delete the owner file themselves.
  directory.path = folder;
  directory.force = force;
  directory.owner = std::move(owner);
  return directory;
}

} // namespace sorvane::stems
