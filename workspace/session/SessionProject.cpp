#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

void Session::abandonPreparationInFlight() {
  // The caller moves the preparation generation on, so the job's late result
  // is dropped as superseded; without this the workspace would wait for it
  // for good.
  if (!preparing.inFlight())
    return;
  if (const auto& load = preparing.pendingLoad()) {
    auditioning.endPads(load->generation, false);
    load->cancel->exchange(true);
  }
  preparing.abandon();
  setBusy(false);
}

} // namespace sorvane::prototype::workspace
