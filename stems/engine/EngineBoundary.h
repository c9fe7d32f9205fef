#pragma once

#include "stems/engineapi/EngineApi.h"

#include "platform/identity.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace sorvane::demucs::engine {

// 1 while a job runs in this process.
extern std::atomic<std::uint32_t> jobActive;

std::int32_t getInfo(DemucsEngineInfo* info, DemucsTextBuffer* error);
std::int32_t run(const DemucsRunRequest* request, const DemucsRunCallbacks* callbacks, DemucsRunResult* result,
                 DemucsTextBuffer* receipt, DemucsTextBuffer* error);

// Asks the calling thread's run for cancellation; throws Cancelled when it
// wants to stop. Does nothing outside a run or on another thread.
void pollCancellation();
void reportProgress(DemucsPhase phase, std::uint64_t done, std::uint64_t total);

// Writes as much of the text as fits, always NUL-terminated; nothing when
// the buffer has no room at all.
void writeText(const DemucsTextBuffer& buffer, std::string_view text) noexcept;

inline constexpr std::string_view kRuntimeVersion = platform::identity::torchRuntimeVersion;
inline constexpr std::string_view kEngineIdentity = "demucs-native-aten-v2-cpu-torch-1.13.1";

} // namespace sorvane::demucs::engine
