/*
 * Takes what a source processing job delivers back into the session: the finished result, a
 * preview of the original and the waveform peaks. Each delivery is first checked against the
 * current request generation, so a superseded job changes nothing. A finished result goes through
 * commitProcessedSource to adoptProcessedSource, which publishes it directly or starts a kit
 * preparation for it.
 */
#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

void Session::commitProcessedSource(SourceProcessingOutcome outcome) {
  // Returns without ending the operation, because the busy state now belongs to the newer request.
  if (!sourceStems.isCurrentRequest(outcome.generation))
    return;
  if (outcome.error.isNotEmpty()) {
    endSamplerOperation("Could not process source: " + outcome.error, true);
    return;
  }
  // The states are compared by pointer, so another installed state refuses the outcome even if its
  // content is equal.
  if (outcome.captured != currentState || outcome.outputEpoch != engineOutputGeneration()) {
    endSamplerOperation("The project or output changed. Apply the source processing again.", true);
    return;
  }
  if (!outcome.result ||
      !admitSamplerPreviewAudio(outcome.result->source, outcome.result->playback, &outcome.result->pitchContext)) {
    endSamplerOperation("Processed source exceeds the live sound budget. Use a shorter source or clear undo history.",
                        true);
    return;
  }
  if (outcome.next != nullptr)
    openedProjectStatus.clear();
  adoptProcessedSource(std::move(*outcome.result), std::move(outcome.next), "process sampler source",
                       "Could not activate the processed source. Please try again.");
}

void Session::adoptProcessedSource(ProcessedSamplerSource result, SharedState next, const juce::String& label,
                                   const juce::String& activationFailure) {
  const auto before = samplerParameters.capture ? samplerParameters.capture() : std::nullopt;
  processedSource = std::move(result);
  operationInProgress = false;
  // Without a next state the kit stays as it is, so the change is recorded and published here with
  // no preparation.
  if (next == nullptr) {
    history.record({currentState, currentPad, label, before, snapshotOfProcessedSource(*processedSource)});
    publishSamplerSource();
    return;
  }
  if (samplerProcessing.progress)
    samplerProcessing.progress(true, "Updating assigned cue pads...", sourceStems.available(), sourceStems.supported(),
                               -1.0);
  // Set before the preparation begins and taken back if that fails, so no change stays pending
  // without one.
  pendingParameterChange = before;
  if (!beginPreparation({}, currentPad, std::move(next), Change::samplerSource, label)) {
    pendingParameterChange.reset();
    endSamplerOperation(activationFailure, true);
  }
}

void Session::commitOriginalPreview(OriginalPreviewUpdate update) {
  if (!sourceStems.isCurrentRequest(update.generation) || update.outputEpoch != engineOutputGeneration())
    return;
  // An original that is not admitted ends the whole operation, not just its preview.
  if (!admitSamplerPreviewAudio(update.source, update.playback, nullptr)) {
    cancelSamplerOperation();
    return;
  }
  sources.setPlayback(std::move(update.playback));
  sourceStems.replaceLive(std::move(update.stems));
  if (samplerProcessing.preparedPlayback)
    samplerProcessing.preparedPlayback(sourceStems.live().preview);
}

void Session::deliverProcessingPeaks(std::uint64_t generation, std::uint64_t outputEpoch,
                                     std::vector<engine::DecodedAudio::Peak> peaks) {
  if (!sourceStems.isCurrentRequest(generation) || outputEpoch != engineOutputGeneration())
    return;
  if (samplerProcessing.processingPeaks)
    samplerProcessing.processingPeaks(std::move(peaks));
}

} // namespace sorvane::prototype::workspace
