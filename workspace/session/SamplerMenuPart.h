#pragma once

#include "workspace/session/SamplerViewMenuRequest.h"

#include <vector>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class SamplerCueAssignmentPart;
class ProjectDocument;
class SamplerOperationPart;
class SamplerSourcePart;

// The sampler's asynchronous menus: which pads the "Current" menu offers,
// what a menu keeps from the moment it opened, and whether its answer may
// still be applied when it comes.
//
// Threads: message thread only. It holds no state of its own: every answer
// is read from the session as it stands.
class SamplerMenuPart {
public:
  SamplerMenuPart(SessionShared& shared, const SamplerCueAssignmentPart& cueAssignment, const ProjectDocument& document,
                  const SamplerOperationPart& samplerOperations, const SamplerSourcePart& samplerSources)
      : shared(shared), cueAssignment(cueAssignment), document(document), samplerOperations(samplerOperations),
        samplerSources(samplerSources) {}
  SamplerMenuPart(const SamplerMenuPart&) = delete;
  SamplerMenuPart& operator=(const SamplerMenuPart&) = delete;

  std::vector<int> reopenablePads() const;
  // The request a sampler menu carries to its answer.
  SamplerViewMenuRequest capture(int pad) const;
  // The kit and current pad the request saw are current and nothing runs.
  bool requestCurrent(const SamplerViewMenuRequest& request) const;
  // No sampler load, cue assignment, sampler operation or confirmation is
  // in the way, both generations hold and the pad is a pad.
  bool choiceAllowed(const SamplerViewMenuRequest& request) const;

private:
  SessionShared& shared;
  const SamplerCueAssignmentPart& cueAssignment;
  const ProjectDocument& document;
  const SamplerOperationPart& samplerOperations;
  const SamplerSourcePart& samplerSources;
};

} // namespace sorvane::prototype::workspace
