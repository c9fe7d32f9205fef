/*
 * Carries finished pad drawings over to a new kit state so that only changed sounds need
 * rendering. collectPadWaveforms tests records with PadWaveform::matches and copies those that
 * fit, sharing the preview through its pointer.
 */
#include "workspace/PadWaveforms.h"

#include <algorithm>

namespace sorvane::workspace_state {

bool PadWaveform::matches(const State& state, int pad, std::uint32_t atRate) const {
  const auto index = static_cast<std::size_t>(pad);
  const auto& slot = state.samples[index];
  const auto& layers = state.kit.pad(index).layers();
  if (preview == nullptr || !slot || slot->audio == nullptr || layers.empty())
    return false;
  // An expired source locks to null, which cannot equal the non-null slot audio checked above.
  const auto sound = source.lock();
  return sound == slot->audio && settings == layers.front().edit() && rate == atRate &&
         rendererVersion == state.renderer.compatibilityVersion();
}

PadWaveforms collectPadWaveforms(const State& state, const engine::PlaybackSnapshot& snapshot,
                                 const PadWaveforms& previous, const std::atomic<bool>* cancel) {
  PadWaveforms table;
  const auto rate = snapshot.sampleRate();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (cancel != nullptr && cancel->load())
      break;
    const int pad = static_cast<int>(i);
    if (!state.padHoldsSound(pad))
      continue;
    const auto matching = [&](const PadWaveform& record) { return record.matches(state, pad, rate); };
    // The search stops before slot i, so two pads with the same sound and settings share one
    // drawing.
    const auto earlier = std::find_if(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(i), matching);
    if (earlier != table.begin() + static_cast<std::ptrdiff_t>(i)) {
      table[i] = *earlier;
      continue;
    }
    // The whole old table is searched, so a sound moved to another pad keeps its drawing.
    if (const auto old = std::find_if(previous.begin(), previous.end(), matching); old != previous.end())
      table[i] = *old;
  }
  return table;
}

} // namespace sorvane::workspace_state
