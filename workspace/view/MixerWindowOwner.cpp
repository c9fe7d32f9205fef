/*
 * Opens, serves and closes the single Mixer window on behalf of the session and its host. Opening
 * suspends editing and captures a shared context, which the content's callbacks then use to build
 * each new kit state. A change is committed through the session and either settles at once or
 * stays pending until a prepared state is activated. Every path that outlives a call checks that
 * the owner still exists or that the context is still the open one. Closing normally runs through
 * the end of the modal state, which resumes editing.
 */
#include "workspace/view/MixerWindowOwner.h"

#include <stdexcept>

namespace sorvane::prototype {

// Both are kept by reference and must outlive this object.
MixerWindowOwner::MixerWindowOwner(workspace::Session& s, Host& h) : session(s), host(h) {}

MixerWindowOwner::~MixerWindowOwner() = default;

void MixerWindowOwner::open() {
  if (loudnessWindow != nullptr) {
    loudnessWindow->toFront(true);
    return;
  }
  // An empty refusal text still refuses, only without a status message.
  if (const auto refusal = session.mixer().openRefusal(host.interactionOpen())) {
    if (refusal->isNotEmpty())
      host.mixerStatus(*refusal, true);
    return;
  }
  // Nothing has been changed here before this point, so a refusal needs no undoing.
  if (!host.suspendEditing())
    return;
  session.browsing().stop(true);
  // Kept so that a failed opening can tell the host whether the kit state and selected pad are
  // still those from before the attempt.
  const auto stateAtOpen = session.state();
  const int padAtOpen = session.selectedPad();
  try {
    auto context = session.mixer().open(host.pendingEdit());
    host.setInteractionOpen(true);
    host.mixerShown(true, false);

    const auto& current = *session.state();
    auto content = std::make_unique<KitLoudnessMatchPreview>(
        session.analysisJobs(), context->inputs, workspace_state::mixerNames(current, context->inputs),
        workspace_state::mixerSavedEdits(current, context->inputs));
    installCallbacks(*content, context);

    auto& anchor = host.mixerAnchor();
    const auto* top = anchor.getTopLevelComponent();
    std::optional<juce::Rectangle<int>> area;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(anchor.getScreenBounds()))
      area = display->userArea;
    auto window = std::make_unique<LoudnessMatchWindow>(std::move(content),
                                                        top != nullptr ? top->getDesktopScaleFactor() : 1.0f, area);
    window->centreAroundComponent(&anchor, window->getWidth(), window->getHeight());
    window->setVisible(true);
    // Stored before the modal state begins, because `closed` acts only when its context matches
    // this one.
    loudnessContext = context;
    loudnessWindow = std::move(window);
    juce::WeakReference<MixerWindowOwner> self(this);
    // The last argument keeps JUCE from deleting the window on dismissal, since the unique pointer
    // owns it. The callback holds the owner weakly and carries its own context, so a late call for
    // an earlier window is ignored.
    loudnessWindow->enterModalState(true, juce::ModalCallbackFunction::create([self, context](int) {
                                      if (self != nullptr)
                                        self->closed(context);
                                    }),
                                    false);
  } catch (const std::exception& error) {
    // Undoes whatever part of the opening was reached, window before context, and gives editing
    // back to the host.
    loudnessWindow.reset();
    loudnessContext.reset();
    host.setInteractionOpen(false);
    host.resumeEditing(session.state() == stateAtOpen && session.selectedPad() == padAtOpen);
    host.mixerShown(false, false);
    host.mixerStatus("Could not open Mixer: " + juce::String(error.what()), true);
  }
}

void MixerWindowOwner::installCallbacks(KitLoudnessMatchPreview& mixer,
                                        const std::shared_ptr<LoudnessContext>& context) {
  // The callbacks live in the content, so they hold the owner and the content weakly but share the
  // context, which therefore lasts as long as they do.
  juce::WeakReference<MixerWindowOwner> self(this);
  juce::Component::SafePointer<KitLoudnessMatchPreview> content(&mixer);
  mixer.isCurrent = [self, context] { return self != nullptr && self->session.mixer().isCurrent(*context); };
  // Each change is refused while an earlier one is still being committed.
  const auto change = [self, content, context](const char* failure, auto makeState, bool coversCurrent,
                                               const juce::String& label) {
    if (self == nullptr || content == nullptr || context->pendingCommit)
      return;
    try {
      // The new state is built inside the try block, so an exception from building it or from
      // committing it ends up as text in the Mixer. The content is checked again afterwards
      // because it may have gone meanwhile.
      self->commitChange(context, makeState(), coversCurrent, label);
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
  // The change covers the current pad only if the moved fader belongs to the pad held in the
  // context. With pad index 3 there, moving index 5 passes false and is labelled as pad 6.
  mixer.onPadVolume = [change, context](domain::PadAddress pad, std::int32_t gain) {
    change(
        "Could not adjust volume: ",
        [&] { return workspace_state::withPadVolume(*context->state, context->inputs, pad, gain); },
        static_cast<int>(pad.index()) == context->pad, "adjust pad " + juce::String(pad.index() + 1) + " volume");
  };
  // Starts from the context's working state, whereas the other two changes start from its `state`.
  mixer.onResetAll = [change, context] {
    change(
        "Could not reset pad volumes: ",
        [&] { return workspace_state::withVolumesReset(*context->workingState, context->inputs); }, true,
        "reset all pad volumes");
  };
  // Only ends the modal state. The window is destroyed later, from the modal callback, and not
  // while its own button is still handling the click.
  mixer.onClose = [self] {
    if (self != nullptr && self->loudnessWindow != nullptr)
      self->loudnessWindow->exitModalState(0);
  };
}

void MixerWindowOwner::showInputs(KitLoudnessMatchPreview& mixer, const LoudnessContext& context) const {
  const auto& current = *session.state();
  mixer.setInputs(context.inputs, workspace_state::mixerNames(current, context.inputs),
                  workspace_state::mixerSavedEdits(current, context.inputs));
}

// A context from an earlier window is dropped here, so it can't alter the kit through the one now
// open.
void MixerWindowOwner::commitChange(const std::shared_ptr<LoudnessContext>& context, workspace_state::SharedState next,
                                    bool coversCurrent, const juce::String& label) {
  if (loudnessWindow == nullptr || context != loudnessContext)
    return;
  auto& mixer = loudnessWindow->content();
  // Only a pending commit leaves the Mixer updating, until `preparationActivated` settles it. An
  // unchanged one hands the inputs back straight away, as no activation will follow; the stale and
  // refused ones freeze the Mixer with a message.
  switch (session.mixer().commitGains(*context, std::move(next), coversCurrent, label, host.pendingEdit())) {
  case workspace::MixerPart::Commit::stale:
    mixer.finishChange("The kit, selected pad, audio output or effect tempo changed. Reopen the Mixer.");
    break;
  case workspace::MixerPart::Commit::unchanged:
    showInputs(mixer, *context);
    host.mixerStatus("Mixer gains are unchanged.", false);
    break;
  case workspace::MixerPart::Commit::pending:
    mixer.setUpdating(true);
    break;
  case workspace::MixerPart::Commit::refused:
    mixer.setUpdating(false);
    mixer.finishChange("The audio output changed. Reopen the Mixer.");
    break;
  }
}

// Second half of a pending change. An activation that belongs to something else returns without
// touching the updating state.
void MixerWindowOwner::preparationActivated(const workspace_state::PreparedState& prepared) {
  if (loudnessContext == nullptr || loudnessWindow == nullptr)
    return;
  auto& mixer = loudnessWindow->content();
  try {
    switch (session.mixer().activated(*loudnessContext, prepared, host.pendingEdit())) {
    case workspace::MixerPart::Activation::other:
      return;
    case workspace::MixerPart::Activation::failed:
      mixer.setUpdating(false);
      // The host's own popup is dismissed first, and the notice is then shown in the Mixer.
      host.dismissErrorPopup();
      mixer.finishChange(session.preparations().notice());
      return;
    case workspace::MixerPart::Activation::recaptured:
      mixer.setUpdating(false);
      showInputs(mixer, *loudnessContext);
      return;
    }
  } catch (const std::exception& error) {
    mixer.setUpdating(false);
    mixer.finishChange(error.what());
  }
}

void MixerWindowOwner::closed(const std::shared_ptr<LoudnessContext>& context) {
  if (context != loudnessContext)
    return;
  // The callback's own reference keeps the context alive past the reset, so it can still be
  // compared when editing resumes.
  loudnessWindow.reset();
  loudnessContext.reset();
  host.setInteractionOpen(false);
  resumeEditing(*context);
  host.mixerShown(false, true);
}

void MixerWindowOwner::resumeEditing(const LoudnessContext& context) {
  // True only if both the kit state and the selected pad still match the context.
  host.resumeEditing(session.state() == context.state && session.selectedPad() == context.pad);
}

void MixerWindowOwner::closeNow() {
  if (loudnessWindow == nullptr)
    return;
  // Destroying the content cancels its analysis and waits for it, before
  // the pools it runs on drain.
  loudnessWindow->exitModalState(0);
  // The modal callback arrives later, finds no matching context and does nothing, so on this path
  // editing is not resumed and the host gets no `mixerShown` call.
  loudnessWindow.reset();
  loudnessContext.reset();
  host.setInteractionOpen(false);
}

} // namespace sorvane::prototype
