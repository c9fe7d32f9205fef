#include "workspace/session/HostedPart.h"

namespace sorvane::prototype::workspace {

void HostedPart::publish(const state::ProjectState& project, const PadSamples& samples,
                         workspace_state::SharedState state, std::uint64_t mappingCounter, int pad) {
  record.recallId = publisher(project, samples);
  record.lastPublished = std::move(state);
  record.hostStateCounter = mappingCounter;
  record.padPublished = pad;
}

void HostedPart::adopt(std::uint64_t revision, workspace_state::SharedState state, std::uint64_t mappingCounter,
                       int pad) {
  record.recallId = revision;
  record.lastPublished = std::move(state);
  record.hostStateCounter = mappingCounter;
  record.padPublished = pad;
}

bool HostedPart::takeTempoChange() {
  if (!tempoChanges)
    return false;
  const auto number = tempoChanges();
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

void HostedPart::beforePlaybackReplace() const {
  if (beforeReplace)
    beforeReplace();
}

} // namespace sorvane::prototype::workspace
