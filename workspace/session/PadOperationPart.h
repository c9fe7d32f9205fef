#pragma once

#include "kit/Pad.h"
#include "kit/SampleEditSettings.h"
#include "workspace/WorkspaceState.h"

#include <juce_core/juce_core.h>

#include <bitset>
#include <cstdint>
#include <optional>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class ProjectDocument;
class HostedPart;
class PreparationFlowPart;
class SelectedPadEditPart;
class UndoHistoryPart;

// What the user does to whole pads: copy, swap, clear, look, rename, bounce
// and the drag of one pad onto another.
//
// Threads: message thread only. Each call checks first and reports a
// refusal as an error status; a false return means nothing started. The
// copy, swap, clear, bounce and transfer end in a preparation of the
// session, the look and rename commits are direct undo steps taken under
// the engine lock. The current pad's unapplied Edit view entry arrives as
// `settings`.
class PadOperationPart {
public:
  static constexpr int padCount = static_cast<int>(workspace_state::State::padCount);
  using Pads = std::bitset<padCount>;

  // What a pad drag keeps from its start.
  struct Drag {
    workspace_state::SharedState state;
    int source = 0;
    int currentPad = 0;
    std::uint64_t outputGeneration = 0;
    // The Edit view's entry at drag start, when the current pad was loaded.
    std::optional<domain::SampleEditSettings> editSettings;
  };

  PadOperationPart(SessionShared& shared, ProjectDocument& document, HostedPart& hosting,
                   PreparationFlowPart& preparationFlow, SelectedPadEditPart& selectedPadEdits,
                   UndoHistoryPart& undoHistory)
      : shared(shared), document(document), hosting(hosting), preparationFlow(preparationFlow),
        selectedPadEdits(selectedPadEdits), undoHistory(undoHistory) {}
  PadOperationPart(const PadOperationPart&) = delete;
  PadOperationPart& operator=(const PadOperationPart&) = delete;

  // A loaded one-layer pad onto a different pad that is empty or holds one
  // loaded layer.
  bool canArrangePads(int source, int destination) const;
  static bool canArrangePads(const workspace_state::State& state, int source, int destination);
  bool arrangePads(int source, int destination, bool copy, const domain::SampleEditSettings& settings,
                   bool callerSuspended);
  bool clearPad(int pad);
  bool changePadAppearance(int pad, domain::PadAppearance appearance);
  bool renamePadSample(int pad, const juce::String& name);
  // Neutral on all 128 pads, as one undo step.
  bool resetAllPadColours();
  // Clears the pads as one preparation, guarded by the output generation.
  bool clearSelectedPads(const Pads& pads, std::uint64_t outputGeneration);
  // Pads without layers drop out of `pads`; the rest must each hold one
  // loaded sound.
  bool bounceSelectedPads(const juce::File& folder, Pads& pads);

  // Refusals of a drag start (none when it may start), in their order.
  bool mayStartPadDrag(int source) const;
  Drag capturePadDrag(int source, std::optional<domain::SampleEditSettings> editSettings) const;
  // The drag's State and current pad are still current and nothing is in
  // flight.
  bool padDragCurrent(const Drag& drag) const;
  // The destination's own edits would be lost: ask to keep or reset them.
  bool padTransferAsks(const Drag& drag, int destination) const;
  bool commitPadTransfer(const Drag& drag, int destination, bool copy,
                         std::optional<domain::SampleReplacementEditPolicy> policy);

private:
  SessionShared& shared;
  ProjectDocument& document;
  HostedPart& hosting;
  PreparationFlowPart& preparationFlow;
  SelectedPadEditPart& selectedPadEdits;
  UndoHistoryPart& undoHistory;
};

} // namespace sorvane::prototype::workspace
