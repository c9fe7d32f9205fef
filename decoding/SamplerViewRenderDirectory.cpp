/*
 * Creates a render folder for one operation and removes it at the end unless it was kept or holds
 * a lease. The root is resolved before the folder is created in it, so the declaration order of
 * the two members matters.
 */
#include "decoding/SamplerViewRenderDirectory.h"

#include "decoding/SamplerRenderRoot.h"
#include "decoding/paths/ExtendedLengthPath.h"

#include <filesystem>
#include <stdexcept>

namespace sorvane::workspace_state {

SamplerViewRenderDirectory::SamplerViewRenderDirectory(const juce::File& renderRootSetting, bool stem)
    : root_(resolveSamplerRenderRoot(renderRootSetting)), folder_(createSamplerRenderDirectory(root_, stem)) {
  if (!stem)
    return;
  std::error_code error;
  // symlink_status does not follow links, so a link to a directory fails this test.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(stems::extendedLengthPathOf(folder_), error)))
    throw std::runtime_error("Could not create stem storage.");
  lease_ = SamplerStemStorage::openLease(folder_, SamplerStemStorage::Kind::audio, false, true);
  if (!lease_)
    throw std::runtime_error("Could not retain the owned stem directory.");
}

SamplerViewRenderDirectory::~SamplerViewRenderDirectory() {
  // A leased folder stays even if keep() was never called. Errors while removing are dropped
  // because a destructor must not throw.
  if (kept_ || lease_)
    return;
  try {
    std::error_code ignored;
    std::filesystem::remove_all(stems::extendedLengthPathOf(folder_), ignored);
  } catch (...) {
  }
}

} // namespace sorvane::workspace_state
