#pragma once

#include "kit/PadAddress.h"
#include "workspace/WorkspaceState.h"

#include <juce_core/juce_core.h>

#include <bitset>
#include <functional>

namespace sorvane::prototype::workspace {

// The pads picked for a batch edit. While the selection mode is on, clicks
// on pads pick them instead of playing them, and a stroke that starts on a
// pad paints its value over every pad it crosses. The mode is latched when
// the user asked for it; a mode that a selection click started ends at the
// next plain press of a pad.
//
// Threads: message thread. The caller decides whether the window lets a
// selection change at all; every change returns whether the controls must
// be refreshed.
class PadSelectionPart {
public:
  static constexpr int padCount = static_cast<int>(workspace_state::State::padCount);
  static constexpr int bankPads = static_cast<int>(domain::PadAddress::slotsPerBank);
  using Pads = std::bitset<padCount>;

  // In the coordinates of the pad buttons' parent.
  struct Point {
    int x = 0;
    int y = 0;
  };
  // The slot (0..15) of the visible pad button under a point, -1 for none.
  using SlotAt = std::function<int(Point)>;

  // What the controls that act on the selection show.
  struct Controls {
    bool selectAllOn = false;
    juce::String selectAllText;
    juce::String selectAllTip;
    bool selectionControlsOn = false;
    bool loadOn = false;
    juce::String loadTip;
    juce::String clearText;
    bool clearOn = false;
    bool actionsOn = false;
    juce::String actionsTitle;
  };
  // `blocked`: busy, or a confirmation or a pad choice is open. `outputReady`:
  // the output runs at the kit's rate.
  Controls controls(bool blocked, bool selectedPadsMenuOpen, bool outputReady) const;

  bool active() const { return mode; }
  bool latched() const { return modeLatched; }
  const Pads& pads() const { return picked; }

  // Turning the mode on picks the current pad alone; turning an active mode
  // on explicitly only latches it. Returns whether anything changed.
  bool setMode(bool on, bool explicitly, int currentPad);
  // "Select All": ends an active mode, otherwise latches the mode on with
  // the 16 pads of `bank`. The mode always changes.
  void toggleAll(int bank);
  // Starts a stroke at `pad`, whose button's centre is `centre`. Outside the
  // mode the stroke enters it unlatched, keeping the current pad picked only
  // for a toggling click. Returns whether the mode was entered; false with
  // nothing changed for a pad out of range.
  bool beginStroke(int pad, bool toggle, int currentPad, Point centre);
  void endStroke() { visited.reset(); }
  // Continues the stroke to `point` in steps of at most 4 pixels, so a fast
  // drag skips no pad; each pad changes at most once per stroke. False,
  // with nothing changed, when no stroke is under way.
  bool strokeTo(Point point, int bank, const SlotAt& slotAt);
  // One pad's pick, in the mode only.
  bool set(int pad, bool selected);
  // Picks every pad from `from` to `to`, in the mode only.
  bool pickRange(int from, int to);
  // Replaces the picked pads, in the mode only.
  bool replace(const Pads& pads);
  // The picked pads and the mode at once; the latch stays as it is.
  void assign(const Pads& pads, bool on);
  // A new kit: the mode ends and nothing is picked.
  void clear();

private:
  Pads picked;
  bool mode = false;
  bool modeLatched = false;
  Pads visited;
  bool strokeValue = true;
  Point strokePoint;
};

} // namespace sorvane::prototype::workspace
