#pragma once

#include "release/ReleaseTrust.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace sorvane::update::unified {

// The values a release build is configured with. They come from the build
// settings (empty in development and test builds, which then have no
// production configuration); tests pass their own.
struct ProductionSettings {
  std::string updateEndpoint;
  std::string rsaKeyHex;
  std::string teamIdentifier;
  std::string publisherKeyPins;
  std::string publisherSubject;
  std::string publisherPolicyOid;
  std::string publisherPolicyArc;
  std::string publisherAnchorsPem;
  std::string publisherCrlPem;
};

// Release builds define it from their build settings; a test program may
// link a definition of its own in its place.
ProductionSettings compiledProductionSettings();
// Whether any value is set: a build with none is a development build, which
// has no release store to consult.
bool hasProductionSettings(const ProductionSettings& settings);

struct ProductionConfiguration {
  std::filesystem::path releaseRoot;
  std::filesystem::path dependencyRoot;
  std::string updateEndpoint;
  ReleaseTrust trust;
  std::uint64_t automaticCheckInterval = 300000;
};

// Builds and checks the configuration from the given settings; each failure
// is one fixed sentence.
ProductionConfiguration makeProductionConfiguration(const ProductionSettings& settings);
ProductionConfiguration makeProductionConfiguration();

// The one configuration of the process, built on first use; a failed build
// stores nothing and the next call tries again.
const ProductionConfiguration& productionConfiguration();
std::filesystem::path productionReleaseRoot();
std::filesystem::path productionDependencyRoot();
std::string productionEndpoint();
ReleaseTrust productionTrust();

} // namespace sorvane::update::unified
