/*
 * Appends fixed subfolders to the user's data folder and turns a failed lookup into an empty path.
 */
#include "release/ReleaseRoot.h"

#include "platform/Folders.h"

#include <exception>

namespace sorvane::update::lifecycle {

std::filesystem::path defaultReleaseRoot() {
  try {
    return platform::folders::data() / "Updates" / "releases-v1";
  } catch (const std::exception&) {
    return {};
  }
}

} // namespace sorvane::update::lifecycle
