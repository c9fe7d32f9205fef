// Untrusted bytes as a portable PCM rendition file (a saved project can point
// at any file) and as its decoder provenance sidecar: the reader must refuse
// or accept, never crash, and must accept only what its record describes.
#include "decoding/PortablePcm.h"
#include "decoding/SampleSnapshot.h"
#include "platform/PrivateTemp.h"
#include "platform/Sha256.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>

using namespace sorvane;
using namespace sorvane::prototype;

namespace {

domain::Sha256Digest digestOf(std::span<const std::uint8_t> bytes) {
  const auto digest = platform::Sha256::of(bytes);
  domain::Sha256Digest out;
  std::memcpy(out.data(), digest.data(), out.size());
  return out;
}

std::uint64_t le(const std::uint8_t* at, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = value << 8 | at[i];
  return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 32 || size > (1u << 20))
    return 0;
  const std::span<const std::uint8_t> bytes(data, size);
  platform::PrivateTempFile file(".srvnpcm");
  if (!file.writeAll(data, size))
    return 0;
  const juce::File rendition(file.path().string());
  try {
    // The record claims what the header says, with the file's real digest,
    // so the checks of the samples themselves are reached.
    const auto rate = static_cast<std::uint32_t>(le(data + 12, 4));
    const auto channels = static_cast<std::uint16_t>(le(data + 16, 2));
    const std::uint64_t frames = le(data + 20, 8);
    if (rate == 0 || channels == 0 || frames == 0)
      return 0;
    const auto descriptor = canonicalPcmDescriptor(rate, channels, frames);
    Sha256Stream canonical;
    canonical.add(descriptor);
    canonical.add(bytes.subspan(32));
    domain::AudioFingerprint fingerprint(std::string(fingerprintAlgorithmId), 1, canonical.finish(), rate, channels,
                                         frames);
    const domain::SourceIdentity parent(digestOf(bytes), 1, fingerprint);
    const domain::PortablePcmRendition record(
        1, "sorvane.pcm-f32le", 1, "sorvane.fuzz", 1, parent,
        domain::SourceIdentity(digestOf(bytes), size, fingerprint),
        domain::OriginalSamplePath(file.path().string(), domain::SamplePathSyntax::native, std::nullopt));
    const auto audio = restorePortablePcm(rendition, record, true, 1u << 22, {});
    if (!audio || audio->samples().size() * 4 + 32 != size)
      __builtin_trap();
  } catch (const std::exception&) {
  }
  return 0;
}
