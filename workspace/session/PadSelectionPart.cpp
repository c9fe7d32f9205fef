/*
 * Tracks the pads picked for a batch edit as a bitset and derives the controls' texts and enabled
 * states from how many are picked. A stroke runs from beginStroke through strokeTo to endStroke.
 * `visited` links them: it holds the pads already crossed, and when it is empty strokeTo refuses.
 */
#include "workspace/session/PadSelectionPart.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype::workspace {
namespace {

bool isPad(int pad) {
  return pad >= 0 && pad < PadSelectionPart::padCount;
}

} // namespace

bool PadSelectionPart::setMode(bool on, bool explicitly, int currentPad) {
  if (on == mode) {
    if (on && explicitly && !modeLatched) {
      modeLatched = true;
      return true;
    }
    return false;
  }
  mode = on;
  // Turning the mode off drops the latch too, whatever `explicitly` says.
  modeLatched = on && explicitly;
  picked.reset();
  if (on && isPad(currentPad))
    picked.set(static_cast<std::size_t>(currentPad));
  return true;
}

void PadSelectionPart::toggleAll(int bank) {
  if (mode) {
    setMode(false, true, -1);
    return;
  }
  // The -1 leaves the pick empty, so only the bank's own pads end up in it: bank 2 gives pads 32
  // to 47.
  setMode(true, true, -1);
  for (int slot = 0; slot < bankPads; ++slot)
    if (isPad(bank * bankPads + slot))
      picked.set(static_cast<std::size_t>(bank * bankPads + slot));
}

bool PadSelectionPart::beginStroke(int pad, bool toggle, int currentPad, Point centre) {
  visited.reset();
  if (!isPad(pad))
    return false;
  const bool entered = !mode;
  if (entered) {
    setMode(true, false, currentPad);
    if (!toggle)
      picked.reset();
  }
  const auto index = static_cast<std::size_t>(pad);
  // Read after the mode was entered, so the current pad already counts as picked: a toggling click
  // on it unpicks it, and the rest of the stroke then unpicks as well.
  strokeValue = !(toggle && picked.test(index));
  visited.set(index);
  strokePoint = centre;
  picked.set(index, strokeValue);
  return entered;
}

bool PadSelectionPart::strokeTo(Point point, int bank, const SlotAt& slotAt) {
  if (!mode || visited.none())
    return false;
  const double dx = point.x - strokePoint.x;
  const double dy = point.y - strokePoint.y;
  // A move of 10 pixels gives ceil(10 / 4) = 3 steps. The minimum of 1 keeps a move of no length
  // from dividing by zero below.
  const int steps = std::max(1, static_cast<int>(std::ceil(std::hypot(dx, dy) / 4.0)));
  for (int j = 1; j <= steps; ++j) {
    const Point at{static_cast<int>(std::nearbyint(strokePoint.x + dx * j / steps)),
                   static_cast<int>(std::nearbyint(strokePoint.y + dy * j / steps))};
    const int slot = slotAt(at);
    const int pad = bank * bankPads + slot;
    // The slot needs its own range check: a miss (-1) in bank 1 would give pad 15, a valid pad of
    // bank 0.
    if (slot < 0 || slot >= bankPads || !isPad(pad) || visited.test(static_cast<std::size_t>(pad)))
      continue;
    visited.set(static_cast<std::size_t>(pad));
    picked.set(static_cast<std::size_t>(pad), strokeValue);
  }
  strokePoint = point;
  return true;
}

bool PadSelectionPart::set(int pad, bool selected) {
  if (!mode || !isPad(pad))
    return false;
  picked.set(static_cast<std::size_t>(pad), selected);
  return true;
}

bool PadSelectionPart::pickRange(int from, int to) {
  if (!mode || !isPad(from) || !isPad(to))
    return false;
  // The ends may come in either order and both are included; pads picked earlier stay picked.
  for (int pad = std::min(from, to); pad <= std::max(from, to); ++pad)
    picked.set(static_cast<std::size_t>(pad));
  return true;
}

bool PadSelectionPart::replace(const Pads& pads) {
  if (!mode)
    return false;
  picked = pads;
  return true;
}

void PadSelectionPart::assign(const Pads& pads, bool on) {
  picked = pads;
  mode = on;
}

PadSelectionPart::Controls PadSelectionPart::controls(bool blocked, bool selectedPadsMenuOpen, bool outputReady) const {
  const auto n = static_cast<int>(picked.count());
  Controls shown;
  shown.selectAllOn = mode;
  shown.selectAllText = mode ? "Unselect" : "Select All";
  shown.selectAllTip = mode ? juce::String(n) + (n == 1 ? " pad selected. " : " pads selected. ") +
                                  "Clear the selection and return to playing."
                            : juce::String("Select all 16 pads in the current bank. Command/Ctrl-click or drag "
                                           "selects pads; Alt/Option-drag copies a pad.");
  shown.selectionControlsOn = !blocked;
  shown.loadOn = !blocked && !selectedPadsMenuOpen && (!mode || n > 0);
  shown.loadTip = mode && n > 1 ? "Load one sample onto every selected pad, or choose one file per pad in pad order."
                                : "Load a sample onto the selected pad.";
  shown.clearText = mode && n != 1 ? "Clear " + juce::String(n) + " pads" : "Clear pad";
  // Outside the mode the button acts on one pad, so the count is taken as 1; in the mode an empty
  // pick disables it.
  shown.clearOn = !blocked && (mode ? n : 1) > 0 && outputReady;
  shown.actionsOn = mode && !blocked;
  shown.actionsTitle = "Actions for " + juce::String(n) + " selected pads";
  return shown;
}

void PadSelectionPart::clear() {
  picked.reset();
  mode = modeLatched = false;
}

} // namespace sorvane::prototype::workspace
