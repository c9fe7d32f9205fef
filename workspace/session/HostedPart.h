#pragma once

#include "decoding/LoadedSample.h"
#include "kit/ProjectState.h"
#include "workspace/PreparedState.h"
#include "workspace/WorkspaceState.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace sorvane::prototype::workspace {

// The session's side of the plug-in's host: what the plug-in's editor binds
// (the project's publication, the recall check, the host's tempo and the
// counter of its changes, the request to open a project), what was last
// published and under which revision, and the counter as last seen, with
// the hosted install's and waveform arrival's test hooks. A standalone
// session binds none of it.
//
// Threads: message thread only. The hosted waveform job reads nothing here.
class HostedPart {
public:
  static constexpr int padCount = static_cast<int>(workspace_state::State::padCount);
  using PadSamples = std::array<std::optional<LoadedSample>, padCount>;
  // Hands the host the project and the pads' samples; returns the revision
  // the host recalls them under.
  using Publisher = std::function<std::uint64_t(const state::ProjectState&, const PadSamples&)>;

  // Each may be empty.
  void setPublisher(Publisher publish) { publisher = std::move(publish); }
  void setRecallCheck(std::function<bool(std::uint64_t revision)> check) { recallCheck = std::move(check); }
  void setTempo(std::function<std::optional<double>()> tempo) { hostTempo = std::move(tempo); }
  void setTempoChanges(std::function<std::uint64_t()> changes) { tempoChanges = std::move(changes); }
  void setOpenProjectRequest(std::function<void()> open) { openRequest = std::move(open); }

  bool canPublish() const { return static_cast<bool>(publisher); }
  // The host recalls what was last published, or no check is bound.
  bool recallCurrent() const { return !recallCheck || recallCheck(record.recallId); }
  std::uint64_t revision() const { return record.recallId; }
  // The kit, the mapping counter and the current pad were published as
  // they stand.
  bool publishedAlready(const workspace_state::SharedState& state, std::uint64_t mappingCounter, int pad) const {
    return record.lastPublished == state && record.hostStateCounter == mappingCounter && record.padPublished == pad;
  }
  // Publishes, and remembers what under the revision the host answers.
  void publish(const state::ProjectState& project, const PadSamples& samples, workspace_state::SharedState state,
               std::uint64_t mappingCounter, int pad);
  // The host's project became current under `revision`; it is not
  // published back.
  void adopt(std::uint64_t revision, workspace_state::SharedState state, std::uint64_t mappingCounter, int pad);

  bool hasTempo() const { return static_cast<bool>(hostTempo); }
  // The host's tempo; empty when none is bound or the host has none.
  std::optional<double> tempo() const { return hostTempo ? hostTempo() : std::nullopt; }
  // The host's counter of tempo changes moved since it was last seen; false
  // while none is bound.
  bool takeTempoChange();
  // Asks the plug-in's editor to open a project; false when none is bound.
  bool requestOpenProject() const;

  // Tests: runs just before the hosted install hands the engine its kit;
  // runs as a hosted waveform result arrives, before it is judged.
  void setBeforePlaybackReplace(std::function<void()> hook) { beforeReplace = std::move(hook); }
  void beforePlaybackReplace() const;
  using WaveformsArrived = std::function<void(workspace_state::PreparedState&)>;
  void setWaveformsArrived(WaveformsArrived hook) { arrived = std::move(hook); }
  const WaveformsArrived& waveformsArrived() const { return arrived; }

private:
  struct Publication {
    std::uint64_t recallId = 0;
    workspace_state::SharedState lastPublished;
    std::uint64_t hostStateCounter = 0;
    int padPublished = -1;
  };

  Publisher publisher;
  std::function<bool(std::uint64_t)> recallCheck;
  std::function<std::optional<double>()> hostTempo;
  std::function<std::uint64_t()> tempoChanges;
  std::function<void()> openRequest;
  Publication record;
  std::uint64_t lastTempoChangeSeen = 0;
  std::function<void()> beforeReplace;
  WaveformsArrived arrived;
};

} // namespace sorvane::prototype::workspace
