#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

void Session::requestSamplerRestore(const workspace_state::WorkspaceHistory::Entry& entry) {
  pendingSamplerRestore.reset();
  if (!entry.samplerSnapshotToRestore)
    return;
  // The page comes back with the kit it belongs to, and only when nothing
  // but Stop all moved the engine while the step was prepared.
  pendingSamplerRestore = SamplerRestore{*entry.samplerSnapshotToRestore, entry.samplerSnapshotExpected,
                                         preparationGeneration, engineAuditionGeneration()};
}

void Session::restoreSamplerAfterActivation(const workspace_state::PreparedState& prepared) {
  if (!pendingSamplerRestore || pendingSamplerRestore->preparationGeneration != prepared.generation)
    return;
  const auto restore = std::move(*pendingSamplerRestore);
  pendingSamplerRestore.reset();
  if ((prepared.change != Change::undo && prepared.change != Change::redo) ||
      !auditionGenerationHolds(restore.auditionGeneration))
    return;
  if (onRestoreSamplerSnapshot)
    onRestoreSamplerSnapshot(restore.restore, restore.expected);
}

} // namespace sorvane::prototype::workspace
