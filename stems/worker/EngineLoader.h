#pragma once

// Loads the separation engine and its tensor runtime only from the leased
// components, after the worker component's runtime contract names exactly
// the runtime, engine, precision and arithmetic profile this worker was
// built for. Nothing loaded is ever unloaded.

#include "decoding/json/JsonReader.h"
#include "stems/engineapi/EngineApi.h"
#include "stems/runtime/StemDependencies.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::stems {

namespace worker_detail {
struct RenderChildAuthority;
}

struct EngineApi {
  // Set when nothing was loaded: every separation goes to a render child.
  const worker_detail::RenderChildAuthority* deferred = nullptr;
  std::vector<std::string> runtimeModules;
  void* engineModule = nullptr;
  DemucsEngineApi table{};
  DemucsEngineInfo info{};
};

// The runtime libraries in load order, dependencies first.
const std::vector<std::string>& runtimeModuleNames();

// Throws "The authenticated stem runtime contract is incompatible." unless
// the contract names this worker's runtime for the backend.
void checkRuntimeContract(const prototype::JsonNode& contract, std::string_view runtimeComponent,
                          std::string_view backend);

// With an authority only stores it; otherwise loads and checks everything.
void loadEngineApi(EngineApi& engine, const dependencies::Paths& paths, std::string_view backend,
                   const worker_detail::RenderChildAuthority* authority);
void* loadEngineLibrary(const dependencies::Paths& paths, std::string_view backend,
                        std::vector<std::string>& runtimeModules);

// Each runtime library's name mapped to the file now loaded under it (empty
// when none is).
juce::var runtimeLibraries(const EngineApi& engine);
std::string engineModulePath(const EngineApi& engine);
// The file behind a module handle, or empty.
std::filesystem::path moduleFile(void* module);

} // namespace sorvane::stems
