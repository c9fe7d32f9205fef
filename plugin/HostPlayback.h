#pragma once

#include "decoding/LoadedSample.h"
#include "engine/PlaybackKernel.h"
#include "engine/PreparedSample.h"
#include "engine/SamplerAudio.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::plugin {

// All live audio of a plug-in instance (the engine's, the pads' decoded
// sounds, their copies at the host rate, the compiled snapshot's) shares
// this budget; a shared buffer counts once.
inline constexpr std::uint64_t liveAudioBudgetBytes = 8589934592ULL;
inline constexpr const char* liveAudioExceededText =
    "The current and incoming sounds exceed the live audio memory budget.";
inline constexpr const char* hostRateExceededText = "Preparing this host rate exceeds the live audio memory budget.";
inline constexpr const char* hostKernelFailedText = "Could not prepare the host playback engine.";

using HostPadSamples = std::array<std::optional<prototype::LoadedSample>, prototype::SamplerAudio::padCount>;
using SharedAudioList = std::vector<std::shared_ptr<const engine::DecodedAudio>>;

// The Stop All Sounds action's place among the bindings.
inline constexpr std::size_t stopAllAction = 10;

// One controller action's MIDI signal: kind 0 note, 1 control change.
struct HostActionBinding {
  std::uint8_t kind = 0;
  std::uint8_t channel = 0;
  std::uint8_t number = 0;
  std::uint8_t enabled = 0;
};

// The project's sounds prepared for one host rate: built without locks,
// then swapped into the processor and the engine under the callback lock.
// Rate 0 gives only the note map, the bindings and the Hold flag.
struct HostPlayback {
  std::unique_ptr<engine::PlaybackKernel> kernel;
  std::vector<engine::PreparedSample> preparedSamples;
  SharedAudioList snapshotAudio;
  prototype::SamplerAudio::NoteMap noteMap{};
  std::array<HostActionBinding, 18> bindings{};
  bool anyHold = false;
  double tailBySource = 0.0;
  double tailByEdit = 0.0;

  HostPlayback() = default;
  HostPlayback(HostPlayback&&) noexcept = default;
  HostPlayback& operator=(HostPlayback&&) noexcept = default;
  ~HostPlayback() {
    if (kernel != nullptr)
      kernel->deactivate();
  }
};

} // namespace sorvane::plugin
