/*
 * Records the session's state when a sampler menu opens and judges, when its answer comes, whether
 * that state still holds. capture fills the request, requestCurrent compares its kit and current
 * pad with the live ones, and choiceAllowed adds the generations, the running operations and the
 * pad range.
 */
#include "workspace/session/SamplerMenuPart.h"

#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

std::vector<int> SamplerMenuPart::reopenablePads() const {
  return workspace::reopenableSamplerPads(*shared.state());
}

SamplerViewMenuRequest SamplerMenuPart::capture(int pad) const {
  SamplerViewMenuRequest request;
  request.state = shared.state();
  request.pad = pad;
  request.currentPad = shared.currentPad();
  request.sourceGeneration = samplerSources.generation();
  request.playbackGeneration = shared.choiceGeneration();
  request.projectRevision = document.changes();
  request.outputRate = shared.engineOutputRate();
  request.closing = shared.shutdownFlag();
  return request;
}

bool SamplerMenuPart::requestCurrent(const SamplerViewMenuRequest& request) const {
  return request.state == shared.state() && request.currentPad == shared.currentPad() &&
         !shared.preparations().inFlight();
}

// The menu's pad must lie between 0 and padCount - 1, so -1 and padCount itself are both refused
// even when nothing else has changed.
bool SamplerMenuPart::choiceAllowed(const SamplerViewMenuRequest& request) const {
  const auto& sources = samplerSources;
  return requestCurrent(request) && !document.isConfirmationOpen() && !sources.loadInFlight() &&
         !cueAssignment.waiting() && !samplerOperations.busy() && request.sourceGeneration == sources.generation() &&
         shared.choiceGenerationHolds(request.playbackGeneration) && request.pad >= 0 &&
         request.pad < Session::padCount;
}

} // namespace sorvane::prototype::workspace
