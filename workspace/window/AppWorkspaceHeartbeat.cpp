#include "workspace/window/AppWorkspace.h"

#include "app/ui/X11Connection.h"

#include <algorithm>

namespace sorvane::prototype {

void AppWorkspace::timerCallback() {
  workspace::Session::TickInputs inputs;
  inputs.hostTick = &onHostTick;
  inputs.browseActive = pages.active().dropsAccepted().browserItems && !interactionOpen && !blocked();
  const auto report = kitSession.tick(inputs);
  // Faster while an equalizer listen feeds the Edit view.
  if (getTimerInterval() != 1000 / report.heartbeatHz)
    startTimerHz(report.heartbeatHz);
  if (!report.ran)
    return;
  showHeartbeat(report);
}

void AppWorkspace::showHeartbeat(const workspace::Session::TickReport& report) {
  // Alt pressed or released over another window still shows on the drag.
  if (padDrag.active())
    repaint(padDrag.setCopy(juce::ModifierKeys::getCurrentModifiersRealtime().isAltDown()));

  // A MIDI pad select on the Sampler page picks one pad, not a selection.
  if (report.midiPadSelect && pages.active().padsFollowed().midiSelectsOnePad && kitSession.isSelectionMode())
    setSelectionMode(false, false);

  if (kitSession.isHosted()) {
    if (hostMasterLevel && masterSlider.getThumbBeingDragged() < 0)
      masterSlider.setValue(hostMasterLevel() * 100.0, juce::dontSendNotification);
    if (hostWarmEnabled)
      warmSwitch.setToggleState(hostWarmEnabled(), juce::dontSendNotification);
  }

  tempoChanged();

  if (hostTextProvider) {
    const auto text = hostTextProvider();
    if (text != lastHostText) {
      lastHostText = text;
      if (text.isNotEmpty())
        setStatus(text, true);
    }
  }

  processingState->setSourceActive(ui::ProcessingState::kitPreparation, report.preparing);
  updateHeldKeys();
  pages.forEach([&](workspace::WorkspacePage& page) { page.ticked(report); });
  if (report.triggeredPad)
    followTriggeredPad(*report.triggeredPad);
  showPadActivity(report.padsHit, report.padsSounding);
  // The readout repaints only when what it shows changed.
  refreshHostAudioStatus();

  // A pad repaints only when its light goes on or off, or while it animates.
  const double now = juce::Time::getMillisecondCounterHiRes();
  for (auto& button : padButtons)
    button->showLight(now);
  // The focus and pointer queries above wait for the server, and so can
  // leave a key press in the connection's queue until its release.
  ui::wakeForQueuedEvents(getPeer());
}

void AppWorkspace::followTriggeredPad(int pad) {
  const auto follows = pages.active().padsFollowed();
  const bool otherBank = follows.hitOnOtherBank && pad / 16 != visibleBank();
  if (otherBank || (follows.withPadFocus && padFocusButton.getToggleState()))
    selectPadWhenIdle(pad);
}

void AppWorkspace::showPadActivity(const std::bitset<padCount>& hit, const std::bitset<padCount>& sounding) {
  const double now = juce::Time::getMillisecondCounterHiRes();
  const int bank = visibleBank();
  std::array<juce::uint16, 8> recentlyHit{};
  std::bitset<padCount> flashingPads;
  for (int pad = 0; pad < padCount; ++pad) {
    const auto index = static_cast<std::size_t>(pad);
    auto* button = pad / 16 == bank ? &padButton(pad % 16) : nullptr;
    if (hit.test(index)) {
      padFlashUntil[index] = now + padFlashMs;
      if (button != nullptr)
        button->flashUntil = now + padFlashMs;
    }
    const bool flashing = padFlashUntil[index] > now;
    const bool lit = sounding.test(index) || flashing;
    // A bank button shows recent hits only, not pads still sounding.
    if (flashing)
      recentlyHit[static_cast<std::size_t>(pad / 16)] |= static_cast<juce::uint16>(1u << (pad % 16));
    flashingPads.set(index, flashing);
    if (onPadLoadedChanged)
      onPadLoadedChanged(static_cast<std::uint64_t>(pad), lit);
    if (button != nullptr && lit)
      button->flashUntil = std::max(button->flashUntil, now + litPadHighlightMs);
  }
  pages.forEach([&](workspace::WorkspacePage& page) { page.padsFlashing(flashingPads); });
  for (int b = 0; b < 8; ++b) {
    auto& bankButton = bankSelector.button(b);
    if (bankButton.litPads == recentlyHit[static_cast<std::size_t>(b)])
      continue;
    bankButton.litPads = recentlyHit[static_cast<std::size_t>(b)];
    bankButton.repaint();
  }
}

} // namespace sorvane::prototype
