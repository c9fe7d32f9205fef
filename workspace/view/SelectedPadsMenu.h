#pragma once

#include "workspace/session/Session.h"
#include "workspace/view/MenuEntry.h"
#include "workspace/view/PadMenuCapture.h"
#include "workspace/view/PadMenuHost.h"

#include <bitset>

namespace sorvane::prototype {

// The selected-pads menu without its drawing: the selected pads' shared
// values ("Mixed" where they differ), their presets extended by the pads'
// own values, the group resets, load, export, bounce and clear; and what an
// answer does, through the session's calls and the window's host. Message
// thread.
class SelectedPadsMenu {
public:
  // What the menu kept from the moment it opened, with its selection.
  struct Request : PadMenuCapture {
    std::bitset<workspace::Session::padCount> selection;
  };
  // The item identifiers; 0 is a dismissed menu.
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

  SelectedPadsMenu(workspace::Session& session, PadMenuHost& host);

  // From a State and the output's condition: `current` enables the edits,
  // `rateKnown` the loading.
  static MenuEntries entries(const workspace_state::State& state,
                             const std::bitset<domain::PadAddress::padCount>& selection, bool current, bool rateKnown);
  MenuEntries entries() const;
  Request request() const;
  // The answer `item` to the menu opened with `request`.
  void chosen(const Request& request, int item);

private:
  workspace::Session& session;
  PadMenuHost& host;
};

} // namespace sorvane::prototype
