#pragma once

#include "decoding/json/JsonReader.h"
#include "stems/worker/EngineLoader.h"
#include "stems/worker/Events.h"
#include "stems/worker/Watchdog.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <string>

namespace sorvane::stems {

// One separation: in the render child through the loaded engine, in the
// worker through a render child. Returns the engine's receipt.
prototype::JsonNode separateWithEngine(const EngineApi& engine, const dependencies::Paths& paths,
                                       const std::filesystem::path& input, const std::filesystem::path& output,
                                       std::uint64_t frames, const std::string& preprocessing,
                                       const std::string& backend, DemucsPreset preset, worker_detail::Events& events,
                                       worker_detail::Watchdog& watchdog);

namespace worker_detail {

struct EngineProgressContext {
  Events* events = nullptr;
  Watchdog* watchdog = nullptr;
  bool failed = false;
  std::int64_t inferenceStart = 0;
};

void reportEngineProgress(void* context, std::uint32_t phase, std::uint64_t done, std::uint64_t total);

} // namespace worker_detail

} // namespace sorvane::stems
