#pragma once

#include "kit/PadPlaybackSettings.h"

#include <cstdint>

namespace sorvane::domain {

// The playback fields in the order the playback editor and its owner name
// them; `all` stands for every field at once.
enum class PlaybackField : int {
  balance = 0,
  attack = 1,
  decay = 2,
  sustain = 3,
  release = 4,
  voices = 5,
  choke = 6,
  mode = 7,
  all = 8,
};

inline constexpr int playbackFieldCount = 8;

// The field's value as a plain number (the mode as 0, 1 or 2); 0 for `all`.
std::int64_t playbackFieldValue(const PadPlaybackSettings& settings, PlaybackField field);

// `settings` with one field replaced, checked by makePadPlaybackSettings
// (throws std::invalid_argument with its message). `all` gives the defaults.
PadPlaybackSettings withPlaybackField(const PadPlaybackSettings& settings, PlaybackField field, std::int64_t value);

// `pad` with the field `field` taken from `values` (all of them for `all`,
// which gives the defaults): what an edit of one field does to each pad.
PadPlaybackSettings applyPlaybackField(const PadPlaybackSettings& pad, const PadPlaybackSettings& values,
                                       PlaybackField field);

// One bit per field (bit i for field i) where `a` and `b` differ.
std::uint8_t differingPlaybackFields(const PadPlaybackSettings& a, const PadPlaybackSettings& b);

} // namespace sorvane::domain
