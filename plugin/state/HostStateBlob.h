#pragma once

#include "kit/ProjectState.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvane::plugin {

// The host's saved state: magic "SRVNHOST", version 4, the output gain's
// float bits, the project length, a CRC-32 over bytes 8 to 19 and 24 to the
// end, the Warm word, then the project blob unchanged. Little-endian.
inline constexpr std::uint32_t hostStateVersion = 4;
inline constexpr std::size_t hostStateHeaderBytes = 28;
inline constexpr std::size_t hostStateMaxProjectBytes = 19922944;
inline constexpr std::size_t hostStateMaxBytes = hostStateMaxProjectBytes + hostStateHeaderBytes;

struct HostProjectState {
  state::ProjectState project;
  float outputGain = 1.0f;
  bool warm = false;
};

struct HostStateEncoding {
  std::vector<std::uint8_t> bytes;
  bool ok = false;
  std::string error;
};

struct HostStateDecoding {
  std::optional<HostProjectState> state;
  std::uint32_t version = 0;
  std::uint32_t projectSchemaVersion = 0;
  bool ok = false;
  std::string error;
};

// Throws std::invalid_argument unless the gain is finite, from 0 to 1 and
// not negative zero.
void checkHostOutputGain(float gain);

// Failures come back as text; only memory exhaustion throws.
HostStateEncoding encodeHostState(const HostProjectState& state);
HostStateDecoding decodeHostState(std::span<const std::uint8_t> bytes);

// The checks after the version, then the project; throws
// std::invalid_argument.
HostProjectState decodeHostStateEnvelope(std::span<const std::uint8_t> bytes, std::uint32_t& projectSchemaVersion);

} // namespace sorvane::plugin
