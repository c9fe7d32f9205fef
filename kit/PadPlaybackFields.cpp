/*
 * Reads, replaces and compares single playback settings by field number. A replacement unpacks the
 * settings into an array indexed by PlaybackField, changes one entry and rebuilds through
 * makePadPlaybackSettings, so each edit passes the same range checks as a new value.
 * applyPlaybackField and differingPlaybackFields build on the same reader, playbackFieldValue.
 */
#include "kit/PadPlaybackFields.h"

#include "kit/PadPlaybackSettingsFactory.h"

#include <array>
#include <limits>

namespace sorvane::domain {
namespace {

// Out-of-range numbers stay out of range on their way to the checks: a
// negative value becomes a huge unsigned one, a huge one saturates.
std::uint64_t unsignedArgument(std::int64_t value) {
  // -1 becomes the largest 64-bit value, above each upper limit the factory tests.
  return static_cast<std::uint64_t>(value);
}

std::int32_t signedArgument(std::int64_t value) {
  // A plain cast could bring a bad number back into range: 4294967296 would turn into a balance of
  // 0.
  if (value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

std::uint32_t unsigned32Argument(std::int64_t value) {
  // Negative values also go to the maximum, so the upper limit alone rejects them.
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

std::uint8_t modeArgument(std::int64_t value) {
  // 255 is no valid mode, so the factory refuses it; a bare cast would turn 256 into 0, One-shot.
  return value < 0 || value > 255 ? std::uint8_t{255} : static_cast<std::uint8_t>(value);
}

} // namespace

std::int64_t playbackFieldValue(const PadPlaybackSettings& settings, PlaybackField field) {
  switch (field) {
  case PlaybackField::balance:
    return settings.balancePercent();
  case PlaybackField::attack:
    return settings.attackMilliseconds();
  case PlaybackField::decay:
    return settings.decayMilliseconds();
  case PlaybackField::sustain:
    return settings.sustainPercent();
  case PlaybackField::release:
    return settings.gateReleaseMilliseconds();
  case PlaybackField::voices:
    return settings.voiceLimit();
  case PlaybackField::choke:
    return settings.chokeGroup();
  case PlaybackField::mode:
    return static_cast<std::int64_t>(settings.mode());
  case PlaybackField::all:
    break;
  }
  return 0;
}

PadPlaybackSettings withPlaybackField(const PadPlaybackSettings& settings, PlaybackField field, std::int64_t value) {
  if (field == PlaybackField::all)
    return {};
  std::array<std::int64_t, playbackFieldCount> v{};
  for (int i = 0; i < playbackFieldCount; ++i)
    v[static_cast<std::size_t>(i)] = playbackFieldValue(settings, static_cast<PlaybackField>(i));
  v[static_cast<std::size_t>(field)] = value;
  // The factory's parameter order differs from the field order, so the indices follow
  // PlaybackField: 5 is voices, 6 choke, 7 mode, 4 release, then 0 to 3. Renumbering the enum
  // means changing them here.
  return makePadPlaybackSettings(unsignedArgument(v[5]), unsignedArgument(v[6]), modeArgument(v[7]),
                                 unsignedArgument(v[4]), signedArgument(v[0]), unsignedArgument(v[1]),
                                 unsignedArgument(v[2]), unsigned32Argument(v[3]));
}

PadPlaybackSettings applyPlaybackField(const PadPlaybackSettings& pad, const PadPlaybackSettings& values,
                                       PlaybackField field) {
  if (field == PlaybackField::all)
    return {};
  return withPlaybackField(pad, field, playbackFieldValue(values, field));
}

std::uint8_t differingPlaybackFields(const PadPlaybackSettings& a, const PadPlaybackSettings& b) {
  std::uint8_t bits = 0;
  // Differences in balance (0) and sustain (3) give 1 + 8 = 9. Eight fields just fill the byte.
  for (int i = 0; i < playbackFieldCount; ++i)
    if (playbackFieldValue(a, static_cast<PlaybackField>(i)) != playbackFieldValue(b, static_cast<PlaybackField>(i)))
      bits = static_cast<std::uint8_t>(bits | (1u << i));
  return bits;
}

} // namespace sorvane::domain
