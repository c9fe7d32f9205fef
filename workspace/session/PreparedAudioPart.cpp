/*
 * Finds, lists and replaces the audio behind the active kit. Prepared pads own their buffers,
 * while `held` keeps weak references, so remembering a buffer there does not keep it in memory.
 * liveReferences() gathers both with what the pitch cache, the engine and the equalizer listening
 * still use.
 */
#include "workspace/session/PreparedAudioPart.h"

#include "workspace/session/Session.h"

#include <algorithm>

namespace sorvane::prototype::workspace {

std::shared_ptr<const engine::DecodedAudio> PreparedAudioPart::findSourceAudio(const LoadedSample& source,
                                                                               int rate) const {
  // Id, decoded buffer and rate must all match, so a sound decoded again into a new buffer is not
  // found.
  for (const auto& slot : prepared)
    if (slot && slot->id() == source.source.id() && slot->source() == source.audio && slot->prepared() != nullptr &&
        static_cast<int>(slot->prepared()->sampleRate()) == rate)
      return slot->prepared();
  return nullptr;
}

LiveAudioHolds PreparedAudioPart::liveReferences() const {
  // The list may name a buffer twice, for example once from `held` and once from its pad.
  LiveAudioHolds live(held.begin(), held.end());
  for (const auto& slot : prepared)
    if (slot) {
      live.push_back(slot->source());
      live.push_back(slot->prepared());
    }
  for (const auto& buffer : pitch.retainedAudio())
    live.push_back(buffer);
  std::vector<std::shared_ptr<const engine::DecodedAudio>> engineAudio;
  shared.engine().collectLiveAudio(engineAudio);
  for (const auto& buffer : engineAudio)
    live.push_back(buffer);
  if (equalizerListen.playing() != nullptr)
    live.push_back(equalizerListen.playing());
  return live;
}

void PreparedAudioPart::install(Pads pads, engine::OrlithPreparationCache cache,
                                workspace_state::PadWaveforms waveforms) {
  prepared = std::move(pads);
  pitch = std::move(cache);
  drawings = std::move(waveforms);
}

void PreparedAudioPart::setWaveform(std::size_t index, const workspace_state::PadWaveform& record) {
  if (index < drawings.size())
    drawings[index] = record;
}

void PreparedAudioPart::forgetPrepared(LiveAudioHolds stillLive) {
  pitch.clear();
  for (auto& slot : prepared)
    slot.reset();
  held = std::move(stillLive);
}

void PreparedAudioPart::retain(const std::shared_ptr<const engine::DecodedAudio>& buffer) {
  if (buffer == nullptr)
    return;
  // Expired entries lock to null, and `buffer` is not null here, so they never pass for a match.
  if (std::none_of(held.begin(), held.end(), [&](const auto& weak) { return weak.lock() == buffer; }))
    held.push_back(buffer);
}

void PreparedAudioPart::dropExpired() {
  std::erase_if(held, [](const auto& weak) { return weak.expired(); });
}

} // namespace sorvane::prototype::workspace
