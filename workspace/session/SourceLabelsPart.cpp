/*
 * Writes confirmed tempo and key labels through every copy of the sampler's source, and gives a
 * newly installed source the labels the kit already holds. confirm() builds a complete new state
 * and a matching sampler snapshot on the side, records the undo step, and only then installs the
 * state and relabels the loaded source and its renders. adoptKitLabels() works the other way, from
 * the kit to one source, and changes nothing in the session.
 */
#include "workspace/session/SourceLabelsPart.h"

#include "kit/SampleSourceLabels.h"
#include "workspace/session/Session.h"

#include <cmath>
#include <exception>

namespace sorvane::prototype::workspace {
namespace {

using domain::AnnotationState;

// An empty value, NaN and infinity all count as out of range; both limits themselves are allowed.
bool bpmInRange(std::optional<double> bpm) {
  return bpm && std::isfinite(*bpm) && *bpm >= SamplerTempoOptions::minimumBpm &&
         *bpm <= SamplerTempoOptions::maximumBpm;
}

} // namespace

bool SourceLabelsPart::confirm(const domain::SourceMusicAnnotations& labels,
                               const std::optional<workspace_state::SamplerSourceSnapshot>& snapshot) {
  // Held until the method returns, so the state copied below is still the current one when its
  // successor is installed.
  const auto lock = shared.lockEngineState();
  auto& sources = samplerSources;
  const auto& operations = samplerOperations;
  const auto& cueAssigning = cueAssignment;
  if (!labels.isValid() || !hosting.recallCurrent() || !sources.source() || !snapshot ||
      operations.workspaceOperationRunning() || document.isConfirmationOpen() || sources.loadInFlight() ||
      operations.busy() || cueAssigning.waiting() || cueAssigning.inFlight() || samplerOutput.inFlight() ||
      operations.processedSource() || operations.parameterChangePending() ||
      (livePreviewPending && livePreviewPending()))
    return false;
  const auto source = sources.source()->source;
  const auto old = source.annotations();
  // Unchanged labels would only add an undo step that does nothing.
  if (old == labels)
    return false;

  try {
    // All changes go into this copy, so a return or an exception before install() leaves the
    // session's kit as it was.
    auto next = std::make_shared<workspace_state::State>(*shared.state());
    const auto found = next->kit.findSource(source.id());
    if (found != next->kit.sources().end()) {
      // The ID now names another file: its labels are not this source's.
      if (!domain::sameSampleSource(*found, source))
        return false;
      next->kit.setSourceAnnotations(source.id(), labels);
    } else {
      next->kit.addSource(source.withAnnotations(labels));
    }
    const auto labelled = source.withAnnotations(labels);
    // Cue pads hold their own copies of the source, which would keep the old labels if only the
    // kit changed. One slot with the same ID but another file refuses the whole change.
    for (auto& slot : next->padCueSources) {
      if (!slot || slot->source.id() != source.id())
        continue;
      if (!domain::sameSampleSource(slot->source, source))
        return false;
      domain::copyAnnotationsIfSameSource(slot->source, labelled);
    }

    auto after = *snapshot;
    domain::copyAnnotationsIfSameSource(after.workspaceSource.source, labelled);
    domain::copyAnnotationsIfSameSource(after.viewSource.source, labelled);
    // A change of key alone leaves the page's tempo as it is. Confirming 120 sets the page to 120;
    // going back to no label uses the file's own tempo, say 95, if it is in range, and otherwise
    // clears it.
    if (labels.tempoState != old.tempoState || labels.confirmedBpm != old.confirmedBpm) {
      // Unknown, or a file without a usable tempo, leaves the page without one.
      if (labels.tempoState == AnnotationState::confirmed)
        after.sourceBpm = labels.confirmedBpm;
      else if (labels.tempoState == AnnotationState::none && bpmInRange(sources.source()->tempo))
        after.sourceBpm = *sources.source()->tempo;
      else
        after.sourceBpm.reset();
      // The tempo controls show the page's source tempo, or Unknown.
      after.sourceBpmKnown = after.sourceBpm.has_value();
      // When the tempo becomes unknown, the view keeps its last number; only the known flag tells
      // that it no longer counts.
      if (after.sourceBpm)
        after.viewSourceBpm = *after.sourceBpm;
    }

    // Must come before install(): shared.state() still returns the state from before the change,
    // which is what the undo step needs.
    undoHistory.record({shared.state(), shared.currentPad(), "confirm source tempo/key", *snapshot, after, 0});
    shared.install(std::move(next));
    sources.relabel(labelled);
    samplerOperations.relabelRenders(labelled);
    document.noteChange();
    shared.refreshPadButtons(true);
    hosting.publishStateReporting();
    return true;
  } catch (const std::exception& error) {
    samplerStatus.show("Could not save source labels: " + juce::String::fromUTF8(error.what()), true);
    return false;
  }
}

void SourceLabelsPart::adoptKitLabels(domain::SampleSource& source) const {
  const auto& kit = shared.state()->kit;
  const auto found = kit.findSource(source.id());
  // A match by ID settles the matter. The search by content below runs only for an ID the kit does
  // not know.
  if (found != kit.sources().end()) {
    domain::copyAnnotationsIfSameSource(source, *found);
    return;
  }
  std::optional<domain::SourceMusicAnnotations> agreed;
  for (const auto& other : kit.sources()) {
    // Other kit entries with the same bytes count only if they agree. Two copies labelled 120 pass
    // that on; one with 120 and one with 90 leave the source with its own labels.
    if (!other.identity().sameBytes(source.identity()))
      continue;
    if (agreed && !(*agreed == other.annotations()))
      return;
    agreed = other.annotations();
  }
  if (agreed && !(*agreed == source.annotations()))
    source = source.withAnnotations(*agreed);
}

} // namespace sorvane::prototype::workspace
