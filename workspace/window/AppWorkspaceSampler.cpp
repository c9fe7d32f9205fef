#include "workspace/window/AppWorkspace.h"

#include "edit/view/EditPage.h"

namespace sorvane::prototype {

// The callbacks of the sampler view that the window answers itself; the
// sampler's sources, cues and processing fill the rest.
void AppWorkspace::initialiseSamplerView() {
  initialiseSamplerProcessing();
  auto& view = samplerPage->view();
  addChildComponent(view);
  view.flashPad = [this](int pad) {
    if (pad >= 0 && pad < padCount)
      padFlashUntil[static_cast<std::size_t>(pad)] = juce::Time::getMillisecondCounterHiRes() + padFlashMs;
  };
  view.setDetectionWindowOpen = [this](bool open) { engineAudio().setMidiCapture(open); };
  view.findOpenDialog = [this]() -> juce::Component* {
    auto* modal = juce::Component::getCurrentlyModalComponent();
    return modal != nullptr && modal->isShowing() && modal != &errorPopup ? modal : nullptr;
  };
  view.attachProcessingLight(processingState);
  // The Edit view's tempo button opens the sampler's "Tempo & key" window;
  // closing it gives the Edit view back its editing and focus.
  editPage->view.onTempoClicked = [this] {
    auto& sampler = samplerPage->view();
    if (kitSession.isPreparationInFlight() || sampler.sourceBusy || !suspendEditing())
      return;
    sampler.tempoOptionsClosed = [this] { resumeEditing(true); };
    if (!sampler.showTempoOptions()) {
      sampler.tempoOptionsClosed = nullptr;
      resumeEditing(true);
    }
  };
  initialiseSamplerMenus();
  wireSamplerView();
}

// The engine's MIDI notifications of a tick: triggered pads may audition
// detected cues, a reset ends a triggered audition.
void AppWorkspace::forwardSamplerEvents(const std::vector<SamplerAudio::MidiNotification>& notifications) {
  auto& view = samplerPage->view();
  for (const auto& notification : notifications) {
    if (notification.kind == SamplerAudio::MidiNotification::noteOn)
      view.auditionTriggeredPads(notification.pads, notification.owner);
    else if (notification.kind == SamplerAudio::MidiNotification::reset)
      view.endTriggeredAudition();
  }
}

} // namespace sorvane::prototype
