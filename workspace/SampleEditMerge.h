#pragma once

#include "kit/SampleEditSettings.h"

#include <cstdint>
#include <optional>

namespace sorvane::workspace_state {

// The Edit view's control numbers that force a field across selected pads.
enum class EditControl : int {
  trimStart = 0,
  trimEnd = 1,
  fadeIn = 2,
  fadeOut = 3,
  gain = 4,
  time = 5,
  pitchSemitones = 6,
  pitchFine = 7,
  startShift = 8,
  reverbAmount = 9,
  lowPassCutoff = 10,
  drive = 11,
  delayAmount = 12,
  delayTime = 13,
  delayFeedback = 14,
  echoAmount = 15,
  echoTime = 16,
  echoFeedback = 17,
  echoTone = 18,
  reverbDecay = 19,
  reverbPreDelay = 20,
  reverbTone = 21,
  effectOutputGain = 22,
  lowPassResonance = 23,
  resetEffects = 24,
  resetEdits = 25,
};

// Sample rates of the pad the edit was made on and of the pad it is carried to.
struct EditRatePair {
  std::uint32_t current = 0;
  std::uint32_t target = 0;
};

// Carries an edit made on the current pad (`base` before, `edit` after) to
// another selected pad: every field the edit changed, plus the one behind the
// last changed control; positions rescaled between the two rates when given;
// trims and fades clamped to the target's `targetFrames`. The result is not
// validated.
domain::SampleEditSettings mergeSampleEdit(const domain::SampleEditSettings& base,
                                           const domain::SampleEditSettings& edit,
                                           const domain::SampleEditSettings& target, std::uint64_t targetFrames,
                                           std::optional<int> lastChangedControl, std::optional<EditRatePair> rates);

} // namespace sorvane::workspace_state
