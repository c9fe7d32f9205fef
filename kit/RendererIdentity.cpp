/*
 * Holds a checked renderer ID and version and ranks it against the one this build provides. The
 * constructor enforces the rules, so availability can compare without testing the values again.
 */
#include "kit/RendererIdentity.h"

#include "platform/Utf8Validation.h"

#include <stdexcept>
#include <string_view>

namespace sorvane::engine {

namespace {

constexpr std::string_view currentAlgorithmId = "sorvane-direct";
// Raising this makes newly saved projects unusable for builds with a lower number.
constexpr std::uint32_t currentVersion = 28;

} // namespace

RendererIdentity::RendererIdentity(std::string algorithmId, std::uint32_t compatibilityVersion)
    : algorithmId_(std::move(algorithmId)), compatibilityVersion_(compatibilityVersion) {
  if (algorithmId_.size() > maximumAlgorithmIdBytes)
    throw std::length_error("Renderer algorithm ID exceeds the bounded string size");
  // NUL is valid UTF-8, so it needs a test of its own.
  if (algorithmId_.empty() || algorithmId_.find('\0') != std::string::npos ||
      !prototype::isValidUtf8(algorithmId_.data(), algorithmId_.size()))
    throw std::invalid_argument("Renderer algorithm ID must contain non-empty, valid UTF-8 without NUL");
  if (compatibilityVersion_ == 0)
    throw std::invalid_argument("Renderer compatibility version must be positive");
}

RendererIdentity RendererIdentity::current() {
  return RendererIdentity(std::string(currentAlgorithmId), currentVersion);
}

RendererAvailability RendererIdentity::availability() const {
  // The ID is compared first because version numbers only rank within one algorithm: 27 is older,
  // 29 newer.
  if (algorithmId_ != currentAlgorithmId)
    return RendererAvailability::unknownAlgorithm;
  if (compatibilityVersion_ < currentVersion)
    return RendererAvailability::olderVersion;
  if (compatibilityVersion_ == currentVersion)
    return RendererAvailability::current;
  return RendererAvailability::newerVersion;
}

} // namespace sorvane::engine
