#pragma once

#include "decoding/DecodedAudio.h"
#include "decoding/LoadedSample.h"
#include "kit/ProjectState.h"
#include "workspace/LiveAudioAccounting.h"
#include "workspace/PreparedState.h"
#include "workspace/WorkspaceState.h"
#include "workspace/session/HostProjectSnapshot.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class SessionThreads;

// The session's side of the plug-in's host: what the plug-in's editor binds
// (the project's publication, the recall check, the host's tempo and the
// counter of its changes, the request to open a project), the project's
// publication to the host under the revision it recalls, the host's engine
// playing the kit, the pads' own sounds and drawings prepared at the host's
// rate, and the host's project adopted as the session's. A standalone
// session binds none of it, and every call but the bindings does nothing
// there.
//
// Threads: message thread, the engine state under the session's engine
// lock. The hosted waveform job runs on the session's preparation lane and
// touches only what it copied; its result comes back with callAsync and is
// dropped when the session is gone or has moved on.
class HostedPart {
public:
  static constexpr int padCount = static_cast<int>(workspace_state::State::padCount);
  using PadSamples = std::array<std::optional<LoadedSample>, padCount>;
  // Hands the host the project and the pads' samples; returns the revision
  // the host recalls them under.
  using Publisher = std::function<std::uint64_t(const state::ProjectState&, const PadSamples&)>;

  HostedPart(SessionShared& shared, SessionThreads& threads, Session& session)
      : shared(shared), threads(threads), session(session) {}
  HostedPart(const HostedPart&) = delete;
  HostedPart& operator=(const HostedPart&) = delete;

  // Each may be empty.
  void setPublisher(Publisher publish) { publisher = std::move(publish); }
  void setRecallCheck(std::function<bool(std::uint64_t revision)> check) { recallCheck = std::move(check); }
  void setTempo(std::function<std::optional<double>()> tempo) { hostTempo = std::move(tempo); }
  void setTempoChanges(std::function<std::uint64_t()> changes) { tempoChanges = std::move(changes); }
  void setOpenProjectRequest(std::function<void()> open) { openRequest = std::move(open); }

  // Standalone, or the host recalls what was last published (or no check
  // is bound): the session may change the kit.
  bool recallCurrent() const;
  // The revision the host recalls the last publication or adoption under.
  std::uint64_t revision() const { return record.recallId; }

  // Hands the host the project state when the kit, the mapping or the
  // current pad changed since it was last published, under the engine
  // lock. Throws what building the snapshot throws, publishing nothing.
  void publishState();
  // Publication from steps of the message loop, where a failure is shown
  // rather than thrown.
  void publishStateReporting();
  // The kit with its loaded sounds relinked to their files, the pad entries
  // and the selected pad, as the host stores them. Throws when the kit
  // refuses a relink.
  HostProjectSnapshot buildProjectSnapshot() const;
  // The project's controller mapping changed: it is published even though
  // the kit is the same.
  void mappingChanged() { ++mappingCounter; }

  // Tells the engine of every buffer that may still sound, so tails of an
  // earlier kit keep their audio.
  void retainAudio();
  // Compiles `next` at the host's rate within the live audio budget and
  // makes the engine play it; nothing while the host has not prepared
  // playback. Throws with the text the user reads, the engine unchanged.
  void installProjectAudio(const workspace_state::State& next);
  // Prepares the pads' sounds, pitch preparations and drawings for the
  // host's rate in the background, leaving the engine's playback as it is;
  // nothing while busy, stale or without a rate.
  void prepareWaveforms();

  // Makes the processor's project current, as a freshly opened and saved
  // one that is not published back under `revision`. Throws
  // std::runtime_error with the decoder's text, changing nothing, when the
  // project's controller mapping cannot be decoded. Returns the status note.
  juce::String adoptProject(const state::ProjectState& project, const PadSamples& samples, const juce::String& note,
                            std::uint64_t revision);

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
  using WaveformsArrived = std::function<void(workspace_state::PreparedState&)>;
  void setWaveformsArrived(WaveformsArrived hook) { arrived = std::move(hook); }
  const WaveformsArrived& waveformsArrived() const { return arrived; }

private:
  struct Publication {
    std::uint64_t recallId = 0;
    workspace_state::SharedState lastPublished;
    std::uint64_t mappingCounter = 0;
    int padPublished = -1;
  };

  // What the hosted waveform job takes from the session: it touches nothing else.
  struct WaveformJob {
    juce::WeakReference<Session> session;
    workspace_state::SharedState state;
    int rate = 0;
    std::uint64_t generation = 0;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::optional<double> effectTempo;
    std::vector<std::shared_ptr<const engine::DecodedAudio>> live;
    std::uint64_t budget = 0;
    std::int64_t processingCap = -1;
    std::function<void(const std::function<bool()>&)> startHook;
  };
  static void runWaveformJob(WaveformJob job);
  // Each distinct sound of `state` converted to `rate`, the sounds and
  // their conversions charged to `remaining` beside `accounted`; throws
  // std::length_error with `exceededText` when a conversion cannot fit.
  // Nothing once `cancelled` is found set between two sounds.
  static std::optional<std::vector<engine::PreparedSample>>
  prepareSounds(const workspace_state::State& state, std::uint32_t rate, const std::function<bool()>& cancelled,
                AccountedAudio& accounted, std::uint64_t& remaining, const char* exceededText);
  static void finishWaveforms(juce::WeakReference<Session> session,
                              std::shared_ptr<workspace_state::PreparedState> prepared);
  void installWaveforms(workspace_state::PreparedState& prepared);

  SessionShared& shared;
  SessionThreads& threads;
  Session& session;
  Publisher publisher;
  std::function<bool(std::uint64_t)> recallCheck;
  std::function<std::optional<double>()> hostTempo;
  std::function<std::uint64_t()> tempoChanges;
  std::function<void()> openRequest;
  Publication record;
  // Moves with every new controller mapping of the project.
  std::uint64_t mappingCounter = 0;
  std::uint64_t lastTempoChangeSeen = 0;
  std::function<void()> beforeReplace;
  WaveformsArrived arrived;
};

} // namespace sorvane::prototype::workspace
