/*
 * Keeps a mixer working against a snapshot of the session and refuses its gain changes once that
 * snapshot has gone out of date. openMixerContext takes the first snapshot, commitMixerGains
 * checks it and starts a background preparation, and mixerActivated recognises the finished
 * preparation by its generation and takes a new snapshot. The LoudnessContext carries the state
 * between these calls, so the caller must pass the same one back each time.
 */
#include "workspace/session/Session.h"

#include <stdexcept>

namespace sorvane::prototype::workspace {

void Session::captureLoudnessContext(
    LoudnessContext& context, const std::optional<std::optional<domain::SampleEditSettings>>& pendingEdit) const {
  context.state = currentState;
  context.pad = currentPad;
  context.outputGeneration = engineAuditionGeneration();
  context.workingState = currentState;
  context.effectTempo = effectTempo();
  context.inputs.clear();
  context.pendingCommit.reset();

  // The outer optional says whether an edit is pending at all; an inner empty one means the
  // pending edit could not be read as valid settings, which throws.
  const auto pad = static_cast<std::size_t>(currentPad);
  if (pendingEdit && currentState->padHoldsSound(currentPad)) {
    if (!*pendingEdit)
      throw std::invalid_argument("The pending sample edit is invalid. Correct it in Edit before opening the Mixer.");
    const auto& edit = **pendingEdit;
    edit.validate();
    edit.validateForSource(currentState->padFrames(currentPad));
    const auto& layer = currentState->kit.pad(pad).layers().front();
    if (!(edit == layer.edit())) {
      // The edit goes into a copy, so context.state still points at currentState and the identity
      // check in isLoudnessContextCurrent keeps passing.
      auto working = std::make_shared<workspace_state::State>(*currentState);
      working->kit.setLayerEdit(layer.id(), edit);
      context.workingState = std::move(working);
    }
  }
  context.inputs = workspace_state::captureMixerInputs(*context.workingState, context.effectTempo);
}

bool Session::isLoudnessContextCurrent(const LoudnessContext& context) const {
  const auto tempo = effectTempo();
  const bool sameTempo = tempo.has_value() == context.effectTempo.has_value() &&
                         (!tempo || *tempo == *context.effectTempo); // a NaN never equals
  // The states are compared by pointer, so a replaced state counts as changed even when its
  // content is equal.
  return !preparing.inFlight() && !confirmationOpen && currentState == context.state && currentPad == context.pad &&
         engineOutputRate() != 0 && engineAuditionGeneration() == context.outputGeneration && outputCurrent() &&
         sameTempo;
}

Session::MixerCommit Session::commitMixerGains(LoudnessContext& context, SharedState next, bool coversCurrent,
                                               const juce::String& label) {
  if (!isLoudnessContextCurrent(context))
    return MixerCommit::stale;
  // Equal kit content needs no preparation; the context is recaptured at once and pendingCommit
  // stays empty.
  if (next->kit.sameContent(context.state->kit)) {
    if (coversCurrent)
      refreshControls(false);
    captureLoudnessContext(context, std::nullopt);
    return MixerCommit::unchanged;
  }
  clearNotice();
  const auto index = static_cast<std::size_t>(context.pad);
  if (coversCurrent && next->kit.pad(index) == context.state->kit.pad(index))
    refreshControls(false);
  // The captured generation lets beginPreparation refuse if the output has moved on, and the
  // captured tempo makes the job use the value that the mixer's inputs were measured with.
  const bool accepted = beginPreparation({}, context.pad, next, Change::mixerGains, label, std::nullopt, std::nullopt,
                                         context.outputGeneration, {}, std::nullopt, std::nullopt, context.effectTempo);
  if (!accepted)
    return MixerCommit::refused;
  context.pendingCommit = preparing.generation();
  return MixerCommit::pending;
}

// An empty optional means the Mixer may open. An empty string is still a refusal, just one without
// a message.
std::optional<juce::String> Session::mixerOpenRefusal(bool interactionOpen) const {
  if (preparing.inFlight() || confirmationOpen || interactionOpen)
    return juce::String();
  if (!outputCurrent())
    return juce::String("Wait for the audio output before opening the Mixer.");
  for (int pad = 0; pad < padCount; ++pad)
    if (currentState->padHoldsSound(pad))
      return std::nullopt;
  return juce::String("Load a sound before opening the Mixer.");
}

std::shared_ptr<Session::LoudnessContext> Session::openMixerContext() {
  audio->stopPreview();
  auto context = std::make_shared<LoudnessContext>();
  captureLoudnessContext(*context, std::nullopt);
  if (!isLoudnessContextCurrent(*context))
    throw std::invalid_argument("The kit, audio output or effect tempo changed. Reopen the Mixer.");
  return context;
}

Session::MixerActivation Session::mixerActivated(LoudnessContext& context,
                                                 const workspace_state::PreparedState& prepared) {
  // A preparation of another generation leaves pendingCommit in place, so the mixer goes on
  // waiting for its own.
  if (!context.pendingCommit || *context.pendingCommit != prepared.generation)
    return MixerActivation::other;
  context.pendingCommit.reset();
  if (preparing.notice().isNotEmpty())
    return MixerActivation::failed;
  // Activation can replace currentState; without a new snapshot the next commit would then be
  // reported as stale.
  captureLoudnessContext(context, std::nullopt);
  return MixerActivation::recaptured;
}

} // namespace sorvane::prototype::workspace
