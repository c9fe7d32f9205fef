#include "workspace/session/EditGesturePart.h"

#include "workspace/WorkspaceState.h"
#include "workspace/session/EditPreviewsPart.h"
#include "workspace/session/LiveElasticPart.h"
#include "workspace/session/LiveSamplePreviewPart.h"
#include "workspace/session/LiveSampleStatesPart.h"
#include "workspace/session/SampleEditPart.h"
#include "workspace/session/SessionShared.h"
#include "workspace/session/WaveformPreviewPart.h"

#include <cstddef>
#include <stdexcept>

namespace sorvane::prototype::workspace {
namespace {

// Some pad that sounds in both kits plays another edit in `edited`.
bool editsDiffer(const workspace_state::State& edited, const workspace_state::State& current) {
  for (int pad = 0; pad < static_cast<int>(workspace_state::State::padCount); ++pad) {
    if (!edited.padHoldsSound(pad) || !current.padHoldsSound(pad))
      continue;
    const auto index = static_cast<std::size_t>(pad);
    if (!(edited.kit.pad(index).layers().front().edit() == current.kit.pad(index).layers().front().edit()))
      return true;
  }
  return false;
}

} // namespace

void EditGesturePart::controlMoved(const domain::SampleEditSettings& moved) {
  editPreviews.setLiveEditUnderWay(true);
  waveformPreview.cancel();
  liveElastic.previewEdit(moved);
  // Pitch and time are heard at once through the live starts; the kit as
  // edited is rendered beside them whenever it differs from the applied one,
  // and also while a commit is being prepared beside.
  workspace_state::SharedState edited;
  try {
    edited = sampleEdits.stateWith(moved);
  } catch (const std::exception&) {
    // The view shows why the edit is invalid; nothing is previewed.
  }
  const auto& current = shared.state();
  if (edited != nullptr &&
      (editsDiffer(*edited, *current) || (shared.preparations().inFlight() && shared.preparations().nonBlocking())))
    liveSamplePreview.request(std::move(edited));
  else
    liveSamplePreview.finish(true);
}

void EditGesturePart::moveCancelled() {
  editPreviews.setLiveEditUnderWay(false);
  liveElastic.endEdit();
  liveSamplePreview.settle();
  waveformPreview.request();
}

void EditGesturePart::equalizerMoved(const domain::SampleEditSettings& moved) {
  waveformPreview.cancel();
  liveSampleStates.previewEdit(moved);
}

void EditGesturePart::equalizerMoveEnded() {
  liveSamplePreview.settle();
  waveformPreview.request();
}

void EditGesturePart::committed(const domain::SampleEditSettings& edit, std::optional<int> control,
                                bool positionsInFrames) {
  editPreviews.noteCommit(control, positionsInFrames);
  editPreviews.setLiveEditUnderWay(false);
  // The live pitch and time stay while their commit is on its way.
  liveElastic.cancelPreparation();
  sampleEdits.apply(edit, false);
  liveSamplePreview.settle();
}

} // namespace sorvane::prototype::workspace
