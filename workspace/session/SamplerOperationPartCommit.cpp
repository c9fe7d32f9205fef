#include "workspace/session/SamplerOperationPart.h"
#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

void SamplerOperationPart::commitProcessedSource(SourceProcessingOutcome outcome) {
  if (!session.sourceStems.isCurrentRequest(outcome.generation))
    return;
  if (outcome.error.isNotEmpty()) {
    end("Could not process source: " + outcome.error, true);
    return;
  }
  if (outcome.captured != session.currentState || outcome.outputEpoch != session.engineOutputGeneration()) {
    end("The project or output changed. Apply the source processing again.", true);
    return;
  }
  if (!outcome.result || !session.samplerPreviewMemory().admit(outcome.result->source, outcome.result->playback,
                                                               &outcome.result->pitchContext)) {
    end("Processed source exceeds the live sound budget. Use a shorter source or clear undo history.", true);
    return;
  }
  if (outcome.next != nullptr)
    session.kitReplacing.dropOpenedStatus();
  adoptProcessedSource(std::move(*outcome.result), std::move(outcome.next), "process sampler source",
                       "Could not activate the processed source. Please try again.");
}

void SamplerOperationPart::adoptProcessedSource(ProcessedSamplerSource result, SharedState next,
                                                const juce::String& label, const juce::String& activationFailure) {
  const auto before = session.parameters.capturePage();
  processed = std::move(result);
  workspaceHeld = false;
  if (next == nullptr) {
    session.undoing.record(
        {session.currentState, session.currentPad, label, before, session.parameters.snapshotOf(*processed)});
    publishSource();
    return;
  }
  if (viewHooks.progress)
    viewHooks.progress(true, "Updating assigned cue pads...", session.sourceStems.available(),
                       session.sourceStems.supported(), -1.0);
  session.parameters.setPendingChange(before);
  if (!session.preparationFlow().request({}, session.currentPad, std::move(next), Session::Change::samplerSource,
                                         label)) {
    session.parameters.setPendingChange(std::nullopt);
    end(activationFailure, true);
  }
}

void SamplerOperationPart::commitOriginalPreview(OriginalPreviewUpdate update) {
  if (!session.sourceStems.isCurrentRequest(update.generation) ||
      update.outputEpoch != session.engineOutputGeneration())
    return;
  if (!session.samplerPreviewMemory().admit(update.source, update.playback, nullptr)) {
    cancel();
    return;
  }
  session.sources.setPlayback(std::move(update.playback));
  session.sourceStems.replaceLive(std::move(update.stems));
  if (viewHooks.preparedPlayback)
    viewHooks.preparedPlayback(session.sourceStems.live().preview);
}

void SamplerOperationPart::deliverProcessingPeaks(std::uint64_t generation, std::uint64_t outputEpoch,
                                                  std::vector<engine::DecodedAudio::Peak> peaks) {
  if (!session.sourceStems.isCurrentRequest(generation) || outputEpoch != session.engineOutputGeneration())
    return;
  if (viewHooks.processingPeaks)
    viewHooks.processingPeaks(std::move(peaks));
}

} // namespace sorvane::prototype::workspace
