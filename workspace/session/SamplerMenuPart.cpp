#include "workspace/session/SamplerMenuPart.h"

#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

std::vector<int> SamplerMenuPart::reopenablePads() const {
  return workspace::reopenableSamplerPads(*session.state());
}

SamplerViewMenuRequest SamplerMenuPart::capture(int pad) const {
  SamplerViewMenuRequest request;
  request.state = session.state();
  request.pad = pad;
  request.currentPad = session.selectedPad();
  request.sourceGeneration = session.samplerSources().generation();
  // The audition generation, as every pad menu's guard: it moves when the
  // output starts or stops and when playback is replaced.
  request.playbackGeneration = session.engineAuditionGeneration();
  request.projectRevision = session.document().changes();
  request.outputRate = session.engineOutputRate();
  request.closing = session.shutdownFlag();
  return request;
}

bool SamplerMenuPart::requestCurrent(const SamplerViewMenuRequest& request) const {
  return request.state == session.state() && request.currentPad == session.selectedPad() &&
         !session.preparations().inFlight();
}

bool SamplerMenuPart::choiceAllowed(const SamplerViewMenuRequest& request) const {
  const auto& sources = session.samplerSources();
  return requestCurrent(request) && !session.document().isConfirmationOpen() && !sources.loadInFlight() &&
         !session.cueAssignment().waiting() && !session.samplerOperations().busy() &&
         request.sourceGeneration == sources.generation() &&
         session.auditionGenerationHolds(request.playbackGeneration) && request.pad >= 0 &&
         request.pad < Session::padCount;
}

} // namespace sorvane::prototype::workspace
