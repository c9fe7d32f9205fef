#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

void Session::requestSamplerRestore(const workspace_state::WorkspaceHistory::Entry& entry) {
  pendingSamplerRestore.reset();
  if (!entry.samplerSnapshotToRestore)
    return;
  // The page comes back with the kit it belongs to, and only when nothing
  // but Stop all moved the engine while the step was prepared.
  pendingSamplerRestore = SamplerRestore{*entry.samplerSnapshotToRestore, entry.samplerSnapshotExpected,
                                         preparing.generation(), engineAuditionGeneration()};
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

void Session::adoptSamplerSnapshotSource(const workspace_state::SamplerSourceSnapshot& snapshot) {
  sources.replaceSource(snapshot.workspaceSource);
  syncSourceAnnotations(snapshot.workspaceSource.source);
  syncSourceAnnotations(snapshot.viewSource.source);
  // A page without a known source tempo keeps playing at the tempo it has.
  const double sourceBpm = snapshot.sourceBpm.value_or(sources.tempo().sourceBpm);
  sources.setTempo({sourceBpm, snapshot.targetBpm, false});
}

} // namespace sorvane::prototype::workspace
