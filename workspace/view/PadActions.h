#pragma once

#include "workspace/session/Session.h"
#include "workspace/view/PadMenuCapture.h"
#include "workspace/view/PadMenuHost.h"

#include <bitset>
#include <optional>

namespace sorvane::prototype {

// The pad actions behind the menus, the clear button and the pad drag,
// without their dialogs, choosers or pictures: which pads they act on,
// what the clear prompt says, and what an answer or a drop does through
// the session's calls. Every answer is checked against what was captured
// when it was asked. Message thread.
class PadActions {
public:
  using Pads = std::bitset<workspace::Session::padCount>;
  // The clear prompt: the pads it clears, its title, message and button.
  struct ClearPrompt : PadMenuCapture {
    Pads targets;
    juce::String title, message, button;
  };

  PadActions(workspace::Session& session, PadMenuHost& host);

  // Clearing `pads`, or the selection, or the current pad: none while the
  // pads are busy or the Edit view holds on; else the confirmation is open.
  std::optional<ClearPrompt> clearPrompt(const std::optional<Pads>& pads);
  // The prompt's answer: 1 clears.
  void clearAnswered(const ClearPrompt& prompt, int answer);

  // The folder a bounce of the selected pads suggests: beside the project,
  // or in the documents folder while untitled.
  juce::File suggestedBounceFolder() const;
  // Whether the bounce folder may be chosen; resumes the Edit view when not.
  bool mayChooseSelectedBounce();
  // What the bounce folder chooser keeps as it opens.
  PadMenuCapture selectedBounceCapture() const;
  void selectedBounceChosen(const juce::File& folder, const PadMenuCapture& capture, Pads pads);

  // A drag from `source` may start; `settings` are the current pad's edit
  // settings as the Edit view holds them.
  bool mayStartDrag(int source, std::optional<domain::SampleEditSettings>& settings);
  // A drop onto `destination`: true when the destination's own edits call
  // for the keep-or-reset question first.
  bool dropped(const workspace::PadOperationPart::Drag& drag, int destination, bool copy);
  // The question's answer: 1 keeps the edits, 2 resets them.
  void transferAnswered(const workspace::PadOperationPart::Drag& drag, int destination, bool copy, int answer);

private:
  workspace::Session& session;
  PadMenuHost& host;
};

} // namespace sorvane::prototype
