/*
 * Each answer comes from a callback the plug-in's editor may have bound; an unbound one yields a
 * fixed default.
 */
#include "workspace/session/HostedPart.h"

#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

bool HostedPart::recallCurrent() const {
  return !shared.isHosted() || !recallCheck || recallCheck(record.recallId);
}

bool HostedPart::takeTempoChange() {
  if (!tempoChanges)
    return false;
  const auto number = tempoChanges();
  // Compared for inequality, so several changes between two calls are reported once.
  if (number == lastTempoChangeSeen)
    return false;
  lastTempoChangeSeen = number;
  return true;
}

bool HostedPart::requestOpenProject() const {
  if (!openRequest)
    return false;
  openRequest();
  return true;
}

} // namespace sorvane::prototype::workspace
