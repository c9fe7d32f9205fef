#pragma once

#include "decoding/LoadedSample.h"
#include "engine/OrlithPreparationCache.h"
#include "engine/PreparedSample.h"
#include "workspace/LiveAudioTally.h"
#include "workspace/PadWaveforms.h"
#include "workspace/WorkspaceState.h"
#include "workspace/session/PreparationWork.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class EqualizerListenPart;

// The audio the activated kit plays and keeps: each pad's sound at the
// output rate, the pitch/time preparation cache, the pads' last drawings,
// every buffer that has been live (tails may still play it), and the
// budget all of it is charged to.
//
// Threads: message thread only. Background jobs copy what they need when
// they start and hand their results back to the message thread, where the
// part that started them installs them here.
class PreparedAudioPart {
public:
  static constexpr int padCount = static_cast<int>(workspace_state::State::padCount);
  static constexpr std::uint64_t defaultBudgetBytes = PreparationWork::defaultLiveAudioBudget;
  using Pads = std::array<std::optional<engine::PreparedSample>, padCount>;

  PreparedAudioPart(SessionShared& shared, EqualizerListenPart& equalizerListen)
      : shared(shared), equalizerListen(equalizerListen) {}
  PreparedAudioPart(const PreparedAudioPart&) = delete;
  PreparedAudioPart& operator=(const PreparedAudioPart&) = delete;

  const Pads& pads() const { return prepared; }
  bool padPrepared(std::size_t index) const { return index < prepared.size() && prepared[index].has_value(); }
  // The converted audio of `source` among the prepared pads at `rate`.
  std::shared_ptr<const engine::DecodedAudio> findSourceAudio(const LoadedSample& source, int rate) const;
  const engine::OrlithPreparationCache& pitchCache() const { return pitch; }
  const workspace_state::PadWaveforms& waveforms() const { return drawings; }
  // Every buffer that has been live, expired entries included until the
  // next change drops them.
  const LiveAudioHolds& retained() const { return held; }
  // Every buffer the workspace or its engine still holds, for the budgets
  // of background renders.
  LiveAudioHolds liveReferences() const;

  std::uint64_t budget() const { return liveBudget; }
  // Tests narrow the budget to reach its refusals.
  void setBudget(std::uint64_t bytes) { liveBudget = bytes; }
  // The memory cap of one processing thread; negative: none.
  std::int64_t processingThreadCap() const { return threadCap; }

  // A preparation's result in place of the last one.
  void install(Pads pads, engine::OrlithPreparationCache cache, workspace_state::PadWaveforms waveforms);
  // A kit whose sounds are not prepared yet: its drawings and pitch cache
  // stay until its preparation replaces them.
  void installUnprepared(Pads pads) { prepared = std::move(pads); }
  void replacePitchCache(engine::OrlithPreparationCache cache) { pitch = std::move(cache); }
  void adoptWholeSource(const std::shared_ptr<const engine::DecodedAudio>& converted,
                        std::shared_ptr<const orlith::PreparedSource> whole) {
    pitch.adoptWholeSource(converted, std::move(whole));
  }
  void setWaveform(std::size_t index, const workspace_state::PadWaveform& record);
  // Nothing is prepared; `stillLive` is all that is retained.
  void forgetPrepared(LiveAudioHolds stillLive);

  void replaceRetained(LiveAudioHolds holds) { held = std::move(holds); }
  // Keeps `buffer` beside the rest unless it is null or held already.
  void retain(const std::shared_ptr<const engine::DecodedAudio>& buffer);
  void dropExpired();
  // Admits `added` beside the retained audio when it fits the budget; the
  // admitted buffers are retained from then on.
  bool admit(const AccountedAudio& added) { return admitLiveAudio(held, added, liveBudget); }

private:
  SessionShared& shared;
  EqualizerListenPart& equalizerListen;
  Pads prepared;
  engine::OrlithPreparationCache pitch;
  workspace_state::PadWaveforms drawings;
  LiveAudioHolds held;
  std::uint64_t liveBudget = defaultBudgetBytes;
  std::int64_t threadCap = -1;
};

} // namespace sorvane::prototype::workspace
