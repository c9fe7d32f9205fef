#pragma once

#include "kit/PadAddress.h"
#include "workspace/WorkspaceChange.h"

#include <juce_core/juce_core.h>

#include <bitset>
#include <optional>
#include <vector>

namespace sorvane::workspace_state {

// What a preparation request works on once its files and pads are checked.
struct PreparationTargets {
  Change change = Change::reprepare;
  juce::String label;
  // Target pads in order; file i goes to target i, or the one file to all.
  std::vector<int> pads;
};

// A request with files becomes a load unless it replaces or bounces. Loads
// and bounces onto a pad set take one file for all or one per pad; other
// requests fill consecutive pads from `pad`. Nothing when they do not fit.
std::optional<PreparationTargets> preparationTargets(int fileCount, int pad,
                                                     const std::bitset<domain::PadAddress::padCount>& pads,
                                                     Change change, const juce::String& label);

} // namespace sorvane::workspace_state
