#pragma once

#include "workspace/WorkspaceState.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

namespace sorvane::prototype::workspace {

// What an asynchronous sampler menu keeps from the moment it opened; its
// answer is applied only while all of it still holds.
struct SamplerViewMenuRequest {
  workspace_state::SharedState state;
  // The pad the choice applies to; the "Current" menu fills it from the
  // chosen item.
  int pad = -1;
  int currentPad = 0;
  std::uint64_t sourceGeneration = 0;
  std::uint64_t playbackGeneration = 0;
  // Cue-pad menu: the pads a "Clear" applies to.
  std::bitset<workspace_state::State::padCount> targets;
  // "Current" menu only: item k stands for pad choices[k - 1].
  std::vector<int> choices;
  std::uint64_t projectRevision = 0;
  int outputRate = 0;
  std::shared_ptr<std::atomic<bool>> closing;
};

// The pad is a cue pad of `source`: it remembers a cue source with audio,
// plays exactly one layer of that source, and that layer is trimmed.
bool isCuePadOf(const workspace_state::State& state, int pad, const domain::SampleSource& source);
// The pad's own recorded source, when the pad is a cue pad of it.
const prototype::LoadedSample* recordedCueSource(const workspace_state::State& state, int pad);
// One pad for each distinct source that still has cue pads: the lowest.
std::vector<int> reopenableSamplerPads(const workspace_state::State& state);
// The "Current" menu's item texts for `pads`: the source file's name (a
// render below `renderRoot` by the source's name), else the source's name,
// else "Pad N"; texts that two items share get " (Pad N)".
juce::StringArray samplerSourceMenuTexts(const workspace_state::State& state, const std::vector<int>& pads,
                                         const juce::File& renderRoot);
// "Clear all..." has something to clear in the bank of `currentPad`: a pad
// that remembers a cue source, or playback settings other than the defaults.
bool cueBankClearable(const workspace_state::State& state, int currentPad);

} // namespace sorvane::prototype::workspace
