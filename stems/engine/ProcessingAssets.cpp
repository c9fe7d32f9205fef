/*
 * Hashes the three processing files and refuses a Hann window or random state whose digest differs
 * from the built-in one; the index digest is handed back without a comparison here.
 */
#include "stems/engine/EngineErrors.h"
#include "stems/engine/ModelIndex.h"
#include "stems/engine/PinnedAssetDigests.h"

namespace sorvane::demucs::engine {

const PinnedAssetDigests& pinnedAssetDigests() {
  // Built once on first use; later calls share the same object.
  static const PinnedAssetDigests digests{std::string(kPinnedHannSha256), std::string(kPinnedRandomStateSha256)};
  return digests;
}

ProcessingAssetDigests checkProcessingAssets(const std::filesystem::path& indexPath,
                                             const std::filesystem::path& hannPath,
                                             const std::filesystem::path& statePath) {
  // The initialisers must follow the member order of the struct.
  ProcessingAssetDigests digests{sha256File(indexPath), sha256File(hannPath), sha256File(statePath)};
  if (digests.hann != pinnedAssetDigests().hann || digests.randomState != pinnedAssetDigests().randomState)
    throw Incompatible("Processing assets do not match the pinned recipe");
  return digests;
}

} // namespace sorvane::demucs::engine
