#pragma once

#include "decoding/DecodedAudio.h"
#include "kit/Kit.h"
#include "kit/SampleEditSettings.h"
#include "workspace/WorkspaceState.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;

// The Edit view's and the controller's sample edits on their way into the
// kit, and the kit's playback tempo. An edit applies to the target pads (the
// selection, or the current pad) and waits in a queue while a commit is in
// flight; its settings are staged per pad meanwhile, so later edits and the
// live previews build on them. Each queued edit is one undo step, except
// that a controller gesture collapses into its last value.
//
// Threads: message thread only. The commits are preparations of the
// session, whose activation takes the next one from the queue.
class SampleEditPart {
public:
  static constexpr int padCount = static_cast<int>(workspace_state::State::padCount);
  using Pads = std::bitset<padCount>;

  // One target of a queued sample edit.
  struct Target {
    std::uint64_t pad = 0;
    std::weak_ptr<const engine::DecodedAudio> sound;
    domain::SampleEditSettings settings;
  };
  // One queued sample edit; `standalone` edits stay their own undo step.
  struct PendingEdit {
    int pad = 0;
    bool standalone = true;
    std::vector<Target> targets;
  };

  SampleEditPart(SessionShared& shared, Session& session) : shared(shared), session(session) {}
  SampleEditPart(const SampleEditPart&) = delete;
  SampleEditPart& operator=(const SampleEditPart&) = delete;

  // The loaded pads an edit of the current pad goes to.
  Pads targetPads() const;
  // The kit with the staged edits and `edit` on the target pads, merged onto
  // each pad other than the current one. Throws when a setting does not fit
  // its pad's source.
  workspace_state::SharedState stateWith(const domain::SampleEditSettings& edit) const;
  // Stages `edit` on the target pads and queues it, committing at once when
  // nothing is in flight.
  void apply(const domain::SampleEditSettings& edit, bool standalone);
  // Starts the next queued change (a waiting tempo first); false when none
  // started, the staged edits then dropped.
  bool commit();
  // Forgets the queued edits and what they staged.
  void dropQueued();
  // Forgets the queued edits and the waiting tempo change.
  void forget();
  void normalize(domain::SampleEditSettings edit);
  // One undo step without a preparation; while an edit commits it waits for
  // it, the newest value winning.
  void changePlaybackTempo(double bpm, bool followExternalTempo);
  // The host's tempo when it gives one, else the kit's.
  std::optional<double> effectTempo() const;

  const std::deque<PendingEdit>& pending() const { return queue; }
  const std::optional<domain::SampleEditSettings>& staged(int pad) const;
  // What later edits of the pad build on: its staged edit, else its first
  // layer's, else the default.
  domain::SampleEditSettings latest(int pad) const;

private:
  SessionShared& shared;
  Session& session;
  std::array<std::optional<domain::SampleEditSettings>, padCount> stagedEdits;
  std::deque<PendingEdit> queue;
  std::optional<domain::KitPlaybackTempo> pendingTempo;
};

} // namespace sorvane::prototype::workspace
