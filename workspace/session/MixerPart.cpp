/*
 * Takes snapshots of the workspace for the Mixer and commits gain changes against them. open fills
 * a context through capture; commitGains turns a context away once isCurrent fails, and otherwise
 * requests a preparation and notes its generation in the context. activated matches that
 * generation with the prepared state's and captures again, so the context follows the Mixer's own
 * commit instead of going stale through it.
 */
#include "workspace/session/MixerPart.h"

#include "workspace/session/Session.h"

#include <stdexcept>

namespace sorvane::prototype::workspace {

void MixerPart::capture(LoudnessContext& context, const PendingEdit& pendingEdit) const {
  const auto& current = shared.state();
  context.state = current;
  context.pad = shared.currentPad();
  context.outputGeneration = shared.choiceGeneration();
  context.workingState = current;
  context.effectTempo = sampleEdits.effectTempo();
  context.inputs.clear();
  context.pendingCommit.reset();

  const auto pad = static_cast<std::size_t>(shared.currentPad());
  // The outer optional says whether a view edits the pad, the inner one whether its edit parsed.
  // On a pad without a sound both are ignored, so an unparsed edit throws only where there is
  // something to edit.
  if (pendingEdit && current->padHoldsSound(shared.currentPad())) {
    if (!*pendingEdit)
      throw std::invalid_argument("The pending sample edit is invalid. Correct it in Edit before opening the Mixer.");
    const auto& edit = **pendingEdit;
    edit.validate();
    // A throw from here leaves the context half filled: state and pad are new, inputs is empty and
    // pendingCommit is cleared.
    edit.validateForSource(current->padFrames(shared.currentPad()));
    const auto& layer = current->kit.pad(pad).layers().front();
    // An edit equal to the stored one leaves workingState pointing at the same State as state;
    // only a real difference pays for a copy, and the live State is not touched.
    if (!(edit == layer.edit())) {
      auto working = std::make_shared<workspace_state::State>(*current);
      working->kit.setLayerEdit(layer.id(), edit);
      context.workingState = std::move(working);
    }
  }
  context.inputs = workspace_state::captureMixerInputs(*context.workingState, context.effectTempo);
}

bool MixerPart::isCurrent(const LoudnessContext& context) const {
  const auto tempo = sampleEdits.effectTempo();
  // Two absent tempos match; none against 120 does not, nor does 120 against 121.
  const bool sameTempo = tempo.has_value() == context.effectTempo.has_value() &&
                         (!tempo || *tempo == *context.effectTempo); // a NaN never equals
  // States are compared by pointer, so any replacement of the State makes the context stale, even
  // one with equal content.
  return !shared.preparations().inFlight() && !document.isConfirmationOpen() && shared.state() == context.state &&
         shared.currentPad() == context.pad && shared.engineOutputRate() != 0 &&
         shared.choiceGenerationHolds(context.outputGeneration) && shared.outputCurrent() && sameTempo;
}

MixerPart::Commit MixerPart::commitGains(LoudnessContext& context, SharedState next, bool coversCurrent,
                                         const juce::String& label, const PendingEdit& pendingEdit) {
  if (!isCurrent(context))
    return Commit::stale;
  // Compared with the captured state, not workingState, so a pending edit in the Edit view does
  // not count as a change of the Mixer's.
  if (next->kit.sameContent(context.state->kit)) {
    if (coversCurrent)
      shared.refreshControls(false);
    capture(context, pendingEdit);
    return Commit::unchanged;
  }
  shared.preparations().clearNotice();
  const auto index = static_cast<std::size_t>(context.pad);
  // The kit changes here but the current pad does not, so its controls are put back to the stored
  // values at once.
  if (coversCurrent && next->kit.pad(index) == context.state->kit.pad(index))
    shared.refreshControls(false);
  const bool accepted = preparationFlow.request({}, context.pad, next, workspace_state::Change::mixerGains, label,
                                                std::nullopt, std::nullopt, shared.engineAuditionGeneration(), {},
                                                std::nullopt, std::nullopt, context.effectTempo);
  if (!accepted)
    return Commit::refused;
  // Read after the request was accepted; activated compares this number with the prepared state's
  // generation.
  context.pendingCommit = shared.preparations().generation();
  return Commit::pending;
}

std::optional<juce::String> MixerPart::openRefusal(bool interactionOpen) const {
  // The busy test comes first, so a busy session refuses silently even when the output is not
  // current either.
  if (shared.preparations().inFlight() || document.isConfirmationOpen() || interactionOpen)
    return juce::String();
  if (!shared.outputCurrent())
    return juce::String("Wait for the audio output before opening the Mixer.");
  for (int pad = 0; pad < Session::padCount; ++pad)
    if (shared.state()->padHoldsSound(pad))
      return std::nullopt;
  return juce::String("Load a sound before opening the Mixer.");
}

bool MixerPart::buttonEnabled(bool windowBusy) const {
  if (windowBusy || shared.preparations().inFlight() || document.isConfirmationOpen() || !shared.outputCurrent())
    return false;
  for (int pad = 0; pad < Session::padCount; ++pad)
    if (shared.state()->padHoldsSound(pad))
      return true;
  return false;
}

std::shared_ptr<MixerPart::LoudnessContext> MixerPart::open(const PendingEdit& pendingEdit) {
  shared.engine().stopPreview();
  auto context = std::make_shared<LoudnessContext>();
  capture(*context, pendingEdit);
  // A fresh capture can still fail this test, for example during a preparation, with no output
  // rate or with a NaN tempo.
  if (!isCurrent(*context))
    throw std::invalid_argument("The kit, audio output or effect tempo changed. Reopen the Mixer.");
  return context;
}

MixerPart::Activation MixerPart::activated(LoudnessContext& context, const workspace_state::PreparedState& prepared,
                                           const PendingEdit& pendingEdit) {
  if (!context.pendingCommit || *context.pendingCommit != prepared.generation)
    return Activation::other;
  // Cleared before the outcome is examined, so a failed commit is not waited for again.
  context.pendingCommit.reset();
  // commitGains cleared the notice before its request, so text found here was set since then.
  if (shared.preparations().notice().isNotEmpty())
    return Activation::failed;
  capture(context, pendingEdit);
  return Activation::recaptured;
}

} // namespace sorvane::prototype::workspace
