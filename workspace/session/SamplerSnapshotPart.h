#pragma once

#include "workspace/PreparedState.h"
#include "workspace/WorkspaceHistory.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class SamplerOperationPart;
class SamplerSourcePart;

// The sampler page an undo or redo brings back with its kit: the session
// asks for it when the step starts and hands it to the Sampler page once
// the step's preparation is activated, while the audition generation it was
// asked with still holds.
//
// Threads: message thread only.
class SamplerSnapshotPart {
public:
  using Restore = std::function<void(const workspace_state::SamplerSourceSnapshot& restore,
                                     const std::optional<workspace_state::SamplerSourceSnapshot>& expected)>;

  SamplerSnapshotPart(SessionShared& shared, SamplerSourcePart& samplerSources, SamplerOperationPart& samplerOperations)
      : shared(shared), samplerSources(samplerSources), samplerOperations(samplerOperations) {}
  SamplerSnapshotPart(const SamplerSnapshotPart&) = delete;
  SamplerSnapshotPart& operator=(const SamplerSnapshotPart&) = delete;

  // Empty until the Sampler page binds it.
  void setRestore(Restore restore) { onRestore = std::move(restore); }
  // The restored page's own source and tempo become the sampler's; the
  // source's playback at the output rate is dropped when the audio differs.
  void adoptSource(const workspace_state::SamplerSourceSnapshot& snapshot);

  // The session's steps: an undo or redo whose preparation started, then
  // every installed activation.
  void request(const workspace_state::WorkspaceHistory::Entry& entry);
  void restoreAfterActivation(const workspace_state::PreparedState& prepared);

private:
  struct Pending {
    workspace_state::SamplerSourceSnapshot restore;
    std::optional<workspace_state::SamplerSourceSnapshot> expected;
    std::uint64_t preparationGeneration = 0;
    std::uint64_t auditionGeneration = 0;
  };

  SessionShared& shared;
  SamplerSourcePart& samplerSources;
  SamplerOperationPart& samplerOperations;
  Restore onRestore;
  std::optional<Pending> pending;
};

} // namespace sorvane::prototype::workspace
