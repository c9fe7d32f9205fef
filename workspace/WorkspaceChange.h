#pragma once

#include <cstdint>

namespace sorvane::workspace_state {

// The kind of a kit operation. The numbers are what preparation, activation
// and the undo history test, so they never change.
enum class Change : std::uint32_t {
  reprepare = 0,
  samplerSource = 1,
  loadSounds = 2,
  replaceKeepEdits = 3,
  replaceResetEdits = 4,
  bounce = 5,
  assignChops = 6,
  padPlayback = 7,
  selectedPadPlayback = 8,
  selectedSampleEdits = 9,
  copyPad = 10,
  movePad = 11,
  swapPads = 12,
  clearPad = 13,
  clearSelectedPads = 14,
  sampleEdit = 15,
  normalizePad = 16,
  unused17 = 17,
  normalizeSelectedPads = 18,
  mixerGains = 19,
  undo = 20,
  redo = 21,
};

// A pad copy, move or swap carried by a preparation.
struct PadTransferOperation {
  int sourcePad = 0;
  int destinationPad = 0;
  std::uint8_t copy = 0;
  // Its meaning belongs to the callers; preparation only tests it.
  std::uint8_t resumeEditing = 0;
};

} // namespace sorvane::workspace_state
