#pragma once

#include "kit/PadAddress.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace sorvane::prototype {

// Who holds a voice: nobody, a MIDI note ((channel - 1) * 128 + note) or a
// GUI token (nonzero).
struct TriggerOwner {
  enum Kind : std::uint8_t { none = 0, midi = 1, gui = 2 };
  std::uint8_t kind = none;
  std::uint32_t id = 0;

  bool valid() const noexcept {
    return (kind == none && id == 0) || (kind == midi && id < 2048) || (kind == gui && id != 0);
  }
  friend bool operator==(const TriggerOwner&, const TriggerOwner&) = default;
};

// A set of the 128 pads.
struct PadSet {
  static_assert(domain::PadAddress::padCount == 2 * 64, "two words hold every pad");

  std::array<std::uint64_t, 2> words{};

  static PadSet all() noexcept { return PadSet{{~std::uint64_t{0}, ~std::uint64_t{0}}}; }
  static PadSet of(std::size_t pad) noexcept {
    PadSet s;
    s.set(pad);
    return s;
  }
  bool test(std::size_t pad) const noexcept {
    return pad < domain::PadAddress::padCount && ((words[pad >> 6] >> (pad & 63)) & 1u) != 0;
  }
  void set(std::size_t pad) noexcept {
    if (pad < domain::PadAddress::padCount)
      words[pad >> 6] |= std::uint64_t{1} << (pad & 63);
  }
  void reset(std::size_t pad) noexcept {
    if (pad < domain::PadAddress::padCount)
      words[pad >> 6] &= ~(std::uint64_t{1} << (pad & 63));
  }
  bool empty() const noexcept { return (words[0] | words[1]) == 0; }
  std::size_t count() const noexcept {
    return static_cast<std::size_t>(std::popcount(words[0]) + std::popcount(words[1]));
  }
  PadSet operator&(const PadSet& o) const noexcept { return PadSet{{words[0] & o.words[0], words[1] & o.words[1]}}; }
  PadSet operator|(const PadSet& o) const noexcept { return PadSet{{words[0] | o.words[0], words[1] | o.words[1]}}; }
  PadSet operator~() const noexcept { return PadSet{{~words[0], ~words[1]}}; }
  friend bool operator==(const PadSet&, const PadSet&) = default;
};

// One pad trigger or release on its way to the audio thread, copied whole
// through a queue slot. It carries the epochs of the moment it was queued,
// so that the audio thread can drop it once they have moved on.
struct QueuedPadEvent {
  std::uint32_t pad = 0; // GUI queue: the pad; MIDI queue: the note
  float velocity = 0.0f;
  std::uint64_t triggerEpoch = 0;
  std::uint64_t stopEpoch = 0;
  std::uint8_t soundSelector = 0; // 0 normal, 1 original, 2 comparison
  std::uint8_t release = 0;
  TriggerOwner owner;
  std::uint64_t outputEpoch = 0;
  std::uint64_t releaseEpoch = 0;
  std::uint64_t cueMode = 0;
  std::uint64_t cueStartFrame = 0;
  std::uint64_t cueHitGeneration = 0;
  PadSet cuePads;
  std::uint8_t cueFromHeldPosition = 0;
  std::int32_t cuePitch = 0;
  double startPosition = 0.0;
  std::uint64_t padSelectWord = 0;
  std::uint8_t exclusive = 0;
  std::uint64_t captureWord = 0;
  std::uint64_t notificationGeneration = 0;
  std::uint8_t cueEngine = 1;
};

} // namespace sorvane::prototype
