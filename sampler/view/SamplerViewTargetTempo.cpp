/*
 * Keeps the target tempo in step with the user, the kit and the host, and decides when the source
 * is processed again. targetBpm is the target in use, ownTargetBpm the one to return to when the
 * host is not followed, and externalTempoInEffect the host's tempo, or 0 for none. A followed
 * change is stored at once, but its processing waits until tickTempo, called repeatedly, finds the
 * tempo settled. After the first setHostTempo, the target in incoming options is ignored.
 */
#include "sampler/view/SamplerView.h"

#include "sampler/view/SamplerViewTempoPanel.h"

namespace sorvane::prototype {

void SamplerView::initialiseTargetTempoControls() {
  // Turning the control only edits the target; processing starts with the apply button.
  targetTempoControl.onValueChange = [this] {
    targetBpm = targetTempoControl.getValue();
    updateControls();
  };
  followHostToggle.onClick = [this] { followHostClicked(); };
  applyTempoButton.onClick = [this] { applyTempoClicked(); };
}

void SamplerView::setTempoOptions(const TempoOptions& options, bool sourceKnown) {
  if (!options.usable())
    return;
  // Recorded even during a gesture, because applyTempo and noteFollowedTempoChange work from the
  // applied values.
  appliedSourceBpmKnown = sourceKnown;
  appliedTempoOptions = options;
  // A gesture in flight owns playback and the knob until it ends.
  if (stretchGesture.active)
    return;
  applyTimeStretch(options, true);
  stretchControl.abandonPendingGesture();
  stretchGesture.active = false;
  stretchGesture.changed = false;
  syncStretchKnob();
}

void SamplerView::syncTempoControls(TempoOptions options, bool sourceKnown) {
  if (!options.usable())
    return;
  // Once the kit has spoken, it and the host decide the target.
  if (kitTempoReceived) {
    options.targetBpm = targetBpm;
    options.followHostTempo = followHostTempo;
  }
  const bool follow = options.followHostTempo && hosted;
  // While the host is being followed, the incoming target is the host's and must not replace the
  // view's own. followHostTempo still holds the old state here, so this has to come before its
  // assignment below.
  if (!kitTempoReceived && (!follow || !followHostTempo))
    ownTargetBpm = options.targetBpm;
  sourceBpm = options.sourceBpm;
  targetBpm = options.targetBpm;
  followHostTempo = follow;
  sourceBpmKnown = sourceKnown;
  sourceTempoControl.setTempo(sourceBpm, juce::dontSendNotification);
  targetTempoControl.setTempo(targetBpm, juce::dontSendNotification);
  followHostToggle.setToggleState(follow, juce::dontSendNotification);
  tempoApplyPending = false;
  updateControls();
}

void SamplerView::setHostTempoSync(bool on) {
  if (on == hosted)
    return;
  hosted = on;
  externalTempoInEffect = 0.0;
  tempoApplyPending = false;
  if (!on) {
    followHostTempo = false;
    // Away from the host, the target falls back to the view's own. The controls take the pair only
    // if it is usable.
    targetBpm = ownTargetBpm;
    if (TempoOptions{sourceBpm, ownTargetBpm, false}.usable()) {
      sourceTempoControl.setTempo(sourceBpm, juce::dontSendNotification);
      targetTempoControl.setTempo(targetBpm, juce::dontSendNotification);
      followHostToggle.setToggleState(false, juce::dontSendNotification);
    }
  }
  followHostToggle.setVisible(on);
  // The panel is 40 pixels taller when the follow toggle is visible.
  if (tempoPanel != nullptr)
    tempoPanel->setSize(550, on ? 430 : 390);
  updateControls();
}

// Hosted, with kit tempo 120 and shared tempo 128, the target becomes 128 and 120 is kept as the
// own target. Without a host the target is 120 and following is off.
void SamplerView::setHostTempo(double kitTempo, double sharedTempo, bool follow,
                               SamplerAudio::ExternalTempo effective) {
  kitTempoReceived = true;
  const bool following = hosted && follow;
  const double target = hosted ? sharedTempo : kitTempo;
  ownTargetBpm = kitTempo;
  effectiveTempo = effective;
  externalTempoInEffect = hosted && effective.hosted ? effective.tempo : 0.0;
  // Compared before targetBpm is overwritten, so that a repeated report of the same tempo does not
  // schedule processing.
  const bool changed = target != targetBpm;
  targetBpm = target;
  followHostTempo = following;
  targetTempoControl.setTempo(target, juce::dontSendNotification);
  followHostToggle.setToggleState(following, juce::dontSendNotification);
  // Noting the change fires a callback that may destroy the view.
  juce::Component::SafePointer<SamplerView> alive(this);
  if (following && changed)
    noteFollowedTempoChange();
  if (alive != nullptr)
    updateControls();
}

void SamplerView::noteFollowedTempoChange() {
  if (!source || !appliedSourceBpmKnown)
    return;
  const double time = now();
  // The first time marks the start of a run of changes and stays put, while the last time moves
  // with each change; tickTempo needs both.
  if (!tempoApplyPending)
    tempoChangeFirstMs = time;
  tempoApplyPending = true;
  tempoChangeLastMs = time;
  fire(storeTempoOptions, TempoOptions{appliedTempoOptions.sourceBpm, targetBpm, followHostTempo});
}

void SamplerView::tickTempo() {
  // Until the kit has reported a tempo, the view supplies its own target to the audio on each
  // tick.
  if (!kitTempoReceived)
    audio.setKitTempo({targetBpm, false});
  // A change that arrives during work stays pending and is taken up by a later tick.
  if (!tempoApplyPending || sourceBusy || operationRunning)
    return;
  const double time = now();
  // Waits for a quiet spell after the last change. The second test limits the wait, so a host
  // tempo that keeps moving cannot put processing off for ever.
  if (time - tempoChangeLastMs >= tempoSettleMs || time - tempoChangeFirstMs >= tempoBurstMs)
    applyTempo(false, true);
}

// Closes both editors and keeps what was typed. False means that a change handler destroyed the
// view, and the caller must return without touching a member.
bool SamplerView::commitTypedTempos() {
  juce::Component::SafePointer<SamplerView> alive(this);
  for (auto* control : {&sourceTempoControl, &targetTempoControl}) {
    control->numberLabel().hideEditor(false);
    if (alive == nullptr)
      return false;
  }
  return true;
}

// useAppliedSource is true for changes not made with the apply button, so that a source BPM edited
// but not yet applied does not slip in with them.
void SamplerView::applyTempo(bool closeWindow, bool useAppliedSource) {
  if (!source || sourceBusy || operationRunning || !(useAppliedSource ? appliedSourceBpmKnown : sourceBpmKnown))
    return;
  if (!commitTypedTempos())
    return;
  // Cleared before the callback, so the next tick does not request the same change again.
  tempoApplyPending = false;
  if (closeWindow)
    closeTempoWindow();
  fire(applyTempoOptions,
       TempoOptions{useAppliedSource ? appliedTempoOptions.sourceBpm : sourceBpm, targetBpm, followHostTempo});
}

void SamplerView::applyTempoClicked() {
  if (!commitTypedTempos())
    return;
  // Without a known source BPM there is no ratio to apply, so the button just closes the window.
  if (source && sourceBpmKnown)
    applyTempo(true, false);
  else
    closeTempoWindow();
}

void SamplerView::followHostClicked() {
  if (!hosted)
    return;
  // Saved only when following was off; otherwise targetBpm may hold the host's tempo.
  if (!followHostTempo)
    ownTargetBpm = targetBpm;
  followHostTempo = followHostToggle.getToggleState();
  tempoApplyPending = false;
  juce::Component::SafePointer<SamplerView> alive(this);
  const bool kitTakesIt = static_cast<bool>(changeKitTempo);
  fire(changeKitTempo, ownTargetBpm, followHostTempo);
  if (alive == nullptr)
    return;
  if (followHostTempo) {
    // With no host tempo yet, the target stays and a waiting message shows until setHostTempo
    // brings one.
    if (externalTempoInEffect > 0.0) {
      targetBpm = externalTempoInEffect;
      targetTempoControl.setTempo(targetBpm, juce::dontSendNotification);
    } else {
      showStatus(waitingForHostTempoText, false);
    }
    noteFollowedTempoChange();
  } else {
    targetBpm = ownTargetBpm;
    targetTempoControl.setTempo(targetBpm, juce::dontSendNotification);
    if (source && appliedSourceBpmKnown) {
      // applyTempo would return at once during an operation, so the change is queued for tickTempo
      // instead.
      if (operationRunning)
        noteFollowedTempoChange();
      else
        applyTempo(false, true);
    }
  }
  if (alive == nullptr)
    return;
  // With no kit callback to take the tempo, the view passes it to the audio itself.
  if (!kitTakesIt)
    audio.setKitTempo({targetBpm, false});
  updateControls();
}

} // namespace sorvane::prototype
