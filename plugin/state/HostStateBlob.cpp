/*
 * Packs the project, output gain and Warm flag into one checked block of bytes and unpacks it
 * again. Encoding writes the header fields and project first and the checksum last. Decoding goes
 * the other way in stages: size, magic and version, then length and checksum, and only then the
 * values and the project. Inner steps throw, and the two outer functions turn that into error
 * text, except for exhausted memory.
 */
#include "plugin/state/HostStateBlob.h"

#include "platform/Crc32.h"

#include <bit>
#include <cmath>
#include <new>
#include <stdexcept>

namespace sorvane::plugin {
namespace {

constexpr std::uint8_t magic[8] = {'S', 'R', 'V', 'N', 'H', 'O', 'S', 'T'};

// Builds the value byte by byte, so the result doesn't depend on the machine's byte order or on
// alignment. Each byte is widened to unsigned first, because shifting a promoted int by 24 could
// reach the sign bit.
std::uint32_t loadU32(const std::uint8_t* at) noexcept {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The lowest byte goes first: 300 is stored as 44, 1, 0, 0.
void storeU32(std::uint8_t* at, std::uint32_t value) noexcept {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Neither the magic nor the checksum's own bytes are covered.
std::uint32_t blobCrc(std::span<const std::uint8_t> blob) noexcept {
  // The result for bytes 8 to 19 is passed into the second call, joining both ranges into one
  // checksum. The block must hold at least 24 bytes, which both callers ensure beforehand.
  return platform::crc32(blob.subspan(24), platform::crc32(blob.subspan(8, 12)));
}

} // namespace

void checkHostOutputGain(float gain) {
  // Negative zero equals 0 in a comparison but has other bits, so it is refused to give silence a
  // single stored form. NaN and infinities fail the first test.
  if (!std::isfinite(gain) || gain < 0.0f || gain > 1.0f || (gain == 0.0f && std::signbit(gain)))
    throw std::invalid_argument("Output gain must be a canonical finite value from 0 to 1");
}

HostStateEncoding encodeHostState(const HostProjectState& state) {
  HostStateEncoding result;
  try {
    checkHostOutputGain(state.outputGain);
    auto project = state::encodeProjectState(state.project);
    if (!project.ok())
      throw std::invalid_argument(project.error());
    const auto& blob = project.value();
    std::vector<std::uint8_t> bytes(blob.size() + hostStateHeaderBytes);
    std::copy(std::begin(magic), std::end(magic), bytes.begin());
    storeU32(bytes.data() + 8, hostStateVersion);
    storeU32(bytes.data() + 12, std::bit_cast<std::uint32_t>(state.outputGain));
    storeU32(bytes.data() + 16, static_cast<std::uint32_t>(blob.size()));
    storeU32(bytes.data() + 24, state.warm ? 1u : 0u);
    std::copy(blob.begin(), blob.end(), bytes.begin() + hostStateHeaderBytes);
    // Has to come after all other fields, since the checksum covers the version, gain, length,
    // Warm word and project.
    storeU32(bytes.data() + 20, blobCrc(bytes));
    result.bytes = std::move(bytes);
    result.ok = true;
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so this handler must stand first or running out of
    // memory would be reported as an encoding error.
    throw;
  } catch (const std::exception& e) {
    result.bytes.clear();
    result.error = std::string("Could not encode plugin state: ") + e.what();
  }
  return result;
}

HostProjectState decodeHostStateEnvelope(std::span<const std::uint8_t> bytes, std::uint32_t& projectSchemaVersion) {
  if (bytes.size() < hostStateHeaderBytes)
    throw std::invalid_argument("Plugin state header is truncated");
  const std::uint32_t length = loadU32(bytes.data() + 16);
  // The length must match exactly: a block of 1028 bytes has to state 1000. Cut-off data and
  // trailing bytes both fail. The size check above keeps the subtraction from wrapping.
  if (length == 0 || length > hostStateMaxProjectBytes || length != bytes.size() - hostStateHeaderBytes)
    throw std::invalid_argument("Plugin state project length does not match its bounded envelope");
  // Checked before the Warm word, gain and project are read, so damaged data is reported as such
  // and not as an odd value.
  if (loadU32(bytes.data() + 20) != blobCrc(bytes))
    throw std::invalid_argument("Plugin state checksum does not match");
  const std::uint32_t warm = loadU32(bytes.data() + 24);
  if (warm > 1)
    throw std::invalid_argument("Plugin state Warm flag must be 0 or 1");
  const float gain = std::bit_cast<float>(loadU32(bytes.data() + 12));
  checkHostOutputGain(gain);
  auto project = state::decodeProjectState(bytes.subspan(hostStateHeaderBytes));
  if (!project.ok())
    throw std::invalid_argument(project.error());
  auto decoded = std::move(project).value();
  projectSchemaVersion = decoded.schemaVersion;
  return HostProjectState{std::move(decoded.state), gain, warm == 1};
}

HostStateDecoding decodeHostState(std::span<const std::uint8_t> bytes) {
  HostStateDecoding result;
  try {
    if (bytes.size() > hostStateMaxBytes)
      throw std::invalid_argument("Plugin state exceeds the bounded blob size");
    // Twelve bytes are enough for the magic and version, so a short block in another format is
    // reported by those checks and not as truncated. The full header size is tested afterwards.
    if (bytes.size() < 12)
      throw std::invalid_argument("Plugin state header is truncated");
    if (!std::equal(std::begin(magic), std::end(magic), bytes.begin()))
      throw std::invalid_argument("Plugin state magic is not recognized");
    if (loadU32(bytes.data() + 8) != hostStateVersion)
      throw std::invalid_argument("Plugin state uses an unsupported wire-format version");
    std::uint32_t schema = 0;
    // The schema number goes through a local and is copied to the result only when the whole
    // decode has succeeded.
    result.state.emplace(decodeHostStateEnvelope(bytes, schema));
    result.version = hostStateVersion;
    result.projectSchemaVersion = schema;
    result.ok = true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    result.state.reset();
    result.error = std::string("Could not decode plugin state: ") + e.what();
  }
  return result;
}

} // namespace sorvane::plugin
