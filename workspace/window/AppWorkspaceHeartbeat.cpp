#include "workspace/window/AppWorkspace.h"

#include "app/ui/X11Connection.h"

#include <algorithm>

namespace sorvane::prototype {

void AppWorkspace::timerCallback() {
  heartbeat.beat();
  workspace::Session::TickInputs inputs;
  inputs.hostTick = &onHostTick;
  inputs.browseActive = pages.active().dropsAccepted().browserItems && !interactionOpen && !blocked();
  const auto report = kitSession.tick(inputs);
  // Faster while an equalizer listen feeds the Edit view.
  heartbeat.start(report.heartbeatHz);
  outputMeter.pollAtRest();
  // A drop highlight goes out as soon as a drop would be refused.
  if (!samplerDropAllowed())
    pages.active().audioFileDraggedOver(std::nullopt);
  if (!report.ran)
    return;
  showHeartbeat(report);
}

void AppWorkspace::parentHierarchyChanged() {
  heartbeat.windowChanged();
}

void AppWorkspace::showHeartbeat(const workspace::Session::TickReport& report) {
  // Alt pressed or released over another window still shows on the drag.
  if (padDrag.active())
    repaint(padDrag.setCopy(juce::ModifierKeys::getCurrentModifiersRealtime().isAltDown()));

  // A MIDI pad select on the Sampler page picks one pad, not a selection.
  if (report.midiPadSelect && pages.active().padsFollowed().midiSelectsOnePad && kitSession.padSelection().active())
    setSelectionMode(false, false);

  if (kitSession.isHosted()) {
    if (hostMasterLevel && masterSlider.getThumbBeingDragged() < 0)
      masterSlider.setValue(hostMasterLevel() * 100.0, juce::dontSendNotification);
    if (hostWarmEnabled)
      warmSwitch.setToggleState(hostWarmEnabled(), juce::dontSendNotification);
  }

  showTempoChange();

  if (hostTextProvider) {
    const auto text = hostTextProvider();
    if (text != lastHostText) {
      lastHostText = text;
      if (text.isNotEmpty())
        setStatus(text, true);
    }
  }

  processingState->setSourceActive(ui::ProcessingState::kitPreparation, report.preparing);
  // Key, focus and visibility events end the holds; the heartbeat only
  // catches a release missed while something is held, since asking the X
  // server for the keys, focus and pointer costs a round trip each.
  if (triggers.holdsAny())
    updateHeldKeys();
  pages.forEach([&](workspace::WorkspacePage& page) { page.ticked(report); });
  if (report.triggeredPad)
    followTriggeredPad(*report.triggeredPad);
  showPadActivity(report.padsHit, report.padsSounding);
  // The readout repaints only when what it shows changed.
  refreshHostAudioStatus();

  // A pad repaints only when its light goes on or off, or while it animates.
  const double now = juce::Time::getMillisecondCounterHiRes();
  padGrid.showLights(now);
  // The focus and pointer queries above wait for the server, and so can
  // leave a key press in the connection's queue until its release.
  ui::wakeForQueuedEvents(getPeer());
}

// Explicit tempo changes reach every page through tempoChanged; here only
// what moves without one (a host's or MIDI clock's tempo), and only for the
// page shown, which a page switch tells anew.
void AppWorkspace::showTempoChange() {
  HeartbeatTempo now;
  if (const auto& state = kitSession.state()) {
    now.kitBpm = state->kit.playbackTempo().targetBpm;
    now.followsExternal = state->kit.playbackTempo().followExternalTempo;
  }
  const auto effective = engineAudio().effectiveTempo();
  now.external = effective.tempo;
  now.hosted = effective.hosted;
  if (kitSession.isHosted())
    now.host = kitSession.hosting().tempo();
  now.effect = kitSession.sampleEdits().effectTempo();
  if (heartbeatTempo == now)
    return;
  heartbeatTempo = now;
  pages.active().tempoChanged();
}

void AppWorkspace::followTriggeredPad(int pad) {
  const auto follows = pages.active().padsFollowed();
  const bool otherBank = follows.hitOnOtherBank && pad / padsPerBank != visibleBank();
  if (otherBank || (follows.withPadFocus && padFocusButton.getToggleState()))
    selectPadWhenIdle(pad);
}

void AppWorkspace::showPadActivity(const std::bitset<padCount>& hit, const std::bitset<padCount>& sounding) {
  const double now = juce::Time::getMillisecondCounterHiRes();
  std::bitset<padCount> flashingPads, litPads;
  for (int pad = 0; pad < padCount; ++pad) {
    const auto index = static_cast<std::size_t>(pad);
    if (hit.test(index))
      padFlashUntil[index] = now + padFlashMs;
    const bool flashing = padFlashUntil[index] > now;
    const bool lit = sounding.test(index) || flashing;
    flashingPads.set(index, flashing);
    litPads.set(index, lit);
    if (onPadLoadedChanged)
      onPadLoadedChanged(static_cast<std::uint64_t>(pad), lit);
  }
  padGrid.showActivity(hit, litPads, flashingPads, now, padFlashMs, litPadHighlightMs);
  pages.forEach([&](workspace::WorkspacePage& page) { page.padsFlashing(flashingPads); });
}

} // namespace sorvane::prototype
