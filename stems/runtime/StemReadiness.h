#pragma once

// The names a stem configuration goes by, and the records that say an engine
// root was set up (readiness) or exercised (warm-up) for one of them.

#include "decoding/json/JsonReader.h"
#include "release/DependencyManifest.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace sorvane::stems {

// "demucs-native-aten-v2/" + the backend's profile + "/system-glibc/" + the
// C library's SHA-256. Refuses a digest that is not 64 lower-case hex
// digits and a backend without a profile.
std::string systemRuntimeIdentity(std::string_view sha256, std::string_view backend);

// root / "Readiness" / (combination + "-" + backend + ".json").
std::filesystem::path stemReadinessFile(const std::filesystem::path& engineRoot, std::string_view combination,
                                        std::string_view backend);
// The same name in root / "Warmup".
std::filesystem::path stemWarmupFile(const std::filesystem::path& engineRoot, std::string_view combination,
                                     std::string_view backend);

// The parsed record, or null when the file is a link, not a regular file,
// empty, above 16384 bytes or not strict JSON.
prototype::JsonNode readReadinessRecord(const std::filesystem::path& file);

// True when setup proved this generation, backend and system runtime here.
// Throws only for an unknown backend.
bool stemRuntimeIsReady(const std::filesystem::path& engineRoot, const dependencies::Manifest& manifest,
                        std::string_view combination, std::string_view backend, std::string_view processing);

// True when warm-up exercised both presets of this configuration here; the
// arithmetic profile is not compared.
bool stemWarmupIsReady(const std::filesystem::path& engineRoot, const dependencies::Manifest& manifest,
                       std::string_view combination, std::string_view backend, std::string_view processing);

} // namespace sorvane::stems
