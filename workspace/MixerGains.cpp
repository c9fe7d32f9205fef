/*
 * Reads the one layer edit of each loaded pad into mixer inputs and builds new states with changed
 * gains. captureMixerInputs comes first; the functions that change gains then start from the edits
 * it captured, pass them through withMixerGain and setChecked on a copy of the kit, and wrap that
 * copy in a new state. The state passed in is not modified, so an exception midway leaves nothing
 * half applied.
 */
#include "workspace/MixerGains.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane::workspace_state {
namespace {

// Either half is enough, so a pad with a layer but no sample, or the reverse, reaches the check in
// captureMixerInputs instead of being skipped as empty.
bool holdsAnything(const State& state, std::size_t pad) {
  return state.samples[pad].has_value() || !state.kit.pad(pad).layers().empty();
}

// Both checks run before the kit is written; the second tests the edit against the length of the
// captured source.
void setChecked(domain::Kit& kit, const MixerInput& input, const domain::SampleEditSettings& edit) {
  edit.validate();
  edit.validateForSource(input.source->frameCount());
  kit.setLayerEdit(input.layerId, edit);
}

SharedState rebuilt(const State& base, domain::Kit kit) {
  auto next = std::make_shared<State>(base);
  next->kit = std::move(kit);
  return next;
}

} // namespace

std::vector<MixerInput> captureMixerInputs(const State& working, std::optional<double> effectTempo) {
  std::vector<MixerInput> inputs;
  for (std::size_t pad = 0; pad < State::padCount; ++pad) {
    if (!holdsAnything(working, pad))
      continue;
    const auto& layers = working.kit.pad(pad).layers();
    if (layers.size() != 1 || !working.samples[pad] || working.samples[pad]->audio == nullptr)
      throw std::invalid_argument("Each loaded pad needs one available source before mixing.");
    inputs.push_back({domain::PadAddress::fromIndex(pad), layers.front().id(), working.samples[pad]->audio,
                      layers.front().edit(), working.renderer.compatibilityVersion(), effectTempo});
  }
  return inputs;
}

juce::String padDisplayName(const State& state, int pad) {
  // `pad` must be a valid index: a negative value would turn into a huge one here.
  const auto index = static_cast<std::size_t>(pad);
  const auto& name = state.kit.pad(index).name();
  if (!name.empty())
    return juce::String::fromUTF8(name.c_str());
  return state.samples[index] ? state.samples[index]->displayName : juce::String();
}

juce::StringArray mixerNames(const State& current, const std::vector<MixerInput>& inputs) {
  juce::StringArray names;
  for (const auto& input : inputs)
    names.add(padDisplayName(current, static_cast<int>(input.pad.index())));
  return names;
}

std::vector<domain::SampleEditSettings> mixerSavedEdits(const State& current, const std::vector<MixerInput>& inputs) {
  std::vector<domain::SampleEditSettings> edits;
  for (const auto& input : inputs) {
    // A layer that has since gone falls back to its captured edit, which keeps the result the same
    // length and order as `inputs`.
    const auto* layer = current.kit.findLayer(input.layerId);
    edits.push_back(layer != nullptr ? layer->edit() : input.edit);
  }
  return edits;
}

domain::SampleEditSettings withMixerGain(const domain::SampleEditSettings& edit, std::int32_t gain) {
  auto changed = edit;
  // Asking for the gain already set returns an equal edit, with `normalized` as it was.
  if (gain != edit.gain) {
    changed.gain = gain;
    changed.normalized = false;
  }
  return changed;
}

SharedState applyLoudnessMatch(const State& captured, const std::vector<MixerInput>& inputs,
                               const engine::KitLoudnessMatchPlan& plan) {
  // Plan entries and inputs are paired by index below, so the counts must agree first.
  if (plan.pads.size() != inputs.size())
    throw std::invalid_argument("The match does not cover every captured pad. Reopen the Mixer.");
  domain::Kit kit = captured.kit;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& entry = plan.pads[i];
    const auto& input = inputs[i];
    // Putting the captured gain into the matched edit lets one comparison cover the other
    // settings. If the input has gain 0 and the plan gain 5, the copy with 0 must equal the input,
    // so a plan that also altered another setting is refused.
    auto atInputGain = entry.matchedEdit;
    atInputGain.gain = input.edit.gain;
    if (!(entry.pad == input.pad) || !(entry.layerId == input.layerId) || !(entry.currentEdit == input.edit) ||
        !(atInputGain == input.edit))
      throw std::invalid_argument("The match no longer matches the captured sounds and edits.");
    setChecked(kit, input, withMixerGain(input.edit, entry.matchedEdit.gain));
  }
  return rebuilt(captured, std::move(kit));
}

SharedState withPadVolume(const State& captured, const std::vector<MixerInput>& inputs, domain::PadAddress pad,
                          std::int32_t gain) {
  const auto found =
      std::find_if(inputs.begin(), inputs.end(), [&](const MixerInput& input) { return input.pad == pad; });
  if (found == inputs.end())
    throw std::invalid_argument("This pad has no loaded sound.");
  domain::Kit kit = captured.kit;
  // The change builds on the captured edit, so repeated calls with the same inputs do not add up.
  setChecked(kit, *found, withMixerGain(found->edit, gain));
  return rebuilt(captured, std::move(kit));
}

SharedState withVolumesReset(const State& working, const std::vector<MixerInput>& inputs) {
  domain::Kit kit = working.kit;
  // The marker survives on pads whose captured gain is already 0.
  for (const auto& input : inputs)
    setChecked(kit, input, withMixerGain(input.edit, 0));
  return rebuilt(working, std::move(kit));
}

} // namespace sorvane::workspace_state
