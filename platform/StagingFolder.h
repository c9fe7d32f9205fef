#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace sorvane::platform {

// Hidden staging folders ".sorvane-<kind>-<32 hex digits>", made in the
// folder where their content is published (an export, a collected project,
// a stem render) so that the final move never crosses volumes.

// ".sorvane-" + kind + "-" + the 32 lowercase hexadecimal digits of a new
// random version-4 UUID.
std::string stagingFolderName(std::string_view kind);

// Whether `name` is exactly ".sorvane-" + kind + "-" + 32 lowercase
// hexadecimal digits.
bool isStagingFolderName(std::string_view name, std::string_view kind) noexcept;

// Removes the folder with everything in it; true when nothing is left at the
// path (also when nothing was there), false when the entry is not a folder
// (links are never followed), `mayRemove` refuses it, or it is still not
// empty after 10 attempts. Export and collection folders hold only what this
// process wrote and go whole; a stem render folder is filled by another
// process and goes only while it holds nothing but the render's own files:
// so the rule is the caller's, and an empty one removes whatever is there.
// A failure to look at the folder throws std::filesystem::filesystem_error
// "symlink_status"; a rule's own failures pass through.
bool removeStagingFolder(const std::filesystem::path& folder,
                         const std::function<bool(const std::filesystem::path&)>& mayRemove = {});

// A staging folder of this process's own: created alone (not its parents) in
// an existing `parent`, and removed with everything in it when the object
// goes, unless kept. A folder of that name that is already there throws
// std::runtime_error `existsMessage`; any other failure throws
// std::filesystem::filesystem_error "create_directory".
class StagingFolder {
public:
  StagingFolder(const std::filesystem::path& parent, std::string_view kind, const char* existsMessage);
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  void keep() noexcept { kept_ = true; }

private:
  std::filesystem::path path_;
  bool kept_ = false;
};

} // namespace sorvane::platform
