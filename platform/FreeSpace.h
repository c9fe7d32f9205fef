#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace sorvane::platform {

// Bytes an unprivileged user may still write on the volume that holds
// `path` (statvfs f_bavail x f_frsize), or nothing when the volume cannot be
// examined. Callers decide what "unknown" means for them; it is never 0.
std::optional<std::uint64_t> freeBytes(const std::filesystem::path& path) noexcept;

} // namespace sorvane::platform
