#pragma once

#include "decoding/json/JsonReader.h"
#include "kit/ControllerProfile.h"
#include "kit/StateResult.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::prototype {

// The saved controller profiles of the standalone program and which one is
// selected (always an index into the list once valid).
struct ControllerProfileCollection {
  std::vector<domain::ControllerProfile> profiles;
  std::uint64_t selectedProfile = 0;

  friend bool operator==(const ControllerProfileCollection&, const ControllerProfileCollection&) = default;
};

inline constexpr std::size_t controllerProfileFileMaxBytes = 16777216;
inline constexpr std::size_t controllerProfileCollectionMax = 64;
inline constexpr std::size_t controllerProfileNameMaxBytes = 1024;

struct ControllerProfileWriteResult {
  bool ok = false;
  std::string error; // empty on success
};

// None of these throws: each gives its value or one error text.
state::StateResult<ControllerProfileCollection> readControllerProfileFile(const juce::File& file);
state::StateResult<ControllerProfileCollection> parseControllerProfiles(const juce::String& text);
state::StateResult<ControllerProfileCollection> readProfileCollection(const JsonNode& root);
state::StateResult<domain::ControllerProfile> readControllerProfile(const JsonNode& value, std::uint64_t index);
std::optional<std::string> validateProfileCollection(const ControllerProfileCollection& collection);
juce::var serialiseControllerProfile(const domain::ControllerProfile& profile);
// The file's text with "\n" line endings.
state::StateResult<std::string> serialiseProfileCollection(const ControllerProfileCollection& collection);
// Writes beside the target and moves over it, so a failure leaves it as it was.
ControllerProfileWriteResult writeControllerProfileFile(const juce::File& target,
                                                        const ControllerProfileCollection& collection);

std::string profileFieldPath(std::uint64_t index, const std::string& field);
std::string padNotePath(std::uint64_t index, std::size_t pad, std::size_t position);

} // namespace sorvane::prototype
