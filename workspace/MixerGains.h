#pragma once

#include "analysis/KitLoudnessMatch.h"
#include "analysis/frontends/KitLoudnessAnalyzer.h"
#include "kit/SampleEditSettings.h"
#include "workspace/WorkspaceState.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace sorvane::workspace_state {

// The kit changes the Mixer asks for, as new states built from the captured
// one. A pad's Mixer volume is the gain of its one layer's edit; the
// normalisation marker is cleared only where that gain changes, so a change
// that keeps every gain keeps every marker and the kit's content. Every
// function throws std::invalid_argument (or the edit checks' exceptions)
// with the text the Mixer shows.
using MixerInput = prototype::KitLoudnessAnalyzer::Input;

// One input per pad that holds a sound, in pad order; throws "Each loaded
// pad needs one available source before mixing." for a pad without exactly
// one layer and its decoded audio.
std::vector<MixerInput> captureMixerInputs(const State& working, std::optional<double> effectTempo);

// The names and the stored edits the Mixer shows for the inputs.
juce::StringArray mixerNames(const State& current, const std::vector<MixerInput>& inputs);
std::vector<domain::SampleEditSettings> mixerSavedEdits(const State& current, const std::vector<MixerInput>& inputs);

// `edit` at `gain`, the marker cleared when the gain changes.
domain::SampleEditSettings withMixerGain(const domain::SampleEditSettings& edit, std::int32_t gain);

SharedState applyLoudnessMatch(const State& captured, const std::vector<MixerInput>& inputs,
                               const engine::KitLoudnessMatchPlan& plan);
SharedState withPadVolume(const State& captured, const std::vector<MixerInput>& inputs, domain::PadAddress pad,
                          std::int32_t gain);
SharedState withVolumesReset(const State& working, const std::vector<MixerInput>& inputs);

// The name a pad shows: its own, else its loaded sound's.
juce::String padDisplayName(const State& state, int pad);

} // namespace sorvane::workspace_state
