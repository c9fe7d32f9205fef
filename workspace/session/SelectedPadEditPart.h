#pragma once

#include "kit/PadPlaybackSettings.h"
#include "kit/SampleEditSettings.h"
#include "workspace/WorkspaceState.h"

#include <bitset>
#include <cstdint>
#include <optional>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class ProjectDocument;
class HostedPart;
class PadSelectionPart;
class PreparationFlowPart;
class UndoHistoryPart;

// The batch edits of the selected pads, and the pad playback editor's view
// and commits. Each batch edit checks the workspace, the output and the
// value, edits a copy of the State pad by pad and hands it to one
// preparation (one undo step); a refusal or "nothing changed" is a status
// report. `expectedGeneration` is the output generation a menu or prompt
// kept (SessionShared::choiceGeneration); absent, the current output
// stands. The window's own busy flags are its to check.
//
// Threads: message thread only. The colour commit is a direct undo step
// taken under the engine lock.
class SelectedPadEditPart {
public:
  static constexpr int padCount = static_cast<int>(workspace_state::State::padCount);
  using Pads = std::bitset<padCount>;

  // What the pad playback editor shows: the representative pad of the
  // targets (the selection in selection mode, else the current pad), its
  // settings, the fields where the targets differ, their number and whether
  // a loaded target has a sample gain.
  struct PadPlaybackView {
    int pad = -1;
    domain::PadPlaybackSettings settings;
    std::uint8_t mixed = 0;
    std::uint64_t count = 0;
    bool gainPresent = false;
  };

  SelectedPadEditPart(SessionShared& shared, ProjectDocument& document, HostedPart& hosting,
                      PadSelectionPart& padSelection, PreparationFlowPart& preparationFlow,
                      UndoHistoryPart& undoHistory)
      : shared(shared), document(document), hosting(hosting), padSelection(padSelection),
        preparationFlow(preparationFlow), undoHistory(undoHistory) {}
  SelectedPadEditPart(const SelectedPadEditPart&) = delete;
  SelectedPadEditPart& operator=(const SelectedPadEditPart&) = delete;

  void clearOrNormalizeSelectedPads(const Pads& pads, bool clear,
                                    std::optional<std::uint64_t> expectedGeneration = std::nullopt);
  // Kinds: 0 voices, 1 choke, 2 mode, 3 release, 4 balance, 5 attack,
  // 6 decay, 7 sustain, 8 reset.
  void applySelectedPadPlayback(const Pads& pads, int kind, std::int64_t value,
                                std::optional<std::uint64_t> expectedGeneration = std::nullopt);
  // Kinds: 0 gain step, 1 gain reset, 2 direction, 3 fade in, 4 fade out,
  // 5 Reverb, 6 Low-pass, 7 Drive, 8 Delay, 9 Echo, 10 bypass, 11 effects
  // reset, 12 sample edits reset.
  void applySelectedSoundEdit(const Pads& pads, int kind, std::int32_t value,
                              std::optional<std::uint64_t> expectedGeneration = std::nullopt);
  // Colour 0 to 9 on every pad of the set, as one direct undo step.
  bool setSelectedPadColour(const Pads& pads, int colour);
  // One pad's playback with the Edit view's settings of it, as one undo step.
  bool changePadPlayback(int pad, const domain::PadPlaybackSettings& playback,
                         const domain::SampleEditSettings& settings);
  Pads playbackTargets() const;
  PadPlaybackView padPlaybackView() const;
  // The editor's commit on the selected pads: `field` of `values` onto every
  // pad of `pads` (reset also clears the loaded pads' sample gains), with
  // the Edit view's settings of the current pad when given, while the
  // output the gesture began on (`outputGeneration`) still stands. True when
  // a preparation started.
  bool commitSelectedPadPlayback(const Pads& pads, const domain::PadPlaybackSettings& values, int field,
                                 const std::optional<domain::SampleEditSettings>& editSettings,
                                 std::uint64_t outputGeneration);

private:
  SessionShared& shared;
  ProjectDocument& document;
  HostedPart& hosting;
  PadSelectionPart& padSelection;
  PreparationFlowPart& preparationFlow;
  UndoHistoryPart& undoHistory;
};

} // namespace sorvane::prototype::workspace
