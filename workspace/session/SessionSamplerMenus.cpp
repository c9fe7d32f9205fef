/*
 * Captures what a sampler menu was opened on and later compares it with the live session, so that
 * a choice made on an outdated menu is refused.
 */
#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

std::vector<int> Session::reopenableSamplerPads() const {
  return workspace::reopenableSamplerPads(*currentState);
}

SamplerViewMenuRequest Session::captureSamplerMenuRequest(int pad) const {
  SamplerViewMenuRequest request;
  request.state = currentState;
  request.pad = pad;
  request.currentPad = currentPad;
  request.sourceGeneration = sources.generation();
  // The audition generation, as every pad menu's guard: it moves when the
  // output starts or stops and when playback is replaced.
  request.playbackGeneration = engineAuditionGeneration();
  request.projectRevision = changeCounter;
  request.outputRate = engineOutputRate();
  request.closing = workspaceCancelFlag;
  return request;
}

bool Session::samplerMenuRequestCurrent(const SamplerViewMenuRequest& request) const {
  // The state is compared by identity, so a replaced state outdates the request even if its
  // content is equal.
  return request.state == currentState && request.currentPad == currentPad && !preparing.inFlight();
}

bool Session::samplerMenuChoiceAllowed(const SamplerViewMenuRequest& request) const {
  // A choice also has to find the session idle. The pad range is tested here because
  // captureSamplerMenuRequest stores the pad unchecked.
  return samplerMenuRequestCurrent(request) && !confirmationOpen && !sources.loadInFlight() &&
         !cueAssigning.waiting() && !operations.busy() && request.sourceGeneration == sources.generation() &&
         auditionGenerationHolds(request.playbackGeneration) && request.pad >= 0 && request.pad < padCount;
}

} // namespace sorvane::prototype::workspace
