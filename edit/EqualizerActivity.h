#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sorvane::engine {

// How strongly each dynamic band worked during one offline render: up to 2048
// points of per-slot dynamic amounts and each slot's peak detector level.
// Written by the render, read by the display once the render has handed it over.
struct EqualizerActivity {
  static constexpr std::size_t maxPoints = 2048;
  static constexpr std::size_t slotCount = 24;

  std::array<std::array<float, slotCount>, maxPoints> points{};
  std::array<float, slotCount> levelDb{};
  std::uint64_t firstFrame = 0;
  std::uint64_t stride = 0;
  std::uint64_t count = 0;
  std::uint64_t frames = 0;
  std::uint32_t sampleRate = 0;

  EqualizerActivity();

  // Counters to 0 and levels to minus infinity; old points stay but are hidden.
  void reset();

  // The point at or before `position` (frames), or zeros outside the record.
  void valueAt(double position, float* out) const;
};

} // namespace sorvane::engine
