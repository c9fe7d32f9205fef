/*
 * Tracks the one request in flight and the load, pad labels and deferred click that belong to it.
 * Starting and finishing move only the flags; abandoning also drops those leftovers, but leaves
 * the generation and the editing hold as they are.
 */
#include "workspace/session/PreparationPart.h"

namespace sorvane::prototype::workspace {

void PreparationPart::start(bool nonBlocking, bool auditionGuarded) {
  running = true;
  unblocked = nonBlocking;
  guarded = auditionGuarded;
}

void PreparationPart::finish() {
  running = false;
  unblocked = false;
  guarded = false;
}

void PreparationPart::abandon() {
  finish();
  load.reset();
  clearPadLabels();
  editResume.reset();
  deferred.reset();
  failure.clear();
}

const PreparationPart::PendingLoad* PreparationPart::cancellableLoad() const {
  // A load held for generation 4 cannot be cancelled once the current one is 5.
  return running && load && load->generation == current ? &*load : nullptr;
}

void PreparationPart::labelPadsFor(std::uint64_t generation) {
  clearPadLabels();
  labelsGeneration = generation;
}

void PreparationPart::clearPadLabels() {
  for (auto& label : labels)
    label.reset();
}

const PreparationPart::PadLabel& PreparationPart::padLabel(int pad) const {
  // Clamps, so pad -1 reads pad 0.
  return labels[static_cast<std::size_t>(juce::jlimit(0, padCount - 1, pad))];
}

bool PreparationPart::isPadPreparing(int pad) const {
  // Labels of an older generation do not count as preparing.
  return pad >= 0 && pad < padCount && running && labelsGeneration == current &&
         labels[static_cast<std::size_t>(pad)].has_value();
}

void PreparationPart::runBeforeCommit(const workspace_state::PreparedState& result) const {
  if (beforeCommit)
    beforeCommit(result);
}

} // namespace sorvane::prototype::workspace
