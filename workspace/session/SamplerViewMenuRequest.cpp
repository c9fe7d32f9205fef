/*
 * Works out from the state what the sampler's menus can offer: which pads still play a trimmed
 * piece of their recorded source, what to call them, and whether a bank has anything to clear. The
 * texts keep the order of the pad list they are made from, so an item's index leads back to its
 * pad.
 */
#include "workspace/session/SamplerViewMenuRequest.h"

#include <map>

namespace sorvane::prototype::workspace {

bool isCuePadOf(const workspace_state::State& state, int pad, const domain::SampleSource& source) {
  if (pad < 0 || pad >= static_cast<int>(workspace_state::State::padCount))
    return false;
  const auto& recorded = state.padCueSources[static_cast<std::size_t>(pad)];
  if (!recorded || recorded->audio == nullptr)
    return false;
  const auto& layers = state.kit.pad(static_cast<std::size_t>(pad)).layers();
  if (layers.size() != 1 || layers.front().sampleId() != source.id())
    return false;
  // A start of 0 with no end plays the whole source, which does not count as a cue.
  const auto& edit = layers.front().edit();
  return edit.trimStart != 0 || edit.trimEnd.has_value();
}

const prototype::LoadedSample* recordedCueSource(const workspace_state::State& state, int pad) {
  if (pad < 0 || pad >= static_cast<int>(workspace_state::State::padCount))
    return nullptr;
  const auto& recorded = state.padCueSources[static_cast<std::size_t>(pad)];
  return recorded && isCuePadOf(state, pad, recorded->source) ? &*recorded : nullptr;
}

std::vector<int> reopenableSamplerPads(const workspace_state::State& state) {
  std::vector<int> pads;
  for (int pad = 0; pad < static_cast<int>(workspace_state::State::padCount); ++pad) {
    const auto* recorded = recordedCueSource(state, pad);
    if (recorded == nullptr)
      continue;
    bool seen = false;
    // Pads are visited upwards, so the lowest one stands for its source. Those already listed
    // passed recordedCueSource, so their entry can be read without a test.
    for (const int earlier : pads)
      seen = seen || state.padCueSources[static_cast<std::size_t>(earlier)]->source.id() == recorded->source.id();
    if (!seen)
      pads.push_back(pad);
  }
  return pads;
}

juce::StringArray samplerSourceMenuTexts(const workspace_state::State& state, const std::vector<int>& pads,
                                         const juce::File& renderRoot) {
  juce::StringArray texts;
  for (const int pad : pads) {
    juce::String text;
    if (const auto* recorded = recordedCueSource(state, pad)) {
      const bool render = renderRoot != juce::File() && recorded->file.isAChildOf(renderRoot);
      text = render ? recorded->displayName : recorded->file.getFileName();
      if (text.isEmpty())
        text = recorded->displayName;
    }
    if (text.isEmpty())
      text = "Pad " + juce::String(pad + 1);
    texts.add(text);
  }
  // Counted before any suffix is added, so both items of a pair get one: two "kick.wav" on pads 2
  // and 6 become "kick.wav (Pad 3)" and "kick.wav (Pad 7)".
  std::map<juce::String, int> uses;
  for (const auto& text : texts)
    ++uses[text];
  for (int i = 0; i < texts.size(); ++i)
    if (uses[texts[i]] > 1)
      texts.set(i, texts[i] + " (Pad " + juce::String(pads[static_cast<std::size_t>(i)] + 1) + ")");
  return texts;
}

bool cueBankClearable(const workspace_state::State& state, int currentPad) {
  constexpr int perBank = static_cast<int>(domain::PadAddress::slotsPerBank);
  constexpr int pads = static_cast<int>(workspace_state::State::padCount);
  // The integer division rounds down to the bank's first pad: with banks of 16, pad 21 gives 16.
  const int first = juce::jlimit(0, pads - 1, currentPad) / perBank * perBank;
  for (int pad = first; pad < first + perBank; ++pad)
    if (state.padCueSources[static_cast<std::size_t>(pad)].has_value() ||
        !(state.kit.pad(static_cast<std::size_t>(pad)).playback() == domain::PadPlaybackSettings()))
      return true;
  return false;
}

} // namespace sorvane::prototype::workspace
