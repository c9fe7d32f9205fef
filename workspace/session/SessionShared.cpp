/*
 * Holds the state that the session's parts have in common, such as the audio engine, the current
 * pad and the kit state, and passes changes on to listeners. The notifying methods call the
 * listeners directly, one after another, before they return.
 */
#include "workspace/session/SessionShared.h"

#include "kit/PadAddress.h"

#include "workspace/EmptyKit.h"

namespace sorvane::prototype::workspace {

// A host's engine is borrowed and must outlive this object; without one, an engine is created and
// owned here. The audio pointer reads ownedAudio, so ownedAudio must stay declared before it.
SessionShared::SessionShared(SamplerAudio* hostEngine)
    : ownedAudio(hostEngine == nullptr ? std::make_unique<SamplerAudio>() : nullptr),
      audio(hostEngine != nullptr ? hostEngine : ownedAudio.get()), hosted(hostEngine != nullptr),
      current(std::make_shared<const workspace_state::State>(makeEmptyKit(), engine::RendererIdentity::current())) {}

void SessionShared::setCurrentPad(int next) {
  const int before = pad;
  // Out-of-range pads are clamped, so -1 selects pad 0. Only a real change is counted, but the
  // controller bank is set every time.
  pad = juce::jlimit(0, padCount - 1, next);
  if (pad != before)
    ++padChanges;
  audio->selectControllerBank(static_cast<std::size_t>(pad) / domain::PadAddress::slotsPerBank);
}

bool SessionShared::auditionGenerationHolds(std::uint64_t guard) const {
  const auto now = engineAuditionGeneration();
  // A guard survives if nothing but Stop all moved the generation. After stops from 5 to 6 and 6
  // to 7 the range is 5 to 7, so guard 5 holds while the generation is 7 and fails once it reaches
  // 8 by other means.
  return guard == now || (now == stopAllGenerationTo && guard >= stopAllGenerationFrom && guard <= now);
}

void SessionShared::noteStopAll(std::uint64_t before) {
  // A stop that follows directly on the last one extends the range; if something else moved the
  // generation in between, the range starts afresh.
  if (before != stopAllGenerationTo)
    stopAllGenerationFrom = before;
  stopAllGenerationTo = engineAuditionGeneration();
}

// JUCE's call() parks its iterator in the list while it runs, which GCC takes
// for a dangling pointer once it is inlined into a member function. The plain
// iterator stays inside the list when a listener leaves during the calls.
template <typename Callback> void SessionShared::notify(Callback&& callback) {
  for (juce::ListenerList<Listener>::Iterator it(listeners); it.next();)
    callback(*it.getListener());
}

void SessionShared::setStatus(const juce::String& text, bool showError) {
  notify([&](Listener& l) { l.statusChanged(text, showError); });
}

void SessionShared::refreshPadButtons(bool keepEditor) {
  notify([&](Listener& l) { l.stateInstalled(keepEditor); });
}

void SessionShared::refreshControls(bool keepEditor) {
  notify([&](Listener& l) { l.controlsChanged(keepEditor); });
}

void SessionShared::refreshTempoDisplays() {
  notify([](Listener& l) { l.tempoChanged(); });
}

void SessionShared::refreshAudioStatus() {
  notify([](Listener& l) { l.audioStatusChanged(); });
}

void SessionShared::setBusy(bool busy) {
  notify([&](Listener& l) { l.busyChanged(busy); });
}

void SessionShared::kitReplaced() {
  notify([](Listener& l) { l.kitReplaced(); });
}

void SessionShared::preparationActivated(const workspace_state::PreparedState& prepared) {
  notify([&](Listener& l) { l.preparationActivated(prepared); });
}

void SessionShared::editingReleased(bool focus) {
  notify([&](Listener& l) { l.editingReleased(focus); });
}

void SessionShared::historyStepping() {
  notify([](Listener& l) { l.historyStepping(); });
}

} // namespace sorvane::prototype::workspace
