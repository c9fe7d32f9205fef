#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace sorvane::update::worker {

struct TransportSettings {
  std::uint32_t connectTimeoutSeconds = 15;
  std::uint32_t transferTimeoutSeconds = 3600;
  // A download slower than 1 KiB/s over this many seconds is interrupted
  // (valid 1 to 3600; tests shorten it).
  std::uint32_t lowSpeedSeconds = 30;
  // Tests only: PEM authorities trusted instead of the system's. The
  // program never sets it.
  std::string testCertificateAuthoritiesPem;
};

inline constexpr std::string_view userAgent = "Sorvane unified worker/1";

// An https URL of 1 to 4096 bytes without white space, "\\", "#" or NUL and
// with an authority that holds no user part.
void parseEndpoint(std::string_view url);

// One GET of `url` into `target`, which must not exist yet. At most `bound`
// body bytes are kept; the callers authenticate the bytes afterwards.
void download(std::string_view url, const std::filesystem::path& target, std::uint64_t bound,
              const TransportSettings& transport, const std::function<bool()>& cancel);

} // namespace sorvane::update::worker
