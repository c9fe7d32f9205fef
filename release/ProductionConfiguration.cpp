/*
 * Turns the build's settings into one checked configuration and shares it across the process.
 * makeProductionConfiguration copies the settings, adds the default roots and the platform's own
 * identity, then throws unless the roots, endpoint, key and publisher all pass.
 * productionConfiguration keeps the first successful result in built, and the accessors at the end
 * copy single fields out of it, so any of them may be the call that builds and throws.
 */
#include "release/ProductionConfiguration.h"

#include "platform/identity.h"
#include "release/DependencyStore.h"
#include "release/ReleaseRoot.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace sorvane::update::unified {

namespace {

bool isLowerHexText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::once_flag builtOnce;
std::optional<ProductionConfiguration> built;

} // namespace

ProductionConfiguration makeProductionConfiguration(const ProductionSettings& settings) {
  ProductionConfiguration configuration;
  configuration.releaseRoot = lifecycle::defaultReleaseRoot();
  configuration.dependencyRoot = dependencies::defaultStoreRoot();
  configuration.updateEndpoint = settings.updateEndpoint;
  ReleaseTrust& trust = configuration.trust;
  trust.rsaKeyHex = settings.rsaKeyHex;
  trust.architecture = std::string(platform::identity::architecture);
  trust.teamIdentifier = settings.teamIdentifier;
  trust.publisherKeyPins = splitCommaList(settings.publisherKeyPins);
  trust.publisherSubject = settings.publisherSubject;
  trust.publisherPolicyOid = settings.publisherPolicyOid;
  // An empty arc setting keeps the value ReleaseTrust starts with instead of erasing it.
  if (!settings.publisherPolicyArc.empty())
    trust.publisherPolicyArc = settings.publisherPolicyArc;
  trust.publisherAnchorsPem = settings.publisherAnchorsPem;
  trust.publisherCrlPem = settings.publisherCrlPem;
  trust.platform = std::string(platform::identity::platformTag);

  if (!configuration.releaseRoot.is_absolute() || !configuration.dependencyRoot.is_absolute())
    throw std::runtime_error("Absolute update and dependency roots are required.");
  const std::string& endpoint = configuration.updateEndpoint;
  // The key must be lower-case hex of whole bytes: an even count of 512 to 2200 digits, so 256 to
  // 1100 bytes.
  if (endpoint.size() <= 7 || !endpoint.starts_with("https://") || trust.rsaKeyHex.empty() ||
      !isLowerHexText(trust.rsaKeyHex) || trust.rsaKeyHex.size() % 2 != 0 || trust.rsaKeyHex.size() < 512 ||
      trust.rsaKeyHex.size() > 2200)
    throw std::runtime_error("Production update endpoint and RSA release trust are not configured.");
  // With launcher protocol 1 the URL has to end in the platform tag followed by "/v1.json", so an
  // endpoint named for another platform or protocol is refused here.
  if (!endpoint.ends_with("/" + trust.platform + "/v" + std::to_string(trust.launcherProtocol) + ".json"))
    throw std::runtime_error("Production update endpoint must include the platform and launcher protocol version.");
  if (!trust.hasWindowsPublisher())
    throw std::runtime_error("Production Windows publisher trust is not configured.");
  return configuration;
}

bool hasProductionSettings(const ProductionSettings& settings) {
  // A policy arc alone does not count as configured, since it is optional above.
  for (const std::string* value : {&settings.updateEndpoint, &settings.rsaKeyHex, &settings.teamIdentifier,
                                   &settings.publisherKeyPins, &settings.publisherSubject, &settings.publisherPolicyOid,
                                   &settings.publisherAnchorsPem, &settings.publisherCrlPem})
    if (!value->empty())
      return true;
  return false;
}

ProductionConfiguration makeProductionConfiguration() {
  return makeProductionConfiguration(compiledProductionSettings());
}

const ProductionConfiguration& productionConfiguration() {
  // call_once runs again after a build that threw, so a failure stores nothing.
  std::call_once(builtOnce, [] { built = makeProductionConfiguration(); });
  // call_once returns normally only after built holds a value, so the dereference is valid. built
  // is not reassigned afterwards, which keeps the reference usable by other threads.
  return *built;
}

std::filesystem::path productionReleaseRoot() {
  return productionConfiguration().releaseRoot;
}

std::filesystem::path productionDependencyRoot() {
  return productionConfiguration().dependencyRoot;
}

std::string productionEndpoint() {
  return productionConfiguration().updateEndpoint;
}

ReleaseTrust productionTrust() {
  return productionConfiguration().trust;
}

} // namespace sorvane::update::unified
