#pragma once

#include "app/update/UpdateSession.h"
#include "release/ReleaseStore.h"

#include <filesystem>

namespace sorvane::update {

// The three update preferences of the production stores.
UpdateSettings loadUpdateSettings();
void saveUpdateSettings(const UpdateSettings& settings);

// Writes the preferences under "policy.lock" with the generation + 1:
// activation off goes to the store before the policy, on after it, so a
// failure halfway never leaves activation on that was meant off.
void writeUpdatePreferences(const std::filesystem::path& workerDirectory, bool automaticChecks, bool downloads,
                            bool activationEnabled, const lifecycle::ReleaseStore& store);

} // namespace sorvane::update
