#include "workspace/session/SamplerSnapshotPart.h"

#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

void SamplerSnapshotPart::request(const workspace_state::WorkspaceHistory::Entry& entry) {
  pending.reset();
  if (!entry.samplerSnapshotToRestore)
    return;
  // The page comes back with the kit it belongs to, and only when nothing
  // but Stop all moved the engine while the step was prepared.
  pending = Pending{*entry.samplerSnapshotToRestore, entry.samplerSnapshotExpected, shared.preparations().generation(),
                    shared.engineAuditionGeneration()};
}

void SamplerSnapshotPart::restoreAfterActivation(const workspace_state::PreparedState& prepared) {
  if (!pending || pending->preparationGeneration != prepared.generation)
    return;
  const auto restore = std::move(*pending);
  pending.reset();
  if ((prepared.change != Session::Change::undo && prepared.change != Session::Change::redo) ||
      !shared.auditionGenerationHolds(restore.auditionGeneration))
    return;
  if (onRestore)
    onRestore(restore.restore, restore.expected);
}

void SamplerSnapshotPart::adoptSource(const workspace_state::SamplerSourceSnapshot& snapshot) {
  auto& sources = samplerSources;
  sources.replaceSource(snapshot.workspaceSource);
  sources.syncAnnotations(snapshot.workspaceSource.source);
  sources.syncAnnotations(snapshot.viewSource.source);
  samplerOperations.relabelRenders(snapshot.workspaceSource.source);
  samplerOperations.relabelRenders(snapshot.viewSource.source);
  // A page without a known source tempo keeps playing at the tempo it has.
  const double sourceBpm = snapshot.sourceBpm.value_or(sources.tempo().sourceBpm);
  sources.setTempo({sourceBpm, snapshot.targetBpm, false});
}

} // namespace sorvane::prototype::workspace
