#pragma once

#include "decoding/LoadedSample.h"
#include "sampler/SamplerCue.h"
#include "workspace/WorkspaceState.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sorvane::engine {
class PlaybackSnapshot;
}

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class SamplerCueAssignmentPart;
class EditPreviewsPart;
class HostedPart;
class PreparedAudioPart;
class SampleEditPart;
class SamplerSourcePart;
class SamplerStatusPart;

// Moved cue boundaries heard on the pads that play the sampler's source,
// through a temporary playback of the engine; the kit, its history and its
// changed flag stay as they are, and the real kit's playback, saved at the
// start, goes back at the end.
//
// Threads: message thread, under the session's engine lock.
class SamplerCuePreviewPart {
public:
  SamplerCuePreviewPart(SessionShared& shared, SamplerCueAssignmentPart& cueAssignment, EditPreviewsPart& editPreviews,
                        HostedPart& hosting, PreparedAudioPart& preparedAudio, SampleEditPart& sampleEdits,
                        SamplerSourcePart& samplerSources, SamplerStatusPart& samplerStatus);
  ~SamplerCuePreviewPart();
  SamplerCuePreviewPart(const SamplerCuePreviewPart&) = delete;
  SamplerCuePreviewPart& operator=(const SamplerCuePreviewPart&) = delete;

  void preview(const LoadedSample& source, const std::vector<SamplerCue>& cues);
  // Puts the real kit back in the engine when nothing else changed.
  void end();
  // An activation installed its playback, which took the preview's place
  // in the engine even when the kit stayed the same.
  void playbackReplaced();
  // A new kit was installed: a preview made on another kit, or on the
  // playback an activation replaced, ends.
  void followKit();
  bool active() const { return base != nullptr; }

private:
  SessionShared& shared;
  SamplerCueAssignmentPart& cueAssignment;
  EditPreviewsPart& editPreviews;
  HostedPart& hosting;
  PreparedAudioPart& preparedAudio;
  SampleEditPart& sampleEdits;
  SamplerSourcePart& samplerSources;
  SamplerStatusPart& samplerStatus;
  // The kit the preview was made on, its saved playback and the output
  // generation it was compiled for.
  workspace_state::SharedState base;
  std::unique_ptr<const engine::PlaybackSnapshot> saved;
  std::uint64_t outputGeneration = 0;
  // The saved playback is no longer the kit's: it is not put back.
  bool replaced = false;
};

} // namespace sorvane::prototype::workspace
