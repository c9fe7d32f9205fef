#pragma once

#include "kit/Pad.h"
#include "workspace/session/Session.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace sorvane::prototype::pad_menu_detail {

// The pad menus' item identifiers; 0 is a dismissed menu. A chooser item
// answers with its own ID, which resolves to the ID plus the chosen index.
enum : int {
  loadSoundId = 1,
  copyToPadId = 30000,
  swapWithPadId = 40000,
  clearPadId = 60000,
  exportEditedWavId = 80000,
  replaceSoundId = 90000,
  bounceId = 90001,
  colourId = 200000,
  resetColoursId = 200010,
  iconId = 210000,
  renameId = 220000,
};

// Either pad menu, from the session's current State: identity and "Load
// sound..." for an empty pad, the pad actions for a loaded one.
juce::PopupMenu buildPadMenu(const workspace::Session& session, int pad, juce::LookAndFeel* lookAndFeel);
// The same from a State, with the output's condition: `outputCurrent`
// enables the actions, `outputRuns` the loading.
juce::PopupMenu buildPadMenu(const workspace_state::State& state, int pad, bool outputCurrent, bool outputRuns,
                             juce::LookAndFeel* lookAndFeel);
// The rename field (loaded pads) and the identity choices, icons expanded.
juce::PopupMenu buildPadIdentityMenu(const workspace::Session& session, int pad, bool focusName,
                                     juce::LookAndFeel* lookAndFeel);
void addPadIdentityItems(juce::PopupMenu& menu, domain::PadAppearance appearance, bool allIconsShown);
// Shows the menu; a "Show all icons" answer opens it again, expanded, while
// the target lives (else the callback has 0).
void showPadMenu(juce::PopupMenu menu, juce::PopupMenu::Options options, std::function<void(int)> callback);
int resolvePadMenuResult(const juce::PopupMenu& menu, int result);
// The trimmed text of the menu's name entry; empty without one.
juce::String nameFromMenu(const juce::PopupMenu& menu);
// A pad's colour and icon as a 20 x 20 menu picture.
juce::Image padAppearanceIcon(domain::PadAppearance appearance);
// The label of pad `pad` in the copy and swap submenus.
juce::String padItemLabel(const workspace_state::State& state, int pad);

} // namespace sorvane::prototype::pad_menu_detail
