#pragma once

#include <cstdint>

namespace sorvane::engine {

// One trigger or release for the playback kernel, at a frame of the block.
struct KernelEvent {
  std::uint32_t frame = 0;
  std::uint8_t bank = 0; // 0 to 7
  std::uint8_t slot = 0; // 0 to 15
  float velocity = 1.0f;
  std::uint8_t soundSelector = 0; // 0 normal, 1 original, 2 comparison
  std::uint8_t kind = 0;          // 0 trigger, 1 release
  std::uint8_t ownerKind = 0;     // 0 none, 1 MIDI, 2 GUI token
  std::uint32_t ownerId = 0;
  double startPosition = 0.0; // fraction of the voice's length
  std::uint8_t exclusive = 0;
  std::uint8_t repeatWhileHeld = 0;
};

} // namespace sorvane::engine
