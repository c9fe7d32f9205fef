/*
 * Publishes finished stem results by two moves that differ when the target exists: a readiness
 * record replaces it, while a stems folder leaves it and fails.
 */
#include "stems/staging/StemPublication.h"

#include "platform/AtomicFile.h"
#include "platform/NoReplaceMove.h"

namespace sorvane::stems {

void publishReadiness(const std::filesystem::path& source, const std::filesystem::path& target) {
  platform::replaceFile(source, target, "Could not publish stem readiness");
}

void publishStems(const std::filesystem::path& source, const std::filesystem::path& target) {
  platform::moveWithoutReplacing(source, target, "Could not publish the completed stems");
}

} // namespace sorvane::stems
