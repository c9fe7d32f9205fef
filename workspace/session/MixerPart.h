#pragma once

#include "kit/SampleEditSettings.h"
#include "workspace/MixerGains.h"
#include "workspace/PreparedState.h"
#include "workspace/WorkspaceState.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class ProjectDocument;
class PreparationFlowPart;
class SampleEditPart;

// The Mixer's side of the session: whether it may open, what it captures of
// the workspace, whether that capture still stands, and its gain changes
// committed as one undo step each. The window's Mixer owner holds the
// captured context and shows what these calls answer.
//
// Threads: message thread only. It holds no state of its own; every call
// reads the session as it is, and the context it fills is the caller's.
class MixerPart {
public:
  using SharedState = workspace_state::SharedState;

  // What the Mixer captured of the workspace when it opened or last
  // re-captured the pads; shared by the window and the Mixer's callbacks.
  struct LoudnessContext {
    SharedState state;
    int pad = 0;
    std::uint64_t outputGeneration = 0;
    // `state` with the Edit view's pending edit of the current pad applied.
    SharedState workingState;
    std::vector<workspace_state::MixerInput> inputs;
    std::optional<double> effectTempo;
    // The preparation generation of the Mixer's commit in flight.
    std::optional<std::uint64_t> pendingCommit;
  };
  // What commitGains did with a change.
  enum class Commit { stale, unchanged, pending, refused };
  // What an activation meant to an open Mixer: not the commit it waits for,
  // the commit failed (the session's preparations().notice()), or the pads
  // were captured again.
  enum class Activation { other, failed, recaptured };

  MixerPart(SessionShared& shared, ProjectDocument& document, PreparationFlowPart& preparationFlow,
            SampleEditPart& sampleEdits)
      : shared(shared), document(document), preparationFlow(preparationFlow), sampleEdits(sampleEdits) {}
  MixerPart(const MixerPart&) = delete;
  MixerPart& operator=(const MixerPart&) = delete;

  // The Edit view's edit of the current pad, empty inside when it does not
  // parse; none where no view edits it.
  using PendingEdit = std::optional<std::optional<domain::SampleEditSettings>>;

  // Fills the context from the workspace as it stands, with `pendingEdit`
  // applied to the current pad. Throws std::invalid_argument with the text
  // the window shows.
  void capture(LoudnessContext& context, const PendingEdit& pendingEdit) const;
  bool isCurrent(const LoudnessContext& context) const;
  // Commits a Mixer change as one undo step (change kind 19), or says why
  // not: the context went stale, the kit would not change (the context is
  // captured again), or the preparation was refused.
  Commit commitGains(LoudnessContext& context, SharedState next, bool coversCurrent, const juce::String& label,
                     const PendingEdit& pendingEdit = std::nullopt);
  // Why the Mixer may not open: none when it may, an empty text when it
  // stays shut silently (the kit is busy or `interactionOpen`), else the
  // status to show.
  std::optional<juce::String> openRefusal(bool interactionOpen) const;
  // The window's Mixer button is on: neither the window (`windowBusy`: a
  // chooser, a dialog or an export) nor the session is busy, the output
  // runs at the kit's rate and some pad holds a sound, as opening asks.
  bool buttonEnabled(bool windowBusy) const;
  // The Mixer's first capture, with the preview stopped. Throws
  // std::invalid_argument with the text to show.
  std::shared_ptr<LoudnessContext> open(const PendingEdit& pendingEdit = std::nullopt);
  // After an activation; throws as capture does.
  Activation activated(LoudnessContext& context, const workspace_state::PreparedState& prepared,
                       const PendingEdit& pendingEdit = std::nullopt);

private:
  SessionShared& shared;
  ProjectDocument& document;
  PreparationFlowPart& preparationFlow;
  SampleEditPart& sampleEdits;
};

} // namespace sorvane::prototype::workspace
