#pragma once

#include "engine/LiveElasticStart.h"
#include "kit/SampleEditSettings.h"
#include "workspace/LoadingAudition.h"
#include "workspace/WorkspaceState.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class SessionThreads;

// The live elastic starts: the pitch and time a pad is dragged to before it
// is applied, handed to the engine at once, and the elastic starts primed
// for them in the background so a hit sounds without a seek on the audio
// thread; with the context (kit, output, preparation) they were made in and
// the pad whose Edit-view change drives them.
//
// Threads: message thread only, under the session's engine lock where the
// engine is touched. The priming job runs on the session's live elastic
// lane with what it copied (the layer plan, the values, its cancel flag and
// the prime hook), reads nothing here, and hands its result back with
// callAsync; a result of an older generation, or one that arrives after the
// session is gone, is dropped.
class LiveElasticPart {
public:
  // A pitch/time pair a pad is dragged to, before it is applied.
  struct PitchTime {
    std::int32_t cents = 0;
    std::uint16_t timePermille = 1000;
    bool operator==(const PitchTime&) const = default;
  };

  LiveElasticPart(SessionShared& shared, SessionThreads& threads, Session& session)
      : shared(shared), threads(threads), session(session) {}
  LiveElasticPart(const LiveElasticPart&) = delete;
  LiveElasticPart& operator=(const LiveElasticPart&) = delete;

  // Hands the pad's pitch and time to the engine at once and primes its
  // start in the background. Takes the engine lock.
  void setPadStart(std::size_t pad, int cents, int timePermille);
  // Heartbeat step: re-sends every request, or ends a context gone stale.
  void refresh();
  // Stops the priming; what the engine already plays stays.
  void cancelPreparation();
  // Returns every requested pad to its applied pitch and time.
  void clear();
  // Clears, and no pad drives the starts any more (Stop all).
  void end();
  // Drops the installed starts and the tables, leaving the engine's live
  // pitch and time.
  void reset();
  // Makes every request again on the kit now current; the context stays
  // pending only when it was.
  void carryOver();
  // A held context now stands for preparation `revision`, whose result
  // plays the same pitch and time.
  void followRevision(std::uint64_t revision);
  bool isPending() const { return pending; }
  const std::optional<PitchTime>& request(int pad) const { return requested[static_cast<std::size_t>(pad)]; }
  const std::optional<PitchTime>& preparedFor(int pad) const { return prepared[static_cast<std::size_t>(pad)]; }
  // The Edit view's live change of the current pad's edit: the target pads
  // whose pitch or time differs from the applied one play it at once.
  void previewEdit(const domain::SampleEditSettings& edit);
  // The live change ended: the live pitch and time stay while the same
  // edit is being committed, and end otherwise.
  void endEdit();
  // The pad whose Edit-view change drives the live starts.
  const std::optional<int>& drivingPad() const { return editPad; }
  // Called on the pool thread before each layer is primed (tests hold a
  // job with it); empty in the program.
  void setPrimeHook(std::function<void()> hook) { primeHook = std::move(hook); }

private:
  using SharedState = workspace_state::SharedState;
  using CancelFlag = workspace_state::CancelFlag;
  static constexpr std::size_t padCount = workspace_state::State::padCount;

  // What a priming job hands back.
  struct Result {
    std::unique_ptr<engine::LiveElasticStart> start;
    engine::PadLayerStates plan;
    juce::String error;
  };
  static bool accepted(PitchTime values);
  void prepare();
  void install(Result& result, PitchTime values, const SharedState& state, std::uint64_t generation,
               std::uint64_t outputGeneration, std::size_t pad);

  SessionShared& shared;
  SessionThreads& threads;
  Session& session;
  // The requests, what was last primed (or failed) for them, and the
  // context they were made in.
  std::array<std::optional<PitchTime>, padCount> requested;
  std::array<std::optional<PitchTime>, padCount> prepared;
  std::array<engine::PadLayerStates, padCount> plans;
  bool pending = false;
  SharedState state;
  std::uint64_t outputGeneration = 0;
  int outputRate = 0;
  std::uint64_t revision = 0;
  std::uint64_t generation = 0;
  CancelFlag cancel;
  bool running = false;
  std::optional<int> editPad;
  std::function<void()> primeHook;
};

} // namespace sorvane::prototype::workspace
