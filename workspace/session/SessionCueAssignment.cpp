/*
 * Puts a sampler source's cues on kit pads. A request waits in a single slot until nothing blocks
 * it; then a changed copy of the current state is built and handed to one preparation, so the
 * current state itself is not edited here.
 */
#include "workspace/session/Session.h"

#include "platform/Random.h"
#include "sampler/CueAssignmentKit.h"

#include <exception>

namespace sorvane::prototype::workspace {

void Session::requestSamplerCueAssignment(LoadedSample source, std::vector<SamplerCue> cues) {
  // A newer request replaces a waiting one. The kit id ties it to the kit it was made for.
  pendingCueAssignment = PendingCueAssignment{std::move(source), std::move(cues), currentState->kit.id()};
  assignSamplerCues();
}

void Session::assignSamplerCues() {
  // Returning here keeps the request, so a later call can still take it.
  if (!pendingCueAssignment || preparing.inFlight() || confirmationOpen || sources.loadInFlight())
    return;
  const auto request = std::move(*pendingCueAssignment);
  // From here on every outcome uses the request up; after an alert the user has to assign again.
  pendingCueAssignment.reset();
  const auto sync = [this] {
    if (onSyncSamplerViewPads)
      onSyncSamplerViewPads();
  };
  const auto alert = [&](const juce::String& text) {
    if (onSamplerStatus)
      onSamplerStatus(text, true);
    sync();
  };

  // The kit was replaced while the request waited: it is dropped without an alert.
  if (currentState->kit.id() != request.kitId) {
    sync();
    return;
  }
  if (!engineOutputReady() || engineOutputRate() != preparing.preparedRate()) {
    alert("The audio output changed. Wait for it to recover, then assign again.");
    return;
  }

  std::shared_ptr<workspace_state::State> next;
  try {
    const auto frames = request.source.audio != nullptr ? request.source.audio->frameCount() : 0;
    auto built = buildCueAssignmentKit(currentState->kit, request.source.source, frames, request.cues, sources.tempo(),
                                       [] { return domain::LayerId(platform::randomUuidBytes()); });
    if (!built.changed) {
      sync();
      return;
    }
    next = std::make_shared<workspace_state::State>(*currentState);
    next->kit = std::move(built.kit);
    for (std::size_t pad = 0; pad < workspace_state::State::padCount; ++pad) {
      // Pads that were not recreated keep the samples copied from the current state.
      if (!built.recreatedPads.test(pad))
        continue;
      // The pad's loaded sound is the one it now plays, so the preparation
      // converts this source for it.
      next->samples[pad] = request.source;
      next->padCueSources[pad] = request.source;
    }
  } catch (const std::exception& e) {
    cueAssignmentInFlight = false;
    alert("Could not assign cues: " + juce::String::fromUTF8(e.what()));
    return;
  }

  clearNotice();
  cueAssignmentInFlight = true;
  if (!beginPreparation({}, currentPad, std::move(next), Change::assignChops, "assign sampler cues", std::nullopt,
                        std::nullopt, engineAuditionGeneration())) {
    // No preparation started, so the flag raised before the call is taken back.
    cueAssignmentInFlight = false;
    alert("Could not prepare the cue pads. Please try again.");
  }
}

} // namespace sorvane::prototype::workspace
