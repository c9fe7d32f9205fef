#include "workspace/session/MixerPart.h"

#include "workspace/session/Session.h"

#include <stdexcept>

namespace sorvane::prototype::workspace {

void MixerPart::capture(LoudnessContext& context,
                        const std::optional<std::optional<domain::SampleEditSettings>>& pendingEdit) const {
  const auto& current = session.currentState;
  context.state = current;
  context.pad = session.currentPad;
  context.outputGeneration = session.engineAuditionGeneration();
  context.workingState = current;
  context.effectTempo = session.sampleEdits().effectTempo();
  context.inputs.clear();
  context.pendingCommit.reset();

  const auto pad = static_cast<std::size_t>(session.currentPad);
  if (pendingEdit && current->padHoldsSound(session.currentPad)) {
    if (!*pendingEdit)
      throw std::invalid_argument("The pending sample edit is invalid. Correct it in Edit before opening the Mixer.");
    const auto& edit = **pendingEdit;
    edit.validate();
    edit.validateForSource(current->padFrames(session.currentPad));
    const auto& layer = current->kit.pad(pad).layers().front();
    if (!(edit == layer.edit())) {
      auto working = std::make_shared<workspace_state::State>(*current);
      working->kit.setLayerEdit(layer.id(), edit);
      context.workingState = std::move(working);
    }
  }
  context.inputs = workspace_state::captureMixerInputs(*context.workingState, context.effectTempo);
}

bool MixerPart::isCurrent(const LoudnessContext& context) const {
  const auto tempo = session.sampleEdits().effectTempo();
  const bool sameTempo = tempo.has_value() == context.effectTempo.has_value() &&
                         (!tempo || *tempo == *context.effectTempo); // a NaN never equals
  return !session.preparing.inFlight() && !session.document().isConfirmationOpen() &&
         session.currentState == context.state && session.currentPad == context.pad &&
         session.engineOutputRate() != 0 && session.engineAuditionGeneration() == context.outputGeneration &&
         session.outputCurrent() && sameTempo;
}

MixerPart::Commit MixerPart::commitGains(LoudnessContext& context, SharedState next, bool coversCurrent,
                                         const juce::String& label) {
  if (!isCurrent(context))
    return Commit::stale;
  if (next->kit.sameContent(context.state->kit)) {
    if (coversCurrent)
      session.refreshControls(false);
    capture(context, std::nullopt);
    return Commit::unchanged;
  }
  session.preparations().clearNotice();
  const auto index = static_cast<std::size_t>(context.pad);
  if (coversCurrent && next->kit.pad(index) == context.state->kit.pad(index))
    session.refreshControls(false);
  const bool accepted = session.preparationFlow().request({}, context.pad, next, workspace_state::Change::mixerGains,
                                                          label, std::nullopt, std::nullopt, context.outputGeneration,
                                                          {}, std::nullopt, std::nullopt, context.effectTempo);
  if (!accepted)
    return Commit::refused;
  context.pendingCommit = session.preparing.generation();
  return Commit::pending;
}

std::optional<juce::String> MixerPart::openRefusal(bool interactionOpen) const {
  if (session.preparing.inFlight() || session.document().isConfirmationOpen() || interactionOpen)
    return juce::String();
  if (!session.outputCurrent())
    return juce::String("Wait for the audio output before opening the Mixer.");
  for (int pad = 0; pad < Session::padCount; ++pad)
    if (session.currentState->padHoldsSound(pad))
      return std::nullopt;
  return juce::String("Load a sound before opening the Mixer.");
}

bool MixerPart::buttonEnabled(bool windowBusy) const {
  if (windowBusy || session.preparing.inFlight() || session.document().isConfirmationOpen() || !session.outputCurrent())
    return false;
  for (int pad = 0; pad < Session::padCount; ++pad)
    if (session.currentState->padHoldsSound(pad))
      return true;
  return false;
}

std::shared_ptr<MixerPart::LoudnessContext> MixerPart::open() {
  session.audio->stopPreview();
  auto context = std::make_shared<LoudnessContext>();
  capture(*context, std::nullopt);
  if (!isCurrent(*context))
    throw std::invalid_argument("The kit, audio output or effect tempo changed. Reopen the Mixer.");
  return context;
}

MixerPart::Activation MixerPart::activated(LoudnessContext& context, const workspace_state::PreparedState& prepared) {
  if (!context.pendingCommit || *context.pendingCommit != prepared.generation)
    return Activation::other;
  context.pendingCommit.reset();
  if (session.preparing.notice().isNotEmpty())
    return Activation::failed;
  capture(context, std::nullopt);
  return Activation::recaptured;
}

} // namespace sorvane::prototype::workspace
