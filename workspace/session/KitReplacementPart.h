#pragma once

#include "decoding/DecodedAudio.h"
#include "kit/ControllerProfile.h"
#include "workspace/PreparedState.h"
#include "workspace/WorkspaceState.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;

// Puts a whole new kit in place of the session's: a new project's, an opened
// one's or a factory kit. It stops what plays, drops the old kit's history,
// previews and preparation in flight, installs the new kit and tells the
// listeners once each; the project document takes the kit's file and its
// unsaved state.
//
// Threads: message thread only. A replacement runs under the engine's host
// lock, which it takes itself; nothing runs in the background, since what it
// installs was read or prepared before.
class KitReplacementPart {
public:
  // What replaces the kit.
  struct Replacement {
    workspace_state::SharedState state;
    // The sounds the new kit holds, charged to the budget while alive.
    std::vector<std::weak_ptr<const engine::DecodedAudio>> liveAudio;
    // Empty for an untitled kit; relative references resolve against it.
    juce::File file;
    int selectedPad = 0;
    // Shown again once the kit is prepared for the output.
    juce::String status;
    // False when the kit already differs from its file.
    bool saved = true;
    // Prepared for the output already: installed with `profile` in place of
    // the preparation the heartbeat would start.
    std::shared_ptr<workspace_state::PreparedState> prepared;
    std::shared_ptr<const domain::ControllerProfile> profile;
    // False: the caller refreshes the pads once it has finished.
    bool refresh = true;
  };

  KitReplacementPart(SessionShared& shared, Session& session) : shared(shared), session(session) {}
  KitReplacementPart(const KitReplacementPart&) = delete;
  KitReplacementPart& operator=(const KitReplacementPart&) = delete;

  // Hosted, the host's engine plays the new kit first; throws, with nothing
  // changed, when it cannot, or when a prepared kit no longer fits the
  // output or the engine refuses it.
  void replace(Replacement replacement);
  // Replaces the project with factory kit `index`; false with its status
  // when it could not. The caller has asked the unsaved-changes question.
  bool installFactoryKit(std::size_t index);

  // The replacement's status, shown again once the kit is prepared for the
  // output; empty when none waits.
  const juce::String& openedStatus() const { return openedProjectStatus; }
  // A later change of the kit speaks for itself.
  void dropOpenedStatus() { openedProjectStatus.clear(); }

private:
  SessionShared& shared;
  Session& session;
  juce::String openedProjectStatus;
};

} // namespace sorvane::prototype::workspace
