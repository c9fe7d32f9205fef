/*
 * Carries an edit of pad playback settings from its start to its commit, for the selected pad or a
 * whole selection. The editor's callbacks drive it: begin() records the State, pad, output
 * generation and target pads and suspends the Edit view, preview() plays an edited copy of the
 * State, and commit() or cancel() ends the gesture and resumes the Edit view. Stored settings
 * change only through commit(). When the surroundings of a gesture change, refresh() cancels it or
 * commit() refuses it.
 */
#include "workspace/view/PadPlaybackEditing.h"

#include "kit/PadPlaybackFields.h"

#include <stdexcept>
#include <vector>

namespace sorvane::prototype {

PadPlaybackEditing::PadPlaybackEditing(workspace::Session& kitSession, workspace::WorkspaceFrame& pageFrame,
                                       Listener& owner)
    : session(kitSession), frame(pageFrame), listener(owner) {
  auto& editor = playbackEditor;
  // The sample gain sits beside the playback settings; the sound editor
  // keeps owning its controls. The selection button stays clickable while
  // one of its numeric fields holds a typed entry.
  if (auto* sound = listener.playbackSoundEditor()) {
    const auto gain = sound->gainControls();
    editor.attachGainControls(gain.label, gain.control, gain.field);
    sound->gainControlsLent(editor.selectionButton());
  }
  editor.onBeginEdit = [this] { return begin(); };
  editor.onPreview = [this](domain::PadPlaybackSettings values) { preview(values); };
  editor.onEndEdit = [this] { cancel(); };
  editor.onCommit = [this](domain::PadPlaybackSettings values) { return commit(values); };
  editor.onClearSelection = [this] {
    if (!blocked())
      frame.setSelectionMode(false, true);
  };
  // A field that ends its entry gives the focus away to nothing; the pad
  // keys and shortcuts work again once the window has it back.
  std::vector<ui::SampleParameterField*> fields{&editor.voicesField(), &editor.chokeField()};
  for (int i = 0; i < 5; ++i)
    fields.push_back(&editor.valueField(i));
  for (auto* field : fields)
    for (auto* callback : {&field->onReturnKey, &field->onEscapeKey}) {
      // The field's own handler is copied before it is replaced and still runs first; the focus is
      // looked at afterwards.
      auto inner = *callback;
      *callback = [this, inner] {
        if (inner)
          inner();
        // Posted, so the check runs after the key event has finished. The SafePointer turns null
        // if the component is deleted meanwhile, and focus that has moved to another component is
        // left there.
        juce::Component::SafePointer<juce::Component> home(&listener.playbackFocusHome());
        juce::MessageManager::callAsync([home] {
          if (auto* window = home.getComponent();
              window != nullptr && window->isShowing() && juce::Component::getCurrentlyFocusedComponent() == nullptr)
            window->grabKeyboardFocus();
        });
      };
    }
}

PadPlaybackEditing::~PadPlaybackEditing() = default;

// Detaches the callback first, so an edit ended by the refresh no longer reaches cancel().
void PadPlaybackEditing::closing() {
  playbackEditor.onEndEdit = nullptr;
  playbackEditor.refreshControls();
}

// Forgets the gesture before the refresh: a cancel() coming from the editor then finds none and
// leaves the preview and the Edit view alone. editSet may stay filled, as it has an effect only
// while a gesture exists.
void PadPlaybackEditing::dropGesture() {
  gesture.reset();
  playbackEditor.refreshControls();
}

// Leaves out the output, which editable() adds, so a selection can be cleared even without a
// current output.
bool PadPlaybackEditing::blocked() const {
  return session.preparations().inFlight() || session.document().isConfirmationOpen() || frame.interactionOpen() ||
         frame.selectedPadsMenuOpen();
}

bool PadPlaybackEditing::editable() const {
  return !blocked() && session.outputCurrent();
}

void PadPlaybackEditing::show(const domain::PadPlaybackSettings& settings) {
  if (auto* sound = listener.playbackSoundEditor())
    sound->showPadPlayback(settings);
}

void PadPlaybackEditing::showStored() {
  show(session.state()->kit.pad(static_cast<std::size_t>(session.selectedPad())).playback());
}

void PadPlaybackEditing::refresh() {
  auto& editor = playbackEditor;
  const bool canEdit = editable();
  if (gesture) {
    // One difference is enough, including a changed set of target pads under the same State.
    const bool stale = gesture->state != session.state() || gesture->pad != session.selectedPad() ||
                       !session.choiceGenerationHolds(gesture->outputGeneration) ||
                       editSet != session.selectedPadEdits().playbackTargets() || !canEdit;
    if (stale)
      editor.refreshControls();
    // The editor may not have had the gesture open (a refused begin).
    if (stale && gesture)
      cancel();
  }
  const auto& state = *session.state();
  // While a gesture goes on, the sound editor keeps showing the previewed values.
  if (!gesture)
    showStored();
  const auto view = session.selectedPadEdits().padPlaybackView();
  const bool enabled =
      canEdit && view.count > 0 && (session.padSelection().active() || state.padHoldsSound(session.selectedPad()));
  editor.setValues(view.pad, view.settings, enabled, view.mixed, view.count, view.gainPresent);
  editor.selectionButton().setEnabled(!blocked());
}

bool PadPlaybackEditing::begin() {
  const auto targets = session.selectedPadEdits().playbackTargets();
  if (blocked() || targets.none())
    return false;
  // suspendEditing() is asked last, so a refusal by an earlier test leaves the Edit view
  // untouched, and a gesture is recorded only once there is a suspension for its end to resume.
  if (!listener.playbackEditorShown() || !session.outputCurrent() ||
      !(session.padSelection().active() || session.state()->padHoldsSound(session.selectedPad())) ||
      !frame.suspendEditing())
    return false;
  editSet = targets;
  gesture = Gesture{session.state(), session.selectedPad(), session.choiceGeneration()};
  return true;
}

void PadPlaybackEditing::preview(domain::PadPlaybackSettings values) {
  const int pad = session.selectedPad();
  // With a selection that leaves out the current pad, the sound editor's display stays as it is,
  // though the selected pads are still previewed.
  const bool covers =
      !session.padSelection().active() || session.padSelection().pads().test(static_cast<std::size_t>(pad));
  const auto field = playbackEditor.activeParameter();
  const auto state = session.state();
  if (covers) {
    try {
      const auto& current = state->kit.pad(static_cast<std::size_t>(pad)).playback();
      show(domain::applyPlaybackField(current, values, field));
    } catch (const std::invalid_argument&) {
      // The editor only offers values in range; nothing to show otherwise.
    }
  }
  // Pads played during the edit already sound with the edited values; a
  // kit or output changed since the edit began previews nothing.
  if (!gesture || gesture->state != state || !session.choiceGenerationHolds(gesture->outputGeneration))
    return;
  try {
    // The edits go into a copy, so the session's State stays as it was and cancelling has nothing
    // to restore. The active field is applied to each target's own settings.
    auto previewed = std::make_shared<workspace_state::State>(*state);
    for (std::size_t index = 0; index < workspace_state::State::padCount; ++index)
      if (editSet.test(index))
        previewed->kit.setPadPlayback(index,
                                      domain::applyPlaybackField(previewed->kit.pad(index).playback(), values, field));
    session.liveSamplePreview().request(std::move(previewed));
  } catch (const std::exception&) {
    session.liveSamplePreview().finish(true);
  }
}

void PadPlaybackEditing::cancel() {
  // A moved-from optional still holds a value, hence the reset. Clearing before the calls below
  // means that anything they call back into here finds no gesture.
  const auto ended = std::move(gesture);
  gesture.reset();
  editSet.reset();
  if (ended) {
    session.liveSamplePreview().finish(true);
    // Focus returns only if the kit and pad are those the edit began with.
    frame.resumeEditing(ended->state == session.state() && ended->pad == session.selectedPad());
  }
  showStored();
}

// True leaves the preview running for the change that was started. Once a gesture was open, each
// false return has finished the preview and resumed the Edit view.
bool PadPlaybackEditing::commit(domain::PadPlaybackSettings values) {
  const auto ended = std::move(gesture);
  const auto edited = editSet;
  gesture.reset();
  editSet.reset();
  if (!ended)
    return false;
  // A started change replaces the preview when it is activated; any other
  // end of the commit plays the stored settings again.
  if (ended->state != session.state() || ended->pad != session.selectedPad()) {
    session.liveSamplePreview().finish(true);
    frame.resumeEditing(false);
    return false;
  }
  // The targets are read again and must match those of begin(): an edit begun on pads 1 and 2 is
  // refused if pad 3 has joined them since.
  const auto targets = session.selectedPadEdits().playbackTargets();
  if (targets != edited || blocked() || !listener.playbackEditorShown() || !session.outputCurrent() ||
      !session.choiceGenerationHolds(ended->outputGeneration)) {
    session.liveSamplePreview().finish(true);
    frame.resumeEditing(true);
    return false;
  }
  const int pad = session.selectedPad();
  // The outer optional says whether the current pad's settings are needed, the inner one whether
  // the listener could give them. Needed but not given refuses the commit; not needed goes on
  // without them. They are read while the Edit view is still suspended.
  std::optional<std::optional<domain::SampleEditSettings>> taken;
  if (targets.test(static_cast<std::size_t>(pad)) && session.state()->padHoldsSound(pad))
    taken = listener.playbackEditSettings();
  frame.resumeEditing(!taken || !*taken);
  if (taken && !*taken) {
    session.liveSamplePreview().finish(true);
    return false;
  }
  const std::optional<domain::SampleEditSettings> settings = taken ? *taken : std::nullopt;
  const auto field = playbackEditor.activeParameter();
  // A single pad is changed directly, and an exception becomes an error message; both then reach
  // the test at the end. The selection's call reports its own success.
  if (!session.padSelection().active()) {
    try {
      const auto& current = session.state()->kit.pad(static_cast<std::size_t>(pad));
      const auto playback = domain::applyPlaybackField(current.playback(), values, field);
      const auto edit = settings ? *settings : current.layers().front().edit();
      session.selectedPadEdits().changePadPlayback(pad, playback, edit);
    } catch (const std::exception& error) {
      listener.playbackError("Could not change pad playback: " + juce::String::fromUTF8(error.what()));
    }
  } else if (session.selectedPadEdits().commitSelectedPadPlayback(targets, values, static_cast<int>(field), settings,
                                                                  ended->outputGeneration)) {
    return true;
  }
  // blocked() was false above, so a preparation in flight here has begun during this commit.
  if (session.preparations().inFlight())
    return true;
  session.liveSamplePreview().finish(true);
  return false;
}

} // namespace sorvane::prototype
