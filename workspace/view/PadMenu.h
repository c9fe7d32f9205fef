#pragma once

#include "workspace/session/Session.h"
#include "workspace/view/MenuEntry.h"
#include "workspace/view/PadMenuCapture.h"
#include "workspace/view/PadMenuHost.h"

#include <optional>

namespace sorvane::prototype {

// The pad context menu and the pad identity menu without their drawing:
// which items they offer from the session's State and output, and what an
// answer does, through the session's calls and the window's host. Every
// answer is checked against what the menu saw when it opened. Message
// thread.
class PadMenu {
public:
  // The item identifiers; 0 is a dismissed menu. A choice row answers with
  // its ID plus the chosen index.
  static constexpr int loadSoundId = 1;
  static constexpr int copyToPadId = 30000;
  static constexpr int swapWithPadId = 40000;
  static constexpr int clearPadId = 60000;
  static constexpr int exportEditedWavId = 80000;
  static constexpr int replaceSoundId = 90000;
  static constexpr int bounceId = 90001;
  static constexpr int colourId = 200000;
  static constexpr int resetColoursId = 200010;
  static constexpr int iconId = 210000;
  static constexpr int renameId = 220000;

  // With the loaded pad's edit settings the actions start from.
  struct Capture : PadMenuCapture {
    domain::SampleEditSettings settings;
  };
  // A menu's answer: the item chosen and the name typed into its entry.
  struct Answer {
    int item = 0;
    juce::String name;
  };
  // What a context click opens.
  struct Opening {
    enum class Menu { none, selectedPads, loadedPad, emptyPad };
    Menu menu = Menu::none;
    // The loaded pad's edit settings the menu's actions start from.
    domain::SampleEditSettings settings;
  };

  PadMenu(workspace::Session& session, PadMenuHost& host);

  // Identity and "Load sound..." for an empty pad, the pad actions for a
  // loaded one: `outputCurrent` enables the actions, `outputRuns` loading.
  static MenuEntries entries(const workspace_state::State& state, int pad, bool outputCurrent, bool outputRuns);
  MenuEntries entries(int pad) const;
  // The rename entry (loaded pads) and the identity rows, every icon shown.
  MenuEntries identityEntries(int pad, bool focusName) const;
  // The label of pad `pad` in the copy and swap lists.
  static juce::String padItemLabel(const workspace_state::State& state, int pad);
  Capture capture(int pad, domain::SampleEditSettings settings) const;

  // A context click on `pad`: makes it current, suspends the Edit view and
  // says which menu to open, or none (with its status when refused).
  Opening contextOpening(int pad);
  // Whether the loaded pad menu may open for the current pad; resumes the
  // Edit view when not.
  bool mayOpenActions();
  bool mayOpenIdentity();

  void emptyPadChosen(const Capture& capture, const Answer& answer);
  void loadedPadChosen(const Capture& capture, const Answer& answer);
  void identityChosen(const Capture& capture, const Answer& answer);

  // The pad actions the menu and the pad drag share.
  void copyPadWithEdit(int source, int destination, const domain::SampleEditSettings& settings);
  void arrangePads(int source, int destination, bool copy, const domain::SampleEditSettings& settings,
                   bool callerSuspended);

private:
  bool sameAsCapture(const Capture& capture) const;
  // A colour, icon or colour reset; false for any other item.
  bool applyIdentity(int pad, int item);

  workspace::Session& session;
  PadMenuHost& host;
};

} // namespace sorvane::prototype
