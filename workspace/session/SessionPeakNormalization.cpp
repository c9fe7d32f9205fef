/*
 * Works out peak-normalized gains for one pad or for a set of pads and returns the kit state that
 * holds them. A draft edit, where one applies, is first laid over a copy of the state, and the
 * sound is then measured with that draft in place. The shared input state is not modified; each
 * write goes to a copy, and the outcome is reported through the message and unchanged flag in
 * prepared. A null result means the batch was cancelled.
 */
#include "workspace/session/PreparationWork.h"

#include "engine/SoundNormalization.h"

#include <stdexcept>

namespace sorvane::prototype::workspace {
namespace {

using workspace_state::Change;
using workspace_state::SharedState;
using workspace_state::State;

// The returned reference points into the given state, which must outlive it. Messages count pads
// from one, so index 0 reads "Pad 1".
const domain::Layer& firstLayer(const State& state, int pad) {
  const auto& layers = state.kit.pad(static_cast<std::size_t>(pad)).layers();
  if (layers.empty())
    throw std::runtime_error("Pad " + std::to_string(pad + 1) + " holds no sound.");
  return layers.front();
}

const engine::DecodedAudio& padAudio(const State& state, int pad) {
  const auto& slot = state.samples[static_cast<std::size_t>(pad)];
  if (!slot || slot->audio == nullptr)
    throw std::runtime_error("Pad " + std::to_string(pad + 1) + " holds no sound.");
  return *slot->audio;
}

juce::String counted(int count, const char* one, const char* many) {
  return juce::String(count) + (count == 1 ? one : many);
}

} // namespace

workspace_state::SharedState PreparationWork::normalizePeaks(workspace_state::PreparedState& prepared) const {
  // Either flag cancels, and a missing flag counts as not cancelled.
  const auto cancelled = [this] {
    return (workspaceCancel != nullptr && workspaceCancel->load()) ||
           (operationCancel != nullptr && operationCancel->load());
  };
  // The draft belongs to the pad in option when one is given, otherwise to the job's own pad. The
  // range is checked before the value is used as an index.
  const int draftPad = option.value_or(pad);
  if (draftPad < 0 || draftPad >= padCount)
    throw std::invalid_argument("Invalid draft pad.");

  SharedState working = state;
  // For normalizeSelectedPads the draft is not applied; there, the presence of editSettings
  // affects the normalized mark and the baseline for counting changes.
  if (editSettings && state->padHoldsSound(draftPad) && change != Change::normalizeSelectedPads) {
    const auto& e = *editSettings;
    const domain::SampleEditSettings draft(e.trimStart, e.trimEnd, e.fadeIn, e.fadeOut, e.gain, e.reverse, e.pitchCents,
                                           e.normalized, e.effects, e.timePermille, e.equalizer,
                                           static_cast<std::uint8_t>(e.engine));
    draft.validateForSource(padAudio(*state, draftPad).frameCount());
    const auto& layer = firstLayer(*state, draftPad);
    if (!(draft == layer.edit())) {
      auto copy = std::make_shared<State>(*state);
      copy->kit.setLayerEdit(layer.id(), draft);
      working = std::move(copy);
    }
  }

  const auto version = working->renderer.compatibilityVersion();
  if (change == Change::normalizePad) {
    const auto& layer = firstLayer(*working, pad);
    auto found = engine::normalizeSound(padAudio(*working, pad), layer.edit(), version, effectTempo);
    if (found.status != engine::NormalizationResult::silent)
      found.edit.normalized = true;
    // The comparison is with the stored edit, not the draft. If the stored edit is normalized at
    // gain 2.0, the draft differs only by gain 0.5 and the result is 2.0 again, the pad counts as
    // unchanged.
    prepared.unchanged = found.edit == firstLayer(*state, pad).edit();
    // The first match wins, so a boost-limited pad gets the limit message even when its edit did
    // not change.
    if (found.status == engine::NormalizationResult::silent)
      prepared.message = "This trimmed sound is silent. Its gain was not normalized.";
    else if (found.status == engine::NormalizationResult::boostLimited)
      prepared.message = "Boost limited to +24 dB; this sound's peak remains below -1 dBFS.";
    else if (prepared.unchanged)
      prepared.message = "This pad is already normalized to -1 dBFS.";
    else
      prepared.message = "Pad " + juce::String(pad + 1) + " normalized to -1 dBFS.";
    // layer refers into *working, so its last use must come before working is replaced, which may
    // free the old copy.
    if (!(found.edit == layer.edit())) {
      auto copy = std::make_shared<State>(*working);
      copy->kit.setLayerEdit(layer.id(), found.edit);
      working = std::move(copy);
    }
    return working;
  }

  if (change != Change::normalizeSelectedPads)
    return working;

  // Changes are counted against guardBase when settings came with the request and a base was kept,
  // otherwise against the job's state.
  const State& comparison = editSettings && guardBase != nullptr ? *guardBase : *state;
  // Created at the first edit that differs. Reads stay on working while writes go here, so the
  // layer references remain valid through the loop.
  std::shared_ptr<State> result;
  int changed = 0, silent = 0, limited = 0;
  for (int p = 0; p < padCount; ++p) {
    // Checked before each pad; returning null drops the pads already done, so a partly normalized
    // kit is not handed on.
    if (cancelled())
      return nullptr;
    if (!pads.test(static_cast<std::size_t>(p)) || !state->padHoldsSound(p))
      continue;
    try {
      const auto& layer = firstLayer(*working, p);
      auto found = engine::normalizeSound(padAudio(*working, p), layer.edit(), version, effectTempo);
      // With settings, each pad that is not silent is marked as normalized. Without them the mark
      // is not set, and it is cleared when the gain moves.
      if (editSettings && found.status != engine::NormalizationResult::silent)
        found.edit.normalized = true;
      else if (found.edit.gain != layer.edit().gain)
        found.edit.normalized = false;
      if (found.status == engine::NormalizationResult::silent)
        ++silent;
      else if (found.status == engine::NormalizationResult::boostLimited)
        ++limited;
      const auto& before = comparison.kit.pad(static_cast<std::size_t>(p)).layers();
      // Counting is separate from writing: a pad can need no write and still count as changed,
      // because the baseline may differ from working.
      if (before.empty() || !(found.edit == before.front().edit()))
        ++changed;
      if (!(found.edit == layer.edit())) {
        if (result == nullptr)
          result = std::make_shared<State>(*working);
        result->kit.setLayerEdit(layer.id(), found.edit);
      }
    } catch (const std::exception& error) {
      // One failing pad ends the whole batch; the prefix tells the user which pad it was.
      throw std::runtime_error("Pad " + std::to_string(p + 1) + ": " + error.what());
    }
  }
  prepared.unchanged = changed == 0;
  // One changed and two silent pads give "Selected pad peak normalization: 1 pad changed. 2 silent
  // pads; gains not normalized."
  juce::String message =
      changed == 0 ? juce::String("Selected pad peaks unchanged.")
                   : "Selected pad peak normalization: " + counted(changed, " pad changed.", " pads changed.");
  if (silent > 0)
    message << " " << counted(silent, " silent pad; gain not normalized.", " silent pads; gains not normalized.");
  if (limited > 0)
    message << " " << counted(limited, " pad limited", " pads limited") << " to +24 dB; peaks remain below -1 dBFS.";
  prepared.message = message;
  if (result != nullptr)
    return result;
  // No draft was applied on this path, so this is the same pointer as the input state.
  return working;
}

} // namespace sorvane::prototype::workspace
