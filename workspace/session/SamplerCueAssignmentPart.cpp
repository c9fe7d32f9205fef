/*
 * Turns sampler cues into pads by way of a single waiting slot. request() fills the slot and
 * assign() empties it once the workspace is free, builds a new kit from the cues and hands it to
 * the preparation flow. finished() clears the running mark and tries the slot again, as a newer
 * request may have arrived meanwhile.
 */
#include "workspace/session/SamplerCueAssignmentPart.h"

#include "platform/Random.h"
#include "sampler/CueAssignmentKit.h"
#include "workspace/session/Session.h"

#include <exception>

namespace sorvane::prototype::workspace {

void SamplerCueAssignmentPart::syncPads() const {
  if (padSync)
    padSync();
}

void SamplerCueAssignmentPart::request(LoadedSample source, std::vector<SamplerCue> cues) {
  pending = Request{std::move(source), std::move(cues), shared.state()->kit.id()};
  assign();
}

void SamplerCueAssignmentPart::finished(const juce::String& failure) {
  running = false;
  // A failure empties the slot first, so the assign() below finds nothing to start.
  if (failure.isNotEmpty()) {
    pending.reset();
    samplerStatus.show(failure, true);
  }
  syncPads();
  assign();
}

void SamplerCueAssignmentPart::forget() {
  pending.reset();
  running = false;
}

void SamplerCueAssignmentPart::assign() {
  if (!pending || samplerOperations.workspaceOperationRunning() || document.isConfirmationOpen() ||
      samplerSources.loadInFlight())
    return;
  // Taken out before the checks that can refuse it, so a refused request is not tried again on the
  // next heartbeat.
  const auto request = std::move(*pending);
  pending.reset();
  const auto alert = [&](const juce::String& text) {
    samplerStatus.show(text, true);
    syncPads();
  };

  const auto& current = *shared.state();
  // The cues were meant for another kit, so they are dropped without an alert.
  if (current.kit.id() != request.kitId) {
    syncPads();
    return;
  }
  if (!shared.engineOutputReady() || shared.engineOutputRate() != shared.preparations().preparedRate()) {
    alert("The audio output changed. Wait for it to recover, then assign again.");
    return;
  }

  std::shared_ptr<workspace_state::State> next;
  try {
    const auto frames = request.source.audio != nullptr ? request.source.audio->frameCount() : 0;
    auto built = buildCueAssignmentKit(current.kit, request.source.source, frames, request.cues, samplerSources.tempo(),
                                       [] { return domain::LayerId(platform::randomUuidBytes()); });
    if (!built.changed) {
      syncPads();
      return;
    }
    next = std::make_shared<workspace_state::State>(current);
    next->kit = std::move(built.kit);
    // Pads that were not recreated keep the samples and cue sources copied from the current state.
    for (std::size_t pad = 0; pad < workspace_state::State::padCount; ++pad) {
      if (!built.recreatedPads.test(pad))
        continue;
      // The pad's loaded sound is the one it now plays, so the preparation
      // converts this source for it.
      next->samples[pad] = request.source;
      next->padCueSources[pad] = request.source;
    }
  } catch (const std::exception& e) {
    running = false;
    alert("Could not assign cues: " + juce::String::fromUTF8(e.what()));
    return;
  }

  shared.preparations().clearNotice();
  // Set before the call so that code running inside it already sees inFlight(); a refusal takes it
  // back.
  running = true;
  if (!preparationFlow.request({}, shared.currentPad(), std::move(next), Session::Change::assignChops,
                               "assign sampler cues", std::nullopt, std::nullopt, shared.engineAuditionGeneration())) {
    running = false;
    alert("Could not prepare the cue pads. Please try again.");
  }
}

} // namespace sorvane::prototype::workspace
