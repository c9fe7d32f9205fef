#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sorvane::engine {

enum class RendererAvailability : std::uint8_t {
  current = 0,
  unknownAlgorithm = 1,
  olderVersion = 2,
  newerVersion = 3,
};

// The renderer a project was made for. Callers accept current and
// olderVersion; this build renders older versions of its own algorithm.
class RendererIdentity {
public:
  static constexpr std::size_t maximumAlgorithmIdBytes = 128;

  RendererIdentity(std::string algorithmId, std::uint32_t compatibilityVersion);

  static RendererIdentity current();

  const std::string& algorithmId() const { return algorithmId_; }
  std::uint32_t compatibilityVersion() const { return compatibilityVersion_; }

  // Compared with the renderer of this build.
  RendererAvailability availability() const;

  friend bool operator==(const RendererIdentity&, const RendererIdentity&) = default;

private:
  std::string algorithmId_;
  std::uint32_t compatibilityVersion_;
};

} // namespace sorvane::engine
