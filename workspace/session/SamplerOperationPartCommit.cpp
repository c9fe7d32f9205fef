/*
 * Takes what a source processing job posts back and lets it change the session only while its
 * request is current. A final result passes the generation, error, kit, output and memory tests
 * before adoptProcessedSource publishes it or hands the changed pads to the preparation flow.
 * Original previews and peaks update the view without ending the operation, unless a preview does
 * not fit in memory.
 */
#include "workspace/session/SamplerOperationPart.h"
#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {

void SamplerOperationPart::commitProcessedSource(SourceProcessingOutcome outcome) {
  // A superseded result returns without calling end, which would clear the flags of an operation
  // started since.
  if (!session.samplerStems().isCurrentRequest(outcome.generation))
    return;
  if (outcome.error.isNotEmpty()) {
    end("Could not process source: " + outcome.error, true);
    return;
  }
  if (outcome.captured != shared.state() || outcome.outputEpoch != shared.engineOutputGeneration()) {
    end("The project or output changed. Apply the source processing again.", true);
    return;
  }
  if (!outcome.result || !session.samplerPreviewMemory().admit(outcome.result->source, outcome.result->playback,
                                                               &outcome.result->pitchContext)) {
    end("Processed source exceeds the live sound budget. Use a shorter source or clear undo history.", true);
    return;
  }
  if (outcome.next != nullptr)
    session.kitReplacement().dropOpenedStatus();
  adoptProcessedSource(std::move(*outcome.result), std::move(outcome.next), "process sampler source",
                       "Could not activate the processed source. Please try again.");
}

void SamplerOperationPart::adoptProcessedSource(ProcessedSamplerSource result, SharedState next,
                                                const juce::String& label, const juce::String& activationFailure) {
  // The page is captured before anything is published, as it becomes the earlier side of the undo
  // step.
  const auto before = session.samplerParameters().capturePage();
  processed = std::move(result);
  // Only the workspace hold is released. operationBusy is left alone, so cancel can still drop a
  // pad update that is waiting.
  workspaceHeld = false;
  if (next == nullptr) {
    session.undoHistory().record(
        {shared.state(), shared.currentPad(), label, before, session.samplerParameters().snapshotOf(*processed)});
    publishSource();
    return;
  }
  if (viewHooks.progress)
    viewHooks.progress(true, "Updating assigned cue pads...", session.samplerStems().available(),
                       session.samplerStems().supported(), -1.0);
  session.samplerParameters().setPendingChange(before);
  if (!session.preparationFlow().request({}, shared.currentPad(), std::move(next), Session::Change::samplerSource,
                                         label)) {
    session.samplerParameters().setPendingChange(std::nullopt);
    end(activationFailure, true);
  }
}

void SamplerOperationPart::commitOriginalPreview(OriginalPreviewUpdate update) {
  if (!session.samplerStems().isCurrentRequest(update.generation) ||
      update.outputEpoch != shared.engineOutputGeneration())
    return;
  // A preview that is not admitted stops the whole job through cancel, so the user reads the
  // cancelled text and no retry is kept.
  if (!session.samplerPreviewMemory().admit(update.source, update.playback, nullptr)) {
    cancel();
    return;
  }
  session.samplerSources().setPlayback(std::move(update.playback));
  session.samplerStems().replaceLive(std::move(update.stems));
  // The preview is read from the live set just replaced, so this step has to follow replaceLive.
  if (viewHooks.preparedPlayback)
    viewHooks.preparedPlayback(session.samplerStems().live().preview);
}

void SamplerOperationPart::deliverProcessingPeaks(std::uint64_t generation, std::uint64_t outputEpoch,
                                                  std::vector<engine::DecodedAudio::Peak> peaks) {
  if (!session.samplerStems().isCurrentRequest(generation) || outputEpoch != shared.engineOutputGeneration())
    return;
  if (viewHooks.processingPeaks)
    viewHooks.processingPeaks(std::move(peaks));
}

} // namespace sorvane::prototype::workspace
