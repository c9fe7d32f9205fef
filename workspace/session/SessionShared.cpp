#include "workspace/session/SessionShared.h"

#include "kit/PadAddress.h"

#include "workspace/EmptyKit.h"

namespace sorvane::prototype::workspace {

SessionShared::SessionShared(SamplerAudio* hostEngine)
    : ownedAudio(hostEngine == nullptr ? std::make_unique<SamplerAudio>() : nullptr),
      audio(hostEngine != nullptr ? hostEngine : ownedAudio.get()), hosted(hostEngine != nullptr),
      current(std::make_shared<const workspace_state::State>(makeEmptyKit(), engine::RendererIdentity::current())) {}

void SessionShared::setCurrentPad(int next) {
  pad = juce::jlimit(0, padCount - 1, next);
  audio->selectControllerBank(static_cast<std::size_t>(pad) / domain::PadAddress::slotsPerBank);
}

bool SessionShared::auditionGenerationHolds(std::uint64_t guard) const {
  const auto now = engineAuditionGeneration();
  return guard == now || (now == stopAllGenerationTo && guard >= stopAllGenerationFrom && guard <= now);
}

void SessionShared::noteStopAll(std::uint64_t before) {
  if (before != stopAllGenerationTo)
    stopAllGenerationFrom = before;
  stopAllGenerationTo = engineAuditionGeneration();
}

void SessionShared::setStatus(const juce::String& text, bool showError) {
  listeners.call([&](Listener& l) { l.statusChanged(text, showError); });
}

void SessionShared::refreshPadButtons(bool keepEditor) {
  listeners.call([&](Listener& l) { l.stateInstalled(keepEditor); });
}

void SessionShared::refreshControls(bool keepEditor) {
  listeners.call([&](Listener& l) { l.controlsChanged(keepEditor); });
}

void SessionShared::refreshTempoDisplays() {
  listeners.call([](Listener& l) { l.tempoChanged(); });
}

void SessionShared::refreshAudioStatus() {
  listeners.call([](Listener& l) { l.audioStatusChanged(); });
}

void SessionShared::setBusy(bool busy) {
  listeners.call([&](Listener& l) { l.busyChanged(busy); });
}

void SessionShared::kitReplaced() {
  listeners.call([](Listener& l) { l.kitReplaced(); });
}

void SessionShared::preparationActivated(const workspace_state::PreparedState& prepared) {
  listeners.call([&](Listener& l) { l.preparationActivated(prepared); });
}

} // namespace sorvane::prototype::workspace
