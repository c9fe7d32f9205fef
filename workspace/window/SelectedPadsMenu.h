#pragma once

#include "workspace/WorkspaceState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <bitset>

namespace sorvane::prototype::selected_pads_menu {

// The item identifiers of the selected-pads menu; 0 is a dismissed menu.
enum : int {
  normalizeId = 1,
  clearId = 2,
  loadId = 5,
  exportId = 6,
  bounceId = 7,
  voicesBase = 10000,
  chokeBase = 20000,
  gainStepFirst = 30001,
  gainResetId = 30007,
  directionBase = 40000,
  fadeInBase = 50000,
  fadeOutBase = 60000,
  modeBase = 70000,
  releaseBase = 80000,
  balanceBase = 110100,
  attackBase = 120000,
  decayBase = 130000,
  sustainBase = 140000,
  colourBase = 200000,
  colourResetId = 200010,
  effectBase = 300000,
  effectSpan = 30000,
  effectsOnId = 460000,
  effectsBypassedId = 460001,
  effectsResetId = 460002,
  playbackResetId = 470000,
  editsResetId = 470001,
};

// Fills `target` with the selected pads' shared values ("Mixed" where they
// differ), their presets extended by the pads' own values, and the group
// resets, load, export, bounce and clear, from the State and the output's
// condition: `current` enables the edits, `rateKnown` the loading.
void buildSelectedPadsMenu(juce::PopupMenu& target, const workspace_state::State& state,
                           const std::bitset<128>& selection, bool current, bool rateKnown);

} // namespace sorvane::prototype::selected_pads_menu
