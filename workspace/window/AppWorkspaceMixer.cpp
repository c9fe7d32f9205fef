#include "workspace/window/AppWorkspace.h"

#include <stdexcept>

namespace sorvane::prototype {

void AppWorkspace::chooseKitLoudnessMatch() {
  if (loudnessWindow != nullptr) {
    loudnessWindow->toFront(true);
    return;
  }
  if (kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() || interactionOpen)
    return;
  if (!kitSession.outputCurrent()) {
    setStatus("Wait for the audio output before opening the Mixer.", true);
    return;
  }
  bool anyLoaded = false;
  for (int pad = 0; pad < padCount && !anyLoaded; ++pad)
    anyLoaded = kitSession.state()->padHoldsSound(pad);
  if (!anyLoaded) {
    setStatus("Load a sound before opening the Mixer.", true);
    return;
  }
  engineAudio().stopPreview();

  auto context = std::make_shared<LoudnessContext>();
  try {
    kitSession.captureLoudnessContext(*context, std::nullopt);
    if (!kitSession.isLoudnessContextCurrent(*context))
      throw std::invalid_argument("The kit, audio output or effect tempo changed. Reopen the Mixer.");
    interactionOpen = true;
    mixerButton.setEnabled(false);

    const auto& current = *kitSession.state();
    auto content = std::make_unique<KitLoudnessMatchPreview>(
        kitSession.analysisJobs(), context->inputs, workspace_state::mixerNames(current, context->inputs),
        workspace_state::mixerSavedEdits(current, context->inputs));
    installMixerCallbacks(*content, context);

    const auto* top = getTopLevelComponent();
    std::optional<juce::Rectangle<int>> area;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds()))
      area = display->userArea;
    auto window = std::make_unique<LoudnessMatchWindow>(std::move(content),
                                                        top != nullptr ? top->getDesktopScaleFactor() : 1.0f, area);
    window->centreAroundComponent(this, window->getWidth(), window->getHeight());
    window->setVisible(true);
    loudnessContext = context;
    loudnessWindow = std::move(window);
    juce::Component::SafePointer<AppWorkspace> self(this);
    loudnessWindow->enterModalState(true, juce::ModalCallbackFunction::create([self, context](int) {
                                      if (self != nullptr)
                                        self->mixerClosed(context);
                                    }),
                                    false);
  } catch (const std::exception& error) {
    loudnessWindow.reset();
    loudnessContext.reset();
    interactionOpen = false;
    refreshPadSelectionControls();
    setStatus("Could not open Mixer: " + juce::String(error.what()), true);
  }
}

void AppWorkspace::installMixerCallbacks(KitLoudnessMatchPreview& mixer,
                                         const std::shared_ptr<LoudnessContext>& context) {
  juce::Component::SafePointer<AppWorkspace> self(this);
  juce::Component::SafePointer<KitLoudnessMatchPreview> content(&mixer);
  mixer.isCurrent = [self, context] { return self != nullptr && self->kitSession.isLoudnessContextCurrent(*context); };
  // Each change is refused while an earlier one is still being committed.
  const auto change = [self, content, context](const char* failure, auto makeState, bool coversCurrent,
                                               const juce::String& label) {
    if (self == nullptr || content == nullptr || context->pendingCommit)
      return;
    try {
      self->commitMixerChange(context, makeState(), coversCurrent, label);
    } catch (const std::exception& error) {
      if (content != nullptr)
        content->finishChange(failure + juce::String(error.what()));
    }
  };
  mixer.onMatchAll = [change, context](const engine::KitLoudnessMatchPlan& plan) {
    change(
        "Could not match all: ",
        [&] { return workspace_state::applyLoudnessMatch(*context->state, context->inputs, plan); }, true,
        "match all pad volumes");
  };
  mixer.onPadVolume = [change, context](domain::PadAddress pad, std::int32_t gain) {
    change(
        "Could not adjust volume: ",
        [&] { return workspace_state::withPadVolume(*context->state, context->inputs, pad, gain); },
        static_cast<int>(pad.index()) == context->pad, "adjust pad " + juce::String(pad.index() + 1) + " volume");
  };
  mixer.onResetAll = [change, context] {
    change(
        "Could not reset pad volumes: ",
        [&] { return workspace_state::withVolumesReset(*context->workingState, context->inputs); }, true,
        "reset all pad volumes");
  };
  mixer.onClose = [self] {
    if (self != nullptr && self->loudnessWindow != nullptr)
      self->loudnessWindow->exitModalState(0);
  };
}

void AppWorkspace::commitMixerChange(const std::shared_ptr<LoudnessContext>& context, SharedState next,
                                     bool coversCurrent, const juce::String& label) {
  if (loudnessWindow == nullptr || context != loudnessContext)
    return;
  auto& mixer = loudnessWindow->content();
  switch (kitSession.commitMixerGains(*context, std::move(next), coversCurrent, label)) {
  case workspace::Session::MixerCommit::stale:
    mixer.finishChange("The kit, selected pad, audio output or effect tempo changed. Reopen the Mixer.");
    break;
  case workspace::Session::MixerCommit::unchanged: {
    const auto& current = *kitSession.state();
    mixer.setInputs(context->inputs, workspace_state::mixerNames(current, context->inputs),
                    workspace_state::mixerSavedEdits(current, context->inputs));
    setStatus("Mixer gains are unchanged.", false);
    break;
  }
  case workspace::Session::MixerCommit::pending:
    mixer.setUpdating(true);
    break;
  case workspace::Session::MixerCommit::refused:
    mixer.setUpdating(false);
    mixer.finishChange("The audio output changed. Reopen the Mixer.");
    break;
  }
}

void AppWorkspace::preparationActivated(const workspace_state::PreparedState& prepared) {
  refreshOpenMixer(prepared);
}

void AppWorkspace::refreshOpenMixer(const workspace_state::PreparedState& prepared) {
  if (loudnessContext == nullptr || loudnessWindow == nullptr || !loudnessContext->pendingCommit ||
      *loudnessContext->pendingCommit != prepared.generation)
    return;
  auto& mixer = loudnessWindow->content();
  loudnessContext->pendingCommit.reset();
  mixer.setUpdating(false);
  if (const auto& failure = kitSession.activationNoticeText(); failure.isNotEmpty()) {
    errorPopup.dismiss(false);
    mixer.finishChange(failure);
    return;
  }
  try {
    kitSession.captureLoudnessContext(*loudnessContext, std::nullopt);
    const auto& current = *kitSession.state();
    mixer.setInputs(loudnessContext->inputs, workspace_state::mixerNames(current, loudnessContext->inputs),
                    workspace_state::mixerSavedEdits(current, loudnessContext->inputs));
  } catch (const std::exception& error) {
    mixer.finishChange(error.what());
  }
}

void AppWorkspace::mixerClosed(const std::shared_ptr<LoudnessContext>& context) {
  if (context != loudnessContext)
    return;
  loudnessWindow.reset();
  loudnessContext.reset();
  interactionOpen = false;
  refreshPadSelectionControls();
  refreshControls(false);
}

void AppWorkspace::closeMixerNow() {
  if (loudnessWindow == nullptr)
    return;
  // Destroying the content cancels its analysis and waits for it, before
  // the pools it runs on drain.
  loudnessWindow->exitModalState(0);
  loudnessWindow.reset();
  loudnessContext.reset();
  interactionOpen = false;
}

} // namespace sorvane::prototype
