#pragma once

#include "decoding/LoadedSample.h"
#include "kit/TypedId.h"
#include "sampler/SamplerCue.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class ProjectDocument;
class PreparationFlowPart;
class SamplerOperationPart;
class SamplerSourcePart;
class SamplerStatusPart;

// The sampler's cues on their way to becoming pads: the request waiting for
// the workspace to be free (a newer one replaces it), whether its
// preparation runs, and the Sampler page's push of the kit's pads back into
// its view once an assignment ends or is refused.
//
// Threads: message thread only. The assignment is a preparation of the
// session, whose activation tells this part how it ended.
class SamplerCueAssignmentPart {
public:
  // The cues and the source they belong to, with the kit that was current
  // when they were asked for.
  struct Request {
    LoadedSample source;
    std::vector<SamplerCue> cues;
    domain::KitId kitId;
  };

  SamplerCueAssignmentPart(SessionShared& shared, ProjectDocument& document, PreparationFlowPart& preparationFlow,
                           SamplerOperationPart& samplerOperations, SamplerSourcePart& samplerSources,
                           SamplerStatusPart& samplerStatus)
      : shared(shared), document(document), preparationFlow(preparationFlow), samplerOperations(samplerOperations),
        samplerSources(samplerSources), samplerStatus(samplerStatus) {}
  SamplerCueAssignmentPart(const SamplerCueAssignmentPart&) = delete;
  SamplerCueAssignmentPart& operator=(const SamplerCueAssignmentPart&) = delete;

  void setPadSync(std::function<void()> sync) { padSync = std::move(sync); }
  void syncPads() const;

  // Stores the request for the current kit, replacing any older waiting
  // one, and tries it.
  void request(LoadedSample source, std::vector<SamplerCue> cues);
  // Starts the waiting request once no preparation, confirmation or sampler
  // load is running; the heartbeat calls it on every tick.
  void assign();
  // The assignment's preparation was activated, or failed with `failure`,
  // which the sampler's status shows as an alert; a request queued behind
  // a failed one was cut from the cues that failed and goes too.
  void finished(const juce::String& failure);
  // The sampler side was emptied: nothing waits and nothing runs.
  void forget();

  bool waiting() const { return pending.has_value(); }
  bool inFlight() const { return running; }
  // Stands a request in, or takes the waiting one away, without trying it
  // (tests).
  void setWaiting(std::optional<Request> request) { pending = std::move(request); }

private:
  SessionShared& shared;
  ProjectDocument& document;
  PreparationFlowPart& preparationFlow;
  SamplerOperationPart& samplerOperations;
  SamplerSourcePart& samplerSources;
  SamplerStatusPart& samplerStatus;
  std::function<void()> padSync;
  std::optional<Request> pending;
  bool running = false;
};

} // namespace sorvane::prototype::workspace
