#pragma once

#include "kit/SampleEditSettings.h"

#include <optional>

namespace sorvane::prototype::workspace {

class SessionShared;
class EditPreviewsPart;
class LiveElasticPart;
class LiveSamplePreviewPart;
class LiveSampleStatesPart;
class SampleEditPart;
class WaveformPreviewPart;

// The Edit page's gestures as the session takes them: a control moved to a
// value, the move given up, the equalizer dragged and let go, and the
// commit. The page only reports them; this part decides which previews run
// (pitch and time at once, the equalizer live, the edited kit rendered in
// the background) and what is committed.
//
// Threads: message thread.
class EditGesturePart {
public:
  EditGesturePart(SessionShared& shared, EditPreviewsPart& editPreviews, WaveformPreviewPart& waveformPreview,
                  LiveElasticPart& liveElastic, LiveSamplePreviewPart& liveSamplePreview,
                  LiveSampleStatesPart& liveSampleStates, SampleEditPart& sampleEdits)
      : shared(shared), editPreviews(editPreviews), waveformPreview(waveformPreview), liveElastic(liveElastic),
        liveSamplePreview(liveSamplePreview), liveSampleStates(liveSampleStates), sampleEdits(sampleEdits) {}
  EditGesturePart(const EditGesturePart&) = delete;
  EditGesturePart& operator=(const EditGesturePart&) = delete;

  // A control moved, making the edit `moved`.
  void controlMoved(const domain::SampleEditSettings& moved);
  // The move was given up: the applied edit plays again.
  void moveCancelled();
  // An equalizer control moved, making the edit `moved`.
  void equalizerMoved(const domain::SampleEditSettings& moved);
  void equalizerMoveEnded();
  // The user committed `edit`; `control` is the control last changed and
  // `positionsInFrames` whether its positions were entered in frames.
  void committed(const domain::SampleEditSettings& edit, std::optional<int> control, bool positionsInFrames);

private:
  SessionShared& shared;
  EditPreviewsPart& editPreviews;
  WaveformPreviewPart& waveformPreview;
  LiveElasticPart& liveElastic;
  LiveSamplePreviewPart& liveSamplePreview;
  LiveSampleStatesPart& liveSampleStates;
  SampleEditPart& sampleEdits;
};

} // namespace sorvane::prototype::workspace
