#pragma once

#include <filesystem>
#include <string>

namespace sorvane {

// The claim on a stem worker's staging folder: its owner file, open and
// exclusively locked (byte 0) for as long as the object lives. A claim fails
// while another process holds the file, which protects the staging folder of
// a running worker.
class ExclusiveOwnerFile {
public:
  // Opens (with `create`, creates) the file without following a link; the
  // claim holds only for a regular file with one link whose lock was free.
  ExclusiveOwnerFile(std::filesystem::path path, bool create);
  ~ExclusiveOwnerFile();
  ExclusiveOwnerFile(const ExclusiveOwnerFile&) = delete;
  ExclusiveOwnerFile& operator=(const ExclusiveOwnerFile&) = delete;

  bool valid() const noexcept { return fd_ >= 0; }
  int fd() const noexcept { return fd_; }
  const std::filesystem::path& path() const noexcept { return path_; }

private:
  std::filesystem::path path_;
  int fd_ = -1;
};

namespace stems {

// "Sorvane stem staging v1\n", the staging folder's name and "\n": what the
// worker writes into the owner file of its staging folder.
std::string stagingIdentityText(const std::string& stagingFolderName);

} // namespace stems

} // namespace sorvane
