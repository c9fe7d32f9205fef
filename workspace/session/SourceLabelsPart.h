#pragma once

#include "kit/SampleSource.h"
#include "workspace/SamplerSourceSnapshot.h"

#include <functional>
#include <optional>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class SamplerCueAssignmentPart;
class ProjectDocument;
class HostedPart;
class SamplerOperationPart;
class SamplerOutputRefreshPart;
class SamplerSourcePart;
class SamplerStatusPart;
class UndoHistoryPart;

// The sampler source's confirmed tempo and key labels: stored in the kit
// and on the cue pads' copies of the same file as one undo step, and taken
// from the kit by a newly installed copy of a file it labels.
//
// Threads: message thread only; the kit is changed under the session's
// engine lock.
class SourceLabelsPart {
public:
  SourceLabelsPart(SessionShared& shared, SamplerCueAssignmentPart& cueAssignment, ProjectDocument& document,
                   HostedPart& hosting, SamplerOperationPart& samplerOperations,
                   SamplerOutputRefreshPart& samplerOutput, SamplerSourcePart& samplerSources,
                   SamplerStatusPart& samplerStatus, UndoHistoryPart& undoHistory)
      : shared(shared), cueAssignment(cueAssignment), document(document), hosting(hosting),
        samplerOperations(samplerOperations), samplerOutput(samplerOutput), samplerSources(samplerSources),
        samplerStatus(samplerStatus), undoHistory(undoHistory) {}
  SourceLabelsPart(const SourceLabelsPart&) = delete;
  SourceLabelsPart& operator=(const SourceLabelsPart&) = delete;

  // Stores confirmed labels of the sampler's source in the kit and the cue
  // pads' sources as one direct undo step "confirm source tempo/key", with
  // `snapshot` (the sampler page now) as its before side. True when it did;
  // refusals are silent, kit failures an alert on the sampler line.
  bool confirm(const domain::SourceMusicAnnotations& labels,
               const std::optional<workspace_state::SamplerSourceSnapshot>& snapshot);
  // A newly installed source takes the kit's labels of the same file.
  void adoptKitLabels(domain::SampleSource& source) const;
  // Whether the sampler view previews pitch or time live (its own flag);
  // empty: it does not.
  void setLivePreviewCheck(std::function<bool()> pending) { livePreviewPending = std::move(pending); }

private:
  SessionShared& shared;
  SamplerCueAssignmentPart& cueAssignment;
  ProjectDocument& document;
  HostedPart& hosting;
  SamplerOperationPart& samplerOperations;
  SamplerOutputRefreshPart& samplerOutput;
  SamplerSourcePart& samplerSources;
  SamplerStatusPart& samplerStatus;
  UndoHistoryPart& undoHistory;
  std::function<bool()> livePreviewPending;
};

} // namespace sorvane::prototype::workspace
