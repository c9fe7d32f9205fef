#include "workspace/session/EditGesturePart.h"

#include "workspace/session/EditPreviewsPart.h"
#include "workspace/session/LiveElasticPart.h"
#include "workspace/session/LiveSamplePreviewPart.h"
#include "workspace/session/LiveSampleStatesPart.h"
#include "workspace/session/SampleEditPart.h"
#include "workspace/session/SessionShared.h"
#include "workspace/session/WaveformPreviewPart.h"

#include <stdexcept>

namespace sorvane::prototype::workspace {

void EditGesturePart::controlMoved(const domain::SampleEditSettings& moved, const domain::SampleEditSettings& applied) {
  editPreviews.setLiveEditUnderWay(true);
  waveformPreview.cancel();
  liveElastic.previewEdit(moved);
  // Pitch and time are heard at once; anything else is rendered, and so is
  // everything while a commit is being prepared beside.
  auto rest = moved;
  rest.pitchCents = applied.pitchCents;
  rest.timePermille = applied.timePermille;
  workspace_state::SharedState edited;
  if (!(rest == applied) || (shared.preparations().inFlight() && shared.preparations().nonBlocking())) {
    try {
      edited = sampleEdits.stateWith(moved);
    } catch (const std::exception&) {
      // The view shows why the edit is invalid; nothing is previewed.
    }
  }
  if (edited != nullptr)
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
  sampleEdits.apply(edit, false);
  liveSamplePreview.settle();
}

} // namespace sorvane::prototype::workspace
